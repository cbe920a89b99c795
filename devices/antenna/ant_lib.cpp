// Antenna library start and end (see ant_lib.h), the client types and the
// texts of facility 0x64.
//
// Process-wide state: the one attachment (type, flags, segment, history
// handles). The segment's own words are shared with every process of the
// antenna system; the process-id slots of unique roles are claimed with a
// compare-and-swap so two starters can never both hold one.
#include "devices/antenna/ant_lib.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/config_lib.h"
#include "devices/antenna/ant_cluster.h"
#include "services/processes.h"
#include "services/shmem.h"
#include "services/timers.h"

namespace {

struct ant_message {
    status_code status;
    const char* text;
};

// One row per message, ascending; numbers without a row have no text.
constexpr ant_message k_ant_messages[] = {
    {0x640001, "ANT Internal Error"},
    {0x640002, "Antenna transmit format not recognized"},
    {0x640003, "Antenna device name is invalid"},
    {0x640004, "Bad antenna logfile format"},
    {0x640005, "Antenna receive format not recognized"},
    {0x64000B, "Bad history timespan requested"},
    {0x64000C, "Client status packet has invalid unit"},
    {0x64000D, "Client status packet has the wrong size"},
    {0x64000E, "Client status packet busy"},
    {0x64000F, "Error reading BITE configuration file"},
    {0x640015, "Attempt to change client type"},
    {0x640016, "Invalid client type"},
    {0x640017, "Antenna network receive process had an error"},
    {0x640018, "Antenna RCV process had an error"},
    {0x640019, "Antenna XMT process had an error"},
    {0x64001F, "Bad INU RPH, %s"},
    {0x640020, "INU OK RPH, %s"},
    {0x640021, "Antenna daemon is already running"},
    {0x640022, "Error trying to launch the antenna daemon"},
    {0x640023, "Antenna library has been shut down"},
    {0x640024, "System has no antenna"},
    {0x640025, "Antenna daemon not started"},
    {0x640026, "Bad angle, %s"},
    {0x640029, "Angles OK, %s"},
    {0x64002A, "Cannot run antenna chatting via AntExport"},
    {0x64002B, "Remote antenna driver did not start properly"},
    {0x64002C, "Unknown packets/protocol from remote antenna driver"},
    {0x64002D, "AntExport rejected the connection"},
    {0x640033, "Setup has changed, please run qant"},
    {0x640034, "Error reading antenna setup file"},
    {0x640035, "ANT_MANUAL_SETUP structure size is incorrect"},
    {0x640036, "Bad arg to AntSet"},
    {0x640037, "Attempt to start simulator before antenna"},
    {0x64003E, "Attempt to power up two RCV processes"},
    {0x64003F, "Attempt to power up two SIM_RCV processes"},
    {0x640040, "Attempt to power up two SIM_XMT processes"},
    {0x640041, "Attempt to power up two XMT processes"},
    {0x640047, "Attempt to power up two LOG processes"},
    {0x640048, "Attempt to run two chatting programs"},
    {0x640049, "Only the controlling host can initiate chatting"},
    {0x64004A, "Extended header dynamic link to %s failed"},
    {0x64004B, "Extended header dynamic link to %s OK"},
};
static_assert(sizeof k_ant_messages / sizeof k_ant_messages[0] == 42);

constexpr bool ascending() {
    for (std::size_t i = 1; i < sizeof k_ant_messages / sizeof k_ant_messages[0]; ++i)
        if (k_ant_messages[i].status <= k_ant_messages[i - 1].status) return false;
    return true;
}
static_assert(ascending());

constexpr const char* k_type_names[] = {"CLI", "XMT0", "RCV0", "XMT1", "RCV1", "SIMX", "SIMR",
                                        "QMT", "KVX",  "STOP", "EXP",  "CHAT", "LOG",  "STRT"};
static_assert(sizeof k_type_names / sizeof k_type_names[0] == ANT_STRT + 1);

struct process_state {
    ant_client_type type = ANT_CLI;
    bool attached = false;
    bool simulator = false;
    bool borrowed = false;  // a test's segment: nothing to release
    AntCluster* segment = nullptr;
    std::uint32_t size = 0;
    int segment_id = -1;
    tseries_handle angles;
    tseries_handle inu;
};
process_state g;

int g_service_wait_ms = ANT_SERVICE_WAIT_MS_DEFAULT;

// History lock call-backs. The lock is skipped once a "STOP" client has
// shut the library down; the unlock goes by what this process holds, so a
// lock taken before the flag was set is still released.
void lock_angles(tseries_handle*, std::uint32_t) {
    if (g.segment && !g.segment->shut_down) lock_sem(ANT_LOCK_ANGLES);
}
void unlock_angles() {
    if (sem_is_held(ANT_LOCK_ANGLES) == 1) unlock_sem(ANT_LOCK_ANGLES);
}
void lock_inu(tseries_handle*, std::uint32_t) {
    if (g.segment && !g.segment->shut_down) lock_sem(ANT_LOCK_INU);
}
void unlock_inu() {
    if (sem_is_held(ANT_LOCK_INU) == 1) unlock_sem(ANT_LOCK_INU);
}

void bind_histories() {
    tseries_bind(&g.angles, ant_history(g.segment->angle_history), lock_angles, unlock_angles);
    tseries_bind(&g.inu, ant_history(g.segment->inu_history), lock_inu, unlock_inu);
}

std::int32_t* role_slot(AntCluster* c, ant_client_type type) {
    switch (type) {
        case ANT_XMT0: return &c->channel1.xmt_pid;
        case ANT_RCV0: return &c->channel1.rcv_pid;
        case ANT_XMT1: return &c->channel2.xmt_pid;
        case ANT_RCV1: return &c->channel2.rcv_pid;
        case ANT_SIMX: return &c->simx_pid;
        case ANT_SIMR: return &c->simr_pid;
        case ANT_CHAT: return &c->chat_pid;
        case ANT_LOG: return &c->log_pid;
        default: return nullptr;
    }
}

// Claims the slot for this process: 0 -> pid, or a gone process's id ->
// pid for the roles whose detach clears their slot. "LOG" keeps its slot
// after its process ended, so a stale id still refuses a second logger.
bool claim_slot(std::int32_t* slot, ant_client_type type) {
    std::atomic_ref<std::int32_t> ref(*slot);
    const std::int32_t self = static_cast<std::int32_t>(getpid());
    for (;;) {
        std::int32_t seen = 0;
        if (ref.compare_exchange_strong(seen, self)) return true;
        if (type == ANT_LOG || lmvl_process_exists(seen)) return false;
        if (ref.compare_exchange_strong(seen, self)) return true;
        // Someone else changed it between the two tries: look again.
    }
}

void release_slot(std::int32_t* slot) {
    std::atomic_ref<std::int32_t> ref(*slot);
    std::int32_t self = static_cast<std::int32_t>(getpid());
    ref.compare_exchange_strong(self, 0);
}

status_code map_segment(std::uint16_t* created) {
    void* address = nullptr;
    std::uint32_t size = 0;
    int id = -1;
    const status_code st = mvl_shmem_map(ANT_CLUSTER_BYTES, ANT_SEGMENT_NAME, 1, &address, &size, &id, created);
    if (st != STATUS_OK) return st;
    g.segment = static_cast<AntCluster*>(address);
    g.size = size;
    g.segment_id = id;
    return STATUS_OK;
}

status_code unmap_segment() {
    status_code st = STATUS_OK;
    if (g.segment && !g.borrowed) st = mvl_shmem_unmap(g.segment, g.size, g.segment_id);
    g.segment = nullptr;
    g.angles = {};
    g.inu = {};
    return st;
}

// AntLibDetach: the own slot, the cluster for "STOP", then the segment.
status_code detach() {
    if (g.segment) {
        if (std::int32_t* slot = role_slot(g.segment, g.type); slot && g.type != ANT_LOG) release_slot(slot);
    }
    status_code st = STATUS_OK;
    if (g.type == ANT_STOP && sem_cluster_defined(ANT_SEM_CLUSTER)) {
        const status_code k = kill_sem_set(ANT_SEM_CLUSTER);
        if (k != STATUS_OK) st = k;
    }
    const status_code u = unmap_segment();
    if (u != STATUS_OK) st = u;
    g.attached = false;
    g.simulator = false;
    return st;
}

// On the error path only a failed detach is reported.
status_code fail_attached(status_code status) {
    const status_code d = detach();
    if (d != STATUS_OK) signal_message0(d);
    return status;
}

// Runs NALO_BIN's "sant" by absolute path, no shell, and waits for it with
// a bound. SIGCHLD stays blocked from the fork to the end of the wait, so a
// child reaper of the process cannot take the exit status.
status_code run_service() {
    const char* bin = std::getenv("NALO_BIN");
    if (!bin || !*bin) return status_with_args(0x6B004A, 2, "%s", "NALO_BIN");
    std::string path = bin;
    if (path.back() != '/') path += '/';
    path += ANT_SERVICE_PROGRAM;
    if (path.size() >= PATH_MAX) return errno_status(ENAMETOOLONG, 2, "%s", ANT_SERVICE_PROGRAM);
    if (access(path.c_str(), X_OK) != 0) return errno_status(errno, 2, "%s", ANT_SERVICE_PROGRAM);

    sigset_t block;
    sigset_t previous;
    sigemptyset(&block);
    sigaddset(&block, SIGCHLD);
    sigprocmask(SIG_BLOCK, &block, &previous);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    status_code st = STATUS_OK;
    const pid_t child = mvl_fork_execv(path.c_str(), argv, &st);
    if (child < 0) {
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        return st == STATUS_OK ? errno_status(EAGAIN, 2, "%s", ANT_SERVICE_PROGRAM) : st;
    }
    int status = 0;
    pid_t done = 0;
    constexpr int STEP_MS = 10;
    for (int waited = 0; waited <= g_service_wait_ms; waited += STEP_MS) {
        done = waitpid(child, &status, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR)) break;
        mvl_microSleep(STEP_MS * 1000);
    }
    if (done != child) {
        // Past the bound: the start is abandoned, and the child not left.
        kill(child, SIGKILL);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        return ANT_LAUNCH_FAILED;
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return ANT_LAUNCH_FAILED;
    return STATUS_OK;
}

// Setup check of plain clients on an existing segment.
status_code check_setup(ant_client_type type) {
    if (type != ANT_CLI && type != ANT_QMT && type != ANT_KVX && type != ANT_EXP && type != ANT_CHAT)
        return STATUS_OK;
    const AntCluster* c = g.segment;
    // Receive 0, transmit 0, receive 1, transmit 1: the order the words are read.
    if (c->channel1.rcv_expected && c->channel1.rcv_pid == 0) return ANT_RCV_ERROR;
    if (c->channel1.xmt_expected && c->channel1.xmt_pid == 0) return ANT_XMT_ERROR;
    if (c->channel2.rcv_expected && c->channel2.rcv_pid == 0) return ANT_RCV_ERROR;
    if (c->channel2.xmt_expected && c->channel2.xmt_pid == 0) return ANT_XMT_ERROR;
    ant_manual_setup scratch;
    const status_code st = ant_setup_read(&scratch);
    if (st != STATUS_OK) return st;
    if (std::memcmp(&scratch, &c->file_setup, sizeof scratch) != 0) return ANT_SETUP_CHANGED;
    if (type == ANT_CHAT) {
        if (c->setup.iInterfaceType == 2) return ANT_NO_CHAT_EXPORT;
        if (c->setup.lControllingHost == 0) return ANT_NOT_CONTROLLING;
    }
    return STATUS_OK;
}

// Step 4 for one type; 1 to go on, else the refusal (nothing registered).
status_code register_role(ant_client_type type, bool fresh) {
    AntCluster* c = g.segment;
    switch (type) {
        case ANT_XMT0:
        case ANT_XMT1:
            if (fresh) return ANT_NOT_STARTED;
            return claim_slot(role_slot(c, type), type) ? STATUS_OK : ANT_TWO_XMT;
        case ANT_RCV0:
        case ANT_RCV1:
            if (fresh) return ANT_NOT_STARTED;
            return claim_slot(role_slot(c, type), type) ? STATUS_OK : ANT_TWO_RCV;
        case ANT_SIMX:
        case ANT_SIMR:
            if (fresh) return ANT_SIM_BEFORE_ANT;
            if (!claim_slot(role_slot(c, type), type)) return type == ANT_SIMX ? ANT_TWO_SIMX : ANT_TWO_SIMR;
            g.simulator = true;
            return STATUS_OK;
        case ANT_STOP:
            if (fresh) return ANT_NOT_STARTED;
            c->shut_down = 1;
            return STATUS_OK;
        case ANT_CHAT:
            if (!claim_slot(role_slot(c, type), type)) return ANT_TWO_CHAT;
            c->chat_value = 0;
            return STATUS_OK;
        case ANT_LOG:
            if (fresh) return ANT_NOT_STARTED;
            return claim_slot(role_slot(c, type), type) ? STATUS_OK : ANT_TWO_LOG;
        case ANT_STRT:
            return fresh ? STATUS_OK : ANT_ALREADY_RUNNING;
        default:
            return STATUS_OK;
    }
}

}  // namespace

const char* ant_message_text(status_code status) {
    const status_code s = status & 0xFF07FF;  // without the argument slot
    for (const ant_message& m : k_ant_messages)
        if (m.status == s) return catalogue_text(ANT_LIB_DOMAIN, m.text);
    return nullptr;
}

void AntLibMessagesInit() {
    bind_library_domain(ANT_LIB_DOMAIN);
    register_message_facility(0x640000, ant_message_text);
}

void AntLibInitAll() {
    AntLibMessagesInit();
    config_lib_init();
    user_lib_init();
}

const char* AntClientTypeName(std::uint32_t type) {
    return type < sizeof k_type_names / sizeof k_type_names[0] ? k_type_names[type] : "????";
}

void AntSetServiceWait(int milliseconds) { g_service_wait_ms = milliseconds < 0 ? 0 : milliseconds; }

status_code AntLibInit(ant_client_type type) {
    if (g.attached) return g.type == type ? STATUS_OK : ANT_TYPE_CHANGE;
    g = process_state{};
    std::uint16_t created = 0;
    status_code st = map_segment(&created);
    if (st != STATUS_OK) return st;
    if (static_cast<unsigned>(type) > ANT_STRT) {
        unmap_segment();
        return ANT_BAD_TYPE;
    }
    const bool fresh = created != 0;
    st = register_role(type, fresh);
    if (st != STATUS_OK) {
        unmap_segment();
        return st;
    }
    g.type = type;
    g.attached = true;
    if (type != ANT_STRT) {
        if (fresh) {
            // The service creates and fills the segment: hand it over empty.
            unmap_segment();
            st = run_service();
            if (st != STATUS_OK) return fail_attached(st);
            st = map_segment(&created);
            if (st != STATUS_OK) return fail_attached(st);
            // A service that ended without keeping the segment leaves
            // nothing to work on: never go on with a zero-filled one.
            if (created) return fail_attached(ANT_NOT_STARTED);
            if (type == ANT_CHAT) {
                st = register_role(type, false);
                if (st != STATUS_OK) return fail_attached(st);
            }
        } else {
            st = check_setup(type);
            if (st != STATUS_OK) return fail_attached(st);
        }
    }
    st = create_sem_set(ANT_CLUSTER_NAME, ANT_LOCKS, ANT_FLAGS, ANT_SEM_CLUSTER);
    if (st != STATUS_OK) return fail_attached(st);
    bind_histories();
    return STATUS_OK;
}

status_code AntLibExit() {
    if (!g.attached) return STATUS_OK;
    return detach();
}

const ant_manual_setup* AntGetSetup() { return g.segment ? &g.segment->setup : nullptr; }

int AntIsSimulator() { return g.simulator ? 1 : 0; }

int AntIsAngleSource() {
    if (!g.segment) return 0;
    switch (g.segment->setup.iAngleSource) {
        case 0: return g.type == ANT_RCV0 || g.type == ANT_RCV1;
        case 1: return g.type == ANT_QMT;
        case 2: return g.type == ANT_KVX;
        default: return 0;
    }
}

namespace ant_detail {

AntCluster* segment() { return g.segment; }
ant_client_type client_type() { return g.type; }
tseries_handle* angle_history() { return &g.angles; }
tseries_handle* inu_history() { return &g.inu; }

void count_access() {
    if (g.segment) std::atomic_ref<std::uint32_t>(g.segment->access_count).fetch_add(1, std::memory_order_relaxed);
}

void use_segment(AntCluster* segment, ant_client_type type) {
    g = process_state{};
    if (!segment) return;
    g.segment = segment;
    g.type = type;
    g.attached = true;
    g.borrowed = true;
    g.simulator = type == ANT_SIMX || type == ANT_SIMR;
    g.size = ANT_CLUSTER_BYTES;
    bind_histories();
}

void reset_state() { g = process_state{}; }

}  // namespace ant_detail
