// Setup files and buffers: the read and write wrappers, directories from
// the environment, the atomic save and its permissions, the comparison of
// two instances and the file-time query.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/text_helpers.h"
#include "config/config_lib.h"
#include "config/setup_files.h"
#include "tests/config/probe_fields.h"
#include "tests/support/ipc_fixture.h"

namespace {

using nalo_test::argument_text;
using nalo_test::read_whole;
using nalo_test::write_whole;

// A set, so callers can compare contents without regard to readdir's order. A directory that
// cannot be opened looks the same as an empty one.
std::set<std::string> entries_of(const std::string& dir) {
    std::set<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) out.insert(e->d_name);
        closedir(d);
    }
    return out;
}

// Sets a text field as a reader leaves it: the rest of the array zero.
template <std::size_t N>
void set_text(char (&field)[N], const char* text) {
    // The zero fill matters because same() compares raw bytes, including those after the
    // terminator.
    std::memset(field, 0, N);
    // A text of N or more characters fills the array and leaves no terminator; a shorter one is
    // ended by the zeros above.
    std::memcpy(field, text, std::min(N, std::strlen(text)));
}

// Keeps the permission, set-id and sticky bits and drops the file type. A failed stat gives 0,
// which no row of the permission table expects, so a missing file fails the test there.
mode_t mode_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A fresh directory per test, removed with everything in it; the variables
// the wrappers read, the umask and the working directory are restored.
class SetupFiles : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, so the library is initialised ahead of every
    // call made here.
    static void SetUpTestSuite() { config_lib_init(); }

    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char templ[] = "/tmp/nalo_setup_files_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir = templ;
        // A fixed umask makes the modes of files created by the tests independent of the caller's
        // shell; the call returns the old one for TearDown.
        saved_umask = umask(022);
        ASSERT_NE(getcwd(saved_cwd, sizeof saved_cwd), nullptr);
        for (const char* name : {"NALO_CONFIG", "PROBE_SETUP_DIR"}) {
            const char* v = std::getenv(name);
            // The marker records that the variable was unset, so TearDown can unset it again
            // instead of leaving it empty.
            saved_env.emplace_back(name, v ? std::string(v) : std::string("\x01unset"));
        }
        unsetenv("NALO_CONFIG");
        unsetenv("PROBE_SETUP_DIR");
    }

    void TearDown() override {
        // Leaves the test directory before it is removed, since a test may have made it the
        // working directory.
        if (chdir(saved_cwd) != 0) ADD_FAILURE() << "cannot return to " << saved_cwd;
        umask(saved_umask);
        for (const auto& [name, value] : saved_env) {
            if (value == "\x01unset")
                unsetenv(name.c_str());
            else
                setenv(name.c_str(), value.c_str(), 1);
        }
        ::chmod(dir.c_str(), 0700);
        // FTW_DEPTH visits the contents before their directory, which remove needs because it
        // deletes only empty directories. FTW_PHYS reports links themselves, so the walk does not
        // leave the tree. At most 16 descriptors are held open.
        nftw(
            dir.c_str(),
            [](const char* p, const struct stat*, int, FTW*) {
                ::chmod(p, 0700);
                // A non-zero result ends the walk, so a failed removal leaves the remaining
                // entries in place.
                return ::remove(p);
            },
            16, FTW_DEPTH | FTW_PHYS);
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    // A record away from its defaults in a few elements.
    static probe_record changed() {
        // Reading tests start from this record, so finding month 1 or the name "none" afterwards
        // proves that the reader restored the defaults rather than leaving the caller's values.
        probe_record r = probe::defaults();
        r.imonth = 7;
        r.i64 = 1234567890123LL;
        set_text(r.sNames[2], "changed");
        return r;
    }

    // Equal in every element (bytes past a string's terminator aside).
    static bool same_text(probe_record a, probe_record b) {
        // Works on copies and compares the text the kernel writes for them, so stray bytes behind
        // a terminator do not count.
        return probe::write_text(&a, LIM_WRITE_COMPARE) == probe::write_text(&b, LIM_WRITE_COMPARE);
    }

    // Stricter than same_text: every byte counts, so it suits only records whose text fields are
    // zero-filled as set_text does it.
    static bool same(const probe_record& a, const probe_record& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

    std::string dir;
    mode_t saved_umask = 022;
    char saved_cwd[4096] = {};
    std::vector<std::pair<std::string, std::string>> saved_env;
};

// ---- reading ---------------------------------------------------------------------

TEST_F(SetupFiles, ReadStartsFromDefaultsAndKeepsTheRestOfAFaultyFile) {
    // The bad line comes first, so the 12 from the second line shows that reading went on after
    // the error.
    write_whole(path("a.conf"), "probe_record.imonth = many\nprobe_record.i8 = 12\n");
    probe_record r = changed();
    const status_code s = setup_read_file(path("a.conf").c_str(), "probe_record", &r, probe_lim);
    // The mask drops bits 11 to 15 and the top byte, which leaves a value that can be compared
    // with the plain constants throughout this file.
    EXPECT_EQ(s & 0xFF07FF, LIM_BAD_INPUT);
    EXPECT_EQ(argument_text(s), path("a.conf")) << "the path replaces the value text";
    EXPECT_EQ(r.i8, 12) << "the rest of the file is read";
    EXPECT_EQ(r.imonth, 1) << "defaults first";
    EXPECT_STREQ(r.sNames[2], "none");

    // A missing file: the open's failure with the path, the defaults kept.
    r = changed();
    const status_code missing = setup_read_file(path("none.conf").c_str(), "probe_record", &r, probe_lim);
    EXPECT_TRUE(is_errno_status(missing, ENOENT)) << std::hex << missing;
    EXPECT_EQ(argument_text(missing), path("none.conf"));
    EXPECT_TRUE(same_text(r, probe::defaults()));

    // A failure of the defaults is returned before the file is opened.
    EXPECT_EQ(setup_read_file(path("a.conf").c_str(), "no_such", &r, probe_lim) & 0xFF07FF, LIM_UNKNOWN_STRUCTURE);
}

TEST_F(SetupFiles, ReadEnvFindsItsDirectory) {
    ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
    // The two files hold different months, so 4 or 5 in the result tells which directory was used.
    // The chdir below makes the relative rows resolve inside the test directory.
    write_whole(path("sub/p.conf"), "probe_record.imonth = 4\n");
    write_whole(path("p.conf"), "probe_record.imonth = 5\n");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    setenv("PROBE_SETUP_DIR", path("sub").c_str(), 1);
    // This makes 81 characters, and the 180-character name below gives 28 + 1 + 180 = 209 with
    // dir. Linux file systems commonly allow 255 characters per name, so ENAMETOOLONG here comes
    // from the library's own limits.
    const std::string long_dir = "/" + std::string(80, 'd');
    const std::string long_name(90, 'n');
    const std::string too_long_name(180, 'n');
    // first is what setup_read_env receives: a directory when it is empty or starts with '.' or
    // '/', otherwise the name of an environment variable. When err is not 0 it decides the check
    // and status is ignored.
    struct row {
        const char* first;
        const char* file;
        std::int32_t month;
        int err;  // 0: success
        status_code status;
    };
    const row rows[] = {
        {"PROBE_SETUP_DIR", "p.conf", 4, 0, STATUS_OK},
        {"./sub", "p.conf", 4, 0, STATUS_OK},
        {".", "p.conf", 5, 0, STATUS_OK},
        {"", "p.conf", 5, 0, STATUS_OK},  // the working directory, never the root
        {dir.c_str(), "p.conf", 5, 0, STATUS_OK},
        {"./sub", "q.conf", 1, ENOENT, 0},
        {long_dir.c_str(), "p.conf", 1, ENAMETOOLONG, 0},
        {".", long_name.c_str(), 1, 0, STATUS_OK},  // 92 characters in all
        {dir.c_str(), too_long_name.c_str(), 1, ENAMETOOLONG, 0},
        {"UNSET_PROBE_VARIABLE", "p.conf", 1, 0, SETUP_ENV_UNDEFINED},
    };
    // This month equals the default, so for the long name it is the returned status that shows the
    // file was found.
    write_whole(path(long_name), "probe_record.imonth = 1\n");
    for (const auto& row : rows) {
        probe_record r = changed();
        const status_code s = setup_read_env(row.first, row.file, "probe_record", &r, probe_lim);
        if (row.err)
            EXPECT_TRUE(is_errno_status(s, row.err)) << row.first << " " << std::hex << s;
        else
            EXPECT_EQ(s & 0xFF07FF, row.status) << row.first;
        // Rows that fail expect month 1, the default, because the record is reset even when no
        // path can be built.
        EXPECT_EQ(r.imonth, row.month) << row.first;
        EXPECT_STREQ(r.sNames[2], "none") << "defaults in every case: " << row.first;
    }

    // An unset or empty variable names itself; an empty one is no directory.
    probe_record r = changed();
    status_code s = setup_read_env("UNSET_PROBE_VARIABLE", "p.conf", "probe_record", &r, probe_lim);
    EXPECT_EQ(argument_text(s), "UNSET_PROBE_VARIABLE");
    setenv("PROBE_SETUP_DIR", "", 1);
    s = setup_read_env("PROBE_SETUP_DIR", "p.conf", "probe_record", &r, probe_lim);
    EXPECT_EQ(s & 0xFF07FF, SETUP_ENV_UNDEFINED);
    EXPECT_EQ(argument_text(s), "PROBE_SETUP_DIR");

    // setup_read uses NALO_CONFIG, whose trailing '/' doubles harmlessly.
    s = setup_read("p.conf", "probe_record", &r, probe_lim);
    EXPECT_EQ(s & 0xFF07FF, SETUP_ENV_UNDEFINED);
    EXPECT_EQ(argument_text(s), "NALO_CONFIG");
    setenv("NALO_CONFIG", (dir + "/sub/").c_str(), 1);
    EXPECT_EQ(setup_read("p.conf", "probe_record", &r, probe_lim), STATUS_OK);
    EXPECT_EQ(r.imonth, 4);
}

TEST_F(SetupFiles, ReadBufferStartsFromDefaults) {
    const std::string text = "probe_record.imonth = 9\nprobe_record.i8 = oops\n";
    // The buffer carries its length explicitly, and the reader goes by that length, as the empty
    // buffer further down shows.
    setup_text_buffer b{text.data(), static_cast<std::int32_t>(text.size())};
    probe_record r = changed();
    const status_code s = setup_read_buffer(&b, "probe_record", &r, probe_lim);
    EXPECT_EQ(s & 0xFF07FF, LIM_BAD_INPUT);
    // There is no path to report for a buffer, so the status carries the structure's name.
    EXPECT_EQ(argument_text(s), "probe_record");
    EXPECT_EQ(r.imonth, 9);
    // The text "oops" is no number, so the element keeps its default of -5 while the month from
    // the line before stays read.
    EXPECT_EQ(r.i8, -5);
    EXPECT_STREQ(r.sNames[2], "none");
    // Points at the same text with length 0: nothing is parsed, yet the call succeeds and resets
    // the record.
    setup_text_buffer empty{text.data(), 0};
    EXPECT_EQ(setup_read_buffer(&empty, "probe_record", &r, probe_lim), STATUS_OK);
    EXPECT_TRUE(same_text(r, probe::defaults()));
}

// ---- writing ---------------------------------------------------------------------

TEST_F(SetupFiles, WriteThenReadGivesTheSameRecord) {
    probe_record w = changed();
    set_text(w.sSecret, "hush");
    // 0.35 has no exact binary form, so the decimal text must carry enough digits to give back the
    // same bits for the byte comparison.
    w.f32 = 0.35f;
    ASSERT_EQ(setup_write_file(path("w.conf").c_str(), "probe_record", &w, probe_lim), STATUS_OK);
    // The hidden element is stored in another form: its plain text is absent from the file, yet
    // the comparison below finds it restored after reading.
    EXPECT_EQ(read_whole(path("w.conf")).find("hush"), std::string::npos);
    probe_record back = probe::defaults();
    ASSERT_EQ(setup_read_file(path("w.conf").c_str(), "probe_record", &back, probe_lim), STATUS_OK);
    EXPECT_TRUE(same(back, w));
    EXPECT_EQ(entries_of(dir), std::set<std::string>{"w.conf"}) << "no temporary file is left";

    // Through the environment, the same path rules as reading.
    EXPECT_EQ(setup_write("w.conf", "probe_record", &w, probe_lim) & 0xFF07FF, SETUP_ENV_UNDEFINED);
    EXPECT_EQ(setup_write_env("UNSET_PROBE_VARIABLE", "x.conf", "probe_record", &w, probe_lim) & 0xFF07FF,
              SETUP_ENV_UNDEFINED);
    setenv("NALO_CONFIG", (dir + "/").c_str(), 1);
    ASSERT_EQ(setup_write("y.conf", "probe_record", &w, probe_lim), STATUS_OK);
    // This directory has 82 characters and is refused before any file is made, as the listing
    // below confirms.
    EXPECT_TRUE(is_errno_status(setup_write_env(("/" + std::string(81, 'd')).c_str(), "y.conf", "probe_record", &w,
                                                probe_lim),
                                ENAMETOOLONG));
    EXPECT_EQ(entries_of(dir), (std::set<std::string>{"w.conf", "y.conf"}));
    EXPECT_EQ(read_whole(path("y.conf")), read_whole(path("w.conf")));
}

TEST_F(SetupFiles, SavedFilesAreNeverWorldWritableAndHiddenOnesPrivate) {
    struct row {
        mode_t umask_bits;
        mode_t existing;  // 0: no old file
        bool hidden;      // the record holds a hidden element
        mode_t expected;
    };
    // The expected mode starts from the old file's mode, or from 0666 less the umask for a new
    // file. It then loses write for others, and with a hidden element all access for others. For
    // example, 0666 with umask 022 gives 0644, and 0640 when hidden. An old 0666 becomes 0664
    // under umask 022, so the umask does not cut an existing mode.
    const row rows[] = {
        {000, 0, false, 0664}, {000, 0, true, 0660},    {022, 0, false, 0644},  {022, 0, true, 0640},
        {077, 0, false, 0600}, {022, 0640, false, 0640}, {022, 0666, false, 0664}, {022, 0644, true, 0640},
        {000, 0600, true, 0600},
    };
    int k = 0;
    for (const auto& row : rows) {
        const std::string p = path("m" + std::to_string(k++) + ".conf");
        if (row.existing) {
            write_whole(p, "old\n");
            // Set explicitly, because the mode write_whole creates the file with is cut by the
            // umask left from the previous row.
            ASSERT_EQ(::chmod(p.c_str(), row.existing), 0);
        }
        umask(row.umask_bits);
        probe_record r = probe::defaults();
        // probe_inner has no hidden element; probe_record has one.
        const status_code s = row.hidden ? setup_write_file(p.c_str(), "probe_record", &r, probe_lim)
                                         : setup_write_file(p.c_str(), "probe_inner", &r.inner, probe_lim);
        ASSERT_EQ(s, STATUS_OK);
        EXPECT_EQ(mode_of(p), row.expected) << std::oct << row.umask_bits << " " << row.existing << " " << row.hidden;
    }
}

TEST_F(SetupFiles, AFailedSaveLeavesTheOldFile) {
    const std::string target = path("keep.conf");
    const std::string old_text = "probe_record.imonth = 3\n";
    write_whole(target, old_text);
    probe_record r = changed();

    // The kernel fails: its status with the path.
    status_code s = setup_write_file(target.c_str(), "no_such", &r, probe_lim);
    // The structure name is unknown, so no text can be produced and the old file must stay byte
    // for byte.
    EXPECT_EQ(s & 0xFF07FF, LIM_UNKNOWN_STRUCTURE);
    EXPECT_EQ(argument_text(s), target);
    EXPECT_EQ(read_whole(target), old_text);

    // The disk fills up: a file-size limit makes every write past 64 bytes
    // fail, as on a full file system.
    const int rc = nalo_test::wait_child(nalo_test::fork_child([&] {
        // By default SIGXFSZ kills the process that passes the limit; ignored, it lets the write
        // return EFBIG, which the save can then report.
        signal(SIGXFSZ, SIG_IGN);
        rlimit lim{64, 64};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 2;
        const status_code full = setup_write_file(target.c_str(), "probe_record", &r, probe_lim);
        return is_errno_status(full, EFBIG) && argument_text(full) == target ? 0 : 1;
    }));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(read_whole(target), old_text);

    // The rename fails: the target is a directory.
    ASSERT_EQ(mkdir(path("adir").c_str(), 0755), 0);
    // The file inside shows afterwards that the directory was neither replaced nor emptied.
    write_whole(path("adir/inside"), "x");
    s = setup_write_file(path("adir").c_str(), "probe_record", &r, probe_lim);
    EXPECT_NE(s, STATUS_OK);
    // Only the facility and the path are checked here, so the exact error code is left open.
    EXPECT_EQ(status_facility(s), 0x6Au);
    EXPECT_EQ(argument_text(s), path("adir"));
    EXPECT_EQ(entries_of(path("adir")), std::set<std::string>{"inside"});

    // No directory: the open's failure.
    s = setup_write_file(path("missing/x.conf").c_str(), "probe_record", &r, probe_lim);
    EXPECT_TRUE(is_errno_status(s, ENOENT));
    EXPECT_EQ(argument_text(s), path("missing/x.conf"));

    // Covers all the failures above together: each has to remove whatever temporary file it had
    // made.
    EXPECT_EQ(entries_of(dir), (std::set<std::string>{"adir", "keep.conf"})) << "no temporary file is left";
}

// Two refusals are tested, one caused by the directory and one by the file. The test directory is
// opened to 0755 first, because mkdtemp creates it as 0700 and the unprivileged child could not
// even reach the files in it.
TEST_F(SetupFiles, ASaveIntoAReadOnlyDirectoryOrFileFails) {
    // Root passes every permission check, so the writer runs as nobody.
    ASSERT_EQ(::chmod(dir.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(path("ro").c_str(), 0755), 0);
    const std::string target = path("ro/keep.conf");
    write_whole(target, "old\n");
    // The file itself is writable by everyone, so the EACCES expected below can come only from the
    // directory.
    ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
    // Without write permission on the directory, no temporary file can be created beside the
    // target and no rename can take place.
    ASSERT_EQ(::chmod(path("ro").c_str(), 0555), 0);
    probe_record r = changed();
    const int rc = nalo_test::wait_child(nalo_test::fork_child([&] {
        // The group is changed before the user, since a process that has given up root may no
        // longer change its groups. When the tests do not run as root, the current user serves as
        // the writer.
        if (geteuid() == 0 && (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)) return 2;
        const status_code s = setup_write_file(target.c_str(), "probe_record", &r, probe_lim);
        return is_errno_status(s, EACCES) && argument_text(s) == target ? 0 : 1;
    }));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(read_whole(target), "old\n");
    EXPECT_EQ(entries_of(path("ro")), std::set<std::string>{"keep.conf"});
    ::chmod(path("ro").c_str(), 0755);

    // A read-only file in a writable directory is refused too, though a
    // rename could replace it.
    ASSERT_EQ(mkdir(path("rw").c_str(), 0777), 0);
    // mkdir's mode is cut by the umask of 022 to 0755, so write permission for others has to be
    // added separately; otherwise the directory would cause the refusal.
    ASSERT_EQ(::chmod(path("rw").c_str(), 0777), 0);
    const std::string locked = path("rw/locked.conf");
    write_whole(locked, "old\n");
    ASSERT_EQ(::chmod(locked.c_str(), 0444), 0);
    const int rc2 = nalo_test::wait_child(nalo_test::fork_child([&] {
        if (geteuid() == 0 && (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)) return 2;
        const status_code s = setup_write_file(locked.c_str(), "probe_record", &r, probe_lim);
        return is_errno_status(s, EACCES) && argument_text(s) == locked ? 0 : 1;
    }));
    EXPECT_EQ(rc2, 0);
    EXPECT_EQ(read_whole(locked), "old\n");
    // Neither a replaced file nor a leftover temporary one: the refusal leaves the directory as it
    // was.
    EXPECT_EQ(entries_of(path("rw")), std::set<std::string>{"locked.conf"});
}

TEST_F(SetupFiles, ASaveKeepsTheOwnerOfTheOldFile) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
    const std::string target = path("owned.conf");
    write_whole(target, "old\n");
    // Without a step that restores the owner, a file put in place by rename would belong to root,
    // the user running the save.
    ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    probe_record r = changed();
    ASSERT_EQ(setup_write_file(target.c_str(), "probe_record", &r, probe_lim), STATUS_OK);
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
}

TEST_F(SetupFiles, ASaveThroughALinkKeepsTheLink) {
    write_whole(path("real.conf"), "old\n");
    // The link's target is relative, so it counts from the link's directory and not from the
    // working directory, which is elsewhere in this test.
    ASSERT_EQ(symlink("real.conf", path("link.conf").c_str()), 0);
    probe_record r = changed();
    ASSERT_EQ(setup_write_file(path("link.conf").c_str(), "probe_record", &r, probe_lim), STATUS_OK);
    struct stat st;
    // lstat looks at the link itself; stat would follow it and could not tell whether it had been
    // replaced by a regular file.
    ASSERT_EQ(lstat(path("link.conf").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    probe_record back = probe::defaults();
    // Read under its real name, to show that the new contents reached the file behind the link.
    ASSERT_EQ(setup_read_file(path("real.conf").c_str(), "probe_record", &back, probe_lim), STATUS_OK);
    EXPECT_TRUE(same(back, r));
}

// ---- comparison and file time ------------------------------------------------------

TEST_F(SetupFiles, DiffPrintsTheElementsThatDiffer) {
    probe_record a = probe::defaults();
    probe_record b = probe::defaults();
    b.imonth = 5;
    set_text(b.sNames[1], "x y");
    set_text(b.sSecret, "Tiger7");
    b.fUsed[3] = 2.0f;  // unused entry: the comparison text holds every entry
    char* out = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&out, &size);
    // The format receives three strings for each difference: the element's full name, its text in
    // the first record and its text in the second.
    ASSERT_EQ(lim_diffStructs(&a, &b, "probe_record", probe_lim, "%s: %s -> %s\n", f), STATUS_OK);
    // Closing the stream completes out and size; the buffer is copied into a string and then freed
    // by the test.
    std::fclose(f);
    const std::string text(out, size);
    std::free(out);
    // The hidden element is listed as different, but both sides show the same placeholder, so
    // neither value reaches the output. The lines do not follow the order in which the test
    // changed the elements.
    EXPECT_EQ(text,
              "probe_record.sSecret: \"\\177\" -> \"\\177\"\n"
              "probe_record.imonth: 1 -> 5\n"
              "probe_record.sNames[1]: \"none\" -> \"x y\"\n"
              "probe_record.fUsed[3]: 1.5 -> 2\n");

    // Equal instances print nothing; a kernel failure is reported and returned.
    EXPECT_EQ(lim_diffStructs(&a, &a, "probe_record", probe_lim, "%s %s %s\n", nullptr), STATUS_OK);
    // Must exist before the failing call so that it collects the report, which has to appear
    // exactly once for the returned status.
    nalo_test::ReportCapture reports;
    const status_code s = lim_diffStructs(&a, &b, "no_such", probe_lim, "%s %s %s\n", stdout);
    EXPECT_EQ(s & 0xFF07FF, LIM_UNKNOWN_STRUCTURE);
    EXPECT_EQ(reports.of(s).size(), 1u);
}

TEST_F(SetupFiles, FileTimeOfAFileInTheConfigDirectory) {
    write_whole(path("t.conf"), "x");
    // This name is "pre" joined to "t.conf", and its file gets a different time so that the result
    // shows which of the two was dated.
    write_whole(path("pret.conf"), "x");
    utimbuf times{1700000000, 1700000000};
    ASSERT_EQ(utime(path("t.conf").c_str(), &times), 0);
    utimbuf other{1600000000, 1600000000};
    ASSERT_EQ(utime(path("pret.conf").c_str(), &other), 0);

    EXPECT_EQ(setup_file_time("t.conf"), SETUP_NO_FILE_TIME) << "NALO_CONFIG unset";
    setenv("NALO_CONFIG", "", 1);
    // An empty variable counts as unset here; it does not stand for the working directory.
    EXPECT_EQ(setup_file_time("t.conf"), SETUP_NO_FILE_TIME);
    setenv("NALO_CONFIG", (dir + "/").c_str(), 1);
    EXPECT_EQ(setup_file_time("t.conf"), 1700000000u);
    EXPECT_EQ(setup_file_time("none.conf"), SETUP_NO_FILE_TIME);
    // The name follows the variable directly.
    setenv("NALO_CONFIG", (dir + "/pre").c_str(), 1);
    // With the variable ending in "/pre", no separator is added and the path becomes pret.conf,
    // hence the older time.
    EXPECT_EQ(setup_file_time("t.conf"), 1600000000u);
    setenv("NALO_CONFIG", (dir + "/" + std::string(141, 'x')).c_str(), 1);
    EXPECT_EQ(setup_file_time(""), SETUP_NO_FILE_TIME);
    // The same directory limit as the readers: a directory of exactly the
    // limit is dated, one character more is refused.
    std::string at_limit = dir + "/";
    while (at_limit.size() + 2 <= SETUP_DIR_MAX) at_limit += "./";
    // Each "./" added above lengthens the path by two characters without changing the directory,
    // so the loop stops at the limit or one short of it. A second slash makes up the odd one: from
    // 29 characters, a limit of 80 would stop the loop at 79 and this gives 80.
    if (at_limit.size() < SETUP_DIR_MAX) at_limit.insert(dir.size(), "/");
    ASSERT_EQ(at_limit.size(), SETUP_DIR_MAX);
    setenv("NALO_CONFIG", at_limit.c_str(), 1);
    EXPECT_EQ(setup_file_time("t.conf"), 1700000000u);
    // On Linux a doubled leading slash still names the same directory, so the one extra character
    // is all that separates this refusal from the success above.
    setenv("NALO_CONFIG", ("/" + at_limit).c_str(), 1);
    EXPECT_EQ(setup_file_time("t.conf"), SETUP_NO_FILE_TIME);
}

}  // namespace
