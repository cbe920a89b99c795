// Stand-in of the suite's load-serving process, for the tests: loads and
// saves radar setups and task schedules through the shared-state library,
// as that process does on the operators' and the scheduler's requests.
//
//   nalo_loader [--polls N --sleep US] load NAME MODE     a radar setup
//   nalo_loader [--polls N --sleep US] load-tsc NAME MODE a task schedule
//   nalo_loader save NAME                                 a radar setup
//
// Prints "nalo_loader: <command> NAME status 0x<status>" and exits 0 when
// the status is 1. Reports go to standard error.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "services/status.h"
#include "shared_state/message_sink.h"
#include "shared_state/radar_setup.h"
#include "shared_state/schedule_handshake.h"
#include "shared_state/share_map.h"
#include "shared_state/task_schedule.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: nalo_loader [--polls N --sleep US] load NAME MODE\n"
                 "       nalo_loader [--polls N --sleep US] load-tsc NAME MODE\n"
                 "       nalo_loader save NAME\n");
    return 2;
}

bool parse_int(const char* text, long min, long max, int* out) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 0);
    if (errno || end == text || *end || v < min || v > max) return false;
    *out = static_cast<int>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    share_lib_init();
    user_lib_init();
    schedule_handshake_timing timing = schedule_handshake_timing_now();
    int i = 1;
    for (; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--polls") {
            if (!parse_int(argv[i + 1], 0, 1000000, &timing.polls)) return usage();
        } else if (a == "--sleep") {
            if (!parse_int(argv[i + 1], 0, 10000000, &timing.sleep_us)) return usage();
        } else {
            break;
        }
    }
    set_schedule_handshake_timing(timing);
    if (i >= argc) return usage();
    const std::string cmd = argv[i];
    const int left = argc - i - 1;
    int mode = 0;
    if ((cmd == "load" || cmd == "load-tsc") && (left != 2 || !parse_int(argv[i + 2], 0, 2, &mode))) return usage();
    if (cmd == "save" && left != 1) return usage();
    if (cmd != "load" && cmd != "load-tsc" && cmd != "save") return usage();

    const status_code mapped = share_map(nullptr);
    if (mapped != STATUS_OK) {
        signal_message0(mapped);
        return 1;
    }
    const char* name = argv[i + 1];
    status_code s = STATUS_OK;
    if (cmd == "load") s = load_radar_setup(name, mode, nullptr);
    if (cmd == "load-tsc") s = load_task_schedule(name, mode, nullptr);
    if (cmd == "save") s = save_radar_setup(name);
    std::printf("nalo_loader: %s %s status 0x%x\n", cmd.c_str(), name, s);
    std::fflush(stdout);
    share_unmap();
    return s == STATUS_OK ? 0 : 1;
}
