// The "POM" packets ("PSM" is routed here as well): product lists, single
// files, loops and time series, the inventory summary, the send state of
// product headers and the tags of files. Every walk and change of the
// inventory is made under lock 4; event flags and change bits are set after
// it is released, and nothing is sent while it is held.
#include "server/handle_pom.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/setup_layout.h"
#include "server/handler_util.h"
#include "server/server.h"
#include "services/sem.h"
#include "shared_state/nalo_product_inv.h"
#include "shared_state/output_defaults.h"
#include "shared_state/pom_options.h"
#include "shared_state/product_keep.h"
#include "shared_state/product_lookups.h"
#include "shared_state/product_selection.h"
#include "shared_state/product_series.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "structures/nalo_rpc.h"
#include "structures/product_types.h"

namespace {

constexpr std::uint16_t FLAG_DELETE = 0x0010;
constexpr std::uint16_t FLAG_REINGEST = 0x0100;
constexpr std::uint16_t FLAG_CLUTTER = 0x0060;  // kept and last resort
constexpr std::uint8_t SEND_CANCELLING = 6;
constexpr std::size_t DELETE_REQUEST = 1239208;  // u16 of nalo_products: the deleting process has work
constexpr sem_id DELETE_FLAG = NALO_EVENT_CLUSTER | 5;
constexpr sem_id REINGEST_FLAG = NALO_EVENT_CLUSTER | 8;
// The highest device number accepted, not a count: 199 passes the checks and 200 is refused with
// DEVICE.
constexpr int MAX_DEVICE = 199;
constexpr std::int32_t LOOP_MOST = 1000;
constexpr std::int32_t LOOP_SPAN_MOST = 3600;
constexpr std::int32_t TIMELIST_MOST = 1000;
constexpr std::uint16_t TIME_REFERENCE = 0x180;  // of Common.iComFlags
// The request word must follow the kept statistics directly and end before the positions head. A
// layout change that moves either neighbour stops the build here instead of letting a DELETE tag
// overwrite other shared data.
static_assert(products_layout::KEPT_STATISTICS + sizeof(product_statistics) == DELETE_REQUEST);
static_assert(DELETE_REQUEST + 2 <= products_layout::POSITIONS_HEAD);

void debug_line(const char* text) {
    if (!g_debug) return;
    std::printf("%s\n", text);
    std::fflush(stdout);
}

void debug_received(const char* sub, const char* op) {
    if (!g_debug) return;
    if (op)
        std::printf("POM %s %s packet received.\n", sub, op);
    else
        std::printf("POM %s packet received\n", sub);
    std::fflush(stdout);
}

const unsigned char* bytes_of(const std::uint32_t* payload) { return reinterpret_cast<const unsigned char*>(payload); }

std::uint32_t word_at(const unsigned char* p, std::size_t offset) {
    return setup_layout::read_field<std::uint32_t>(p, offset);
}

// A 16-byte text field of the payload as characters, read within the field,
// first 12 used, blank-padded: the inventory's key.
void item_name12(const unsigned char* field, char (&key)[12]) {
    // The field may lack a terminator, so it is converted whole and measured with a bound of 12.
    // "ABC" becomes ABC and nine blanks; the key has no NUL and must be compared by length.
    char text[16];
    words_to_bytes(text, reinterpret_cast<const std::uint32_t*>(field), 16);
    std::size_t n = strnlen(text, 12);
    std::memset(key, ' ', 12);
    std::memcpy(key, text, n);
}

ymds_time item_time(const unsigned char* item) {
    const ymd_record r = setup_layout::read_field<ymd_record>(item, pom_item::TIME);
    ymds_time t{};
    ymd_to_ymds(&t, &r);
    return t;
}

// Year 10000 lies after real product times, so a search that starts from it begins at the newest
// file.
ymds_time any_time() {
    ymds_time t{};
    t.iyear = 10000;
    return t;
}

// The wire marks "every site" with PRODUCT_ANY_SITE, while the position lookups take -1 for it;
// other numbers pass unchanged.
std::int32_t as_site(std::uint32_t site) {
    return site == PRODUCT_ANY_SITE ? -1 : static_cast<std::int32_t>(site);
}

// Sends a reply that has no payload, with the status word appended first when there is one.
// Callers that hold lock 4 must release it before they come here.
void answer(int slot, char* text, const char* word = nullptr) {
    if (word) append_status(text, word);
    reply_to_client(slot, text);
}

void send(int slot, char* text, const void* payload, std::size_t size) {
    request_to_client(slot, text, "", payload, static_cast<int>(size));
}

// The selection as a full product_selection: no bytes read past the 92 of
// the payload, the time-bound bits cleared (their bounds are not sent),
// the name patterns as upper-case characters.
product_selection selection_from(const unsigned char* payload) {
    // Zeroed first, so whatever product_selection holds beyond the 92 bytes sent starts at zero
    // and not at stack contents.
    product_selection s{};
    std::memcpy(&s, payload, pom_select::SIZE);
    s.bits &= ~(SELECT_NOT_BEFORE | SELECT_NOT_AFTER);
    for (char* field : {s.name, s.task}) {
        // Converted through a local array because the field is both source and target. Upper case
        // is applied here once, so the matching code gets patterns in one form.
        char text[16];
        words_to_bytes(text, reinterpret_cast<const std::uint32_t*>(field), 16);
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::memcpy(field, text, 16);
    }
    return s;
}

// Gives null without a products base or for a device number at or above POM_DEVICES, so callers
// need no range check of their own but must test the result. The block is shared memory and is
// read under lock 4.
const device_output_options* options_block(std::uint32_t device) {
    const unsigned char* b = products_base();
    if (!b || device >= static_cast<std::uint32_t>(POM_DEVICES)) return nullptr;
    return reinterpret_cast<const device_output_options*>(b + products_layout::OUTPUT_OPTIONS +
                                                           products_layout::DEVICE_OPTIONS_SIZE * device);
}

nalo::ProductInventory& inventory() { return nalo::ProductInventory::instance(); }

// ---- CANCEL, FIND ------------------------------------------------------------------

void pom_cancel(int slot, char* text, const unsigned char* p, int length) {
    // The exact size also proves that there is a payload, because the dispatcher sets length to 0
    // when the pointer is null.
    if (length != static_cast<int>(pom_item::SIZE)) return answer(slot, text, " SIZE");
    const std::uint32_t device = word_at(p, pom_item::DEVICE);
    if (device > static_cast<std::uint32_t>(MAX_DEVICE)) return answer(slot, text, " DEVICE");
    lock_sem(PROD_INV_SEM);
    inventory().cancelSendsForDevice(static_cast<int>(device));
    unlock_sem(PROD_INV_SEM);
    bump_change_counters(CHANGE_PRODUCT_INVENTORY);
    answer(slot, text);
}

// Looks up one file by type, name, time and site and answers with a single entry. The entry is
// filled on the stack while lock 4 is held, since the record found is in the shared inventory and
// may change after the release.
void pom_find(int slot, char* text, const unsigned char* p, int length, unsigned char* buffer) {
    if (length != static_cast<int>(pom_item::SIZE)) return answer(slot, text, " SIZE");
    char key[12];
    item_name12(p + pom_item::NAME, key);
    const ymds_time t = item_time(p);
    product_entry entry{};
    lock_sem(PROD_INV_SEM);
    const product_file_record* r =
        product_record(find_product_position(word_at(p, pom_item::TYPE), key, &t, as_site(word_at(p, pom_item::SITE))));
    if (r) {
        pom_fill_file_entry(&entry, *r);
        entry.x_size = r->half404[0];
        entry.y_size = r->half404[1];
        entry.x_scale = r->word396;
        // A FIND entry shows the send state of device 0, whatever device the item names.
        entry.send_state = r->send_state[0];
    }
    unlock_sem(PROD_INV_SEM);
    // After the release r is only tested for null; its fields must not be read here any more.
    if (!r) return answer(slot, text, " MISSING");
    std::memcpy(buffer, &entry, sizeof entry);
    send(slot, text, buffer, sizeof entry);
}

// ---- HEADLIST, TYPELIST, PRODLIST, USEDLIST ----------------------------------------

bool type_has_file(std::uint32_t type, std::int32_t site) {
    // The lookup gives the first position of the type, and files of one type lie together, so the
    // walk can end at the first record of another type. The caller holds lock 4.
    const std::int32_t p = iProductTypeLookup(type);
    if (p <= 0) return false;
    for (std::int32_t q = p;; ++q) {
        const product_file_record* r = product_record(q);
        if (!r || r->iptype != type) return false;
        // With a negative site the first file of the type settles it; otherwise the walk goes on
        // until a file of that site turns up.
        if (site < 0 || r->isite_num == static_cast<std::uint32_t>(site)) return true;
    }
}

// Serves HEADLIST (site -1) and TYPELIST. The types are sent as plain words in the order of
// prod_type_from_order, so three types with files make 12 bytes and an empty inventory sends a
// payload of 0 bytes.
void pom_typelist(int slot, char* text, std::int32_t site, unsigned char* buffer) {
    std::size_t n = 0;
    auto* out = reinterpret_cast<std::uint32_t*>(buffer);
    lock_sem(PROD_INV_SEM);
    for (std::uint32_t i = 0; i < PRODUCT_TYPE_COUNT; ++i) {
        const std::uint32_t type = prod_type_from_order(i);
        if (type_has_file(type, site)) out[n++] = type;
    }
    unlock_sem(PROD_INV_SEM);
    send(slot, text, buffer, 4 * n);
}

// PRODLIST (used false) and USEDLIST.
void pom_namelist(int slot, char* text, const unsigned char* p, int length, bool used, unsigned char* buffer) {
    if (length != static_cast<int>(pom_item::SIZE)) {
        append_status(text, " SIZE");
        // The two lists refuse a bad size differently: USEDLIST answers with the reply text alone,
        // while PRODLIST also sends a one-byte payload holding 0.
        if (used) return answer(slot, text);
        buffer[0] = 0;
        return send(slot, text, buffer, 1);
    }
    const std::uint32_t type = word_at(p, pom_item::TYPE);
    const std::uint32_t site = word_at(p, pom_item::SITE);
    std::string names;
    lock_sem(PROD_INV_SEM);
    // Headers of one type are adjacent, so the walk starts at the first one of the type and ends
    // when the type changes.
    for (nalo::ProductInvHeader h = inventory().findFirstProductHeader(type, nullptr);
         h.isValid() && h.iptype() == type; inventory().iterateForwards(h)) {
        if (used) {
            bool found = false;
            // The header's files are the positions from the first index up to, not including, the
            // end index. An empty range leaves found false, so USEDLIST drops a header that has no
            // file for the site.
            for (std::uint32_t q = h.getFirstFileIndex1(); q < h.getEndFileIndex1() && !found; ++q) {
                const product_file_record* r = product_record(static_cast<std::int32_t>(q));
                if (!r) break;
                found = site == PRODUCT_ANY_SITE || r->isite_num == site;
            }
            if (!found) continue;
        }
        // spname is 12 bytes without a sure terminator, so blanks and NULs are trimmed from the
        // end by count. "ABC" with nine blanks gives n = 3.
        std::size_t n = 12;
        const char* name = h.spname();
        while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\0')) --n;
        // Each name gets a blank in front, which makes the string handed to build_name_list look
        // like " ABC DEF".
        names += ' ';
        names.append(name, strnlen(name, n));
    }
    unlock_sem(PROD_INV_SEM);
    bool cut = false;
    // Works on the private string, so lock 4 is already free. A list too long for the reply buffer
    // is still sent as far as it was built, and SIZE in the reply tells the client that it was
    // cut.
    const int size = build_name_list(names.c_str(), buffer, REPLY_BUFFER_SIZE, &cut);
    if (cut) append_status(text, " SIZE");
    send(slot, text, buffer, static_cast<std::size_t>(size));
}

// ---- LOOPLIST, SLIDELIST, TIMELIST -------------------------------------------------

void pom_looplist(int slot, char* text, const unsigned char* p, int length, unsigned char* buffer) {
    // From here the packet is a selection, but only its type, site, name, limits and end time go
    // into the query; the other selection bits play no part in a loop list.
    if (length != static_cast<int>(pom_select::SIZE)) return answer(slot, text, " SIZE");
    const product_selection s = selection_from(p);
    product_list_query q{};
    q.product_type = word_at(p, pom_select::TYPE);
    q.site = word_at(p, pom_select::SITE);
    // Only the upper end is limited: a request for 5000 files becomes 1000, while smaller values,
    // zero and negative ones included, reach list_products unchanged.
    q.max_count = std::min(static_cast<std::int32_t>(word_at(p, pom_select::MOST)), LOOP_MOST);
    q.max_span = std::min(static_cast<std::int32_t>(word_at(p, pom_select::SPAN)), LOOP_SPAN_MOST);
    q.quantum = static_cast<std::int32_t>(word_at(p, pom_select::QUANTUM));
    // The query name is a 12-byte blank-padded key, not a string; it is taken from the selection
    // so that it is already in upper case.
    std::memset(q.name, ' ', 12);
    std::memcpy(q.name, s.name, strnlen(s.name, 12));
    // A set TO_NEWEST word overrides the end time, which is then not read at all.
    if (word_at(p, pom_select::TO_NEWEST) != 0) {
        q.start = any_time();
    } else {
        const ymd_record end = setup_layout::read_field<ymd_record>(p, pom_select::END_TIME);
        ymd_to_ymds(&q.start, &end);
    }
    // Allocated before the lock to keep the hold short, and with at least one element, so a count
    // of zero or less can't turn into a huge unsigned size.
    std::vector<product_file_record> records(static_cast<std::size_t>(std::max(q.max_count, 1)));
    lock_sem(PROD_INV_SEM);
    // Whole records are copied out under the lock, so the entries below can be filled from them
    // after the release.
    const std::int32_t n = list_products(q, records.data());
    unlock_sem(PROD_INV_SEM);
    auto* out = reinterpret_cast<product_entry*>(buffer);
    for (std::int32_t i = 0; i < n; ++i) pom_fill_file_entry(&out[i], records[static_cast<std::size_t>(i)]);
    send(slot, text, buffer, sizeof(product_entry) * static_cast<std::size_t>(n));
}

// Answers each item with one entry at the same index: the file that lies SKIP matching files
// behind the newest one. Clients can pair answers with requests by position because an item
// without a file keeps its place as a zeroed entry.
void pom_slidelist(int slot, char* text, const unsigned char* p, int length, unsigned char* buffer) {
    // Zero items are accepted and give an empty answer; a length that isn't a whole number of
    // items is refused.
    if (length < 0 || length % static_cast<int>(pom_slide::SIZE) != 0) return answer(slot, text, " SIZE");
    const std::size_t n = static_cast<std::size_t>(length) / pom_slide::SIZE;
    // An answer beyond the reply_buffer is refused whole.
    if (sizeof(product_entry) * n > REPLY_BUFFER_SIZE) return answer(slot, text, " SIZE");
    auto* out = reinterpret_cast<product_entry*>(buffer);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char* item = p + pom_slide::SIZE * i;
        std::memset(&out[i], 0, sizeof out[i]);
        const std::uint32_t site = word_at(item, pom_slide::SITE);
        std::uint32_t skip = word_at(item, pom_slide::SKIP);
        // Taken anew for each item, so the inventory may change between two entries of the same
        // answer.
        lock_sem(PROD_INV_SEM);
        std::int32_t q = 0;
        pom_find_newest(item, &q);
        // A position of 0 or less means that nothing was found; first then stays null and the walk
        // below doesn't start.
        const product_file_record* first = q > 0 ? product_record(q) : nullptr;
        for (; first; ++q) {
            const product_file_record* r = product_record(q);
            // The run ends at the first file of another type or name, so too large a skip leaves
            // the entry zeroed and never reaches into the next product.
            if (!r || r->iptype != first->iptype || std::memcmp(r->spname, first->spname, 12) != 0) break;
            // Files of other sites are passed over without using up the skip count.
            if (site != PRODUCT_ANY_SITE && r->isite_num != site) continue;
            // Tested before it is decremented: with skip 2 the first two matches count down to 0
            // and the third fills the entry. The break follows at once, so the wrap below zero has
            // no effect.
            if (skip-- == 0) {
                pom_fill_file_entry(&out[i], *r);
                break;
            }
        }
        unlock_sem(PROD_INV_SEM);
    }
    send(slot, text, buffer, sizeof(product_entry) * n);
}

// The wire form of one time: a 20-byte date record and the zone minutes that the adjustment
// returned.
struct timelist_entry {
    ymd_record time;
    std::int32_t minutes;
};
static_assert(sizeof(timelist_entry) == 24);

// Lists the times of one product, up to 1000 files, in the time reference chosen by the options of
// the item's device. The item's own time is not used; the search starts at the newest file.
void pom_timelist(int slot, char* text, const unsigned char* p, int length, unsigned char* buffer) {
    if (length != static_cast<int>(pom_item::SIZE)) return answer(slot, text, " SIZE");
    product_list_query q{};
    q.product_type = word_at(p, pom_item::TYPE);
    q.site = word_at(p, pom_item::SITE);
    q.max_count = TIMELIST_MOST;
    item_name12(p + pom_item::NAME, q.name);
    q.start = any_time();
    std::vector<product_file_record> records(TIMELIST_MOST);
    lock_sem(PROD_INV_SEM);
    const std::int32_t n = list_products(q, records.data());
    // Read under lock 4 because the options are shared. Only the masked bits are kept, so the
    // pointer isn't needed later, and a device without a block counts as having neither bit set.
    const device_output_options* o = options_block(word_at(p, pom_item::DEVICE));
    const std::uint32_t flags = o ? (o->Common.iComFlags & TIME_REFERENCE) : 0;
    unlock_sem(PROD_INV_SEM);
    auto* out = reinterpret_cast<timelist_entry*>(buffer);
    for (std::int32_t i = 0; i < n; ++i) {
        const product_file_record& r = records[static_cast<std::size_t>(i)];
        // The stored word is read as a signed 16-bit number, so 0xFFC4 is taken as -60 and not as
        // 65476.
        ymds_time t{};
        std::int32_t minutes = 0;
        product_time_zone_adjust(&t, &minutes, flags, &r.product_time, static_cast<std::int16_t>(r.word414));
        ymds_to_ymd(&out[i].time, &t);
        out[i].minutes = minutes;
    }
    send(slot, text, buffer, sizeof(timelist_entry) * static_cast<std::size_t>(n));
}

// ---- UPDATE ------------------------------------------------------------------------

struct update_head {
    std::uint32_t capacity;
    std::uint32_t most;
    // Counts the files of the whole inventory, while entries below counts what the answer holds,
    // header entries included.
    std::uint32_t files;
    std::uint32_t entries;
    std::uint32_t total_kib;
    // Sums the sizes of the files listed in this answer, so it can be smaller than total_kib when
    // the selection or the limit leaves files out.
    std::uint32_t listed_kib;
    std::uint32_t kept_kib;
    std::uint32_t options_name[4];
};
// Seven words and a 16-byte name make 44 bytes; the layer table begins right behind them.
static_assert(sizeof(update_head) == pom_update::HEAD);

// Builds one reply with three parts at fixed offsets: the head, a layer word per device and type,
// and the entries, where a product header comes before its files. The head is written last because
// its counts are known only after the walk.
void pom_update_packet(int slot, char* text, const unsigned char* p, int length, unsigned char* buffer) {
    if (length != static_cast<int>(pom_select::SIZE)) return answer(slot, text, " SIZE");
    const product_selection s = selection_from(p);
    // Clamped as a signed number, so a count of 0 or 0xFFFFFFFF is raised to the minimum. The
    // limit covers header and file entries together.
    const std::int32_t most =
        std::clamp(static_cast<std::int32_t>(word_at(p, pom_select::MOST)), pom_update::MOST_MIN, pom_update::MOST_MAX);
    const std::uint32_t device = word_at(p, pom_select::DEVICE);
    update_head head{};
    head.most = static_cast<std::uint32_t>(most);
    auto* layers = reinterpret_cast<std::uint32_t*>(buffer + pom_update::HEAD);
    auto* entries = reinterpret_cast<product_entry*>(buffer + pom_update::ENTRIES);
    std::int32_t n = 0;
    size_pair listed{};

    // One hold covers the totals, the layer table and the walk, so the three parts describe the
    // same state of the inventory.
    lock_sem(PROD_INV_SEM);
    const unsigned char* b = products_base();
    // Without a products base these head fields keep the zeros they were initialised with.
    if (b) {
        head.capacity = setup_layout::read_field<std::uint32_t>(b, products_layout::POSITIONS_HEAD + 4);
        head.files = inventory().fileCount();
        if (const product_statistics* all = inventory().statistics()) head.total_kib = all->total_size.kib;
        if (const product_statistics* kept = inventory().keptStatistics()) head.kept_kib = kept->total_size.kib;
        char name[OPTIONS_NAME_SIZE + 1] = {};
        std::memcpy(name, b + products_layout::OPTIONS_NAME, OPTIONS_NAME_SIZE);
        put_text_field(head.options_name, sizeof head.options_name, name, OPTIONS_NAME_SIZE, true);
        string_to_words(head.options_name, reinterpret_cast<const char*>(head.options_name), sizeof head.options_name);
    }
    // Every cell is written, with 0 for a device without options, because the buffer may still
    // hold an earlier reply. The word for device d and type t is at TYPES * d + t.
    for (int d = 0; d < pom_update::DEVICES; ++d) {
        const device_output_options* o = options_block(static_cast<std::uint32_t>(d));
        for (int t = 0; t < pom_update::TYPES; ++t)
            layers[pom_update::TYPES * d + t] = o ? o->ptype[t].ilayer_mask_index : 0;
    }
    for (nalo::ProductInvHeader h = inventory().firstProductHeader(); h.isValid() && n < most;
         inventory().iterateForwards(h)) {
        int at_once = 0;
        // The selection is first applied to the header, so the files of a header that fails are
        // not looked at.
        if (!header_matches_selection(h, &at_once, &s)) continue;
        bool listed_header = false;
        // A nonzero at_once lists the header even if none of its files match; otherwise it is
        // added only when the first matching file is found.
        if (at_once) {
            pom_fill_header_entry(&entries[n++], h, device);
            listed_header = true;
        }
        for (std::uint32_t q = h.getFirstFileIndex1(); q < h.getEndFileIndex1() && n < most; ++q) {
            const nalo::ProductInvFile f = nalo::ProductInvFile::at(q);
            const product_file_record* r = f.record();
            if (!r) break;
            if (!product_matches_selection(r, &s)) continue;
            if (!listed_header) {
                pom_fill_header_entry(&entries[n++], h, device);
                listed_header = true;
                // The header may have taken the last place. With most 10 and n at 9 it becomes the
                // tenth entry, and its file must not be written after it.
                if (n >= most) break;
            }
            nst_fill_site_entry(&entries[n++], f, device);
            // The total takes signed sizes, so a size above 0x7FFFFFFF is counted as that limit
            // and not as a negative number.
            add_to_size_pair(&listed, static_cast<std::int32_t>(std::min<std::uint32_t>(r->size, 0x7FFFFFFF)));
        }
    }
    unlock_sem(PROD_INV_SEM);
    head.entries = static_cast<std::uint32_t>(n);
    head.listed_kib = listed.kib;
    std::memcpy(buffer, &head, sizeof head);
    send(slot, text, buffer, pom_update::ENTRIES + sizeof(product_entry) * static_cast<std::size_t>(n));
}

// ---- HEAD --------------------------------------------------------------------------

constexpr const char* k_head_ops[] = {"ADD", "SET", "CANCEL", "CLEAR", "SKIP", "DELETE", "NEXT"};

// Applies one operation to the product headers named by the items. Device and mask are read from
// the first item and used for the whole packet; type and name are read from each item.
void pom_head(int slot, char* text, const char* op, const unsigned char* p, int length) {
    // At least one whole item is required, so the reads of the first item below stay inside the
    // payload.
    if (length < static_cast<int>(pom_item::SIZE) || length % static_cast<int>(pom_item::SIZE) != 0)
        return answer(slot, text, " SIZE");
    if (!op) return answer(slot, text, " SYNTAX");
    if (std::find_if(std::begin(k_head_ops), std::end(k_head_ops),
                     [&](const char* o) { return std::strcmp(o, op) == 0; }) == std::end(k_head_ops))
        return answer(slot, text, " UNKNOWN");
    debug_received("HEAD", op);
    const bool add = std::strcmp(op, "ADD") == 0, del = std::strcmp(op, "DELETE") == 0;
    const std::uint32_t device = word_at(p, pom_item::DEVICE);
    // ADD and DELETE don't use the device, so its value isn't checked for them.
    if (!add && !del && device > static_cast<std::uint32_t>(MAX_DEVICE)) return answer(slot, text, " DEVICE");
    const int d = static_cast<int>(device);
    std::uint32_t mask[4];
    std::memcpy(mask, p + pom_item::MASK, sizeof mask);
    const std::size_t n = static_cast<std::size_t>(length) / pom_item::SIZE;
    bool missing = false, has_files = false, changed = false;
    const char* refusal = nullptr;
    lock_sem(PROD_INV_SEM);
    // A refused ADD ends the loop, but headers added by earlier items stay, and changed remembers
    // them for the counters.
    for (std::size_t i = 0; i < n && !refusal; ++i) {
        const unsigned char* item = p + pom_item::SIZE * i;
        char key[12];
        item_name12(item + pom_item::NAME, key);
        const std::uint32_t type = word_at(item, pom_item::TYPE);
        if (add) {
            status_code st = STATUS_OK;
            inventory().insertProductHeader1(type, key, &st);
            if (st == PROD_INV_BAD_TYPE)
                refusal = " PTYPE";
            else if (st == PROD_INV_BAD_NAME)
                refusal = " PNAME";
            else if (st != STATUS_OK)
                refusal = " ERROR";
            else
                changed = true;
            continue;
        }
        nalo::ProductInvHeader h = inventory().findProductHeader(type, key, nullptr);
        if (!h.isValid()) {
            // An unknown header doesn't stop the packet: the remaining items are still applied and
            // the reply reports MISSING once.
            missing = true;
            continue;
        }
        if (std::strcmp(op, "SET") == 0) {
            h.setDeviceBits(d, mask);
        } else if (std::strcmp(op, "CANCEL") == 0) {
            h.clearDeviceBits(d);
        } else if (std::strcmp(op, "CLEAR") == 0) {
            h.clearDeviceFlags(d);
        } else if (std::strcmp(op, "SKIP") == 0) {
            h.setDevicePending(d);
        } else if (std::strcmp(op, "NEXT") == 0) {
            h.setDeviceActive(d);
        } else if (inventory().headerHasFiles(h)) {
            // Only DELETE gets this far, since the other operations were handled above and unknown
            // ones refused at the start. A header that still has files is kept.
            has_files = true;
            continue;
        } else {
            inventory().deleteProductHeader(h);
        }
        changed = true;
    }
    unlock_sem(PROD_INV_SEM);
    // Done once per packet after the release, even when the reply carries a refusal, because some
    // items may have been applied.
    if (changed) bump_change_counters(CHANGE_PRODUCT_INVENTORY);
    if (refusal)
        append_status(text, refusal);
    else if (missing)
        append_status(text, " MISSING");
    else if (has_files && n == 1)
        append_status(text, " FILES");
    // One status word at most is reported, a refusal before MISSING before FILES. FILES is given
    // only for a single item; in a longer packet the headers with files are kept without a word.
    answer(slot, text);
}

// ---- FTAG, TAG ---------------------------------------------------------------------

enum class tag_op { cancel, clear, del, keep, reingest, send, clutter, unknown };

// Names are compared exactly and with case, so "keep" is unknown. Callers refuse unknown before
// they take the lock.
tag_op tag_op_of(const char* op) {
    static constexpr struct {
        const char* name;
        tag_op op;
    } k_ops[] = {{"CANCEL", tag_op::cancel}, {"CLEAR", tag_op::clear},       {"DELETE", tag_op::del},
                 {"KEEP", tag_op::keep},     {"REINGEST", tag_op::reingest}, {"SEND", tag_op::send},
                 {"CLUTTER", tag_op::clutter}};
    for (const auto& o : k_ops)
        if (std::strcmp(o.name, op) == 0) return o.op;
    return tag_op::unknown;
}

// Gathered over all files of a packet while lock 4 is held, so that event flags are raised once,
// after the release, however many files asked for them.
struct tag_effects {
    bool changed = false;
    bool delete_flag = false;
    bool reingest_flag = false;
    bool device_flag = false;
};

// One file's tag; the caller holds lock 4.
void tag_file(product_file_record* r, tag_op op, int device, bool any_type, tag_effects& fx) {
    // Kept to see at the end whether the flag word really changed; tagging an already kept file as
    // KEEP shouldn't count as a change.
    const std::uint16_t flags = r->flags;
    switch (op) {
        case tag_op::cancel: {
            const std::uint8_t before = r->send_state[device];
            // A send that was being cancelled (state 6) ends as skipped; every other state goes
            // back to none.
            r->send_state[device] = before == SEND_CANCELLING ? SEND_SKIPPED : SEND_NONE;
            fx.changed |= r->send_state[device] != before;
            return;
        }
        case tag_op::clear:
            // Takes back DELETE and REINGEST with the mask 0x0110; the kept and last resort bits
            // go through the helper on the next line.
            r->flags = static_cast<std::uint16_t>(r->flags & ~(FLAG_DELETE | FLAG_REINGEST));
            PRODUCT_FILE_SETCLR_FLAG(r, 0, FLAG_CLUTTER);
            break;
        case tag_op::del: {
            r->flags |= FLAG_DELETE;
            // The request word is set here, under the lock, and the event flag is raised later, so
            // a process woken by the flag finds the word already set.
            setup_layout::write_field<std::uint16_t>(products_base(), DELETE_REQUEST, 1);
            fx.delete_flag = true;
            // Counted as a change even when the file already carried the delete flag.
            fx.changed = true;
            break;
        }
        case tag_op::keep:
            PRODUCT_FILE_SETCLR_FLAG(r, PRODUCT_FLAG_KEPT, 0);
            break;
        case tag_op::clutter:
            PRODUCT_FILE_SETCLR_FLAG(r, FLAG_CLUTTER, 0);
            break;
        case tag_op::reingest:
            // FTAG passes any_type false, so a broad selection marks only raw files; TAG names its
            // files one by one and may mark any type.
            if (!any_type && r->iptype != PROD_RAW) return;
            r->flags |= FLAG_REINGEST;
            fx.reingest_flag = true;
            break;
        case tag_op::send:
            fx.changed |= r->send_state[device] != SEND_PENDING;
            // The device is woken through device_flag even if the file was already pending. The
            // flag word isn't touched, so the comparison at the end is skipped.
            r->send_state[device] = SEND_PENDING;
            fx.device_flag = true;
            return;
        case tag_op::unknown:
            return;
    }
    fx.changed |= r->flags != flags;
}

// Must be called after lock 4 is released. The device number is used only when a SEND tag set
// device_flag, and for SEND it has been range-checked before.
void raise_flags(const tag_effects& fx, int device) {
    if (fx.delete_flag) mvl_setef(DELETE_FLAG);
    if (fx.reingest_flag) mvl_setef(REINGEST_FLAG);
    if (fx.device_flag) set_output_device_flag(device);
}

// Tags every file that matches one selection, by a walk over the whole inventory under a single
// hold of lock 4. Finding no match is not an error: the reply is then a plain success.
void pom_ftag(int slot, char* text, const char* op, const unsigned char* p, int length) {
    if (length != static_cast<int>(pom_select::SIZE)) return answer(slot, text, " SIZE");
    if (!op) return answer(slot, text, " SYNTAX");
    const tag_op o = tag_op_of(op);
    // CLUTTER is a known name but is refused for a selection; it can be set only through TAG, one
    // file at a time.
    if (o == tag_op::unknown || o == tag_op::clutter) return answer(slot, text, " UNKNOWN");
    debug_received("FTAG", op);
    const std::uint32_t device = word_at(p, pom_select::DEVICE);
    const bool needs_device = o == tag_op::cancel || o == tag_op::send;
    if (needs_device && device > static_cast<std::uint32_t>(MAX_DEVICE)) return answer(slot, text, " DEVICE");
    const product_selection s = selection_from(p);
    tag_effects fx;
    lock_sem(PROD_INV_SEM);
    for (nalo::ProductInvFile f = inventory().firstProductFile(); f.isValid(); inventory().iterateForwardsAll(f)) {
        product_file_record* r = f.record();
        // Operations without a device pass 0, which tag_file doesn't use for them, so an unchecked
        // number never becomes an index.
        if (r && product_matches_selection(r, &s)) tag_file(r, o, needs_device ? static_cast<int>(device) : 0, false, fx);
    }
    unlock_sem(PROD_INV_SEM);
    raise_flags(fx, static_cast<int>(device));
    if (fx.changed) bump_change_counters(CHANGE_PRODUCT_INVENTORY);
    answer(slot, text);
}

// Tags files named one by one, each by type, name, time and site. The operation and the device,
// read from the first item, hold for the whole packet.
void pom_tag(int slot, char* text, const char* op, const unsigned char* p, int length) {
    if (length < static_cast<int>(pom_item::SIZE) || length % static_cast<int>(pom_item::SIZE) != 0)
        return answer(slot, text, " SIZE");
    if (!op) return answer(slot, text, " SYNTAX");
    const tag_op o = tag_op_of(op);
    if (o == tag_op::unknown) return answer(slot, text, " UNKNOWN");
    debug_received("TAG", op);
    const std::size_t n = static_cast<std::size_t>(length) / pom_item::SIZE;
    // Refused before the lock is taken, so a CLUTTER packet with two items tags neither of them.
    if (o == tag_op::clutter && n != 1) return answer(slot, text, " COUNT");
    const std::uint32_t device = word_at(p, pom_item::DEVICE);
    const bool needs_device = o == tag_op::cancel || o == tag_op::send;
    if (needs_device && device > static_cast<std::uint32_t>(MAX_DEVICE)) return answer(slot, text, " DEVICE");
    tag_effects fx;
    bool missing = false;
    lock_sem(PROD_INV_SEM);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char* item = p + pom_item::SIZE * i;
        char key[12];
        item_name12(item + pom_item::NAME, key);
        const ymds_time t = item_time(item);
        const std::int32_t q =
            find_product_position(word_at(item, pom_item::TYPE), key, &t, as_site(word_at(item, pom_item::SITE)));
        product_file_record* r = q > 0 ? nalo::ProductInvFile::at(static_cast<std::uint32_t>(q)).record() : nullptr;
        if (!r) {
            // The files that were found are still tagged, so a reply with MISSING can stand for a
            // packet that was partly carried out.
            missing = true;
            continue;
        }
        tag_file(r, o, needs_device ? static_cast<int>(device) : 0, true, fx);
    }
    unlock_sem(PROD_INV_SEM);
    raise_flags(fx, static_cast<int>(device));
    if (missing) append_status(text, " MISSING");
    answer(slot, text);
}

// ---- dispatch ----------------------------------------------------------------------

enum class sub_kind { list, options };

// The kind chooses the path: options commands are handed on to pom_options_command with the
// payload as it came, list commands are run in this file.
struct sub_command {
    const char* name;
    sub_kind kind;
};

// In the order the sub-commands are compared.
constexpr sub_command k_subs[] = {
    {"CANCEL", sub_kind::list},     {"DELETE", sub_kind::options},    {"FIND", sub_kind::list},
    {"FTAG", sub_kind::list},       {"GETFCAST", sub_kind::options},  {"GETOPTIONS", sub_kind::options},
    {"GETOVERLAY", sub_kind::options}, {"GETPSO", sub_kind::options}, {"GETSCALE", sub_kind::options},
    {"HEAD", sub_kind::list},       {"HEADLIST", sub_kind::list},     {"LIST", sub_kind::options},
    {"LOAD", sub_kind::options},    {"LOADOPT", sub_kind::options},   {"LOOPLIST", sub_kind::list},
    {"PRODLIST", sub_kind::list},   {"SAVE", sub_kind::options},      {"SAVEOPT", sub_kind::options},
    {"SETFCAST", sub_kind::options}, {"SETOPTALL", sub_kind::options}, {"SETOPTIONS", sub_kind::options},
    {"SETOVERLAY", sub_kind::options}, {"SETPSO", sub_kind::options}, {"SETSCALE", sub_kind::options},
    {"SLIDELIST", sub_kind::list},  {"TAG", sub_kind::list},          {"TIMELIST", sub_kind::list},
    {"TYPELIST", sub_kind::list},   {"UPDATE", sub_kind::list},       {"USEDLIST", sub_kind::list},
};
// A name absent from the table is dropped as unrecognized even if the handler below tests for it,
// so a new sub-command needs an entry here and a new count.
static_assert(std::size(k_subs) == 30);

}  // namespace

// Turns a product header into an entry of the same type as file entries. An invalid header leaves
// it zeroed. For a header, site carries the device's flags and task_name the device's bits, so
// readers must not take them for a site number or a name.
void pom_fill_header_entry(product_entry* entry, const nalo::ProductInvHeader& header, std::uint32_t device) {
    std::memset(entry, 0, sizeof *entry);
    if (!header.isValid()) return;
    char name[13];
    // The name has up to 12 characters and perhaps no NUL, so it is measured with a bound, trimmed
    // of end blanks and copied to 13 bytes to leave room for the terminator.
    std::size_t n = strnlen(header.spname(), 12);
    while (n > 0 && header.spname()[n - 1] == ' ') --n;
    std::memcpy(name, header.spname(), n);
    name[n] = '\0';
    string_to_words(entry->config_name, name, sizeof entry->config_name);
    entry->product_type = header.iptype();
    entry->flags = header.auxWord();
    // With POM_NO_DEVICE both device fields stay 0 from the memset.
    if (device != POM_NO_DEVICE) {
        // The bounded accessors answer 0 for a device the header lacks.
        const int d = device < static_cast<std::uint32_t>(PRODUCT_SEND_DEVICES) ? static_cast<int>(device) : -1;
        entry->site = d >= 0 ? header.deviceFlags(d) : 0;
        if (d >= 0) header.deviceBits(d, entry->task_name);
    }
}

// Finds the newest file for a slide item's type, name and site. The result is returned and also
// stored through position, which may be null; 0 or less means none. The caller holds lock 4, or
// the position could go stale before it is used.
std::int32_t pom_find_newest(const unsigned char* item, std::int32_t* position) {
    char key[12];
    item_name12(item + pom_slide::NAME, key);
    const ymds_time t = any_time();
    const std::int32_t p = find_product_position(word_at(item, pom_slide::TYPE), key, &t,
                                                 as_site(word_at(item, pom_slide::SITE)));
    if (position) *position = p;
    return p;
}

NALO_HANDLER(handle_pom_packet) {
    const char* sub = words[1];
    // A missing or unrecognized sub-command is only logged in debug mode; the client gets no
    // reply.
    if (!sub) return debug_line("NULL POM Packet received");
    const sub_command* c = std::find_if(std::begin(k_subs), std::end(k_subs),
                                        [&](const sub_command& s) { return std::strcmp(s.name, sub) == 0; });
    if (c == std::end(k_subs)) {
        if (g_debug) {
            std::printf("POM Unrecognized Packet received:'%s'\n", sub);
            std::fflush(stdout);
        }
        return;
    }
    if (c->kind == sub_kind::options) return pom_options_command(sub, slot, words, reply, payload, length, reply_buffer);
    const unsigned char* p = bytes_of(payload);
    const char* op = words[2];
    const std::string name = sub;
    // HEAD, FTAG and TAG log themselves, together with their operation, once it has been accepted.
    if (name != "HEAD" && name != "FTAG" && name != "TAG") debug_received(sub, nullptr);
    // Lets the size checks stand for a null check: without a payload the fixed-size commands
    // answer SIZE before they read p. SLIDELIST takes 0 as no items, and HEADLIST reads no
    // payload.
    if (!p) length = 0;
    if (name == "CANCEL") return pom_cancel(slot, reply, p, length);
    if (name == "FIND") return pom_find(slot, reply, p, length, reply_buffer);
    if (name == "FTAG") return pom_ftag(slot, reply, op, p, length);
    if (name == "HEAD") return pom_head(slot, reply, op, p, length);
    if (name == "HEADLIST") return pom_typelist(slot, reply, -1, reply_buffer);
    if (name == "LOOPLIST") return pom_looplist(slot, reply, p, length, reply_buffer);
    if (name == "PRODLIST") return pom_namelist(slot, reply, p, length, false, reply_buffer);
    if (name == "SLIDELIST") return pom_slidelist(slot, reply, p, length, reply_buffer);
    if (name == "TAG") return pom_tag(slot, reply, op, p, length);
    if (name == "TIMELIST") return pom_timelist(slot, reply, p, length, reply_buffer);
    if (name == "TYPELIST") {
        // The payload is a single site word, where PRODUCT_ANY_SITE gives the same list as
        // HEADLIST.
        if (length != 4) return answer(slot, reply, " SIZE");
        return pom_typelist(slot, reply, as_site(word_at(p, 0)), reply_buffer);
    }
    if (name == "UPDATE") return pom_update_packet(slot, reply, p, length, reply_buffer);
    if (name == "USEDLIST") return pom_namelist(slot, reply, p, length, true, reply_buffer);
}
