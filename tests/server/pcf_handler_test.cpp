// The "PCF" handler on a created shared set and a temporary menu
// directory: lists by type word, loads of every layout the converter
// reads, load-then-save round trips of every product type, the refusals
// of SAVE and SAVERAW, the refresh of schedule entries with change bit 4,
// the header in the product inventory, and the guards of DELETE.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "server/handle_pcf.h"
#include "server/pcf_wire.h"
#include "server/psc_state.h"
#include "server/router.h"
#include "server/server.h"
#include "services/sem.h"
#include "shared_state/menu_files.h"
#include "shared_state/nalo_product_inv.h"
#include "shared_state/product_schedule.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "structures/product_config.h"
#include "structures/product_types.h"
#include "tests/support/handler_fixture.h"
#include "tests/support/ipc_fixture.h"
#include "tests/support/layout_fixture.h"
#include "tests/support/text_helpers.h"

namespace {

using bytes = std::vector<std::uint8_t>;
// Size of the record as it lies in a .PCO file and as SAVERAW carries it; SAVE and LOAD carry the
// wire form of PCF_WIRE_BYTES instead.
constexpr std::size_t CONFIG = sizeof(product_configuration);

// The version word ends each expected answer, with its own leading blank, so a status goes
// between: "R" + " NOFILE" + version(). An accepted request has no status and reads "R" +
// version().
std::string version() { return " " + server_version_word(); }

// The record is filled with non-zero data so that a lost field shows up in a comparison. The part
// bytes cycle through 0x41 to 0x5A: index 25 gives 0x5A and index 26 gives 0x41 again. The task
// name is blank-padded and must not exceed 12 characters, since it is copied without a length
// check.
product_configuration make_config(std::uint32_t type, const char* name, const char* task = "VOL_A") {
    product_configuration c;
    product_config_init(&c, nullptr, name);
    std::memset(c.task_name, ' ', 12);
    std::memcpy(c.task_name, task, std::strlen(task));
    c.product_type = static_cast<std::uint16_t>(type);
    c.x_size = 480;
    c.y_size = 360;
    c.data_type = 2;
    for (std::size_t i = 0; i < PRODUCT_PART_SIZE; ++i) c.part[i] = static_cast<std::uint8_t>(0x41 + i % 26);
    c.part[0] = 0x10;  // keeps the first angle small
    c.scale.flags = 0x100;
    c.scale.steps = 7;
    return c;
}

// Fixture for the handler tests: helpers put files in the menu directory or entries in the
// schedule, ask() routes one packet, and the test then looks at the answer, the files and the
// shared state.
class PcfTest : public HandlerTest {
protected:
    // The menu prefix is taken once per process: forget the last test's.
    void SetUp() override {
        menu_dir_reset();
        HandlerTest::SetUp();
    }
    void TearDown() override {
        // Both locks must be free after each test, whichever path the handler took; this is looked
        // at before the base fixture is torn down.
        EXPECT_FALSE(lock_taken(PROD_SCHED_SEM));
        EXPECT_FALSE(lock_taken(PROD_INV_SEM));
        HandlerTest::TearDown();
    }

    // Path of a configuration's file: "ABC" of PROD_PPI gives ABC.PCOPPI in the menu directory.
    // The name is used as given, so callers pass it in the upper case the handler stores.
    std::string pco(const std::string& name, std::uint32_t type) {
        return menu_dir + name + ".PCO" + prod_type_short_name(type);
    }
    // Writes the record's bytes straight to the file, bypassing the handler. The file name comes
    // from the argument and the extension from the record's type, so the name inside the record
    // may differ from the file's.
    void write_config(const std::string& name, const product_configuration& c) {
        write_menu_file(name + ".PCO" + prod_type_short_name(c.product_type),
                        std::string(reinterpret_cast<const char*>(&c), CONFIG));
    }
    bool exists(const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0;
    }
    // A missing or short file fails the size check but does not stop the test: only the bytes
    // present are copied and the rest of the record stays zero.
    product_configuration file_record(const std::string& name, std::uint32_t type) {
        product_configuration c{};
        const std::string b = nalo_test::read_whole(pco(name, type));
        EXPECT_EQ(b.size(), CONFIG);
        std::memcpy(&c, b.data(), std::min(b.size(), CONFIG));
        return c;
    }
    // One packet, one answer (or none): the answer's text and payload.
    const nalo_test::sent_packet* ask(const std::string& text, const void* payload = nullptr, int length = 0,
                                      const std::string& reply = "R") {
        // Earlier packets are dropped so that the count below concerns this request alone. The
        // returned pointer leads into the sent list, so it must not be used after the next ask()
        // or answer(); copy the payload first if it is still needed.
        clear_sent();
        route(text, reply, payload, length);
        EXPECT_LE(sent().size(), 1u) << text;
        // Looked at after each packet and not just at the end of the test, so that a lock kept on
        // a refusal path is reported with the packet that caused it.
        EXPECT_FALSE(lock_taken(PROD_SCHED_SEM)) << text;
        EXPECT_FALSE(lock_taken(PROD_INV_SEM)) << text;
        return sent().empty() ? nullptr : &sent()[0];
    }
    // "(none)" keeps a missing reply apart from a reply with empty text.
    std::string answer(const std::string& text, const void* payload = nullptr, int length = 0) {
        const auto* p = ask(text, payload, length);
        return p ? p->text : std::string("(none)");
    }
    // Adds one entry under the schedule lock, which it takes itself, so the caller must not hold
    // it. A configuration can be added twice with different times: once without a time and once
    // with one gives two entries.
    void schedule(const product_configuration& c, const ymds_time* time = nullptr) {
        lock_sem(PROD_SCHED_SEM);
        ASSERT_EQ(psc_insert(&c, 0, time), STATUS_OK);
        unlock_sem(PROD_SCHED_SEM);
    }
    // The schedule's entries in list order.
    std::vector<unsigned char*> entries() {
        // These are pointers to the live entries, not copies: tests write through them to set
        // schedule state and must copy the bytes if they want the state before a request.
        // Returning true keeps the walk going to the end.
        std::vector<unsigned char*> out;
        psc_walk_entries(share_product_schedule(), psc_layout::ENTRIES, [&](unsigned char* e) {
            out.push_back(e);
            return true;
        });
        return out;
    }
};

// Goes through memcpy, so any byte offset will do, whatever the alignment of T.
template <class T>
T at(const void* r, std::size_t off) {
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(r) + off, sizeof v);
    return v;
}
// Name T explicitly when passing a literal: with T deduced, the 7 for offset 150 would be an int
// and overwrite four bytes instead of two.
template <class T>
void set(void* r, std::size_t off, T v) {
    std::memcpy(static_cast<unsigned char*>(r) + off, &v, sizeof v);
}

// ABC exists here, so the silence after FROB and LOADX comes from the unknown command and not from
// a missing file. Type words and commands are case-sensitive: "ppi" and "list" are not recognised.
TEST_F(PcfTest, MalformedPacketsGetNoReply) {
    write_config("ABC", make_config(PROD_PPI, "ABC"));
    for (const char* text : {"PCF", "PCF PPI", "PCF NOTYPE LIST", "PCF ppi LIST", "PCF PPI list", "PCF PPI FROB ABC",
                             "PCF PPI LOADX ABC"})
        EXPECT_EQ(ask(text), nullptr) << text;
}

TEST_F(PcfTest, ListByTheTypeWordAsReceived) {
    const auto* p = ask("PCF PPI LIST");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->text, "R" + version());
    EXPECT_EQ(p->payload, bytes(4, 0)) << "an empty directory: one word of zeros";

    // XYZ is written before ABC, yet the list is expected to give ABC first.
    write_config("XYZ", make_config(PROD_PPI, "XYZ"));
    write_config("ABC", make_config(PROD_PPI, "ABC"));
    write_config("R1", make_config(PROD_RHI, "R1"));
    // LIST takes the type word literally as the extension, so PPIX finds this file and PPI must
    // not. SAVE differs: with the word PPIX it stores under .PCOPPI.
    write_menu_file("ODD.PCOPPIX", "x");
    write_menu_file(".PCOPPI", "x");  // "?*" needs a character before the dot
    struct Case {
        const char* packet;
        const char* names;
    };
    for (const Case& c : {Case{"PCF PPI LIST", " ABC XYZ"}, Case{"PCF PPIX LIST", " ODD"}, Case{"PCF RHI LIST", " R1"},
                          Case{"PCF CAPPI LIST", ""}}) {
        p = ask(c.packet);
        ASSERT_NE(p, nullptr) << c.packet;
        const std::string names = c.names;
        // The names are followed by at least one NUL and padded to whole words: " ABC XYZ" has 8
        // characters and takes (8 + 4) & ~3 = 12 bytes, " R1" has 3 and takes 4, and an empty list
        // takes 4. The NUL also lets the next line read the payload as a C string.
        EXPECT_EQ(p->payload.size(), (names.size() + 4) & ~std::size_t{3}) << c.packet;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p->payload.data())), names) << c.packet;
    }
    EXPECT_EQ(ask("PCF PPI LIST", nullptr, 0, ""), nullptr) << "an empty reply text: no answer";
}

TEST_F(PcfTest, LoadAnswersTheWireFormOfWhatTheFileHolds) {
    // No name, or one with a '/', is answered NOFILE; a well-formed name without a file is
    // answered ERROR, with no payload.
    EXPECT_EQ(answer("PCF PPI LOAD"), "R NOFILE" + version());
    EXPECT_EQ(answer("PCF PPI LOAD ../ABC"), "R NOFILE" + version());
    const auto* p = ask("PCF PPI LOAD MISSING");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->text, "R ERROR" + version());
    EXPECT_TRUE(p->payload.empty());

    // Every layout the menu reader takes: generation 1 and 2, either byte order.
    using namespace layout_fixture;
    for (int gen : {1, 2}) {
        for (bool big : {false, true}) {
            SCOPED_TRACE(testing::Message() << "gen " << gen << " big " << big);
            bytes b(CONFIG);
            // fill() comes first because the put() calls below overwrite the leading fields with
            // values the reader accepts. The last argument varies the contents between runs, from
            // 31 + 1 + 0 = 32 to 31 + 2 + 1 = 34.
            fill(b.data(), b.size(), gen, product_configuration_fields(PROD_CAPPI, false), 31u + gen + big);
            // The first eight bytes depend on the generation. Generation 2 has 26 at offset 0, 6
            // at 2 and the four-byte 320 at 4; generation 1 has 6 at 0, the 320 at the unaligned
            // offset 2, and 6 at 6. From offset 8 on both agree, with the product type at 12.
            put(b.data(), 0, 2, gen == 2 ? 26 : 6, big);
            put(b.data(), gen == 2 ? 2 : 6, 2, 6, big);
            put(b.data(), gen == 2 ? 4 : 2, 4, 320, big);
            put(b.data(), 8, 2, 0, big);
            put(b.data(), 10, 2, 1, big);
            put(b.data(), 12, 2, PROD_CAPPI, big);
            write_menu_file("IMG.PCOCAPPI", std::string(b.begin(), b.end()));
            product_configuration expected;
            // The expected answer is built with the menu reader and the converter themselves, so
            // this checks that LOAD joins the two correctly, not that either decodes a layout
            // correctly.
            ASSERT_EQ(read_product_configuration("IMG", &expected, PROD_CAPPI), STATUS_OK);
            std::uint32_t wire[PCF_WIRE_WORDS];
            pcf_record_to_wire(&expected, wire);
            p = ask("PCF CAPPI LOAD img");  // the typed name is upper-cased
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->text, "R" + version());
            ASSERT_EQ(p->payload.size(), PCF_WIRE_BYTES);
            EXPECT_EQ(std::memcmp(p->payload.data(), wire, PCF_WIRE_BYTES), 0);
            // Offset 20 is word 5 of the wire form. Reading it in host order shows that big-endian
            // files too are answered in host order.
            EXPECT_EQ(at<std::uint32_t>(p->payload.data(), 20), PROD_CAPPI);
        }
    }
}

TEST_F(PcfTest, LoadThenSaveOfEveryTypeKeepsTheCarriedFields) {
    for (std::uint32_t type = 1; type <= PRODUCT_TYPE_COUNT; ++type) {
        SCOPED_TRACE(testing::Message() << "type " << type);
        product_configuration c = make_config(type, "TRIP");
        if (type == PROD_DWELL) c.part[14] = 12;
        write_config("TRIP", c);
        product_configuration loaded;
        // The comparison is with the record as the menu reader returns it, since that is what LOAD
        // converts, and not with the record written above.
        ASSERT_EQ(read_product_configuration("TRIP", &loaded, type), STATUS_OK);
        const std::string word = prod_type_short_name(type);
        const auto* p = ask("PCF " + word + " LOAD TRIP");
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->payload.size(), PCF_WIRE_BYTES);
        // A copy is needed: the SAVE below clears the sent list that p points into.
        const bytes payload = p->payload;
        ASSERT_EQ(answer("PCF " + word + " SAVE TRIP", payload.data(), static_cast<int>(payload.size())),
                  "R" + version());
        const product_configuration saved = file_record("TRIP", type);
        // What the form carries comes back; what it does not is zero.
        EXPECT_EQ(saved.product_type, type);
        EXPECT_EQ(std::memcmp(saved.name, "TRIP        ", 12), 0);
        EXPECT_EQ(std::memcmp(saved.task_name, loaded.task_name, 12), 0);
        EXPECT_EQ(saved.x_size, loaded.x_size);
        EXPECT_EQ(saved.data_type, loaded.data_type);
        EXPECT_EQ(std::memcmp(&saved.ingest_time, &loaded.ingest_time, sizeof(ymds_time)), 0);
        // make_config() set the scale's flags to 0x100 and its steps to 7, so zeros here show that
        // the wire form really drops the scale.
        const color_scale_def zero_scale{};
        EXPECT_EQ(std::memcmp(&saved.scale, &zero_scale, sizeof zero_scale), 0);
        const ymds_time zero_time{};
        EXPECT_EQ(std::memcmp(&saved.analysis_time, &zero_time, sizeof zero_time), 0);
        // The whole record is the form's SAVE conversion of the loaded form.
        product_configuration expected;
        // Comparing the whole record also covers the part bytes and the other fields not looked at
        // one by one above.
        pcf_wire_to_record(reinterpret_cast<const std::uint32_t*>(payload.data()), &expected);
        EXPECT_EQ(std::memcmp(&saved, &expected, CONFIG), 0);
    }
}

TEST_F(PcfTest, SaveAndSaveRawRefusals) {
    product_configuration running = make_config(PROD_RHI, "BUSY");
    schedule(running);
    // Offset 86 holds the entry's flags. Marking the entry active makes the configuration count as
    // running, which must block both forms of SAVE.
    for (unsigned char* e : entries()) set<std::uint16_t>(e, 86, PSC_FLAG_ACTIVE);

    struct Case {
        const char* what;
        const char* packet;
        product_configuration record;
        int length;  // -1: the wire form (SAVE) or the record (SAVERAW)
        const char* status;
        const char* file;  // written when the status is empty
    };
    auto cfg = [](std::uint32_t type, const char* name, const char* task = "VOL_A") {
        return make_config(type, name, task);
    };
    // The name is compared as 12 blank-padded characters, so "ABC" followed by nine NULs does not
    // match the typed name.
    product_configuration nul_name = cfg(PROD_PPI, "ABC");
    std::memset(nul_name.name + 3, 0, 9);
    // Index 5 is the first blank after "VOL_A"; a single NUL there is enough for the refusal. The
    // RAIN1 record below has a task name of nothing but NULs and is still accepted, as that
    // product is not made from a volume.
    product_configuration nul_task = cfg(PROD_PPI, "ABC");
    nul_task.task_name[5] = '\0';
    product_configuration rain_nul_task = cfg(PROD_RAIN1, "ABC");
    std::memset(rain_nul_task.task_name, 0, 12);
    product_configuration lower = cfg(PROD_PPI, "abc", "vol_b");
    // Apart from the length cases, each payload is full-sized, so a refusal comes from the fault
    // named in the first column. The 13-character name agrees with the record in its first 12,
    // which shows that the typed name is not cut before the comparison.
    const Case cases[] = {
        {"no name", "PCF PPI SAVE", cfg(PROD_PPI, "ABC"), -1, " NOFILE", nullptr},
        {"a '/'", "PCF PPI SAVE A/B", cfg(PROD_PPI, "A/B"), -1, " NOFILE", nullptr},
        {"raw, no name", "PCF PPI SAVERAW", cfg(PROD_PPI, "ABC"), -1, " NOFILE", nullptr},
        {"raw, a '/'", "PCF PPI SAVERAW ../ABC", cfg(PROD_PPI, "ABC"), -1, " NOFILE", nullptr},
        {"short wire form", "PCF PPI SAVE ABC", cfg(PROD_PPI, "ABC"), 324, " SIZE", nullptr},
        {"no payload", "PCF PPI SAVE ABC", cfg(PROD_PPI, "ABC"), 0, " SIZE", nullptr},
        {"raw of 444", "PCF PPI SAVERAW ABC", cfg(PROD_PPI, "ABC"), 444, " SIZE", nullptr},
        {"raw of 316", "PCF PPI SAVERAW ABC", cfg(PROD_PPI, "ABC"), 316, " SIZE", nullptr},
        {"other name", "PCF PPI SAVE ABCD", cfg(PROD_PPI, "ABC"), -1, " CROSSCHECK", nullptr},
        {"name ended by NULs", "PCF PPI SAVE abc", nul_name, -1, " CROSSCHECK", nullptr},
        {"13 characters", "PCF PPI SAVE ABCDEFGHIJKLM", cfg(PROD_PPI, "ABCDEFGHIJKL"), -1, " CROSSCHECK", nullptr},
        {"other type", "PCF PPI SAVE ABC", cfg(PROD_RHI, "ABC"), -1, " CROSSCHECK", nullptr},
        {"raw other type", "PCF PPI SAVERAW ABC", cfg(PROD_CAPPI, "ABC"), -1, " CROSSCHECK", nullptr},
        {"volume task name with a NUL", "PCF PPI SAVE ABC", nul_task, -1, " TASKNAME", nullptr},
        {"raw volume task name with a NUL", "PCF PPI SAVERAW ABC", nul_task, -1, " TASKNAME", nullptr},
        {"running entry", "PCF RHI SAVE busy", running, -1, " RUNNING", nullptr},
        {"raw running entry", "PCF RHI SAVERAW BUSY", running, -1, " RUNNING", nullptr},
        {"accepted", "PCF PPI SAVE abc", cfg(PROD_PPI, "ABC"), -1, "", "ABC.PCOPPI"},
        {"lower-case names upper-cased", "PCF PPI SAVERAW abc", lower, -1, "", "ABC.PCOPPI"},
        {"not from a volume: NULs allowed", "PCF RAIN1 SAVE ABC", rain_nul_task, -1, "", "ABC.PCORAIN1"},
        {"12 characters", "PCF PPIX SAVE abcdefghijkl", cfg(PROD_PPI, "ABCDEFGHIJKL"), -1, "", "ABCDEFGHIJKL.PCOPPI"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The test must look for the longer word, because "SAVE" is also found in "SAVERAW".
        const bool raw = std::strstr(c.packet, "SAVERAW") != nullptr;
        bytes payload;
        if (raw) {
            payload.assign(reinterpret_cast<const unsigned char*>(&c.record),
                           reinterpret_cast<const unsigned char*>(&c.record) + CONFIG);
        } else {
            std::uint32_t wire[PCF_WIRE_WORDS];
            pcf_record_to_wire(&c.record, wire);
            payload.assign(reinterpret_cast<const unsigned char*>(wire),
                           reinterpret_cast<const unsigned char*>(wire) + PCF_WIRE_BYTES);
        }
        // Shortens the payload or extends it with zeros: 316 cuts a raw record, 444 pads it, and 0
        // leaves nothing. A length of -1 keeps the full size.
        if (c.length >= 0) payload.resize(static_cast<std::size_t>(c.length), 0);
        EXPECT_EQ(answer(c.packet, payload.data(), static_cast<int>(payload.size())),
                  std::string("R") + c.status + version());
        if (c.file) {
            EXPECT_TRUE(exists(menu_dir + c.file));
            const std::string b = nalo_test::read_whole(menu_dir + c.file);
            ASSERT_EQ(b.size(), CONFIG);
            product_configuration saved;
            std::memcpy(&saved, b.data(), CONFIG);
            // The record of the lower-case row holds "abc" and "vol_b", so a first letter left in
            // lower case would be found here.
            EXPECT_EQ(std::memchr(saved.name, 'a', 12), nullptr) << "names stored upper-case";
            EXPECT_EQ(std::memchr(saved.task_name, 'v', 12), nullptr);
            // The accepted file is removed so that the directory must be empty after each row,
            // accepted or refused; any other file left behind then shows, and no row sees the file
            // of an earlier one.
            std::filesystem::remove(menu_dir + c.file);
        }
        EXPECT_TRUE(std::filesystem::is_empty(menu_dir)) << "nothing else written";
    }
}

TEST_F(PcfTest, SaveRefreshesMatchingScheduleEntries) {
    product_configuration c = make_config(PROD_PPI, "ABC");
    c.flags = 0x0002;
    schedule(c);
    // 43200 seconds is 12 * 3600, noon. The time makes this a second entry of the same
    // configuration, and SAVERAW must refresh both.
    const ymds_time at_noon{43200, 0, 2026, 12, 19};
    schedule(c, &at_noon);
    // These two share only the type or only the name with the saved configuration, so they must
    // stay unchanged byte for byte.
    schedule(make_config(PROD_PPI, "OTHER"));
    schedule(make_config(PROD_RHI, "ABC"));
    ASSERT_EQ(entries().size(), 4u);

    // What the schedule made of the entries since they were added.
    const ymds_time run{3600, 0, 2026, 12, 18};
    // All four entries get the same state, so that the two that do not match would show any
    // unwanted refresh as well.
    for (unsigned char* e : entries()) {
        set<std::int32_t>(e, 16, 90);          // skip value
        set<std::uint16_t>(e, 14, 1);          // request code
        set<std::uint16_t>(e, 150, 7);         // run count
        set<std::uint16_t>(e, 86, 0x00F2);     // flags: options and schedule bits
        std::memcpy(e + 44, &run, sizeof run);
        set<std::uint32_t>(e, 320, 0);         // site and schedule state stay
    }
    // The entries are copied because entries() points into the schedule that the request is about
    // to change.
    std::vector<bytes> before;
    for (unsigned char* e : entries()) before.emplace_back(e, e + psc_layout::ENTRY_SIZE);

    // Polling reports the changes since the last poll and clears them. This call discards those of
    // the setup, so that the poll after the request shows that request's change alone.
    poll_change_counters(CHANGE_PRODUCT_SCHEDULE);
    product_configuration changed = make_config(PROD_PPI, "ABC");
    changed.x_size = 1000;
    changed.flags = static_cast<std::int16_t>(0x60FF);
    EXPECT_EQ(answer("PCF PPI SAVERAW ABC", &changed, CONFIG), "R" + version());
    EXPECT_EQ(poll_change_counters(CHANGE_PRODUCT_SCHEDULE), CHANGE_PRODUCT_SCHEDULE);

    int refreshed = 0;
    const auto list = entries();
    // Old and new entries are paired by position, which relies on a refresh leaving the list's
    // order and length alone.
    for (std::size_t i = 0; i < list.size(); ++i) {
        unsigned char* e = list[i];
        const unsigned char* old = before[i].data();
        // An entry begins with its configuration record, so the type is at 12 and the blank-padded
        // name at 62, as in the record itself.
        const bool match = at<std::uint16_t>(e, 12) == PROD_PPI && std::memcmp(e + 62, "ABC         ", 12) == 0;
        if (!match) {
            EXPECT_EQ(std::memcmp(e, old, psc_layout::ENTRY_SIZE), 0) << "entry " << i << " untouched";
            continue;
        }
        ++refreshed;
        EXPECT_EQ(at<std::int32_t>(e, 100), 1000) << "the new record";
        EXPECT_EQ(at<std::int32_t>(e, 16), 90) << "skip value kept";
        EXPECT_EQ(at<std::uint16_t>(e, 150), 7) << "run count kept";
        EXPECT_EQ(at<std::uint16_t>(e, 14), 0) << "request code restarts";
        // Before the request only the stamp at 44 was set to the run time, so finding it at 32 as
        // well shows that it was copied there and not taken from the saved record.
        EXPECT_EQ(std::memcmp(e + 32, &run, sizeof run), 0) << "both stamps take the old run time";
        EXPECT_EQ(std::memcmp(e + 44, &run, sizeof run), 0);
        // The new record brings 0x60FF and the entry held 0x00F2. Of the new flags 0x007D is
        // dropped, which leaves 0x6082; the entry's old bits 0x0070 are gone too. A client can
        // therefore not set schedule bits through the saved record.
        EXPECT_EQ(at<std::uint16_t>(e, 86), 0x6082) << "only the new record's option flags";
        EXPECT_EQ(std::memcmp(e + 320, old + 320, 20), 0) << "site, time and state behind the record";
    }
    EXPECT_EQ(refreshed, 2);

    // The same record again changes no entry: no change bit.
    EXPECT_EQ(answer("PCF PPI SAVERAW ABC", &changed, CONFIG), "R" + version());
    // The entries hold flags 0x6082 while the record still says 0x60FF; that difference must not
    // count as a change, or each repeated save would raise the bit.
    EXPECT_EQ(poll_change_counters(CHANGE_PRODUCT_SCHEDULE), 0u);
    // Nothing scheduled under the name: the file alone.
    product_configuration fresh = make_config(PROD_CAPPI, "NEW");
    EXPECT_EQ(answer("PCF CAPPI SAVERAW NEW", &fresh, CONFIG), "R" + version());
    EXPECT_EQ(poll_change_counters(CHANGE_PRODUCT_SCHEDULE), 0u);
}

TEST_F(PcfTest, SaveMakesSureOfTheInventoryHeaderAndReportsARefusal) {
    auto& inventory = nalo::ProductInventory::instance();
    // The lookup needs the inventory lock and a name padded to 12 characters. The result is
    // reduced to a bool while the lock is still held.
    auto header = [&](std::uint32_t type, const char* name12) {
        lock_sem(PROD_INV_SEM);
        std::uint32_t where = 0;
        const bool found = inventory.findProductHeader(type, name12, &where).isValid();
        unlock_sem(PROD_INV_SEM);
        return found;
    };
    EXPECT_FALSE(header(PROD_SRI, "ABC         "));
    product_configuration c = make_config(PROD_SRI, "ABC");
    EXPECT_EQ(answer("PCF SRI SAVERAW ABC", &c, CONFIG), "R" + version());
    EXPECT_TRUE(header(PROD_SRI, "ABC         "));
    // The second save must find the header that the first one made; comparing the counts shows
    // that no duplicate was added.
    const std::uint32_t count = inventory.headerCount();
    EXPECT_EQ(answer("PCF SRI SAVERAW ABC", &c, CONFIG), "R" + version());
    EXPECT_EQ(inventory.headerCount(), count) << "one header per configuration";

    // A control byte never reaches a file name.
    nalo_test::ReportCapture reports;
    product_configuration del = make_config(PROD_SRI, "AB\x7F");
    EXPECT_EQ(answer("PCF SRI SAVERAW AB\x7F", &del, CONFIG), "R NOFILE" + version());
    EXPECT_FALSE(exists(pco("AB\x7F", PROD_SRI)));

    // A name the inventory refuses: the file is written, the answer stays,
    // and the refusal is reported with the name.
    product_configuration odd = make_config(PROD_SRI, "AB\x80");
    EXPECT_EQ(answer("PCF SRI SAVERAW AB\x80", &odd, CONFIG), "R" + version());
    EXPECT_TRUE(exists(pco("AB\x80", PROD_SRI)));
    const auto refused = reports.of_number(PROD_INV_BAD_NAME);
    // The capture has been running since before the 0x7F request, so exactly one report also shows
    // that the earlier name was turned away before it reached the inventory.
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(nalo_test::argument_text(refused[0].status), "AB\x80         ");
}

TEST_F(PcfTest, DeleteGuardsInTheirOrder) {
    write_config("ABC", make_config(PROD_PPI, "ABC"));
    write_config("DEFAULT", make_config(PROD_PPI, "DEFAULT"));
    write_config("SCHED", make_config(PROD_PPI, "SCHED"));
    // The same name under another type, to show that DELETE removes one type's file and leaves the
    // other.
    write_config("ABC", make_config(PROD_RHI, "ABC"));
    schedule(make_config(PROD_PPI, "SCHED"));
    // An entry of another type with the name guards nothing.
    schedule(make_config(PROD_CAPPI, "ABC"));

    EXPECT_EQ(answer("PCF PPI DELETE"), "R NOFILE" + version());
    EXPECT_EQ(answer("PCF PPI DELETE ../ABC"), "R NOFILE" + version());
    // DEFAULT is not scheduled, so this refusal rests on the name alone. It is made after
    // upper-casing, as the lower-case request shows.
    EXPECT_EQ(answer("PCF PPI DELETE DEFAULT"), "R DEFAULT" + version());
    EXPECT_EQ(answer("PCF PPI DELETE default"), "R DEFAULT" + version());
    EXPECT_TRUE(exists(pco("DEFAULT", PROD_PPI)));
    EXPECT_EQ(answer("PCF PPI DELETE sched"), "R SCHEDULED" + version());
    EXPECT_TRUE(exists(pco("SCHED", PROD_PPI)));

    EXPECT_EQ(answer("PCF PPI DELETE abc"), "R" + version());
    EXPECT_FALSE(exists(pco("ABC", PROD_PPI)));
    EXPECT_TRUE(exists(pco("ABC", PROD_RHI))) << "only the type's file";

    nalo_test::ReportCapture reports;
    // The file is already gone, so the removal itself fails: the client sees just ERROR, while the
    // report carries the system's error number in its low bits and the full path as its argument.
    EXPECT_EQ(answer("PCF PPI DELETE abc"), "R ERROR" + version());
    const auto failed = reports.of_number(0x6A0000 | ENOENT);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(nalo_test::argument_text(failed[0].status), pco("ABC", PROD_PPI));
}

TEST_F(PcfTest, ScheduleStateOfAConfiguration) {
    product_configuration c = make_config(PROD_PPI, "ABC");
    // psc_config_state() is called with the schedule lock held. The lock is released before
    // schedule(), which takes it itself.
    lock_sem(PROD_SCHED_SEM);
    EXPECT_EQ(psc_config_state(PROD_PPI, "ABC"), PSC_STATE_NONE);
    unlock_sem(PROD_SCHED_SEM);
    schedule(c);
    const ymds_time t{600, 0, 2026, 1, 1};
    schedule(c, &t);
    lock_sem(PROD_SCHED_SEM);
    EXPECT_EQ(psc_config_state(PROD_PPI, "ABC"), PSC_STATE_SCHEDULED);
    EXPECT_EQ(psc_config_state(PROD_RHI, "ABC"), PSC_STATE_NONE);
    // "ABC", nine blanks and an X make 13 characters; the first 12 equal the stored name, so it is
    // the length that must rule out a match.
    EXPECT_EQ(psc_config_state(PROD_PPI, "ABC         X"), PSC_STATE_NONE) << "longer than 12";
    const auto list = entries();
    // Offset 14 is the request code. One requested entry is enough to make the whole configuration
    // count as requested, though the other is merely scheduled.
    set<std::uint16_t>(list[1], 14, 2);
    EXPECT_EQ(psc_config_state(PROD_PPI, "ABC"), PSC_STATE_REQUESTED);
    set<std::uint16_t>(list[0], 86, PSC_FLAG_ACTIVE | PSC_FLAG_KEEP);
    EXPECT_EQ(psc_config_state(PROD_PPI, "ABC"), PSC_STATE_REQUESTED) << "flag 8 entries have no state";
    // Without the keep flag the active entry counts again, and running outranks the request still
    // pending in the other entry. The order is thus running, requested, scheduled, none.
    set<std::uint16_t>(list[0], 86, PSC_FLAG_ACTIVE);
    EXPECT_EQ(psc_config_state(PROD_PPI, "ABC"), PSC_STATE_RUNNING);
    unlock_sem(PROD_SCHED_SEM);
}

}  // namespace
