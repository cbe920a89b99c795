/*
 * Builds a private server environment for packet handlers, pushes packets through route_packet()
 * and collects what the server composes in answer. open() creates the shared set, the menu
 * directory and one client, and installs record_packet() last; route() then drives the server, and
 * sent() shows what the observer appended. The observer is a plain function without a context
 * argument, so the record lives at file scope and outlasts any one HandlerWorld. HandlerTest
 * forwards to a HandlerWorld and turns its results into test failures.
 */
#include "tests/support/handler_fixture.h"

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "server/router.h"
#include "server/server.h"
#include "services/sem.h"
#include "services/shmem.h"
#include "shared_state/share_map.h"
#include "structures/nalo_rpc.h"

namespace nalo_test {

namespace {

std::vector<sent_packet>* g_record = nullptr;

void record_packet(int slot, const std::vector<std::uint32_t>& words) {
    if (!g_record) return;
    sent_packet p;
    p.slot = slot;
    char text[PACKET_TEXT_BYTES + 1] = {};
    words_to_bytes(text, words.data(), PACKET_TEXT_BYTES);
    p.text.assign(text, strnlen(text, PACKET_TEXT_BYTES));
    const auto* bytes = reinterpret_cast<const unsigned char*>(words.data());
    std::size_t total = words.size() * 4;
    // A packet no longer than its head leaves the payload empty; one of 34 words (136 bytes)
    // yields the 8 bytes after the 128-byte head.
    if (total > PACKET_HEAD_BYTES) p.payload.assign(bytes + PACKET_HEAD_BYTES, bytes + total);
    g_record->push_back(std::move(p));
}

std::vector<sent_packet> g_sent;

}  // namespace

std::string HandlerWorld::open(IpcKeysDir& keys, const suite_options& suite) {
    static const bool bound = [] {
        bind_library_domains();
        return true;
    }();
    (void)bound;
    int count = 0;
    const char* const* names = suite_key_names(&count);
    for (int i = 0; i < count; ++i)
        if (std::strcmp(names[i], SHMEM_LOCK_FILE) != 0) keys.add_key(names[i]);

    char tmpl[] = "/tmp/nalo_menu_XXXXXX";
    if (!mkdtemp(tmpl)) return "no menu directory";
    menu_dir = std::string(tmpl) + "/";
    // The old value is copied because the setenv() below may invalidate the pointer from getenv().
    if (const char* m = std::getenv("NALO_MENU")) {
        had_menu_ = true;
        old_menu_ = m;
    }
    setenv("NALO_MENU", menu_dir.c_str(), 1);
    std::snprintf(g_menu_dir, sizeof g_menu_dir, "%s", menu_dir.c_str());

    if (const status_code st = suite_create(suite); st != STATUS_OK) {
        char why[64];
        std::snprintf(why, sizeof why, "suite_create: 0x%X", static_cast<unsigned>(st));
        return why;
    }
    init_client_table(4);
    std::snprintf(g_caller, sizeof g_caller, "127.0.0.1");
    slot = add_client("127.0.0.1", FIRST_CALLBACK_PROGNUM + 1, nullptr);
    if (slot != 0) return "the client slot is not 0";
    // Recording starts only here, so packets composed during the set-up never show up in sent().
    g_sent.clear();
    g_record = &g_sent;
    set_packet_observer(record_packet);
    return {};
}

std::vector<std::string> HandlerWorld::close(IpcKeysDir& keys) {
    set_packet_observer(nullptr);
    g_record = nullptr;
    g_sent.clear();
    init_client_table(1);
    g_debug = 0;
    g_dsp_state = nullptr;
    suite_remove();
    // This has to follow suite_remove(): whatever it still finds is what the suite's own removal
    // missed.
    std::vector<std::string> left = keys.remove_all();
    if (!menu_dir.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(menu_dir.substr(0, menu_dir.size() - 1), ec);
    }
    g_menu_dir[0] = '\0';
    if (had_menu_)
        setenv("NALO_MENU", old_menu_.c_str(), 1);
    else
        unsetenv("NALO_MENU");
    return left;
}

void HandlerWorld::route(const std::string& text, const std::string& reply, const void* payload, int length) {
    std::uint32_t packet[PACKET_HEAD_WORDS / 2] = {};
    std::uint32_t reply_words[PACKET_HEAD_WORDS / 2] = {};
    string_to_words(packet, text.c_str(), 63);
    string_to_words(reply_words, reply.c_str(), 63);
    // Rounds up to whole words: length 5 gives (5 + 3) / 4 = 2 words, the last three bytes zero. A
    // positive length with a null payload sends zeros, and a negative length reaches
    // route_packet() with no data.
    std::vector<std::uint32_t> data(length > 0 ? (static_cast<std::size_t>(length) + 3) / 4 : 0, 0);
    if (length > 0 && payload) std::memcpy(data.data(), payload, static_cast<std::size_t>(length));
    route_packet(slot, packet, reply_words, data.data(), length);
}

const std::vector<sent_packet>& HandlerWorld::sent() const { return g_sent; }

void HandlerWorld::clear_sent() { g_sent.clear(); }

void HandlerTest::SetUp() {
    const std::string failed = world_.open(keys, suite);
    menu_dir = world_.menu_dir;
    slot = world_.slot;
    // A failed assertion skips the test body, but gtest still calls TearDown(), so close() also
    // cleans up after a half-finished open().
    ASSERT_TRUE(failed.empty()) << failed;
}

void HandlerTest::TearDown() {
    std::vector<std::string> left = world_.close(keys);
    EXPECT_TRUE(left.empty()) << "segments or sets left behind: " << left.size();
}

void HandlerTest::route(const std::string& text, const std::string& reply, const void* payload, int length) {
    world_.route(text, reply, payload, length);
}

const std::vector<sent_packet>& HandlerTest::sent() const { return world_.sent(); }

void HandlerTest::clear_sent() { world_.clear_sent(); }

std::string HandlerTest::write_menu_file(const std::string& name, const std::string& content) {
    std::string path = menu_dir + name;
    // The stream's destructor writes out and closes the file before the caller gets the path.
    std::ofstream out(path, std::ios::binary);
    out << content;
    return path;
}

bool HandlerTest::lock_taken(unsigned n) const {
    int pid = 0;
    // The lock number is OR-ed into the cluster id, so n must fit in bits the id leaves clear. Any
    // result other than 1 counts as not taken.
    return read_sem(NALO_SEM_CLUSTER | n, &pid) == 1;
}

}  // namespace nalo_test
