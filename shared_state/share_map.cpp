// Creating and attaching the suite's shared segments and clusters.
//
// One process of the suite creates the set (tools/nalo_suite stands in for
// it); every other process attaches once at start-up. Sizes of the archive
// and product segments come from the setup record and are computed in 64
// bits: a size the system can't map is refused, never wrapped. Attaching
// hands the product inventory its copy of the site table and its
// call-backs.
#include "shared_state/share_map.h"

#include <cerrno>
#include <cstring>

#include "config/setup_layout.h"
#include "services/byte_fields.h"
#include "services/imap.h"
#include "services/shmem.h"
#include "shared_state/nalo_product_inv.h"
#include "shared_state/product_callbacks.h"
#include "structures/index_lists.h"

namespace {

// One mapped segment as this process sees it. A null address means not attached; size is the
// number of bytes the mapping reported, which can exceed the request.
struct segment {
    unsigned char* address = nullptr;
    std::uint32_t size = 0;
    int id = -1;
};
segment g_share, g_archive, g_products, g_headers;
// -1 means not counted yet. share_map_all resets it, because the count depends on the setup record
// of the segment just mapped.
std::int32_t g_archive_devices = -1;  // cached on first use

struct cluster_def {
    const char* name;
    std::uint32_t locks;
    std::uint32_t flags;
    sem_id cluster;
};
// One entry per cluster, with either locks or flags. Creator and attaching processes walk the same
// table, so names, counts and ids agree between them.
constexpr cluster_def k_clusters[] = {
    {"nalo_sem_cluster", NALO_SEM_LOCKS, 0, NALO_SEM_CLUSTER},
    {"nalo_outef_cluster", 0, 200, NALO_OUTEF_CLUSTER},
    {"nalo_event_cluster", 0, 30, NALO_EVENT_CLUSTER},
    {"nalo_inputef_cluster", 0, 16, NALO_INPUTEF_CLUSTER},
};

// An id whose index no cluster has: flag operations report and ignore it.
constexpr sem_id k_refused_flag = 0xFFFF;

using byte_fields::get;
using byte_fields::put;

status_code size_refused(const char* name, unsigned long long bytes) {
    return errno_status(EOVERFLOW, 3, "%s (%llu bytes)", name, bytes);
}

// Maps one segment. Creating: it must be new and is zeroed. Attaching: a
// segment that had to be made is detached again, which removes it, so a
// failed attach leaves nothing behind.
status_code map_segment(segment& seg, const char* name, unsigned long long bytes, bool create) {
    // The mapping call takes a 32-bit size, so the 64-bit total has to be checked before the cast.
    // Without this, 0x100000010 bytes would be mapped as 16.
    if (bytes > 0xFFFFFFFFull) return size_refused(name, bytes);
    void* address = nullptr;
    std::uint32_t actual = 0;
    int id = -1;
    std::uint16_t created = 0;
    status_code st = mvl_shmem_map(static_cast<std::uint32_t>(bytes), name, 1, &address, &actual, &id, &created);
    if (st != STATUS_OK) return st;
    // Recorded before the checks below, so a segment refused for its size or because it already
    // existed is still known here and unmap_segment can detach it.
    seg = {static_cast<unsigned char*>(address), actual, id};
    if (actual < bytes) return SHARE_SIZE_MISMATCH;
    if (create) {
        if (!created) return SHARE_ALREADY_THERE;
        std::memset(seg.address, 0, actual);
    } else if (created) {
        status_code d = mvl_shmem_unmap(seg.address, seg.size, seg.id);
        if (d != STATUS_OK) signal_message0(d);
        seg = {};
        return SHARE_NOT_FOUND;
    }
    return STATUS_OK;
}

// A segment that isn't mapped counts as success. The record is cleared even when unmapping fails,
// so a second call does nothing.
status_code unmap_segment(segment& seg) {
    if (!seg.address) return STATUS_OK;
    status_code st = mvl_shmem_unmap(seg.address, seg.size, seg.id);
    seg = {};
    return st;
}

// All area accessors pass through here: before attaching they report SHARE_NOT_FOUND and answer
// null instead of a small offset used as an address.
unsigned char* area(const segment& seg, std::size_t offset) {
    if (!seg.address) {
        signal_message0(SHARE_NOT_FOUND);
        return nullptr;
    }
    return seg.address + offset;
}

// Reads the setup copy inside NALO_SHARE without a check, so that segment must be mapped first.
std::uint32_t setup_u32(std::size_t misc_offset) {
    return get<std::uint32_t>(g_share.address + share_layout::SETUP, setup_layout::MISC_OFFSET + misc_offset);
}

// Device count of the setup's device table, clamped to the table.
std::int32_t device_count(const unsigned char* device_table) {
    std::int32_t n = get<std::int32_t>(device_table, setup_layout::DEVICE_IDEVCOUNT);
    return n < 0 ? 0 : n > setup_layout::DEVICE_MAX ? setup_layout::DEVICE_MAX : n;
}

// The index counts from 0 and isn't checked; callers keep it below DEVICE_MAX.
std::uint8_t device_type(const unsigned char* device_table, std::int32_t index) {
    return device_table[setup_layout::DEVICE_DEFS + setup_layout::DEVICE_DEF_SIZE * static_cast<std::size_t>(index)];
}

// An area is 388 fixed bytes, then k position words of 4 bytes and k entries of 164. With k = 1000
// the entries start at 4388 and the area ends at 168388.
unsigned long long archive_area_bytes(std::uint32_t k) { return 168ull * k + 388; }

}  // namespace

// Order matters here: NALO_SHARE comes first because the setup record in it gives the sizes of the
// other segments. The creator copies its setup in; an attaching process reads that copy and so
// computes the same sizes. A failure returns at once and leaves the segments mapped so far
// attached until share_unmap.
status_code share_map_all(const void* setup, product_insert_callback_fn insert_cb, product_file_callback_fn file_cb) {
    const bool creating = setup != nullptr;
    status_code st = map_segment(g_share, "NALO_SHARE", share_layout::NALO_SHARE_SIZE, creating);
    if (st != STATUS_OK) return st;
    if (creating) std::memcpy(g_share.address + share_layout::SETUP, setup, setup_layout::NALO_SETUP_SIZE);

    const std::uint32_t k = setup_u32(setup_layout::MISC_IMAX_ARCHIVE_PRODUCTS);
    const unsigned long long a = archive_area_bytes(k);
    g_archive_devices = -1;
    // At least 1, so the archive segment has one area even when the setup lists no archive device.
    const std::int32_t d = archive_device_count();
    st = map_segment(g_archive, "nalo_archive", a * static_cast<unsigned long long>(d), creating);
    if (st != STATUS_OK) return st;
    if (creating)
        for (std::int32_t i = 0; i < d; ++i) {
            unsigned char* list = g_archive.address + a * static_cast<unsigned long long>(i);
            // Each area carries its own size and the offset of its entries, so archive_area and
            // archive_entries can find their way without the setup record.
            put<std::uint32_t>(list, archive_layout::AREA_SIZE, static_cast<std::uint32_t>(a));
            put<std::uint32_t>(list, archive_layout::ENTRIES_OFFSET, 4 * k + 388);
        }

    st = products_map(setup_u32(setup_layout::MISC_IMAX_DISK_PRODUCTS), creating);
    if (st != STATUS_OK) return st;
    const unsigned char* devices = g_share.address + share_layout::SETUP + setup_layout::DEVICE_OFFSET;
    st = product_headers_map(setup_u32(setup_layout::MISC_IMAX_DISK_PRODUCT_CFG_NAMES),
                             static_cast<std::uint32_t>(device_count(devices)), creating);
    if (st != STATUS_OK) return st;

    nalo::ProductInventory& inventory = nalo::ProductInventory::instance();
    inventory.setSiteTable(reinterpret_cast<const site_setup*>(g_share.address + share_layout::SITE_TABLE));
    inventory.setInsertCallback(insert_cb);
    inventory.setFileCallback(file_cb);

    for (const auto& c : k_clusters) {
        // Every process calls this for each cluster, but only the creator goes on to init_sem_set;
        // an attaching process must not initialise sets that others are already using.
        st = create_sem_set(c.name, c.locks, c.flags, c.cluster);
        if (st != STATUS_OK) return st;
    }
    if (creating) {
        for (const auto& c : k_clusters) {
            st = init_sem_set(c.cluster);
            if (st != STATUS_OK) return st;
        }
        return STATUS_OK;
    }
    // Only an attaching process gets here, as the creator has returned above.
    imap_use_mmap(g_share.address[share_layout::SITE_TABLE + setup_layout::SITE_LMMAP_OKAY]);
    return STATUS_OK;
}

status_code share_map(const void* setup) { return share_map_all(setup, nullptr, nullptr); }

status_code share_map_with_callbacks(const void* setup) {
    return share_map_all(setup, product_insert_callback, product_file_callback);
}

status_code share_unmap() {
    // The initialiser runs all four unmaps in this order before any result is looked at, so one
    // failure doesn't keep the others mapped. The first failure is the answer.
    status_code results[] = {unmap_segment(g_share), unmap_segment(g_archive), products_unmap(),
                             product_headers_unmap()};
    for (status_code r : results)
        if (r != STATUS_OK) return r;
    return STATUS_OK;
}

// Lays out the product segment as the fixed part, which already has room for 128 position words,
// then n more words, then n + 128 records of 416 bytes. With n = 1000 the records start at 4000 +
// 1239732 = 1243732 and the segment takes 1243732 + 1128 x 416 = 1712980 bytes.
status_code products_map(std::uint32_t n, bool create) {
    using namespace products_layout;
    const unsigned long long records = static_cast<unsigned long long>(n) + EXTRA_RECORDS;
    const unsigned long long bytes = records * RECORD_SIZE + 4ull * n + FIXED;
    status_code st = map_segment(g_products, "nalo_products", bytes, create);
    // An attaching process stops here: the creator has filled in the offset and the position list,
    // and writing them again would reset a list in use.
    if (st != STATUS_OK || !create) return st;
    put<std::uint32_t>(g_products.address, RECORDS_OFFSET, static_cast<std::uint32_t>(4ull * n + FIXED));
    // One position word per record slot, slots 0.. in order.
    auto* head = reinterpret_cast<order_head*>(g_products.address + POSITIONS_HEAD);
    // The capacity is set before order_init, which is given only the head and the word array and
    // has no other way to learn the number of slots.
    head->capacity = static_cast<std::int32_t>(records);
    order_init(head, reinterpret_cast<std::uint32_t*>(g_products.address + POSITIONS));
    return STATUS_OK;
}

status_code products_unmap() { return unmap_segment(g_products); }

// The segment is a 20-byte head, h position words and h records of 24 x m + 28 bytes, with m
// capped at 200. For 3 devices and h = 50 a record takes 100 bytes, the records start at 220 and
// the segment is 5220 bytes long.
status_code product_headers_map(std::uint32_t h, std::uint32_t device_count, bool create) {
    const std::uint32_t m = device_count > 200 ? 200 : device_count;
    const unsigned long long r = 24ull * m + 28;
    const unsigned long long bytes = r * h + 4ull * h + 20;
    status_code st = map_segment(g_headers, "nalo_product_cfg_names", bytes, create);
    if (st != STATUS_OK || !create) return st;
    unsigned char* b = g_headers.address;
    // The head holds the offset of the first record, the device count m and the record size, so
    // readers can step through the records without the setup.
    put<std::uint32_t>(b, 0, static_cast<std::uint32_t>(4ull * h + 20));
    put<std::uint32_t>(b, 4, m);
    put<std::uint32_t>(b, 8, static_cast<std::uint32_t>(r));
    // Offset 16 is the capacity word of the order_head at offset 12, so it has to be written
    // before order_init below.
    put<std::uint32_t>(b, 16, h);
    auto* head = reinterpret_cast<order_head*>(b + 12);
    order_init(head, reinterpret_cast<std::uint32_t*>(b + 20));
    return STATUS_OK;
}

status_code product_headers_unmap() { return unmap_segment(g_headers); }

// Tells only about NALO_SHARE; the archive and product segments are mapped after it and may still
// be absent.
bool share_is_mapped() { return g_share.address != nullptr; }

// The task schedule lies at offset 0, so this is also the start of the whole segment, to which
// share_layout offsets can be added.
unsigned char* share_base() { return area(g_share, share_layout::TASK_SCHEDULE); }
unsigned char* share_ingest_inventory() { return area(g_share, share_layout::INGEST_INVENTORY); }
unsigned char* share_area_4() { return area(g_share, share_layout::AREA_4); }
unsigned char* share_product_schedule() { return area(g_share, share_layout::PRODUCT_SCHEDULE); }
unsigned char* share_setup() { return area(g_share, share_layout::SETUP); }
unsigned char* share_site_table() { return area(g_share, share_layout::SITE_TABLE); }
unsigned char* share_mode_area() { return area(g_share, share_layout::MODE_AREA); }
unsigned char* share_scales() { return area(g_share, share_layout::SCALES); }
unsigned char* share_device_status() { return area(g_share, share_layout::DEVICE_STATUS); }
unsigned char* share_ams() { return area(g_share, share_layout::AMS); }
unsigned char* share_process_table() { return area(g_share, share_layout::PROCESS_TABLE); }
unsigned char* share_status_area() { return area(g_share, share_layout::STATUS_AREA); }
unsigned char* share_signal_rules() { return area(g_share, share_layout::SIGNAL_RULES); }
unsigned char* share_message_ring() { return area(g_share, share_layout::MESSAGE_RING); }
unsigned char* products_base() { return area(g_products, 0); }
// The start of the records depends on the segment's product count, so it is read from the segment
// rather than taken from a constant.
unsigned char* product_records_base() {
    unsigned char* b = area(g_products, 0);
    return b ? b + get<std::uint32_t>(b, products_layout::RECORDS_OFFSET) : nullptr;
}
unsigned char* product_headers_base() { return area(g_headers, 0); }
std::uint32_t products_size() { return g_products.address ? g_products.size : 0; }
std::uint32_t product_headers_size() { return g_headers.address ? g_headers.size : 0; }

process_slot* share_process_slot(int n) {
    // The table has 2556 bytes of 12 each, giving 213 positions: (2556 - 12) / 12 + 1. The setup
    // name fills position 0, so multiplying n by 12 puts slot 1 right behind it with no extra
    // offset.
    constexpr int slots = (2556 - 12) / static_cast<int>(share_layout::PROCESS_SLOT_SIZE) + 1;
    if (n < 0 || n >= slots) return nullptr;
    unsigned char* table = share_process_table();
    if (!table) return nullptr;
    return reinterpret_cast<process_slot*>(table + share_layout::PROCESS_SLOT_SIZE * static_cast<std::size_t>(n));
}

std::uint16_t share_system_mode() {
    unsigned char* mode = share_mode_area();
    return mode ? get<std::uint16_t>(mode, share_layout::MODE_WORD) : 0xFFFF;
}

// The count is made once from the device table and then kept. Before NALO_SHARE is mapped the
// answer is 1 and isn't kept, so the real count is still made later.
std::int32_t archive_device_count() {
    if (g_archive_devices >= 0) return g_archive_devices;
    if (!g_share.address) return 1;
    const unsigned char* table = g_share.address + share_layout::SETUP + setup_layout::DEVICE_OFFSET;
    std::int32_t count = 0;
    for (std::int32_t i = 0; i < device_count(table); ++i)
        if (device_type(table, i) == setup_layout::DEVICE_TYPE_ARCHIVE) ++count;
    g_archive_devices = count > 0 ? count : 1;
    return g_archive_devices;
}

// Turns a device number, counted from 1, into its position among the devices of the same type,
// counted from 0. If devices 1 and 3 are of one type and device 2 of another, device 3 gives 1. A
// number outside the table gives 0, the same as the first device of a type.
std::int32_t device_type_index(std::int32_t device, const unsigned char* device_table) {
    if (device < 1 || device > setup_layout::DEVICE_MAX) return 0;
    const std::uint8_t type = device_type(device_table, device - 1);
    std::int32_t index = 0;
    for (std::int32_t i = 0; i < device - 1; ++i)
        if (device_type(device_table, i) == type) ++index;
    return index;
}

unsigned char* archive_area(std::int32_t n) {
    unsigned char* base = area(g_archive, 0);
    if (!base) return nullptr;
    const std::uint32_t a = get<std::uint32_t>(base, archive_layout::AREA_SIZE);
    // The whole area must lie within the mapped bytes, computed in 64 bits so that a large n can't
    // wrap. With areas of 17188 bytes and 34376 mapped, n = 1 passes and n = 2 gives null.
    if (n < 0 || static_cast<unsigned long long>(n) * a + a > g_archive.size) return nullptr;
    return base + static_cast<std::size_t>(n) * a;
}

// The device should be an archive device, since its position is counted among devices of its own
// type. Without NALO_SHARE there is no device table to look in, and the first area is the answer.
unsigned char* archive_device_area(std::int32_t device) {
    if (!g_share.address) return area(g_archive, 0);
    return archive_area(device_type_index(device, g_share.address + share_layout::SETUP + setup_layout::DEVICE_OFFSET));
}

// Passes null through, so the result of archive_area can be handed in unchecked.
unsigned char* archive_entries(unsigned char* list) {
    return list ? list + get<std::uint32_t>(list, archive_layout::ENTRIES_OFFSET) : nullptr;
}

sem_id output_device_flag_id(std::int32_t device) {
    if (device < 0 || device >= share_layout::OUTPUT_DEVICES) {
        signal_message0(SHARE_BAD_OUTPUT_DEVICE);
        // The cluster bits stay in place and the index becomes 0xFFFF, here 0x1FFFF.
        return NALO_OUTEF_CLUSTER | k_refused_flag;
    }
    return NALO_OUTEF_CLUSTER + static_cast<sem_id>(device);
}

// Checks the range itself instead of using output_device_flag_id, so a bad number is reported once
// and no flag operation follows.
void set_output_device_flag(std::int32_t device) {
    if (device < 0 || device >= share_layout::OUTPUT_DEVICES) {
        signal_message0(SHARE_BAD_OUTPUT_DEVICE);
        return;
    }
    mvl_setef(NALO_OUTEF_CLUSTER + static_cast<sem_id>(device));
}

void wait_output_device_flag(std::int32_t device) {
    if (device < 0 || device >= share_layout::OUTPUT_DEVICES) {
        signal_message0(SHARE_BAD_OUTPUT_DEVICE);
        return;
    }
    sem_id flag = NALO_OUTEF_CLUSTER + static_cast<sem_id>(device);
    mvl_waitef(flag);
    // The flag is cleared after the wait; left set, it would let the next call return without a
    // new event.
    mvl_clref(flag);
}

sem_id input_flag_id(std::int32_t input) {
    if (input < 0 || input > 15) {
        signal_message(SHARE_BAD_INPUT, 1, input);
        return NALO_INPUTEF_CLUSTER | k_refused_flag;
    }
    return NALO_INPUTEF_CLUSTER + static_cast<sem_id>(input);
}

sem_id network_child_flag_id(std::int32_t child) {
    if (child < 1 || child > 18) {
        signal_message0(SHARE_BAD_NETWORK_CHILD);
        return NALO_EVENT_CLUSTER | k_refused_flag;
    }
    // Child 1 gives flag 0x2000A and child 18 gives 0x2001B.
    return NALO_EVENT_CLUSTER + 0x9 + static_cast<sem_id>(child);
}

sem_id network_child_flag_id0(std::int32_t child) {
    if (child < 0 || child > 17) {
        signal_message0(SHARE_BAD_NETWORK_CHILD);
        return NALO_EVENT_CLUSTER | k_refused_flag;
    }
    // The same 18 flags for callers that count from 0: child 0 here and child 1 in
    // network_child_flag_id both give 0x2000A.
    return NALO_EVENT_CLUSTER + 0xA + static_cast<sem_id>(child);
}

void set_network_child_flag(std::int32_t child) {
    if (child < 1 || child > 18) {
        signal_message0(SHARE_BAD_NETWORK_CHILD);
        return;
    }
    mvl_setef(NALO_EVENT_CLUSTER + 0x9 + static_cast<sem_id>(child));
}
