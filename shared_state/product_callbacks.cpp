// The product inventory's call-backs (see product_callbacks.h).
#include "shared_state/product_callbacks.h"

#include <cstdio>
#include <cstring>

#include "config/site_setup.h"
#include "services/byte_fields.h"
#include "services/sem.h"
#include "shared_state/nalo_product_inv.h"
#include "shared_state/pom_options.h"
#include "shared_state/product_lookups.h"
#include "shared_state/product_schedule.h"
#include "shared_state/product_series.h"
#include "shared_state/share_map.h"
#include "structures/product_config.h"
#include "structures/product_types.h"

namespace {

// Offsets in the product_hdr.
namespace ph {
// These offsets count from the start of the product_hdr. NAME and SITE_NAME are fixed-width
// fields, so a reader must bound them by their width.
constexpr std::size_t TYPE = 24;        // u16
constexpr std::size_t TIME = 44;        // ymds_time
constexpr std::size_t NAME = 74;        // char[12]
constexpr std::size_t SITE_NAME = 422;  // char[16]
}  // namespace ph

// Fields of a composite's schedule entry (in its product_configuration).
namespace comp {
constexpr std::size_t PERIOD = offsetof(product_configuration, schedule_time);   // i32
constexpr std::size_t TIME = offsetof(product_configuration, schedule_stamp);    // ymds_time
constexpr std::size_t INPUT_TYPE = 164;   // u8
constexpr std::size_t MAX_DIFF = 166;     // u16 seconds
constexpr std::size_t INPUT_NAME = 168;   // char[12]
constexpr std::size_t OWN_SITE = 180;     // char[3]
constexpr std::size_t SOURCES = 184;      // 16 x char[3]
constexpr int SOURCE_COUNT = 16;
constexpr std::size_t FLAGS = 243;        // u8, bit 0: delete superseded inputs
// The sixteen 3-byte codes end at 184 + 48 = 232, clear of the flag byte at 243.
static_assert(SOURCES + 3 * SOURCE_COUNT < FLAGS + 1 && FLAGS < sizeof(product_configuration));
}  // namespace comp

constexpr std::uint16_t COMPOSITE_INPUT_FLAGS = 0x0800;

using byte_fields::get;
using byte_fields::put;

// The table given to the inventory goes first, then the one in the mapped segment. The answer is
// null when there is neither.
const site_setup* sites() {
    if (const site_setup* own = nalo::ProductInventory::instance().siteTable()) return own;
    return share_is_mapped() ? reinterpret_cast<const site_setup*>(share_site_table()) : nullptr;
}

// The schedule's entries in list order; fn returns false to stop. A
// damaged chain ends the walk.
template <class F>
void each_schedule_entry(F fn) {
    // Entry numbers are 1-based and 0 ends the chain. Entry n has its link in word 4n + 2 of the
    // list, so the number after entry 3 is in word 14.
    unsigned char* schedule = share_product_schedule();
    if (!schedule) return;
    const auto* list = reinterpret_cast<const std::uint32_t*>(schedule + psc_layout::LIST);
    std::uint32_t n = list[0];
    // A number above ENTRIES would index outside the schedule, and the step count ends a chain
    // that loops back on itself.
    for (int steps = 0; n != 0 && n <= static_cast<std::uint32_t>(psc_layout::ENTRIES) && steps < psc_layout::ENTRIES;
         ++steps) {
        // The link is read before fn runs, so a change fn makes to the entry can't divert the
        // walk.
        const std::uint32_t next = list[4 * n + 2];
        if (!fn(schedule + (n - 1) * psc_layout::ENTRY_SIZE)) return;
        n = next;
    }
}

// The name is copied and terminated because the record's field may fill its whole width.
void report_kept_or_in_use(const product_file_record& r, const char* why) {
    char name[sizeof r.file_name + 1];
    std::memcpy(name, r.file_name, sizeof r.file_name);
    name[sizeof r.file_name] = '\0';
    char text[64];
    std::snprintf(text, sizeof text, "File %s %s", name, why);
    signal_message(PROD_INV_DELETE_FAILED, 1, text);
}

// All four parts must agree. The name is compared over its full 12 bytes, so both sides must be
// padded alike.
bool same_key(const product_file_record& r, std::uint32_t type, const char* name12, const ymds_time& time,
              std::int32_t site) {
    return r.iptype == type && std::memcmp(r.spname, name12, 12) == 0 && ymds_compare(&r.product_time, &time) == 0 &&
           r.isite_num == static_cast<std::uint32_t>(site);
}

// Here e is a composite's schedule entry, h the header of the new input and s the input's site
// number. The candidate for deletion is a file of the input's type that carries the composite's
// own name and site. A test that fails returns with that file left in place.
void supersede(unsigned char* e, const unsigned char* h, std::int32_t s, const site_setup* table) {
    const std::uint32_t type = get<std::uint16_t>(h, ph::TYPE);
    const ymds_time htime = get<ymds_time>(h, ph::TIME);
    char own[4] = {};
    std::memcpy(own, e + comp::OWN_SITE, 3);
    const std::int32_t comp_site = site_number_from_code(own, table);
    if (comp_site < 0) return;
    const auto* name = reinterpret_cast<const char*>(e + offsetof(product_configuration, name));
    ymds_time newest{};
    // Year 10000 lies after any real product time, so the key asks for the newest file.
    newest.iyear = 10000;
    nalo::ProductInventory& inv = nalo::ProductInventory::instance();
    nalo::ProductInvFile f = inv.findProductFile(type, name, &newest, comp_site, nullptr);
    product_file_record* r = f.record();
    if (!r) return;
    // The product being inserted is never its own superseded input.
    if (same_key(*r, type, reinterpret_cast<const char*>(h + ph::NAME), htime, s)) return;
    // Bit s of word380 belongs to the new product's site. The flags are compared as a whole word,
    // not as a single bit.
    if ((r->word380 & (1u << s)) != 0 || r->flags != COMPOSITE_INPUT_FLAGS) return;
    const std::int32_t most = get<std::uint16_t>(e, comp::MAX_DIFF);
    if (ymds_diff_seconds(&r->product_time, &htime) > most || ymds_diff_seconds(&htime, &r->time328) > most) return;
    // The following position matters only if it holds the same type and name. With a period its
    // time328 is aligned first; without one its product_time is taken as it is. If that time is
    // not before the new product's, nothing is deleted.
    if (const product_file_record* next = product_record(static_cast<std::int32_t>(f.index1() + 1));
        next && next->iptype == r->iptype && std::memcmp(next->spname, r->spname, 12) == 0) {
        const std::int32_t period = get<std::int32_t>(e, comp::PERIOD);
        if (period != 0) {
            ymds_time aligned = next->time328;
            psc_align_time(&aligned, period);
            if (ymds_compare(&aligned, &htime) >= 0) return;
        } else if (ymds_compare(&next->product_time, &htime) >= 0) {
            return;
        }
    }
    // The stamp takes the earlier of the two times before the checks below, so it moves even when
    // the file then stays.
    const ymds_time earlier = ymds_compare(&htime, &r->time328) < 0 ? htime : r->time328;
    put<ymds_time>(e, comp::TIME, earlier);
    if (r->in_use != 0) return report_kept_or_in_use(*r, "in use");
    if (r->flags & PRODUCT_FLAG_KEPT) return report_kept_or_in_use(*r, "flagged to keep");
    // Without lock 4 in this process the file stays. Deletion comes last because r is read up to
    // this point.
    if (sem_is_held(PROD_INV_SEM)) inv.deleteProductFile(f, 0xFFFF);
}

// Types 2 and 3 qualify outright. Type 7 depends on byte 24 of the definition: 9 there passes, 4
// doesn't.
bool device_takes_links(const device_def& def) {
    if (def.idev_type == 2 || def.idev_type == 3) return true;
    if (def.idev_type != 7) return false;
    const std::uint8_t sub = reinterpret_cast<const std::uint8_t*>(&def)[24];
    return sub == 3 || sub == 7 || (sub >= 8 && sub <= 11);
}

// Trailing blanks removed, within the field.
std::size_t trimmed_length(const char* field, std::size_t width) {
    // strnlen keeps the scan inside a field that has no terminator. "VOL" followed by nine blanks
    // gives 3, and so does "VOL" ended by a null byte.
    std::size_t n = strnlen(field, width);
    while (n > 0 && field[n - 1] == ' ') --n;
    return n;
}

// The link's name field has 16 characters and the product's 12, so trimmed lengths are compared
// first. Equal lengths are at most 12, which keeps memcmp inside both fields.
bool links_to(const output_options& o, std::uint32_t type, const char* name12) {
    const std::size_t want = trimmed_length(name12, 12);
    for (const apo_spec& a : o.apo) {
        if (a.iptype != type) continue;
        const std::size_t n = trimmed_length(a.spname, sizeof a.spname);
        if (n == want && std::memcmp(a.spname, name12, n) == 0) return true;
    }
    return false;
}

}  // namespace

void delete_superseded_product(const void* product_hdr) {
    const auto* h = static_cast<const unsigned char*>(product_hdr);
    const site_setup* table = sites();
    if (!h || !table) return;
    // The inventory's rule: the 16-character field, trailing blanks removed.
    char site_name[17] = {};
    std::memcpy(site_name, h + ph::SITE_NAME, 16);
    for (std::size_t n = strnlen(site_name, 16); n > 0 && site_name[n - 1] == ' '; --n) site_name[n - 1] = '\0';
    const std::int32_t s = site_number_from_name(site_name, table);
    // supersede uses s as a bit number in a 32-bit mask, so it must lie in 0 to 31.
    if (s < 0 || s > 31) return;
    const char* code = site_code_from_number(s, table);
    if (!code || !code[0]) return;
    const std::uint32_t type = get<std::uint16_t>(h, ph::TYPE);
    // The lambda returns true in every case, so the walk covers the whole list: one product can be
    // an input of several composites.
    each_schedule_entry([&](unsigned char* e) {
        if (get<std::uint16_t>(e, offsetof(product_configuration, product_type)) != PROD_COMP ||
            get<std::int16_t>(e, offsetof(product_configuration, schedule_word)) == 0 ||
            (e[comp::FLAGS] & 1) == 0 || e[comp::INPUT_TYPE] != type ||
            std::memcmp(e + comp::INPUT_NAME, h + ph::NAME, 12) != 0)
            return true;
        // A slot whose first byte is zero is skipped, not taken as the end. The break lets
        // supersede run at most once per entry, even if a site is listed twice.
        for (int i = 0; i < comp::SOURCE_COUNT; ++i) {
            const unsigned char* src = e + comp::SOURCES + 3 * static_cast<std::size_t>(i);
            if (src[0] == 0 || std::strncmp(reinterpret_cast<const char*>(src), code, 3) != 0) continue;
            supersede(e, h, s, table);
            break;
        }
        return true;
    });
}

void product_insert_callback(const void* product_hdr) { delete_superseded_product(product_hdr); }

void product_file_callback(const nalo::ProductInvFile& file) {
    const product_file_record* f = file.record();
    unsigned char* options = products_base();
    const nalo_setup* setup = share_is_mapped() ? reinterpret_cast<const nalo_setup*>(share_setup()) : nullptr;
    if (!f || !options || !setup) return;
    // The options image holds POM_DEVICES blocks, so a larger count is cut before it indexes them.
    std::int32_t devices = setup->device.idevcount;
    if (devices > POM_DEVICES) devices = POM_DEVICES;
    const std::int32_t window = product_match_window(f->iptype);
    const std::uint32_t site = f->isite_num;
    nalo::ProductInventory& inv = nalo::ProductInventory::instance();
    for (int d = 0; d < devices; ++d) {
        const auto* block = reinterpret_cast<const device_output_options*>(
            options + products_layout::OUTPUT_OPTIONS + products_layout::DEVICE_OPTIONS_SIZE * static_cast<std::size_t>(d));
        if (!device_takes_links(setup->device.def[d]) || block->run_time[POM_STOP_SENDS_WORD] != 0) continue;
        for (std::uint32_t t = 1; t <= PRODUCT_TYPE_COUNT; ++t) {
            // The link is stored under the type to be sent: t is the product to send, f the new
            // file that triggers it.
            if (prod_type_list_index(t) == 0 || !links_to(block->ptype[t - 1], f->iptype, f->spname)) continue;
            for (nalo::ProductInvHeader h = inv.findFirstProductHeader(t, nullptr); h.isValid() && h.iptype() == t;
                 inv.iterateForwards(h)) {
                if (!h.deviceBit(d, static_cast<std::int32_t>(site))) continue;
                // The end position is excluded. The first file of the right site settles the
                // header: whether or not it is marked, later ones aren't tried.
                for (std::uint32_t q = h.getFirstFileIndex1(); q < h.getEndFileIndex1(); ++q) {
                    product_file_record* c = nalo::ProductInvFile::at(q).record();
                    if (!c) break;
                    if (c->isite_num != site) continue;
                    const std::int32_t apart = ymds_diff_seconds(&c->product_time, &f->product_time);
                    // A window of 0 accepts any time difference. Otherwise the distance in either
                    // direction must be below it: with 300, 299 seconds passes and 300 doesn't.
                    if (window == 0 || (apart < 0 ? -apart : apart) < window) {
                        // The pending state is in place before the device's flag is raised.
                        c->send_state[d] = SEND_PENDING;
                        set_output_device_flag(d);
                    }
                    break;
                }
            }
        }
    }
}
