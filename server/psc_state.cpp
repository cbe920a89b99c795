// The schedule state of a product configuration (see psc_state.h).
#include "server/psc_state.h"

#include "services/byte_fields.h"
#include "services/data_type_names.h"
#include "shared_state/share_map.h"
#include "structures/product_types.h"

namespace {

using byte_fields::get;

}  // namespace

// Walks the whole list and keeps the highest state found, because several entries can share a type
// and name. Unlike the searches further down, it does not test the timed bit, so a timed entry
// counts here although those searches pass over it.
int psc_config_state(std::uint32_t product_type, const char* name) {
    if (!name) return PSC_STATE_NONE;
    // Looking at 13 characters is enough to tell a full 12-character name from a longer one,
    // without reading further into the text.
    const std::size_t len = strnlen(name, 13);
    if (len > 12) return PSC_STATE_NONE;
    char key[12];
    // Stored names are padded with blanks and carry no NUL, so the key gets the same form and all
    // 12 bytes can be compared.
    std::memset(key, ' ', sizeof key);
    std::memcpy(key, name, len);
    int state = PSC_STATE_NONE;
    psc_walk_entries(share_product_schedule(), psc_layout::ENTRIES, [&](const unsigned char* e) {
        const std::uint16_t flags = get<std::uint16_t>(e, 86);
        if (flags & PSC_FLAG_KEEP) return true;  // listed without filtering, never a state
        // Returning true means go on with the next entry, not that this one matched.
        if (get<std::uint16_t>(e, 12) != product_type || std::memcmp(e + 62, key, sizeof key) != 0) return true;
        int s = PSC_STATE_SCHEDULED;
        if (flags & PSC_FLAG_ACTIVE)
            s = PSC_STATE_RUNNING;
        else if (const std::uint16_t code = get<std::uint16_t>(e, 14); code == 1 || code == 2)
            s = PSC_STATE_REQUESTED;
        // The states are numbered by rank, so a plain comparison keeps the highest. Entries in
        // states 2, 4 and 3 give 4, and the walk ends at the second one since nothing ranks above
        // running.
        if (s > state) state = s;
        return state < PSC_STATE_RUNNING;
    });
    return state;
}

namespace {

// Byte offsets within one schedule entry. The text fields adjoin: the name's 12 bytes from 62 end
// at 74, and the task's end at 86, where the flags begin.
constexpr std::size_t E_TYPE = 12;       // u16
constexpr std::size_t E_REQUEST = 14;    // u16
constexpr std::size_t E_SKIP = 16;       // u32
constexpr std::size_t E_RUN_TIME = 44;   // ymds_time
constexpr std::size_t E_NAME = 62;       // char[12]
constexpr std::size_t E_TASK = 74;       // char[12]
constexpr std::size_t E_FLAGS = 86;      // u16
constexpr std::size_t E_DATA_TYPE = 130; // u16
constexpr std::size_t E_RUN_COUNT = 150; // u16
constexpr std::size_t E_PART = 164;      // the type's own part
// Product type numbers as the entries store them. CAPPI and SRI select no case below and serve
// only to look up a short name for RAIN1.
constexpr std::uint16_t TYPE_TRACK = 6, TYPE_RAIN1 = 7, TYPE_RAINN = 8, TYPE_WARN = 12, TYPE_FCAST = 25,
                        TYPE_NDOP = 26, TYPE_COMP = 28, TYPE_DWELL = 31, TYPE_CAPPI = 3, TYPE_SRI = 32;

bool listable(const unsigned char* e) {
    return !(get<std::uint16_t>(e, E_FLAGS) & PSC_FLAG_KEEP) && !(get<std::uint32_t>(e, psc_layout::ENTRY_TIMED) & 1u);
}

// Node after slot cursor (the head for a cursor below 0); 0 at the end or
// on a damaged link.
std::uint32_t node_after(const unsigned char* schedule, std::int32_t cursor) {
    // Nodes count from 1, with 0 as the end mark, while slots count from 0. Each node takes four
    // words and holds its link in the third. Cursor 4 is node 5, whose link is list[22]; a link of
    // 6 there leads to slot 5.
    const auto* list = reinterpret_cast<const std::uint32_t*>(schedule + psc_layout::LIST);
    const std::uint32_t from = cursor < 0 ? 0 : static_cast<std::uint32_t>(cursor) + 1;
    if (from > static_cast<std::uint32_t>(psc_layout::ENTRIES)) return 0;
    const std::uint32_t n = cursor < 0 ? list[0] : list[4 * from + 2];
    return n <= static_cast<std::uint32_t>(psc_layout::ENTRIES) ? n : 0;
}

// The next entry after *cursor that passes test, at most the list's
// length of steps.
template <class F>
unsigned char* next_matching(std::int32_t* cursor, F test) {
    unsigned char* schedule = share_product_schedule();
    if (!schedule) return nullptr;
    std::int32_t c = *cursor;
    // Entries that fail the test use up steps too, so the bound holds even when nothing matches.
    for (int steps = 0; steps < psc_layout::ENTRIES; ++steps) {
        const std::uint32_t n = node_after(schedule, c);
        if (n == 0) return nullptr;
        c = static_cast<std::int32_t>(n - 1);
        unsigned char* e = schedule + (n - 1) * psc_layout::ENTRY_SIZE;
        // The caller's cursor moves only on a match, so a search that finds nothing leaves it
        // where it was. The result points into the shared schedule itself, not to a copy.
        if (listable(e) && test(e)) {
            *cursor = c;
            return e;
        }
    }
    return nullptr;
}

// Copies up to chars characters without trailing blanks and clears the rest of the field. A text
// that would fill the field is cut to size - 1, so a NUL always remains.
void trimmed(char* field, std::size_t size, const unsigned char* text, std::size_t chars) {
    std::size_t n = strnlen(reinterpret_cast<const char*>(text), chars);
    while (n > 0 && text[n - 1] == ' ') --n;
    std::memset(field, 0, size);
    std::memcpy(field, text, n < size ? n : size - 1);
}

}  // namespace

unsigned char* psc_find_entry(const psc_request& r, std::int32_t* cursor) {
    // A cursor of 0 or more means an earlier call has already found an entry. With one site asked
    // there can be no second, so the loop ends here without another walk.
    if (*cursor >= 0 && r.selector != PSC_ANY_SITE) return nullptr;
    char key[12];
    std::memset(key, ' ', sizeof key);
    // Only the first 12 characters count, so a longer name can still match here, whereas
    // psc_config_state rejects it.
    std::memcpy(key, r.name, strnlen(r.name, sizeof key));
    return next_matching(cursor, [&](const unsigned char* e) {
        const std::uint16_t type = get<std::uint16_t>(e, E_TYPE);
        if (type != r.product_type || std::memcmp(e + E_NAME, key, sizeof key) != 0) return false;
        // NDOP and COMP entries match whatever site was asked.
        return type == TYPE_NDOP || type == TYPE_COMP || r.selector == PSC_ANY_SITE ||
               get<std::uint32_t>(e, psc_layout::ENTRY_SITE) == r.selector;
    });
}

unsigned char* psc_next_entry(std::int32_t* cursor) {
    return next_matching(cursor, [](const unsigned char*) { return true; });
}

// The inverse of slot times entry size. The pointer must come from this same schedule area; null
// has no slot.
std::int32_t psc_slot_of(const unsigned char* entry) {
    return static_cast<std::int32_t>((entry - share_product_schedule()) / psc_layout::ENTRY_SIZE);
}

// The text and short name depend on the type. By default they are the task name and the name of
// the entry's data type; the listed types take the text, and what the short name is looked up
// from, out of their own part at byte 164. For TRACK the text lies at 164 + 36 = 200.
void psc_fill_update_record(psc_update_record* r, const unsigned char* e) {
    std::memset(r, 0, sizeof *r);
    const std::uint16_t type = get<std::uint16_t>(e, E_TYPE);
    r->product_type = type;
    trimmed(r->name, sizeof r->name, e + E_NAME, 12);
    const unsigned char* p = e + E_PART;
    const unsigned char* text = e + E_TASK;
    const char* short_name = nullptr;
    switch (type) {
    case TYPE_TRACK:
    case TYPE_FCAST:
        text = p + 36;
        short_name = prod_type_short_name(get<std::uint32_t>(p, 32) & 0xFFFF);
        break;
    case TYPE_RAIN1:
        text = p + 12;
        // One flag bit of the part decides which product type gives RAIN1 its short name.
        short_name = prod_type_short_name((get<std::uint16_t>(p, 8) & 0x20) ? TYPE_SRI : TYPE_CAPPI);
        break;
    case TYPE_RAINN:
        text = p + 12;
        // RAINN always shows the short name of RAIN1, without reading a type from its part.
        short_name = prod_type_short_name(TYPE_RAIN1);
        break;
    case TYPE_WARN:
        text = p + 36;
        short_name = prod_type_short_name(p[72]);
        break;
    case TYPE_NDOP:
        text = p;
        short_name = type_short_name((p[15] & 1) ? 17 : 3);
        break;
    case TYPE_COMP:
        text = p + 4;
        short_name = prod_type_short_name(p[0]);
        break;
    case TYPE_DWELL:
        text = p + 16;
        short_name = prod_type_short_name(p[14]);
        break;
    default:
        short_name = type_short_name(get<std::uint16_t>(e, E_DATA_TYPE));
        break;
    }
    trimmed(r->text, sizeof r->text, text, 12);
    // A missing name or "Xhdr" leaves the field zero. A name of eight or more characters fills it
    // without a NUL, so readers must stop at its size.
    if (short_name && std::strcmp(short_name, "Xhdr") != 0)
        std::memcpy(r->short_name, short_name, strnlen(short_name, sizeof r->short_name));
    r->request_code = get<std::uint16_t>(e, E_REQUEST);
    ymds_time t;
    // The time is copied from the raw entry bytes into a proper object before it is converted to
    // the packet's form.
    std::memcpy(&t, e + E_RUN_TIME, sizeof t);
    ymds_to_ymd(&r->run_time, &t);
    r->skip = get<std::uint32_t>(e, E_SKIP);
    r->flags = get<std::uint16_t>(e, E_FLAGS);
    r->run_count = get<std::uint16_t>(e, E_RUN_COUNT);
    r->site = get<std::uint32_t>(e, psc_layout::ENTRY_SITE);
}
