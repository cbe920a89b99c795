// The "SITE" packets: what an operator client asks at start and now and
// then after — the site and its setup, the antenna and signal-processor
// setups, fonts, catchments, icons, overlays, colour scales and the sites
// that have products.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "config/ant_setup.h"
#include "config/dsp_setup.h"
#include "config/site_setup.h"
#include "devices/antenna/ant_lib.h"
#include "devices/antenna/ant_status.h"
#include "devices/dsp/dsp_lib.h"
#include "devices/dsp/dsp_types.h"
#include "maps/catchments.h"
#include "maps/overlays.h"
#include "server/handler_util.h"
#include "server/handlers.h"
#include "server/server.h"
#include "services/processes.h"
#include "services/sem.h"
#include "services/times.h"
#include "shared_state/product_lookups.h"
#include "shared_state/share_map.h"
#include "structures/product_types.h"

namespace {

// These two sizes are part of the answer's layout: 40 types of 4 bytes fill 64 to 224, and 200
// devices of 24 bytes fill 3304 to 8104. Changing either moves the fields behind it, which the
// assertions below then reject.
constexpr int PRODUCT_TYPES_LISTED = 40;
constexpr int INFO_DEVICES = 200;

struct info_device {
    std::uint32_t type;
    std::uint32_t number;
    char alias[16];
};
static_assert(sizeof(info_device) == 24);

// Sent to the client byte for byte, so field order, widths and gaps are the protocol itself. The
// zero fields are not assigned in site_info; they keep the zeros of its memset.
struct site_info_answer {
    std::uint8_t zero0[24];
    std::int32_t ingest_act_psv;
    std::uint32_t system_mode;
    std::int32_t user_class;
    char mode_text[20];
    std::uint8_t zero56[4];
    std::int32_t type_count;
    std::int32_t types[PRODUCT_TYPES_LISTED];
    std::int32_t site_count;
    char codes[SITE_LIST_ENTRIES][4];
    char names[SITE_LIST_ENTRIES][20];
    std::int32_t idevcount;
    info_device devices[INFO_DEVICES];
    ymd_record now;
    char regions[PROTECTED_REGIONS][16];
    std::uint32_t flags;
    std::int32_t fzr_const;
    std::int32_t fzr_exp;
    std::uint8_t zero8648[8];
    char mode_text2[16];
    std::int32_t alert_style;
    std::int32_t stale_time;
};
static_assert(sizeof(site_info_answer) == 8680);
// Pins the offsets as well as the size, because two swapped fields of equal width would leave the
// total at 8680 and still break every reader of the layout.
static_assert(offsetof(site_info_answer, ingest_act_psv) == 24 && offsetof(site_info_answer, system_mode) == 28 &&
              offsetof(site_info_answer, user_class) == 32 && offsetof(site_info_answer, mode_text) == 36 &&
              offsetof(site_info_answer, type_count) == 60 && offsetof(site_info_answer, types) == 64 &&
              offsetof(site_info_answer, site_count) == 224 && offsetof(site_info_answer, codes) == 228 &&
              offsetof(site_info_answer, names) == 740 && offsetof(site_info_answer, idevcount) == 3300 &&
              offsetof(site_info_answer, devices) == 3304 && offsetof(site_info_answer, now) == 8104 &&
              offsetof(site_info_answer, regions) == 8124 && offsetof(site_info_answer, flags) == 8636 &&
              offsetof(site_info_answer, fzr_const) == 8640 && offsetof(site_info_answer, fzr_exp) == 8644 &&
              offsetof(site_info_answer, mode_text2) == 8656 && offsetof(site_info_answer, alert_style) == 8672 &&
              offsetof(site_info_answer, stale_time) == 8676);

// Site flags of the INFO answer.
constexpr std::uint32_t SITE_FLAG_INU = 0x1;
// The values 0x4, 0x8 and 0x10 are not used by site_info, so those bits go out clear.
constexpr std::uint32_t SITE_FLAG_ALT_POL = 0x2;
constexpr std::uint32_t SITE_FLAG_ALERT_FAULT = 0x20;
constexpr std::uint32_t SITE_FLAG_ALERT_STALE = 0x40;
constexpr std::uint32_t SITE_FLAG_WEB_OPTIONS = 0x80;
constexpr std::uint32_t SITE_FLAG_RAPID_SCAN = 0x100;

constexpr std::size_t MODE_TEXT = 368;   // system_mode_area: 16 characters
constexpr std::size_t MODE_TEXT2 = 392;  // system_mode_area: 16 characters

struct antsetup_answer {
    std::uint32_t elevation_full;
    std::int32_t elmin;
    std::uint32_t elmax;
    float azvelmax;
    float elvelmax;
};
static_assert(sizeof(antsetup_answer) == 20);
static_assert(offsetof(antsetup_answer, elmin) == 4 && offsetof(antsetup_answer, elmax) == 8 &&
              offsetof(antsetup_answer, azvelmax) == 12 && offsetof(antsetup_answer, elvelmax) == 16);

// Most fields are copied one for one from the signal-processor setup. custom_triggers has no
// single source: site_dspsetup gathers it from four trigger entries, one bit for each.
struct dspsetup_answer {
    std::int32_t wavelength;
    std::int32_t widcnt;
    std::int32_t pwidths[4];
    std::int32_t pwbits[4];
    std::int32_t dspprf;
    std::int32_t minprf[4];
    std::int32_t maxprf[4];
    std::int32_t noiseprf;
    std::int32_t polar_available;
    std::int32_t xmt_vertical_only;
    std::int32_t xmt_alternating;
    std::int32_t xmt_simultaneous;
    char user_mode_names[4][16];
    std::uint32_t custom_triggers;
    std::int32_t invert_velocities;
    std::int32_t tpower[4];
    std::int32_t digital_gain;
};
static_assert(sizeof(dspsetup_answer) == 188);
static_assert(offsetof(dspsetup_answer, pwidths) == 8 && offsetof(dspsetup_answer, pwbits) == 24 &&
              offsetof(dspsetup_answer, dspprf) == 40 && offsetof(dspsetup_answer, minprf) == 44 &&
              offsetof(dspsetup_answer, maxprf) == 60 && offsetof(dspsetup_answer, noiseprf) == 76 &&
              offsetof(dspsetup_answer, polar_available) == 80 && offsetof(dspsetup_answer, user_mode_names) == 96 &&
              offsetof(dspsetup_answer, custom_triggers) == 160 && offsetof(dspsetup_answer, invert_velocities) == 164 &&
              offsetof(dspsetup_answer, tpower) == 168 && offsetof(dspsetup_answer, digital_gain) == 184);

// With 20 files the names fill 4 to 324, and 32 layer names of 20 bytes follow free_layer up to
// 968. free_layer is an index into layers, or OVERLAY_LAYERS when no layer has an empty name.
struct overlays_answer {
    std::uint32_t count;
    char names[OVERLAY_INVENTORY_FILES][16];
    std::uint32_t free_layer;
    char layers[OVERLAY_LAYERS][20];
};
static_assert(sizeof(overlays_answer) == 968);
static_assert(offsetof(overlays_answer, names) == 4 && offsetof(overlays_answer, free_layer) == 324 &&
              offsetof(overlays_answer, layers) == 328);

// The icon table and the block behind it, as the inventory holds them.
constexpr std::size_t ICON_BLOCK = sizeof(overlay_icon) * OVERLAY_ICONS + OVERLAY_BUILDER_BYTES;
static_assert(ICON_BLOCK == 29608);
// The builder block must begin exactly where the icon table ends, because site_iconlist copies
// both with a single memcpy starting at the icons. Padding or a new member between them would send
// wrong bytes.
static_assert(offsetof(OverlayInventory, builder) ==
              offsetof(OverlayInventory, tables) + offsetof(overlay_tables, icons) + sizeof(overlay_icon) * OVERLAY_ICONS);

// The colour scales of scales_area and the records sent for them.
constexpr int SCALES = 22;
constexpr int SCALE_ENTRIES = 32;
constexpr std::size_t SCALE_TABLES = 1772;
constexpr std::size_t SCALE_TABLE_SIZE = 1920;
constexpr std::size_t SCALE_ENTRY_SIZE = 60;
static_assert(SCALE_TABLE_SIZE == SCALE_ENTRIES * SCALE_ENTRY_SIZE);
// The tables end at 1772 + 22 * 1920 = 44012 bytes, which must lie before the next block of the
// shared segment, or site_scales would read device status as colours.
static_assert(SCALE_TABLES + SCALES * SCALE_TABLE_SIZE <= share_layout::DEVICE_STATUS - share_layout::SCALES);

// A shortened form of the 60-byte shared entry: its label, the bytes at 56 and 57 each widened to
// a full word, and the word at 52. With 22 scales of 32 entries the answer takes 22 * 32 * 32 =
// 22528 bytes.
struct scale_record {
    char label[20];
    std::uint32_t byte56;
    std::uint32_t byte57;
    std::uint32_t word52;
};
static_assert(sizeof(scale_record) == 32);
constexpr std::size_t SCALES_ANSWER = sizeof(scale_record) * SCALES * SCALE_ENTRIES;
static_assert(SCALES_ANSWER == 22528);

constexpr const char* OVERLAY_INVENTORY_NAME = "snalo";

// The setup block must be attached before this is called, since the pointer is dereferenced
// without a test.
const nalo_setup& setup() { return *reinterpret_cast<const nalo_setup*>(share_setup()); }

void send(int slot, char* reply, const void* payload, std::size_t size) {
    request_to_client(slot, reply, "", payload, static_cast<int>(size));
}

void send_error(int slot, char* reply) {
    append_status(reply, " ERROR");
    reply_to_client(slot, reply);
}

// Blanks count as nothing, so a field of spaces is empty while " A " is not. The length is bounded
// by size because a full field may have no terminator.
bool empty_text(const char* field, std::size_t size) {
    std::size_t n = strnlen(field, size);
    while (n > 0 && field[n - 1] == ' ') --n;
    return n == 0;
}

// Fractions travel as whole thousandths, rounded to the nearest: 2.3456 gives 2345.6, plus 0.5 is
// 2346.1, and floor makes it 2346.
std::int32_t rounded_thousandths(double value) {
    // The lower limit is tested in negated form so that NaN, which fails every ordered comparison,
    // also takes that branch. Converting NaN or an out-of-range double to an integer is undefined.
    double v = std::floor(1000.0 * value + 0.5);
    // A setup value beyond the field saturates rather than wrapping.
    if (!(v >= std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

// The operator test comes first, so a user known as both gets 1. A missing or empty name is class
// 0 without a lookup, the same as a name neither test accepts.
int user_class(const char* user) {
    if (!user || !*user) return 0;
    if (is_operator_user(user)) return 1;
    if (is_observer_user(user)) return 2;
    return 0;
}

// Fills one fixed record from the setup, the mode area and the clock. It is cleared first, so the
// unused fields and the code and name entries past site_count go out as zeros.
void site_info(int slot, const char* user, char* reply, unsigned char* buffer) {
    auto* a = reinterpret_cast<site_info_answer*>(buffer);
    std::memset(a, 0, sizeof *a);
    const nalo_setup& s = setup();
    const unsigned char* mode_area = share_mode_area();
    const std::uint16_t mode = share_system_mode();

    a->ingest_act_psv = s.misc.iIngestActPsv;
    a->system_mode = mode;
    a->user_class = user_class(user);
    put_text_field(a->mode_text, sizeof a->mode_text, reinterpret_cast<const char*>(mode_area + MODE_TEXT), 16, true);
    a->type_count = PRODUCT_TYPES_LISTED;
    for (int i = 0; i < PRODUCT_TYPES_LISTED; ++i)
        a->types[i] = static_cast<std::int32_t>(prod_type_from_order(static_cast<std::uint32_t>(i)));

    // Sites above the highest named one are left out, but never fewer than two.
    int count = 2;
    // Searches from the top for the last named site and stops at index 1 at the latest. If only
    // sites 0 and 5 are named the count is 6, with 1 to 4 included; if none is named it is 2.
    for (int i = SITE_LIST_ENTRIES - 1; i >= 1; --i)
        if (!empty_text(s.Site.sites[i].site_name16, sizeof s.Site.sites[i].site_name16) || i == 1) {
            count = i + 1;
            break;
        }
    a->site_count = count;
    for (int i = count - 1; i >= 0; --i) {
        const site_list& e = s.Site.sites[i];
        char text[24];
        // Code and name are replaced independently when blank, so a client always has something to
        // show: an unnamed site 7 becomes "007" and "SITE007". Indexes end at 127, so the
        // three-digit code fits its field.
        if (empty_text(e.site_name3, sizeof e.site_name3)) {
            std::snprintf(text, sizeof text, "%03d", i);
            put_text_field(a->codes[i], 4, text, 3, false);
        } else {
            put_text_field(a->codes[i], 4, e.site_name3, 3, false);
        }
        if (empty_text(e.site_name16, sizeof e.site_name16)) {
            std::snprintf(text, sizeof text, "SITE%03d", i);
            put_text_field(a->names[i], 20, text, 20, false);
        } else {
            put_text_field(a->names[i], 20, e.site_name16, sizeof e.site_name16, false);
        }
    }

    a->idevcount = s.device.idevcount;
    // The whole table is sent whatever idevcount says, and the number is simply the index, so a
    // client can identify a device without relying on its position.
    for (int d = 0; d < INFO_DEVICES; ++d) {
        a->devices[d].type = s.device.def[d].idev_type;
        a->devices[d].number = static_cast<std::uint32_t>(d);
        put_text_field(a->devices[d].alias, 16, s.device.def[d].salias, 15, false);
    }

    ymds_time now{};
    current_ymds(&now, s.misc.lRecordGmt ? 1 : 0);
    ymds_to_ymd(&a->now, &now);
    for (int r = 0; r < PROTECTED_REGIONS; ++r)
        put_text_field(a->regions[r], 16, s.protect.protected_regions[r].sname, 12, true);

    std::uint32_t flags = 0;
    // The antenna segment is attached only in radar operation.
    if (mode == 0 && AntHasInu()) flags |= SITE_FLAG_INU;
    if (s.misc.lprod_alt_pol) flags |= SITE_FLAG_ALT_POL;
    // Both alert flags need a nonzero alert style besides their own switch. With style 0 they stay
    // clear even when the fault or stale switch is set.
    if (s.misc.iWindowAlertStyle && s.misc.lWindowAlertOnFault) flags |= SITE_FLAG_ALERT_FAULT;
    if (s.misc.iWindowAlertStyle && s.misc.lWindowAlertOnStale) flags |= SITE_FLAG_ALERT_STALE;
    if (s.misc.bEnableWebDisplayOptions) flags |= SITE_FLAG_WEB_OPTIONS;
    if (s.misc.lAllowRapidScan) flags |= SITE_FLAG_RAPID_SCAN;
    a->flags = flags;
    a->fzr_const = rounded_thousandths(s.misc.fzr_const);
    a->fzr_exp = rounded_thousandths(s.misc.fzr_exp);
    put_text_field(a->mode_text2, sizeof a->mode_text2, reinterpret_cast<const char*>(mode_area + MODE_TEXT2), 16,
                   false);
    a->alert_style = s.misc.iWindowAlertStyle;
    a->stale_time = s.misc.iWindowStaleTime;
    send(slot, reply, a, sizeof *a);
}

void site_antsetup(int slot, char* reply, unsigned char* buffer) {
    // Outside radar operation the antenna segment is never attached.
    const ant_manual_setup* ant = share_system_mode() == 0 ? AntGetSetup() : nullptr;
    // The error reply carries no record. This one test covers both cases: a mode other than radar,
    // and radar mode with no setup returned.
    if (!ant) return send_error(slot, reply);
    auto* a = reinterpret_cast<antsetup_answer*>(buffer);
    // The buffer is not cleared here because these five assignments cover all 20 bytes. A field
    // added to the answer must also be set, or old buffer contents would go out with it.
    a->elevation_full = ant->bElevationFull;
    a->elmin = ant->ielmin;
    a->elmax = ant->ielmax;
    a->azvelmax = ant->fazvelmax;
    a->elvelmax = ant->felvelmax;
    send(slot, reply, a, sizeof *a);
}

// The system mode is not tested here, unlike in ANTSETUP and DSPDRV: the answer depends only on a
// present g_dsp_state and on the setup obtained from it.
void site_dspsetup(int slot, char* reply, unsigned char* buffer) {
    const dsp_manual_setup* d = g_dsp_state ? DspGetSetup(g_dsp_state) : nullptr;
    if (!d) return send_error(slot, reply);
    auto* a = reinterpret_cast<dspsetup_answer*>(buffer);
    std::memset(a, 0, sizeof *a);
    a->wavelength = d->iwavelength;
    a->widcnt = d->iwidcnt;
    for (int i = 0; i < 4; ++i) {
        a->pwidths[i] = d->ipwidths[i];
        a->pwbits[i] = d->ipwbits[i];
        a->minprf[i] = d->iminprf[i];
        a->maxprf[i] = d->imaxprf[i];
        a->tpower[i] = d->itpower[i];
        // Copied as 16 raw bytes, so a name that fills its field arrives without a terminator.
        std::memcpy(a->user_mode_names[i], d->sUserPModeNames[i], 16);
        // Bit i is set when trigger entry i has periods: entries 0 and 2 give 0x1 + 0x4 = 0x5. The
        // OR builds on the zero left by the memset above.
        if (d->customTrig[i].iNumPeriods != 0) a->custom_triggers |= 1u << i;
    }
    a->dspprf = d->idspprf;
    a->noiseprf = d->inoiseprf;
    a->polar_available = d->lPolarAvailable;
    a->xmt_vertical_only = d->lXmtVerticalOnly;
    a->xmt_alternating = d->lXmtAlternating;
    a->xmt_simultaneous = d->lXmtSimultaneous;
    a->invert_velocities = d->linvert_velocities;
    a->digital_gain = d->ldigital_gain;
    send(slot, reply, a, sizeof *a);
}

// Sends the driver state as raw bytes, so the client must know the layout of DspState. Anything
// but radar mode, or a missing state, is an error.
void site_dspdrv(int slot, char* reply, unsigned char* buffer) {
    if (share_system_mode() != 0 || !g_dsp_state) return send_error(slot, reply);
    std::size_t size = DspStateSize();
    // The reported size may be smaller than the structure known here, and then only that much is
    // sent. It is cut when larger, so the copy does not run past a DspState.
    if (size > sizeof(DspState)) size = sizeof(DspState);
    std::memcpy(buffer, g_dsp_state, size);
    send(slot, reply, buffer, size);
}

// Without an inventory the answers say "no overlays, no icons" in their
// usual layout.
void site_overlays(int slot, char* reply, unsigned char* buffer) {
    auto* a = reinterpret_cast<overlays_answer*>(buffer);
    std::memset(a, 0, sizeof *a);
    if (const OverlayInventory* inv = OverlayInventoryMap(OVERLAY_INVENTORY_NAME)) {
        a->count = static_cast<std::uint32_t>(inv->count);
        // Bounds the copying to the room for names, with a negative count taken as none; the count
        // field above keeps the inventory's own figure.
        int shown = inv->count < 0 ? 0 : inv->count > OVERLAY_INVENTORY_FILES ? OVERLAY_INVENTORY_FILES : inv->count;
        for (int i = 0; i < shown; ++i) put_text_field(a->names[i], 16, inv->records[i].name, 12, true);
        // Starts at one past the last index, meaning no free layer. Without an inventory this line
        // is not reached and free_layer stays 0.
        a->free_layer = OVERLAY_LAYERS;
        for (int l = 0; l < OVERLAY_LAYERS; ++l) {
            const overlay_layer& layer = inv->tables.layers[l];
            put_text_field(a->layers[l], 20, layer.name, sizeof layer.name, false);
            // The second test keeps the first hit: if layers 2 and 5 have empty names, 2 is stored
            // and 5 no longer matches the starting value.
            if (layer.name[0] == '\0' && a->free_layer == OVERLAY_LAYERS) a->free_layer = static_cast<std::uint32_t>(l);
        }
    }
    send(slot, reply, a, sizeof *a);
}

void site_iconlist(int slot, char* reply, unsigned char* buffer) {
    // Clearing the full block first means that a missing inventory still gives an answer of the
    // usual 29608 bytes.
    std::memset(buffer, 0, ICON_BLOCK);
    if (const OverlayInventory* inv = OverlayInventoryMap(OVERLAY_INVENTORY_NAME)) {
        // The inventory is only read; the extensions are cut in the copy.
        std::memcpy(buffer, inv->tables.icons, ICON_BLOCK);
        for (int i = 0; i < OVERLAY_ICONS; ++i) {
            // The name stands at the start of its icon record, so stepping by the record size
            // reaches each one. The search for its end is held to one record, in case a terminator
            // is missing.
            char* name = reinterpret_cast<char*>(buffer) + sizeof(overlay_icon) * i;
            std::size_t n = strnlen(name, sizeof(overlay_icon));
            // Drops the last four characters without looking at them: "TOWER.XBM" has nine, so
            // bytes 5 to 8 are zeroed and "TOWER" remains. Names of four characters or fewer are
            // left whole.
            if (n > 4) std::memset(name + n - 4, 0, 4);
        }
    }
    send(slot, reply, buffer, ICON_BLOCK);
}

// Flattens the tables scale by scale into one array. Entry 3 of scale 2 is read at 1772 + 2 * 1920
// + 3 * 60 = 5792 and written to record 2 * 32 + 3 = 67.
void site_scales(int slot, char* reply, unsigned char* buffer) {
    const unsigned char* area = share_scales();
    auto* out = reinterpret_cast<scale_record*>(buffer);
    for (int s = 0; s < SCALES; ++s)
        for (int e = 0; e < SCALE_ENTRIES; ++e) {
            const unsigned char* entry = area + SCALE_TABLES + SCALE_TABLE_SIZE * s + SCALE_ENTRY_SIZE * e;
            scale_record& r = out[s * SCALE_ENTRIES + e];
            put_text_field(r.label, sizeof r.label, reinterpret_cast<const char*>(entry), 20, false);
            r.byte56 = entry[56];
            r.byte57 = entry[57];
            std::memcpy(&r.word52, entry + 52, 4);
        }
    send(slot, reply, buffer, SCALES_ANSWER);
}

void site_fontlist(int slot, char* reply, unsigned char* buffer) {
    // The size comes from sizeof, so g_font_table must stay a real table: if it became a pointer,
    // only the pointer's few bytes would be sent.
    std::memcpy(buffer, g_font_table, sizeof g_font_table);
    send(slot, reply, buffer, sizeof g_font_table);
}

void site_catchlist(int slot, char* reply, unsigned char* buffer) {
    const CatchInventory* inv = CatchInventoryMap();
    // A missing inventory is not an error here: the client gets the plain reply with no payload.
    if (!inv) {
        reply_to_client(slot, reply);
        return;
    }
    std::size_t n = 0;
    int files = inv->file_count < 0 ? 0 : inv->file_count > CATCH_FILES ? CATCH_FILES : inv->file_count;
    for (int i = 0; i < files; ++i) {
        // The names are joined into one text with a blank after each, the last included. The
        // length is bounded by the field, so a name filling it completely is copied without
        // running on.
        std::size_t len = strnlen(inv->files[i].name, sizeof inv->files[i].name);
        std::memcpy(buffer + n, inv->files[i].name, len);
        n += len;
        buffer[n++] = ' ';
    }
    // The extra byte guarantees at least one zero after the text, and everything added by the
    // rounding is cleared too, so no old buffer contents are sent. With no files the payload is
    // zeros alone.
    std::size_t size = whole_words(n + 1);
    std::memset(buffer + n, 0, size - n);
    send(slot, reply, buffer, size);
}

void site_usedsitelist(int slot, char* reply, unsigned char* buffer) {
    bool used[SITE_LIST_ENTRIES] = {};
    // Held for the whole scan so that holders of the same semaphore cannot change the inventory
    // midway. Only the marks are gathered under it; the text is built after the release, from the
    // local array.
    lock_sem(PROD_INV_SEM);
    // Records are numbered from 1 and the first missing one ends the scan, so the loop needs no
    // separate count.
    for (std::int32_t p = 1;; ++p) {
        const product_file_record* r = product_record(p);
        if (!r) break;
        // Site numbers beyond the site table mark nothing.
        if (prod_type_not_raw_status(static_cast<product_type>(r->iptype)) && r->isite_num < SITE_LIST_ENTRIES)
            used[r->isite_num] = true;
    }
    unlock_sem(PROD_INV_SEM);
    const nalo_setup& s = setup();
    std::size_t n = 0;
    for (int i = 0; i < SITE_LIST_ENTRIES; ++i) {
        if (!used[i]) continue;
        char code[8];
        // Unlike the catchment list, the codes follow each other with no separator, in order of
        // site number and once per site however many products it has. A used site 7 without a code
        // is written as "S07", where INFO would send "007".
        std::size_t len = strnlen(s.Site.sites[i].site_name3, 3);
        if (len == 0)
            len = static_cast<std::size_t>(std::snprintf(code, sizeof code, "S%02d", i));
        else
            std::memcpy(code, s.Site.sites[i].site_name3, len);
        // Exactly len bytes are taken, because a code copied from the setup has no terminator in
        // this local array. The zero that ends the whole text is added after the loop.
        std::memcpy(buffer + n, code, len);
        n += len;
    }
    std::size_t size = whole_words(n + 1);
    std::memset(buffer + n, 0, size - n);
    send(slot, reply, buffer, size);
}

void debug_line(const char* text) {
    if (g_debug) std::printf("%s\n", text);
}

}  // namespace

// Apart from NOP, each recognised command sends its own answer, so nothing is sent after the
// dispatch. NOP, a missing command and an unknown one get no reply at all; the last two leave a
// debug line saying so.
NALO_HANDLER(handle_site_packet) {
    (void)payload;
    (void)length;
    const char* command = words[1];
    if (!command) {
        debug_line("NULL SITE Packet received");
        return;
    }
    // A row ties the command word to its debug text and function, so a new request without
    // arguments needs just one more row. INFO is handled apart because it also takes the user name
    // from words[2].
    struct site_command {
        const char* name;
        const char* debug;
        void (*run)(int, char*, unsigned char*);
    };
    static constexpr site_command commands[] = {
        {"ANTSETUP", "SITE ANTSETUP command.", site_antsetup},
        {"CATCHLIST", "SITE CATCHLIST command.", site_catchlist},
        {"DSPDRV", "SITE DSPDRV command.", site_dspdrv},
        {"DSPSETUP", "SITE DSPSETUP command.", site_dspsetup},
        {"FONTLIST", "SITE FONTLIST command.", site_fontlist},
        {"ICONLIST", "SITE ICONLIST command.", site_iconlist},
        {"OVERLAYS", "SITE OVERLAYS command.", site_overlays},
        {"SCALES", "SITE SCALES command.", site_scales},
        {"USEDSITELIST", "SITE USEDSITELIST command.", site_usedsitelist},
    };
    if (std::strcmp(command, "INFO") == 0) {
        debug_line("SITE INFO command.");
        site_info(slot, words[2], reply, reply_buffer);
        return;
    }
    if (std::strcmp(command, "NOP") == 0) {
        debug_line("SITE NOP command.");
        return;
    }
    // The whole word must match, in capitals, and names are unique in the table, so the order of
    // the rows has no effect on the result.
    for (const auto& c : commands)
        if (std::strcmp(command, c.name) == 0) {
            debug_line(c.debug);
            c.run(slot, reply, reply_buffer);
            return;
        }
    if (g_debug) std::printf("SITE Unrecognized Packet received'%s'\n", command);
}
