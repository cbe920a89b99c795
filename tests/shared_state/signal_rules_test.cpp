// "SIGNALS.DAT": every keyword, every error text, the limits of a line and
// of the table, and how the rules of the table combine for one message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/setup_layout.h"
#include "services/sem.h"
#include "shared_state/share_map.h"
#include "shared_state/signal_rules.h"
#include "tests/support/ipc_fixture.h"
#include "tests/support/shared_set.h"

namespace {

using namespace setup_layout;


// Loads rule files written by the tests into the shared rule table, then checks how a table acts
// on one message. The fixture maps a shared set and points NALO_CONFIG at a fresh temporary
// directory, because the loader finds its file through that variable and stores the rules in
// shared memory. Each load writes the text, runs the loader and leaves the error text in a member
// for the test to compare. The matching tests further down need neither file nor shared set: they
// fill a table by hand and pass it to apply_signal_rules.
class RuleFile : public IpcKeysTest {
protected:
    void SetUp() override {
        nalo_test::add_shared_keys(keys);
        // A zeroed setup is enough, as these tests use only the rule table of the set.
        std::vector<unsigned char> setup(NALO_SETUP_SIZE, 0);
        ASSERT_EQ(share_map(setup.data()), STATUS_OK);
        // An array rather than a pointer to a literal, because mkdtemp writes the final name over
        // the X characters.
        char tmpl[] = "/tmp/nalo_rules_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        // The slash belongs to the value, since the file name is appended to it directly.
        dir_ = std::string(tmpl) + "/";
        setenv("NALO_CONFIG", dir_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("NALO_CONFIG");
        // The file goes first because rmdir removes only an empty directory. The result is
        // ignored, as a test may not have written a file.
        std::remove((dir_ + "SIGNALS.DAT").c_str());
        rmdir(dir_.c_str());
        nalo_test::remove_shared_set();
        IpcKeysTest::TearDown();
    }
    // Opening with "w" drops the previous text, so a test can load several files in turn. A failed
    // assertion here leaves only this helper, not the calling test.
    void write_rules(const std::string& text) {
        std::FILE* f = std::fopen((dir_ + "SIGNALS.DAT").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }
    // Loads text; returns the result with the error text in error_.
    status_code load(const std::string& text) {
        write_rules(text);
        return load_signal_rules(error_, sizeof error_);
    }
    // Valid only while the set is mapped, and the index is not checked against the rule count.
    const signal_rule& rule(int i) { return shared_signal_rules()->rules[i]; }

    std::string dir_;
    char error_[160] = {};
};

TEST_F(RuleFile, EveryKeywordFillsItsField) {
    ASSERT_EQ(load("TEXT:\"Disk *Full?\" Process:Ingest facility:107 MSGNUM:32 settype:SPEAK "
                   "setfault:Warning clrfault:critical exec:\"logger -t radar\"\n"
                   "stdinexec:\"mail -s 'radar' ops\" settype:ignore # the rest is a comment text:\"x\"\n"),
              SIGNALS_LOADED)
        << error_;
    EXPECT_STREQ(error_, "");
    ASSERT_EQ(signal_rule_count(), 2u);
    const signal_rule& a = rule(0);
    // Text and process name are stored in lower case, which lets matching ignore case later.
    EXPECT_STREQ(a.text, "disk *full?");
    EXPECT_STREQ(a.process, "ingest");
    EXPECT_EQ(a.facility, 107);
    EXPECT_EQ(a.msgnum, 32);
    EXPECT_EQ(a.new_type, MESSAGE_TYPE_SPEAK);
    EXPECT_EQ(a.set_fault, RULE_FAULT_WARNING);
    EXPECT_EQ(a.clear_fault, RULE_FAULT_CRITICAL);
    EXPECT_STREQ(a.command, "logger -t radar");
    // Both command keywords fill the same command field; these two switches tell which one was
    // used.
    EXPECT_EQ(a.exec, 1);
    EXPECT_EQ(a.stdinexec, 0);
    const signal_rule& b = rule(1);
    EXPECT_STREQ(b.text, "") << "after '#' nothing counts";
    EXPECT_EQ(b.facility, RULE_ANY);
    EXPECT_EQ(b.new_type, MESSAGE_TYPE_IGNORE);
    EXPECT_STREQ(b.command, "mail -s 'radar' ops");
    EXPECT_EQ(b.exec, 0);
    EXPECT_EQ(b.stdinexec, 1);
}

TEST_F(RuleFile, BlankAndCommentLinesAddNoRule) {
    // Five lines, of which only the last carries a keyword outside a comment.
    ASSERT_EQ(load("\n   \n# settype:info\n\t# x\nsettype:info\n"), SIGNALS_LOADED);
    EXPECT_EQ(signal_rule_count(), 1u);
}

TEST_F(RuleFile, EmptyOrBlankCommandIsOneBlank) {
    ASSERT_EQ(load("exec:\"\"\nstdinexec:\"   \"\n"), SIGNALS_LOADED) << error_;
    ASSERT_EQ(signal_rule_count(), 2u);
    // A single blank is kept rather than an empty string, because apply_signal_rules takes it as
    // the order to cancel a command gathered from earlier rules.
    EXPECT_STREQ(rule(0).command, " ");
    EXPECT_STREQ(rule(1).command, " ");
}

TEST_F(RuleFile, ErrorTexts) {
    const std::pair<const char*, const char*> cases[] = {
        {"settype:info\ntext:nope\n", "Line 2 bad TEXT 'nope'"},
        {"text:\"\n", "Line 1 bad TEXT '\"'"},
        {"exec:\"ls\n", "Line 1 bad EXEC '\"ls'"},
        {"stdinexec:cat\n", "Line 1 bad EXEC 'cat'"},
        {"facility:12x\n", "Line 1 bad FACILITY '12x'"},
        {"facility:\n", "Line 1 bad FACILITY ''"},
        {"msgnum:99999999999\n", "Line 1 bad MSGNUM '99999999999'"},
        {"settype:loud\n", "Line 1 bad TYPE 'loud'"},
        {"setfault:major\n", "Line 1 bad SETFAULT 'major'"},
        {"clrfault:\n", "Line 1 bad CLRFAULT ''"},
        {"\n\nsettype:info colour:red\n", "Line 3 Syntax 'colour:red'"},
    };
    for (auto [file, text] : cases) {
        EXPECT_EQ(load(file), SIGNALS_ERROR) << file;
        EXPECT_STREQ(error_, text) << file;
        EXPECT_EQ(signal_rule_count(), 0u) << file;
    }
}

TEST_F(RuleFile, AnErrorLeavesNoRuleInForce) {
    ASSERT_EQ(load("settype:info\n"), SIGNALS_LOADED);
    ASSERT_EQ(signal_rule_count(), 1u);
    EXPECT_EQ(load("settype:info\nsettype:loud\n"), SIGNALS_ERROR);
    EXPECT_EQ(signal_rule_count(), 0u) << "the good first line is not kept either";
}

TEST_F(RuleFile, TwentySixRulesAreTooMany) {
    std::string file;
    // Fills the table to its limit with 25 rules that differ only in message number.
    for (int i = 0; i < 25; ++i) file += "msgnum:" + std::to_string(i) + "\n";
    ASSERT_EQ(load(file), SIGNALS_LOADED);
    EXPECT_EQ(signal_rule_count(), 25u);
    EXPECT_EQ(load(file + "# comment\nmsgnum:99\n"), SIGNALS_ERROR);
    EXPECT_STREQ(error_, "Line 27 Can't have more than 25 rules");
    EXPECT_EQ(signal_rule_count(), 0u);
}

TEST_F(RuleFile, LineLongerThanItsFieldIsRefusedNotSplit) {
    // 159 characters is a whole line; one more would once have been cut,
    // its tail read as a rule of its own.
    const std::string pad = "text:\"" + std::string(151, 'a') + "\"";  // 158 characters
    // Six characters before the letters, 151 letters and the closing quote. With one blank added,
    // the line has exactly the 159 that are allowed.
    ASSERT_EQ(pad.size(), 158u);
    EXPECT_EQ(load(pad + " \n"), SIGNALS_LOADED) << error_;
    // The second line has 13 + 140 + 14 = 167 characters.
    EXPECT_EQ(load(pad + " \nsettype:info " + std::string(140, ' ') + "settype:ignore\n"), SIGNALS_ERROR);
    EXPECT_STREQ(error_, "Line 2 longer than 159 characters");
    EXPECT_EQ(signal_rule_count(), 0u);
    EXPECT_EQ(load(std::string(159, ' ')), SIGNALS_LOADED) << "a last line without its newline";
    EXPECT_EQ(load(std::string(160, ' ')), SIGNALS_ERROR);
}

TEST_F(RuleFile, CommandLongerThanItsFieldIsRefusedNotCut) {
    // The longest command that fits; the next case adds one character and must be refused, since a
    // shortened command could do something else when run.
    const std::string fits(119, 'x');
    ASSERT_EQ(load("exec:\"" + fits + "\"\n"), SIGNALS_LOADED) << error_;
    EXPECT_EQ(std::string(rule(0).command), fits);
    EXPECT_EQ(load("exec:\"" + fits + "y\"\n"), SIGNALS_ERROR);
    // The search may match only at position 0, so this tests the beginning. The rest is left open
    // because the error text shortens long tokens.
    EXPECT_EQ(std::string(error_).rfind("Line 1 bad EXEC '\"xxx", 0), 0u) << error_;
    EXPECT_EQ(signal_rule_count(), 0u);
}

TEST_F(RuleFile, ErrorTextsBoundTheTokenTheyRepeat) {
    const std::string token = "bogus:" + std::string(140, 'z');
    EXPECT_EQ(load(token + "\n"), SIGNALS_ERROR);
    // The token has 146 characters and only its first 64 appear in the message.
    const std::string expected = "Line 1 Syntax '" + token.substr(0, 64) + "'";
    EXPECT_EQ(std::string(error_), expected);
    // The caller's buffer bounds it too.
    write_rules(token + "\n");
    char small[20];
    EXPECT_EQ(load_signal_rules(small, sizeof small), SIGNALS_ERROR);
    // 19 characters and the terminator fill the 20 bytes, so the message ends inside the token.
    EXPECT_STREQ(small, "Line 1 Syntax 'bogu");
}

TEST_F(RuleFile, ProcessNameIsCutToItsField) {
    ASSERT_EQ(load("process:" + std::string(40, 'P') + "\n"), SIGNALS_LOADED);
    // 31 characters remain of 40, in lower case. Unlike a command, an overlong process name is
    // accepted in shortened form.
    EXPECT_EQ(std::string(rule(0).process), std::string(31, 'p'));
}

TEST_F(RuleFile, MissingFileAndMissingDirectory) {
    // No file has been written yet. That is a result of its own with an empty text, not an error.
    EXPECT_EQ(load_signal_rules(error_, sizeof error_), SIGNALS_MISSING);
    EXPECT_STREQ(error_, "");
    unsetenv("NALO_CONFIG");
    EXPECT_EQ(load_signal_rules(error_, sizeof error_), SIGNALS_ERROR);
    EXPECT_STREQ(error_, "No translation for NALO_CONFIG");
    setenv("NALO_CONFIG", (dir_ + "SIGNALS.DAT/").c_str(), 1);  // a path through a file
    // The helper writes by the fixture's directory and not by the variable, so the file exists and
    // the path now leads through it. The open then fails for a reason other than a missing file.
    write_rules("settype:info\n");
    EXPECT_EQ(load_signal_rules(error_, sizeof error_), SIGNALS_ERROR);
    EXPECT_EQ(std::string(error_), "Could not open in " + dir_ + "SIGNALS.DAT/");
}

TEST(RuleFileUnattached, IsRefused) {
    char error[40] = "old";
    // A plain test without the fixture, so no set is mapped. The old content of the buffer must
    // still be cleared.
    EXPECT_EQ(load_signal_rules(error, sizeof error), SHARE_NOT_FOUND);
    EXPECT_STREQ(error, "");
}

// ---- matching -----------------------------------------------------------------

signal_rule make_rule() {
    signal_rule r{};
    // With every number at RULE_ANY and the strings empty, the rule matches any message and
    // changes nothing until a test sets a field.
    r.facility = r.msgnum = r.new_type = r.set_fault = r.clear_fault = RULE_ANY;
    return r;
}

TEST(RuleMatching, EachConditionMustAgree) {
    signal_rule_table table{};
    table.count = 1;
    signal_rule& r = table.rules[0];
    // The upper half is 0x6B = 107. The lower half is 0x0820, and without the slot bit 0x0800 it
    // leaves 0x20 = 32.
    const status_code status = 0x6B0820;  // facility 107, message 32, argument slot 1
    struct row {
        const char* what;
        std::int32_t facility, msgnum;
        const char* pattern;
        const char* process;
        bool matches;
    };
    const row rows[] = {
        {"any", RULE_ANY, RULE_ANY, "", "", true},
        {"facility", 107, RULE_ANY, "", "", true},
        {"other facility", 108, RULE_ANY, "", "", false},
        {"number without the slot bits", RULE_ANY, 32, "", "", true},
        {"other number", RULE_ANY, 33, "", "", false},
        {"pattern over the lower-case text", RULE_ANY, RULE_ANY, "disk ?ull*", "", true},
        {"pattern must cover the whole text", RULE_ANY, RULE_ANY, "disk", "", false},
        {"process name, case ignored", RULE_ANY, RULE_ANY, "", "nalo_server", true},
        {"other process", RULE_ANY, RULE_ANY, "", "ingest", false},
    };
    for (const row& c : rows) {
        // The same table entry serves every row, so it is reset here to drop the strings of the
        // row before.
        r = make_rule();
        r.facility = c.facility;
        r.msgnum = c.msgnum;
        std::strcpy(r.text, c.pattern);
        std::strcpy(r.process, c.process);
        // The type change is the visible sign of a match: without one the message keeps
        // MESSAGE_TYPE_NORMAL.
        r.new_type = MESSAGE_TYPE_INFO;
        rule_outcome o;
        apply_signal_rules(table, status, "Disk Full on /data", "NALO_SERVER", MESSAGE_TYPE_NORMAL, &o);
        EXPECT_EQ(o.type, c.matches ? MESSAGE_TYPE_INFO : MESSAGE_TYPE_NORMAL) << c.what;
    }
}

TEST(RuleMatching, LaterRulesWinFieldByField) {
    signal_rule_table table{};
    table.count = 4;
    table.rules[0] = make_rule();
    table.rules[0].new_type = MESSAGE_TYPE_SPEAK;
    table.rules[0].set_fault = RULE_FAULT_WARNING;
    std::strcpy(table.rules[0].command, "first");
    table.rules[0].exec = 1;
    table.rules[1] = make_rule();
    table.rules[1].clear_fault = RULE_FAULT_WARNING;
    std::strcpy(table.rules[1].command, "second");
    table.rules[1].stdinexec = 1;
    table.rules[2] = make_rule();
    table.rules[2].msgnum = 99;  // does not match
    table.rules[2].new_type = MESSAGE_TYPE_IGNORE;
    table.rules[3] = make_rule();
    std::strcpy(table.rules[3].command, "third, never run");  // neither switch set

    rule_outcome o;
    // Message number 1 passes rules 0, 1 and 3. Rule 1 sets no type, so SPEAK from rule 0 stays,
    // but its command replaces "first". Rule 3 has a command without a switch, so it replaces
    // nothing.
    apply_signal_rules(table, 0x6B0001, "x", "p", MESSAGE_TYPE_NORMAL, &o);
    EXPECT_EQ(o.type, MESSAGE_TYPE_SPEAK);
    EXPECT_EQ(o.set_fault, RULE_FAULT_WARNING);
    EXPECT_EQ(o.clear_fault, RULE_FAULT_WARNING);
    EXPECT_STREQ(o.command, "second");
    EXPECT_TRUE(o.command_reads_text);

    std::strcpy(table.rules[3].command, " ");
    table.rules[3].exec = 1;
    apply_signal_rules(table, 0x6B0001, "x", "p", MESSAGE_TYPE_NORMAL, &o);
    EXPECT_STREQ(o.command, "") << "one blank cancels the gathered command";
}

TEST(RuleMatching, UnterminatedFieldsAndAWildCountStayInBounds) {
    signal_rule_table table{};
    // The table has room for 25 rules, so the count must be limited before it is used as a loop
    // bound.
    table.count = 1000;
    for (auto& r : table.rules) {
        r = make_rule();
        // Filling the whole field leaves no terminator, so a plain string function would run on
        // into the next field.
        std::memset(r.text, '*', sizeof r.text);
        std::memset(r.process, 'p', sizeof r.process);
        std::memset(r.command, 'c', sizeof r.command);
        r.exec = 1;
    }
    rule_outcome o;
    // The process field is read as at most 31 characters, which is why a name of 31 letters
    // matches all 32 bytes of it.
    apply_signal_rules(table, 1, "text", std::string(31, 'p').c_str(), MESSAGE_TYPE_NORMAL, &o);
    EXPECT_EQ(std::string(o.command), std::string(119, 'c'));
}

}  // namespace
