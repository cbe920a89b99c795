// The shared set as the suite's creating process makes it.
#include "tools/suite_state.h"

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/setup_fields.h"
#include "config/setup_files.h"
#include "config/setup_layout.h"
#include "config/site_setup.h"
#include "services/sem.h"
#include "services/shmem.h"
#include "shared_state/ingest_inventory.h"
#include "shared_state/message_sink.h"  // MESSAGE_TEXT_SIZE
#include "shared_state/ingest_inventory.h"
#include "shared_state/share_map.h"
#include "shared_state/signal_rules.h"
#include "shared_state/status_area.h"
#include "structures/index_lists.h"

namespace {

constexpr const char* k_key_names[] = {
    "NALO_SHARE",         "nalo_archive",       "nalo_products",        "nalo_product_cfg_names",
    "nalo_antenna",       "nalo_sem_cluster",   "nalo_outef_cluster",   "nalo_event_cluster",
    "nalo_inputef_cluster", "libs_antenna_cluster", SHMEM_LOCK_FILE,
};
constexpr sem_id k_clusters[] = {NALO_SEM_CLUSTER, NALO_OUTEF_CLUSTER, NALO_EVENT_CLUSTER, NALO_INPUTEF_CLUSTER};
// Processes the stand-in reports as running, so the system status is normal.
constexpr int k_running_slots[] = {3, 6, 11};

bool make_key_files() {
    const char* keys = std::getenv("NALO_KEYS");
    if (!keys || !*keys) {
        std::fprintf(stderr, "nalo_suite: NALO_KEYS is not set\n");
        return false;
    }
    for (const char* name : k_key_names) {
        std::string path = std::string(keys) + name;
        int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0660);
        if (fd < 0) {
            std::perror(path.c_str());
            return false;
        }
        close(fd);
    }
    return true;
}

// The lists the creating process initialises before anyone attaches:
// creating only zeroes the segments, and a zero list has no free node.
void init_lists() {
    constexpr std::size_t SCHEDULE_LIST = 693600;
    constexpr std::int32_t SCHEDULE_CAPACITY = 2040;
    ingest_inventory_init();
    ilist_init(reinterpret_cast<std::uint32_t*>(share_product_schedule() + SCHEDULE_LIST), SCHEDULE_CAPACITY);
    unsigned char* products = products_base();
    const auto n = setup_layout::read_field<std::uint32_t>(share_setup(), setup_layout::MISC_OFFSET +
                                                                              setup_layout::MISC_IMAX_DISK_PRODUCTS);
    auto* head = reinterpret_cast<order_head*>(products + products_layout::POSITIONS_HEAD);
    head->capacity = static_cast<std::int32_t>(n + products_layout::EXTRA_RECORDS);
    order_init(head, reinterpret_cast<std::uint32_t*>(products + products_layout::POSITIONS));
}

}  // namespace

const char* const* suite_key_names(int* count) {
    *count = static_cast<int>(sizeof k_key_names / sizeof k_key_names[0]);
    return k_key_names;
}

// Loads the rules and reports the result as the creating process does:
// the count, or the error text, as the report's value. The stand-in has no
// message sink of its own (its reports go to standard error, and it raises
// no message change bit the server would broadcast); the text is also
// printed on standard output for whoever runs it by hand.
status_code suite_load_rules_and_report() {
    char error[MESSAGE_TEXT_SIZE];
    const status_code st = load_signal_rules(error, sizeof error);
    message_value value;
    int count = 0;
    if (st == SIGNALS_LOADED) {
        value = make_message_value(signal_rule_count());
        count = 1;
    } else if (st == SIGNALS_ERROR) {
        value = make_message_value(error);
        count = 1;
    }
    signal_message_v(st, static_cast<report_flags>(count), &value);
    char text[MESSAGE_TEXT_SIZE];
    std::printf("nalo_suite: %s\n", message_to_text_r(st, text, sizeof text, count, &value));
    std::fflush(stdout);
    return st;
}

status_code suite_create(const suite_options& options) {
    if (!make_key_files()) return STATUS_SIGNALLED;

    // Every byte the text form does not reach (reserved bytes, parts of
    // device types without a text form) stays zero.
    using namespace setup_layout;
    std::vector<nalo_setup> setup(1);
    std::memset(setup.data(), 0, sizeof(nalo_setup));
    nalo_setup& record = setup.front();
    status_code st = setup_lim("nalo_setup", &record, LIM_DEFAULT, nullptr);
    if (st == STATUS_OK && options.setup_file)
        st = setup_read_file(options.setup_file, "nalo_setup", &record, setup_lim);  // defaults first, then the text
    if (st != STATUS_OK) {
        signal_message0(st);
        return st;
    }
    if (!options.setup_file || options.clients_given)
        record.Site.imax_clients = static_cast<std::int32_t>(options.clients);
    if (!options.setup_file) {
        // A site's default capacities: the archive, product and header
        // segments are sized from these.
        record.misc.imax_archive_products = 50000;
        record.misc.imax_disk_products = 50000;
        record.misc.imax_disk_product_cfg_names = 1000;
    }

    suite_make_archive_device(record, options.archive_device);

    st = share_map(&record);
    if (st != STATUS_OK) {
        signal_message0(st);
        suite_remove();
        return st;
    }
    init_lists();
    suite_load_rules_and_report();
    write_field<std::uint16_t>(share_mode_area(), share_layout::MODE_WORD, static_cast<std::uint16_t>(options.mode));
    for (int slot : k_running_slots) *share_process_slot(slot) = {1, PROCESS_RUNNING, 0};
    *share_process_slot(share_layout::SERVER_SLOT) = {1, 0, 0};
    return STATUS_OK;
}

void suite_remove() {
    // Marked for removal first: the segments go when their last user
    // detaches, even if the server is still attached.
    for (const char* name : {"NALO_SHARE", "nalo_archive", "nalo_products", "nalo_product_cfg_names"}) {
        int key = 0;
        if (mvl_ftok(name, &key) != STATUS_OK) continue;
        int id = shmget(key, 0, 0);
        if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    }
    share_unmap();
    for (sem_id c : k_clusters) kill_sem_set(c);
}

namespace {

std::size_t device_table_offset() { return setup_layout::DEVICE_OFFSET; }

struct archive_geometry {
    unsigned char* list = nullptr;
    std::uint32_t capacity = 0;
};

archive_geometry geometry(int device) {
    archive_geometry g;
    g.list = suite_archive_list(device);
    if (!g.list) return g;
    std::uint32_t offset = 0;
    std::memcpy(&offset, g.list + 4, 4);
    g.capacity = offset >= 388 ? (offset - 388) / 4 : 0;
    return g;
}

template <class T>
void store(unsigned char* base, std::size_t offset, T v) {
    std::memcpy(base + offset, &v, sizeof v);
}

}  // namespace

void suite_make_archive_device(nalo_setup& record, int device) {
    if (device < 0 || device >= setup_layout::DEVICE_MAX) return;
    if (record.device.idevcount < device + 1) record.device.idevcount = device + 1;
    record.device.def[device].idev_type = DEVICE_ARCHIVE;
}

unsigned char* suite_archive_list(int device) {
    if (!share_is_mapped() || device < 0 || device >= setup_layout::DEVICE_MAX) return nullptr;
    const auto* devices = reinterpret_cast<const device_setup*>(share_setup() + device_table_offset());
    if (devices->def[device].idev_type != DEVICE_ARCHIVE) return nullptr;
    return archive_device_area(device + 1);
}

status_code suite_archive_open(int device, const char* name) {
    unsigned char* list = suite_archive_list(device);
    if (!list) return STATUS_SIGNALLED;
    lock_sem(ARCHIVE_SEM);
    store<std::uint32_t>(list, 40, 1);
    char field[16];
    std::memset(field, ' ', sizeof field);
    std::memcpy(field, name, strnlen(name, sizeof field));
    std::memcpy(list + 48, field, sizeof field);
    unlock_sem(ARCHIVE_SEM);
    return STATUS_OK;
}

bool suite_archive_append(int device, const suite_archive_entry& e) {
    archive_geometry g = geometry(device);
    if (!g.list) return false;
    lock_sem(ARCHIVE_SEM);
    std::uint32_t used = 0, offset = 0;
    std::memcpy(&used, g.list + 100, 4);
    std::memcpy(&offset, g.list + 4, 4);
    const bool fits = used < g.capacity;
    if (fits) {
        unsigned char* entry = g.list + offset + 164ull * used;
        std::memset(entry, 0, 164);
        store<std::uint32_t>(entry, 0, e.size);
        entry[4] = e.site;
        entry[5] = e.byte5;
        char field[12];
        std::memset(field, ' ', sizeof field);
        std::memcpy(field, e.name, strnlen(e.name, sizeof field));
        std::memcpy(entry + 8, field, sizeof field);
        store<ymds_time>(entry, 20, e.time);
        std::memset(field, ' ', sizeof field);
        std::memcpy(field, e.task, strnlen(e.task, sizeof field));
        std::memcpy(entry + 32, field, sizeof field);
        store<std::uint16_t>(entry, 44, e.type);
        store<std::uint16_t>(entry, 46, e.flags);
        store<std::uint32_t>(g.list, 388 + 4ull * used, used);
        store<std::uint32_t>(g.list, 100, used + 1);
    }
    unlock_sem(ARCHIVE_SEM);
    return fits;
}

status_code suite_archive_fill(int device, int count) {
    archive_geometry g = geometry(device);
    if (!g.list || count < 0 || static_cast<std::uint32_t>(count) > g.capacity) return STATUS_SIGNALLED;
    lock_sem(ARCHIVE_SEM);
    store<std::uint32_t>(g.list, 100, 0);
    unlock_sem(ARCHIVE_SEM);
    // Ordered by type, name, time newest first: names step every 100
    // entries, times go back an hour at a time within a name.
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "VOL_%05d", i / 100);
        suite_archive_entry e;
        e.size = 4096u * static_cast<std::uint32_t>(1 + i % 7);
        e.site = 1;
        e.name = name;
        e.task = "SURVEILLANCE";
        e.type = 1;  // PPI
        const int back = i % 100;
        e.time.iyear = 2026;
        e.time.imon = 6;
        e.time.iday = static_cast<std::uint16_t>(28 - back / 24);
        e.time.isec = static_cast<std::uint32_t>((23 - back % 24) * 3600);
        if (!suite_archive_append(device, e)) return STATUS_SIGNALLED;
    }
    return STATUS_OK;
}
