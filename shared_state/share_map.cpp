// Creating and attaching NALO_SHARE and the four shared clusters.
//
// The companion segments ("nalo_archive", "nalo_products",
// "nalo_product_cfg_names") and the product inventory hand-over are not
// mapped yet: nothing in this process reads them so far.
#include "shared_state/share_map.h"

#include <cstring>

#include "config/setup_layout.h"
#include "services/shmem.h"

namespace {

struct segment {
    unsigned char* address = nullptr;
    std::uint32_t size = 0;
    int id = -1;
};
segment g_share;

struct cluster_def {
    const char* name;
    std::uint32_t locks;
    std::uint32_t flags;
    sem_id cluster;
};
constexpr cluster_def k_clusters[] = {
    {"nalo_sem_cluster", NALO_SEM_LOCKS, 0, NALO_SEM_CLUSTER},
    {"nalo_outef_cluster", 0, 200, NALO_OUTEF_CLUSTER},
    {"nalo_event_cluster", 0, 30, NALO_EVENT_CLUSTER},
    {"nalo_inputef_cluster", 0, 16, NALO_INPUTEF_CLUSTER},
};

constexpr status_code SHARE_SIZE_MISMATCH = 0xD70001;
constexpr status_code SHARE_ALREADY_THERE = 0xD70010;
constexpr status_code SHARE_NOT_FOUND = 0xD70016;

}  // namespace

status_code share_map_all(const void* setup, product_insert_callback_fn, product_file_callback_fn) {
    const bool creating = setup != nullptr;
    void* address = nullptr;
    std::uint32_t actual = 0;
    int id = -1;
    std::uint16_t created = 0;
    status_code st = mvl_shmem_map(share_layout::NALO_SHARE_SIZE, "NALO_SHARE", 1, &address, &actual, &id, &created);
    if (st != STATUS_OK) return st;
    g_share = {static_cast<unsigned char*>(address), actual, id};
    if (actual < share_layout::NALO_SHARE_SIZE) return SHARE_SIZE_MISMATCH;
    if (creating) {
        if (!created) return SHARE_ALREADY_THERE;
        std::memset(g_share.address, 0, actual);
        std::memcpy(g_share.address + share_layout::SETUP, setup, setup_layout::NALO_SETUP_SIZE);
    } else if (created) {
        status_code d = mvl_shmem_unmap(g_share.address, actual, id);
        if (d != STATUS_OK) signal_message0(d);
        g_share = {};
        return SHARE_NOT_FOUND;
    }
    for (const auto& c : k_clusters) {
        st = create_sem_set(c.name, c.locks, c.flags, c.cluster);
        if (st != STATUS_OK) return st;
    }
    if (creating) {
        for (const auto& c : k_clusters) {
            st = init_sem_set(c.cluster);
            if (st != STATUS_OK) return st;
        }
    }
    return STATUS_OK;
}

status_code share_map(const void* setup) { return share_map_all(setup, nullptr, nullptr); }

status_code share_map_with_callbacks(const void* setup) { return share_map_all(setup, nullptr, nullptr); }

status_code share_unmap() {
    if (!g_share.address) return STATUS_OK;
    status_code st = mvl_shmem_unmap(g_share.address, g_share.size, g_share.id);
    g_share = {};
    return st;
}

bool share_is_mapped() { return g_share.address != nullptr; }

unsigned char* share_base() { return g_share.address + share_layout::TASK_SCHEDULE; }
unsigned char* share_ingest_inventory() { return g_share.address + share_layout::INGEST_INVENTORY; }
unsigned char* share_area_4() { return g_share.address + share_layout::AREA_4; }
unsigned char* share_product_schedule() { return g_share.address + share_layout::PRODUCT_SCHEDULE; }
unsigned char* share_setup() { return g_share.address + share_layout::SETUP; }
unsigned char* share_site_table() { return g_share.address + share_layout::SITE_TABLE; }
unsigned char* share_mode_area() { return g_share.address + share_layout::MODE_AREA; }
unsigned char* share_scales() { return g_share.address + share_layout::SCALES; }
unsigned char* share_device_status() { return g_share.address + share_layout::DEVICE_STATUS; }
unsigned char* share_ams() { return g_share.address + share_layout::AMS; }
unsigned char* share_process_table() { return g_share.address + share_layout::PROCESS_TABLE; }
unsigned char* share_status_area() { return g_share.address + share_layout::STATUS_AREA; }
unsigned char* share_signal_rules() { return g_share.address + share_layout::SIGNAL_RULES; }
unsigned char* share_message_ring() { return g_share.address + share_layout::MESSAGE_RING; }

process_slot* share_process_slot(int n) {
    return reinterpret_cast<process_slot*>(share_process_table() + share_layout::PROCESS_SLOT_SIZE * n);
}

std::uint16_t share_system_mode() {
    return setup_layout::read_field<std::uint16_t>(share_mode_area(), share_layout::MODE_WORD);
}
