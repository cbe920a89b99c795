// Series lookups over the product inventory (see product_series.h).
#include "shared_state/product_series.h"

#include <cstdlib>
#include <cstring>

#include "config/misc_setup.h"
#include "services/byte_fields.h"
#include "services/files.h"
#include "services/sem.h"
#include "shared_state/output_defaults.h"
#include "shared_state/product_lookups.h"
#include "shared_state/product_schedule.h"
#include "shared_state/product_selection.h"
#include "shared_state/share_map.h"
#include "structures/product_config.h"
#include "structures/product_types.h"

namespace {

// Answers questions about product inventory records by walking positions up or down from a
// starting point. The stepping, nearest-in-time and list lookups share one idea of a series: a
// type plus a name padded by make_key and tested by same_series. Their walk stops at the first
// record outside the series, so they depend on its records lying next to each other. The
// newest-of-type lookup goes through inventory headers and the send lookup through positions from
// 1 up, both keeping a running best time. The remaining functions read the setup, overlay and
// schedule tables.
static_assert(offsetof(misc_setup, iMaxWarnDiff) == 56 && offsetof(misc_setup, iMaxTrackDiff) == 60 &&
              offsetof(misc_setup, iMaxDefaultDiff) == 64 && offsetof(misc_setup, iMaxFcastDiff) == 352);

void test_lock(const char* text) {
    if (!sem_is_held(PROD_INV_SEM)) signal_message(SEM_NOT_LOCKED_BY, 2, text, "PROD_INV_SEM");
}

// Blank-pads to exactly 12 bytes without a terminator, so the key must be compared by length.
// "RAIN" becomes RAIN and eight blanks, a null name becomes 12 blanks, and characters after the
// twelfth are ignored.
void make_key(char (&out)[12], const char* name) {
    std::size_t n = 0;
    if (name)
        for (; n < 12 && name[n] != '\0'; ++n) out[n] = name[n];
    for (; n < 12; ++n) out[n] = ' ';
}

// All 12 bytes count, padding included, so key12 has to be a make_key result and not a short
// terminated name.
bool same_series(const product_file_record& r, std::uint32_t type, const char* key12) {
    return r.iptype == type && std::memcmp(r.spname, key12, 12) == 0;
}

// The difference is widened before its sign is dropped, so earlier and later times at the same gap
// give the same result.
long long distance(const ymds_time& a, const ymds_time* b) {
    return std::llabs(static_cast<long long>(ymds_diff_seconds(&a, b)));
}

// Midnight on 1 January of the year: the value initialisation leaves the seconds at zero.
ymds_time year_time(std::int32_t year) {
    ymds_time t{};
    t.iyear = static_cast<std::uint16_t>(year);
    t.imon = 1;
    t.iday = 1;
    return t;
}

using byte_fields::get;

}  // namespace

// Backward stepping tests position itself first, forward stepping starts one above it. From 10,
// backward visits 10, 9, 8 and forward 11, 12, 13. To step back past a record already found, pass
// its position minus one.
const product_file_record* iNextProduct(std::int32_t position, std::uint32_t type, const char* name12,
                                        std::int32_t site, std::int32_t* out, int forward) {
    test_lock("iNextProduct");
    char key[12];
    make_key(key, name12);
    if (out) *out = 0;
    const std::int32_t step = forward ? 1 : -1;
    // Positions beyond the inventory end the walk (product_record answers
    // null); the bound only keeps the arithmetic finite.
    for (std::int64_t p = forward ? static_cast<std::int64_t>(position) + 1 : position;
         p >= 1 && p <= static_cast<std::int64_t>(PRODUCT_FILE_REACH); p += step) {
        const product_file_record* r = product_record(static_cast<std::int32_t>(p));
        // Leaving the series ends the walk, while a record of another site is merely stepped over.
        if (!r || !same_series(*r, type, key)) return nullptr;
        if (site == -1 || r->isite_num == static_cast<std::uint32_t>(site)) {
            if (out) *out = static_cast<std::int32_t>(p);
            return r;
        }
    }
    return nullptr;
}

void nearest_product(std::int32_t* position, std::uint32_t type, const char* name12, const ymds_time* time,
                     std::int32_t site, std::int32_t window) {
    // iNextProduct tests the lock as well, so one call without it reports three times.
    test_lock("nearest_product");
    std::int32_t a = 0, b = 0;
    const product_file_record* ra = iNextProduct(*position, type, name12, site, &a, 0);
    const product_file_record* rb = iNextProduct(*position, type, name12, site, &b, 1);
    std::int32_t chosen = 0;
    long long d = 0;
    if (ra && rb) {
        const long long da = distance(ra->product_time, time), db = distance(rb->product_time, time);
        // On equal distance the forward record, at the higher position, wins.
        chosen = db <= da ? b : a;
        d = db <= da ? db : da;
    } else if (ra) {
        chosen = a, d = distance(ra->product_time, time);
    } else if (rb) {
        chosen = b, d = distance(rb->product_time, time);
    }
    // A record exactly window seconds away is still accepted; a window below 1 switches the limit
    // off.
    if (chosen != 0 && window >= 1 && d > window) chosen = 0;
    *position = chosen;
}

// Takes one candidate per header, the first file that fits the site, and keeps the latest of
// these. When nothing qualifies, record is left untouched. Any negative site means all sites here,
// whereas iNextProduct accepts only -1 for that.
int newest_product_of_type(std::uint32_t type, std::int32_t site, const ymds_time* not_before,
                           product_file_record* record, char* file_name) {
    if (file_name) {
        std::memset(file_name, 0, NEWEST_FILE_NAME_SIZE);
        std::memcpy(file_name, "NONE", 4);
    }
    ymds_time best = year_time(1900);
    if (not_before) best = *not_before;
    nalo::ProductInventory& inv = nalo::ProductInventory::instance();
    int taken = 0;
    // Headers of one type are expected side by side, since the loop ends at the first header of
    // another type.
    for (nalo::ProductInvHeader h = inv.findFirstProductHeader(type, nullptr); h.isValid() && h.iptype() == type;
         inv.iterateForwards(h)) {
        for (std::uint32_t q = h.getFirstFileIndex1(); q < h.getEndFileIndex1(); ++q) {
            const product_file_record* r = product_record(static_cast<std::int32_t>(q));
            if (!r) break;
            if (site >= 0 && r->isite_num != static_cast<std::uint32_t>(site)) continue;
            // With >= a product dated exactly not_before counts, and of two equal times the later
            // header replaces the earlier.
            if (ymds_compare(&r->product_time, &best) >= 0) {
                best = r->product_time;
                taken = 1;
                if (file_name) {
                    std::memset(file_name, 0, NEWEST_FILE_NAME_SIZE);
                    std::memcpy(file_name, r->file_name, strnlen(r->file_name, sizeof r->file_name));
                }
                if (record) *record = *r;
            }
            // Later files of this header are not looked at once one has fitted the site.
            break;
        }
    }
    return taken;
}

std::int32_t next_file_to_send(std::int32_t device, int oldest, const std::uint8_t* type_selection) {
    if (device < 0 || device >= PRODUCT_SEND_DEVICES) return 0;
    // The starting time must lose to any real product: year 5000 when searching for the oldest,
    // year 0 with month and day 0 when searching for the newest.
    ymds_time best = year_time(oldest ? 5000 : 0);
    if (!oldest) best.imon = 0, best.iday = 0;
    const std::uint32_t used = nalo::ProductInventory::instance().fileCount();
    std::int32_t found = 0;
    for (std::uint32_t p = 1; p <= used; ++p) {
        const product_file_record* r = product_record(static_cast<std::int32_t>(p));
        if (!r) break;
        if (r->send_state[device] != SEND_PENDING) continue;
        // The type is checked against 1..PRODUCT_TYPE_COUNT before it is used as an index, because
        // type 1 is at byte 0 and type 0 would read before the array.
        if (type_selection && (r->iptype < 1 || r->iptype > PRODUCT_TYPE_COUNT || type_selection[r->iptype - 1] == 0))
            continue;
        const int c = ymds_compare(&r->product_time, &best);
        // The comparison is strict, so among files of equal time the lowest position is returned.
        if (oldest ? c < 0 : c > 0) {
            best = r->product_time;
            found = static_cast<std::int32_t>(p);
        }
    }
    return found;
}

std::int32_t list_products(const product_list_query& q, product_file_record* out) {
    if (q.max_count < 1) return 0;
    const std::int32_t site = q.site == PRODUCT_ANY_SITE ? -1 : static_cast<std::int32_t>(q.site);
    char key[12];
    make_key(key, q.name);
    std::int32_t p = find_product_position(q.product_type, key, &q.start, site);
    // A negative answer -k is turned into position k + 1, so -4 starts the walk at 5.
    if (p < 0) p = -p + 1;
    if (!product_record(p)) return 0;

    std::int32_t count = 0;
    bool have_start = false, have_candidate = false;
    ymds_time span_start{};
    product_file_record candidate{};
    // Stores a chosen record; false when the span ends the list.
    auto choose = [&](const product_file_record& r) {
        // The span is measured from the first stored record, not from q.start. With max_span 3600
        // a record 3600 seconds from it is still stored and one at 3601 ends the list.
        if (q.max_span > 0) {
            if (!have_start) {
                span_start = r.product_time;
                have_start = true;
            } else if (distance(r.product_time, &span_start) > q.max_span) {
                return false;
            }
        }
        out[count++] = r;
        return true;
    };
    for (; count < q.max_count; ++p) {
        const product_file_record* r = product_record(p);
        if (!r || !same_series(*r, q.product_type, key)) break;
        if (site >= 0 && r->isite_num != static_cast<std::uint32_t>(site)) continue;
        if (q.quantum <= 0) {
            if (!choose(*r)) break;
            continue;
        }
        const std::uint32_t quantum = static_cast<std::uint32_t>(q.quantum);
        // Records are grouped by their seconds divided by quantum, and a group's last record is
        // stored when the next group begins. With quantum 300, seconds 20 and 290 share group 0; a
        // record at 310 is in group 1 and causes the one at 290 to be stored.
        if (have_candidate && candidate.product_time.isec / quantum != r->product_time.isec / quantum) {
            if (!choose(candidate)) break;
        }
        candidate = *r;
        have_candidate = true;
    }
    return count;
}

// Gives 0 when the shared memory is not mapped. The fields are read in place from the shared
// setup, which is why their offsets are asserted at the top.
std::int32_t product_match_window(std::uint32_t type) {
    const misc_setup* s = share_is_mapped() ? reinterpret_cast<const misc_setup*>(share_setup()) : nullptr;
    if (!s) return 0;
    switch (type) {
        case PROD_WARN: return s->iMaxWarnDiff;
        case PROD_FCAST: return s->iMaxFcastDiff;
        case PROD_TRACK: return s->iMaxTrackDiff;
        default: return s->iMaxDefaultDiff;
    }
}

void site_overlay_string(std::int32_t site, char* out12) {
    // Blanks go in first so that a missing products area or a short string still leaves all 12
    // bytes defined.
    std::memset(out12, ' ', 12);
    const unsigned char* b = products_base();
    if (!b) return;
    const std::size_t slot = site >= 0 && site < site_overlay_layout::SITES ? static_cast<std::size_t>(site) : 0;
    const auto* s =
        reinterpret_cast<const char*>(b + products_layout::SITE_OVERLAYS + site_overlay_layout::STRING_SIZE * slot);
    std::memcpy(out12, s, strnlen(s, 12));
}

void task_data_types(const char* task_name, dsp_data_mask* mask) {
    // Cleared before any check, so a missing schedule or task name yields an empty mask.
    dsp_mask_clear_all(mask);
    unsigned char* schedule = share_product_schedule();
    if (!schedule || !task_name) return;
    const auto* list = reinterpret_cast<const std::uint32_t*>(schedule + psc_layout::LIST);
    std::uint32_t n = list[0];
    // The list is linked by 1-based entry numbers: word 0 holds the first and word 4 * n + 2 the
    // one after n, so entry 1 links through word 6. Zero ends it. The range check guards the
    // indexing and the step count ends a list that loops back on itself.
    for (int steps = 0; n != 0 && n <= static_cast<std::uint32_t>(psc_layout::ENTRIES) && steps < psc_layout::ENTRIES;
         ++steps) {
        const unsigned char* e = schedule + (n - 1) * psc_layout::ENTRY_SIZE;
        // The link is followed before the entry is examined, so each continue below still moves
        // on.
        n = list[4 * n + 2];
        const auto type = get<std::uint16_t>(e, offsetof(product_configuration, product_type));
        if ((get<std::uint16_t>(e, offsetof(product_configuration, flags)) & PSC_FLAG_KEEP) != 0 ||
            get<std::int16_t>(e, offsetof(product_configuration, schedule_word)) == 0 ||
            !prod_type_from_volume_not_raw(type))
            continue;
        // The letter list is the configuration's 16-byte text at 244.
        lettered_names names;
        const int k = expand_lettered_names(reinterpret_cast<const char*>(e + offsetof(product_configuration, task_name)),
                                            reinterpret_cast<const char*>(e + offsetof(product_configuration, text244)),
                                            names, nullptr, nullptr);
        for (int i = 0; i < k && i < LETTERED_NAMES; ++i) {
            char name[13];
            std::size_t len = strnlen(names[i], 12);
            while (len > 0 && names[i][len - 1] == ' ') --len;
            std::memcpy(name, names[i], len);
            name[len] = '\0';
            // The name is trimmed of trailing blanks and terminated for this match. One matching
            // name is enough, as each entry contributes a single data type.
            if (wildcard_match(name, task_name)) {
                dsp_mask_set(mask, e[offsetof(product_configuration, data_type2)]);
                break;
            }
        }
    }
}
