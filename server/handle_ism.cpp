// The "ISM" packets: the operator clients' window on the ingest inventory.
// They find volumes, list and summarise tasks, select loops of volumes,
// tag volumes to keep, to delete or for clutter maps, and send a whole
// volume (its header file and its velocity sweep files).
//
// Every inventory access holds lock 2 (ING_INV_SEM); the lock is released
// before any file is read and before the answer goes out. While GET reads a
// volume's files this process's bit in the entry's in-use word keeps the
// ingest process from deleting the volume; it is cleared on every path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "devices/dsp/dsp_mask.h"
#include "server/handler_util.h"
#include "server/handlers.h"
#include "server/server.h"
#include "services/byte_fields.h"
#include "services/imap.h"
#include "services/sem.h"
#include "services/status.h"
#include "services/times.h"
#include "shared_state/ingest_inventory.h"
#include "shared_state/product_selection.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "structures/nalo_rpc.h"
#include "structures/product_types.h"

namespace {

// The 88-byte volume summary of LOOPLIST and UPDATE answers; also the
// request of FIND, GET and TAG.
struct ism_summary {
    std::uint32_t size;
    char task[16];
    std::uint32_t scan_mode;
    std::uint8_t header628[24];
    std::uint32_t word56;
    std::uint32_t index_sweeps;  // index in the high half, sweeps in the low half
    std::int32_t arrived;
    std::uint32_t flags;         // entry flags, 0x10000 while in use
    ymd_record time;             // year 10,000 in a request: by task name
    std::uint32_t site;
};
// Requests and answers are copied as raw bytes between these structs and the packet, so a field
// that moves would change what clients send and read. The asserts stop the build first.
static_assert(sizeof(ism_summary) == 88);
static_assert(offsetof(ism_summary, task) == 4 && offsetof(ism_summary, scan_mode) == 20 &&
              offsetof(ism_summary, header628) == 24 && offsetof(ism_summary, word56) == 48 &&
              offsetof(ism_summary, index_sweeps) == 52 && offsetof(ism_summary, arrived) == 56 &&
              offsetof(ism_summary, flags) == 60 && offsetof(ism_summary, time) == 64 &&
              offsetof(ism_summary, site) == 84);

// The 240-byte volume record of FIND, FIND_HYBRD and TASKSUM.
struct ism_volume {
    char task[16];
    std::uint8_t header628[24];
    std::uint32_t scan_mode;
    std::uint32_t word56;
    std::int32_t sweeps;
    std::uint32_t flags;
    ymd_record time;
    std::uint32_t site;
    std::uint32_t values[INGEST_SWEEPS];
};
static_assert(sizeof(ism_volume) == 240);
static_assert(offsetof(ism_volume, header628) == 16 && offsetof(ism_volume, scan_mode) == 40 &&
              offsetof(ism_volume, word56) == 44 && offsetof(ism_volume, sweeps) == 48 &&
              offsetof(ism_volume, flags) == 52 && offsetof(ism_volume, time) == 56 &&
              offsetof(ism_volume, site) == 76 && offsetof(ism_volume, values) == 80);

// The 88-byte FIND_HYBRD request.
struct ism_hybrid_request {
    char task[16];
    std::uint32_t site;
    ymd_record time;
    char letters[16];
    std::uint32_t flags;  // 0x1: plain find
    std::uint8_t unused[28];
};
static_assert(sizeof(ism_hybrid_request) == 88);
static_assert(offsetof(ism_hybrid_request, site) == 16 && offsetof(ism_hybrid_request, time) == 20 &&
              offsetof(ism_hybrid_request, letters) == 40 && offsetof(ism_hybrid_request, flags) == 56);

// The 92-byte LOOPLIST request.
struct ism_loop_request {
    std::uint32_t word0;
    std::uint32_t most;
    std::uint32_t newest;
    std::uint8_t unused12[24];
    char task[16];
    ymd_record start;
    std::uint32_t quantum;
    std::uint32_t word76;
    std::uint32_t site;
    std::uint32_t span;
    std::uint32_t word88;
};
static_assert(sizeof(ism_loop_request) == 92);
static_assert(offsetof(ism_loop_request, most) == 4 && offsetof(ism_loop_request, newest) == 8 &&
              offsetof(ism_loop_request, task) == 36 && offsetof(ism_loop_request, start) == 52 &&
              offsetof(ism_loop_request, quantum) == 72 && offsetof(ism_loop_request, site) == 80 &&
              offsetof(ism_loop_request, span) == 84);

// The 28-byte head of the UPDATE answer.
struct ism_update_head {
    std::uint32_t capacity;
    std::uint32_t most;
    std::uint32_t nodes;
    std::uint32_t records;
    std::uint32_t all_kib;
    std::uint32_t returned_kib;
    std::uint32_t kept_kib;
};
static_assert(sizeof(ism_update_head) == 28);

constexpr int SELECTION_BYTES = 92;  // the selections carry no time bounds
// This year marks a request that carries no real time. FIND, GET and FIND_HYBRD then search by
// task name, and LOOPLIST passes it on as the start when the newest volumes are wanted.
constexpr std::int32_t BY_NAME_YEAR = 10000;
// Bit 16 lies above the 16-bit flag values, so it can be added in an answer without hiding one. It
// is not stored in the entry.
constexpr std::uint32_t IN_USE = 0x10000;
constexpr std::uint16_t FLAG_COMPLETE = 0x1;
constexpr std::uint16_t FLAG_2 = 0x2;
constexpr std::uint16_t FLAG_DELETE = 0x40;
// Also the length of the array of chosen volumes. A full answer takes 1000 x 88 = 88,000 bytes of
// the reply buffer.
constexpr std::uint32_t LOOP_MOST = 1000;
constexpr std::uint32_t LOOP_QUANTUM_MAX = 3600;
constexpr std::uint32_t UPDATE_MOST_MIN = 10;
constexpr std::uint32_t UPDATE_MOST_MAX = 1361;
// The largest answer is 28 + 1361 x 88 = 119,796 bytes. Raising the bound or widening the summary
// must keep it within this size.
static_assert(sizeof(ism_update_head) + UPDATE_MOST_MAX * sizeof(ism_summary) <= 120000);
constexpr int TASKLIST_MOST = 100;
// append_file sizes its path from this bound and leaves 64 bytes for the file name.
constexpr std::size_t INGEST_DIR_MAX = 81;
constexpr std::size_t INVENTORY_DELETE_WORD = 20;  // u16 of the inventory area
constexpr std::size_t INVENTORY_NODES = ingest_layout::LIST + 12;
constexpr sem_id DELETE_FLAG = NALO_EVENT_CLUSTER | 5;
constexpr status_code ENV_MISSING = 0x6B004A;  // "Environment variable '%s' not defined"

// What GET's data chain may carry in one record.
constexpr std::uint64_t GET_MAX_BYTES = (std::uint64_t{NALO_DATA_MAX_WORDS} - PACKET_HEAD_WORDS) * 4;

void answer(int slot, char* reply, const char* word = nullptr) {
    // Without a word the reply goes out unmarked, which is how success is told. The handlers
    // return this call directly to end a failed request.
    if (word) append_status(reply, word);
    reply_to_client(slot, reply);
}

// Packs a text field of an answer record in place.
void pack_field(void* field, int size) {
    // Source and destination are the same memory. The size must be a multiple of 4 and the field
    // must start on a word boundary.
    string_to_words(static_cast<std::uint32_t*>(field), static_cast<const char*>(field), size);
}

// A 12-character task name from a 16-byte packed request field: unpacked,
// cut at its NUL or 12 characters, padded with blanks.
void request_task_name(char (&out)[12], const char* field, bool upper) {
    // The field is unpacked in a copy, so the request keeps its packed form. The result has no
    // NUL: a 5-character name is followed by 7 blanks, which is the form that compares equal to
    // the 12 characters of an entry.
    char text[16];
    std::memcpy(text, field, sizeof text);
    words_to_bytes_inplace(text, sizeof text);
    const std::size_t n = strnlen(text, 12);
    std::memset(out, ' ', sizeof out);
    std::memcpy(out, text, n);
    if (upper)
        for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// Flags of 0x41 are reported as 0x10041 while any process has its bit in the in-use word.
std::uint32_t entry_flags(const ingest_entry* e) { return e->flags | (e->users ? IN_USE : 0u); }

void fill_summary(ism_summary& s, const ingest_entry* e) {
    // Clearing the whole struct keeps stale stack or buffer bytes out of the answer, whatever the
    // field writers leave untouched.
    std::memset(&s, 0, sizeof s);
    s.size = e->size;
    put_text_field(s.task, sizeof s.task, e->task_name, 12, true);
    pack_field(s.task, sizeof s.task);
    s.scan_mode = e->scan_mode;
    std::memcpy(s.header628, e->header628, sizeof s.header628);
    s.word56 = e->word56;
    // The index is narrowed to 16 bits before the shift, so a negative one keeps its bit pattern.
    // Index 2 with 5 sweeps gives 0x00020005; TAG takes the index back from the high half.
    s.index_sweeps = (static_cast<std::uint32_t>(static_cast<std::uint16_t>(e->index)) << 16) | e->sweeps;
    s.arrived = e->sweeps_arrived;
    s.flags = entry_flags(e);
    ymds_to_ymd(&s.time, &e->volume_time);
    s.site = e->site;
}

void fill_volume(ism_volume& v, const ingest_entry* e) {
    std::memset(&v, 0, sizeof v);
    put_text_field(v.task, sizeof v.task, e->task_name, 12, true);
    pack_field(v.task, sizeof v.task);
    std::memcpy(v.header628, e->header628, sizeof v.header628);
    v.scan_mode = e->scan_mode;
    v.word56 = e->word56;
    // The 16-bit count is read as signed and then widened, so the 32-bit field has the same sign.
    v.sweeps = static_cast<std::int16_t>(e->sweeps);
    v.flags = entry_flags(e);
    ymds_to_ymd(&v.time, &e->volume_time);
    v.site = e->site;
    for (int i = 0; i < INGEST_SWEEPS; ++i) v.values[i] = e->values[i];
}

// The volume a FIND, GET or TAG request names: by task name and site when
// the year is 10,000, else by time and site (any index). Lock 2 held.
std::uint32_t find_volume(const char* task_field, std::int32_t site, const ymd_record& time) {
    if (time.iyear == BY_NAME_YEAR) {
        char name[12];
        request_task_name(name, task_field, false);
        char key[13];
        std::memcpy(key, name, 12);
        // The look-up by name takes a terminated string, while request_task_name gives 12 bare
        // characters.
        key[12] = '\0';
        return ingest_task_lookup(key, site);
    }
    ymds_time t{};
    ymd_to_ymds(&t, &time);
    // Index -1 accepts any volume of that time and site. Results of zero or below all become 0,
    // the one value callers test for. The number is good only while the lock is held.
    const std::int32_t k = ingest_dir_lookup(&t, site, -1);
    return k > 0 ? static_cast<std::uint32_t>(k) : 0;
}

void send_volume(int slot, char* reply, const ism_volume& v) {
    // The record may live on the caller's stack, because request_to_client copies the payload into
    // its own words before it returns.
    request_to_client(slot, reply, "", &v, sizeof v);
}

void ism_find(int slot, char* reply, const std::uint32_t* payload, int length) {
    if (g_debug) std::printf("ISM FIND packet received.\n");
    if (length != static_cast<int>(sizeof(ism_summary))) return answer(slot, reply, " SIZE");
    ism_summary req;
    std::memcpy(&req, payload, sizeof req);
    ism_volume v;
    lock_sem(ING_INV_SEM);
    const std::uint32_t k = find_volume(req.task, static_cast<std::int32_t>(req.site), req.time);
    // The record is filled under the lock, so it describes one state of the entry. When nothing
    // was found it stays unset, and the MISSING answer returns before it is used.
    if (k) fill_volume(v, ingest_dir_entry(k));
    unlock_sem(ING_INV_SEM);
    if (!k) return answer(slot, reply, " MISSING");
    send_volume(slot, reply, v);
}

// ---- FIND_HYBRD ----------------------------------------------------------------

int compare12(const char* a, const char* b) { return std::memcmp(a, b, 12); }

// The volume named n0 among the site's volumes, walking from the base
// volume towards n0's side of the requested name; 0 when a rule fails.
// Lock 2 held.
std::uint32_t walk_to_first(std::uint32_t base, std::int32_t site, const char* requested, const char* n0) {
    // Names are expected to rise with time. If n0 sorts before the requested name it must lie
    // among the older volumes, if after it among the newer ones; if equal, the base is already the
    // place to start.
    const int side = compare12(n0, requested);
    if (side == 0) return base;
    const bool older = side < 0;
    const char* previous = ingest_dir_entry(base)->task_name;
    for (std::uint32_t k = base;;) {
        // Forward iteration goes to older volumes and reverse iteration to newer ones, within one
        // site.
        k = older ? ingest_iterate_fwd(k, site) : ingest_iterate_rev(k, site);
        if (!k) return 0;
        const ingest_entry* e = ingest_dir_entry(k);
        // A volume still being recorded breaks the sequence, so a hybrid set is never assembled
        // across it.
        if (!(e->flags & FLAG_COMPLETE)) return 0;
        const int to_n0 = compare12(e->task_name, n0);
        if (to_n0 == 0) return k;
        if (older ? to_n0 < 0 : to_n0 > 0) return 0;  // beyond n0
        const int to_previous = compare12(e->task_name, previous);
        // Each step must move strictly towards n0. Walking older from C through B to A finds A,
        // but a second C or a D after the first C belongs to another run, and the search fails.
        if (older ? to_previous >= 0 : to_previous <= 0) return 0;
        previous = e->task_name;
    }
}

// True when the newer volumes of the site after found hold n1..n(count-1)
// in order. Lock 2 held.
bool rest_follow(std::uint32_t found, std::int32_t site, const lettered_names names, int count) {
    // i is the next name wanted; names[0] was matched by the caller. A count below 2 must not come
    // here, as names[1] would be compared all the same.
    int i = 1;
    for (std::uint32_t k = found;;) {
        k = ingest_iterate_rev(k, site);
        if (!k) return false;
        const ingest_entry* e = ingest_dir_entry(k);
        if (!(e->flags & FLAG_COMPLETE)) return false;
        const int to_next = compare12(e->task_name, names[i]);
        if (to_next == 0) {
            // With the names A, B and C, a newer B raises i to 2 and a newer C raises it to 3,
            // which equals count and ends the search.
            if (++i == count) return true;
            continue;
        }
        // A name beyond the wanted one means the wanted one was left out of this run.
        if (to_next > 0) return false;
        // A name before the last matched one means that a new run has begun. A repeat of the last
        // matched name is passed over.
        if (compare12(e->task_name, names[i - 1]) < 0) return false;
        // between n(i-1) and n(i): passed over
    }
}

// 0 when missing; else the answer's entry, or found_base with *hybrid_failed.
std::uint32_t hybrid_find(const ism_hybrid_request& req, bool* hybrid_failed) {
    *hybrid_failed = false;
    const std::uint32_t base = find_volume(req.task, static_cast<std::int32_t>(req.site), req.time);
    // With the plain flag set, or no base volume, the hybrid rules are not tried, and a missing
    // base is reported as MISSING.
    if (!base || (req.flags & 0x1)) return base;
    char requested[12];
    request_task_name(requested, req.task, false);
    char letters[16];
    std::memcpy(letters, req.letters, sizeof letters);
    words_to_bytes_inplace(letters, sizeof letters);
    // The letters are forced to end within the array, even if the client filled all 16 bytes.
    letters[15] = '\0';
    lettered_names names;
    int all = 0;
    int count = expand_lettered_names(requested, letters, names, nullptr, &all);
    // One name or none means the request is no hybrid, so the base volume is the whole answer.
    if (count <= 1) return base;
    // The site comes from the entry found, not from the request, so both walks stay with the
    // volume that was actually matched.
    const auto site = static_cast<std::int32_t>(ingest_dir_entry(base)->site);
    const std::uint32_t found = walk_to_first(base, site, requested, names[0]);
    if (found) {
        const ingest_entry* e = ingest_dir_entry(found);
        // When the expansion reports all, the entry's own count may shorten the list, never
        // lengthen it: of 5 names a word78 of 2 leaves 2, while 0 or 7 leaves 5.
        if (all && e->word78 != 0 && e->word78 <= count) count = e->word78;
        // The name is checked again because a base found by time may have another task name than
        // the request. walk_to_first returns such a base untested when n0 equals the requested
        // name.
        if (compare12(e->task_name, names[0]) == 0 && (count == 1 || rest_follow(found, site, names, count)))
            return found;
    }
    *hybrid_failed = true;
    // The result is 0 here too, so no record is filled; only the flag tells MISSING_H from
    // MISSING.
    return 0;
}

void ism_find_hybrid(int slot, char* reply, const std::uint32_t* payload, int length) {
    if (g_debug) std::printf("ISM FIND_HYBRD packet received.\n");
    if (length != static_cast<int>(sizeof(ism_hybrid_request))) return answer(slot, reply, " SIZE");
    ism_hybrid_request req;
    std::memcpy(&req, payload, sizeof req);
    ism_volume v;
    bool hybrid_failed = false;
    lock_sem(ING_INV_SEM);
    // Look-up, both walks and the copy share one hold of the lock. The entry numbers would
    // otherwise lose their meaning between the steps.
    const std::uint32_t k = hybrid_find(req, &hybrid_failed);
    if (k) fill_volume(v, ingest_dir_entry(k));
    unlock_sem(ING_INV_SEM);
    if (hybrid_failed) return answer(slot, reply, " MISSING_H");
    if (!k) return answer(slot, reply, " MISSING");
    send_volume(slot, reply, v);
}

// ---- GET ---------------------------------------------------------------------------

// The ingest directory; null (reported) when unset or longer than its field.
const char* ingest_directory() {
    const char* dir = std::getenv("NALO_INGEST");
    // The directory is joined to file names without a separator, so the variable's value has to
    // end with one.
    if (!dir || std::strlen(dir) > INGEST_DIR_MAX) {
        signal_message(ENV_MISSING, 1, "NALO_INGEST");
        return nullptr;
    }
    return dir;
}

// Rounds up to whole words: 5 becomes 8, and 8 stays 8.
std::size_t round4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

using byte_fields::put;

enum class file_read { read, missing, too_large };

// Appends the file dir + name to the chain as one record. A file the
// chain (with its closing zero record) could not carry is too_large, found
// from its size before any byte is read. A failing fstat or close is
// reported and counts as missing.
file_read append_file(std::vector<unsigned char>& chain, const char* dir, const char* name) {
    char path[INGEST_DIR_MAX + 64];
    std::snprintf(path, sizeof path, "%s%s", dir, name);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return file_read::missing;
    struct stat st {};
    file_read result = file_read::read;
    if (::fstat(fd, &st) != 0) {
        signal_message0(errno_status(errno, 1, "fstat()"));
        result = file_read::missing;
    }
    const std::size_t name_length = std::strlen(name);
    const std::size_t head = (name_length + 19) & ~std::size_t{3};
    const std::uint64_t file_size = result == file_read::read ? static_cast<std::uint64_t>(st.st_size) : 0;
    const std::size_t at = chain.size();
    if (result == file_read::read && !S_ISREG(st.st_mode)) result = file_read::missing;
    if (result == file_read::read && (file_size > GET_MAX_BYTES ||
                                      at + head + round4(static_cast<std::size_t>(file_size)) + 16 > GET_MAX_BYTES))
        result = file_read::too_large;
    if (result == file_read::read) {
        const std::size_t record = head + round4(static_cast<std::size_t>(file_size));
        chain.resize(at + record, 0);  // may throw bad_alloc: MALLOC
        put<std::uint32_t>(chain.data(), at, static_cast<std::uint32_t>(record));
        put<std::uint32_t>(chain.data(), at + 4, static_cast<std::uint32_t>(file_size));
        put<std::uint32_t>(chain.data(), at + 8, static_cast<std::uint32_t>(head));
        std::memcpy(chain.data() + at + 12, name, name_length);
        std::size_t got = 0;
        while (got < file_size) {
            const ssize_t r = ::read(fd, chain.data() + at + head + got, static_cast<std::size_t>(file_size) - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += static_cast<std::size_t>(r);
        }
        if (got != file_size) result = file_read::missing;
    }
    if (::close(fd) != 0) {
        signal_message0(errno_status(errno, 1, "close()"));
        if (result == file_read::read) result = file_read::missing;
    }
    if (result != file_read::read) chain.resize(at);
    return result;
}

constexpr std::size_t HEADER_MASK = 628;
constexpr std::size_t HEADER_SWEEPS = 1430;
constexpr data_type VELOCITY_2BYTE = static_cast<data_type>(10);
constexpr data_type VELOCITY_1BYTE = static_cast<data_type>(3);

// Reads the volume's files into chain; nullptr on success, else the
// status word.
const char* read_volume(std::vector<unsigned char>& chain, const char* dir, const ingest_entry& e) {
    char name[PRODUCT_FILE_NAME_SIZE + 1] = {};
    // A clamped index names another volume of the same site and time.
    if (ingest_file_name_status(name, static_cast<std::int32_t>(e.site), &e.volume_time, e.index) != STATUS_OK)
        return " NO_HEADER";
    // A file too large for the answer is no missing file: the whole
    // answer cannot be carried.
    switch (append_file(chain, dir, name)) {
    case file_read::too_large: return " ERROR";
    case file_read::missing: return " NO_HEADER";
    case file_read::read: break;
    }
    const std::size_t head = (std::strlen(name) + 19) & ~std::size_t{3};
    std::uint32_t header_size = 0;
    std::memcpy(&header_size, chain.data() + 4, 4);
    if (header_size < HEADER_SWEEPS + 2) return " NO_HEADER";
    unsigned char* header = chain.data() + head;
    dsp_data_mask mask;
    std::memcpy(&mask, header + HEADER_MASK, sizeof mask);
    data_type type;
    if (dsp_mask_test(&mask, VELOCITY_2BYTE))
        type = VELOCITY_2BYTE;
    else if (dsp_mask_test(&mask, VELOCITY_1BYTE))
        type = VELOCITY_1BYTE;
    else
        return " NO_VELOCITY";
    dsp_mask_clear_all(&mask);
    dsp_mask_set(&mask, type);
    std::memcpy(header + HEADER_MASK, &mask, sizeof mask);
    std::int16_t sweeps = 0;
    std::memcpy(&sweeps, header + HEADER_SWEEPS, sizeof sweeps);
    const int n = std::clamp<int>(sweeps, 0, INGEST_SWEEPS);
    int read = 0;
    for (int i = 1; i <= n; ++i) {
        char sweep[PRODUCT_FILE_NAME_SIZE + 40];
        std::snprintf(sweep, sizeof sweep, "%s%s", name, number_and_type_name(type, i));
        const file_read got = append_file(chain, dir, sweep);
        if (got == file_read::too_large) return " ERROR";
        if (got == file_read::read) ++read;
    }
    if (!read) return " NO_DATA";
    chain.resize(chain.size() + 16, 0);
    if (chain.size() > GET_MAX_BYTES) return " ERROR";
    return nullptr;
}

void ism_get(int slot, char* reply, const std::uint32_t* payload, int length) {
    if (g_debug) std::printf("ISM GET packet received.\n");
    const char* dir = ingest_directory();
    if (!dir) return answer(slot, reply, " ERROR");
    if (length != static_cast<int>(sizeof(ism_summary))) return answer(slot, reply, " SIZE");
    ism_summary req;
    std::memcpy(&req, payload, sizeof req);
    const std::uint32_t mask = ingest_user_mask();
    lock_sem(ING_INV_SEM);
    const std::uint32_t k = find_volume(req.task, static_cast<std::int32_t>(req.site), req.time);
    ingest_entry e{};
    if (k) {
        ingest_entry* live = ingest_dir_entry(k);
        // The bit is set under the same hold of the lock as the look-up, so the volume cannot be
        // deleted between being found and being claimed.
        live->users |= mask;
        // The files are named from this copy, which allows the slow reading to go on without the
        // lock.
        e = *live;
    }
    unlock_sem(ING_INV_SEM);
    if (!k) return answer(slot, reply, " MISSING");
    std::vector<unsigned char> chain;
    const char* word = nullptr;
    // The exception is caught here and not further out, because the in-use bit must be cleared
    // before leaving.
    try {
        word = read_volume(chain, dir, e);
    } catch (const std::bad_alloc&) {
        word = " MALLOC";
    }
    lock_sem(ING_INV_SEM);
    // The other processes' bits share this word, so the change needs the lock and takes out this
    // process's bit alone.
    ingest_dir_entry(k)->users &= ~mask;
    unlock_sem(ING_INV_SEM);
    if (word) return answer(slot, reply, word);
    request_to_client(slot, reply, "", chain.data(), static_cast<int>(chain.size()));
}

// ---- LOOPLIST, UPDATE ---------------------------------------------------------------

void ism_looplist(int slot, char* reply, const std::uint32_t* payload, int length, unsigned char* buffer) {
    if (g_debug) std::printf("ISM LOOPLIST packet received\n");
    if (length != static_cast<int>(sizeof(ism_loop_request))) return answer(slot, reply, " SIZE");
    ism_loop_request req;
    std::memcpy(&req, payload, sizeof req);
    ingest_query q{};
    q.site = req.site;
    // The bound matches the chosen array below, whatever number the client asks for.
    q.max_count = static_cast<std::int32_t>(std::min(req.most, LOOP_MOST));
    // The client's word is unsigned and the query's field signed; without the cut a large span
    // would turn negative.
    q.max_span = static_cast<std::int32_t>(std::min<std::uint32_t>(req.span, INT32_MAX));
    q.quantum = static_cast<std::int32_t>(std::min(req.quantum, LOOP_QUANTUM_MAX));
    request_task_name(q.task_name, req.task, false);
    if (req.newest) {
        q.start.iyear = BY_NAME_YEAR;
    } else {
        ymd_to_ymds(&q.start, &req.start);
    }
    std::uint32_t chosen[LOOP_MOST];
    auto* out = reinterpret_cast<ism_summary*>(buffer);
    int records = 0;
    lock_sem(ING_INV_SEM);
    const int n = ingest_select(&q, chosen);
    for (int i = 0; i < n; ++i) {
        const ingest_entry* e = ingest_dir_entry(chosen[i]);
        // Incomplete volumes and those with flag 0x2 are passed over after the selection: flags
        // 0x1 are listed, 0x0 and 0x3 are not. The answer may therefore hold fewer volumes than
        // were chosen.
        if (!e || !(e->flags & FLAG_COMPLETE) || (e->flags & FLAG_2)) continue;
        fill_summary(out[records++], e);
    }
    unlock_sem(ING_INV_SEM);
    // When no volume is left the answer has an empty payload and no status word.
    request_to_client(slot, reply, "", buffer, records * static_cast<int>(sizeof(ism_summary)));
}

// A 92-byte selection in a zeroed full selection: nothing past the payload
// is read, and the time-bound bits (whose bounds lie past it) are cleared.
product_selection selection_from(const std::uint32_t* payload) {
    product_selection s{};
    // SELECTION_BYTES equals the payload length both callers have already checked. What lies
    // beyond it in the struct stays zero.
    std::memcpy(&s, payload, SELECTION_BYTES);
    s.bits &= ~(SELECT_NOT_BEFORE | SELECT_NOT_AFTER);
    words_to_bytes_inplace(s.task, sizeof s.task);
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char may have.
    for (char& c : s.task) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A request for 0 gets 10 and one for 5000 gets 1361, so the answer stays within the reply buffer.
std::uint32_t update_most(std::uint32_t asked) { return std::clamp(asked, UPDATE_MOST_MIN, UPDATE_MOST_MAX); }

void ism_update(int slot, char* reply, const std::uint32_t* payload, int length, unsigned char* buffer) {
    if (g_debug) std::printf("ISM UPDATE packet received.\n");
    if (length != SELECTION_BYTES) return answer(slot, reply, " SIZE");
    const product_selection s = selection_from(payload);
    ism_update_head head{};
    head.capacity = ingest_layout::CAPACITY;
    head.most = update_most(s.word4[0]);
    // The summaries are written behind the room for the head, which is copied in last, when its
    // counts and totals are known.
    auto* out = reinterpret_cast<ism_summary*>(buffer + sizeof head);
    size_pair returned{};
    lock_sem(ING_INV_SEM);
    if (const unsigned char* area = share_ingest_inventory()) {
        std::uint32_t nodes;
        std::memcpy(&nodes, area + INVENTORY_NODES, sizeof nodes);
        head.nodes = nodes;
    }
    // Site -1 takes in all sites. The walk ends at the bound even if more volumes match; the count
    // and size returned then cover only the volumes sent.
    for (std::uint32_t k = ingest_iterate_fwd(0, -1); k && head.records < head.most; k = ingest_iterate_fwd(k, -1)) {
        const ingest_entry* e = ingest_dir_entry(k);
        if (!ingest_matches_selection(e, &s)) continue;
        fill_summary(out[head.records++], e);
        // add_to_size_pair takes an i32: larger sizes go in parts.
        for (std::uint32_t bytes = e->size;;) {
            // A size of 3,000,000,000 is added as 2,147,483,647 and then 852,516,353. A size of 0
            // is added once and ends the loop.
            const std::uint32_t part = std::min<std::uint32_t>(bytes, INT32_MAX);
            add_to_size_pair(&returned, static_cast<std::int32_t>(part));
            bytes -= part;
            if (!bytes) break;
        }
    }
    // The totals belong to the whole inventory, not the selection. They are read before the unlock
    // so that they agree with the volumes listed.
    if (const size_pair* all = ingest_total_size()) head.all_kib = all->kib;
    if (const size_pair* kept = ingest_kept_size()) head.kept_kib = kept->kib;
    unlock_sem(ING_INV_SEM);
    head.returned_kib = returned.kib;
    std::memcpy(buffer, &head, sizeof head);
    request_to_client(slot, reply, "", buffer,
                      static_cast<int>(sizeof head + head.records * sizeof(ism_summary)));
}

// ---- FTAG, TAG ------------------------------------------------------------------------

enum class tag_action { none, unknown, del, keep, clutmap, clear };

tag_action parse_action(const char* word) {
    // A missing word and an unknown one are kept apart because they are answered differently, with
    // SYNTAX and UNKNOWN.
    if (!word) return tag_action::none;
    struct row {
        const char* name;
        tag_action action;
    };
    static constexpr row k_actions[] = {
        {"DELETE", tag_action::del},
        {"KEEP", tag_action::keep},
        {"CLUTMAP", tag_action::clutmap},
        {"CLEAR", tag_action::clear},
    };
    for (const row& r : k_actions)
        if (std::strcmp(word, r.name) == 0) return r.action;
    return tag_action::unknown;
}

// Applies the action to one volume. Lock 2 held. True when the delete
// flag was set.
bool apply_action(tag_action a, ingest_entry* e) {
    switch (a) {
    case tag_action::keep:
        INGEST_DIR_SETCLR_FLAG(e, INGEST_ENTRY_KEPT, 0);
        return false;
    case tag_action::clutmap:
        INGEST_DIR_SETCLR_FLAG(e, INGEST_ENTRY_FLAG_100, 0);
        return false;
    case tag_action::del:
        e->flags |= FLAG_DELETE;
        // Besides the volume's own flag, a word of the inventory area records that there is
        // something to delete. The event flag is left to the caller, which raises it once for all
        // the volumes of a request.
        if (unsigned char* area = share_ingest_inventory()) {
            const std::uint16_t one = 1;
            std::memcpy(area + INVENTORY_DELETE_WORD, &one, sizeof one);
        }
        return true;
    case tag_action::clear:
        // CLEAR takes back all three tags: delete, keep and clutter map. KEEP and CLUTMAP leave a
        // delete tag standing.
        e->flags &= static_cast<std::uint16_t>(~FLAG_DELETE);
        INGEST_DIR_SETCLR_FLAG(e, 0, INGEST_ENTRY_KEPT | INGEST_ENTRY_FLAG_100);
        return false;
    default:
        return false;
    }
}

// The action word's checks; false when answered.
bool action_ok(int slot, char* reply, tag_action a) {
    // The comma sends the answer first and then gives false, so the caller only has to return.
    if (a == tag_action::none) return answer(slot, reply, " SYNTAX"), false;
    if (a == tag_action::unknown) return answer(slot, reply, " UNKNOWN"), false;
    return true;
}

void debug_tag(const char* kind, const char* word, tag_action a) {
    // The word is null when no action was given, and must not reach the %s.
    if (g_debug && a != tag_action::none && a != tag_action::unknown)
        std::printf("ISM %s %s packet received.\n", kind, word);
}

void ism_ftag(int slot, char* reply, const char* word, const std::uint32_t* payload, int length) {
    const tag_action a = parse_action(word);
    debug_tag("FTAG", word, a);
    if (length != SELECTION_BYTES) return answer(slot, reply, " SIZE");
    if (!action_ok(slot, reply, a)) return;
    const product_selection s = selection_from(payload);
    bool deleted = false;
    lock_sem(ING_INV_SEM);
    for (std::uint32_t k = ingest_iterate_fwd(0, -1); k; k = ingest_iterate_fwd(k, -1)) {
        ingest_entry* e = ingest_dir_entry(k);
        // The |= calls apply_action for every match. A short-circuit || would stop tagging after
        // the first deletion.
        if (ingest_matches_selection(e, &s)) deleted |= apply_action(a, e);
    }
    // The event is raised once, after the walk, so one request wakes the waiting side once however
    // many volumes it tagged.
    if (deleted) mvl_setef(DELETE_FLAG);
    unlock_sem(ING_INV_SEM);
    // The counters are raised even when nothing matched, and such a request is answered as a
    // success.
    bump_change_counters(CHANGE_INGEST_INVENTORY);
    answer(slot, reply);
}

void ism_tag(int slot, char* reply, const char* word, const std::uint32_t* payload, int length) {
    const tag_action a = parse_action(word);
    debug_tag("TAG", word, a);
    // The payload must be one or more whole summaries: 264 bytes are three, while 0, 100 or a
    // negative length is refused before anything is tagged.
    if (length <= 0 || length % static_cast<int>(sizeof(ism_summary)) != 0) return answer(slot, reply, " SIZE");
    if (!action_ok(slot, reply, a)) return;
    const int n = length / static_cast<int>(sizeof(ism_summary));
    const auto* bytes = reinterpret_cast<const unsigned char*>(payload);
    bool missing = false, deleted = false;
    lock_sem(ING_INV_SEM);
    for (int i = 0; i < n; ++i) {
        ism_summary s;
        std::memcpy(&s, bytes + sizeof s * static_cast<std::size_t>(i), sizeof s);
        words_to_bytes_inplace(s.task, sizeof s.task);
        ymds_time t{};
        ymd_to_ymds(&t, &s.time);
        // The high half is the volume's index as fill_summary sent it, so 0x00020005 gives 2. It
        // tells apart volumes with equal time and site, where FIND takes any of them.
        const auto index = static_cast<std::int16_t>(s.index_sweeps >> 16);
        const std::int32_t k = ingest_dir_lookup(&t, static_cast<std::int32_t>(s.site), index);
        // A summary that names no volume does not stop the loop; the others are still tagged.
        if (k > 0) {
            deleted |= apply_action(a, ingest_dir_entry(static_cast<std::uint32_t>(k)));
        } else {
            missing = true;
            append_status(reply, " MISSING");  // stops at the reply's room
        }
    }
    if (deleted) mvl_setef(DELETE_FLAG);
    unlock_sem(ING_INV_SEM);
    bump_change_counters(CHANGE_INGEST_INVENTORY);
    answer(slot, reply, missing ? " MISSING" : nullptr);
}

// ---- TASKLIST, TASKSUM ----------------------------------------------------------------

void ism_tasklist(int slot, char* reply, const char* word, unsigned char* buffer) {
    if (g_debug) std::printf("ISM TASKLIST packet received.\n");
    std::int32_t site = -1;
    if (word) {
        char* end = nullptr;
        // strtol sets errno on overflow but does not clear it on success, so it has to be zero
        // beforehand.
        errno = 0;
        const long v = std::strtol(word, &end, 10);
        // The whole word must be a number from 0 up. A client cannot ask for -1 in words; leaving
        // the word out is the way to get all sites.
        if (errno || end == word || *end || v < 0 || v > INT32_MAX) return answer(slot, reply, " SYNTAX");
        site = static_cast<std::int32_t>(v);
    }
    std::vector<std::array<char, 12>> names;
    // Reserving room for the most names keeps memory allocation out of the time the lock is held.
    names.reserve(TASKLIST_MOST);
    lock_sem(ING_INV_SEM);
    for (std::uint32_t k = ingest_iterate_fwd(0, site); k && names.size() < TASKLIST_MOST;
         k = ingest_iterate_fwd(k, site)) {
        std::array<char, 12> name;
        std::memcpy(name.data(), ingest_dir_entry(k)->task_name, 12);
        // The insertion point keeps the list sorted and also shows whether the name is already
        // there, so a task with many volumes is listed once and counts once towards the 100.
        const auto at = std::lower_bound(names.begin(), names.end(), name);
        if (at == names.end() || *at != name) names.insert(at, name);
    }
    unlock_sem(ING_INV_SEM);
    std::size_t n = 0;
    for (const auto& name : names) {
        // Each name takes 13 bytes, a blank and its 12 characters. Two names and the NUL make 27
        // bytes, sent as 28.
        buffer[n++] = ' ';
        std::memcpy(buffer + n, name.data(), 12);
        n += 12;
    }
    buffer[n++] = '\0';
    const std::size_t size = whole_words(n);
    // The bytes that fill the last word are cleared, so nothing from an earlier answer is sent
    // with the list.
    std::memset(buffer + n, 0, size - n);
    pack_field(buffer, static_cast<int>(size));
    request_to_client(slot, reply, "", buffer, static_cast<int>(size));
}

void ism_tasksum(int slot, char* reply, const char* word) {
    if (g_debug) std::printf("ISM TASKSUM packet received.\n");
    if (!word) return answer(slot, reply, " NOFILE");
    char key[13];
    std::memset(key, ' ', 12);
    // A longer word is cut to 12 characters and a shorter one keeps the blanks set before. This
    // word comes from the packet text, so it needs no unpacking.
    std::memcpy(key, word, strnlen(word, 12));
    key[12] = '\0';
    for (int i = 0; i < 12; ++i) key[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[i])));
    ism_volume v;
    lock_sem(ING_INV_SEM);
    // The task is looked up at any site, as this command has no way to name one.
    const std::uint32_t k = ingest_task_lookup(key, -1);
    if (k) fill_volume(v, ingest_dir_entry(k));
    unlock_sem(ING_INV_SEM);
    if (!k) return answer(slot, reply, " MISSING");
    send_volume(slot, reply, v);
}

}  // namespace

// Commands are matched whole and in capitals, and each function sends its own answer. Only
// LOOPLIST, TASKLIST and UPDATE build theirs in the reply buffer; an unknown command is not
// answered at all.
NALO_HANDLER(handle_ism_packet) {
    const char* command = words[1];
    if (!command) {
        if (g_debug) std::printf("NULL ISM packet received.\n");
        return;
    }
    if (std::strcmp(command, "FIND") == 0) return ism_find(slot, reply, payload, length);
    if (std::strcmp(command, "FIND_HYBRD") == 0) return ism_find_hybrid(slot, reply, payload, length);
    if (std::strcmp(command, "GET") == 0) return ism_get(slot, reply, payload, length);
    if (std::strcmp(command, "LOOPLIST") == 0) return ism_looplist(slot, reply, payload, length, reply_buffer);
    // The third word may be null; the functions that take it test it themselves.
    if (std::strcmp(command, "FTAG") == 0) return ism_ftag(slot, reply, words[2], payload, length);
    if (std::strcmp(command, "TAG") == 0) return ism_tag(slot, reply, words[2], payload, length);
    if (std::strcmp(command, "TASKLIST") == 0) return ism_tasklist(slot, reply, words[2], reply_buffer);
    if (std::strcmp(command, "TASKSUM") == 0) return ism_tasksum(slot, reply, words[2]);
    if (std::strcmp(command, "UPDATE") == 0) return ism_update(slot, reply, payload, length, reply_buffer);
    if (g_debug) std::printf("ISM Unrecognized Packet received:'%s'\n", command);
}
