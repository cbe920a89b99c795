// The "RSS" and "RST" handlers on a created shared set, with an antenna
// segment (a heap buffer the antenna library works on) where radar
// operation is needed: analysis-mode answers, antenna angles and bits, the
// process commands with their locks and event flags (one awaited by a
// forked child), device and process states with counts beyond the layout,
// radar-setup deletes, loads and saves, and the switch arguments.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/site_setup.h"
#include "devices/antenna/ant_cluster.h"
#include "devices/antenna/ant_commands.h"
#include "devices/antenna/ant_lib.h"
#include "server/rst_answers.h"
#include "server/server.h"
#include "services/angles.h"
#include "services/sem.h"
#include "services/times.h"
#include "shared_state/menu_files.h"
#include "shared_state/message_sink.h"
#include "shared_state/product_schedule.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "shared_state/task_schedule.h"
#include "services/tseries.h"
#include "tests/support/handler_fixture.h"

namespace {

namespace ds = device_status_layout;
using bytes = std::vector<unsigned char>;

// The leading blank belongs to the string, so it can be put straight after an answer word.
std::string version() { return " " + server_version_word(); }

// Copies the value out byte by byte, so the offset needs no alignment. There is no bound check:
// offset and type must fit the record.
template <class T>
T at(const void* r, std::size_t off) {
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(r) + off, sizeof v);
    return v;
}
// T is spelled out by the callers because it fixes the width of the write. The mode word, for
// example, is 16 bits, and a plain 0 would write four bytes.
template <class T>
void set(void* r, std::size_t off, T v) {
    std::memcpy(static_cast<unsigned char*>(r) + off, &v, sizeof v);
}

class RstTest : public HandlerTest {
protected:
    void SetUp() override {
        menu_dir_reset();
        keys.add_key(ANT_CLUSTER_NAME);
        HandlerTest::SetUp();
        // Uses up all the changes counted during the set-up, so that a later poll reports only
        // what the test's own packets caused.
        poll_change_counters(~change_mask{0});
    }
    // The antenna library is let go of its segment before the semaphore set is removed, and the
    // buffer itself is freed only later, with the fixture. In any other order the library could be
    // left pointing at freed memory.
    void TearDown() override {
        for (unsigned lock : {0u, 1u, 5u, 7u}) EXPECT_FALSE(lock_taken(lock)) << lock;
        if (antenna_) {
            ant_detail::use_segment(nullptr, ANT_CLI);
            ant_detail::reset_state();
            kill_sem_set(ANT_SEM_CLUSTER);
        }
        menu_dir_reset();
        HandlerTest::TearDown();
    }
    // Radar operation with an antenna segment in this process.
    AntCluster* radar() {
        // Mode word 0 stands for radar operation. Tests that do not call radar() or write this
        // word stay in analysis mode.
        set<std::uint16_t>(share_mode_area(), share_layout::MODE_WORD, 0);
        antenna_ = std::make_unique<AntCluster>();
        // The semaphore set is created under the cluster name whose key SetUp added, and it is
        // initialised before the library is pointed at the buffer.
        EXPECT_EQ(create_sem_set(ANT_CLUSTER_NAME, ANT_LOCKS, ANT_FLAGS, ANT_SEM_CLUSTER), STATUS_OK);
        EXPECT_EQ(init_sem_set(ANT_SEM_CLUSTER), STATUS_OK);
        ant_detail::use_segment(antenna_.get(), ANT_CLI);
        // The pointer is for the test to read and write through; the fixture keeps ownership.
        return antenna_.get();
    }
    // Unlike PSC, some of these packets get no answer, so up to one packet is accepted and null is
    // a result the tests look for. The pointer lasts until the next call clears the sent list.
    const sent_packet* ask(const std::string& text, const void* payload = nullptr, int length = 0) {
        clear_sent();
        route(text, "R", payload, length);
        EXPECT_LE(sent().size(), 1u) << text;
        for (unsigned lock : {0u, 1u, 5u, 7u}) EXPECT_FALSE(lock_taken(lock)) << text << " lock " << lock;
        return sent().empty() ? nullptr : &sent()[0];
    }
    std::string answer(const std::string& text, const void* payload = nullptr, int length = 0) {
        const auto* p = ask(text, payload, length);
        return p ? p->text : std::string("(none)");
    }
    // The word brings its own leading blank: with(" SYNTAX") gives "R SYNTAX" and the version,
    // while with("") gives "R" and the version.
    std::string with(const char* word) { return "R" + std::string(word) + version(); }
    nalo_setup* setup() { return reinterpret_cast<nalo_setup*>(share_setup()); }
    unsigned char* device_status() { return share_device_status(); }
    // Returns the command text last stored for a keyword. A keyword's place in the name table is
    // also the place of its record. An untouched record reads as an empty text, whereas "(no
    // keyword)" means that the name itself was not found.
    std::string command_text(const char* keyword) {
        for (int i = 0; i < 28; ++i)
            if (AntKeywordName(i) && std::strcmp(AntKeywordName(i), keyword) == 0) {
                const ant_command_record& r = antenna_->keyword_commands[i];
                // The length comes from the record, so it is held between 0 and 128 before it is
                // used to build the string.
                return std::string(r.text, static_cast<std::size_t>(std::clamp(r.length, 0, 128)));
            }
        return "(no keyword)";
    }
    // Zeroed records have length 0, which command_text returns as an empty string. That is how a
    // row can show that no command was stored.
    void clear_commands() { std::memset(antenna_->keyword_commands, 0, sizeof antenna_->keyword_commands); }
    bool exists(const std::string& file) {
        struct stat st;
        return ::stat((menu_dir + file).c_str(), &st) == 0;
    }
    // The name of the loaded radar setup is the first 12 bytes of the process table, blank-padded
    // without a terminator. A name passed here must therefore not be longer than 12 characters.
    void set_setup_name(const char* name) {
        char padded[12];
        std::memset(padded, ' ', sizeof padded);
        std::memcpy(padded, name, std::strlen(name));
        std::memcpy(share_process_table(), padded, 12);
    }

    // Empty until radar() is called; TearDown uses that to tell whether there is an antenna to
    // detach.
    std::unique_ptr<AntCluster> antenna_;
};

TEST_F(RstTest, AnalysisModeAnswers) {
    // In analysis mode RSS gives the same answer to a known command, to none and to an unknown
    // one. In radar operation the last two get no answer, as the final test shows.
    for (const char* text : {"RSS UPDATE", "RSS SET A", "RSS", "RSS FROB"}) {
        const auto* p = ask(text);
        ASSERT_NE(p, nullptr) << text;
        EXPECT_EQ(p->text, with(" ANALYSIS")) << text;
        EXPECT_TRUE(p->payload.empty()) << text;
    }
    const auto* a = ask("RST ANTINFO");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->text, with(" ANALYSIS"));
    EXPECT_TRUE(a->payload.empty());
    // No antenna attached: the switches are answered and nothing breaks.
    EXPECT_EQ(answer("RST POWER ON"), with(""));
    EXPECT_EQ(answer("RST SERVO OFF"), with(""));
    EXPECT_EQ(answer("RST RADIATE AUTO"), with(""));
    const auto* d = ask("RST DEVINFO");
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(d->payload.size(), sizeof(rst_devinfo));
    // DEVINFO is answered in full even without an antenna; its antenna fields then read 0 and
    // "N/A".
    EXPECT_EQ(at<std::int32_t>(d->payload.data(), offsetof(rst_devinfo, antenna_value)), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(d->payload.data() + offsetof(rst_devinfo, antenna_text)), "N/A");
}

TEST_F(RstTest, AntennaAnglesBitsAndRecord) {
    AntCluster* c = radar();
    // The history has to be laid out with its number of slots and of values per sample before any
    // sample is added.
    tseries_init(ant_history(c->angle_history), ANT_ANGLE_SLOTS, ANT_ANGLE_VALUES);
    const std::uint32_t t = msec_clock(nullptr);
    // Six samples 20 ms apart, from t - 100 up to t itself. Their values are constant, so the
    // angles come out as 90 and 10 degrees for whatever time inside the span the handler picks.
    for (int k = 0; k < 6; ++k) {
        const double v[6] = {90.0, 10.0, 90.0, 10.0, 90.0, 10.0};
        tseries_add(ant_detail::angle_history(), t - 100 + 20 * k, v);
    }
    c->angle_clock = t;
    // The raw words have bits outside their masks: 0x7 & 0x5 is 0x5 and 0x30 & 0x10 is 0x10, the
    // values expected in the answer. status2 has no mask here and comes back as it is.
    c->controls = 0x7;
    c->control_mask = 0x5;
    c->status = 0x30;
    c->status_mask = 0x10;
    c->status2 = 0x99;
    const auto* p = ask("RST ANTINFO");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->payload.size(), 44u);
    const auto* w = reinterpret_cast<const std::uint32_t*>(p->payload.data());
    // The first two words hold an angle in their upper 16 bits, with 65536 units to a full turn:
    // 90 degrees is 16384 and 10 degrees about 1820. The lower half stays 0. The next two words
    // use all 32 bits.
    EXPECT_NEAR(static_cast<double>(w[0] >> 16), 16384.0, 2.0);
    EXPECT_EQ(w[0] & 0xFFFF, 0u);
    EXPECT_NEAR(static_cast<double>(w[1] >> 16), 10.0 * 65536 / 360, 2.0);
    EXPECT_NEAR(bam32_to_deg(w[2]), 90.0, 0.01);
    EXPECT_NEAR(bam32_to_deg(w[3]), 10.0, 0.01);
    EXPECT_EQ(w[4], 0x5u);  // the controls offered
    EXPECT_EQ(w[5], 0x5u);
    EXPECT_EQ(w[7], 0x10u);
    EXPECT_EQ(w[8], 0x99u);

    const auto* r = ask("RSS UPDATE");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->text, with(""));
    EXPECT_EQ(r->payload.size(), 72u);
}

TEST_F(RstTest, SwitchArguments) {
    radar();
    // One packet and its effect on one keyword. Two kinds of null are told apart: no answer at
    // all, and an answer without a stored command.
    struct row {
        const char* text;
        const char* answer;  // null: none
        const char* keyword;
        const char* command;  // null: untouched
    };
    // A packet stands twice where it matters for two keywords. ON, OFF and AUTO are matched in
    // upper case only. "RSS SET C" is answered as if accepted but stores nothing, while a missing
    // argument gives SYNTAX for RADIATE and SET and silence for POWER and SERVO.
    const row rows[] = {
        {"RST POWER ON", "", "TRPOWER", "TRPOWER 1"},
        {"RST POWER OFF", "", "TRPOWER", "TRPOWER 0"},
        {"RST POWER on", nullptr, "TRPOWER", nullptr},
        {"RST POWER", nullptr, "TRPOWER", nullptr},
        {"RST SERVO ON", "", "SERVO", "SERVO 1"},
        {"RST SERVO MAYBE", nullptr, "SERVO", nullptr},
        {"RST SERVO", nullptr, "SERVO", nullptr},
        {"RST RADIATE ON", "", "AUTORAD", "AUTORAD 0"},
        {"RST RADIATE OFF", "", "RADIATE", "RADIATE 0"},
        {"RST RADIATE AUTO", "", "AUTORAD", "AUTORAD 1"},
        {"RST RADIATE AUTO", "", "RADIATE", nullptr},  // the switch itself is left
        {"RST RADIATE SOMETIMES", " UNKNOWN", "RADIATE", nullptr},
        {"RST RADIATE", " SYNTAX", "RADIATE", nullptr},
        {"RSS SET A", "", "DQMTMODE", "DQMTMODE 1"},
        {"RSS SET B", "", "DQMTMODE", "DQMTMODE 2"},
        {"RSS SET AUTO", "", "DQMTMODE", "DQMTMODE 3"},
        {"RSS SET C", "", "DQMTMODE", nullptr},
        {"RSS SET", " SYNTAX", "DQMTMODE", nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.text);
        // Cleared for each row, since a command left by the row before would otherwise be taken
        // for this one's.
        clear_commands();
        EXPECT_EQ(answer(r.text), r.answer ? with(r.answer) : std::string("(none)"));
        EXPECT_EQ(command_text(r.keyword), r.command ? r.command : "");
    }
    clear_commands();
    // RADIATE ON stores two commands: the table checks that automatic radiation is switched off,
    // and this checks that the switch itself is turned on.
    EXPECT_EQ(answer("RST RADIATE ON"), with(""));
    EXPECT_EQ(command_text("RADIATE"), "RADIATE 1");
}

TEST_F(RstTest, ProcessCommandsSetWordsFlagsAndTheChangeBit) {
    // The code sent in the packet, the process slot whose command word it must change, and the
    // event flags it must raise. Slot 0 means no slot: code 12 goes to the input devices instead.
    struct row {
        std::uint32_t code;
        int slot;
        std::vector<sem_id> flags;
    };
    std::vector<sem_id> children, outputs, inputs;
    for (int c = 1; c <= 18; ++c) children.push_back(network_child_flag_id(c));
    for (int d = 0; d < 200; ++d) outputs.push_back(output_device_flag_id(d));
    for (int i = 0; i < 16; ++i) inputs.push_back(input_flag_id(i));
    // Code 6 raises its own flag and those of the 18 network children, 19 in all.
    std::vector<sem_id> six = {0x20009};
    six.insert(six.end(), children.begin(), children.end());
    const std::vector<row> rows = {
        {0, 1, {0x20001}}, {3, 3, {0x20007}}, {5, 5, {0x20008}}, {6, 6, six},   {7, 7, {0x2001C}},
        {9, 9, {0x2001D}}, {10, 10, {0x20000}}, {11, 11, outputs}, {12, 0, inputs},
    };
    // The union of the flags in all rows, built once by calling the lambda on the spot. Checking
    // this full set after each command catches a flag raised by the wrong code, not just a missing
    // one.
    const auto all_flags = [&] {
        std::vector<sem_id> f = {0x20000, 0x20001, 0x20007, 0x20008, 0x20009, 0x2001C, 0x2001D};
        f.insert(f.end(), children.begin(), children.end());
        f.insert(f.end(), outputs.begin(), outputs.end());
        f.insert(f.end(), inputs.begin(), inputs.end());
        return f;
    }();
    for (const row& r : rows) {
        // OFF has to raise the same flags as ON, because a waiting process must wake up to notice
        // either command.
        for (std::uint32_t value : {1u, 0u}) {
            SCOPED_TRACE(testing::Message() << "code " << r.code << " value " << value);
            for (sem_id f : all_flags) mvl_clref(f);
            // The value 7 is neither ON (1) nor OFF (0), so a slot that still reads 7 was not
            // written.
            for (int s = 1; s <= 11; ++s) share_process_slot(s)->command = 7;
            for (int i = 0; i < 16; ++i)
                set<std::uint32_t>(device_status(), ds::INPUTS + ds::ENTRY * i + ds::E_COMMANDED, 7);
            poll_change_counters(CHANGE_PROCESSES);
            const std::uint32_t code = r.code;
            EXPECT_EQ(answer(value ? "RST PROCESS ON" : "RST PROCESS OFF", &code, 4), with(""));
            EXPECT_EQ(poll_change_counters(CHANGE_PROCESSES), CHANGE_PROCESSES);
            for (int s = 1; s <= 11; ++s)
                EXPECT_EQ(share_process_slot(s)->command, s == r.slot ? value : 7u) << "slot " << s;
            for (int i = 0; i < 16; ++i)
                EXPECT_EQ(at<std::uint32_t>(device_status(), ds::INPUTS + ds::ENTRY * i + ds::E_COMMANDED),
                          r.code == 12 ? value : 7u);
            for (sem_id f : all_flags) {
                const bool expected = std::find(r.flags.begin(), r.flags.end(), f) != r.flags.end();
                EXPECT_EQ(mvl_readef(f), expected ? 1 : 0) << std::hex << f;
            }
        }
    }
    // Unknown codes, other arguments and no payload word: nothing but the bit.
    for (sem_id f : all_flags) mvl_clref(f);
    for (int s = 1; s <= 11; ++s) share_process_slot(s)->command = 7;
    // No row uses code 2, and it changes no slot.
    const std::uint32_t two = 2;
    EXPECT_EQ(answer("RST PROCESS ON", &two, 4), with(""));
    EXPECT_EQ(poll_change_counters(CHANGE_PROCESSES), CHANGE_PROCESSES);
    EXPECT_EQ(answer("RST PROCESS ON"), with(""));
    EXPECT_EQ(poll_change_counters(CHANGE_PROCESSES), CHANGE_PROCESSES);
    EXPECT_EQ(answer("RST PROCESS"), "(none)");
    for (int s = 1; s <= 11; ++s) EXPECT_EQ(share_process_slot(s)->command, 7u);
    for (sem_id f : all_flags) EXPECT_EQ(mvl_readef(f), 0) << std::hex << f;

    // A process waiting on its flag wakes up.
    mvl_clref(0x20001);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child waits on the shared flag and reports through its exit code whether the command
    // word was already 1 when it woke, so the word must be written before the flag is raised.
    // _exit keeps the child from running the test program's own clean-up.
    if (child == 0) {
        mvl_waitef(0x20001);
        _exit(share_process_slot(1)->command == 1 ? 0 : 3);
    }
    // Gives the child a tenth of a second to reach its wait before the command is sent.
    usleep(100000);
    const std::uint32_t ingest = 0;
    EXPECT_EQ(answer("RST PROCESS ON", &ingest, 4), with(""));
    int status = 0;
    // Polls up to 100 times, 50 ms apart, so a child that does not wake costs about five seconds
    // and does not hang the test.
    for (int i = 0; i < 100 && waitpid(child, &status, WNOHANG) == 0; ++i) usleep(50000);
    // If the loop has already collected the child, this call returns -1 and not 0, and status
    // keeps the exit code found before. Only a child that is still running gives 0; it is killed
    // and then collected.
    if (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the child was not woken";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(RstTest, DeviceStatesWithFewDevicesAndCountsBeyondTheLayout) {
    unsigned char* st = device_status();
    set<std::uint32_t>(st, ds::STATUS, 3);
    std::memcpy(st + ds::NAME, "Attention", 9);
    share_process_slot(1)->state = 2;
    for (int d = 0; d < 200; ++d) {
        set<std::uint32_t>(st, ds::DEVICES + ds::ENTRY * d, 100 + d);
        std::snprintf(reinterpret_cast<char*>(st + ds::DEVICES + ds::ENTRY * d + 4), 16, "DEV%d", d);
        // Output device d has its process in slot 12 + d, and that slot's state becomes the word
        // of the device's record.
        share_process_slot(12 + d)->state = 5;
    }
    for (int i = 0; i < 16; ++i) {
        unsigned char* e = st + ds::INPUTS + ds::ENTRY * i;
        set<std::uint32_t>(e, 0, 200 + i);
        std::snprintf(reinterpret_cast<char*>(e + 4), 16, "IN%d", i);
        set<std::uint32_t>(e, ds::E_REPORTED, 300 + i);
    }
    // All 200 devices and 16 inputs were filled above, but the setup counts only 3 and 2. The
    // records past those counts must then come back as zeros and not show the filled values.
    setup()->device.idevcount = 3;
    setup()->Input.iInputCount = 2;
    const auto* p = ask("RST DEVINFO");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->payload.size(), 5240u);
    rst_devinfo d;
    std::memcpy(&d, p->payload.data(), sizeof d);
    EXPECT_EQ(d.status, 3u);
    EXPECT_STREQ(d.name, "Attention");
    EXPECT_EQ(d.ingest_status, 2u);
    EXPECT_EQ(d.device_count, 3u);
    // Device 2 was given state 100 + 2. Input 1 below has 200 + 1 as its state and 300 + 1 as its
    // reported word, so a mixed-up index or field would show.
    EXPECT_EQ(d.devices[2].state, 102u);
    EXPECT_STREQ(d.devices[2].name, "DEV2");
    EXPECT_EQ(d.devices[2].word, 5u);
    const rst_state_record zero{};
    for (int k = 3; k < 200; ++k) EXPECT_EQ(std::memcmp(&d.devices[k], &zero, sizeof zero), 0) << k;
    EXPECT_EQ(d.input_count, 2u);
    EXPECT_EQ(d.inputs[1].state, 201u);
    EXPECT_STREQ(d.inputs[1].name, "IN1");
    EXPECT_EQ(d.inputs[1].word, 301u);
    for (int k = 2; k < 16; ++k) EXPECT_EQ(std::memcmp(&d.inputs[k], &zero, sizeof zero), 0) << k;

    // Counts the setup should never hold are cut to the layout's room.
    for (std::int32_t devices : {500, -4}) {
        setup()->device.idevcount = devices;
        setup()->Input.iInputCount = 1000;
        const auto* q = ask("RST DEVINFO");
        ASSERT_NE(q, nullptr);
        ASSERT_EQ(q->payload.size(), 5240u);
        std::memcpy(&d, q->payload.data(), sizeof d);
        // 500 is cut to 200 and -4 becomes 0; the input count of 1000 is cut to 16.
        EXPECT_EQ(d.device_count, devices < 0 ? 0u : 200u);
        // With a count of 0 there is no last device to look at.
        if (devices > 0) {
            EXPECT_STREQ(d.devices[199].name, "DEV199");
        }
        EXPECT_EQ(d.input_count, 16u);
        EXPECT_EQ(d.inputs[0].state, 200u);
        EXPECT_STREQ(d.inputs[15].name, "IN15");
    }
}

TEST_F(RstTest, ProcessStatesAndSiteSummary) {
    set_setup_name("SITE");
    std::memcpy(share_base() + tsc_area_layout::NAME, "DAILY       ", 12);
    std::memcpy(share_product_schedule() + psc_layout::NAME, "PRODS       ", 12);
    // Command, state and process id of each slot. The id is 1000 plus the slot number, so the ids
    // in the answer tell which slot each field was copied from.
    for (int s = 1; s <= 11; ++s) *share_process_slot(s) = {static_cast<std::uint32_t>(s), 2, 1000 + s};
    unsigned char* st = device_status();
    set<std::uint32_t>(st, ds::INPUTS + ds::E_COMMANDED, 1);
    set<std::uint32_t>(st, ds::INPUTS + ds::E_REPORTED, 4);
    set<std::uint32_t>(st, ds::INPUTS + ds::E_WORD28, 28);
    // Three busy words are set, apart from one another and to 9 each. The expected 3 shows that
    // the words are counted and not added up, which would give 27.
    for (int k : {0, 5, 17}) set<std::uint16_t>(st, ds::BUSY_WORDS + 2 * k, 9);
    unsigned char* slot3 = share_base() + tsc_area_layout::SLOTS + 3 * tsc_area_layout::SLOT;
    std::memcpy(slot3 + tsc_area_layout::S_NAME, "VOL_B       ", 12);
    // State 4 in schedule slot 3 is what makes its task, VOL_B, the running one in the answer.
    set<std::uint16_t>(slot3, tsc_area_layout::S_STATE, 4);
    set<std::uint32_t>(share_ams(), ams_layout::ENABLE, 0x55);
    message_ring* ring = shared_message_ring();
    // With a count of 2 the newest message is records[1], whose sequence number 77 has to appear
    // in the answer.
    ring->count = 2;
    ring->records[1].sequence = 77;

    const auto* p = ask("RST PROCINFO");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->payload.size(), 276u);
    rst_procinfo r;
    std::memcpy(&r, p->payload.data(), sizeof r);
    EXPECT_STREQ(r.setup, "SITE");
    EXPECT_STREQ(r.task_schedule, "DAILY");
    EXPECT_STREQ(r.product_schedule, "PRODS");
    EXPECT_EQ(r.slot1.command, 1u);
    EXPECT_EQ(r.slot1.pid, 1001);
    EXPECT_EQ(r.slot2.pid, 1002);
    EXPECT_EQ(r.slot11.pid, 1011);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(r.slots3_8[k].pid, 1003 + k);
    EXPECT_EQ(r.slot9.pid, 1009);
    EXPECT_EQ(r.slot10.pid, 1010);
    EXPECT_EQ(std::vector<std::uint8_t>(r.zero88, r.zero88 + 12), std::vector<std::uint8_t>(12, 0));
    EXPECT_EQ(r.input0_commanded, 1u);
    EXPECT_EQ(r.input0_reported, 4u);
    EXPECT_EQ(r.input0_word28, 28u);
    EXPECT_EQ(r.busy_words, 3u);
    EXPECT_EQ(r.newest_message, 77u);
    EXPECT_STREQ(r.running_task, "VOL_B");
    EXPECT_EQ(r.ams_enable, 0x55u);
    std::int32_t site = 0;
    // The summary is worked out here from the same shared state and compared with both answers, so
    // the test does not rely on fixed numbers for site and level.
    const std::int32_t level = site_status_summary(&site);
    EXPECT_EQ(r.site, site);
    EXPECT_EQ(r.level, level);

    const auto* s = ask("RST STATINFO");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->payload.size(), 8u);
    EXPECT_EQ(at<std::int32_t>(s->payload.data(), 0), site);
    EXPECT_EQ(at<std::int32_t>(s->payload.data(), 4), level);
}

TEST_F(RstTest, RadarSetupsDeletedLoadedAndSaved) {
    set_setup_name("SITE");
    // The files hold nothing but zeros; the delete and list checks depend on the names alone.
    for (const char* f : {"SITE.RST", "DEFAULT.RST", "OLD.RST"}) write_menu_file(f, std::string(100, '\0'));
    EXPECT_EQ(answer("RST DELETE"), with(" SYNTAX"));
    EXPECT_EQ(answer("RST DELETE ../OLD"), with(" SYNTAX"));
    EXPECT_EQ(answer("RST DELETE DEFAULT"), with(" DEFAULT"));
    // The name is sent in lower case and must still be recognised as the loaded setup.
    EXPECT_EQ(answer("RST DELETE site"), with(" CURRENT"));
    EXPECT_EQ(answer("RST DELETE NONE"), with(" ERROR"));
    // Five refused deletes have left all three files in place.
    EXPECT_TRUE(exists("SITE.RST") && exists("DEFAULT.RST") && exists("OLD.RST"));
    const auto* l = ask("RST LIST");
    ASSERT_NE(l, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(l->payload.data()), " DEFAULT OLD SITE");
    EXPECT_EQ(answer("RST DELETE old"), with(""));
    EXPECT_FALSE(exists("OLD.RST"));

    // Reads up to the terminator, so a name that was cut to the field must still end in one.
    const auto ams_text = [&](std::size_t off) {
        return std::string(reinterpret_cast<const char*>(share_ams() + off));
    };
    EXPECT_EQ(answer("RST LOAD"), with(" SYNTAX"));
    EXPECT_EQ(answer("RST LOAD a/b"), with(" SYNTAX"));
    // The refused loads must leave no trace: no request word and no change bit, either of which
    // could make another process act.
    EXPECT_EQ(at<std::uint32_t>(share_ams(), ams_layout::REQUEST), 0u);
    EXPECT_EQ(poll_change_counters(CHANGE_AMS), 0u);
    EXPECT_EQ(answer("RST LOAD night"), with(""));
    // A good LOAD does three things: it sets the request word to 2, stores the name in upper case
    // and raises the change bit.
    EXPECT_EQ(at<std::uint32_t>(share_ams(), ams_layout::REQUEST), 2u);
    EXPECT_EQ(ams_text(ams_layout::SETUP_NAME), "NIGHT");
    EXPECT_EQ(poll_change_counters(CHANGE_AMS), CHANGE_AMS);
    // The request field holds 19 characters, more than a file name.
    EXPECT_EQ(answer("RST LOAD night_setup_winter"), with(""));
    // The names tried here have 18, 19 and 20 characters; only the last is too long and loses its
    // final character.
    EXPECT_EQ(ams_text(ams_layout::SETUP_NAME), "NIGHT_SETUP_WINTER");
    EXPECT_EQ(answer("RST LOAD night_setup_winter1"), with(""));
    EXPECT_EQ(ams_text(ams_layout::SETUP_NAME), "NIGHT_SETUP_WINTER1");
    EXPECT_EQ(answer("RST LOAD night_setup_winter12"), with(""));
    EXPECT_EQ(ams_text(ams_layout::SETUP_NAME), "NIGHT_SETUP_WINTER1") << "cut to the field";

    EXPECT_EQ(answer("RST SAVE"), with(" SYNTAX"));
    EXPECT_EQ(answer("RST SAVE x/y"), with(" SYNTAX"));
    // The loaded schedules and options the save writes back.
    std::memcpy(share_product_schedule() + psc_layout::NAME, "PRODS       ", 12);
    std::memcpy(products_base() + products_layout::OPTIONS_NAME, "OPTS        ", 12);
    poll_change_counters(CHANGE_PROCESSES);
    // Here a long name is cut to the 15 characters of a file name: the 20 letters sent end up as A
    // to O.
    EXPECT_EQ(answer("RST SAVE abcdefghijklmnopqrst"), with(""));
    EXPECT_TRUE(exists("ABCDEFGHIJKLMNO.RST"));
    EXPECT_EQ(poll_change_counters(CHANGE_PROCESSES), CHANGE_PROCESSES);
}

TEST_F(RstTest, NullAndUnknownPacketsAreNotAnswered) {
    for (const char* text : {"RST", "RST FROB", "RST antinfo"}) EXPECT_EQ(ask(text), nullptr) << text;
    // The RST packets above were sent in analysis mode. RSS falls silent on these only in radar
    // operation, so the mode is switched before they are sent.
    set<std::uint16_t>(share_mode_area(), share_layout::MODE_WORD, 0);
    for (const char* text : {"RSS", "RSS FROB"}) EXPECT_EQ(ask(text), nullptr) << text;
}

}  // namespace
