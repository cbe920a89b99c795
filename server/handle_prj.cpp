// The "PRJ" packets: projection records of the menu directory, one
// NAME".PRJ" + projection code file each. No lock.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "server/handler_util.h"
#include "server/handlers.h"
#include "server/server.h"
#include "services/files.h"
#include "services/geometry.h"
#include "shared_state/menu_files.h"

namespace {

// Lists, stores, deletes and fetches projection files, one client packet at a time. The handler
// picks the action from the second packet word, and the action checks what it needs of name,
// record size and projection number before it touches a file. Most outcomes go back through
// answer() as a status word added to the reply text, while LIST and LOAD send their data by way of
// the caller's reply buffer. No state is kept between packets.
constexpr int RECORD = static_cast<int>(PROJECTION_FILE_SIZE);
constexpr std::size_t SAVE_NAME_MAX = 12;

void debug_line(const char* text) {
    if (!g_debug) return;
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// Without a word the reply goes out as it stands, which means success or a status the caller has
// already appended.
void answer(int slot, char* text, const char* word = nullptr) {
    if (word) append_status(text, word);
    reply_to_client(slot, text);
}

// The file code of the record's projection number; null for "XXX".
const char* code_of(const std::uint32_t* payload) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(payload);
    // Only the first byte of the record selects the projection: on a little-endian host a first
    // word of 0x103 counts as 3.
    const char* code = projection_code(bytes[0]);
    return std::strcmp(code, "XXX") == 0 ? nullptr : code;
}

void prj_list(int slot, char* reply, const std::uint32_t* payload, int length, unsigned char* buffer) {
    if (length != RECORD || !payload) return answer(slot, reply, " SIZE");
    const char* code = code_of(payload);
    if (!code) return answer(slot, reply, " PROJECTION");
    const std::string pattern = std::string("?*.PRJ") + code;
    send_menu_list(slot, reply, pattern.c_str(), buffer);
}

void prj_save(int slot, char* reply, const char* word, const std::uint32_t* payload, int length) {
    if (!word || !*word) return answer(slot, reply, " SYNTAX");
    if (length != RECORD || !payload) return answer(slot, reply, " SIZE");
    char name[FILE_NAME_MAX + 1];
    if (!menu_file_name(word, name)) return answer(slot, reply, " SYNTAX");
    // The limit applies to the converted name, not to the word received: 12 characters pass, 13
    // are refused.
    if (std::strlen(name) > SAVE_NAME_MAX) return answer(slot, reply, " LONG_NAME");
    if (write_projection_file(name, payload) != STATUS_OK) append_status(reply, " ERROR");
    answer(slot, reply);
}

void prj_delete(int slot, char* reply, const char* word, const std::uint32_t* payload, int length) {
    char name[FILE_NAME_MAX + 1];
    if (!menu_file_name(word, name)) return answer(slot, reply, " NOFILE");
    if (length != RECORD || !payload) return answer(slot, reply, " SIZE");
    const char* code = code_of(payload);
    if (!code) return answer(slot, reply, " PROJECTION");
    // Tested on the converted name and before the code is appended, so DEFAULT is protected for
    // every projection.
    if (std::strcmp(name, "DEFAULT") == 0) return answer(slot, reply, " DEFAULT");
    const std::string path = std::string(g_menu_dir) + name + ".PRJ" + code;
    if (std::remove(path.c_str()) != 0) {
        // errno is copied at once because later library calls may overwrite it.
        const int err = errno;
        signal_message0(errno_status(err, 1, "%s", path.c_str()));
        append_status(reply, " ERROR");
    }
    answer(slot, reply);
}

void prj_load(int slot, char* reply, const char* word, const std::uint32_t* payload, int length,
              unsigned char* buffer) {
    char name[FILE_NAME_MAX + 1];
    if (!menu_file_name(word, name)) return answer(slot, reply, " SYNTAX");
    if (length != RECORD || !payload) return answer(slot, reply, " SIZE");
    // The file is read straight into the reply buffer, which is sent only when the read succeeded.
    if (read_projection_file(name, buffer, payload[0]) != STATUS_OK) return answer(slot, reply, " ERROR");
    request_to_client(slot, reply, "", buffer, RECORD);
}

}  // namespace

NALO_HANDLER(handle_prj_packet) {
    const char* sub = words[1];
    if (!sub) return debug_line("NULL PRJ Packet received");
    if (std::strcmp(sub, "LIST") == 0) {
        debug_line("PRJ LIST Packet received");
        return prj_list(slot, reply, payload, length, reply_buffer);
    }
    if (std::strcmp(sub, "SAVE") == 0) {
        debug_line("PRJ SAVE Packet received");
        return prj_save(slot, reply, words[2], payload, length);
    }
    // DELETE and LOAD are matched by prefix, so trailing characters are accepted; LIST and SAVE
    // must match exactly.
    if (std::strncmp(sub, "DELETE", 6) == 0) {
        debug_line("PRJ DELETE Packet received");
        return prj_delete(slot, reply, words[2], payload, length);
    }
    if (std::strncmp(sub, "LOAD", 4) == 0) {
        debug_line("PRJ LOAD Packet received");
        return prj_load(slot, reply, words[2], payload, length, reply_buffer);
    }
    if (g_debug) {
        std::printf("PRJ Unrecognized Packet received %s\n", sub);
        std::fflush(stdout);
    }
}
