// The suite's shared set (four segments, four clusters) for tests that
// create it in their own NALO_KEYS directory. Header-only: only test
// programs that link the shared-state library include it.
#pragma once

#include "services/sem.h"
#include "shared_state/share_map.h"
#include "tests/support/ipc_fixture.h"

namespace nalo_test {

inline constexpr const char* shared_key_names[] = {
    "NALO_SHARE",       "nalo_archive",       "nalo_products",      "nalo_product_cfg_names",
    "nalo_sem_cluster", "nalo_outef_cluster", "nalo_event_cluster", "nalo_inputef_cluster"};
inline constexpr sem_id shared_clusters[] = {NALO_SEM_CLUSTER, NALO_OUTEF_CLUSTER, NALO_EVENT_CLUSTER,
                                             NALO_INPUTEF_CLUSTER};

inline void add_shared_keys(IpcKeysDir& keys) {
    for (const char* name : shared_key_names) keys.add_key(name);
}

// Detaches the set and removes the clusters, so the fixture's leftover
// check sees nothing.
inline void remove_shared_set() {
    share_unmap();
    for (sem_id c : shared_clusters) kill_sem_set(c);
}

}  // namespace nalo_test
