// Fuzz entry point of the "SIGNALS.DAT" reader: each input is the rule
// file, loaded into the shared rule table and then matched against one
// message. The shared set is made once per process in a key directory of
// its own and removed at exit.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/setup_layout.h"
#include "shared_state/share_map.h"
#include "shared_state/signal_rules.h"
#include "tests/support/ipc_fixture.h"
#include "tests/support/shared_set.h"

namespace {

struct rule_world {
    nalo_test::IpcKeysDir keys;
    std::string dir;
    std::string file;
    bool mapped = false;

    rule_world() {
        nalo_test::add_shared_keys(keys);
        std::vector<unsigned char> setup(setup_layout::NALO_SETUP_SIZE, 0);
        mapped = share_map(setup.data()) == STATUS_OK;
        char tmpl[] = "/tmp/nalo_fuzz_rules_XXXXXX";
        if (::mkdtemp(tmpl)) dir = std::string(tmpl) + "/";
        file = dir + "SIGNALS.DAT";
        ::setenv("NALO_CONFIG", dir.c_str(), 1);
    }
    ~rule_world() {
        std::remove(file.c_str());
        if (!dir.empty()) ::rmdir(dir.c_str());
        if (mapped) nalo_test::remove_shared_set();
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static rule_world world;
    if (!world.mapped || world.dir.empty()) std::abort();  // no shared set: nothing would be tested
    std::FILE* f = std::fopen(world.file.c_str(), "wb");
    if (!f) std::abort();
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
    char error[160];
    if (load_signal_rules(error, sizeof error) == SIGNALS_LOADED) {
        rule_outcome out{};
        apply_signal_rules(*shared_signal_rules(), 0x6B0020, "disk full on /data", "ingest", 2, &out);
    }
    return 0;
}
