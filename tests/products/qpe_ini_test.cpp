// The INI reader of "qpe.conf": the line grammar as a table, iteration by
// section, added and changed entries, missing files and the locale switch.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "products/ini_config.h"
#include "tests/products/qpe_files.h"
#include "tests/support/comma_locale.h"

namespace {

using qpe_test::IniPtr;
using qpe_test::QpeDir;

// One entry; "~" stands for null.
struct row {
    std::string section, key, value, comment;
    // Lets whole vectors of entries be compared in one check.
    bool operator==(const row&) const = default;
};

// Keeps a null text distinct from an empty one, and avoids building a std::string from null, which
// is undefined.
std::string text_or_null(const char* s) { return s ? s : "~"; }

std::vector<row> entries_of(const ini_config* c) {
    std::vector<row> out;
    // Only entries below count are filled; capacity can be larger.
    for (std::uint64_t i = 0; i < c->count; ++i) {
        const ini_entry& e = c->entries[i];
        out.push_back({text_or_null(e.section), text_or_null(e.key), text_or_null(e.value), text_or_null(e.comment)});
    }
    return out;
}

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of row;
// failures then show the four texts.
void PrintTo(const row& r, std::ostream* os) {
    *os << "{" << r.section << "|" << r.key << "|" << r.value << "|" << r.comment << "}";
}

struct grammar_case {
    const char* name;
    std::string text;
    std::vector<row> expected;
    // Compared exactly, so a case with "" also demands that nothing is printed.
    const char* err;  // standard error
};

// Must stay above kGrammar, which uses it: within one source file these objects are initialised in
// the order of their definitions.
const std::string kLong(3000, 'x');

// Each line that is not blank gives one entry, including section headers, lone comments and lines
// that cannot be used. Key and value are stored together or not at all, so "A =" leaves both null.
// A header with text behind it is still one entry: "[R(Z)] A = 2 #c" holds section, key, value and
// comment.
const grammar_case kGrammar[] = {
    {"empty and blank lines", "\n\r\n   \t\n", {}, ""},
    {"comment only", "  # only a comment\n", {{"~", "~", "~", " only a comment"}}, ""},
    {"key and value", "A = 200\n", {{"~", "A", "200", "~"}}, ""},
    {"blanks trimmed, separators skipped", "\t key \t==  \t2 0\t \n", {{"~", "key", "2 0", "~"}}, ""},
    {"carriage return ends the line", "A=1\r\n", {{"~", "A", "1", "~"}}, ""},
    {"comment cuts the value", "A = 1 # one\n", {{"~", "A", "1", " one"}}, ""},
    {"empty value stores neither", "A =\n", {{"~", "~", "~", "~"}}, ""},
    {"empty key stores neither", "  = 3\n", {{"~", "~", "~", "~"}}, ""},
    {"no separator", "word\n", {{"~", "~", "~", "~"}}, ""},
    {"section name trimmed and cut at a blank",
     "[  R(Z) ]\nA=1\n[R (KDP)]\n",
     {{"R(Z)", "~", "~", "~"}, {"R(Z)", "A", "1", "~"}, {"R", "~", "~", "~"}},
     ""},
    {"text after the bracket is parsed", "[R(Z)] A = 2 #c\nB=3\n", {{"R(Z)", "A", "2", "c"}, {"R(Z)", "B", "3", "~"}},
     ""},
    {"bad section keeps the previous one",
     "[R(Z)]\nA=1\n[R(KDP)\nB=2\n",
     {{"R(Z)", "~", "~", "~"}, {"R(Z)", "A", "1", "~"}, {"R(Z)", "~", "~", "~"}, {"R(Z)", "B", "2", "~"}},
     "bad section\n"},
    {"entries before the first section have none", "A=1\n[S]\n", {{"~", "A", "1", "~"}, {"S", "~", "~", "~"}}, ""},
    {"a long line is one line",
     "[S]\nkey=" + kLong + "\nB=2\n",
     {{"S", "~", "~", "~"}, {"S", "key", kLong, "~"}, {"S", "B", "2", "~"}},
     ""},
    {"last line without newline", "[S]\nA=1", {{"S", "~", "~", "~"}, {"S", "A", "1", "~"}}, ""},
};

class IniGrammar : public QpeDir, public ::testing::WithParamInterface<grammar_case> {};

TEST_P(IniGrammar, Entries) {
    const grammar_case& c = GetParam();
    ::testing::internal::CaptureStderr();
    IniPtr ini = parse(c.text);
    // Capture ends before the first ASSERT, which could otherwise leave the test with standard
    // error still redirected.
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_NE(ini, nullptr);
    EXPECT_EQ(entries_of(ini.get()), c.expected);
    EXPECT_EQ(err, c.err);
}

INSTANTIATE_TEST_SUITE_P(Lines, IniGrammar, ::testing::ValuesIn(kGrammar), [](const auto& info) {
    std::string n = info.param.name;
    // Test names may hold only letters, digits and underscores, so "key and value" becomes
    // key_and_value.
    for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

class Ini : public QpeDir {};

TEST_F(Ini, NextEntryWalksOneSectionOrAll) {
    // Section A appears twice, and the comment line and "empty=" make entries with a null key. The
    // walk has to skip those, because the loops turn every key into a std::string.
    IniPtr ini = parse("top=0\n[A]\nx=1\n# note\nempty=\n[B]\ny=2\n[A]\nz=3\n");
    std::vector<std::string> keys;
    while (ini_entry* e = ini_next_entry(ini.get(), "A")) keys.push_back(e->key);
    EXPECT_EQ(keys, (std::vector<std::string>{"x", "z"}));
    EXPECT_EQ(ini_next_entry(ini.get(), "A"), nullptr) << "stays at the end";

    // Reaching the end does not reset the position, so a new walk needs the rewind.
    ini_rewind(ini.get());
    keys.clear();
    while (ini_entry* e = ini_next_entry(ini.get(), nullptr)) keys.push_back(e->key);
    EXPECT_EQ(keys, (std::vector<std::string>{"top", "x", "y", "z"}));

    ini_rewind(ini.get());
    ASSERT_NE(ini_next_entry(ini.get(), "B"), nullptr);
    // After y in B the search meets only the second A, so it finds z and not x.
    ASSERT_NE(ini_next_entry(ini.get(), "A"), nullptr) << "the search goes on after the last found";
    // iteration is the index just past the entry last returned.
    EXPECT_STREQ(ini->entries[ini->iteration - 1].key, "z");
}

TEST_F(Ini, AddedAndChangedEntriesOwnTheirTexts) {
    IniPtr ini(ini_new());
    ASSERT_NE(ini, nullptr);
    EXPECT_EQ(ini->count, 0u);
    EXPECT_EQ(ini->capacity, 16u);
    char key[] = "A";
    char value[] = "1";
    // Forty entries exceed the first capacity of 16, so the array must grow and keep its contents.
    for (int i = 0; i < 40; ++i) ASSERT_EQ(ini_add_entry(ini.get(), "S", key, value, nullptr), 0);
    // Changing the caller's buffers shows that the entries hold copies: entry 39 must still read A
    // and 1.
    key[0] = 'Z';
    value[0] = '9';
    ASSERT_EQ(ini->count, 40u);
    EXPECT_GE(ini->capacity, 40u);
    EXPECT_STREQ(ini->entries[39].key, "A");
    EXPECT_STREQ(ini->entries[39].value, "1");
    EXPECT_EQ(ini->entries[39].comment, nullptr);

    ini_entry* e = &ini->entries[3];
    // The null key means no change, and the section, which the call does not take, stays as it
    // was.
    EXPECT_EQ(ini_set_entry(e, 7, nullptr, "2", "why"), 0);
    EXPECT_EQ(e->tag, 7u);
    EXPECT_STREQ(e->section, "S");
    EXPECT_STREQ(e->key, "A") << "a null text leaves the old one";
    EXPECT_STREQ(e->value, "2");
    EXPECT_STREQ(e->comment, "why");
    EXPECT_EQ(ini_available(), 1);
}

TEST_F(Ini, MissingFileLeavesTheConfigEmpty) {
    IniPtr ini(ini_new());
    EXPECT_EQ(ini_read(ini.get(), (dir_ + "/none.conf").c_str()), 1);
    EXPECT_EQ(ini->count, 0u);
}

TEST_F(Ini, NullPathReadsGarbageConf) {
    // A null path stands for "garbage.conf" in the working directory, hence the chdir below.
    write("[G]\nk=v\n", "garbage.conf");
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    IniPtr ini(ini_new());
    // The working directory belongs to the whole process, so the status is kept and checked only
    // after the old directory is back.
    const int status = ini_read(ini.get(), nullptr);
    ASSERT_EQ(chdir(old), 0);
    EXPECT_EQ(status, 0);
    // One entry for the header and one for k=v, which is why the value is in entries[1].
    ASSERT_EQ(ini->count, 2u);
    EXPECT_STREQ(ini->entries[1].value, "v");
}

TEST_F(Ini, LocaleSwitchAndRestore) {
    nalo_test::CommaLocale comma;
    if (!comma.ok()) GTEST_SKIP() << "no comma locale (localedef)";
    IniPtr ini(ini_new());
    // Saves the current numeric locale for the restore; if the second call saved again, it would
    // store "C" and lose the comma setting.
    ini_c_locale(ini.get());
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    EXPECT_EQ(ini->locale_switched, 1u);
    ini_c_locale(ini.get());  // a second switch keeps the first setting
    ini_restore_locale(ini.get());
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), nalo_test::CommaLocale::name());
    EXPECT_EQ(ini->locale_switched, 0u);
    ini_restore_locale(ini.get());  // nothing to restore
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), nalo_test::CommaLocale::name());
}

}  // namespace
