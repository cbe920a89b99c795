// Child processes, privileges, priority and user lists.
//
// Starts programs (plain, with an argument vector, with pipes, as daemons),
// tests and kills processes, moves the effective identity between the
// suite's operating account ("operator", group "users") and root, sets the
// process priority, and answers whether a user is an operator or observer.
//
// A forked copy that does not reach exec ends with _exit: a copy of the
// caller must never run the caller's exit handlers.
//
// Process-wide state: the looked-up operator uid, "users" gid and real
// user's uid, and the real user's name; cached for the life of the process,
// one thread, no lock.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "services/status.h"

constexpr int FORK_PIPES_MAX_ARGS = 12;  // caller's entries mvl_fork_pipes takes
constexpr int USER_NAME_MAX = 20;

constexpr status_code PRIV_NO_OPERATOR_UID = 0x6B0005;  // "Could not run with 'operator' UID"
constexpr status_code PRIV_NO_USERS_GID = 0x6B000A;     // "Could not run with 'users' GID"
constexpr status_code PRIV_NO_ROOT = 0x6B000B;          // "Could not run with 'root' UID"
constexpr status_code PRIV_NO_OPERATOR = 0x6B000C;      // "getpwnam(): Could not lookup UID for 'operator'"
constexpr status_code PRIV_NO_USERS = 0x6B000D;         // "getgrnam(): Could not lookup GID for 'users'"
constexpr status_code DAEMON_NO_STDIO = 0x6B0018;       // "Could not open daemon STDIO file descriptors"
constexpr status_code DAEMON_NOT_STARTED = 0x6B0054;    // "Process failed to start properly"

// Runs program with the argument list (program, argument).
status_code mvl_fork_process(pid_t* pid, const char* program, const char* argument);
// Runs program with argv (null-terminated); returns the child's id, -1 when
// none was made.
pid_t mvl_fork_execv(const char* program, char* const argv[], status_code* status);
// Runs program with argv (at most FORK_PIPES_MAX_ARGS entries), "-pipe" and
// the child's descriptor numbers (reading end when to_child is asked for,
// then writing end when from_child is). Returns the child's id; 0 when no
// child was started before the fork (a pipe failed, argv too long: E2BIG);
// -1 when the fork failed.
pid_t mvl_fork_pipes(const char* program, char* const argv[], int* to_child, int* from_child,
                     status_code* status);
// SIGKILL; ids below 2 are ignored with 1.
status_code mvl_kill_process(pid_t pid);
int lmvl_process_exists(pid_t pid);
// The caller continues as a session leader in "/" with umask 0 and
// /dev/null on 0-2; the original process ends with _exit(0).
status_code daemonize();
// Starts program with one argument as a daemon; waits a bounded time for the
// intermediate process to end.
status_code mvl_fork_daemon(const char* program, const char* argument);
int max_open_files();
void copy_first_argument(char* destination, std::size_t size, int argc, char* const argv[]);

status_code set_effective_ids(uid_t uid, gid_t gid);
// When the return fails while the process runs as root, the failure is
// reported and the process drops to its real user and group (saved ids stay
// 0, so root can be had again); the failure is still returned.
status_code run_as_operator();
status_code run_as_real_user();
status_code run_as_root();
status_code mvl_setpriority(int priority);

// The real user's name (cached, at most USER_NAME_MAX characters), or null.
const char* mvl_username();
int is_root_user();
// 1 when the variable's blank-separated words hold name, case ignored.
int name_in_env_list(const char* variable, const char* name);
int is_operator_user(const char* name);
int is_observer_user(const char* name);
