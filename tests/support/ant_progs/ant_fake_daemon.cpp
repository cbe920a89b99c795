// Test stand-in of the antenna link programs, linked into a test's
// NALO_BIN as "ant_rcvd", "ant_xmtd", "ant_logd", "antsim_rcvd" and
// "antsim_xmtd". Started as a daemon with the first argument the library
// gives, it attaches the antenna (or simulator) segment in the role of that
// program, writes its start status and ends.
//
// The file NAME.mode beside the program picks the status: "ok" (or none)
// writes 1, "silent" leaves it 0, "fail" writes 0x640019. The argument it
// was started with goes to NAME.args beside the program.
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "devices/antenna/ant_cluster.h"
#include "devices/antenna/ant_lib.h"
#include "devices/antenna/ant_sim.h"

int main(int argc, char** argv) {
    const std::string path = argv[0];
    const auto slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    const std::string argument = argc > 1 ? argv[1] : "";
    std::ofstream(dir + "/" + name + ".args", std::ios::app) << argument << "\n";
    std::string mode = "ok";
    std::ifstream(dir + "/" + name + ".mode") >> mode;
    if (mode == "silent") return 0;
    const std::int32_t value = mode == "fail" ? 0x640019 : 1;

    AntLibInitAll();
    const bool second = !argument.empty() && argument.back() == '2';
    if (name == "antsim_rcvd" || name == "antsim_xmtd") {
        if (AntSimAttach(nullptr) != STATUS_OK) return 1;
        AntSimCluster* s = ant_detail::sim_segment();
        (name == "antsim_rcvd" ? s->rcv_start : s->xmt_start) = value;
        AntSimDetach();
        return 0;
    }
    ant_client_type type = ANT_LOG;
    if (name == "ant_rcvd") type = second ? ANT_RCV1 : ANT_RCV0;
    if (name == "ant_xmtd") type = second ? ANT_XMT1 : ANT_XMT0;
    if (AntLibInit(type) != STATUS_OK) return 1;
    AntCluster* c = ant_detail::segment();
    ant_link_start& record = second ? c->channel2 : c->channel1;
    if (type == ANT_LOG)
        c->logd_start = value;
    else if (name == "ant_rcvd")
        record.rcv_start = value;
    else
        record.xmt_start = value;
    if (type == ANT_LOG) c->log_pid = 0;  // the stand-in keeps no slot
    AntLibExit();
    return 0;
}
