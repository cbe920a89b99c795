// Position lookups over the product inventory and the archive lists.
//
// An archive list's head words are read from the segment and checked
// before they index: the entry area must lie inside the list's own size,
// the used count within the entry capacity and each position word below
// it. A bad word is reported (0xD70002) and the call answers as for an
// empty list.
#include "shared_state/product_lookups.h"

#include <cstring>

#include "services/byte_fields.h"
#include "shared_state/share_map.h"

namespace {

namespace ae = archive_entry_layout;

using byte_fields::get;
using byte_fields::put;

void bad_word(const char* what, long long value) {
    signal_message0(status_with_args(PROD_INV_BAD_INDEX, 3, "%s %lld", what, value));
}

// The view points into the list and copies only the two counts, so it lasts no longer than the
// list's mapping. ok stays false for a null list or a refused head word.
struct archive_view {
    const unsigned char* entries = nullptr;
    const std::uint32_t* positions = nullptr;
    std::uint32_t used = 0;
    std::uint32_t capacity = 0;
    bool ok = false;

    // The caller keeps i below used. Each slot is checked when it is read, because the head checks
    // don't cover the position words.
    const unsigned char* entry(std::uint32_t i) const {
        const std::uint32_t slot = get<std::uint32_t>(positions, 4ull * i);
        if (slot >= capacity) {
            bad_word("archive slot", slot);
            return nullptr;
        }
        return entries + archive_layout::ENTRY_SIZE * slot;
    }
};

archive_view archive(const unsigned char* list) {
    archive_view v;
    if (!list) return v;
    // 64-bit values keep the 32-bit words from wrapping in the size check below.
    const unsigned long long size = get<std::uint32_t>(list, archive_layout::AREA_SIZE);
    const unsigned long long offset = get<std::uint32_t>(list, archive_layout::ENTRIES_OFFSET);
    // This comes before the subtraction is used, which would wrap for an offset inside the head.
    if (offset < archive_layout::POSITIONS || (offset - archive_layout::POSITIONS) % 4 != 0)
        return bad_word("archive entry offset", static_cast<long long>(offset)), v;
    // The position table fills the gap between head and entries with one 4-byte word per slot, so
    // its length gives the capacity: 400 bytes mean 100 entries.
    const unsigned long long capacity = (offset - archive_layout::POSITIONS) / 4;
    if (offset + archive_layout::ENTRY_SIZE * capacity > size)
        return bad_word("archive size", static_cast<long long>(size)), v;
    const std::uint32_t used = get<std::uint32_t>(list, archive_layout::USED);
    if (used > capacity) return bad_word("archive count", used), v;
    v.entries = list + offset;
    v.positions = reinterpret_cast<const std::uint32_t*>(list + archive_layout::POSITIONS);
    v.used = used;
    v.capacity = static_cast<std::uint32_t>(capacity);
    v.ok = true;
    return v;
}

// long long holds both the unsigned entry fields and the signed site number, so mixed arguments
// compare by value.
int order(long long a, long long b) { return a < b ? -1 : a > b ? 1 : 0; }

// The key has no terminator. "ABC" becomes ABC and nine blanks, a longer name is cut at 12 and a
// null one gives all blanks.
void make_key(char (&out)[12], const char* name) {
    std::size_t n = 0;
    if (name)
        for (; n < 12 && name[n] != '\0'; ++n) out[n] = name[n];
    for (; n < 12; ++n) out[n] = ' ';
}

std::int32_t type_lookup_view(std::uint32_t type) { return iProductTypeLookup(type); }
const unsigned char* record_view(std::int32_t position) {
    return reinterpret_cast<const unsigned char*>(product_record(position));
}
constexpr product_inventory_view k_view{type_lookup_view, record_view};

}  // namespace

const product_inventory_view& product_inventory() { return k_view; }

// A positive answer is the 1-based position found. Otherwise it is minus the position the search
// left in at, so 0 also means not found.
std::int32_t find_product_position(std::uint32_t type, const char* name12, const ymds_time* time,
                                   std::int32_t site) {
    std::uint32_t at = 0;
    const nalo::ProductInvFile f = nalo::ProductInventory::instance().findProductFile(type, name12, time, site, &at);
    return f.isValid() ? static_cast<std::int32_t>(f.index1()) : -static_cast<std::int32_t>(at);
}

const product_file_record* product_record(std::int32_t position) {
    // Zero and negative lookup answers stop here; cast to unsigned, a negative one would become a
    // huge position.
    if (position < 1) return nullptr;
    return nalo::ProductInvFile::at(static_cast<std::uint32_t>(position)).record();
}

std::int32_t iProductTypeLookup(std::uint32_t type) {
    // A lock not held is reported, but the search still runs.
    if (!sem_is_held(PROD_INV_SEM)) signal_message(SEM_NOT_LOCKED_BY, 2, "iProductTypeLookup", "PROD_INV_SEM");
    std::uint32_t p = 0;
    // The records must be sorted by rising type. Bits from 2^17 down build p, the number of
    // records of a lower type; a position with no record leaves its bit clear. With types 3, 3, 5,
    // a search for 5 ends with p = 2 and answers 3, and one for 4 answers -2.
    for (std::uint32_t b = 131072; b != 0; b >>= 1) {
        const product_file_record* r = product_record(static_cast<std::int32_t>(p | b));
        if (r && r->iptype < type) p |= b;
    }
    const product_file_record* r = product_record(static_cast<std::int32_t>(p + 1));
    if (r && r->iptype == type) return static_cast<std::int32_t>(p + 1);
    return -static_cast<std::int32_t>(p);
}

std::int32_t find_archive_product(const unsigned char* list, std::int32_t position, std::uint32_t type,
                                  const char* name12, const ymds_time* time, std::int32_t site) {
    const archive_view v = archive(list);
    if (!v.ok || v.used == 0) return 0;
    const auto count = static_cast<std::int32_t>(v.used);
    // Such a list goes by position alone, and the other keys are ignored. With 5 entries, position
    // 4 answers 4 and position 6 answers -5.
    if (get<std::uint32_t>(list, archive_layout::BY_POSITION) == ARCHIVE_BY_POSITION)
        return position < 1 || position > count ? -count : position;
    char key[12];
    make_key(key, name12);
    // The entries must run by rising type and name, then newest time first, then falling site,
    // because the walk stops at the first one beyond the place sought. Types 1, 1, 3 searched for
    // 2 answer -2.
    for (std::uint32_t i = 0; i < v.used; ++i) {
        const unsigned char* e = v.entry(i);
        if (!e) return -count;
        const auto passed = static_cast<std::int32_t>(i);
        const int t = order(get<std::uint16_t>(e, ae::TYPE), type);
        if (t > 0) return -passed;
        if (t < 0) continue;
        const int n = std::memcmp(e + ae::NAME, key, 12);
        if (n > 0) return -passed;
        if (n < 0) continue;
        // With a null time only type, name and site are compared.
        if (time) {
            const ymds_time et = get<ymds_time>(e, ae::TIME);
            const int c = ymds_compare(&et, time);
            if (c < 0) return -passed;  // newest first: the place is passed
            if (c > 0) continue;
        }
        const int s = order(e[ae::SITE], site);
        if (s < 0) return -passed;
        if (s == 0) return passed + 1;
    }
    return -count;
}

void archive_clear_product(unsigned char* list, const product_file_record* record) {
    if (!list || !record || get<std::uint32_t>(list, archive_layout::SEARCHED) == 0) return;
    const archive_view v = archive(list);
    // The loop goes on after a match, so duplicate entries are cleared too. They stay in the list
    // and lose only the ON_DISK bit.
    for (std::uint32_t i = 0; v.ok && i < v.used; ++i) {
        const unsigned char* e = v.entry(i);
        if (!e) return;
        const ymds_time et = get<ymds_time>(e, ae::TIME);
        if (get<std::uint16_t>(e, ae::TYPE) != record->iptype || e[ae::SITE] != record->isite_num ||
            std::memcmp(e + ae::NAME, record->spname, 12) != 0 || ymds_compare(&et, &record->product_time) != 0)
            continue;
        // The view hands out const pointers, but they lead into the writable list the caller
        // passed.
        auto* w = const_cast<unsigned char*>(e);
        put<std::uint16_t>(
            w, ae::FLAGS, static_cast<std::uint16_t>(get<std::uint16_t>(e, ae::FLAGS) & ~ae::ON_DISK));
    }
}
