// Child processes, privileges, priority and user lists.
//
// Owns the cached operator uid, "users" gid, real user's uid and name
// (looked up once, kept for the life of the process; one thread, no lock)
// and the child-ended flag of mvl_fork_daemon, which its SIGCHLD reaper
// sets in signal context.
#include "services/processes.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "services/timers.h"

namespace {

constexpr uid_t NO_UID = static_cast<uid_t>(-1);
constexpr gid_t NO_GID = static_cast<gid_t>(-1);

uid_t g_operator_uid = NO_UID;
gid_t g_users_gid = NO_GID;
uid_t g_real_uid = NO_UID;
char g_user_name[USER_NAME_MAX + 1];
bool g_user_known = false;

std::atomic<int> g_child_ended{0};

// The intermediate process of a daemon start ends at once; 10 s is ample,
// and a wedged start must not hang the caller for ever.
constexpr int DAEMON_WAIT_STEP_US = 20000;
constexpr int DAEMON_WAIT_STEPS = 500;

// argv + "-pipe" + two descriptor numbers + the end.
constexpr int FORK_PIPES_TABLE = FORK_PIPES_MAX_ARGS + 4;

// The copy about to exec: SIGPIPE is ignored in this process, and an
// ignored disposition would survive exec into the program; so would a
// blocked mask (a caller may hold SIGCHLD blocked while it waits for this
// child).
void prepare_exec() {
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

// A forked copy whose exec failed reports through the caller's hook and
// ends without the caller's exit handlers.
[[noreturn]] void exec_failed(const char* program) {
    signal_message0(errno_status(errno, 2, "%s", program));
    std::fflush(nullptr);
    _exit(1);
}

void close_reported(int fd) {
    if (fd >= 0 && close(fd) != 0) std::perror("close");
}

void close_quiet(int fd) {
    if (fd >= 0) close(fd);
}

void daemon_reaper(int) {
    const int saved = errno;
    int status;
    while (waitpid(-1, &status, WNOHANG) > 0) g_child_ended = 1;
    errno = saved;
}

// Leaving root failed: never stay root silently. Drop to the real identity
// (saved ids stay 0, so run_as_root still works) unless that is root too.
void refuse_to_stay_root(status_code failure) {
    if (geteuid() != 0) return;
    signal_message0(failure);
    if (getuid() == 0) return;
    const status_code back = set_effective_ids(getuid(), getgid());
    if (back != STATUS_OK) signal_message0(back);
}

}  // namespace

status_code mvl_fork_process(pid_t* pid, const char* program, const char* argument) {
    const pid_t child = fork();
    if (child < 0) return errno_status(errno, 1, "mvl_fork_process()");
    if (child == 0) {
        prepare_exec();
        execl(program, program, argument, static_cast<char*>(nullptr));
        exec_failed(program);
    }
    if (pid) *pid = child;
    return STATUS_OK;
}

pid_t mvl_fork_execv(const char* program, char* const argv[], status_code* status) {
    const pid_t child = fork();
    if (child < 0) {
        if (status) *status = errno_status(errno, 1, "mvl_fork_execv()");
        return -1;
    }
    if (child == 0) {
        prepare_exec();
        execv(program, argv);
        exec_failed(program);
    }
    if (status) *status = STATUS_OK;
    return child;
}

pid_t mvl_fork_pipes(const char* program, char* const argv[], int* to_child, int* from_child,
                     status_code* status) {
    status_code ignored;
    if (!status) status = &ignored;
    int count = 0;
    while (argv && argv[count]) {
        if (count == FORK_PIPES_MAX_ARGS) {
            *status = errno_status(E2BIG, 2, "%s", program);
            return 0;
        }
        ++count;
    }
    // Close-on-exec: the parent's ends must not leak into later children
    // (a leaked writing end would keep a child from ever seeing EOF). The
    // child passes on duplicates of its own ends, which stay open.
    int down[2] = {-1, -1};  // [0] child reads, [1] parent writes
    int up[2] = {-1, -1};    // [0] parent reads, [1] child writes
    if (to_child && pipe2(down, O_CLOEXEC) != 0) {
        *status = errno_status(errno, 2, "%s", program);
        return 0;
    }
    if (from_child && pipe2(up, O_CLOEXEC) != 0) {
        *status = errno_status(errno, 2, "%s", program);
        close_quiet(down[0]);
        close_quiet(down[1]);
        return 0;
    }
    const pid_t child = fork();
    if (child < 0) {
        *status = errno_status(errno, 2, "%s", program);
        for (int fd : {down[0], down[1], up[0], up[1]}) close_quiet(fd);
        return -1;
    }
    if (child == 0) {
        close_quiet(down[1]);
        close_quiet(up[0]);
        char* args[FORK_PIPES_TABLE];
        int n = 0;
        for (; n < count; ++n) args[n] = argv[n];
        static char pipe_word[] = "-pipe";
        args[n++] = pipe_word;
        char read_text[16];
        char write_text[16];
        if (down[0] >= 0) {
            const int fd = dup(down[0]);
            if (fd < 0) exec_failed(program);
            std::snprintf(read_text, sizeof read_text, "%d", fd);
            args[n++] = read_text;
        }
        if (up[1] >= 0) {
            const int fd = dup(up[1]);
            if (fd < 0) exec_failed(program);
            std::snprintf(write_text, sizeof write_text, "%d", fd);
            args[n++] = write_text;
        }
        args[n] = nullptr;
        prepare_exec();
        execv(program, args);
        exec_failed(program);
    }
    close_reported(down[0]);
    close_reported(up[1]);
    if (to_child) *to_child = down[1];
    if (from_child) *from_child = up[0];
    *status = STATUS_OK;
    return child;
}

status_code mvl_kill_process(pid_t pid) {
    if (pid < 2) return STATUS_OK;
    if (kill(pid, SIGKILL) != 0) return errno_status(errno, 2, "mvl_kill_process(%d)", pid);
    return STATUS_OK;
}

int lmvl_process_exists(pid_t pid) {
    if (pid < 2) return 0;
    if (kill(pid, 0) == 0) return 1;
    if (errno != ESRCH) signal_message0(errno_status(errno, 2, "lmvl_process_exists(%d)", pid));
    return 0;
}

status_code daemonize() {
    const pid_t child = fork();
    if (child < 0) return errno_status0(errno);
    // The original process ends without its exit handlers: they belong to
    // the daemon that carries on.
    if (child > 0) _exit(0);
    setsid();
    if (chdir("/") != 0) {
        // "/" always exists; a refusal leaves the old directory.
    }
    umask(0);
    const int limit = max_open_files();
    if (limit > 0 && close_range(0, static_cast<unsigned>(limit - 1), 0) != 0) {
        for (int fd = 0; fd < limit; ++fd) close(fd);
    }
    const int in = open("/dev/null", O_RDWR);
    const int out = open("/dev/null", O_RDWR);
    const int err = open("/dev/null", O_RDWR);
    if (in != 0 || out != 1 || err != 2) return DAEMON_NO_STDIO;
    return STATUS_OK;
}

status_code mvl_fork_daemon(const char* program, const char* argument) {
    struct sigaction reaper {};
    struct sigaction previous {};
    reaper.sa_handler = daemon_reaper;
    reaper.sa_flags = SA_RESTART;
    sigemptyset(&reaper.sa_mask);
    if (sigaction(SIGCHLD, &reaper, &previous) != 0) return errno_status(errno, 1, "mvl_fork_daemon/sigaction()");
    g_child_ended = 0;
    const pid_t child = fork();
    if (child < 0) {
        const int err = errno;
        sigaction(SIGCHLD, &previous, nullptr);
        return errno_status(err, 1, "mvl_fork_process()");
    }
    if (child == 0) {
        const status_code st = daemonize();
        if (st != STATUS_OK) {
            signal_message0(st);
            std::fflush(nullptr);
            _exit(1);
        }
        prepare_exec();
        execl(program, program, argument, static_cast<char*>(nullptr));
        exec_failed(program);
    }
    for (int step = 0; step < DAEMON_WAIT_STEPS && !g_child_ended; ++step) mvl_microSleep(DAEMON_WAIT_STEP_US);
    sigaction(SIGCHLD, &previous, nullptr);
    return g_child_ended ? STATUS_OK : DAEMON_NOT_STARTED;
}

int max_open_files() {
    errno = 0;
    const long n = sysconf(_SC_OPEN_MAX);
    if (n < 0) {
        if (errno != 0) signal_message0(errno_status(errno, 1, "sysconfig(_SC_OPEN_MAX)"));
        return 257;
    }
    return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}

void copy_first_argument(char* destination, std::size_t size, int argc, char* const argv[]) {
    if (!destination || size == 0) return;
    destination[0] = '\0';
    if (argc > 1 && argv && argv[1]) {
        std::strncpy(destination, argv[1], size - 1);
        destination[size - 1] = '\0';
    }
}

status_code set_effective_ids(uid_t uid, gid_t gid) {
    if (setresgid(NO_GID, gid, 0) != 0 && setresgid(NO_GID, gid, NO_GID) != 0) return PRIV_NO_USERS_GID;
    if (setresuid(NO_UID, uid, 0) != 0 && setresuid(NO_UID, uid, NO_UID) != 0) return PRIV_NO_OPERATOR_UID;
    return STATUS_OK;
}

status_code run_as_operator() {
    status_code st = STATUS_OK;
    if (g_operator_uid == NO_UID) {
        if (const passwd* pw = getpwnam("operator")) g_operator_uid = pw->pw_uid;
        else st = PRIV_NO_OPERATOR;
    }
    if (st == STATUS_OK && g_users_gid == NO_GID) {
        if (const group* gr = getgrnam("users")) g_users_gid = gr->gr_gid;
        else st = PRIV_NO_USERS;
    }
    if (st == STATUS_OK) st = set_effective_ids(g_operator_uid, g_users_gid);
    if (st != STATUS_OK) refuse_to_stay_root(st);
    return st;
}

status_code run_as_real_user() {
    if (g_real_uid == NO_UID) {
        const char* name = mvl_username();
        const passwd* pw = name ? getpwnam(name) : nullptr;
        if (!pw) return PRIV_NO_OPERATOR;
        g_real_uid = pw->pw_uid;
    }
    return set_effective_ids(g_real_uid, getgid());
}

status_code run_as_root() {
    // Looked up now so that the cache is filled under the normal identity.
    mvl_username();
    // The user first: as root the group change is always allowed.
    if (setresuid(NO_UID, 0, NO_UID) != 0 || setresgid(NO_GID, 0, NO_GID) != 0) return PRIV_NO_ROOT;
    return STATUS_OK;
}

status_code mvl_setpriority(int priority) {
    if (setpriority(PRIO_PROCESS, 0, priority) == 0) return STATUS_OK;
    const status_code root = run_as_root();
    if (root != STATUS_OK) return root;
    const int again = setpriority(PRIO_PROCESS, 0, priority);
    const int err = errno;
    const status_code back = run_as_operator();
    if (again != 0) return errno_status(err, 2, "mvl_setpriority(%d)", priority);
    // run_as_operator has reported why the process could not leave root.
    if (back != STATUS_OK) return STATUS_SIGNALLED;
    return STATUS_OK;
}

const char* mvl_username() {
    if (g_user_known) return g_user_name;
    errno = 0;
    const passwd* pw = getpwuid(getuid());
    if (!pw) {
        // A missing entry leaves errno 0, which would read as success.
        signal_message0(errno_status(errno != 0 ? errno : ENOENT, 1, "mvl_username()"));
        return nullptr;
    }
    std::strncpy(g_user_name, pw->pw_name, USER_NAME_MAX);
    g_user_name[USER_NAME_MAX] = '\0';
    g_user_known = true;
    return g_user_name;
}

int is_root_user() {
    const char* name = mvl_username();
    return name && std::strcmp(name, "root") == 0 ? 1 : 0;
}

int name_in_env_list(const char* variable, const char* name) {
    if (!name || name[0] == '\0' || !variable) return 0;
    const char* list = std::getenv(variable);
    if (!list) return 0;
    const std::size_t length = std::strlen(name);
    const char* p = list;
    while (*p) {
        while (*p == ' ') ++p;
        const char* word = p;
        while (*p && *p != ' ') ++p;
        const std::size_t n = static_cast<std::size_t>(p - word);
        if (n == length && strncasecmp(word, name, n) == 0) return 1;
    }
    return 0;
}

int is_operator_user(const char* name) { return name_in_env_list("NALO_OPERATORS", name); }

int is_observer_user(const char* name) { return name_in_env_list("NALO_OBSERVERS", name); }
