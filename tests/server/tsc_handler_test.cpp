// The "TSC", "TMO" and "TED" handlers on a created shared set (analysis
// mode, no signal processor) with task configurations in a temporary menu
// directory: adds of single tasks and lettered groups with their refusals,
// the running order, start and stop requests on idle and running groups,
// the passive-mode rules, modify and remove by state, the schedule record,
// the schedule name, schedule files saved, loaded and deleted, and load
// requests. Locks 1 and 7 are free after every packet.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/site_setup.h"
#include "server/server.h"
#include "server/task_slots.h"
#include "services/sem.h"
#include "shared_state/menu_files.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "shared_state/task_schedule.h"
#include "structures/task_config.h"
#include "tests/support/handler_fixture.h"

namespace {

using namespace tsc_area_layout;
namespace rec = tsc_record_layout;
using bytes = std::vector<unsigned char>;

// The word carries a leading blank, so an answer reads "R", then an optional refusal word with its
// own blank, then the server version.
std::string version() { return " " + server_version_word(); }

// Reads through memcpy because the record offsets give no promise of alignment for T. The caller
// must keep off + sizeof(T) inside the record; nothing is checked here.
template <class T>
T at(const void* r, std::size_t off) {
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(r) + off, sizeof v);
    return v;
}
template <class T>
void set(void* r, std::size_t off, T v) {
    std::memcpy(static_cast<unsigned char*>(r) + off, &v, sizeof v);
}

// A schedule entry as the client sends it for ADD and MODIFY.
bytes entry_of(const std::string& name, std::uint32_t w0 = 11, std::uint32_t w1 = 22, std::uint32_t w2 = 33,
               std::uint32_t flags = 0x47) {
    // The zero fill pads the name with NULs. A name of 16 characters or more fills its field with
    // no NUL, and an empty name leaves it all zero, which the refusal test relies on.
    bytes e(TASK_SLOT_RECORD_SIZE, 0);
    std::memcpy(e.data(), name.data(), std::min<std::size_t>(name.size(), 16));
    set<std::uint32_t>(e.data(), rec::E_WORDS, w0);
    set<std::uint32_t>(e.data(), rec::E_WORDS + 4, w1);
    set<std::uint32_t>(e.data(), rec::E_WORDS + 8, w2);
    set<std::uint32_t>(e.data(), rec::E_FLAGS, flags);
    return e;
}

class TscTest : public HandlerTest {
protected:
    // The menu directory is emptied before the fixture starts, so files of an earlier test cannot
    // be found. The results of the last two calls are dropped on purpose: they consume pending
    // changes and the event flag, so the first changed() or ingest_flag() of a test reports that
    // test's own requests.
    void SetUp() override {
        menu_dir_reset();
        HandlerTest::SetUp();
        poll_change_counters(CHANGE_TASK_SCHEDULE);
        mvl_clref(NALO_EVENT_CLUSTER | 1);
    }
    void TearDown() override {
        EXPECT_FALSE(lock_taken(TASK_SCHED_SEM));
        EXPECT_FALSE(lock_taken(AMS_SEM));
        menu_dir_reset();
        HandlerTest::TearDown();
    }

    // Writes the raw bytes of a configuration as NAME.TCO. The name inside is padded with blanks,
    // not NULs, and is cut to its field, while the file name keeps the full length. scan_mode
    // matters in the passive-mode test, where 4 and 2 are treated differently.
    void write_task(const std::string& name, int scan_mode = 2) {
        task_configuration c{};
        c.hdr = {22, TASK_CONFIGURATION_VERSION, static_cast<std::int32_t>(sizeof c), 0, 0};
        c.scan.scan_mode = static_cast<std::int16_t>(scan_mode);
        std::memset(c.end.task_name, ' ', sizeof c.end.task_name);
        std::memcpy(c.end.task_name, name.data(), std::min(name.size(), sizeof c.end.task_name));
        write_menu_file(name + ".TCO", std::string(reinterpret_cast<const char*>(&c), sizeof c));
    }
    bool exists(const std::string& file) {
        struct stat st;
        return ::stat((menu_dir + file).c_str(), &st) == 0;
    }
    // Routes one packet and returns its answer, or nullptr when nothing was sent. The pointer
    // refers to an element of the sent list, which the next ask() clears, so a payload needed
    // later must be copied first. An empty reply string stands for a client that wants no answer.
    // The lock checks run after each request, so a handler path that returns early with a lock
    // held fails at the request that caused it.
    const sent_packet* ask(const std::string& text, const void* payload = nullptr, int length = 0,
                           const std::string& reply = "R") {
        clear_sent();
        route(text, reply, payload, length);
        EXPECT_LE(sent().size(), 1u) << text;
        EXPECT_FALSE(lock_taken(TASK_SCHED_SEM)) << text;
        EXPECT_FALSE(lock_taken(AMS_SEM)) << text;
        return sent().empty() ? nullptr : &sent()[0];
    }
    std::string answer(const std::string& text, const bytes& payload = {}) {
        // An empty payload is passed as a null pointer with length 0, the same as a packet without
        // data. The "(none)" text keeps a missing answer apart from an answer with empty text.
        const auto* p = ask(text, payload.empty() ? nullptr : payload.data(), static_cast<int>(payload.size()));
        return p ? p->text : std::string("(none)");
    }
    std::string ok() { return "R" + version(); }
    // The word must bring its own leading blank: with(" SIZE") gives "R SIZE" followed by the
    // version.
    std::string with(const char* word) { return "R" + std::string(word) + version(); }

    // The index counts from 0, while the words of the running order count from 1: word 4 in
    // order() means slot_p(3).
    unsigned char* slot_p(int i) { return share_base() + SLOTS + SLOT * static_cast<std::size_t>(i); }
    std::uint16_t state(int i) { return at<std::uint16_t>(slot_p(i), S_STATE); }
    std::uint16_t flags(int i) { return at<std::uint16_t>(slot_p(i), S_FLAGS); }
    void set_state(int i, std::uint16_t s) { set<std::uint16_t>(slot_p(i), S_STATE, s); }
    // Collects the order words up to the first zero, which ends the list. The loop bound also
    // stops it when every place is in use.
    std::vector<int> order() {
        std::vector<int> o;
        for (int i = 0; i < TASK_SCHEDULE_TASKS; ++i) {
            const auto w = at<std::uint16_t>(share_base() + ORDER, 2 * static_cast<std::size_t>(i));
            if (!w) break;
            o.push_back(w);
        }
        return o;
    }
    std::string slot_name(int i) {
        return std::string(reinterpret_cast<const char*>(slot_p(i) + S_NAME), 12);
    }
    // Reading consumes the change: a second call without a new request in between gives false.
    // Tests therefore call it once just to discard the effects of their own preparation.
    bool changed() { return poll_change_counters(CHANGE_TASK_SCHEDULE) != 0; }
    // Clears the flag as it reads it, so each call covers the time since the previous one.
    bool ingest_flag() { return mvl_clref(NALO_EVENT_CLUSTER | 1) != 0; }
    // The shared name is 12 characters padded with blanks and has no NUL. The argument must not
    // exceed 12 characters, since its length is copied unchecked.
    void set_loaded_name(const char* name) {
        char padded[12];
        std::memset(padded, ' ', sizeof padded);
        std::memcpy(padded, name, std::strlen(name));
        std::memcpy(share_base() + NAME, padded, 12);
    }
    nalo_setup* setup() { return reinterpret_cast<nalo_setup*>(share_setup()); }
    // The length is bounded by the field size because the field can be full without a NUL, as when
    // a test fills it with 'x' beforehand.
    std::string ams_name() {
        const char* p = reinterpret_cast<const char*>(share_ams() + ams_layout::TASK_SCHEDULE_NAME);
        return std::string(p, strnlen(p, ams_layout::NAME_SIZE));
    }
    // A snapshot of the schedule's slots and order words.
    bytes schedule() { return bytes(share_base(), share_base() + SIZE); }
};

TEST_F(TscTest, AddOfSingleTasksAndLetteredGroupsFollowsTheRunningOrder) {
    for (const char* t : {"T1", "T2", "T3", "T4", "G_A", "G_B", "GXA"}) write_task(t);
    EXPECT_EQ(answer("TSC ADD NONE", entry_of("T1")), ok());
    EXPECT_TRUE(changed());
    EXPECT_EQ(state(0), TASK_STATE_IDLE);
    EXPECT_EQ(at<std::int16_t>(slot_p(0), S_GROUP), 1);
    EXPECT_EQ(at<std::int16_t>(slot_p(0), S_POSITION), 0);
    EXPECT_EQ(at<std::uint32_t>(slot_p(0), S_CHAIN), 1u);
    EXPECT_EQ(at<std::uint32_t>(slot_p(0), S_WORDS + 4), 22u);
    // The entry was sent with flags 0x47. Masked with the option bits the slot shows 0x46, so 0x01
    // is not an option and must not arrive through an ADD.
    EXPECT_EQ(flags(0) & TASK_OPTION_BITS, 0x46);
    EXPECT_EQ(flags(0) & 1, 0);  // only the option bits are copied

    // G_A names G_A and G_B (not GXA): a group of two after T1.
    set<std::uint32_t>(slot_p(1), S_CHAIN, 0xFFFF0000u);  // a stale high half
    // The name is sent in lower case and must match G_A.TCO. One entry brings in both members,
    // each from its own configuration file.
    EXPECT_EQ(answer("TSC ADD T1", entry_of("g_a")), ok());
    EXPECT_EQ(slot_name(1), "G_A         ");
    EXPECT_EQ(slot_name(2), "G_B         ");
    for (int i : {1, 2}) {
        EXPECT_EQ(at<std::int16_t>(slot_p(i), S_GROUP), 2);
        // Positions inside a lettered group count from 1 and here equal the slot index by
        // coincidence. A single task has position 0, as T1 shows above.
        EXPECT_EQ(at<std::int16_t>(slot_p(i), S_POSITION), i);
        // Slot 1 was preset with 0xFFFF0000, so this holds if the whole 32-bit word was written.
        // Storing just the low half would leave 0xFFFF0002.
        EXPECT_EQ(at<std::uint32_t>(slot_p(i), S_CHAIN), 2u);
    }
    EXPECT_EQ(order(), (std::vector<int>{1, 2, 3}));
    // Not scheduled after-name: to the front; after a group: behind its last.
    EXPECT_EQ(answer("TSC ADD NOBODY", entry_of("T2")), ok());
    EXPECT_EQ(answer("TSC ADD T1", entry_of("T3")), ok());
    EXPECT_EQ(answer("TSC ADD G_A", entry_of("T4")), ok());
    // Traced from 1 2 3: T2 takes slot 3 and goes to the front, giving 4 1 2 3. T3 takes slot 4
    // behind T1, giving 4 1 5 2 3. T4 takes slot 5 and, though G_A was named, goes behind G_B,
    // giving 4 1 5 2 3 6.
    EXPECT_EQ(order(), (std::vector<int>{4, 1, 5, 2, 3, 6}));
    EXPECT_EQ(at<std::int16_t>(slot_p(3), S_GROUP), 3);

    // A removed group leaves its place; the lowest group number is reused.
    EXPECT_EQ(answer("TSC REMOVE G_B"), ok());
    // The request named G_B, yet G_A's slot is freed too: a removal takes the whole group,
    // whichever member is named.
    EXPECT_EQ(state(1), TASK_STATE_FREE);
    EXPECT_EQ(state(2), TASK_STATE_FREE);
    EXPECT_EQ(order(), (std::vector<int>{4, 1, 5, 6}));
    EXPECT_EQ(answer("TSC ADD T4", entry_of("G_A")), ok());
    // Groups 1, 3, 4 and 5 are still in use, so 2 is the lowest free number. The freed slots 1 and
    // 2 are taken again as well, but their words 2 and 3 now stand at the end, behind T4.
    EXPECT_EQ(at<std::int16_t>(slot_p(1), S_GROUP), 2);
    EXPECT_EQ(order(), (std::vector<int>{4, 1, 5, 6, 2, 3}));
}

TEST_F(TscTest, AddRefusalsChangeNothing) {
    for (const char* t : {"T1", "G_A", "G_B", "G_C"}) write_task(t);
    struct refusal {
        const char* what;
        std::string text;
        bytes entry;
        const char* word;
    };
    // Each row has one reason for refusal. The entry must have its exact size: 99 bytes is one
    // short of the 100-byte entry, and 104 is too long although it holds a full one.
    const std::vector<refusal> cases = {
        {"no after-name", "TSC ADD", entry_of("T1"), " SYNTAX"},
        {"short entry", "TSC ADD X", bytes(99, 0), " SIZE"},
        {"long entry", "TSC ADD X", bytes(104, 0), " SIZE"},
        {"no entry", "TSC ADD X", {}, " SIZE"},
        {"name with /", "TSC ADD X", entry_of("../T1"), " SYNTAX"},
        {"empty name", "TSC ADD X", entry_of(""), " SYNTAX"},
        {"missing configuration", "TSC ADD X", entry_of("NOFILE"), " ERROR"},
        {"group without files", "TSC ADD X", entry_of("H_A"), " ERROR"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The snapshot covers the whole shared area, so a partly filled slot or a moved order word
        // is noticed even when the answer is right.
        const bytes before = schedule();
        EXPECT_EQ(answer(c.text, c.entry), with(c.word));
        EXPECT_EQ(schedule(), before);
        EXPECT_FALSE(changed());
    }

    // Groups used up: 8 groups of single tasks.
    for (int g = 1; g <= 8; ++g) {
        // The names run from T2 to T9 and fill slots 0 to 7. T1 is left out so that it can be
        // tried next as a task that has a file and is not yet scheduled.
        const std::string n = "T" + std::to_string(g + 1);
        write_task(n);
        ASSERT_EQ(answer("TSC ADD X", entry_of(n)), ok());
    }
    EXPECT_EQ(answer("TSC ADD X", entry_of("T1")), with(" TASKFULL"));
    // Frees a group number and slot 7. Without this the duplicate request below would meet the
    // group limit as well, and the two refusals could not be told apart.
    EXPECT_EQ(answer("TSC REMOVE T9"), ok());
    EXPECT_EQ(answer("TSC ADD X", entry_of("T2")), with(" DUPLICATE"));
    // Slots used up: two left (7 and 99), the others taken by tasks of no group.
    for (int i = 8; i < TASK_SCHEDULE_TASKS - 1; ++i) set_state(i, TASK_STATE_IDLE);
    // Discards the changes counted for the adds and the removal, so the check after the refusal
    // speaks for that request alone.
    changed();
    const bytes before = schedule();
    // G_A, G_B and G_C need three slots and two are free. A group number is available, so space is
    // the one thing lacking, and no member may be placed before the refusal.
    EXPECT_EQ(answer("TSC ADD X", entry_of("G_A")), with(" SPACEFULL"));
    EXPECT_EQ(schedule(), before);
    EXPECT_FALSE(changed());
}

TEST_F(TscTest, StartAndStopRequestsOnIdleAndRunningGroups) {
    for (const char* t : {"G_A", "G_B", "SOLO"}) write_task(t);
    ASSERT_EQ(answer("TSC ADD X", entry_of("G_A", 1, 2, 3, 0x46)), ok());
    ASSERT_EQ(answer("TSC ADD X", entry_of("SOLO")), ok());
    changed();
    ingest_flag();

    EXPECT_EQ(answer("TSC GO"), with(" SYNTAX"));
    EXPECT_EQ(answer("TSC GO NOBODY"), with(" MISSING"));
    EXPECT_EQ(answer("TSC STOP NOBODY"), with(" MISSING"));
    EXPECT_FALSE(changed());
    EXPECT_FALSE(ingest_flag());

    set<std::uint16_t>(slot_p(0), S_FLAGS, 0xFFFF);
    // Naming the second member starts both. SOLO in slot 2 shows that the request stays inside the
    // group.
    EXPECT_EQ(answer("TSC ASAP G_B"), ok());
    EXPECT_TRUE(changed());
    EXPECT_TRUE(ingest_flag());
    EXPECT_EQ(state(0), TASK_STATE_STARTING);
    EXPECT_EQ(state(1), TASK_STATE_STARTING);
    EXPECT_EQ(state(2), TASK_STATE_IDLE);
    // A start keeps the option bits, drops the other old bits and adds 0x01. Slot 0 goes from
    // 0xFFFF to 0x4F, and slot 1 from 0x46 to 0x47.
    EXPECT_EQ(flags(0), 0x4F);
    EXPECT_EQ(flags(1), 0x47);
    // The start day is stamped on the second member too, not just on the first slot of the group.
    EXPECT_NE(at<std::uint32_t>(slot_p(1), S_DAY), 0u);

    // A running group: GO changes nothing and adds no word.
    set_state(1, TASK_STATE_RUNNING);
    // One running member makes the group count as running: slot 0 is still waiting to start, yet
    // it must not be touched either.
    const bytes before = schedule();
    EXPECT_EQ(answer("TMO GO G_A"), ok());
    EXPECT_EQ(schedule(), before);
    EXPECT_FALSE(changed());
    EXPECT_FALSE(ingest_flag());

    // Requests on the running group set their bits; on an idle one STOP and
    // HALT make it idle, INTR does nothing but tell.
    struct request {
        const char* text;
        std::uint16_t bit;
    };
    // HALT sets 0x30, the STOP bit 0x10 together with the INTR bit 0x20. The rows name different
    // members, and both slots must receive the bits each time.
    for (const request& r : {request{"TSC STOP G_A", 0x10}, request{"TSC INTR G_B", 0x20}, request{"TMO HALT G_A", 0x30}}) {
        SCOPED_TRACE(r.text);
        // Clearing the flags first makes the exact comparison possible, since bits left by the
        // previous request would otherwise add up.
        set<std::uint16_t>(slot_p(0), S_FLAGS, 0);
        set<std::uint16_t>(slot_p(1), S_FLAGS, 0);
        EXPECT_EQ(answer(r.text), ok());
        EXPECT_EQ(flags(0), r.bit);
        EXPECT_EQ(flags(1), r.bit);
        // While a member runs, a stop is a request for others to act on, so the handler leaves the
        // states as they are.
        EXPECT_EQ(state(0), TASK_STATE_STARTING);
        EXPECT_TRUE(changed());
        EXPECT_TRUE(ingest_flag());
    }
    // With no member running there is nobody to carry out a request. INTR is tried first because
    // STOP makes the group idle at once, after which INTR could not show that it leaves a waiting
    // group alone.
    set_state(1, TASK_STATE_STARTING);
    EXPECT_EQ(answer("TSC INTR G_A"), ok());
    EXPECT_EQ(state(0), TASK_STATE_STARTING);
    EXPECT_EQ(answer("TMO STOP G_A"), ok());
    EXPECT_EQ(state(0), TASK_STATE_IDLE);
    EXPECT_EQ(state(1), TASK_STATE_IDLE);
    // SOLO is started first so that HALT has a waiting task to bring back; on an idle one the
    // final check would hold without any action.
    EXPECT_EQ(answer("TSC GO SOLO"), ok());
    EXPECT_EQ(answer("TSC HALT SOLO"), ok());
    EXPECT_EQ(state(2), TASK_STATE_IDLE);
}

TEST_F(TscTest, PassiveModeRules) {
    // PPI is the one task with scan mode 4, the mode the first passive type accepts. They take
    // slots 0, 1 and 2 in this order.
    write_task("PPI", 4);
    write_task("VOL", 2);
    write_task("RHI", 2);
    for (const char* t : {"PPI", "VOL", "RHI"}) ASSERT_EQ(answer("TSC ADD X", entry_of(t)), ok());
    // A change of mode sends no packet even though a reply was asked for; its effect shows in the
    // mode byte, the change counter and the event flag.
    EXPECT_EQ(ask("TSC PASSIVE"), nullptr);
    EXPECT_EQ(share_base()[MODE], 1);
    EXPECT_TRUE(changed());
    EXPECT_TRUE(ingest_flag());

    // With type 0 the scan mode decides: VOL is refused and PPI may start.
    setup()->misc.iPassiveType = 0;
    EXPECT_EQ(answer("TMO GO VOL"), with(" PPIF_ONLY"));
    EXPECT_EQ(state(1), TASK_STATE_IDLE);
    EXPECT_EQ(answer("TSC ASAP PPI"), ok());
    EXPECT_EQ(state(0), TASK_STATE_STARTING);
    EXPECT_EQ(flags(0) & TASK_REQUEST_ASAP, 0);  // dropped in passive mode

    // With type 1 the scan mode no longer counts, but one task at a time may be started. PPI is
    // still waiting from the step above, so VOL is refused until slot 0 is set idle.
    setup()->misc.iPassiveType = 1;
    EXPECT_EQ(answer("TSC GO VOL"), with(" SINGLE_TASK"));
    EXPECT_EQ(state(1), TASK_STATE_IDLE);
    set_state(0, TASK_STATE_IDLE);
    EXPECT_EQ(answer("TSC GO VOL"), ok());
    EXPECT_EQ(state(1), TASK_STATE_STARTING);

    EXPECT_EQ(ask("TSC ACTIVE"), nullptr);
    EXPECT_EQ(share_base()[MODE], 0);
    // VOL is still waiting to start, so this would be refused under passive type 1. Back in active
    // mode that limit is gone and the ASAP bit is kept.
    EXPECT_EQ(answer("TSC ASAP RHI"), ok());
    EXPECT_EQ(flags(2) & TASK_REQUEST_ASAP, TASK_REQUEST_ASAP);
}

TEST_F(TscTest, ModifyAndRemoveByTaskState) {
    for (const char* t : {"G_A", "G_B"}) write_task(t);
    ASSERT_EQ(answer("TSC ADD X", entry_of("G_A")), ok());
    changed();
    EXPECT_EQ(answer("TSC MODIFY", entry_of("G_A")), with(" SYNTAX"));
    // The name and size checks both run, and their words are joined in one answer, SYNTAX first.
    EXPECT_EQ(answer("TSC MODIFY", bytes(12, 0)), "R SYNTAX SIZE" + version());
    EXPECT_EQ(answer("TSC MODIFY G_A", bytes(12, 0)), with(" SIZE"));
    EXPECT_EQ(answer("TSC MODIFY NOBODY", entry_of("X")), with(" MISSING"));
    EXPECT_FALSE(changed());
    // The name in the command selects the slot; the name X in the entry does not rename it, as
    // later requests still find G_B. Unlike a start or a removal, a modification touches the named
    // task and not its group, so slot 0 keeps its word 33.
    EXPECT_EQ(answer("TSC MODIFY G_B", entry_of("X", 7, 8, 9, 0x02)), ok());
    EXPECT_TRUE(changed());
    EXPECT_EQ(at<std::uint32_t>(slot_p(1), S_WORDS + 8), 9u);
    EXPECT_EQ(flags(1) & TASK_OPTION_BITS, 0x02);
    EXPECT_EQ(at<std::uint32_t>(slot_p(0), S_WORDS + 8), 33u);

    for (std::uint16_t s : {TASK_STATE_STARTING, TASK_STATE_RUNNING}) {
        set_state(1, s);
        const bytes before = schedule();
        EXPECT_EQ(answer("TSC MODIFY G_B", entry_of("X")), with(" SCHEDULED"));
        // G_A itself is idle here. Its partner G_B is waiting or running, and that is enough to
        // refuse removal of the group.
        EXPECT_EQ(answer("TSC REMOVE G_A"), with(" ACTIVE"));
        EXPECT_EQ(schedule(), before);
        EXPECT_FALSE(changed());
    }
    set_state(1, TASK_STATE_IDLE);
    EXPECT_EQ(answer("TSC REMOVE"), with(" SYNTAX"));
    EXPECT_EQ(answer("TSC REMOVE NOBODY"), with(" MISSING"));
    EXPECT_EQ(answer("TSC REMOVE G_A"), ok());
    EXPECT_TRUE(changed());
    EXPECT_EQ(state(0), TASK_STATE_FREE);
    EXPECT_EQ(state(1), TASK_STATE_FREE);
    EXPECT_TRUE(order().empty());
}

TEST_F(TscTest, UpdateRecordAndScheduleName) {
    for (const char* t : {"A1", "A2", "A3", "V_A", "V_B"}) write_task(t);
    ASSERT_EQ(answer("TSC ADD X", entry_of("A1")), ok());
    ASSERT_EQ(answer("TSC ADD A1", entry_of("A2")), ok());
    ASSERT_EQ(answer("TSC ADD A2", entry_of("A3")), ok());
    ASSERT_EQ(answer("TSC ADD A3", entry_of("V_A")), ok());
    set_loaded_name("DAILY");
    share_base()[MODE] = 1;
    const auto* p = ask("TSC UPDATE");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->text, ok());
    // A header of 48 bytes and five entries of 100 bytes: 48 + 5 * 100 = 548.
    ASSERT_EQ(p->payload.size(), 548u);
    EXPECT_EQ(at<std::uint32_t>(p->payload.data(), 0), 101u);
    EXPECT_EQ(at<std::uint32_t>(p->payload.data(), 4), 5u);
    EXPECT_EQ(at<std::uint32_t>(p->payload.data(), 8), 5u);
    // The shared name is padded with blanks, but the record carries it in 16 bytes padded with
    // NULs, so the blanks have to be stripped on the way out.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p->payload.data() + 12), 16), std::string("DAILY\0\0\0\0\0\0\0\0\0\0\0", 16));
    EXPECT_EQ(at<std::uint32_t>(p->payload.data(), 44), 1u);
    std::vector<std::string> got;
    for (int i = 0; i < 5; ++i)
        got.emplace_back(reinterpret_cast<const char*>(p->payload.data() + 48 + 100 * i));
    EXPECT_EQ(got, (std::vector<std::string>{"A1", "A2", "A3", "V_A", "V_B"}));
    // Entry 3, at 48 + 300, is V_A, the first member of its group. The next line reads V_B, which
    // belongs to group 4 after the three single tasks.
    EXPECT_EQ(at<std::uint32_t>(p->payload.data(), 48 + 300 + rec::E_POSITION), 1u);
    EXPECT_EQ(at<std::uint32_t>(p->payload.data(), 48 + 400 + rec::E_GROUP), 4u);
    EXPECT_EQ(at<std::uint32_t>(p->payload.data(), 48 + rec::E_STATE), 2u);
    EXPECT_EQ(ask("TMO UPDATE")->payload, p->payload);

    // A bad order word ends the walk.
    set<std::uint16_t>(share_base(), ORDER + 4, 500);
    // The changed word is the third, at 2 bytes each, and 500 names no slot. Two entries come
    // before it, so the record shrinks to 48 + 2 * 100 = 248 bytes instead of reading outside the
    // slots.
    EXPECT_EQ(ask("TSC UPDATE")->payload.size(), 248u);

    // The name in whole words, its NUL included.
    struct name_case {
        const char* loaded;
        std::size_t size;
    };
    // The size is the length plus one, rounded up to a multiple of 4: 3 + 1 stays 4, 4 + 1 becomes
    // 8, and 12 + 1 becomes 16. The rest must be zero.
    for (const name_case& c : {name_case{"ABC", 4}, name_case{"ABCD", 8}, name_case{"TWELVECHARSX", 16}}) {
        set_loaded_name(c.loaded);
        const auto* g = ask("TMO GETMODE");
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->text, ok());
        bytes want(c.size, 0);
        std::memcpy(want.data(), c.loaded, std::strlen(c.loaded));
        EXPECT_EQ(g->payload, want) << c.loaded;
    }
    EXPECT_EQ(ask("TMO GETMODE", nullptr, 0, ""), nullptr);
}

TEST_F(TscTest, ScheduleFilesDeletedListedAndLoadRequested) {
    set_loaded_name("DAILY");
    // The contents are not a valid schedule, which does not matter to deleting and listing.
    // OTHER.TCO has the wrong extension and must stay out of the lists.
    for (const char* f : {"DAILY.TSC", "DEFAULT.TSC", "OLD.TSC", "OTHER.TCO"}) write_menu_file(f, "x");
    EXPECT_EQ(answer("TSC DELETE"), with(" SYNTAX"));
    EXPECT_EQ(answer("TED DELETE ../OLD"), with(" SYNTAX"));
    // The lower-case names show that the protection of the default and the loaded schedule applies
    // after the name is raised to upper case.
    EXPECT_EQ(answer("TSC DELETE default"), with(" DEFAULT"));
    EXPECT_EQ(answer("TSC DELETE daily"), with(" CURRENT"));
    EXPECT_EQ(answer("TSC DELETE NONE"), with(" ERROR"));
    EXPECT_TRUE(exists("DAILY.TSC") && exists("DEFAULT.TSC") && exists("OLD.TSC"));
    for (const char* list : {"TSC LIST", "TMO LIST", "TED LIST"}) {
        const auto* p = ask(list);
        ASSERT_NE(p, nullptr) << list;
        const std::string text(reinterpret_cast<const char*>(p->payload.data()));
        // Each name is preceded by a blank, the extension is dropped, and the payload ends with a
        // NUL so that it can be read as a C string.
        EXPECT_EQ(text, " DAILY DEFAULT OLD") << list;
    }
    EXPECT_EQ(ask("TSC LIST", nullptr, 0, ""), nullptr);
    EXPECT_EQ(answer("TED DELETE old"), ok());
    EXPECT_FALSE(exists("OLD.TSC"));

    EXPECT_EQ(answer("TSC LOAD"), with(" SYNTAX"));
    EXPECT_EQ(answer("TMO MODE a/b"), with(" SYNTAX"));
    EXPECT_EQ(ams_name(), "");
    // No WEEKLY.TSC was written, and the answer is still positive: the handler posts the name in
    // the request field and does not look for the file.
    EXPECT_EQ(answer("TSC LOAD weekly"), ok());
    EXPECT_EQ(ams_name(), "WEEKLY");
}

TEST_F(TscTest, LoadRequestsHoldNamesOfNineteenCharacters) {
    // The request field holds 19 characters and a NUL: longer than a file
    // name of the typed-name rule, and never cut to it.
    struct Case {
        const char* text;
        const char* name;
    };
    const Case cases[] = {
        {"TSC LOAD nightly_sched_1234", "NIGHTLY_SCHED_1234"},
        {"TSC LOAD nightly_schedule_12", "NIGHTLY_SCHEDULE_12"},
        {"TMO MODE nightly_schedule_12", "NIGHTLY_SCHEDULE_12"},
        {"TMO MODE abcdefghijklmnopqrst", "ABCDEFGHIJKLMNOPQRS"},  // 20: the last one does not fit
    };
    for (const auto& c : cases) {
        // The fill leaves no NUL in the field, so a name stored without its terminator would read
        // back with a tail of 'x'.
        std::memset(share_ams() + ams_layout::TASK_SCHEDULE_NAME, 'x', ams_layout::NAME_SIZE);
        EXPECT_EQ(answer(c.text), ok()) << c.text;
        EXPECT_EQ(ams_name(), c.name) << c.text;
    }
    // A name the typed-name rule refuses posts nothing.
    EXPECT_EQ(answer("TMO MODE a\033[2J"), with(" SYNTAX"));
    // The name left by the last case is still there, so a refused request neither clears nor
    // overwrites the field.
    EXPECT_EQ(ams_name(), "ABCDEFGHIJKLMNOPQRS");
}

TEST_F(TscTest, SaveAndEditedFiles) {
    for (const char* t : {"A1", "V_A", "V_B"}) write_task(t);
    ASSERT_EQ(answer("TSC ADD X", entry_of("A1")), ok());
    ASSERT_EQ(answer("TSC ADD A1", entry_of("V_A")), ok());
    changed();
    EXPECT_EQ(answer("TSC SAVE"), with(" SYNTAX"));
    EXPECT_EQ(answer("TSC SAVE x/y"), with(" SYNTAX"));
    // A terminal escape in a name would be listed to the operators.
    EXPECT_EQ(answer("TSC SAVE \033[2J"), with(" SYNTAX"));
    EXPECT_FALSE(exists("\033[2J.TSC"));
    EXPECT_FALSE(changed());
    // Besides writing the file, this makes DAILY the loaded schedule's name, which the last step
    // of this test depends on.
    EXPECT_EQ(answer("TSC SAVE daily"), ok());
    EXPECT_TRUE(changed());
    EXPECT_TRUE(exists("DAILY.TSC"));

    const auto* p = ask("TED LOAD daily");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->text, ok());
    ASSERT_EQ(p->payload.size(), 48u + 300u);
    // A copy is needed because the requests that follow replace the sent packet.
    const bytes loaded = p->payload;
    EXPECT_EQ(answer("TED LOAD NONE"), with(" ERROR"));
    // A missing name gives the same word as a missing file here, not the SYNTAX that TSC LOAD
    // answers.
    EXPECT_EQ(answer("TED LOAD"), with(" ERROR"));

    // Saved under another name: the same record comes back.
    EXPECT_EQ(answer("TED SAVE copy", loaded), ok());
    const auto* q = ask("TED LOAD COPY");
    ASSERT_NE(q, nullptr);
    bytes want = loaded;
    // The name field at offset 12 follows the file name, not the name in the saved payload. Five
    // bytes, the NUL included, are enough to cover the old DAILY.
    std::memcpy(want.data() + 12, "COPY\0", 5);
    EXPECT_EQ(q->payload, want);
    EXPECT_EQ(ams_name(), "");  // not the loaded schedule

    struct refusal {
        const char* text;
        std::size_t length;
        const char* word;
    };
    // A valid length is 48 + 100 * n. 250 leaves a remainder, 40 and 0 are shorter than the
    // header, and 101 entries exceed the 100 slots. The NOFILE rows carry 148 bytes, a whole
    // header and one entry, so length is not what refuses them.
    for (const refusal& r : {refusal{"TED SAVE", 148, " NOFILE"}, refusal{"TED SAVE a/b", 148, " NOFILE"},
                             refusal{"TED SAVE X", 250, " SIZE"}, refusal{"TED SAVE X", 40, " SIZE"},
                             refusal{"TED SAVE X", 0, " SIZE"}, refusal{"TED SAVE X", 48 + 100 * 101, " OVERFLOW"},
                             refusal{"TED SAVE thirteenchars", 148, " CROSSCHECK"}}) {
        SCOPED_TRACE(r.text);
        bytes payload(r.length, 0);
        if (r.length >= 148) std::memcpy(payload.data(), loaded.data(), 148);
        EXPECT_EQ(answer(r.text, payload), with(r.word));
        EXPECT_FALSE(exists("X.TSC"));
        EXPECT_FALSE(exists("THIRTEENCHARS.TSC"));
    }
    // An empty schedule of 48 bytes is a file.
    EXPECT_EQ(answer("TED SAVE EMPTY", bytes(48, 0)), ok());
    EXPECT_TRUE(exists("EMPTY.TSC"));

    // Saving the loaded schedule's file asks for its reload.
    EXPECT_EQ(answer("TED SAVE daily", loaded), ok());
    EXPECT_EQ(ams_name(), "DAILY");
}

TEST_F(TscTest, NullAndUnknownSubCommandsAreNotAnswered) {
    // The messages compared below are debug output, so the level has to be raised before the
    // packets are routed.
    g_debug = 1;
    testing::internal::CaptureStdout();
    for (const char* text : {"TSC", "TSC FROB", "TMO", "TMO FROB", "TED", "TED FROB"})
        EXPECT_EQ(ask(text), nullptr) << text;
    // An unknown TMO sub-command is reported under the name TSC, while an empty TMO is reported
    // under its own; TED uses its own name for both.
    const std::string out = testing::internal::GetCapturedStdout();
    // The router starts every packet's debug output with an empty line.
    EXPECT_EQ(out,
              "\nNULL TSC command.\n\nTSC Unrecognized Packet received:'FROB'\n\nNULL TMO command.\n"
              "\nTSC Unrecognized Packet received:'FROB'\n\nNULL TED command.\n\nTED Unrecognized Packet received:'FROB'\n");
}

}  // namespace
