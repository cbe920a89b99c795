// The product inventory over "nalo_products" and "nalo_product_cfg_names".
//
// Every entry point reads the segments' head words afresh and checks them
// (sides()), since another process may have written them; a record is
// reached only through a position whose slot word was checked against the
// capacity, and the capacity against the segment's size. The public
// methods test lock 4 once; internal steps use the untested forms, so a
// caller without the lock gets one report per call.
#include "shared_state/nalo_product_inv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "config/misc_setup.h"
#include "config/setup_layout.h"
#include "services/byte_fields.h"
#include "services/files.h"
#include "shared_state/product_lookups.h"
#include "structures/index_lists.h"
#include "structures/product_types.h"

namespace {

using namespace products_layout;
namespace hl = product_headers_layout;

constexpr const char k_lock_name[] = "PROD_INV_SEM";
// Stands for "no lock to give back": release() ignores it. insertProductFile() passes it to
// deleteFile() so that the lock held for the whole insert isn't dropped halfway through.
constexpr sem_id k_no_lock = 0xFFFF;

// The setup record is reached by casting raw shared memory, so a shifted member would be read
// silently from the wrong place. These asserts turn such a shift into a build error.
static_assert(offsetof(misc_setup, imax_send_queue) == 72);
static_assert(offsetof(nalo_setup, device) == setup_layout::DEVICE_OFFSET);

// Offsets in the product_hdr of a product file.
namespace ph {
constexpr std::size_t SIZE = 4;            // u32 bytes of the product
constexpr std::size_t CONFIG_VERSION = 14; // i16
constexpr std::size_t TYPE = 24;           // u16
constexpr std::size_t TIME = 44;           // ymds_time
constexpr std::size_t TIME56 = 56;
constexpr std::size_t NAME = 74;           // char[12]
constexpr std::size_t TASK = 86;           // char[12]
constexpr std::size_t FLAGS = 98;          // u16
constexpr std::size_t WORD100 = 100;
constexpr std::size_t WORD104 = 104;
constexpr std::size_t WORD112 = 112;
constexpr std::size_t WORD136 = 136;
constexpr std::size_t WORD142 = 142;
constexpr std::size_t PART = 176;          // 80 bytes
constexpr std::size_t TIME364 = 364;
constexpr std::size_t WORD404 = 404;
constexpr std::size_t SITE_NAME = 422;     // char[16]
constexpr std::size_t WORD438 = 438;
constexpr std::size_t WORD564 = 564;
// The highest field above ends at byte 568 (564 plus 4), so a product that passes this minimum
// covers every offset read from its header.
constexpr std::size_t MIN_SIZE = 640;
}  // namespace ph

using byte_fields::get;
using byte_fields::put;

// Only reports a missing lock; the caller carries on with its work either way.
void test_lock(const char* text) {
    if (!sem_is_held(PROD_INV_SEM)) signal_message(SEM_NOT_LOCKED_BY, 2, text, k_lock_name);
}

void release(sem_id lock) {
    if (lock != k_no_lock) unlock_sem(lock);
}

// Bad words reported by this thread. A call that changes the inventory
// notes the count first and changes nothing once it has grown, so a bad
// word met anywhere on the way refuses the whole call.
thread_local unsigned long long t_bad_words = 0;

// The count goes up before the message is sent, so a word_check that is open anywhere up the call
// chain sees the failure even when the lookup itself just returns null.
void bad_word(const char* what, long long value) {
    ++t_bad_words;
    signal_message0(status_with_args(PROD_INV_BAD_INDEX, 3, "%s %lld", what, value));
}

// Remembers the thread's bad-word count at construction. Since the count only grows, clean() stays
// false once a bad word has turned up. It must be constructed before the first lookup it is to
// cover.
struct word_check {
    unsigned long long start = t_bad_words;
    bool clean() const { return t_bad_words == start; }
};

// The file side of "nalo_products", its head words checked.
struct file_side {
    unsigned char* base = nullptr;
    order_head* head = nullptr;
    std::uint32_t* positions = nullptr;
    unsigned char* records = nullptr;
    std::uint32_t used = 0;
    std::uint32_t capacity = 0;
    bool ok = false;

    // Positions count from 1, slots from 0: position 3 reads positions[2], and a 7 there selects
    // the record 7 * RECORD_SIZE bytes in. A position outside 1..used quietly gives null, which
    // the searches rely on when they probe past the end; a slot outside the capacity is reported
    // as well.
    product_file_record* at(std::uint32_t position) const {
        if (!ok || position < 1 || position > used) return nullptr;
        const std::uint32_t slot = positions[position - 1];
        if (slot >= capacity) {
            bad_word("file slot", slot);
            return nullptr;
        }
        return reinterpret_cast<product_file_record*>(records + RECORD_SIZE * slot);
    }

    // The slot words of positions first..end-1 that lie in use, checked
    // before a walk over them changes anything.
    bool run_ok(std::uint32_t first, std::uint32_t end) const {
        // The end is exclusive and a first of 0 counts as 1. Positions past the last used one are
        // left out and don't make the run fail.
        for (std::uint32_t q = first < 1 ? 1 : first; q < end && q <= used; ++q)
            if (!at(q)) return false;
        return true;
    }
};

// Returns a snapshot: the pointers lead into the shared segment, but used and capacity are copies.
// After an insert or a removal the caller must correct used itself or call this again. When the
// segment isn't mapped or a head word is refused, ok stays false and used stays 0, so at() gives
// null for each position.
file_side files() {
    file_side s;
    unsigned char* b = products_base();
    if (!b) return s;
    const unsigned long long size = products_size();
    // Held in 64 bits so that the sums and products in the checks below can't wrap round and slip
    // under the segment size.
    const unsigned long long records = get<std::uint32_t>(b, RECORDS_OFFSET);
    auto* head = reinterpret_cast<order_head*>(b + POSITIONS_HEAD);
    const long long used = head->used, capacity = head->capacity;
    if (records > size) return bad_word("file record offset", static_cast<long long>(records)), s;
    // The negative test has to come first, because the products after it are unsigned and would
    // turn a negative capacity into a huge number. Then the position table must end before the
    // records begin, and the last record must end inside the segment.
    if (capacity < 0 || capacity > PRODUCT_FILE_REACH || POSITIONS + 4ull * capacity > records ||
        records + RECORD_SIZE * static_cast<unsigned long long>(capacity) > size)
        return bad_word("file capacity", capacity), s;
    if (used < 0 || used > capacity) return bad_word("file count", used), s;
    s.base = b;
    s.head = head;
    s.positions = reinterpret_cast<std::uint32_t*>(b + POSITIONS);
    s.records = b + records;
    s.used = static_cast<std::uint32_t>(used);
    s.capacity = static_cast<std::uint32_t>(capacity);
    s.ok = true;
    return s;
}

// The header side of "nalo_product_cfg_names", checked the same way.
struct header_side {
    unsigned char* base = nullptr;
    order_head* head = nullptr;
    std::uint32_t* positions = nullptr;
    unsigned char* records = nullptr;
    std::uint32_t devices = 0;
    std::uint32_t record_size = 0;
    std::uint32_t used = 0;
    std::uint32_t capacity = 0;
    bool ok = false;

    // Works like the file side's at(), but the record size is a run-time value, as each header
    // carries one block per device.
    product_header_record* at(std::uint32_t position) const {
        if (!ok || position < 1 || position > used) return nullptr;
        const std::uint32_t slot = positions[position - 1];
        if (slot >= capacity) {
            bad_word("header slot", slot);
            return nullptr;
        }
        return reinterpret_cast<product_header_record*>(records + static_cast<std::size_t>(record_size) * slot);
    }

    // The slot words from position to the last header: the run pointers
    // of all of them move when a file comes or goes.
    bool run_ok(std::uint32_t position) const {
        // Starts at the given header itself, because its own end pointer moves too, and goes on to
        // the last one in use.
        for (std::uint32_t q = position < 1 ? 1 : position; q <= used; ++q)
            if (!at(q)) return false;
        return true;
    }
};

header_side headers() {
    header_side s;
    unsigned char* b = product_headers_base();
    if (!b) return s;
    const unsigned long long size = product_headers_size();
    const unsigned long long records = get<std::uint32_t>(b, hl::RECORDS_OFFSET);
    const std::uint32_t devices = get<std::uint32_t>(b, hl::DEVICES);
    const std::uint32_t record_size = get<std::uint32_t>(b, hl::RECORD_SIZE);
    auto* head = reinterpret_cast<order_head*>(b + hl::ORDER_HEAD);
    const long long used = head->used, capacity = head->capacity;
    // The device count is bounded before it is used, and the stored record size must agree with
    // it: 2 devices need 48 bytes plus PRODUCT_HEADER_FIXED. A mismatch would make at() land
    // between records.
    if (devices > PRODUCT_SEND_DEVICES || record_size != 24ull * devices + PRODUCT_HEADER_FIXED)
        return bad_word("header record size", record_size), s;
    if (records > size) return bad_word("header record offset", static_cast<long long>(records)), s;
    if (capacity < 0 || capacity > PRODUCT_HEADER_REACH || hl::POSITIONS + 4ull * capacity > records ||
        records + static_cast<unsigned long long>(record_size) * capacity > size)
        return bad_word("header capacity", capacity), s;
    if (used < 0 || used > capacity) return bad_word("header count", used), s;
    s.base = b;
    s.head = head;
    s.positions = reinterpret_cast<std::uint32_t*>(b + hl::POSITIONS);
    s.records = b + records;
    s.devices = devices;
    s.record_size = record_size;
    s.used = static_cast<std::uint32_t>(used);
    s.capacity = static_cast<std::uint32_t>(capacity);
    s.ok = true;
    return s;
}

// A configuration name as the 12-byte key: up to a terminator, then blanks.
void make_key(char (&out)[12], const char* name) {
    // "AB" becomes A, B and ten blanks; a null name becomes twelve blanks. Longer names are cut at
    // 12 characters and the key has no terminator, so it must be compared by length. Passing a
    // finished 12-byte key gives the same key back, which lets callers convert twice.
    std::size_t n = 0;
    if (name)
        for (; n < 12 && name[n] != '\0'; ++n) out[n] = name[n];
    for (; n < 12; ++n) out[n] = ' ';
}

// Compares rather than subtracts, so that large unsigned values can't overflow into the wrong
// sign.
int order(long long a, long long b) { return a < b ? -1 : a > b ? 1 : 0; }

int name_order(const char* a, const char* b) {
    const int r = std::memcmp(a, b, 12);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

// Key against a file record, in the file order; <0: the key sorts first.
int file_order(const product_file_record& r, std::uint32_t type, const char* key12, const ymds_time* time,
               std::int32_t site) {
    // The fields are compared in the order type, name, time, site, and the first difference
    // decides. Searches and inserts both depend on this order, so a change here would leave the
    // stored positions unsorted.
    if (int c = order(type, r.iptype)) return c;
    if (int c = name_order(key12, r.spname)) return c;
    if (time) {
        // Newest first.
        if (int c = ymds_compare(&r.product_time, time)) return c;
    }
    // A negative site matches whichever site the record has, so the key then stands for the whole
    // group.
    if (site >= 0) return order(site, r.isite_num);
    return 0;
}

int header_order(const product_header_record& r, std::uint32_t type, const char* key12) {
    if (int c = order(type, r.iptype)) return c;
    return name_order(key12, r.spname);
}

// A time with this year sorts ahead of real product times. find_file() takes it as a request for
// the newest file of a name.
constexpr std::uint32_t k_any_year = 10000;

// Whole seconds from a fixed origin, for comparing insertion times.
long long day_seconds(const ymds_time& t) {
    long long y = t.iyear, m = t.imon, d = t.iday;
    // January and February count as months of the year before, so that a leap day falls at the end
    // of the counted year. 1 January 1970 becomes year 1969, which gives era 4, year of era 369,
    // day of year 306 and day number 719468 in all.
    y -= m <= 2;
    // Rounds down for negative years too; plain division would round towards zero and give a
    // negative year of era.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return (era * 146097 + doe) * 86400 + t.isec;
}

bool valid_type(std::uint32_t type) { return type >= 1 && type <= PRODUCT_TYPE_COUNT; }

// A file name that may become a path: 1..23 characters, no '/', not a
// directory's name.
bool valid_file_name(const char* name, std::size_t width) {
    const std::size_t n = strnlen(name, width);
    // A length equal to the width means that no terminator was found in the field. Refusing that
    // also makes the strcmp calls below stay inside the buffer.
    if (n == 0 || n > PRODUCT_FILE_NAME_MAX || n == width) return false;
    if (std::memchr(name, '/', n)) return false;
    return !(std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0);
}

// Adds or subtracts a 32-bit size from a pair, in steps the pair's
// arithmetic takes.
void add_size(size_pair* pair, std::uint32_t size, int sign) {
    // A size of 2^31 or more doesn't fit the signed 32-bit argument. With this step, 0xC0000000
    // bytes go in as three parts of 0x40000000.
    constexpr std::uint32_t step = 0x40000000u;
    while (size > 0) {
        const std::uint32_t part = size > step ? step : size;
        add_to_size_pair(pair, sign * static_cast<std::int32_t>(part));
        size -= part;
    }
}

void count_file(product_statistics* s, std::uint32_t type, std::uint32_t size, int sign) {
    // Types count from 1 and the arrays from 0, so the type must have passed valid_type() before,
    // and the statistics pointer must not be null.
    add_size(&s->type_size[type - 1], size, sign);
    add_size(&s->total_size, size, sign);
    // A sign of -1 becomes 0xFFFFFFFF, and adding that to an unsigned count wraps round to one
    // less.
    s->type_count[type - 1] += static_cast<std::uint32_t>(sign);
    s->total_count += static_cast<std::uint32_t>(sign);
}

product_statistics* stats(const file_side& f, std::size_t offset) {
    return f.ok ? reinterpret_cast<product_statistics*>(f.base + offset) : nullptr;
}

const nalo_setup* setup_record() {
    return share_is_mapped() ? reinterpret_cast<const nalo_setup*>(share_setup()) : nullptr;
}

std::uint32_t options_stop_word(int device) {
    const unsigned char* b = products_base();
    // Without the segment the device counts as stopped, since callers take a nonzero word as
    // "don't send".
    if (!b) return 1;
    return get<std::uint32_t>(b, OUTPUT_OPTIONS + DEVICE_OPTIONS_SIZE * static_cast<std::size_t>(device) +
                                     DEVICE_SEND_STOP);
}

// Terminated copy of a record's file name.
void file_name_of(const product_file_record& r, char (&out)[sizeof r.file_name + 1]) {
    // The field may be filled to its last byte, so the terminator goes into the extra byte of the
    // copy.
    std::memcpy(out, r.file_name, sizeof r.file_name);
    out[sizeof r.file_name] = '\0';
}

// The output needs width + 1 bytes. A field of blanks only gives an empty string; blanks inside
// the name stay.
void trimmed(char* out, const char* field, std::size_t width) {
    std::size_t n = strnlen(field, width);
    while (n > 0 && field[n - 1] == ' ') --n;
    std::memcpy(out, field, n);
    out[n] = '\0';
}

// ---- untested forms of the lookups -------------------------------------------------

nalo::ProductInvHeader header_handle(const header_side& h, std::uint32_t position) {
    // The handle keeps a direct pointer to the record besides the position. The pointer still
    // leads to the same slot when headers are inserted or removed in front of it, but the position
    // is then out of date.
    nalo::ProductInvHeader r;
    product_header_record* rec = h.at(position);
    if (!rec) return r;
    r.index1_ = position;
    r.record_ = rec;
    r.numberOfDevices_ = h.devices;
    r.isValid_ = true;
    return r;
}

nalo::ProductInvFile file_handle(const file_side& f, std::uint32_t position) {
    // Only the position is kept, and each use looks the record up again. After an insert or a
    // removal at a lower position the same handle names a different file.
    nalo::ProductInvFile r;
    if (!f.at(position)) return r;
    r.index1_ = position;
    r.isValid_ = true;
    return r;
}

nalo::ProductInvHeader find_header(const header_side& h, std::uint32_t type, const char* name,
                                   std::uint32_t* insert_at) {
    char key[12];
    make_key(key, name);
    std::uint32_t p = 0;
    // Builds the position bit by bit, from the highest down, so up to 16383 can be reached. p is
    // always the last position known to sort before the key. With 5 headers and a key that belongs
    // between 2 and 3, the probes are 4 (too far), 2 (taken) and 3 (too far), and p ends at 2.
    for (std::uint32_t b = 8192; b != 0; b >>= 1) {
        const std::uint32_t t = p | b;
        const product_header_record* rec = h.at(t);
        // Null means past the end or a bad slot word. The search goes on with the next lower bit
        // in both cases; for the bad word the thread's count has grown, and callers that change
        // the inventory refuse on that.
        if (!rec) continue;
        const int c = header_order(*rec, type, key);
        if (c == 0) {
            // Zero is also the insert position in front of the first record, so callers must
            // decide by the handle's isValid() and not by this number.
            if (insert_at) *insert_at = 0;
            return header_handle(h, t);
        }
        if (c > 0) p = t;
    }
    if (insert_at) *insert_at = p;
    return {};
}

nalo::ProductInvFile find_file(const file_side& f, std::uint32_t type, const char* name, const ymds_time* time,
                               std::int32_t site, std::uint32_t* insert_at) {
    char key[12];
    make_key(key, name);
    std::uint32_t p = 0;
    // The same search as in find_header(), with bits enough for positions up to 262143.
    for (std::uint32_t b = 131072; b != 0; b >>= 1) {
        const std::uint32_t t = p | b;
        const product_file_record* rec = f.at(t);
        if (!rec) continue;
        const int c = file_order(*rec, type, key, time, site);
        if (c == 0) {
            if (insert_at) *insert_at = 0;
            return file_handle(f, t);
        }
        if (c > 0) p = t;
    }
    if (insert_at) *insert_at = p;
    // No record has exactly this year, so the search ends just before the first file of the name.
    // The walk goes forward from there and, as the newest come first, its first hit is the newest.
    // If positions 4, 5 and 6 hold sites 1, 2 and 1, p is 3 and a key for site 2 returns position
    // 5.
    if (time && time->iyear == k_any_year) {
        for (std::uint32_t q = p + 1;; ++q) {
            const product_file_record* rec = f.at(q);
            // Leaving the run of this type and name ends the walk, so a file of another product is
            // never returned.
            if (!rec || rec->iptype != type || name_order(key, rec->spname) != 0) break;
            if (site < 0 || rec->isite_num == static_cast<std::uint32_t>(site)) {
                if (insert_at) *insert_at = 0;
                return file_handle(f, q);
            }
        }
    }
    return {};
}

bool name_ok(const char* name) { return nalo::ProductInventory::isValidName(name); }

nalo::ProductInvHeader insert_header_at(const header_side& h, const file_side& f, std::uint32_t position,
                                        std::uint32_t type, const char* name, status_code* status) {
    *status = STATUS_OK;
    if (!valid_type(type)) return *status = PROD_INV_BAD_TYPE, nalo::ProductInvHeader{};
    char key[12];
    make_key(key, name);
    if (!name_ok(key)) return *status = PROD_INV_BAD_NAME, nalo::ProductInvHeader{};
    if (!h.ok) return *status = PROD_INV_BAD_INDEX, nalo::ProductInvHeader{};
    // The new header goes in behind this position, with 0 for the front. Only the range is checked
    // here: the caller must pass what a search gave as insert_at, or the header order that
    // searches need is lost.
    if (position > h.used) return bad_word("header position", position), *status = PROD_INV_BAD_INDEX,
                                  nalo::ProductInvHeader{};
    if (h.used >= h.capacity) return *status = PROD_INV_HEADERS_FULL, nalo::ProductInvHeader{};
    // The word just past those in use becomes a used one with the insert, so it is checked while
    // nothing has changed yet. With 5 headers in use that is positions[5].
    if (h.positions[h.used] >= h.capacity) {
        bad_word("header slot", h.positions[h.used]);
        return *status = PROD_INV_BAD_INDEX, nalo::ProductInvHeader{};
    }
    // A new header starts with an empty run, first equal to end, placed where the run of the
    // header before it stops. If that one covers files 4 to 6, its end is 7 and both new pointers
    // become 7. In front of all headers it is 1.
    std::uint32_t first = 1;
    if (const product_header_record* before = h.at(position)) first = before->end_file_index1;
    (void)f;
    if (order_insert(static_cast<std::int32_t>(position), h.head, h.positions) == 0)
        return *status = PROD_INV_HEADERS_FULL, nalo::ProductInvHeader{};
    // The snapshot still has the old count, and its at() would refuse a header added at the very
    // end. The copy carries the raised count.
    header_side now = h;
    now.used = h.used + 1;
    product_header_record* rec = now.at(position + 1);
    // The slot may have held another header before, so the whole record is cleared, device blocks
    // included.
    std::memset(rec, 0, now.record_size);
    rec->iptype = type;
    std::memcpy(rec->spname, key, 12);
    rec->first_file_index1 = first;
    rec->end_file_index1 = first;
    // -1 means that no time key has been noted, the same value that resetPendingPositions()
    // writes.
    for (std::uint32_t d = 0; d < now.devices; ++d) rec->device[d].pending_key = -1;
    return header_handle(now, position + 1);
}

nalo::ProductInvHeader insert_header(const header_side& h, const file_side& f, std::uint32_t type,
                                     const char* name, status_code* status) {
    *status = STATUS_OK;
    if (!valid_type(type)) return *status = PROD_INV_BAD_TYPE, nalo::ProductInvHeader{};
    char key[12];
    make_key(key, name);
    if (!name_ok(key)) return *status = PROD_INV_BAD_NAME, nalo::ProductInvHeader{};
    std::uint32_t at = 0;
    nalo::ProductInvHeader found = find_header(h, type, key, &at);
    // A header that is already there is returned with STATUS_OK, so callers can use this as "find
    // or create".
    if (found.isValid()) return found;
    return insert_header_at(h, f, at, type, key, status);
}

void header_pointers(const header_side& h, std::uint32_t position, int delta) {
    product_header_record* rec = h.at(position);
    if (!rec) return;
    // The header's own run only grows or shrinks at its end, while each later run shifts as a
    // whole. If A covers 1 to 3 (end 4) and B covers 4 to 5 (end 6), adding a file to A gives A
    // end 5 and B first 5, end 7. This works because headers and files are sorted by type and name
    // alike.
    rec->end_file_index1 += static_cast<std::uint32_t>(delta);
    for (std::uint32_t q = position + 1; q <= h.used; ++q)
        if (product_header_record* r = h.at(q)) {
            r->first_file_index1 += static_cast<std::uint32_t>(delta);
            r->end_file_index1 += static_cast<std::uint32_t>(delta);
        }
}

}  // namespace

namespace nalo {

// ---- ProductInvFile -------------------------------------------------------------------

ProductInvFile ProductInvFile::at(std::uint32_t position) { return file_handle(files(), position); }

// Reads the segment anew at each call, so a handle whose position has gone out of use gives null
// instead of a stale pointer.
product_file_record* ProductInvFile::record() const { return isValid_ ? files().at(index1_) : nullptr; }

std::uint32_t ProductInvFile::productType() const {
    const product_file_record* r = record();
    return r ? r->iptype : 0;
}

const char* ProductInvFile::configName() const {
    // One buffer serves all objects and threads, so the text holds only until the next call. Copy
    // it if it is needed longer.
    static char name[13];
    name[0] = '\0';
    if (const product_file_record* r = record()) trimmed(name, r->spname, sizeof r->spname);
    return name;
}

bool ProductInvFile::nameEquals(const char* name12) const {
    const product_file_record* r = record();
    if (!r) return false;
    char key[12];
    make_key(key, name12);
    return std::memcmp(r->spname, key, 12) == 0;
}

std::uint32_t ProductInvFile::site() const {
    const product_file_record* r = record();
    // 0 is returned for a missing record too, and it is also the number stored when no site table
    // was set.
    return r ? r->isite_num : 0;
}

const ymds_time* ProductInvFile::productTime() const {
    const product_file_record* r = record();
    // Points into the shared record, which deleteFile() clears; copy the time if it must outlast
    // the file.
    return r ? &r->product_time : nullptr;
}

void ProductInvFile::clearSendState(int device) {
    product_file_record* r = record();
    if (r && device >= 0 && device < PRODUCT_SEND_DEVICES) r->send_state[device] = SEND_NONE;
}

void ProductInvFile::setSendState3(int device) {
    product_file_record* r = record();
    if (r && device >= 0 && device < PRODUCT_SEND_DEVICES) r->send_state[device] = SEND_PENDING;
}

int ProductInvFile::compare(std::uint32_t type, const char* name12, const ymds_time* time, std::int32_t site) const {
    const product_file_record* r = record();
    // A missing record gives 0, which reads as "equal", so check that the handle is valid before
    // relying on the result.
    if (!r) return 0;
    char key[12];
    make_key(key, name12);
    return file_order(*r, type, key, time, site);
}

void ProductInvFile::debugPrint(const char* prefix) const {
    const char* p = prefix ? prefix : "";
    std::fprintf(stderr, "%sisValid_=%d\n", p, isValid_ ? 1 : 0);
    std::fprintf(stderr, "%sindex1_=%u\n", p, index1_);
    if (const product_file_record* r = record()) {
        char name[13];
        trimmed(name, r->spname, sizeof r->spname);
        std::fprintf(stderr, "%siptype=%u\n", p, r->iptype);
        std::fprintf(stderr, "%sspname='%s'\n", p, name);
        std::fprintf(stderr, "%sisite_num=%u\n", p, r->isite_num);
    }
}

// ---- ProductInvHeader -----------------------------------------------------------------

ProductInvHeader ProductInvHeader::at(std::uint32_t position) { return header_handle(headers(), position); }

// The one gate for all per-device methods below: null for an empty handle or a device the segment
// has no block for. Getters then return their default and setters do nothing.
product_header_device* ProductInvHeader::dev(int device) const {
    if (!record_ || device < 0 || static_cast<std::uint32_t>(device) >= numberOfDevices_) return nullptr;
    return &record_->device[device];
}

std::uint32_t ProductInvHeader::iptype() const { return record_ ? record_->iptype : 0; }
// The twelve characters have no terminator, in the record as in the blank substitute, so use them
// with a length.
const char* ProductInvHeader::spname() const { return record_ ? record_->spname : "            "; }
std::uint16_t ProductInvHeader::auxWord() const { return record_ ? record_->aux : 0; }

std::uint32_t ProductInvHeader::getFirstFileIndex1() const {
    // An empty run still has a position stored in both pointers, which belongs to some other
    // header's file or to none. Returning 0 keeps callers from opening it.
    if (!record_ || record_->first_file_index1 == record_->end_file_index1) return 0;
    return record_->first_file_index1;
}

std::uint32_t ProductInvHeader::getEndFileIndex1() const {
    if (!record_ || record_->first_file_index1 == record_->end_file_index1) return 0;
    // One past the last file: a first of 4 and an end of 7 mean files 4, 5 and 6.
    return record_->end_file_index1;
}

std::uint32_t ProductInvHeader::deviceFlags(int device) const {
    const product_header_device* d = dev(device);
    return d ? d->flags : 0;
}
void ProductInvHeader::setDeviceFlags(int device, std::uint32_t flags) {
    if (product_header_device* d = dev(device)) d->flags = flags;
}
bool ProductInvHeader::isDeviceActive(int device) const { return deviceFlags(device) & HEADER_DEVICE_ACTIVE; }
void ProductInvHeader::setDeviceActive(int device) {
    if (product_header_device* d = dev(device)) d->flags |= HEADER_DEVICE_ACTIVE;
}
void ProductInvHeader::clearDeviceActive(int device) {
    if (product_header_device* d = dev(device)) d->flags &= ~HEADER_DEVICE_ACTIVE;
}
void ProductInvHeader::clearDeviceFlags(int device) {
    // Other bits of the flag word are kept; setDeviceFlags() is the way to replace the whole word.
    if (product_header_device* d = dev(device)) d->flags &= ~(HEADER_DEVICE_ACTIVE | HEADER_DEVICE_PENDING);
}
bool ProductInvHeader::isDevicePending(int device) const { return deviceFlags(device) & HEADER_DEVICE_PENDING; }
void ProductInvHeader::setDevicePending(int device) {
    if (product_header_device* d = dev(device)) d->flags |= HEADER_DEVICE_PENDING;
}
void ProductInvHeader::clearDevicePending(int device) {
    if (product_header_device* d = dev(device)) d->flags &= ~HEADER_DEVICE_PENDING;
}
bool ProductInvHeader::anyDevicePending() const {
    for (std::uint32_t d = 0; d < numberOfDevices_; ++d)
        if (isDevicePending(static_cast<int>(d))) return true;
    return false;
}

void ProductInvHeader::deviceBits(int device, std::uint32_t out[4]) const {
    const product_header_device* d = dev(device);
    for (int i = 0; i < 4; ++i) out[i] = d ? d->mask[i] : 0;
}
bool ProductInvHeader::deviceBit(int device, std::int32_t site) const {
    const product_header_device* d = dev(device);
    if (!d || site < 0 || site > 127) return false;
    // Four 32-bit words hold one bit for each site from 0 to 127. Site 37 is bit 5 of word 1.
    return (d->mask[site / 32] >> (site % 32)) & 1u;
}
void ProductInvHeader::setDeviceBits(int device, const std::uint32_t bits[4]) {
    if (product_header_device* d = dev(device))
        for (int i = 0; i < 4; ++i) d->mask[i] = bits[i];
}
void ProductInvHeader::clearDeviceBits(int device) {
    if (product_header_device* d = dev(device))
        for (std::uint32_t& w : d->mask) w = 0;
}
bool ProductInvHeader::anyDeviceBits(int device) const {
    const product_header_device* d = dev(device);
    return d && (d->mask[0] | d->mask[1] | d->mask[2] | d->mask[3]) != 0;
}
std::int32_t ProductInvHeader::pendingPosition(int device) const {
    const product_header_device* d = dev(device);
    return d ? d->pending_key : -1;
}
void ProductInvHeader::setPendingPosition(int device, std::int32_t key) {
    if (product_header_device* d = dev(device)) d->pending_key = key;
}
void ProductInvHeader::resetPendingPositions() {
    for (std::uint32_t d = 0; d < numberOfDevices_; ++d) setPendingPosition(static_cast<int>(d), -1);
}

int ProductInvHeader::compare(std::uint32_t type, const char* name12) const {
    // As with the file handle, 0 for an empty handle is not a match.
    if (!record_) return 0;
    char key[12];
    make_key(key, name12);
    return header_order(*record_, type, key);
}

int ProductInvHeader::compareType(std::uint32_t type) const { return record_ ? order(type, record_->iptype) : 0; }

void ProductInvHeader::debugPrint(const char* prefix) const {
    const char* p = prefix ? prefix : "";
    std::fprintf(stderr, "%sisValid_=%d\n", p, isValid_ ? 1 : 0);
    std::fprintf(stderr, "%sindex1_=%u\n", p, index1_);
    std::fprintf(stderr, "%snumberOfDevices_=%u\n", p, numberOfDevices_);
    if (record_) {
        char name[13];
        trimmed(name, record_->spname, sizeof record_->spname);
        std::fprintf(stderr, "%siptype=%u\n", p, record_->iptype);
        std::fprintf(stderr, "%sspname='%s'\n", p, name);
        std::fprintf(stderr, "%sfirst_file_index1=%u\n", p, record_->first_file_index1);
        std::fprintf(stderr, "%send_file_index1=%u\n", p, record_->end_file_index1);
    }
}

// ---- ProductInventory -----------------------------------------------------------------

ProductInventory& ProductInventory::instance() {
    // Never destroyed: the exit path may still delete products.
    static ProductInventory* object = new ProductInventory();
    return *object;
}

void ProductInventory::setSiteTable(const site_setup* sites) {
    // The inventory keeps a copy of its own, so the caller still owns the table passed in. With
    // null there is no table, and insertProductFile() then stores site 0.
    delete sites_;
    sites_ = nullptr;
    if (sites) sites_ = new site_setup(*sites);
}

ProductInvHeader ProductInventory::findProductHeader(std::uint32_t type, const char* name12,
                                                     std::uint32_t* insert_at) {
    test_lock("ProductInventory::findProductHeader");
    return find_header(headers(), type, name12, insert_at);
}

ProductInvHeader ProductInventory::findFirstProductHeader(std::uint32_t type, std::uint32_t* insert_at) {
    test_lock("ProductInventory::findFirstProductHeader");
    const header_side h = headers();
    std::uint32_t p = 0;
    // Steps over the headers with a smaller type, so p + 1 is the first that could match. For the
    // types 1, 1, 3, 3, 5, looking for 3 ends with p at 2 and returns header 3; looking for 4 ends
    // with p at 4, finds type 5 behind it and reports 4 as the insert position.
    for (std::uint32_t b = 8192; b != 0; b >>= 1) {
        const product_header_record* rec = h.at(p | b);
        if (rec && rec->iptype < type) p |= b;
    }
    const product_header_record* rec = h.at(p + 1);
    if (rec && rec->iptype == type) {
        if (insert_at) *insert_at = 0;
        return header_handle(h, p + 1);
    }
    if (insert_at) *insert_at = p;
    return {};
}

ProductInvHeader ProductInventory::firstProductHeader() {
    test_lock("ProductInventory::firstProductHeader");
    return header_handle(headers(), 1);
}

void ProductInventory::iterateForwards(ProductInvHeader& header) {
    test_lock("ProductInventory::iterateForwards");
    // Past the last header the lookup fails and the handle becomes invalid, which ends the
    // caller's loop.
    header = header.isValid() ? header_handle(headers(), header.index1() + 1) : ProductInvHeader{};
}

void ProductInventory::deleteProductHeader(ProductInvHeader& header) {
    test_lock("ProductInventory::deleteProductHeader");
    const header_side h = headers();
    product_header_record* rec = header.isValid() ? h.at(header.index1()) : nullptr;
    if (!rec) {
        header = {};
        return;
    }
    // Only the header goes: the file records and the run pointers of other headers are not touched
    // here, so a run that still has files would be left without a header.
    std::memset(rec, 0, h.record_size);
    order_remove(static_cast<std::int32_t>(header.index1()), &h.head->used, h.positions);
    // The position now belongs to the header that followed, so the caller's handle is emptied.
    header = {};
}

ProductInvFile ProductInventory::firstProductFile() {
    test_lock("ProductInventory::firstProductFile");
    return file_handle(files(), 1);
}

void ProductInventory::iterateForwardsAll(ProductInvFile& file) {
    test_lock("ProductInventory::iterateForwardsAll");
    // Runs across type and name boundaries through the whole inventory, unlike iterateForwards(),
    // which stays within one product.
    file = file.isValid() ? file_handle(files(), file.index1() + 1) : ProductInvFile{};
}

void ProductInventory::iterateForwards(ProductInvFile& file) {
    test_lock("ProductInventory::iterateForwards");
    const file_side f = files();
    const product_file_record* now = file.isValid() ? f.at(file.index1()) : nullptr;
    const product_file_record* next = now ? f.at(file.index1() + 1) : nullptr;
    // next can only be set when now is, so testing next covers both. The walk ends at the last
    // file with the same type and name.
    if (!next || next->iptype != now->iptype || std::memcmp(next->spname, now->spname, 12) != 0) {
        file = {};
        return;
    }
    file = file_handle(f, file.index1() + 1);
}

ProductInvFile ProductInventory::findProductFile(std::uint32_t type, const char* name12, const ymds_time* time,
                                                 std::int32_t site, std::uint32_t* insert_at) {
    test_lock("ProductInventory::findProductFile");
    return find_file(files(), type, name12, time, site, insert_at);
}

ProductInvFile ProductInventory::getFirstFileForHeader(const ProductInvHeader& header) {
    test_lock("ProductInventory::getFirstFileForHeader");
    // The test comes first because an empty run's first pointer may name a file of the next
    // header.
    if (!headerHasFiles(header)) return {};
    return file_handle(files(), header.record()->first_file_index1);
}

bool ProductInventory::headerHasFiles(const ProductInvHeader& header) const {
    const product_header_record* r = header.record();
    return header.isValid() && r && r->first_file_index1 < r->end_file_index1;
}

ProductInvHeader ProductInventory::insertProductHeader1(std::uint32_t type, const char* name12,
                                                        status_code* status) {
    test_lock("ProductInventory::insertProductHeader1");
    status_code st = STATUS_OK;
    // A local status lets callers pass null when they don't want it.
    ProductInvHeader h = insert_header(headers(), files(), type, name12, &st);
    if (status) *status = st;
    return h;
}

ProductInvHeader ProductInventory::insertProductHeader2(std::uint32_t position, std::uint32_t type,
                                                        const char* name12, status_code* status) {
    test_lock("ProductInventory::insertProductHeader2");
    status_code st = STATUS_OK;
    // For a caller that already has the insert position from a failed find; the search isn't
    // repeated.
    ProductInvHeader h = insert_header_at(headers(), files(), position, type, name12, &st);
    if (status) *status = st;
    return h;
}

ProductInvFile ProductInventory::insertNewProductFile(const void* product_hdr, const char* file_name,
                                                      const ymds_time* insert_time, status_code* status) {
    return insertProductFile(product_hdr, file_name, insert_time, status, false);
}

ProductInvFile ProductInventory::insertProductFile(const void* hdr, const char* file_name,
                                                   const ymds_time* insert_time, status_code* status,
                                                   bool replace) {
    status_code dummy = STATUS_OK;
    // From here on status can be written without a test.
    if (!status) status = &dummy;
    *status = STATUS_OK;
    test_lock("insertProductFile");
    // Opened before the first lookup, so a bad word met in any check below refuses the insert.
    const word_check words;
    if (!hdr) return *status = PROD_INV_BAD_SIZE, ProductInvFile{};
    const auto type = static_cast<std::uint32_t>(get<std::uint16_t>(hdr, ph::TYPE));
    if (!valid_type(type)) return *status = PROD_INV_BAD_TYPE, ProductInvFile{};
    const auto* h = static_cast<const unsigned char*>(hdr);
    const std::uint32_t size = get<std::uint32_t>(h, ph::SIZE);
    if (size < ph::MIN_SIZE) return *status = PROD_INV_BAD_SIZE, ProductInvFile{};
    char name[12];
    std::memcpy(name, h + ph::NAME, 12);
    if (!isValidName(name)) return *status = PROD_INV_BAD_NAME, ProductInvFile{};
    // The file name becomes a path for every process that deletes it.
    char fname[sizeof(product_file_record::file_name) + 1] = {};
    if (!file_name || !valid_file_name(file_name, PRODUCT_FILE_NAME_MAX + 1))
        return *status = PROD_INV_BAD_NAME, ProductInvFile{};
    // The buffer starts as zeros, so the bytes behind the name are zero as well. refind() compares
    // the whole field and needs that.
    std::memcpy(fname, file_name, strnlen(file_name, PRODUCT_FILE_NAME_MAX));

    char site_name[17];
    trimmed(site_name, reinterpret_cast<const char*>(h + ph::SITE_NAME), 16);
    const std::int32_t site = sites_ ? site_number_from_name(site_name, sites_) : 0;
    const ymds_time product_time = get<ymds_time>(h, ph::TIME);
    // A TRACK file is keyed by type, name and site alone. A second one for the same site therefore
    // counts as the same product, whatever its time.
    const ymds_time* key_time = type == PROD_TRACK ? nullptr : &product_time;

    file_side f = files();
    if (!f.ok) return *status = PROD_INV_BAD_INDEX, ProductInvFile{};
    std::uint32_t at = 0;
    ProductInvFile found = find_file(f, type, name, key_time, site, &at);
    if (!words.clean()) return *status = PROD_INV_BAD_INDEX, ProductInvFile{};
    if (found.isValid() && replace) {
        const product_file_record* old = f.at(found.index1());
        char text[64];
        char trimmed_name[13];
        trimmed(trimmed_name, name, 12);
        std::snprintf(text, sizeof text, "%s %s", prod_type_short_name(type), trimmed_name);
        // A file in use or marked as kept is not replaced. The handle stays valid, so after the
        // message the call ends below with PROD_INV_DUPLICATE.
        if (old->in_use != 0) {
            signal_message(PROD_INV_IN_USE, 1, text);
        } else if (old->flags & PRODUCT_FLAG_KEPT) {
            signal_message(PROD_INV_KEPT, 1, text);
        } else {
            // The old record goes; its file is the new one's when the
            // names are equal, and that one stays.
            deleteFile(found, k_no_lock, fname);
            // The removal shifted positions and lowered the count, so both the snapshot and the
            // insert position must be worked out again.
            f = files();
            if (!f.ok) return *status = PROD_INV_BAD_INDEX, ProductInvFile{};
            found = find_file(f, type, name, key_time, site, &at);
            if (!words.clean()) return *status = PROD_INV_BAD_INDEX, ProductInvFile{};
        }
    }
    // The handle returned here is valid but names the file already there. Callers must look at the
    // status to learn whether theirs went in.
    if (found.isValid()) return *status = PROD_INV_DUPLICATE, found;

    // Tested only after a replacement has freed its record, so replacing still works when the
    // table is full.
    if (f.used >= f.capacity) return *status = PROD_INV_FILES_FULL, ProductInvFile{};
    // The word just past those in use becomes a used one with the insert, hence the check before
    // the change.
    const std::uint32_t slot = f.positions[f.used];
    if (slot >= f.capacity) {
        bad_word("file slot", slot);
        return *status = PROD_INV_BAD_INDEX, ProductInvFile{};
    }
    const header_side hs = headers();
    if (!hs.ok) return *status = PROD_INV_BAD_INDEX, ProductInvFile{};
    // Every word the insert walks is checked before the first change: the
    // header search, the headers whose runs move and the header's own run.
    std::uint32_t header_at = 0;
    const ProductInvHeader existing = find_header(hs, type, name, &header_at);
    const product_header_record* run = existing.isValid() ? existing.record() : nullptr;
    // For a known header the check begins at the header itself; for a new one it begins at the
    // headers that will end up behind it. The files of the run are checked because
    // markSendsForFile() may walk over them.
    if (!words.clean() || !hs.run_ok(run ? existing.index1() : header_at + 1) ||
        (run && !f.run_ok(run->first_file_index1, run->end_file_index1)))
        return *status = PROD_INV_BAD_INDEX, ProductInvFile{};
    if (order_insert(static_cast<std::int32_t>(at), f.head, f.positions) == 0)
        return *status = PROD_INV_FILES_FULL, ProductInvFile{};
    // Keeps the snapshot in step with the shared count; otherwise at() would refuse a file added
    // at the very end.
    f.used += 1;

    status_code hst = STATUS_OK;
    // hs is still current, since only the file side has changed since it was read.
    ProductInvHeader header = insert_header(hs, f, type, name, &hst);
    if (!header.isValid()) {
        // Without a header, for instance when the header table is full, the new position is taken
        // out again. Nothing else needs undoing because statistics and record are written only
        // after this point.
        order_remove(static_cast<std::int32_t>(at + 1), &f.head->used, f.positions);
        *status = hst;
        return {};
    }

    const bool kept = get<std::uint16_t>(h, ph::FLAGS) & PRODUCT_FLAG_KEPT;
    count_file(stats(f, TYPE_STATISTICS), type, size, 1);
    // A kept file counts in both sets, and deleteFile() takes it out of both in the same way.
    if (kept) count_file(stats(f, KEPT_STATISTICS), type, size, 1);

    product_file_record* r = f.at(at + 1);
    // The slot may hold an earlier file's data. Clearing it also sets the send state of each
    // device to zero before markSendsForFile() runs.
    std::memset(r, 0, sizeof *r);
    r->size = size;
    r->iptype = type;
    r->flags = get<std::uint16_t>(h, ph::FLAGS);
    std::memcpy(r->spname, name, 12);
    std::memcpy(r->file_name, fname, sizeof r->file_name);
    std::memcpy(r->part, h + ph::PART, sizeof r->part);
    if (type == PROD_RAW && get<std::int16_t>(h, ph::CONFIG_VERSION) <= 1)
        put<std::uint32_t>(r, 52, get<std::uint32_t>(h, ph::WORD136));
    r->time328 = get<ymds_time>(h, ph::TIME364);
    r->product_time = product_time;
    // Without an insert time the field stays zero, and oldestDeletableFile() then ranks the file
    // as older than those with a real time.
    if (insert_time) r->insert_time = *insert_time;
    r->time364 = get<ymds_time>(h, ph::TIME56);
    r->isite_num = static_cast<std::uint32_t>(site);
    r->word380 = get<std::uint32_t>(h, ph::WORD564);
    std::memcpy(r->task_name, h + ph::TASK, sizeof r->task_name);
    r->word396 = get<std::uint32_t>(h, ph::WORD100);
    r->word400 = get<std::uint32_t>(h, ph::WORD104);
    // The header words at 112, 116 and 120 have 32 bits each; only the lower 16 of them are kept.
    for (int i = 0; i < 3; ++i)
        r->half404[i] = static_cast<std::uint16_t>(get<std::uint32_t>(h, ph::WORD112 + 4 * static_cast<std::size_t>(i)));
    r->word410 = get<std::uint16_t>(h, ph::WORD142);
    r->in_use = 0;
    const std::uint16_t w404 = get<std::uint16_t>(h, ph::WORD404);
    // The word at 404 wins unless it is zero; then the one at 438 is used.
    r->word414 = w404 != 0 ? w404 : get<std::uint16_t>(h, ph::WORD438);

    ProductInvFile file = file_handle(f, at + 1);
    // Must come before markSendsForFile(), which walks the header's run and has to find the new
    // file in it.
    updateHeaderPointersForInsert(header, file);
    markSendsForFile(header, file);

    if (insert_cb_) {
        // The call-back may delete files and shift positions: look the
        // new file up again by its key afterwards.
        product_file_record key = *r;
        insert_cb_(hdr);
        // If the call-back removed the new file, the handle comes back invalid while the status is
        // still STATUS_OK.
        file = refind(key);
    }
    if (file.isValid() && file_cb_ && prod_type_list_index(type) != 0) file_cb_(file);
    return file;
}

ProductInvFile ProductInventory::refind(const product_file_record& key) {
    const file_side f = files();
    // The same key rule as at the insert, or the search would look in the wrong order.
    const ymds_time* time = key.iptype == PROD_TRACK ? nullptr : &key.product_time;
    ProductInvFile found = find_file(f, key.iptype, key.spname, time, static_cast<std::int32_t>(key.isite_num), nullptr);
    const product_file_record* r = found.isValid() ? f.at(found.index1()) : nullptr;
    // An equal key isn't enough: the record found must also have the same file name, as the file
    // may have been replaced by another with the same key.
    if (r && std::memcmp(r->file_name, key.file_name, sizeof key.file_name) == 0) return found;
    // Search the header's run by file name (a TRACK key has no time).
    const header_side h = headers();
    const ProductInvHeader header = find_header(h, key.iptype, key.spname, nullptr);
    if (!header.isValid()) return {};
    for (std::uint32_t q = header.record()->first_file_index1; q < header.record()->end_file_index1; ++q) {
        const product_file_record* c = f.at(q);
        if (!c) break;
        if (std::memcmp(c->file_name, key.file_name, sizeof key.file_name) == 0 && c->isite_num == key.isite_num)
            return file_handle(f, q);
    }
    return {};
}

status_code ProductInventory::deleteProductFile(ProductInvFile& file, sem_id lock) {
    return deleteFile(file, lock, nullptr);
}

status_code ProductInventory::deleteFile(ProductInvFile& file, sem_id lock, const char* keep_name) {
    // Works in three stages: checks, then the changes to the shared tables, then, with the given
    // lock released, the archive lists and the file on disk. The lock is released on each way out.
    // keep_name, if given, names a file that must stay on disk.
    test_lock("NaloProductInv::deleteProductFile");
    const word_check words;
    const file_side f = files();
    product_file_record* slot = file.isValid() && file.index1() >= 1 ? f.at(file.index1()) : nullptr;
    if (!slot) {
        release(lock);
        return PROD_INV_BAD_INDEX;
    }
    // A private copy, because the slot is cleared below and the type, size and name are still
    // needed after the lock is gone.
    const product_file_record r = *slot;
    if (!valid_type(r.iptype)) {
        release(lock);
        return PROD_INV_BAD_TYPE;
    }
    // Without sound header words the runs could not follow the removal:
    // refuse before anything changes.
    const header_side h = headers();
    const ProductInvHeader header = h.ok ? find_header(h, r.iptype, r.spname, nullptr) : ProductInvHeader{};
    // Covers the bad words of the file lookup, the header search and the headers whose pointers
    // are about to move.
    if (!h.ok || !words.clean() || (header.isValid() && !h.run_ok(header.index1()))) {
        release(lock);
        return PROD_INV_BAD_INDEX;
    }
    if (header.isValid()) header_pointers(h, header.index1(), -1);
    count_file(stats(f, TYPE_STATISTICS), r.iptype, r.size, -1);
    if (r.flags & PRODUCT_FLAG_KEPT) count_file(stats(f, KEPT_STATISTICS), r.iptype, r.size, -1);
    order_remove(static_cast<std::int32_t>(file.index1()), &f.head->used, f.positions);
    // Still the removed file's record: order_remove() works on the count and the position words,
    // while this pointer was taken from the slot beforehand.
    std::memset(slot, 0, sizeof *slot);
    // The next file has moved up: after removing position 5, the former 6 is found at 5. An
    // emptied handle can't be used on it by mistake.
    file = {};
    release(lock);

    // The archive lock is taken only when it isn't held yet, and only a lock taken here is given
    // back, so a caller that already holds it keeps it.
    const bool took = !sem_is_held(ARCHIVE_SEM);
    if (took) lock_sem(ARCHIVE_SEM);
    for (std::int32_t n = 0; n < archive_device_count(); ++n)
        if (unsigned char* list = archive_area(n)) archive_clear_product(list, &r);
    if (took && sem_is_held(ARCHIVE_SEM)) unlock_sem(ARCHIVE_SEM);

    char name[sizeof r.file_name + 1];
    file_name_of(r, name);
    if (!valid_file_name(name, sizeof name)) {
        // A name that could reach outside the directory is never unlinked.
        signal_message(PROD_INV_DELETE_FAILED, 1, name);
        return STATUS_OK;
    }
    // The replacing product was written under the same name, so removing the file would delete the
    // new data.
    if (keep_name && std::strcmp(keep_name, name) == 0) return STATUS_OK;
    status_code st = STATUS_OK;
    const char* dir = product_dir(r.iptype, nullptr, &st);
    // The record is already gone at this point, so an error status here doesn't mean that the
    // product is still in the inventory.
    if (st != STATUS_OK) return st;
    char path[PRODUCT_DIR_SIZE + sizeof name];
    std::snprintf(path, sizeof path, "%s%s", dir, name);
    // A failed removal is reported as a message only, and the call still returns STATUS_OK.
    if (mvl_remove(path) != STATUS_OK) signal_message(PROD_INV_DELETE_FAILED, 1, name);
    return STATUS_OK;
}

void ProductInventory::updateHeaderPointersForInsert(const ProductInvHeader& header, const ProductInvFile&) {
    // To be called once for each file added, after its position has been inserted; a second call
    // would shift all later runs too far.
    if (header.isValid()) header_pointers(headers(), header.index1(), 1);
}

void ProductInventory::updateHeaderPointersForDelete(const ProductInvHeader& header) {
    if (header.isValid()) header_pointers(headers(), header.index1(), -1);
}

void ProductInventory::markSendsForFile(const ProductInvHeader& header, const ProductInvFile& file) {
    if (!header.isValid()) return;
    const file_side f = files();
    product_file_record* r = file.isValid() ? f.at(file.index1()) : nullptr;
    const nalo_setup* setup = setup_record();
    if (!r || !setup) return;
    // The argument is const, but the copy holds the same record pointer, so the setters below
    // write to the shared header.
    ProductInvHeader h = header;
    const std::uint32_t queue = setup->misc.imax_send_queue;
    const auto site = static_cast<std::int32_t>(r->isite_num);
    // The smaller of the two counts, so that the index fits both the header's device blocks and
    // the file's send states.
    const std::uint32_t devices = h.numberOfDevices() < PRODUCT_SEND_DEVICES ? h.numberOfDevices() : PRODUCT_SEND_DEVICES;
    for (std::uint32_t du = 0; du < devices; ++du) {
        const int d = static_cast<int>(du);
        // The active flag asks for one send: the file is queued without a look at the site mask,
        // the stop word or the skip time, and the flag is cleared so that the next file follows
        // the normal rules.
        if (h.isDeviceActive(d)) {
            r->send_state[d] = SEND_PENDING;
            h.clearDeviceActive(d);
            set_output_device_flag(d);
            continue;
        }
        // Otherwise the file goes out only if its site is selected for the device and the device
        // isn't stopped.
        if (!h.deviceBit(d, site) || options_stop_word(d) != 0) continue;
        const device_def& def = setup->device.def[d];
        if (def.iskip_time != 0) {
            // Insert times in the same interval give the same key. With a skip time of 300,
            // seconds 3700 and 3890 both round down to 3600.
            const auto key = static_cast<std::int32_t>(timeKey(&r->insert_time, def.iskip_time));
            // The second file of an interval is skipped only while the pending flag is set. This
            // method tests that flag but never sets it.
            if (h.isDevicePending(d) && h.pendingPosition(d) == key) {
                r->send_state[d] = SEND_SKIPPED;
                continue;
            }
            h.setPendingPosition(d, key);
        }
        r->send_state[d] = SEND_PENDING;
        set_output_device_flag(d);
        if (queue == 0 || def.idev_type != 7) continue;
        // Only the newest files of the site stay queued.
        std::uint32_t count = 0;
        // The run is sorted newest first, so counting from the front keeps the newest, the file
        // just added included. With a limit of 2 and pending files of this site at 4, 5 and 6, the
        // one at 6 becomes skipped. Other sites and files that aren't pending don't count.
        for (std::uint32_t q = h.record()->first_file_index1; q < h.record()->end_file_index1; ++q) {
            product_file_record* c = f.at(q);
            if (!c) break;
            if (c->isite_num != r->isite_num || c->send_state[d] != SEND_PENDING) continue;
            if (count < queue)
                ++count;
            else
                c->send_state[d] = SEND_SKIPPED;
        }
    }
}

void ProductInventory::cancelSendsForDevice(int device) {
    test_lock("ProductInventory::cancelSendsForDevice");
    if (device < 0 || device >= PRODUCT_SEND_DEVICES) return;
    const header_side h = headers();
    const file_side f = files();
    for (std::uint32_t p = 1; p <= h.used; ++p) {
        ProductInvHeader header = header_handle(h, p);
        if (!header.isValid()) break;
        // Only the site mask is cleared; the device's flags and pending key stay as they are.
        header.clearDeviceBits(device);
        for (std::uint32_t q = header.record()->first_file_index1; q < header.record()->end_file_index1; ++q) {
            product_file_record* c = f.at(q);
            if (!c) break;
            // Applies to files of each site and state, including those already skipped.
            c->send_state[device] = SEND_NONE;
        }
    }
}

ProductInvFile ProductInventory::oldestDeletableFile(bool kept, std::int32_t extra_seconds,
                                                     const std::uint8_t* type_selection) {
    const file_side f = files();
    // Two candidates are tracked: the oldest ordinary file, and the oldest among those flagged as
    // last resort. Position 0 means none found yet.
    std::uint32_t best = 0, best_last = 0;
    long long best_time = 0, best_last_time = 0;
    for (std::uint32_t p = 1; p <= f.used; ++p) {
        const product_file_record* r = f.at(p);
        if (!r) break;
        // kept chooses between the two groups rather than adding one: true looks at kept files
        // only, false at the others only. Files in use are passed over.
        if (((r->flags & PRODUCT_FLAG_KEPT) != 0) != kept || r->in_use != 0) continue;
        // A null selection admits all types; otherwise a zero byte at type - 1 excludes the type.
        if (!valid_type(r->iptype) || (type_selection && type_selection[r->iptype - 1] == 0)) continue;
        long long t = day_seconds(r->insert_time);
        if (r->flags & PRODUCT_FLAG_LAST_RESORT) {
            if (best_last == 0 || t < best_last_time) best_last = p, best_last_time = t;
            continue;
        }
        // Makes these types look younger, so they last longer. With 3600 extra seconds, one
        // inserted at 10:00 ranks as 11:00, and another type's file from 10:30 goes first.
        if (r->iptype == PROD_RAIN1 || r->iptype == PROD_RAINN || r->iptype == PROD_CATCH) t += extra_seconds;
        if (best == 0 || t < best_time) best = p, best_time = t;
    }
    // A last-resort file is returned only when no ordinary one qualifies. If both are 0, position
    // 0 gives an invalid handle.
    return file_handle(f, best != 0 ? best : best_last);
}

std::uint32_t ProductInventory::timeKey(const ymds_time* time, std::uint32_t q) {
    // Rounds down to the start of the interval; a q of 0 keeps the exact second and avoids a
    // division by zero.
    const std::uint32_t second = q != 0 ? time->isec - time->isec % q : time->isec;
    // Seconds take bits 0 to 16 (86400 is below 131072), the day starts at bit 17, the month at 22
    // and the year at 26. Only the low 6 bits of the year fit, so 2024 is stored as 40. Keys are
    // meant for equality tests, as in markSendsForFile().
    return (static_cast<std::uint32_t>(time->iday) << 17) | second | (static_cast<std::uint32_t>(time->imon) << 22) |
           (static_cast<std::uint32_t>(time->iyear) << 26);
}

bool ProductInventory::isValidName(const char* name12) {
    if (!name12) return false;
    const auto first = static_cast<unsigned char>(name12[0]);
    // The first character must be visible, so an all-blank name is refused; blanks are allowed
    // further on.
    if (first <= 0x20 || first >= 0x7F) return false;
    // Reads all twelve bytes without stopping at a terminator, and a zero byte counts as invalid.
    // Pass a blank-padded key such as make_key() builds, not a short string.
    for (int i = 1; i < 12; ++i) {
        const auto c = static_cast<unsigned char>(name12[i]);
        if (c < 0x20 || c >= 0x7F) return false;
    }
    return true;
}

// Points to the live shared counters, which change with each insert and delete; null when the
// segment is missing or its head words were refused.
const product_statistics* ProductInventory::statistics() const { return stats(files(), TYPE_STATISTICS); }
const product_statistics* ProductInventory::keptStatistics() const { return stats(files(), KEPT_STATISTICS); }
// 0 can also mean that the segment is not mapped or failed its checks.
std::uint32_t ProductInventory::fileCount() const { return files().used; }
std::uint32_t ProductInventory::headerCount() const { return headers().used; }

}  // namespace nalo
