// Antenna library start: a process declares its role once, attaches the
// antenna segment "nalo_antenna" (ant_cluster.h) and the semaphore cluster
// "libs_antenna_cluster" (cluster 5), and detaches again.
//
// When the segment is new, the library runs the antenna service "sant" from
// NALO_BIN, which creates and fills it; on an existing segment a plain
// client checks its "setup_ant.conf" against the copy the service read.
// Unique roles (link, simulator, log and chat processes) register their
// process id in the segment with a compare-and-swap.
//
// Per-process state (one attachment, one client type), one thread, no lock.
#pragma once

#include <cstdint>

#include "config/ant_setup.h"
#include "services/sem.h"
#include "services/status.h"
#include "services/tseries.h"

enum ant_client_type : int {
    ANT_CLI = 0, ANT_XMT0, ANT_RCV0, ANT_XMT1, ANT_RCV1, ANT_SIMX, ANT_SIMR,
    ANT_QMT, ANT_KVX, ANT_STOP, ANT_EXP, ANT_CHAT, ANT_LOG, ANT_STRT,
};

struct AntCluster;

constexpr const char* ANT_SEGMENT_NAME = "nalo_antenna";
constexpr const char* ANT_CLUSTER_NAME = "libs_antenna_cluster";
constexpr const char* ANT_LIB_DOMAIN = "base-antenna_lib";
constexpr const char* ANT_SERVICE_PROGRAM = "sant";

constexpr sem_id ANT_SEM_CLUSTER = 0x50000;
constexpr std::uint32_t ANT_LOCKS = 5;
constexpr std::uint32_t ANT_FLAGS = 9;
constexpr sem_id ANT_LOCK_ANGLES = 0x50000;
constexpr sem_id ANT_LOCK_INU = 0x50001;
constexpr sem_id ANT_LOCK_COMMANDS = 0x50002;
constexpr sem_id ANT_LOCK_STATUS = 0x50003;  // multi-word reads, heartbeat table
constexpr sem_id ANT_LOCK_LOG = 0x50004;
constexpr sem_id ANT_FLAG_COMMAND0 = 0x50000;  // flags 0-7: a new command record
constexpr sem_id ANT_FLAG_LOG = 0x50008;       // a queued log line

constexpr status_code ANT_INTERNAL = 0x640001;
constexpr status_code ANT_BAD_XMT_FORMAT = 0x640002;
constexpr status_code ANT_BAD_DEVICE = 0x640003;
constexpr status_code ANT_BAD_RCV_FORMAT = 0x640005;
constexpr status_code ANT_BITE_BAD_UNIT = 0x64000C;
constexpr status_code ANT_BITE_BAD_SIZE = 0x64000D;
constexpr status_code ANT_BITE_BUSY = 0x64000E;
constexpr status_code ANT_BITE_FILE = 0x64000F;
constexpr status_code ANT_TYPE_CHANGE = 0x640015;
constexpr status_code ANT_BAD_TYPE = 0x640016;
constexpr status_code ANT_RCV_ERROR = 0x640018;
constexpr status_code ANT_XMT_ERROR = 0x640019;
constexpr status_code ANT_ALREADY_RUNNING = 0x640021;
constexpr status_code ANT_LAUNCH_FAILED = 0x640022;
constexpr status_code ANT_SHUT_DOWN = 0x640023;
constexpr status_code ANT_NO_ANTENNA = 0x640024;
constexpr status_code ANT_NOT_STARTED = 0x640025;
constexpr status_code ANT_NO_CHAT_EXPORT = 0x64002A;
constexpr status_code ANT_REMOTE_FAILED = 0x64002B;
constexpr status_code ANT_REMOTE_UNKNOWN = 0x64002C;
constexpr status_code ANT_EXPORT_REJECTED = 0x64002D;
constexpr status_code ANT_SETUP_CHANGED = 0x640033;
constexpr status_code ANT_BAD_ARG = 0x640036;
constexpr status_code ANT_SIM_BEFORE_ANT = 0x640037;
constexpr status_code ANT_TWO_RCV = 0x64003E;
constexpr status_code ANT_TWO_SIMR = 0x64003F;
constexpr status_code ANT_TWO_SIMX = 0x640040;
constexpr status_code ANT_TWO_XMT = 0x640041;
constexpr status_code ANT_TWO_LOG = 0x640047;
constexpr status_code ANT_TWO_CHAT = 0x640048;
constexpr status_code ANT_NOT_CONTROLLING = 0x640049;

// Binds "base-antenna_lib" and registers facility 0x64.
void AntLibMessagesInit();
// The above, then the configuration library's and the system services'.
void AntLibInitAll();
// Attach and register as the given type; 1 or the failure.
status_code AntLibInit(ant_client_type type);
// The detach when attached; otherwise 1.
status_code AntLibExit();
// The setup in force in the segment (null before AntLibInit).
const ant_manual_setup* AntGetSetup();
int AntIsSimulator();
// 1 when this process feeds the angle history.
int AntIsAngleSource();
// "CLI" ... "STRT"; "????" for any other value.
const char* AntClientTypeName(std::uint32_t type);
// The text of a facility 0x64 status, or null.
const char* ant_message_text(status_code status);

// Longest wait for "sant" to finish its start; longer than its own start
// handshakes (each link process gets 5 s). Tests shorten it.
constexpr int ANT_SERVICE_WAIT_MS_DEFAULT = 120000;
void AntSetServiceWait(int milliseconds);

namespace ant_detail {
// The attached segment, or null.
AntCluster* segment();
ant_client_type client_type();
tseries_handle* angle_history();
tseries_handle* inu_history();
// Raises the segment's access counter (when attached).
void count_access();
// Tests: work on a segment of the caller's (a heap buffer of
// ANT_CLUSTER_BYTES) as the given type, without attaching anything; null
// forgets it. The histories are bound with the library's lock call-backs.
void use_segment(AntCluster* segment, ant_client_type type);
// Tests: forget the per-process state without detaching.
void reset_state();
}  // namespace ant_detail
