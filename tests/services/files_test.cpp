// Wildcards, directory scans, sorted name lists, pattern deletes and file
// copies, over fixture directories made fresh for each test.
#include "services/files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/support/ipc_fixture.h"

namespace {

using nalo_test::fork_child;
using nalo_test::wait_child;

// The mask keeps bits 0 to 10 and 16 to 23. Tests use it when a call may carry an argument in its
// status, so that the rest can be compared with errno_status0(...).
constexpr status_code code_of(status_code st) { return st & 0xFF07FF; }  // without the argument slot

// The stream is flushed and closed on return, so the bytes are in the file before a test hands its
// path to the code under test.
void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A file that cannot be opened also reads as an empty string, which is why
// PartialCopyTakesTheFirstBytes checks separately that the file exists.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string pattern_bytes(std::size_t n) {
    std::string s(n, '\0');
    // Each run of 26 bytes is a permutation of the alphabet, shifted by one letter from the run
    // before: byte 0 is 'a', byte 1 is 'h', byte 26 is 'b'. The pattern repeats after 676 bytes,
    // which does not divide 4096, so a 4096-byte block that is skipped or written twice shows up
    // as a mismatch.
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return s;
}

// Sets the creation mask for one scope.
class UmaskGuard {
public:
    // umask() sets the mask and returns the previous one in a single call. The mask belongs to the
    // whole process, so it has to be put back before another test creates files.
    explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(old_); }
    // A copy would restore the mask a second time, possibly after someone else had changed it.
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

private:
    mode_t old_;
};

// Holds one temporary directory per test. The scan behind mvl_opendir, mvl_readdir and
// mvl_closedir has no handle and is shared by the whole process, so a scan left open would make
// the next test's mvl_opendir fail with FILES_SCAN_OPEN.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/files_test.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        // The result is ignored because FILES_NO_SCAN is the normal answer here.
        mvl_closedir();  // a failed test may leave its scan open
        // The error_code overload keeps a failed cleanup from throwing out of TearDown.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // The name may include a subdirectory, as in "d0.DAT/inner", but that directory must already
    // exist. An existing file is replaced.
    std::string make(const std::string& name, const std::string& bytes = "x") {
        write_file(path(name), bytes);
        return path(name);
    }
    // Lists the top level only, subdirectories and links included. A set makes the comparison
    // independent of directory order, and any unexpected leftover file makes it fail.
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) out.insert(e.path().filename().string());
        return out;
    }
    // Has no trailing '/', which the length checks on directory_length rely on.
    std::string dir_;
};

// Every name a scan gives, in directory order.
std::vector<std::string> scan(const std::string& directory, const std::string& pattern) {
    // A failed open gives an empty vector, the same as a scan without matches, so tests that care
    // about the status call mvl_opendir themselves.
    std::vector<std::string> out;
    if (mvl_opendir(directory.c_str(), pattern.c_str()) != STATUS_OK) return out;
    char buffer[FILES_SCAN_PATH_SIZE];
    for (;;) {
        std::uint32_t directory_length = 0;
        std::uint16_t found = 0;
        // The end of the scan is STATUS_OK with found at 0. A failure also stops the loop, which
        // keeps the names gathered so far.
        if (mvl_readdir(buffer, sizeof buffer, &directory_length, &found) != STATUS_OK || !found) break;
        // The buffer holds the full path and directory_length counts the directory with its '/'.
        // For a 22-character directory that is 23, so buffer + 23 is the bare name.
        out.emplace_back(buffer + directory_length);
    }
    mvl_closedir();
    return out;
}

std::string list(const std::string& directory, const std::string& pattern, int ascending) {
    char* text = sfilelist(directory.c_str(), pattern.c_str(), ascending);
    // The text is copied before it is released. Only a non-empty result is passed to free; an
    // empty one is left alone.
    std::string out = text;
    if (*text) std::free(text);
    return out;
}

// ---- wildcards ----------------------------------------------------------------

// The definition, tried literally: '*' against every tail of the name.
bool reference_match(const char* p, const char* n) {
    // An exhausted pattern matches only an exhausted name, so a match has to cover the whole name
    // and not just its beginning.
    if (*p == '\0') return *n == '\0';
    if (*p == '*') {
        // The tail is tried before the check for its end, so '*' can also stand for nothing. For
        // "*b" against "ab", the tail "ab" fails, then the tail "b" matches. The cost grows
        // exponentially with the number of stars, so this function suits short patterns only.
        for (const char* t = n;; ++t) {
            if (reference_match(p + 1, t)) return true;
            if (*t == '\0') return false;
        }
    }
    // '?' needs a real character. Without this check it would accept the terminator and the
    // recursion would step past the end of the name.
    if (*n == '\0') return false;
    return (*p == '?' || *p == *n) && reference_match(p + 1, n + 1);
}

TEST(Wildcard, MatchesTheCases) {
    // Forty times "*a" and then "*b". A name of 200 'a' satisfies everything but the last letter,
    // the worst case for a matcher that backtracks; adding one "b" to the name turns it into a
    // match.
    const std::string many_stars = [] {
        std::string p;
        for (int i = 0; i < 40; ++i) p += "*a";
        return p + "*b";
    }();
    // expected is compared for equality, so wildcard_match must return exactly 1 for a match, not
    // just something non-zero.
    struct Case {
        std::string pattern;
        std::string name;
        int expected;
    } cases[] = {
        {"*.TCO", "A.TCO", 1},
        {"*.TCO", "A.TCOX", 0},
        {"A?C", "ABC", 1},
        {"A?C", "AC", 0},
        {"**", "", 1},
        {"", "", 1},
        {"", "A", 0},
        {"A", "", 0},
        {"?*.RST", "R1.RST", 1},
        {"?*.RST", ".RST", 0},
        {"*", ".hidden", 1},
        {"a*b*c", "aXbYc", 1},
        {"a*b*c", "aXbYcZ", 0},
        {"*ab", "aab", 1},
        {"*a?", "aaa", 1},
        {"abc", "ABC", 0},
        {"ingest_0402*", "ingest_0402_vol.hdr", 1},
        // Would take 2^40 steps tried tail by tail; linear here.
        {many_stars, std::string(200, 'a'), 0},
        {many_stars, std::string(200, 'a') + "b", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wildcard_match(c.pattern.c_str(), c.name.c_str()), c.expected)
            << "'" << c.pattern << "' / '" << c.name << "'";
}

TEST(Wildcard, AgreesWithTheDefinitionOnEverySmallCase) {
    // Every pattern of up to 5 symbols from "ab*?" against every name of up
    // to 6 letters from "ab".
    std::vector<std::string> patterns = {""}, names = {""};
    // The vector grows while it is walked: each string shorter than the limit appends its
    // one-letter extensions, and the loop ends once the longest strings have been passed. An index
    // is used because push_back may invalidate iterators. This gives 1 + 4 + 16 + 64 + 256 + 1024
    // = 1365 patterns.
    for (std::size_t i = 0; i < patterns.size(); ++i)
        if (patterns[i].size() < 5)
            for (char ch : std::string("ab*?")) patterns.push_back(patterns[i] + ch);
    // The same growth with two letters gives 1 + 2 + 4 + ... + 64 = 127 names, so 173,355 pairs
    // are compared.
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i].size() < 6)
            for (char ch : std::string("ab")) names.push_back(names[i] + ch);
    // Every disagreement is counted, but only the first five are printed, so a broken matcher does
    // not flood the log.
    int disagreements = 0;
    for (const auto& p : patterns)
        for (const auto& n : names)
            if ((wildcard_match(p.c_str(), n.c_str()) != 0) != reference_match(p.c_str(), n.c_str()) &&
                ++disagreements <= 5)
                ADD_FAILURE() << "'" << p << "' / '" << n << "'";
    EXPECT_EQ(disagreements, 0);
}

// ---- scans ------------------------------------------------------------------

TEST_F(FilesTest, ScanGivesMatchingEntriesWithTheirDirectory) {
    make("A.TCO");
    make("B.TCO");
    make(".hidden.TCO");
    make("C.TSC");
    ASSERT_EQ(mvl_opendir(dir_.c_str(), "*.TCO"), STATUS_OK);
    std::set<std::string> seen;
    char buffer[FILES_SCAN_PATH_SIZE];
    for (;;) {
        std::uint32_t directory_length = 0;
        // Starts as 7 so that the loop can end only if mvl_readdir itself writes 0.
        std::uint16_t found = 7;
        ASSERT_EQ(mvl_readdir(buffer, sizeof buffer, &directory_length, &found), STATUS_OK);
        if (!found) break;
        EXPECT_EQ(directory_length, dir_.size() + 1);
        EXPECT_EQ(std::string(buffer, directory_length), dir_ + "/");
        seen.insert(buffer + directory_length);
    }
    EXPECT_EQ(seen, (std::set<std::string>{"A.TCO", "B.TCO", ".hidden.TCO"}));
    // Reaching the end does not close the scan; the caller still has to. The second close then
    // reports that nothing is open.
    EXPECT_EQ(mvl_closedir(), STATUS_OK);
    EXPECT_EQ(mvl_closedir(), FILES_NO_SCAN);

    // "." and ".." are never given, even to "*".
    const auto all = scan(dir_ + "/", "*");
    // The directory was given with a trailing '/' this time. As scan() cuts each path at
    // directory_length, a doubled or uncounted slash would show up as a name beginning with '/'.
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()),
              (std::set<std::string>{"A.TCO", "B.TCO", ".hidden.TCO", "C.TSC"}));
}

TEST_F(FilesTest, OneScanAtATime) {
    make("A.TSC");
    ASSERT_EQ(mvl_opendir(dir_.c_str(), "*"), STATUS_OK);
    EXPECT_EQ(mvl_opendir(dir_.c_str(), "*"), FILES_SCAN_OPEN);
    // sfilelist has no status to return, so a blocked list looks just like an empty one, although
    // A.TSC would match.
    EXPECT_EQ(list(dir_, "*.TSC", 1), "");
    // The delete needs the scan too. It must refuse before removing anything, which the next check
    // confirms.
    EXPECT_EQ(delete_matching_files(dir_.c_str(), "*"), FILES_SCAN_OPEN);
    EXPECT_TRUE(std::filesystem::exists(path("A.TSC")));
    // The first scan is still the one open.
    char buffer[FILES_SCAN_PATH_SIZE];
    std::uint32_t directory_length = 0;
    std::uint16_t found = 0;
    EXPECT_EQ(mvl_readdir(buffer, sizeof buffer, &directory_length, &found), STATUS_OK);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(mvl_closedir(), STATUS_OK);
    // found was 1 after the last read, so the 0 checked next must have been written by this
    // failing call.
    EXPECT_EQ(code_of(mvl_readdir(buffer, sizeof buffer, &directory_length, &found)), errno_status0(EBADF));
    EXPECT_EQ(found, 0);
}

TEST_F(FilesTest, DirectoryAndPatternAreRefusedRatherThanCut) {
    // Directories of exactly the lengths at the limit, made for real.
    const auto directory_of_length = [&](std::size_t length) {
        // Pads one path component with 'd' until the whole path has the wanted length. The
        // directories really exist, so a refusal comes from the length and not from a missing
        // directory.
        std::string d = dir_ + "/";
        d += std::string(length - d.size(), 'd');
        std::filesystem::create_directory(d);
        return d;
    };
    // FILES_DIRECTORY_MAX counts the '/' that ends the directory. At 119, a path of 118 characters
    // still has room for the slash, while one of 119 fits only if its last character already is
    // the slash.
    const std::string fits = directory_of_length(FILES_DIRECTORY_MAX - 1);  // and its '/'
    const std::string no_room = directory_of_length(FILES_DIRECTORY_MAX);
    struct Case {
        const char* what;
        std::string directory;
        std::string pattern;
        status_code expected;
    } cases[] = {
        {"118 characters and a '/' fit", fits, "*", STATUS_OK},
        {"119 characters ending in '/' fit", fits + "/", "*", STATUS_OK},
        {"119 characters leave no room for '/'", no_room, "*", errno_status0(ENAMETOOLONG)},
        {"120 characters ending in '/'", no_room + "/", "*", errno_status0(ENAMETOOLONG)},
        {"80-character pattern", dir_, std::string(79, '?') + "*", STATUS_OK},
        {"81-character pattern", dir_, std::string(80, '?') + "*", errno_status0(ENAMETOOLONG)},
        {"empty directory name, never the root", "", "*", errno_status0(ENOENT)},
        {"missing directory", dir_ + "/missing", "*", errno_status0(ENOENT)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(code_of(mvl_opendir(c.directory.c_str(), c.pattern.c_str())), c.expected) << c.what;
        // A refused open must leave no scan behind, so closing then gives FILES_NO_SCAN. Closing
        // after each success also keeps the next case from failing with FILES_SCAN_OPEN.
        EXPECT_EQ(mvl_closedir(), c.expected == STATUS_OK ? STATUS_OK : FILES_NO_SCAN) << c.what;
    }
}

TEST_F(FilesTest, ResultLongerThanTheBufferIsRefusedAndTheScanGoesOn) {
    make("first.DAT");
    make("second.DAT");
    ASSERT_EQ(mvl_opendir(dir_.c_str(), "*.DAT"), STATUS_OK);
    // The directory and its '/' alone take 23 characters, so neither file fits in 20, whichever
    // comes first. The 'z' filling shows that the empty string found later was written by the
    // call.
    char small[20];
    std::memset(small, 'z', sizeof small);
    std::uint32_t directory_length = 0;
    std::uint16_t found = 7;
    EXPECT_EQ(code_of(mvl_readdir(small, sizeof small, &directory_length, &found)), errno_status0(ENAMETOOLONG));
    EXPECT_EQ(found, 0);
    EXPECT_STREQ(small, "");
    char buffer[FILES_SCAN_PATH_SIZE];
    // The refused entry has been used up: of the two files one was refused, this call gives the
    // other, and the next call reports the end.
    EXPECT_EQ(mvl_readdir(buffer, sizeof buffer, &directory_length, &found), STATUS_OK);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(mvl_readdir(buffer, sizeof buffer, &directory_length, &found), STATUS_OK);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(mvl_closedir(), STATUS_OK);
}

// ---- name lists ---------------------------------------------------------------

TEST_F(FilesTest, ListIsSortedBaseNames) {
    for (const char* n : {"B.TSC", "A.TSC", "C.TSC", "README", "D.TSC.old", "AB.TSC"}) make(n);
    // Each name is preceded by a space, the first one included. "A" sorts before "AB" because the
    // extension is cut off before comparing.
    EXPECT_EQ(list(dir_, "*.TSC", 1), " A AB B C");
    EXPECT_EQ(list(dir_, "*.TSC", 0), " C B AB A");
    // Names without a '.' are never listed, whatever the pattern.
    EXPECT_EQ(list(dir_, "*", 1), " A AB B C D");
    // No match and a missing directory both give an empty list.
    EXPECT_EQ(list(dir_, "*.PCO", 1), "");
    EXPECT_EQ(list(dir_ + "/missing", "*", 1), "");
}

TEST_F(FilesTest, ListHoldsNamesOfAnyLength) {
    std::vector<std::string> bases;
    for (int i = 0; i < 30; ++i) {
        // Up to 251 characters and ".PCO": 255, the longest name there is.
        std::string base = std::string(1, static_cast<char>('A' + i % 26)) + std::to_string(i);
        // Lengths run from 251 down to 131 in steps of 20, and the leading letter and number keep
        // the names distinct. All thirty, with their spaces, make a list of 5860 characters, so
        // neither a single name nor the total may be held to a small fixed size.
        base += std::string(251 - base.size() - (i % 7) * 20, 'n');
        bases.push_back(base);
        make(base + ".PCO");
    }
    std::sort(bases.begin(), bases.end());
    std::string ascending;
    for (const auto& b : bases) ascending += " " + b;
    std::string descending;
    for (auto it = bases.rbegin(); it != bases.rend(); ++it) descending += " " + *it;
    EXPECT_EQ(list(dir_, "?*.PCO", 1), ascending);
    EXPECT_EQ(list(dir_, "?*.PCO", 0), descending);
}

// ---- deletes ------------------------------------------------------------------

TEST_F(FilesTest, DeleteRemovesEveryMatchOverSeveralPasses) {
    for (int i = 0; i < 100; ++i) make("vol" + std::to_string(i) + ".RAW");
    make("keep.TXT");
    // A near miss: '*' may match nothing, but the trailing X is not covered by the pattern, so the
    // file must stay.
    make("vol.RAWX");
    EXPECT_EQ(delete_matching_files(dir_.c_str(), "vol*.RAW"), STATUS_OK);
    EXPECT_EQ(names(), (std::set<std::string>{"keep.TXT", "vol.RAWX"}));
    // Nothing left to match is no failure.
    EXPECT_EQ(delete_matching_files(dir_.c_str(), "vol*.RAW"), STATUS_OK);
}

TEST_F(FilesTest, DeleteRemovesFilesWithLongPaths) {
    // Each path is far longer than 80 characters; a cut one would name
    // another file or none.
    std::set<std::string> kept;
    for (int i = 0; i < 45; ++i) {
        const std::string name = std::string(200, 'p') + std::to_string(i) + ".HDR";
        make(name);
        // Shares its first 200 characters and its number with the file to be deleted, so the two
        // differ only in the extension.
        make(std::string(200, 'p') + std::to_string(i) + ".KEEP");
        kept.insert(std::string(200, 'p') + std::to_string(i) + ".KEEP");
    }
    EXPECT_EQ(delete_matching_files(dir_.c_str(), "*.HDR"), STATUS_OK);
    EXPECT_EQ(names(), kept);
}

TEST_F(FilesTest, DeleteEndsWhenMatchesCannotBeRemoved) {
    // 45 non-empty directories match and can never be removed; every pass
    // would find them again.
    for (int i = 0; i < 45; ++i) {
        std::filesystem::create_directory(path("d" + std::to_string(i) + ".DAT"));
        make("d" + std::to_string(i) + ".DAT/inner");
    }
    // The call runs in a child so that a hang cannot stall the whole test run. The result travels
    // back as the exit code, since a failed expectation inside the child would not be recorded in
    // the parent.
    const int pid = fork_child([&] {
        ::alarm(30);  // an endless loop ends as SIGALRM
        const status_code st = delete_matching_files(dir_.c_str(), "*.DAT");
        return is_errno_status(st, ENOTEMPTY) ? 0 : 1;
    });
    EXPECT_EQ(wait_child(pid), 0);
    // Counts the top level only: all 45 directories are still there.
    EXPECT_EQ(names().size(), 45u);
    EXPECT_EQ(code_of(mvl_remove(path("missing").c_str())), errno_status0(ENOENT));
}

// ---- copies -------------------------------------------------------------------

TEST_F(FilesTest, CopyReproducesTheSource) {
    // Covers an empty file, a single byte, both sides of the 4096 boundary, and 10000, which is
    // two blocks of 4096 and a rest of 1808.
    for (std::size_t size : {0u, 1u, 4095u, 4096u, 4097u, 10000u}) {
        const std::string bytes = pattern_bytes(size);
        const std::string source = make("source" + std::to_string(size), bytes);
        const std::string destination = path("copy" + std::to_string(size));
        // The destination comes first, then the source. The third argument is 0, so the
        // destination must not exist yet; hence a separate name for each size.
        EXPECT_EQ(mvl_copy_file(destination.c_str(), source.c_str(), 0, nullptr), STATUS_OK) << size;
        EXPECT_EQ(read_file(destination), bytes) << size;
    }
}

TEST_F(FilesTest, CopyOverwritesOnlyWhenAsked) {
    const std::string source = make("new.TCO", "new contents");
    const std::string destination = make("old.TCO", "old contents");
    // 0640 differs from the 0664 that a new copy asks for, so the later check can tell kept
    // permissions from fresh ones.
    ASSERT_EQ(::chmod(destination.c_str(), 0640), 0);
    EXPECT_EQ(code_of(mvl_copy_file(destination.c_str(), source.c_str(), 0, nullptr)), errno_status0(EEXIST));
    EXPECT_EQ(code_of(mvl_copy_partial_file(destination.c_str(), source.c_str(), 0, 3)), errno_status0(EEXIST));
    EXPECT_EQ(read_file(destination), "old contents");

    EXPECT_EQ(mvl_copy_file(destination.c_str(), source.c_str(), 1, nullptr), STATUS_OK);
    EXPECT_EQ(read_file(destination), "new contents");
    struct stat st {};
    ASSERT_EQ(::stat(destination.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // the replaced file's permissions

    // A file copied onto itself keeps its contents.
    EXPECT_EQ(mvl_copy_file(source.c_str(), source.c_str(), 1, nullptr), STATUS_OK);
    // Emptying the destination before reading the source would have lost the contents here, as
    // both are the same file.
    EXPECT_EQ(read_file(source), "new contents");
    EXPECT_EQ(names(), (std::set<std::string>{"new.TCO", "old.TCO"}));
}

TEST_F(FilesTest, CopyThroughALinkReplacesItsTarget) {
    const std::string source = make("new.PRJ", "new");
    const std::string target = make("real.PRJ", "old");
    ASSERT_EQ(::symlink(target.c_str(), path("link.PRJ").c_str()), 0);
    EXPECT_EQ(mvl_copy_file(path("link.PRJ").c_str(), source.c_str(), 1, nullptr), STATUS_OK);
    EXPECT_EQ(read_file(target), "new");
    // Renaming a finished copy over the link's own path would turn the link into a regular file
    // and leave the target with its old contents.
    EXPECT_TRUE(std::filesystem::is_symlink(path("link.PRJ")));
}

TEST_F(FilesTest, NewCopiesAreNeverWorldWritable) {
    const std::string source = make("source", "bytes");
    // Set explicitly because the mask in force when the file was created may have removed write
    // bits. With 0666, a copy that simply took over the source's mode would be caught.
    ASSERT_EQ(::chmod(source.c_str(), 0666), 0);
    // With the mask at 0 the files get exactly the mode the calls ask for. A usual mask such as
    // 022 would clear the world-write bit and hide a wrong request.
    const UmaskGuard no_mask(0);
    struct Case {
        const char* what;
        // Gives the three calls one shape, destination in and status out, so that a single loop
        // can check them all.
        std::function<status_code(const std::string&)> make_file;
    } cases[] = {
        {"mvl_copy_file", [&](const std::string& d) { return mvl_copy_file(d.c_str(), source.c_str(), 0, nullptr); }},
        {"mvl_copy_partial_file",
         [&](const std::string& d) { return mvl_copy_partial_file(d.c_str(), source.c_str(), 0, 2); }},
        {"open_stream_unbuffered",
         [&](const std::string& d) {
             FILE* f = nullptr;
             const status_code st = open_stream_unbuffered(d.c_str(), &f, 1);
             if (f) std::fclose(f);
             return st;
         }},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string destination = path("made" + std::to_string(n++));
        EXPECT_EQ(c.make_file(destination), STATUS_OK) << c.what;
        struct stat st {};
        ASSERT_EQ(::stat(destination.c_str(), &st), 0) << c.what;
        EXPECT_EQ(st.st_mode & 0777, 0664u) << c.what;
    }
}

// The abort callback is a plain function without arguments, so its count has to live in a global,
// which the test resets before use.
int g_abort_calls = 0;
// A non-zero return asks the copy to stop.
int abort_at_once() {
    ++g_abort_calls;
    return 1;
}

TEST_F(FilesTest, FailedOrAbortedCopyLeavesNoPartialDestination) {
    const std::string source = make("big.source", pattern_bytes(20000));
    const std::string fresh = path("fresh.copy");
    const std::string existing = make("existing.copy", "keep me");

    g_abort_calls = 0;
    // An abort is reported as STATUS_OK, so the status alone does not tell a caller that no file
    // was made. The count of 1 shows that the callback is not asked again after it has said stop.
    EXPECT_EQ(mvl_copy_file(fresh.c_str(), source.c_str(), 0, abort_at_once), STATUS_OK);
    EXPECT_EQ(g_abort_calls, 1);
    EXPECT_EQ(mvl_copy_file(existing.c_str(), source.c_str(), 1, abort_at_once), STATUS_OK);
    EXPECT_EQ(code_of(mvl_copy_file(fresh.c_str(), path("missing").c_str(), 0, nullptr)), errno_status0(ENOENT));
    EXPECT_EQ(code_of(mvl_copy_partial_file(fresh.c_str(), path("missing").c_str(), 0, 10)), errno_status0(ENOENT));
    // A directory cannot be read as a source.
    std::filesystem::create_directory(path("subdir"));
    // On Linux a directory can be opened for reading and it is the read that fails, with EISDIR,
    // so this error can turn up later than the one for a missing source.
    EXPECT_EQ(code_of(mvl_copy_file(fresh.c_str(), path("subdir").c_str(), 0, nullptr)), errno_status0(EISDIR));

    // Writes past 4096 bytes fail: the copy stops part-way through.
    const int pid = fork_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, a write beyond the limit fails with EFBIG instead of killing the
        // process. The limit is lowered in the child, so the parent can go on writing larger
        // files.
        rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 4096;
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
        // The return values 1 to 4 tell which step went wrong. Both the full 20000 bytes and the
        // partial 10000 exceed the limit, so each copy has to fail after it has begun.
        if (!is_errno_status(mvl_copy_file(fresh.c_str(), source.c_str(), 0, nullptr), EFBIG)) return 2;
        if (!is_errno_status(mvl_copy_file(existing.c_str(), source.c_str(), 1, nullptr), EFBIG)) return 3;
        if (!is_errno_status(mvl_copy_partial_file(existing.c_str(), source.c_str(), 1, 10000), EFBIG)) return 4;
        return 0;
    });
    EXPECT_EQ(wait_child(pid), 0);

    // Three attempts to overwrite this file have stopped early, one by abort and two by the size
    // limit, and its old contents must have survived each of them.
    EXPECT_EQ(read_file(existing), "keep me");
    // No destination, no temporary file left over.
    EXPECT_EQ(names(), (std::set<std::string>{"big.source", "existing.copy", "subdir"}));
}

TEST_F(FilesTest, PartialCopyTakesTheFirstBytes) {
    const std::string source = make("source", "0123456789");
    const std::string empty = make("empty", "");
    // A count of 0 succeeds without creating a destination, whereas an empty source with a count
    // of 100 does create an empty one; made keeps the two apart. A count beyond the end, 1000 for
    // a 10-byte source, gives just the 10 bytes.
    struct Case {
        const char* what;
        std::string source;
        std::uint32_t count;
        bool made;
        std::string expected;
    } cases[] = {
        {"fewer than the file", source, 4, true, "0123"},
        {"the whole file", source, 10, true, "0123456789"},
        {"more than the file", source, 1000, true, "0123456789"},
        {"empty source", empty, 100, true, ""},
        {"nothing asked", source, 0, false, ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string destination = path("part" + std::to_string(n++));
        EXPECT_EQ(mvl_copy_partial_file(destination.c_str(), c.source.c_str(), 0, c.count), STATUS_OK) << c.what;
        EXPECT_EQ(std::filesystem::exists(destination), c.made) << c.what;
        if (c.made) {
            EXPECT_EQ(read_file(destination), c.expected) << c.what;
        }
    }
}

// ---- streams ------------------------------------------------------------------

TEST_F(FilesTest, UnbufferedStreamWritesAtOnce) {
    const std::string file = path("NALO_ERROR.LOG");
    FILE* out = nullptr;
    ASSERT_EQ(open_stream_unbuffered(file.c_str(), &out, 1), STATUS_OK);
    std::fputs("line one\n", out);
    // read_file opens the path a second time while out is still open, so it sees only what has
    // already left the first stream.
    EXPECT_EQ(read_file(file), "line one\n");  // no flush needed
    std::fclose(out);

    FILE* in = nullptr;
    ASSERT_EQ(open_stream_unbuffered(file.c_str(), &in, 0), STATUS_OK);
    char line[32] = {};
    ASSERT_NE(std::fgets(line, sizeof line, in), nullptr);
    EXPECT_STREQ(line, "line one\n");
    std::fclose(in);

    // A non-null dummy, never used as a stream, so that the nullptr checked below must have been
    // stored by the failing call.
    FILE* missing = reinterpret_cast<FILE*>(1);
    EXPECT_EQ(code_of(open_stream_unbuffered(path("missing").c_str(), &missing, 0)), errno_status0(ENOENT));
    EXPECT_EQ(missing, nullptr);
}

}  // namespace
