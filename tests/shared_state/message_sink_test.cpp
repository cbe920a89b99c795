// The message sink end to end over a real shared set: the log line's form,
// ring records and repeats, the rules' effects (type, faults, commands),
// the re-entry guard, and the exit bookkeeping, also after a fatal signal.
#include <gtest/gtest.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config/setup_layout.h"
#include "services/sem.h"
#include "services/signals.h"
#include "services/times.h"
#include "shared_state/message_sink.h"
#include "shared_state/share_map.h"
#include "shared_state/signal_rules.h"
#include "shared_state/status_area.h"
#include "tests/support/ipc_fixture.h"
#include "tests/support/shared_set.h"

namespace {

using namespace setup_layout;


// A status code holds the facility above the low 16 bits and the message number in them: 0xD7 is
// 215 and 0x3C is 60, so this one shows up as "F=215 M=60" in summaries and is matched by
// msgnum:60 in rules. PLAIN_TEXT has 0x2A, number 42, and TEST_VALUES + 1 is number 61.
constexpr status_code TEST_VALUES = 0xD7003C;  // "Test values:%d,%d"
constexpr status_code PLAIN_TEXT = 0xD7002A;   // "%s"

// Gives the host name up to its first dot, as the log line shows it. The zeroed buffer and the
// length of one less keep it terminated even when the name is cut; without a dot, find returns
// npos and the whole name is kept.
std::string host_name() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    std::string h = host;
    return h.substr(0, h.find('.'));
}

// A file that can't be opened reads as an empty string, so the waits below can poll for a
// command's output before the file exists.
std::string read_all(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The newline is dropped from each line, so comparisons with a formatted log line have to cut its
// last character. Empty text gives no lines at all.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) out.push_back(line);
    return out;
}

// A created shared set, the sink installed under the name "TESTPROC", and
// a directory of the test's own for the log, the rules and the commands.
class Sink : public IpcKeysTest {
protected:
    // The keys must be in place before share_map creates the set, and the environment must name
    // the directory before the hook can receive a report.
    void SetUp() override {
        nalo_test::add_shared_keys(keys);
        std::vector<unsigned char> setup(NALO_SETUP_SIZE, 0);
        // Makes the sink stamp its records in UTC, which the test of a single report checks
        // through YMDS_UTC.
        setup[MISC_OFFSET + MISC_LRECORD_GMT] = 1;
        ASSERT_EQ(share_map(setup.data()), STATUS_OK);
        // mkdtemp writes the final name into its argument, so this has to be a modifiable array.
        // The slash added afterwards matters because file names are simply appended to dir_.
        char tmpl[] = "/tmp/nalo_sink_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = std::string(tmpl) + "/";
        setenv("NALO_LOG", dir_.c_str(), 1);
        setenv("NALO_CONFIG", dir_.c_str(), 1);
        share_lib_init();
        user_lib_init();
        signal_setup_ex(server_message_hook, "TESTPROC", 0);
        // Uses up the changes marked while the set was created, so that a later poll returns just
        // what the test itself caused.
        poll_change_counters(0xFFFFFFFFu);
    }
    void TearDown() override {
        // The hook goes first, so that a report made while the shared set is being removed no
        // longer reaches the sink.
        set_message_hook(nullptr);
        unsetenv("NALO_LOG");
        unsetenv("NALO_CONFIG");
        std::system(("rm -rf '" + dir_ + "'").c_str());
        nalo_test::remove_shared_set();
        IpcKeysTest::TearDown();
    }
    void rules(const std::string& text) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the loader opens it.
        std::ofstream(dir_ + "SIGNALS.DAT") << text;
        char error[160];
        ASSERT_EQ(load_signal_rules(error, sizeof error), SIGNALS_LOADED) << error;
    }
    message_ring& ring() { return *shared_message_ring(); }
    // Records are stored oldest first, so the newest is at count - 1. The ring must hold at least
    // one record; with a count of 0 the index falls outside the array.
    const message_record& newest() { return ring().records[ring().count - 1]; }
    std::vector<std::string> log() { return lines_of(read_all(dir_ + "NALO_ERROR.LOG")); }
    std::string file(const std::string& name) { return read_all(dir_ + name); }
    bool exists(const std::string& name) { return access((dir_ + name).c_str(), F_OK) == 0; }

    std::string dir_;
};

// ---- the log line -------------------------------------------------------------

TEST(LogLine, ExactForm) {
    const std::string host = host_name();
    struct row {
        std::int64_t seconds;
        unsigned ms;
        int utc;
        report_flags flags;
        const char* expected_head;  // up to the host name
        const char* expected_tail;  // after the process name
    };
    // The second and third rows carry argument counts in the low bits of their flags, which must
    // not show in the line; of these flags only REPORT_YEAR adds something. The second row also
    // fixes the padding: day 5 takes a blank, not a zero.
    const row rows[] = {
        {1700000000, 250, 1, 0, "Nov 14 22:13:20 ", ": #0000042 ms=250 Disk full F=215 M=60 type=Info \n"},
        {1699146245, 7, 1, 2, "Nov  5 01:04:05 ", ": #0000042 ms=7 Disk full F=215 M=60 type=Info \n"},
        // A local stamp is shown in UTC; the year asked for is that of the line.
        {978310800, 999, 0, REPORT_YEAR | 1, "Jan  1 01:00:00 ",
         ": #0000042 ms=999 year=2001 Disk full F=215 M=60 type=Info \n"},
    };
    // The value is copied because setenv may invalidate the string getenv returned. Afterwards the
    // old pointer is used just to tell whether TZ was set at all, so that an unset TZ is unset
    // again.
    const char* old_tz = std::getenv("TZ");
    const std::string saved = old_tz ? old_tz : "";
    // Five hours behind UTC, the third row's 978310800 is Dec 31 2000 20:00 local time. The
    // expected Jan 1 01:00:00 and year=2001 can therefore come only from a conversion to UTC, of
    // the year as well.
    setenv("TZ", "EST5", 1);
    tzset();
    for (const row& r : rows) {
        message_record rec{};
        rec.sequence = 42;
        std::strcpy(rec.process, "NALO_SERVER");
        std::strcpy(rec.text, "Disk full");
        std::strcpy(rec.summary, "F=215 M=60 type=Info ");
        rec.flags = r.flags;
        time_t_to_ymds(&rec.time, r.seconds, r.ms, r.utc);
        char line[512];
        const std::size_t n = format_log_line(line, sizeof line, rec);
        const std::string expected = std::string(r.expected_head) + host + " NALO_SERVER" + r.expected_tail;
        EXPECT_EQ(std::string(line), expected);
        // The returned length counts the newline but not the terminator.
        EXPECT_EQ(n, expected.size());
    }
    if (old_tz)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// Fills the three text fields to their last byte, 16, 160 and 32 characters, so a formatter that
// looked for a terminator would run on into the next field.
TEST(LogLine, FullFieldsWithoutTerminatorsStayInTheirFields) {
    message_record rec{};
    std::memset(rec.process, 'P', sizeof rec.process);
    std::memset(rec.text, 'T', sizeof rec.text);
    std::memset(rec.summary, 'S', sizeof rec.summary);
    time_t_to_ymds(&rec.time, 0, 0, 1);
    char line[512];
    format_log_line(line, sizeof line, rec);
    const std::string l = line;
    EXPECT_NE(l.find(" " + std::string(16, 'P') + ": "), std::string::npos) << l;
    EXPECT_NE(l.find(" " + std::string(160, 'T') + " " + std::string(32, 'S') + "\n"), std::string::npos) << l;
    char small[10];
    // With too little room the result is the number of characters stored, not the number wanted as
    // snprintf would return: 10 bytes hold 9 characters and the terminator.
    EXPECT_EQ(format_log_line(small, sizeof small, rec), 9u);
    EXPECT_STREQ(small, "Jan  1 00");
}

// ---- records, repeats and the ring ---------------------------------------------

TEST_F(Sink, ReportBecomesOneLogLineAndOneRecord) {
    // The second argument carries the number of values that follow, here one, and is kept in the
    // record's flags.
    signal_message(EXIT_HANDLER_CALLED, 1, 1234);
    ASSERT_EQ(ring().count, 1u);
    const message_record& r = newest();
    EXPECT_EQ(r.sequence, 1u);
    EXPECT_EQ(r.status, EXIT_HANDLER_CALLED);
    EXPECT_EQ(r.repeat, 1u);
    EXPECT_STREQ(r.process, "TESTPROC");
    EXPECT_STREQ(r.text, "Exit handler called, PID=1234");
    // The code's facility 0x6B is 107 and its number 0x20 is 32. A normal type is not named in the
    // summary, unlike Info and Speak.
    EXPECT_STREQ(r.summary, "F=107 M=32 ");
    EXPECT_EQ(r.type, static_cast<std::uint32_t>(MESSAGE_TYPE_NORMAL));
    EXPECT_EQ(r.flags, 1u);
    EXPECT_TRUE(r.time.imills & YMDS_UTC) << "the setup asks for UTC stamps";
    char line[512];
    format_log_line(line, sizeof line, r);
    // Formatting the stored record again must give the logged line, so log and ring share one
    // stamp and one sequence number. The last character is cut because log() has dropped the
    // newline.
    EXPECT_EQ(log(), std::vector<std::string>{std::string(line, std::strlen(line) - 1)});
    // SetUp has already taken the earlier changes, so an exact match shows that a report marks the
    // message counter and no other.
    EXPECT_EQ(poll_change_counters(0xFFFFFFFFu), CHANGE_MESSAGES);
    EXPECT_FALSE(sem_is_held(MESSAGE_SEM));
}

TEST_F(Sink, RepeatRaisesTheCountAndEveryRepeatIsLogged) {
    // The same code with the same values gives the same text, so the three reports share one
    // record while the log gets three lines, numbered 1 to 3.
    for (int i = 0; i < 3; ++i) signal_message(TEST_VALUES, 2, 1, 2);
    ASSERT_EQ(ring().count, 1u);
    EXPECT_EQ(newest().repeat, 3u);
    EXPECT_EQ(newest().sequence, 3u) << "that of the last line";
    auto lines = log();
    ASSERT_EQ(lines.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_NE(lines[i].find("#000000" + std::to_string(i + 1) + " "), std::string::npos);

    // One different value makes a different text and so a new record, which starts again at repeat
    // 1. The sequence runs on from 3 to 4, as it counts reports and not records.
    signal_message(TEST_VALUES, 2, 1, 3);
    ASSERT_EQ(ring().count, 2u);
    EXPECT_EQ(newest().sequence, 4u);
    EXPECT_EQ(newest().repeat, 1u);
    // This text is in the ring already, but one record back, so it is added anew.
    signal_message(TEST_VALUES, 2, 1, 2);
    EXPECT_EQ(ring().count, 3u) << "only the newest record takes repeats";
}

TEST_F(Sink, FullRingDropsTheOldest) {
    unsetenv("NALO_LOG");  // 201 lines of log are not the point here
    testing::internal::CaptureStdout();
    // The changing first value keeps the reports from being taken as repeats. The ring holds 200,
    // so the 201st pushes out "1,0" and "2,0" becomes the oldest.
    for (int i = 1; i <= 201; ++i) signal_message(TEST_VALUES, 2, i, 0);
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(ring().count, 200u);
    EXPECT_STREQ(ring().records[0].text, "Test values:2,0");
    EXPECT_STREQ(newest().text, "Test values:201,0");
    EXPECT_EQ(newest().sequence, 201u);
    EXPECT_NE(out.find("No translation for logical name NALO_LOG\n"), std::string::npos) << "and still recorded";
}

TEST_F(Sink, ProcessNameAndTextAreCutToTheirFields) {
    // The process field has 16 bytes and the text field 160, and both keep their last byte for the
    // terminator: 15 and 159 characters remain.
    signal_setup_ex(server_message_hook, "A_VERY_LONG_PROCESS_NAME", 0);
    const std::string text(300, 'x');
    signal_message(PLAIN_TEXT, 1, text.c_str());
    EXPECT_STREQ(newest().process, "A_VERY_LONG_PRO");
    EXPECT_EQ(std::string(newest().text), std::string(159, 'x'));
}

TEST_F(Sink, LogThatCannotBeOpenedStillLeavesTheRecord) {
    // The subdirectory is not created, so opening the log fails with ENOENT. The sink must go on
    // to the ring after that failure.
    setenv("NALO_LOG", (dir_ + "missing/").c_str(), 1);
    testing::internal::CaptureStderr();
    signal_message0(TEST_VALUES);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(dir_ + "missing/NALO_ERROR.LOG: No such file or directory"), std::string::npos) << err;
    EXPECT_EQ(ring().count, 1u);
}

TEST_F(Sink, YearFlagAddsTheYear) {
    // The flags carry no argument count, so both %d print nothing and the text is "Test values:,"
    // with just the comma.
    signal_message(TEST_VALUES, REPORT_YEAR);
    ymds_time now{};
    current_ymds(&now, 1);
    ASSERT_EQ(log().size(), 1u);
    EXPECT_NE(log()[0].find(" year=" + std::to_string(now.iyear) + " Test values:,"), std::string::npos) << log()[0];
}

// ---- types and rules ------------------------------------------------------------

TEST_F(Sink, TypeFromTheFlags) {
    const std::pair<report_flags, std::uint32_t> cases[] = {
        {0, 2}, {REPORT_INFO, 1}, {REPORT_SPEAK, 3}, {REPORT_SPEAK | REPORT_INFO, 3}};
    for (auto [flags, type] : cases) {
        // Passing the flags as the first value gives each case its own text, so no report is
        // merged into the record before it. REPORT_SPEAK wins when both type flags are set.
        signal_message(TEST_VALUES, flags | 2, static_cast<int>(flags), 0);
        EXPECT_EQ(newest().type, type) << flags;
    }
    EXPECT_STREQ(newest().summary, "F=215 M=60 type=Speak ");
}

TEST_F(Sink, IgnoredReportIsNeitherLoggedNorRecordedUnlessARuleRetypesIt) {
    // An ordinary report first sets the baseline of one record and one line, so the ignored one is
    // seen to add nothing. The rule then turns the same ignored report into a normal one, which
    // shows that rules are applied before the decision to drop it.
    signal_message0(TEST_VALUES);
    signal_message(TEST_VALUES, REPORT_IGNORE | 2, 7, 7);
    EXPECT_EQ(ring().count, 1u);
    EXPECT_EQ(log().size(), 1u);
    rules("facility:215 settype:normal\n");
    signal_message(TEST_VALUES, REPORT_IGNORE | 2, 7, 7);
    ASSERT_EQ(ring().count, 2u);
    EXPECT_STREQ(newest().text, "Test values:7,7");
    EXPECT_EQ(newest().type, 2u);
}

TEST_F(Sink, RuleChangesTheType) {
    // Both conditions of a rule must hold, and both compare without regard to case: "disk*"
    // matches "Disk full" and testproc matches TESTPROC.
    rules("text:\"disk*\" process:testproc settype:speak\n"
          "msgnum:61 settype:ignore\n");
    signal_message(PLAIN_TEXT, 1, "Disk full");
    EXPECT_EQ(newest().type, 3u);
    EXPECT_STREQ(newest().summary, "F=215 M=42 type=Speak ");
    signal_message(PLAIN_TEXT, 1, "Tape full");
    EXPECT_EQ(newest().type, 2u) << "pattern does not match";
    signal_message(TEST_VALUES + 1, 2, "a", "b");  // number 61
    EXPECT_EQ(ring().count, 2u) << "retyped to ignore";
}

TEST_F(Sink, RulesSetAndClearTheFaultBytes) {
    rules("text:\"*overheat*\" setfault:warning\n"
          "text:\"*overheat*cooled*\" clrfault:warning\n"
          "text:\"*fire*\" setfault:critical\n"
          "text:\"*fire out*\" clrfault:critical\n");
    signal_message(PLAIN_TEXT, 1, "Transmitter overheat");
    EXPECT_EQ(warning_fault(), 1);
    EXPECT_STREQ(newest().summary, "F=215 M=42 Set:Warn ");
    // This text matches both overheat patterns. Rules are applied in file order, so the fault is
    // set and then cleared, and the summary lists both steps.
    signal_message(PLAIN_TEXT, 1, "Transmitter overheat, cooled down");
    EXPECT_EQ(warning_fault(), 0) << "the later rule's clear wins";
    EXPECT_STREQ(newest().summary, "F=215 M=42 Set:Warn Clr:Warn ");
    signal_message(PLAIN_TEXT, 1, "Fire in the shelter");
    EXPECT_EQ(critical_fault(), 1);
    EXPECT_EQ(system_status(), 4);
    signal_message(PLAIN_TEXT, 1, "Fire out");
    EXPECT_EQ(critical_fault(), 0);
    EXPECT_STREQ(newest().summary, "F=215 M=42 Set:Crit Clr:Crit ");
}

TEST_F(Sink, ExecRuleRunsItsCommand) {
    rules("msgnum:60 exec:\"echo ran > " + dir_ + "exec.out\"\n");
    signal_message0(TEST_VALUES);
    // The command runs in a process of its own and may finish after signal_message returns, hence
    // the wait.
    ASSERT_TRUE(nalo_test::wait_until([&] { return file("exec.out") == "ran\n"; })) << file("exec.out");
}

TEST_F(Sink, StdinexecRuleGetsTheTextOnItsInputNeverInItsCommand) {
    // Under the old "echo '%s'|%s" form this text ends the quote and runs
    // a command of the sender's choosing.
    rules("msgnum:42 stdinexec:\"cat > " + dir_ + "stdin.out\"\n");
    const std::string text = "it's'; touch " + dir_ + "pwned; echo '";
    signal_message(PLAIN_TEXT, 1, text.c_str());
    // The text arrives with a newline added. Waiting for it first means the command has run before
    // the check that no other file was made.
    ASSERT_TRUE(nalo_test::wait_until([&] { return file("stdin.out") == text + "\n"; })) << file("stdin.out");
    EXPECT_FALSE(exists("pwned"));
}

TEST_F(Sink, LaterBlankCommandCancelsAnEarlierOne) {
    rules("msgnum:60 exec:\"touch " + dir_ + "cancelled\"\n"
          "msgnum:60 exec:\" \"\n"
          "msgnum:61 exec:\"touch " + dir_ + "marker\"\n");
    signal_message0(TEST_VALUES);
    signal_message0(TEST_VALUES + 1);
    ASSERT_TRUE(nalo_test::wait_until([&] { return exists("marker"); }));
    // The marker's command was started after the first report's sink ran;
    // had that started one, it would have been forked first.
    EXPECT_FALSE(exists("cancelled"));
}

TEST_F(Sink, RuleLoaderResultsAreNeverSubjectToTheRules) {
    // A rule without a condition matches any report, so TEST_VALUES is dropped. The three loader
    // results must still be recorded, or such a rule set could hide the news of its own loading.
    rules("settype:ignore\n");
    signal_message0(TEST_VALUES);
    EXPECT_EQ(ring().count, 0u);
    signal_message(SIGNALS_ERROR, 1, "Line 1 Syntax 'x'");
    signal_message0(SIGNALS_MISSING);
    signal_message(SIGNALS_LOADED, 1, 1);
    ASSERT_EQ(ring().count, 3u);
    EXPECT_STREQ(ring().records[0].text, "SIGNALS.DAT Error: Line 1 Syntax 'x'");
    EXPECT_STREQ(ring().records[1].text, "SIGNALS.DAT missing, no ruleset loaded ");
    EXPECT_STREQ(ring().records[2].text, "Loaded 1 signal handler rules from SIGNALS.DAT");
}

// ---- re-entry ---------------------------------------------------------------------

TEST_F(Sink, NestedReportGoesToStandardErrorOnly) {
    // With the lock cluster gone underneath, taking lock 10 fails and is
    // reported from inside the sink: that report must not come back in.
    const int set = semget(keys.key_of("nalo_sem_cluster"), 0, 0);
    ASSERT_GE(set, 0);
    ASSERT_EQ(semctl(set, 0, IPC_RMID), 0);
    testing::internal::CaptureStderr();
    signal_message(PLAIN_TEXT, 1, "first");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("TESTPROC: "), std::string::npos) << err;
    EXPECT_NE(err.find("lock_sem"), std::string::npos) << err;
    EXPECT_NE(err.find("TESTPROC: first\n"), std::string::npos) << "the message itself, unrecorded: " << err;
    EXPECT_EQ(ring().count, 0u);
}

TEST_F(Sink, ReportWhileHoldingLockTenLeavesRingAndLockToTheHolder) {
    // The sink sees that this process already holds the lock and writes to standard error instead
    // of waiting for it or releasing it. The exact comparison below also rules out any further
    // output.
    lock_sem(MESSAGE_SEM);
    testing::internal::CaptureStderr();
    signal_message(PLAIN_TEXT, 1, "while reading the ring");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "TESTPROC: while reading the ring\n") << "and no complaint about lock 10";
    EXPECT_EQ(ring().count, 0u) << "the ring does not move under its reader";
    EXPECT_TRUE(sem_is_held(MESSAGE_SEM)) << "still the caller's";
    unlock_sem(MESSAGE_SEM);
}

TEST(SinkUnattached, WritesToStandardError) {
    // No fixture is used here, so no shared set is attached and the sink has no ring to write to.
    // The hook is taken off by hand, since no TearDown does it.
    signal_setup_ex(server_message_hook, "TESTPROC", 0);
    testing::internal::CaptureStderr();
    signal_message(0x6B0020, 1, 5);
    const std::string err = testing::internal::GetCapturedStderr();
    set_message_hook(nullptr);
    EXPECT_NE(err.find("TESTPROC: "), std::string::npos) << err;
}

// ---- exit bookkeeping -----------------------------------------------------------

int lock_value(sem_id lock) {
    // The value 0 means the lock is free. The holder's process id is filled in by read_sem but not
    // needed here.
    int pid = 0;
    return read_sem(NALO_SEM_CLUSTER | lock, &pid);
}

TEST_F(Sink, ExitHandlerReleasesLocksBeforeItReports) {
    lock_sem(PROD_INV_SEM);
    // The message lock is held on purpose: while it is held, a report goes to standard error and
    // not into the ring. The one record found afterwards shows that the handler released it before
    // reporting.
    lock_sem(MESSAGE_SEM);
    share_process_slot(3)->pid = static_cast<std::int32_t>(getpid());
    testing::internal::CaptureStderr();
    nalo_exit_handler();
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string pid = std::to_string(getpid());
    EXPECT_NE(err.find("nalo_exit_handler called, PID=" + pid + "\n"), std::string::npos) << err;
    EXPECT_EQ(lock_value(PROD_INV_SEM), 0) << "free";
    EXPECT_EQ(lock_value(MESSAGE_SEM), 0);
    EXPECT_FALSE(sem_is_held(MESSAGE_SEM));
    ASSERT_EQ(ring().count, 1u) << "recorded, so lock 10 was free for it";
    EXPECT_EQ(std::string(newest().text), "Exit handler called, PID=" + pid);
    EXPECT_EQ(share_process_slot(3)->pid, static_cast<std::int32_t>(getpid())) << "no fatal signal";
    EXPECT_EQ(poll_change_counters(CHANGE_PROCESSES), CHANGE_PROCESSES);
}

TEST_F(Sink, ExitHandlerAfterAFatalSignalClearsThisProcessId) {
    share_process_slot(4)->pid = 77;
    // A child process takes the signal, so the fatal state it leaves behind does not reach the
    // later tests. The slots lie in shared memory, so the parent can check what the child's exit
    // handler did.
    int child = nalo_test::fork_child([] {
        const auto me = static_cast<std::int32_t>(getpid());
        signal_setup(server_message_hook, "TESTPROC");
        // Marked fatal but not ending, so the exit handler runs after it.
        OverrideSignalResponse(SIGSEGV, SIGNAL_ACTION_FATAL);
        raise(SIGSEGV);
        // The child's result is its exit code: 1 here means the signal was not noted, 0 that the
        // handler ran to its end.
        if (!fatal_signal_seen()) return 1;
        for (int n : {1, 8, 11, share_layout::OUTPUT_SLOT_BASE + 199}) share_process_slot(n)->pid = me;
        share_process_slot(9)->pid = me;  // not one of the cleared slots
        nalo_exit_handler();
        return 0;
    });
    ASSERT_EQ(nalo_test::wait_child(child), 0);
    // A cleared slot holds -1. Slots are cleared by comparing ids, so slot 4 keeps its 77, and
    // slot 9 keeps the child's id although it matches.
    for (int n : {1, 8, 11, share_layout::OUTPUT_SLOT_BASE + 199}) EXPECT_EQ(share_process_slot(n)->pid, -1) << n;
    EXPECT_EQ(share_process_slot(4)->pid, 77) << "another process's id";
    EXPECT_EQ(share_process_slot(9)->pid, child);
}

TEST_F(Sink, FatalCleanupReleasesLocksWithoutReportsAndClearsTheId) {
    int child = nalo_test::fork_child([] {
        signal_setup(server_message_hook, "TESTPROC");
        set_fatal_signal_cleanup(nalo_fatal_cleanup);
        share_process_slot(2)->pid = static_cast<std::int32_t>(getpid());
        lock_sem(PROD_INV_SEM);
        lock_sem(MESSAGE_SEM);
        raise(SIGSEGV);
        return 3;  // not reached
    });
    // The child must end with 1 from the signal handling; a 3 would mean that raise had returned.
    // Both locks were held at the signal, so finding them free shows that the cleanup released
    // them.
    EXPECT_EQ(nalo_test::wait_child(child), 1);
    EXPECT_EQ(lock_value(PROD_INV_SEM), 0);
    EXPECT_EQ(lock_value(MESSAGE_SEM), 0);
    EXPECT_EQ(share_process_slot(2)->pid, -1);
    EXPECT_EQ(poll_change_counters(CHANGE_PROCESSES), CHANGE_PROCESSES);
    EXPECT_EQ(ring().count, 0u) << "nothing was reported through the sink";
}

}  // namespace
