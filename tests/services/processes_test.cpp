// Process start (plain, vector, pipes, daemons), kill and existence,
// privileges, priority and the user lists. Anything that changes identity,
// priority or signal actions runs in a forked child; the user-name cache is
// only ever filled in children, so each child looks its user up afresh.
#include "services/processes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "tests/support/child_capture.h"
#include "tests/support/ipc_fixture.h"

namespace {

// Used as a bare number in the set-id calls, so these tests need no account entry for it.
constexpr uid_t NOBODY = 65534;
constexpr gid_t NOGROUP = 65534;

using nalo_test::ChildResult;
using nalo_test::run_captured;

// Writes straight to the descriptor, not through stdio, so no buffered text can be copied by a
// fork or lost at an early exit. Each run adds one line to the captured error output, and the
// tests count those lines.
void atexit_probe() {
    ssize_t w = write(STDERR_FILENO, "atexit\n", 7);
    (void)w;
}

// Reads to end of stream; false when nothing arrives for 10 s (a guard
// against a hang, not a timing check).
bool read_all(int fd, std::string* out) {
    char buf[256];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The ten seconds apply to each wait, not to the whole stream. A poll that is interrupted
        // by a signal also ends the read with false.
        if (poll(&p, 1, 10000) != 1) return false;
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the stream and counts as success; a negative result is an error.
        // Bytes already appended stay in out either way.
        if (n <= 0) return n == 0;
        out->append(buf, static_cast<std::size_t>(n));
    }
}

// Owns one directory for the life of the object. In the daemon tests it must outlive the wait for
// the result file, because the daemon writes there after its starter has ended.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/nalo_proc_XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::string write_script(const std::string& name, const std::string& body) const {
        // The temporary stream closes at the end of this statement, so the script is complete
        // before its path is returned. It gets no execute permission, which is enough because the
        // tests pass it to /bin/sh as an argument.
        std::ofstream(file(name)) << body;
        return file(name);
    }

private:
    std::string path_;
};

// A file that cannot be opened gives an empty string, so callers wait for the file to exist first.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Looks at the effective user, since that one decides whether the identity changes in these tests
// are allowed.
bool is_root() { return geteuid() == 0; }
bool operator_account_exists() { return getpwnam("operator") != nullptr; }

// Real user and group nobody; effective and saved root, as a set-uid
// program of the suite starts.
bool become_setuid_nobody() { return setresgid(NOGROUP, 0, 0) == 0 && setresuid(NOBODY, 0, 0) == 0; }

// Each triple is real/effective/saved. A single string lets a test compare all six ids at once.
std::string ids_text() {
    uid_t ru, eu, su;
    gid_t rg, eg, sg;
    getresuid(&ru, &eu, &su);
    getresgid(&rg, &eg, &sg);
    char text[96];
    // Six ids of up to ten digits and the fixed text need at most 73 characters, so the buffer of
    // 96 does not cut the result.
    std::snprintf(text, sizeof text, "uid %u/%u/%u gid %u/%u/%u", ru, eu, su, rg, eg, sg);
    return text;
}

}  // namespace

// ---- starting programs -----------------------------------------------------

TEST(ForkPipes, ArgumentsAndBothDirections) {
    // With sh -c, the word after the command becomes $0, here "x". The arguments that the call
    // appends start at $1: the word -pipe, then the descriptor to read from, then the one to write
    // to. That makes $# three.
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                    const_cast<char*>("read line <&$2; echo \"$# $1 $line\" >&$3"), const_cast<char*>("x"),
                    nullptr};
    int to = -1, from = -1;
    status_code st = 0;
    const pid_t pid = mvl_fork_pipes("/bin/sh", argv, &to, &from, &st);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(st, STATUS_OK);
    ASSERT_EQ(write(to, "hello\n", 6), 6);
    close(to);
    std::string out;
    // The stream ends only when every copy of the writing end is closed. A true result therefore
    // also shows that the parent kept none.
    EXPECT_TRUE(read_all(from, &out));
    close(from);
    EXPECT_EQ(out, "3 -pipe hello\n");
    EXPECT_EQ(nalo_test::wait_child(pid), 0);
}

TEST(ForkPipes, OneDirectionPassesOneDescriptor) {
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                    const_cast<char*>("echo \"$# $1\" >&$2"), const_cast<char*>("x"), nullptr};
    int from = -1;
    status_code st = 0;
    // A null pointer leaves that pipe out, and just one descriptor number is appended. The script
    // then counts two arguments and finds its output descriptor in $2.
    const pid_t pid = mvl_fork_pipes("/bin/sh", argv, nullptr, &from, &st);
    ASSERT_GT(pid, 0);
    std::string out;
    EXPECT_TRUE(read_all(from, &out));
    close(from);
    EXPECT_EQ(out, "2 -pipe\n");
    EXPECT_EQ(nalo_test::wait_child(pid), 0);
}

// The parent's ends must not leak into a later child: the first child
// would never see the end of its input while the second one lives.
TEST(ForkPipes, ParentEndsDoNotLeakIntoLaterChildren) {
    // cat copies until its input ends, so each child lives as long as anyone holds a writing end
    // of its input pipe.
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>("cat <&$2 >&$3"),
                    const_cast<char*>("x"), nullptr};
    int to_a = -1, from_a = -1, to_b = -1, from_b = -1;
    status_code st = 0;
    const pid_t a = mvl_fork_pipes("/bin/sh", argv, &to_a, &from_a, &st);
    ASSERT_GT(a, 0);
    // Started while the parent still holds to_a and from_a, which is the moment when the second
    // child could inherit them.
    const pid_t b = mvl_fork_pipes("/bin/sh", argv, &to_b, &from_b, &st);
    ASSERT_GT(b, 0);
    ASSERT_EQ(write(to_a, "abc", 3), 3);
    close(to_a);
    std::string out;
    // The second child is still alive here. Had it inherited to_a, the first cat would see no end
    // of input, and read_all would give up after ten seconds.
    EXPECT_TRUE(read_all(from_a, &out));
    EXPECT_EQ(out, "abc");
    close(from_a);
    // Closed only now, so that the second child stays alive through the check above.
    close(to_b);
    std::string rest;
    EXPECT_TRUE(read_all(from_b, &rest));
    close(from_b);
    EXPECT_EQ(nalo_test::wait_child(a), 0);
    EXPECT_EQ(nalo_test::wait_child(b), 0);
}

TEST(ForkPipes, RefusesArgumentVectorLongerThanItsTable) {
    char word[] = "a";
    // Room for one word more than the table takes, plus the closing null.
    char* argv[FORK_PIPES_MAX_ARGS + 2];
    for (int i = 0; i < FORK_PIPES_MAX_ARGS + 1; ++i) argv[i] = word;
    argv[FORK_PIPES_MAX_ARGS + 1] = nullptr;
    // -7 is neither a descriptor nor the usual -1, so finding it unchanged proves that the refused
    // call did not touch the outputs.
    int to = -7, from = -7;
    status_code st = 0;
    // A refused start returns 0 and not a negative number; the reason is in the status.
    EXPECT_EQ(mvl_fork_pipes("/bin/true", argv, &to, &from, &st), 0);
    EXPECT_TRUE(is_errno_status(st, E2BIG));
    EXPECT_EQ(to, -7);
    EXPECT_EQ(from, -7);

    // Exactly the table's length is taken.
    argv[FORK_PIPES_MAX_ARGS] = nullptr;
    // The null moved one place forward, leaving exactly FORK_PIPES_MAX_ARGS words. Both pipe
    // pointers may be null at once.
    const pid_t pid = mvl_fork_pipes("/bin/true", argv, nullptr, nullptr, &st);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(st, STATUS_OK);
    EXPECT_EQ(nalo_test::wait_child(pid), 0);
}

TEST(ForkProcess, PassesTheArgumentAndReturnsTheChild) {
    TempDir dir;
    const std::string script = dir.write_script("exit7.sh", "exit 7\n");
    pid_t pid = 0;
    EXPECT_EQ(mvl_fork_process(&pid, "/bin/sh", script.c_str()), STATUS_OK);
    ASSERT_GT(pid, 0);
    // Exit status 7 comes from the script, so the path given as the argument did reach the shell.
    EXPECT_EQ(nalo_test::wait_child(pid), 7);

    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>("exit 5"), nullptr};
    status_code st = 0;
    const pid_t child = mvl_fork_execv("/bin/sh", argv, &st);
    ASSERT_GT(child, 0);
    EXPECT_EQ(st, STATUS_OK);
    EXPECT_EQ(nalo_test::wait_child(child), 5);
}

// A copy whose exec fails reports the program and ends with status 1, and
// never runs the caller's exit handlers.
TEST(ForkProcess, FailedExecReportsAndSkipsExitHandlers) {
    // Static, so the lambdas can use it without a capture.
    static const char* const kProgram = "/nonexistent/program";
    // The three ways to start a program, brought to one shape: each returns the process id of the
    // copy whose exec fails.
    const std::function<pid_t()> forms[] = {
        [] {
            pid_t pid = -1;
            mvl_fork_process(&pid, kProgram, "x");
            return pid;
        },
        [] {
            char* argv[] = {const_cast<char*>("program"), nullptr};
            status_code st;
            return mvl_fork_execv(kProgram, argv, &st);
        },
        [] {
            char* argv[] = {const_cast<char*>("program"), nullptr};
            int from = -1;
            status_code st;
            return mvl_fork_pipes(kProgram, argv, nullptr, &from, &st);
        },
    };
    for (const auto& start : forms) {
        ChildResult r = run_captured([&] {
            std::atexit(atexit_probe);
            const pid_t pid = start();
            // Passes on the exit status of the failed copy. 99 stands for a start that returned no
            // child, so it cannot be mistaken for the expected 1.
            return pid > 0 ? nalo_test::wait_child(pid) : 99;
        });
        EXPECT_EQ(r.status, 1);
        // The exact comparison also rules out a line from the exit handler, which is registered
        // before the fork and so inherited by the copy.
        EXPECT_EQ(r.err, std::string("No such file or directory <") + kProgram + ">\n");
    }
}

TEST(Daemon, DaemonizeDetachesAndClosesDescriptors) {
    TempDir dir;
    const std::string result = dir.file("daemon.txt");
    ChildResult r = run_captured([&] {
        std::atexit(atexit_probe);
        // A descriptor well above the standard three, to show that daemonize closes more than 0, 1
        // and 2.
        dup2(STDERR_FILENO, 50);
        const status_code st = daemonize();
        // Only the daemon gets here.
        std::string text;
        text += st == STATUS_OK ? "status ok\n" : "status bad\n";
        text += getsid(0) == getpid() ? "session leader\n" : "no session\n";
        char cwd[256] = {};
        text += std::string("cwd ") + (getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
        // umask can be read only by setting it. The call returns the mask in force before it and
        // leaves 022 for the files written below.
        text += umask(022) == 0 ? "umask 0\n" : "umask kept\n";
        text += fcntl(50, F_GETFD) == -1 ? "50 closed\n" : "50 open\n";
        for (int fd = 0; fd < 3; ++fd) {
            char link[64] = {};
            const std::string proc = "/proc/self/fd/" + std::to_string(fd);
            // readlink adds no terminator. The zeroed buffer and the one byte held back provide
            // it.
            if (readlink(proc.c_str(), link, sizeof link - 1) < 0) std::strcpy(link, "?");
            text += std::to_string(fd) + " " + link + "\n";
        }
        // Written under another name and then renamed, so the waiting test cannot find the result
        // file half written.
        const std::string tmp = result + ".tmp";
        std::ofstream(tmp) << text;
        std::rename(tmp.c_str(), result.c_str());
        return 0;
    });
    // The original process ended with 0 and without its exit handlers.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The daemon is not a child of the test process and cannot be waited for, so the test watches
    // for its file, for 20 seconds at most.
    ASSERT_TRUE(nalo_test::wait_until([&] { return std::filesystem::exists(result); }, 20000));
    EXPECT_EQ(slurp(result),
              "status ok\nsession leader\ncwd /\numask 0\n50 closed\n0 /dev/null\n1 /dev/null\n2 /dev/null\n");
}

TEST(Daemon, ForkDaemonStartsProgramDetached) {
    TempDir dir;
    const std::string result = dir.file("out");
    // The three links are read before the block is redirected, as the redirection would change
    // descriptor 1. Field 6 of the stat file is the session id; it equals the shell's own process
    // id when the shell leads its session. The final mv makes the result appear in one step.
    const std::string script = dir.write_script(
        "daemon.sh", "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                     "{ pwd; echo \"$fds\"; "
                     "[ \"$(cut -d' ' -f6 /proc/$$/stat)\" = \"$$\" ] && echo leader; } > " +
                         result + ".tmp; mv " + result + ".tmp " + result + "\n");
    // The return type is spelled out because the body ends in std::exit and has no return
    // statement to deduce it from.
    ChildResult r = run_captured([&]() -> int {
        std::atexit(atexit_probe);
        const status_code st = mvl_fork_daemon("/bin/sh", script.c_str());
        struct sigaction now {};
        // A null new action only reads the current one. The caller must find SIGCHLD at its
        // default again after the call.
        sigaction(SIGCHLD, nullptr, &now);
        const bool restored = now.sa_handler == SIG_DFL;
        // Through exit: the exit handlers of this process run once, and
        // never in its copies.
        std::exit(st == STATUS_OK && restored ? 0 : 2);
    });
    EXPECT_EQ(r.status, 0);
    // One line exactly: this process ran its handler, and none of the copies made on the way to
    // the daemon did.
    EXPECT_EQ(r.err, "atexit\n");
    ASSERT_TRUE(nalo_test::wait_until([&] { return std::filesystem::exists(result); }, 20000));
    EXPECT_EQ(slurp(result), "/\n/dev/null\n/dev/null\n/dev/null\nleader\n");
}

// ---- processes ---------------------------------------------------------------

TEST(Processes, KillAndExistence) {
    // The child sleeps until a signal ends it, so it is certain to be alive for the first check.
    const int pid = nalo_test::fork_child([] {
        pause();
        return 0;
    });
    ASSERT_GT(pid, 0);
    EXPECT_EQ(lmvl_process_exists(pid), 1);
    EXPECT_EQ(mvl_kill_process(pid), STATUS_OK);
    // wait_child reports death by a signal as 128 plus its number, here 128 + 9 = 137.
    EXPECT_EQ(nalo_test::wait_child(pid), 128 + SIGKILL);
    // Valid only after the wait. Until it has been collected, a dead child still holds its process
    // id and would count as existing.
    EXPECT_EQ(lmvl_process_exists(pid), 0);
    EXPECT_TRUE(is_errno_status(mvl_kill_process(pid), ESRCH));
    EXPECT_EQ(lmvl_process_exists(getpid()), 1);
}

// For kill(), 0 means the caller's own process group and -1 every process it may signal, while 1
// is the init process. These ids must not reach the system call. They are reported as killed with
// success and as not existing, even 1.
TEST(Processes, IdsBelowTwoAreLeftAlone) {
    struct {
        pid_t pid;
        status_code kill;
        int exists;
    } cases[] = {{0, STATUS_OK, 0}, {1, STATUS_OK, 0}, {-1, STATUS_OK, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pid);
        EXPECT_EQ(mvl_kill_process(c.pid), c.kill);
        EXPECT_EQ(lmvl_process_exists(c.pid), c.exists);
    }
}

TEST(Processes, MaxOpenFilesIsTheLimit) { EXPECT_EQ(max_open_files(), static_cast<int>(sysconf(_SC_OPEN_MAX))); }

TEST(Processes, CopyFirstArgument) {
    char a0[] = "prog", a1[] = "abcdef";
    char* argv[] = {a0, a1, nullptr};
    struct {
        int argc;
        std::size_t size;
        // The size includes the terminator: 7 just fits "abcdef", 4 leaves "abc" and 1 leaves an
        // empty string. With argc 1 the result is empty although argv[1] is there, so argc
        // decides.
        const char* expected;
    } cases[] = {{1, 10, ""}, {2, 10, "abcdef"}, {2, 7, "abcdef"}, {2, 4, "abc"}, {2, 1, ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        char out[16];
        // Filled with a letter, so an output that was never written cannot pass for an empty
        // string.
        std::memset(out, 'Z', sizeof out);
        copy_first_argument(out, c.size, c.argc, argv);
        EXPECT_STREQ(out, c.expected);
    }
}

// ---- users ---------------------------------------------------------------------

TEST(Users, NameInEnvList) {
    // Extra blanks before, between and after the names must not matter. Names match as whole words
    // in either case: "op" and "operator" both fail against "Oper", the empty name does not match
    // a gap, and a name with blanks does not match across two words.
    setenv("NALO_TEST_USER_LIST", "  root  Oper ", 1);
    setenv("NALO_TEST_EMPTY_LIST", "", 1);
    unsetenv("NALO_TEST_UNSET_LIST");
    struct {
        const char* variable;
        const char* name;
        int expected;
    } cases[] = {
        {"NALO_TEST_USER_LIST", "oper", 1},     {"NALO_TEST_USER_LIST", "OPER", 1},
        {"NALO_TEST_USER_LIST", "op", 0},       {"NALO_TEST_USER_LIST", "operator", 0},
        {"NALO_TEST_USER_LIST", "ROOT", 1},     {"NALO_TEST_USER_LIST", "", 0},
        {"NALO_TEST_USER_LIST", nullptr, 0},    {"NALO_TEST_USER_LIST", "root  Oper", 0},
        {"NALO_TEST_EMPTY_LIST", "oper", 0},    {"NALO_TEST_UNSET_LIST", "oper", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.variable) + " " + (c.name ? c.name : "(null)"));
        EXPECT_EQ(name_in_env_list(c.variable, c.name), c.expected);
    }
    unsetenv("NALO_TEST_USER_LIST");
    unsetenv("NALO_TEST_EMPTY_LIST");
}

TEST(Users, OperatorAndObserverLists) {
    // The environment is changed in a child, so neither list is left behind for other tests.
    ChildResult r = run_captured([] {
        setenv("NALO_OPERATORS", "alice bob", 1);
        setenv("NALO_OBSERVERS", "carol", 1);
        const bool ok = is_operator_user("Bob") && !is_operator_user("carol") && is_observer_user("CAROL") &&
                        !is_observer_user("alice");
        unsetenv("NALO_OBSERVERS");
        // carol was accepted before the variable was removed and must be refused now, so the list
        // is looked up again on each call.
        return ok && !is_observer_user("carol") ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0);
}

TEST(Users, UserNameOfTheRealUser) {
    ChildResult r = run_captured([] {
        const passwd* pw = getpwuid(getuid());
        if (!pw) return 10;
        // Copied before mvl_username() runs, because getpwuid returns storage that a later lookup
        // may overwrite. Longer account names are compared up to USER_NAME_MAX characters.
        const std::string expected = std::string(pw->pw_name).substr(0, USER_NAME_MAX);
        const char* name = mvl_username();
        if (!name || expected != name) return 11;
        // Compares pointers, not text: the second call must return the same stored string.
        if (mvl_username() != name) return 12;  // cached
        return is_root_user() == (expected == "root" ? 1 : 0) ? 0 : 13;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// ---- privileges and priority ----------------------------------------------------

TEST(Privileges, EffectiveIdsKeepSavedRoot) {
    if (!is_root()) GTEST_SKIP() << "needs root";
    ChildResult r = run_captured([] {
        if (set_effective_ids(NOBODY, NOGROUP) != STATUS_OK) return 10;
        // Only the effective ids moved. Root stays in the saved ids, and that is what lets
        // run_as_root() succeed next.
        if (ids_text() != "uid 0/65534/0 gid 0/65534/0") return 11;
        if (run_as_root() != STATUS_OK) return 12;
        return ids_text() == "uid 0/0/0 gid 0/0/0" ? 0 : 13;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(Privileges, RealUserOfASetUidStart) {
    if (!is_root()) GTEST_SKIP() << "needs root";
    ChildResult r = run_captured([] {
        if (!become_setuid_nobody()) return 10;
        if (run_as_real_user() != STATUS_OK) return 11;
        // The effective ids took the value of the real ones, while the saved ids remain root.
        return ids_text() == "uid 65534/65534/0 gid 65534/65534/0" ? 0 : 12;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(Privileges, RootRefusedWithoutSavedRoot) {
    if (!is_root()) GTEST_SKIP() << "needs root";
    ChildResult r = run_captured([] {
        if (setpriority(PRIO_PROCESS, 0, 10) != 0) return 10;
        // The groups go first: once the user ids are given up, the process may no longer change
        // its groups. Setting all three ids of each kind leaves no way back to root.
        if (setresgid(NOGROUP, NOGROUP, NOGROUP) != 0 || setresuid(NOBODY, NOBODY, NOBODY) != 0) return 11;
        if (run_as_root() != PRIV_NO_ROOT) return 12;
        // Lowering the nice value needs root, which cannot be had.
        if (mvl_setpriority(5) != PRIV_NO_ROOT) return 13;
        // The refused call must leave the nice value at the 10 set above.
        return getpriority(PRIO_PROCESS, 0) == 10 ? 0 : 14;
    });
    EXPECT_EQ(r.status, 0);
}

// Without the operating account the return from root fails: reported, and
// the process drops to its real user instead of staying root.
TEST(Privileges, FailedReturnFromRootDropsToRealUser) {
    if (!is_root()) GTEST_SKIP() << "needs root";
    // The test relies on the account lookup failing, so it has nothing to check where the account
    // exists.
    if (operator_account_exists()) GTEST_SKIP() << "this machine has the operator account";
    ChildResult r = run_captured([] {
        if (!become_setuid_nobody()) return 10;
        if (run_as_operator() != PRIV_NO_OPERATOR) return 11;
        // Both effective ids must have moved to the real user, not just the user id.
        if (ids_text() != "uid 65534/65534/0 gid 65534/65534/0") return 12;
        // Root can still be had for the next privileged step.
        return run_as_root() == STATUS_OK && geteuid() == 0 ? 0 : 13;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "getpwnam(): Could not lookup UID for 'operator'\n");
}

TEST(Privileges, FailedReturnAsRealRootIsReported) {
    // The real user must be root as well. Falling back to the real user then leaves the effective
    // id at 0, which is why the test expects 0 below.
    if (!is_root() || getuid() != 0) GTEST_SKIP() << "needs real root";
    if (operator_account_exists()) GTEST_SKIP() << "this machine has the operator account";
    ChildResult r = run_captured([] { return run_as_operator() == PRIV_NO_OPERATOR && geteuid() == 0 ? 0 : 1; });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "getpwnam(): Could not lookup UID for 'operator'\n");
}

// Raising the own nice value needs no privilege.
TEST(Priority, SetsTheNiceValue) {
    ChildResult r = run_captured([] {
        // -1 is a valid nice value as well as the error result of getpriority, so errno is cleared
        // first and tells the two apart.
        errno = 0;
        const int before = getpriority(PRIO_PROCESS, 0);
        if (errno != 0) return 10;
        // 19 is the highest nice value. Starting from 0 the test asks for 3, and starting from 17
        // it asks for 19 instead of 20.
        const int wanted = before + 3 > 19 ? 19 : before + 3;
        if (mvl_setpriority(wanted) != STATUS_OK) return 11;
        return getpriority(PRIO_PROCESS, 0) == wanted ? 0 : 12;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// Lowering the nice value goes through root and back; with no operating
// account the way back ends at the real user, not at root.
TEST(Priority, RaisedThroughRootAndNeverLeftAsRoot) {
    if (!is_root()) GTEST_SKIP() << "needs root";
    if (operator_account_exists()) GTEST_SKIP() << "this machine has the operator account";
    ChildResult r = run_captured([] {
        if (setpriority(PRIO_PROCESS, 0, 10) != 0) return 10;
        if (!become_setuid_nobody()) return 11;
        // Gives up effective root but keeps it as the saved id, so the call below has to fetch
        // root back by itself.
        if (set_effective_ids(NOBODY, NOGROUP) != STATUS_OK) return 12;
        // The new priority is set, but the way back to the operating account fails and is
        // reported. The caller gets STATUS_SIGNALLED instead of STATUS_OK.
        if (mvl_setpriority(5) != STATUS_SIGNALLED) return 13;
        if (getpriority(PRIO_PROCESS, 0) != 5) return 14;
        return ids_text() == "uid 65534/65534/0 gid 65534/65534/0" ? 0 : 15;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "getpwnam(): Could not lookup UID for 'operator'\n");
}

TEST(Processes, ExistenceCheckRefusedIsReported) {
    if (!is_root()) GTEST_SKIP() << "needs root";
    // Taken before the fork: inside the child, getpid() would name the child itself, which it is
    // always allowed to signal.
    const pid_t parent = getpid();
    ChildResult r = run_captured([parent] {
        if (setresgid(NOGROUP, NOGROUP, NOGROUP) != 0 || setresuid(NOBODY, NOBODY, NOBODY) != 0) return 10;
        // The result becomes the exit status. The expected 0 means that a process the caller may
        // not signal is answered as not existing, although it is running; the report is the only
        // sign of the refusal.
        return lmvl_process_exists(parent);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Operation not permitted <lmvl_process_exists(" + std::to_string(parent) + ")>\n");
}
