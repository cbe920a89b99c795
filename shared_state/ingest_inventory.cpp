// The ingest inventory in NALO_SHARE's ingest_inventory area.
//
// The list's head words and links are read afresh by every call and
// checked (a bad word is reported as the index list's internal error and
// the call acts as on an empty list); walks are bounded by the capacity,
// so a corrupted chain cannot loop.
#include "shared_state/ingest_inventory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "config/site_setup.h"
#include "services/byte_fields.h"
#include "services/files.h"
#include "services/sem.h"
#include "shared_state/product_selection.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "structures/index_lists.h"
#include "structures/product_types.h"

namespace {

namespace il = ingest_layout;
namespace ih = ingest_header_fields;

constexpr const char k_lock_name[] = "ING_INV_SEM";
constexpr status_code k_env_missing = 0x6B004A;  // "Environment variable '%s' not defined"
constexpr status_code k_internal = 0x6B0035;     // the index lists' "Internal Error"
constexpr std::size_t k_ingest_dir_max = 80;
constexpr std::uint32_t k_any_year = 10000;
// HEAD to CAP index the list's own words. Links are addressed as word 4 * node + which, so node 1
// has its next link at word 6 and its previous link at word 7. Node 0 stands for no node.
enum : int { HEAD = 0, TAIL = 1, FREE = 2, USED = 3, CAP = 4 };

// Belongs to this process, not to the share; -1 until set_ingest_user_bit is called.
std::int32_t g_user_bit = -1;
std::uint32_t g_last_inserted = 0;

using byte_fields::get;
using byte_fields::put;

// Only reports a missing lock; the caller carries on regardless, so this does not stop an
// unguarded change.
void test_lock(const char* text) {
    if (!sem_is_held(ING_INV_SEM)) signal_message(SEM_NOT_LOCKED_BY, 2, text, k_lock_name);
}

// The test lets ingest_dir_delset call this on every way out, even when it was entered without the
// lock.
void release_lock() {
    if (sem_is_held(ING_INV_SEM)) unlock_sem(ING_INV_SEM);
}

void bad_word(const char* what, std::uint32_t value) {
    signal_message0(status_with_args(k_internal, 2, "%s(%u)", what, value));
}

// The area with its list head checked.
struct area {
    // ok turns true only after the capacity and the four head words have passed their checks. base
    // and list may already be set while ok is false, so callers test ok and not the pointers
    // before using any accessor.
    unsigned char* base = nullptr;
    std::uint32_t* list = nullptr;
    bool ok = false;

    std::uint32_t word(int w) const { return list[w]; }
    // A link word, 0 when it leaves the nodes (reported).
    std::uint32_t link(std::uint32_t node, int which) const {
        const std::uint32_t v = list[4 * node + static_cast<std::uint32_t>(which)];
        if (v > il::CAPACITY) {
            bad_word("ingest link", v);
            return 0;
        }
        return v;
    }
    std::uint32_t next(std::uint32_t node) const { return link(node, 2); }
    std::uint32_t prev(std::uint32_t node) const { return link(node, 3); }
    // Nodes and entries share one numbering from 1, hence the k - 1. Passing 0 would address the
    // bytes ahead of the first entry, so k must be a checked node number.
    ingest_entry* entry(std::uint32_t k) const {
        return reinterpret_cast<ingest_entry*>(base + il::ENTRIES + sizeof(ingest_entry) * (k - 1));
    }
    size_pair* pair(std::size_t offset) const { return reinterpret_cast<size_pair*>(base + offset); }
    std::uint32_t& files() const { return *reinterpret_cast<std::uint32_t*>(base + il::FILES); }
};

// Each call rebuilds the view from shared memory, because another process may have changed the
// list since the last one. A result with ok false has already been reported here, so callers just
// return their empty answer.
area ingest_area() {
    area a;
    if (!share_is_mapped()) {
        signal_message0(SHARE_NOT_FOUND);
        return a;
    }
    a.base = share_ingest_inventory();
    a.list = reinterpret_cast<std::uint32_t*>(a.base + il::LIST);
    if (a.list[CAP] != il::CAPACITY) return bad_word("ingest capacity", a.list[CAP]), a;
    for (int w : {HEAD, TAIL, FREE, USED})
        if (a.list[w] > il::CAPACITY) return bad_word("ingest head", a.list[w]), a;
    a.ok = true;
    return a;
}

// Nodes newest first, bounded by the capacity.
template <class F>
void walk(const area& a, std::uint32_t from, bool forwards, F&& visit) {
    // The visitor returns true to go on and false to stop. The next link is read only after the
    // visit, and a link that link() rejects becomes 0, which ends the walk there.
    std::uint32_t k = from;
    for (std::uint32_t steps = 0; k != 0 && steps < il::CAPACITY; ++steps) {
        if (!visit(k)) return;
        k = forwards ? a.next(k) : a.prev(k);
    }
}

// Returns the node number when found, else minus the node after which the volume belongs, or 0
// when it belongs at the front. The list runs newest first, and within one time by falling site
// and then falling index. With 12:00 site 5 in node 7, followed by 12:00 site 3, a search for
// 12:00 site 4 passes node 7, stops at site 3 and returns -7. A negative site leaves sites
// uncompared, and index -1 takes the first entry that matches so far.
std::int32_t lookup(const area& a, const ymds_time* t, std::int32_t site, std::int32_t index) {
    if (!a.ok || !t) return 0;
    std::uint32_t before = 0;
    std::int32_t result = 0;
    bool stopped = false;
    walk(a, a.word(HEAD), true, [&](std::uint32_t k) {
        const ingest_entry* e = a.entry(k);
        const int c = ymds_compare(&e->volume_time, t);
        // An entry older than the wanted time proves there is no match further on. The comma
        // expression records the stop and hands false to walk; before still names the last entry
        // that sorts ahead of the wanted one.
        if (c < 0) return stopped = true, false;
        if (c == 0) {
            if (site >= 0) {
                if (e->site < static_cast<std::uint32_t>(site)) return stopped = true, false;
                if (e->site > static_cast<std::uint32_t>(site)) return before = k, true;
            }
            if (index == -1 || e->index == index) return result = static_cast<std::int32_t>(k), false;
            if (e->index < index) return stopped = true, false;
        }
        before = k;
        return true;
    });
    if (result > 0) return result;
    // No entry sorted behind the wanted one, so it belongs after the tail; in an empty list that
    // is 0 too.
    if (!stopped) before = a.word(TAIL);
    return -static_cast<std::int32_t>(before);
}

bool same_site(const ingest_entry* e, std::int32_t site) {
    return site < 0 || e->site == static_cast<std::uint32_t>(site);
}

// Sizes reach 4 GB and the sum of two nearly 8 GB, while add_to_size_pair is given a signed 32-bit
// amount. The value therefore goes in steps of at most 2^30: 3,000,000,000 is added as
// 1,073,741,824 twice and then 852,516,352. Negative amounts are split the same way.
void add_pair(size_pair* p, long long bytes) {
    // Steps the pair's 32-bit arithmetic takes.
    constexpr long long step = 0x40000000ll;
    while (bytes != 0) {
        const long long part = bytes > step ? step : bytes < -step ? -step : bytes;
        add_to_size_pair(p, static_cast<std::int32_t>(part));
        bytes -= part;
    }
}

bool kept(const ingest_entry* e) { return e->flags & INGEST_ENTRY_KEPT; }

// NALO_INGEST, refused rather than cut when too long.
status_code ingest_dir(const char** dir) {
    const char* value = std::getenv("NALO_INGEST");
    if (!value) {
        signal_message(k_env_missing, 1, "NALO_INGEST");
        return k_env_missing;
    }
    // The same limit sizes the path buffer in INGEST_DIR_SETCLR_FLAG.
    if (std::strlen(value) > k_ingest_dir_max) {
        const status_code st = errno_status(ENAMETOOLONG, 2, "%s", "NALO_INGEST");
        signal_message0(st);
        return st;
    }
    *dir = value;
    return STATUS_OK;
}

// Bounds a count taken from a header or from shared memory before it is used with the 40-element
// arrays: -1 gives 0 and 57 gives 40.
std::uint32_t sweeps_clamped(std::int32_t n) {
    return n < 0 ? 0u : n > INGEST_SWEEPS ? static_cast<std::uint32_t>(INGEST_SWEEPS) : static_cast<std::uint32_t>(n);
}

}  // namespace

void ingest_inventory_init() {
    unsigned char* b = share_ingest_inventory();
    if (!b) return;
    // ingest_area later rejects the list unless its capacity word equals this same constant.
    ilist_init(reinterpret_cast<std::uint32_t*>(b + il::LIST), static_cast<std::int32_t>(il::CAPACITY));
}

std::int32_t ingest_dir_lookup(const ymds_time* time, std::int32_t site, std::int32_t index) {
    test_lock("ingest_dir_lookup");
    return lookup(ingest_area(), time, site, index);
}

// Call with the lock held; it is still held on return. The place found by lookup is used directly
// for the allocation, so no other process may change the list between the two. *out is the new
// node, the existing one for a duplicate, and 0 on the other failures.
status_code ingest_dir_insert(const void* header, const ymds_time* insert_time, std::uint32_t* out) {
    test_lock("ingest_dir_insert");
    std::uint32_t dummy = 0;
    if (!out) out = &dummy;
    *out = 0;
    const area a = ingest_area();
    if (!a.ok || !header) return k_internal;
    const auto* h = static_cast<const unsigned char*>(header);
    char site_name[17];
    // The name field may fill all 16 bytes without a NUL, so its length is bounded, and trailing
    // blanks are cut before the name is looked up.
    std::size_t n = strnlen(reinterpret_cast<const char*>(h + ih::SITE_NAME), 16);
    std::memcpy(site_name, h + ih::SITE_NAME, n);
    while (n > 0 && site_name[n - 1] == ' ') --n;
    site_name[n] = '\0';
    const std::int32_t site =
        site_number_from_name(site_name, reinterpret_cast<const site_setup*>(share_site_table()));
    const ymds_time time = get<ymds_time>(h, ih::TIME);
    const std::int16_t index = get<std::int16_t>(h, ih::INDEX);
    const std::int32_t found = lookup(a, &time, site, index);
    if (found > 0) {
        *out = static_cast<std::uint32_t>(found);
        return INGEST_DUPLICATE;
    }
    // A negative lookup result is the insertion point with its sign turned, which keeps the list
    // in the order that lookup relies on to stop early.
    const std::uint32_t k = ilist_alloc(static_cast<std::uint32_t>(-found), a.list);
    if (k == 0) return INGEST_FULL;

    ingest_entry* e = a.entry(k);
    // A reused slot must not pass on its old users bits, sweep counts or added sizes.
    std::memset(e, 0, sizeof *e);
    e->volume_time = time;
    if (insert_time) e->insert_time = *insert_time;
    // The sum is formed in 64 bits and held at the 32-bit maximum. Wrapped, 4,294,967,000 + 4,884
    // would come out as 4,588, and a sum that wrapped to exactly 0 would mark the slot as free.
    const unsigned long long size = 0ull + get<std::uint32_t>(h, ih::FILE_BYTES) + ih::SIZE;
    e->size = size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(size);
    std::memcpy(e->header628, h + ih::BYTES628, sizeof e->header628);
    e->word56 = get<std::uint32_t>(h, ih::WORD1268);
    e->site = static_cast<std::uint32_t>(site);
    e->files = get<std::uint16_t>(h, ih::FILE_COUNT);
    e->scan_mode = get<std::uint16_t>(h, ih::SCAN_MODE);
    e->sweeps = static_cast<std::uint16_t>(sweeps_clamped(get<std::int16_t>(h, ih::SWEEPS)));
    e->word78 = static_cast<std::uint16_t>(get<std::uint32_t>(h, ih::WORD2160));
    // The offsets need their own fill, because the 0 left by the memset is a real offset: a sweep
    // that starts at the volume time.
    for (int i = 0; i < INGEST_SWEEPS; ++i) {
        e->values[i] = get<std::uint16_t>(h, ih::VALUES + 2 * static_cast<std::size_t>(i));
        e->sweep_offsets[i] = 0xFFFF;
    }
    std::memcpy(e->task_name, h + ih::TASK_NAME, sizeof e->task_name);
    e->index = index;

    const std::uint16_t hflags = get<std::uint16_t>(h, ih::FLAGS);
    // A volume counts as its files plus one. ingest_dir_delset takes off the same extra one, so
    // the two must change together.
    a.files() += e->files + 1u;
    add_pair(a.pair(il::ALL_SIZE), e->size);
    if (hflags & ih::KEPT) {
        add_pair(a.pair(il::KEPT_SIZE), e->size);
        e->flags |= INGEST_ENTRY_KEPT;
    }
    if (hflags & ih::FLAG_02) e->flags |= INGEST_ENTRY_FLAG_2;
    if (hflags & ih::FLAG_20) e->flags |= INGEST_ENTRY_FLAG_100;
    *out = k;
    g_last_inserted = k;
    return STATUS_OK;
}

// Enter with the lock held; it is released on every path, including those that delete nothing.
// Callers must not go on using the list as if they still had it.
void ingest_dir_delset(std::uint32_t k, std::uint32_t mask) {
    test_lock("ingest_dir_delset");
    const area a = ingest_area();
    ingest_entry* e = a.ok && k >= 1 && k <= il::CAPACITY ? a.entry(k) : nullptr;
    if (!e || e->size == 0) {
        release_lock();
        return;
    }
    // The copy serves the totals and the file deletion, which come after the slot is cleared and,
    // for the files, after the lock is gone and another process may have refilled it.
    const ingest_entry copy = *e;
    const std::uint32_t used = a.word(USED);
    ilist_free(k, a.list);
    // An unchanged used count is the only sign that ilist_free removed nothing. Subtracting the
    // entry's sizes anyway would pull the totals away from the listed volumes.
    if (a.word(USED) == used) {
        // The node was not in the list: nothing of it is counted.
        release_lock();
        return;
    }
    a.files() -= copy.files + copy.more_files + 1u;
    const long long both = 0ll + copy.size + copy.more_size;
    add_pair(a.pair(il::ALL_SIZE), -both);
    if (kept(&copy)) add_pair(a.pair(il::KEPT_SIZE), -both);
    std::memset(e, 0, sizeof *e);
    // The lock is given up before the counters are bumped and the files deleted, so other
    // processes do not wait for the disk.
    release_lock();
    if (mask != 0) bump_change_counters(mask);
    ingest_delete_files(static_cast<std::int32_t>(copy.site), &copy.volume_time, copy.index);
}

status_code ingest_delete_files(std::int32_t site, const ymds_time* time, std::int32_t index) {
    const char* dir = nullptr;
    status_code st = ingest_dir(&dir);
    if (st != STATUS_OK) return st;
    char name[PRODUCT_FILE_NAME_SIZE + 1];
    // A clamped index names another volume of the same site and time.
    st = ingest_file_name_status(name, site, time, index);
    if (st != STATUS_OK) return st;
    // The star makes the deletion cover every file whose name begins with the volume's name; the
    // extra byte in the buffer is for it.
    std::strcat(name, "*");
    st = delete_matching_files(dir, name);
    if (st != STATUS_OK) signal_message0(st);
    return st;
}

// Changes the flags in the volume's header file and in the entry together. A missing directory, a
// refused name, overlapping masks or an unusable file returns before either is touched. A null or
// free entry counts as success.
status_code INGEST_DIR_SETCLR_FLAG(ingest_entry* e, std::uint32_t set, std::uint32_t clear) {
    if (!e || e->size == 0) return STATUS_OK;
    const char* dir = nullptr;
    status_code st = ingest_dir(&dir);
    if (st != STATUS_OK) return st;
    char name[PRODUCT_FILE_NAME_SIZE];
    st = ingest_file_name_status(name, static_cast<std::int32_t>(e->site), &e->volume_time, e->index);
    if (st != STATUS_OK) return st;
    if ((set & clear & 0xFFFF) != 0) {
        signal_message0(INGEST_SETCLR_OVERLAP);
        return INGEST_SETCLR_OVERLAP;
    }
    const std::uint16_t now = e->flags;
    // Only bits that really change are kept, so setting KEPT twice cannot add the size to the kept
    // total twice. With flags 0x0080 and set 0x0180, to_set is 0x0100.
    const auto to_set = static_cast<std::uint16_t>(set & ~now & 0xFFFF);
    const auto to_clear = static_cast<std::uint16_t>(clear & now & 0xFFFF);
    if (to_set == 0 && to_clear == 0) return STATUS_OK;

    char path[k_ingest_dir_max + PRODUCT_FILE_NAME_SIZE + 1];
    // Directory and name are joined without a separator, so NALO_INGEST has to end with its own.
    std::snprintf(path, sizeof path, "%s%s", dir, name);
    void* address = nullptr;
    std::uint32_t size = 0;
    int fd = -1;
    st = imap_open(path, 1, &address, &size, &fd);
    if (st != STATUS_OK) {
        signal_message0(INGEST_SETCLR_FAILED);
        signal_message0(st);
        return st;
    }
    // The flag word must be in the file: a short file changes nothing.
    if (size < ih::FLAGS + 2) {
        signal_message0(INGEST_SETCLR_FAILED);
        imapclose(address, static_cast<std::int32_t>(size), fd);
        return INGEST_SETCLR_FAILED;
    }
    // Entry and header hold these flags at different bits. Only FLAG_100 and KEPT are translated;
    // a change to any other bit stays in the entry.
    auto header_bits = [](std::uint16_t entry_bits) {
        return static_cast<std::uint16_t>(((entry_bits & INGEST_ENTRY_FLAG_100) ? ih::FLAG_20 : 0) |
                                          ((entry_bits & INGEST_ENTRY_KEPT) ? ih::KEPT : 0));
    };
    auto* h = static_cast<unsigned char*>(address);
    std::uint16_t hflags = get<std::uint16_t>(h, ih::FLAGS);
    hflags = static_cast<std::uint16_t>((hflags & ~header_bits(to_clear)) | header_bits(to_set));
    put<std::uint16_t>(h, ih::FLAGS, hflags);
    e->flags = static_cast<std::uint16_t>((now & ~to_clear) | to_set);

    const area a = ingest_area();
    const long long both = 0ll + e->size + e->more_size;
    if (a.ok && (to_set & INGEST_ENTRY_KEPT)) {
        add_pair(a.pair(il::KEPT_SIZE), both);
        current_ymds(&e->insert_time, 1);
    }
    if (a.ok && (to_clear & INGEST_ENTRY_KEPT)) add_pair(a.pair(il::KEPT_SIZE), -both);

    st = imapclose(address, static_cast<std::int32_t>(size), fd);
    if (st != STATUS_OK) {
        signal_message0(INGEST_SETCLR_FAILED);
        signal_message0(st);
        return st;
    }
    return STATUS_OK;
}

// Checks neither the lock nor the list, so a free slot is returned as well; its size of 0 tells it
// apart.
ingest_entry* ingest_dir_entry(std::uint32_t k) {
    if (k < 1 || k > il::CAPACITY || !share_is_mapped()) return nullptr;
    return reinterpret_cast<ingest_entry*>(share_ingest_inventory() + il::ENTRIES + sizeof(ingest_entry) * (k - 1));
}

std::uint32_t ingest_task_lookup(const char* task_name, std::int32_t site) {
    test_lock("ingest_task_lookup");
    const area a = ingest_area();
    if (!a.ok || !task_name) return 0;
    char key[12];
    // Task names are compared as 12 raw bytes, so a shorter name is padded with blanks and a
    // longer one is cut to 12.
    std::memset(key, ' ', 12);
    std::memcpy(key, task_name, strnlen(task_name, 12));
    std::uint32_t found = 0;
    walk(a, a.word(HEAD), true, [&](std::uint32_t k) {
        const ingest_entry* e = a.entry(k);
        if (same_site(e, site) && std::memcmp(e->task_name, key, 12) == 0) return found = k, false;
        return true;
    });
    return found;
}

namespace {
// k = 0 starts at the newest entry going older, or at the oldest going newer. Otherwise the search
// begins at the neighbour of k, so passing each result back in steps through the list, until 0
// marks its end. k must still be a listed node, since its links are followed.
std::uint32_t iterate(std::uint32_t k, std::int32_t site, bool older) {
    const area a = ingest_area();
    if (!a.ok || k > il::CAPACITY) return 0;
    std::uint32_t from = 0;
    if (k == 0)
        from = a.word(older ? HEAD : TAIL);
    else
        from = older ? a.next(k) : a.prev(k);
    std::uint32_t found = 0;
    walk(a, from, older, [&](std::uint32_t n) {
        if (same_site(a.entry(n), site)) return found = n, false;
        return true;
    });
    return found;
}
}  // namespace

std::uint32_t ingest_iterate_fwd(std::uint32_t k, std::int32_t site) {
    test_lock("ingest_iterate_fwd");
    return iterate(k, site, true);
}

std::uint32_t ingest_iterate_rev(std::uint32_t k, std::int32_t site) {
    test_lock("ingest_iterate_rev");
    return iterate(k, site, false);
}

int ingest_sweep_lookup(const ymds_time* volume_time, const ymds_time* sweep_time, std::int32_t site,
                        std::uint32_t* out) {
    const area a = ingest_area();
    const std::int32_t k = lookup(a, volume_time, site, -1);
    if (k <= 0 || !sweep_time) return 0;
    const ingest_entry* e = a.entry(static_cast<std::uint32_t>(k));
    constexpr std::int32_t year_seconds = 366 * 86400;
    std::int32_t d = ymds_diff_seconds(sweep_time, volume_time);
    d = d < -year_seconds ? -year_seconds : d > year_seconds ? year_seconds : d;
    // Other processes update the count: it indexes 40 offsets at most.
    const std::uint32_t n = sweeps_clamped(e->sweeps_arrived);
    for (std::uint32_t i = 0; i < n; ++i) {
        if (e->sweep_offsets[i] == 0xFFFF) continue;
        // A sweep 90 seconds after the volume time matches a stored 90. Negative differences and
        // those above 65,534 match nothing, as the stored value is an unsigned 16-bit one and
        // 0xFFFF was skipped above. The result is the sweep's number from 1, leaving 0 for not
        // found.
        if (e->sweep_offsets[i] == d) {
            if (out) *out = static_cast<std::uint32_t>(k);
            return static_cast<int>(i + 1);
        }
    }
    return 0;
}

int ingest_select(const ingest_query* q, std::uint32_t* out) {
    const area a = ingest_area();
    if (!a.ok || !q || !out || q->max_count < 1) return 0;
    const std::int32_t site = q->site == 0xFFFFFFFFu ? -1 : static_cast<std::int32_t>(q->site);
    std::uint32_t start = 0;
    if (q->start.iyear == k_any_year) {
        start = a.word(HEAD);
    } else {
        const std::int32_t r = lookup(a, &q->start, site, -1);
        start = static_cast<std::uint32_t>(r < 0 ? -r : r);
    }
    if (start == 0) return 0;

    int count = 0;
    bool chosen_any = false, have_candidate = false, ended = false;
    ymds_time previous{}, first{};
    std::uint32_t candidate = 0;
    long long candidate_group = 0;
    // Stores a chosen entry; false when the selection ends.
    auto choose = [&](std::uint32_t k) {
        const ingest_entry* e = a.entry(k);
        // The span is measured back from the first entry chosen, which is the newest, so the
        // difference grows along the walk. A max_span of 0 or less sets no limit.
        if (!chosen_any) {
            first = e->volume_time;
        } else if (q->max_span > 0 && ymds_diff_seconds(&first, &e->volume_time) > q->max_span) {
            return false;
        }
        chosen_any = true;
        previous = e->volume_time;
        out[count++] = k;
        // The entry is stored before the count is tested, so out receives at most max_count nodes.
        return count < q->max_count;
    };
    walk(a, start, true, [&](std::uint32_t k) {
        const ingest_entry* e = a.entry(k);
        if (!same_site(e, site) || std::memcmp(e->task_name, q->task_name, 12) != 0) return true;
        if (q->quantum <= 0) {
            // Without a quantum, entries with the same volume time as the last chosen one are
            // passed over, for example the same task at another site when any site is accepted.
            if (chosen_any && ymds_compare(&e->volume_time, &previous) == 0) return true;
            if (!choose(k)) return ended = true, false;
            return true;
        }
        // Entries are grouped by their seconds of the day. With a quantum of 600, 12:09:50
        // (43,790) and 12:00:10 (43,210) both fall in group 72 and 11:59:00 (43,140) in 71. The
        // candidate moves on to 12:00:10 and is stored when 11:59:00 turns up.
        const long long group = e->volume_time.isec / static_cast<std::uint32_t>(q->quantum);
        if (have_candidate && group != candidate_group) {
            if (!choose(candidate)) return ended = true, false;
        }
        candidate = k;
        candidate_group = group;
        have_candidate = true;
        return true;
    });
    (void)ended;
    return count;
}

void ingest_add_sizes(std::uint32_t k, std::int32_t bytes, std::int32_t more_bytes, std::int32_t files,
                      std::int32_t more_files) {
    const area a = ingest_area();
    ingest_entry* e = a.ok && k >= 1 && k <= il::CAPACITY ? a.entry(k) : nullptr;
    if (!e || e->size == 0) return;
    // Amounts may be negative; converted to unsigned, they subtract modulo 2^32. The entry and the
    // shared totals take the same amounts, because ingest_dir_delset later subtracts what the
    // entry then holds.
    e->size += static_cast<std::uint32_t>(bytes);
    e->more_size += static_cast<std::uint32_t>(more_bytes);
    e->files = static_cast<std::uint16_t>(e->files + files);
    e->more_files = static_cast<std::uint16_t>(e->more_files + more_files);
    const long long both = 0ll + bytes + more_bytes;
    add_pair(a.pair(il::ALL_SIZE), both);
    if (kept(e)) add_pair(a.pair(il::KEPT_SIZE), both);
    a.files() += static_cast<std::uint32_t>(files + more_files);
}

void clear_ingest_user_bit(std::int32_t n) {
    if (n < 0 || n > 31 || !share_is_mapped()) return;
    // The lock is taken only when this process does not hold it yet, and only then released, so a
    // caller that already has it keeps it.
    const bool took = !sem_is_held(ING_INV_SEM);
    if (took) lock_sem(ING_INV_SEM);
    for (std::uint32_t k = 1; k <= il::CAPACITY; ++k) ingest_dir_entry(k)->users &= ~(1u << n);
    if (took) release_lock();
}

int set_ingest_user_bit(std::int32_t n) {
    g_user_bit = n;
    return 1;
}

std::int32_t ingest_user_bit() { return g_user_bit; }
// The mask keeps the shift inside the 32-bit word: bit 5 gives 0x20, and the initial -1 gives
// 0x80000000.
std::uint32_t ingest_user_mask() { return 1u << (static_cast<std::uint32_t>(g_user_bit) & 31u); }
std::uint32_t ingest_last_inserted() { return g_last_inserted; }

std::uint32_t ingest_total_files() {
    const area a = ingest_area();
    return a.ok ? a.files() : 0;
}
// Points into the shared area, so the value can change under the reader; null when the area cannot
// be used.
const size_pair* ingest_total_size() {
    const area a = ingest_area();
    return a.ok ? a.pair(il::ALL_SIZE) : nullptr;
}
const size_pair* ingest_kept_size() {
    const area a = ingest_area();
    return a.ok ? a.pair(il::KEPT_SIZE) : nullptr;
}
