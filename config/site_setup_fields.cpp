// The field function of the site setup record and of the real-time display,
// time and gain calibration setups (see site_setup_fields.h).
//
// Plain elements are rows of constexpr tables, one row per element in the
// order of the setup text; the structures with members, unions, counted
// arrays and aliases are short visitors around those tables.
//
// Unions. The selector that decides which part is handled is the value it
// had when the opcode began, except under the reading opcodes, where the
// value just read decides. Whenever the opcode changes a selector, the part
// now selected is cleared and given its defaults (and then the minimum or
// maximum under opcodes 0 and 1): otherwise its elements would hold the
// bytes of the previous part, a window's movie count read from a network
// port, say.
//
// Lines held across batches. The kernel hands the text over in batches of
// 150 lines and a part may be named in an earlier batch than its selector
// (a text edited by hand, two texts joined). The lines of a part that is not
// selected while more batches may follow, and those of a network element
// whose condition is not met, are kept in g_pending and applied, under the
// later lines of the same names, when the part is handled again in a later
// batch of the same text. Lines still held at the end of a checked read
// (opcodes 9 and 10) are reported as unknown elements, as the kernel would
// have reported them. The holding lasts one text: each batch carries the
// number of its kernel call and whether it is the text's last (the kernel
// reads one batch ahead), so held lines end with the last batch, on a
// failure and under every other opcode, and a batch of another text never
// finds them.
//
// Process-wide state: g_pending, g_session, g_depth and g_all_gates; one
// thread, no lock.
#include "config/site_setup_fields.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "config/setup_fields.h"
#include "config/site_setup.h"

namespace {

// ---- element rows ------------------------------------------------------------------

// Conditions of network_device's last eight elements.
enum class gate : std::uint8_t {
    always,
    picture,   // ifile_format 3 or 7 to 13: iheight, iwidth
    pipe,      // ifile_format 12: iCommandLineSyntax, sPipeName
    tcp_port,  // inotify_scheme 4 or 6: itcpip_port
    user,      // icopy_scheme 2, 3 or 4: sUserName
    script,    // icopy_scheme 3: sPassword, sScriptName
};

struct row {
    const char* field;      // "[idim1]" in an array's name
    std::size_t offset;
    lim_kind kind;          // numbers only
    std::size_t text_size;  // strings: the array's size; 0 for numbers
    int count;              // entries of an array, else 1
    double minimum;
    double maximum;
    double def;
    const char* text_def;
    unsigned flags;
    gate when;
};

constexpr row number_row(const char* field, std::size_t offset, lim_kind kind, int count, double minimum,
                         double maximum, double def, gate when = gate::always) {
    return row{field, offset, kind, 0, count, minimum, maximum, def, nullptr, 0, when};
}
constexpr row text_row(const char* field, std::size_t offset, std::size_t size, const char* def, unsigned flags = 0,
                       gate when = gate::always) {
    return row{field, offset, lim_kind::u8, size, 1, 0, 0, 0, def, flags, when};
}

template <class M>
constexpr lim_kind kind_of_member() {
    return lim_kind_of<std::remove_all_extents_t<M>>();
}

// Kinds and sizes come from the member's own declaration, so a row can
// never disagree with the layout.
#define NUM(S, m, lo, hi, d, ...) \
    number_row(#m, offsetof(S, m), kind_of_member<decltype(S::m)>(), 1, lo, hi, d __VA_OPT__(, ) __VA_ARGS__)
#define ARR(S, m, lo, hi, d)                                                                                 \
    number_row(#m "[idim1]", offsetof(S, m), kind_of_member<decltype(S::m)>(), std::extent_v<decltype(S::m)>, \
               lo, hi, d)
#define TXT(S, m, d, ...) text_row(#m, offsetof(S, m), sizeof(S::m), d __VA_OPT__(, ) __VA_ARGS__)

// Every row lies inside its structure.
template <class S, std::size_t N>
constexpr bool rows_fit(const row (&rows)[N]) {
    for (const row& r : rows) {
        const std::size_t size = r.text_size ? r.text_size : lim_kind_size(r.kind) * static_cast<std::size_t>(r.count);
        if (r.offset + size > sizeof(S) || r.count < 1) return false;
    }
    return true;
}

constexpr row k_region_rows[] = {
    TXT(one_protected_region, sname, ""),
    NUM(one_protected_region, ixcenter, -50000000, 50000000, 0),
    NUM(one_protected_region, iycenter, -50000000, 50000000, 0),
    NUM(one_protected_region, ixsize, 0, 50000000, 100000),
    NUM(one_protected_region, iysize, 0, 50000000, 100000),
    NUM(one_protected_region, iangle, 0, 65535, 0),
};
static_assert(rows_fit<one_protected_region>(k_region_rows));

constexpr row k_device_setup_rows[] = {
    TXT(device_setup, sVersion, "9.0"),
    NUM(device_setup, idevcount, 0, DEVICE_DEF_COUNT, 0),
    NUM(device_setup, imaxdevcount, 10, DEVICE_DEF_COUNT, 24),
};
static_assert(rows_fit<device_setup>(k_device_setup_rows));

constexpr row k_device_def_rows[] = {
    NUM(device_def, idev_type, 2, 7, DEVICE_WINDOW),
    NUM(device_def, iskip_time, 0, 3600, 0),
    TXT(device_def, salias, ""),
};
static_assert(rows_fit<device_def>(k_device_def_rows));

constexpr row k_archive_rows[] = {
    NUM(archive_device, isub_type, ARCHIVE_TAPE, ARCHIVE_DVD, ARCHIVE_TAPE),
};
static_assert(rows_fit<archive_device>(k_archive_rows));

constexpr row k_tape_rows[] = {
    TXT(tape_device, sdevice, ""),
};
static_assert(rows_fit<tape_device>(k_tape_rows));

constexpr row k_mo_rows[] = {
    TXT(mo_device, sMountPoint, ""),
    TXT(mo_device, sdevice, ""),
    TXT(mo_device, sdevice_raw, ""),
    NUM(mo_device, iFsType, 0, 1, 0),
};
static_assert(rows_fit<mo_device>(k_mo_rows));

constexpr row k_lda_rows[] = {
    TXT(lda_device, sDirectory, ""),
};
static_assert(rows_fit<lda_device>(k_lda_rows));

constexpr row k_dvd_rows[] = {
    TXT(dvd_device, sMountPoint, ""),
    TXT(dvd_device, sdevice, ""),
    NUM(dvd_device, iBufSize, 100, 1000, 200),
};
static_assert(rows_fit<dvd_device>(k_dvd_rows));

constexpr row k_network_rows[] = {
    NUM(network_device, ifile_format, 1, 13, 1),
    NUM(network_device, iname_format, 1, 6, 1),
    NUM(network_device, iCompress, 0, 3, 2),
    NUM(network_device, inotify_scheme, 2, 6, 2),
    NUM(network_device, icopy_scheme, 0, 4, 0),
    TXT(network_device, sdirectory, ""),
    TXT(network_device, snode_name, ""),
    NUM(network_device, iheight, 16, 5000, 480, gate::picture),
    NUM(network_device, iwidth, 16, 5000, 640, gate::picture),
    NUM(network_device, iCommandLineSyntax, 0, 1, 0, gate::pipe),
    TXT(network_device, sPipeName, "", 0, gate::pipe),
    NUM(network_device, itcpip_port, 1024, 65535, 30725, gate::tcp_port),
    TXT(network_device, sUserName, "", 0, gate::user),
    TXT(network_device, sPassword, "", LIM_HIDDEN, gate::script),
    TXT(network_device, sScriptName, "ftp", 0, gate::script),
};
static_assert(rows_fit<network_device>(k_network_rows));

constexpr row k_printer_rows[] = {
    NUM(printer_device, iheight, 0, 1100, 720),
    NUM(printer_device, iwidth, 0, 1500, 880),
    NUM(printer_device, iPaperSize, 0, 4, 0),
    TXT(printer_device, squeue, ""),
};
static_assert(rows_fit<printer_device>(k_printer_rows));

constexpr row k_window_rows[] = {
    NUM(window_device, iwidth, 240, 1500, 640),
    NUM(window_device, iheight, 240, 1100, 480),
    NUM(window_device, ixpos, 0, 2048, 10),
    NUM(window_device, iypos, 0, 2048, 10),
    NUM(window_device, imoviecnt, 0, 300, 10),
    NUM(window_device, iToolState, 0, 1, 1),
    TXT(window_device, sdisplay, ""),
};
static_assert(rows_fit<window_device>(k_window_rows));

constexpr row k_site_setup_rows[] = {
    TXT(site_setup, sVersion, "9.0"),
    NUM(site_setup, lmmap_okay, 0, 1, 1),
    NUM(site_setup, isite_number, -100000, 100000, 0),
    NUM(site_setup, imax_clients, 1, 30, 3),
};
static_assert(rows_fit<site_setup>(k_site_setup_rows));

constexpr row k_site_list_rows[] = {
    TXT(site_list, site_name16, ""),
    TXT(site_list, site_name3, ""),
    NUM(site_list, lChecked, 0, 1, 0),
};
static_assert(rows_fit<site_list>(k_site_list_rows));

constexpr row k_input_setup_rows[] = {
    TXT(input_setup, sVersion, "9.0"),
    NUM(input_setup, iInputCount, 0, INPUT_DEF_COUNT, 0),
};
static_assert(rows_fit<input_setup>(k_input_setup_rows));

constexpr row k_one_input_rows[] = {
    TXT(one_input_setup, sName, ""),
    TXT(one_input_setup, sDirectory, ""),
    TXT(one_input_setup, sPipeName, ""),
    NUM(one_input_setup, iCommandLineSyntax, 0, 1, 1),
    NUM(one_input_setup, iNotifyScheme, 2, 4, 2),
    NUM(one_input_setup, iSocketPort, 1024, 65535, 30750),
};
static_assert(rows_fit<one_input_setup>(k_one_input_rows));

constexpr row k_rtdisp_rows[] = {
    TXT(rtdisp_setup, sVersion, "9.0"),
    NUM(rtdisp_setup, lEnabled, 0, 2, 1),
    NUM(rtdisp_setup, irtd_max_bins, 2, 8168, 500),
    NUM(rtdisp_setup, iPriority, -20, 20, -4),
    NUM(rtdisp_setup, iChannelCount, 0, RTDISP_CHANNELS, 6),
};
static_assert(rows_fit<rtdisp_setup>(k_rtdisp_rows));

constexpr row k_rtdisp_channel_rows[] = {
    TXT(rtdisp_channel_setup, sXmtName, "rtd_v1_xmt"),
    TXT(rtdisp_channel_setup, sBroadcastAddress, RTDISP_DEFAULT_BROADCAST),
    NUM(rtdisp_channel_setup, iPortNum, 1024, 65535, 30730),
    NUM(rtdisp_channel_setup, iXmtDataSet, 0, 2, 0),
};
static_assert(rows_fit<rtdisp_channel_setup>(k_rtdisp_channel_rows));
static_assert(std::char_traits<char>::length(RTDISP_DEFAULT_BROADCAST) < sizeof(rtdisp_channel_setup::sBroadcastAddress));

// The day number and the day of the year are handled as signed values, as
// the text form has always had them; the layout keeps them unsigned.
static_assert(sizeof(full_time_spec::iRelDay) == 4 && sizeof(full_time_spec::iJulianDay) == 2);
constexpr row k_time_rows[] = {
    TXT(full_time_spec, sLocalTZName, ""),
    TXT(full_time_spec, sRecordTZName, ""),
    NUM(full_time_spec, tv_sec, 0, 4294967295.0, 0),
    NUM(full_time_spec, tv_usec, 0, 999999, 0),
    number_row("iRelDay", offsetof(full_time_spec, iRelDay), lim_kind::i32, 1, 0, 2147483647, 0),
    NUM(full_time_spec, iMinutesWest, -1080, 1080, 0),
    NUM(full_time_spec, iLocalWest, -1080, 1080, 0),
    number_row("iJulianDay", offsetof(full_time_spec, iJulianDay), lim_kind::i16, 1, 0, 366, 0),
};
static_assert(rows_fit<full_time_spec>(k_time_rows));

constexpr row k_agc_rows[] = {
    ARR(dsp_agc_cal, iagctable, 0, 255, 0),
    NUM(dsp_agc_cal, fsaturation, -100, 100, 0),
    NUM(dsp_agc_cal, fmargin, -100, 100, 0),
    NUM(dsp_agc_cal, fiagc_hi, -100, 100, 5),
    NUM(dsp_agc_cal, fiagc_goal, -100, 100, 3),
    NUM(dsp_agc_cal, fiagc_low, -100, 100, 1),
};
static_assert(rows_fit<dsp_agc_cal>(k_agc_rows));

constexpr row k_gain_rows[] = {
    ARR(dsp_gain_cal, fanalog_curve, -100, 100, 0),
    ARR(dsp_gain_cal, fdigital_nominal_gain, -100, 100, 0),
    ARR(dsp_gain_cal, fdigital_actual_gain, -100, 100, 0),
    ARR(dsp_gain_cal, idigital_flags, 0, 1, 1),
};
static_assert(rows_fit<dsp_gain_cal>(k_gain_rows));

#undef NUM
#undef ARR
#undef TXT

// ---- process-wide state of one kernel call ----------------------------------------

struct pending_line {
    std::string name;
    std::string value;
};

// Lines held for one part: its element-name prefix and its bytes.
struct pending_part {
    std::string prefix;
    const void* data;
    std::vector<pending_line> lines;
};

std::vector<pending_part> g_pending;

struct session {
    std::uint64_t text = 0;  // the kernel call whose batches these are
    const void* data = nullptr;
    bool last = true;             // no batch can follow this one
};
session g_session;

int g_depth = 0;           // nesting of site_setup_fields calls
bool g_all_gates = false;  // every part and element handled: finds which lines name elements

bool holding() { return !g_session.last && !g_all_gates; }

void end_session() {
    g_pending.clear();
    g_session = session{};
}

pending_part* find_pending(const char* prefix, const void* data) {
    for (pending_part& p : g_pending)
        if (p.data == data && p.prefix == prefix) return &p;
    return nullptr;
}

void hold_line(const char* prefix, const void* data, const lim_line& line) {
    pending_part* p = find_pending(prefix, data);
    if (!p) p = &g_pending.emplace_back(pending_part{prefix, data, {}});
    for (pending_line& l : p->lines)
        if (l.name == line.name) {
            l.value = line.value;  // a later batch's line wins
            return;
        }
    p->lines.push_back({line.name, line.value});
}

// Whether name belongs to the member whose prefix is given.
bool is_under(const char* name, const std::string& prefix) {
    return std::strncmp(name, prefix.c_str(), prefix.size()) == 0 && name[prefix.size()] == '.';
}

// ---- visitors and members -----------------------------------------------------------

using visitor = void (*)(lim_visit& v, void* data);

struct structure_entry {
    const char* name;
    visitor visit;
};
const structure_entry* find_structure(const char* name);

std::string member_prefix(const char* prefix, const char* member, int index) {
    std::string p = prefix;
    p += '.';
    p += member;
    if (index >= 0) {
        p += '[';
        p += std::to_string(index);
        p += ']';
    }
    return p;
}

// A member (entry index of an array of members, index >= 0): lim_member,
// except that under the reading opcodes a member with held lines is
// visited even when the batch does not name it.
void member(lim_visit& v, lim_field_function fn, const char* structure, const char* name, int index, void* data) {
    if (!lim_is_read(v.op) || g_pending.empty()) {
        lim_member(v, fn, structure, name, index, data);
        return;
    }
    const std::string prefix = member_prefix(v.prefix, name, index);
    if (!lim_lines_under(v.lines(), prefix.c_str()) && !find_pending(prefix.c_str(), data)) return;
    const status_code s = fn(structure, data, v.op, prefix.c_str(), v.io);
    if (s != STATUS_OK) v.status = s;
}

struct net_gates {
    std::uint8_t file_format;
    std::uint8_t notify_scheme;
    std::uint8_t copy_scheme;
};

bool gate_open(gate g, const net_gates& n) {
    switch (g) {
    case gate::always: return true;
    case gate::picture: return n.file_format == 3 || (n.file_format >= 7 && n.file_format <= 13);
    case gate::pipe: return n.file_format == 12;
    case gate::tcp_port: return n.notify_scheme == 4 || n.notify_scheme == 6;
    case gate::user: return n.copy_scheme >= 2 && n.copy_scheme <= 4;
    case gate::script: return n.copy_scheme == 3;
    }
    return false;
}

void visit_row(lim_visit& v, unsigned char* base, const row& r) {
    unsigned char* p = base + r.offset;
    if (r.text_size) {
        lim_string_element(v, r.field, 0, 0, reinterpret_cast<char*>(p), r.text_size, r.text_def, r.flags);
        return;
    }
    const std::size_t step = lim_kind_size(r.kind);
    for (int i = 0; i < r.count; ++i)
        lim_number_element(v, r.field, i, 0, p + step * static_cast<std::size_t>(i), r.kind, r.minimum, r.maximum,
                           r.def, r.flags);
}

template <std::size_t N>
void visit_rows(lim_visit& v, void* data, const row (&rows)[N]) {
    for (const row& r : rows) visit_row(v, static_cast<unsigned char*>(data), r);
}

template <const row* Rows, std::size_t N>
void plain_visitor(lim_visit& v, void* data) {
    for (std::size_t k = 0; k < N; ++k) visit_row(v, static_cast<unsigned char*>(data), Rows[k]);
}
#define PLAIN(rows) plain_visitor<rows, std::size(rows)>

void visit_network(lim_visit& v, void* data) {
    auto* n = static_cast<network_device*>(data);
    const net_gates at_start{n->ifile_format, n->inotify_scheme, n->icopy_scheme};
    for (const row& r : k_network_rows) {
        bool open = true;
        if (r.when != gate::always && !g_all_gates && v.op != LIM_DEFAULT) {
            // A read goes by the values just read, which stand before
            // these rows; every other opcode by the values it started from.
            // Defaults are given to every element, so an element whose
            // condition a later change meets holds a value in its range.
            const net_gates now{n->ifile_format, n->inotify_scheme, n->icopy_scheme};
            open = gate_open(r.when, lim_is_read(v.op) ? now : at_start);
        }
        if (open) {
            visit_row(v, static_cast<unsigned char*>(data), r);
        } else if (lim_is_read(v.op) && holding()) {
            // Its condition may still be met by a later batch.
            const char* name = lim_element_name(v.prefix, r.field, 0, 0);
            if (const lim_line* line = lim_find_line(v.lines(), name)) hold_line(v.prefix, data, *line);
        }
    }
}

// ---- unions ---------------------------------------------------------------------------

struct part_choice {
    std::uint8_t selector;
    const char* structure;
    const char* member;  // name under the union's owner
};

constexpr part_choice k_device_parts[] = {
    {DEVICE_PRINTER, "printer_device", "dsi.printer"},
    {DEVICE_WINDOW, "window_device", "dsi.window"},
    {DEVICE_ARCHIVE, "archive_device", "dsi.archive"},
    {DEVICE_NETWORK, "network_device", "dsi.network"},
};

constexpr part_choice k_archive_parts[] = {
    {ARCHIVE_TAPE, "tape_device", "asi.Tape"},
    {ARCHIVE_MO, "mo_device", "asi.Mo"},
    {ARCHIVE_LDA, "lda_device", "asi.Lda"},
    {ARCHIVE_DVD, "dvd_device", "asi.Dvd"},
};

template <std::size_t N>
const part_choice* chosen(const part_choice (&parts)[N], std::uint8_t selector) {
    for (const part_choice& p : parts)
        if (p.selector == selector) return &p;
    return nullptr;
}

// The opcode on the part alone (no stream, no names worth keeping).
void visit_part(const part_choice& p, lim_opcode op, void* part) {
    lim_visit pv{op, p.structure, nullptr};
    find_structure(p.structure)->visit(pv, part);
}

// The union of size bytes now selects p: cleared and defaulted, then set to
// the minimum or maximum when that is the opcode in progress.
void renew_part(const part_choice* p, lim_opcode op, void* part, std::size_t size) {
    if (!p) return;  // a type without a part keeps its bytes
    std::memset(part, 0, size);
    visit_part(*p, LIM_DEFAULT, part);
    if (op == LIM_MINIMUM || op == LIM_MAXIMUM) visit_part(*p, op, part);
}

// The lines of the batch that name elements of a part not selected now,
// held for a later batch that may select it. Which lines name elements is
// found by reading them into a scratch part with every gate open.
void hold_part(lim_visit& v, const part_choice& p, void* part) {
    lim_line_table* t = v.lines();
    const std::string prefix = member_prefix(v.prefix, p.member, -1);
    if (!lim_lines_under(t, prefix.c_str())) return;
    std::vector<lim_line*> unused;
    for (int k = 0; k < t->count; ++k)
        if (!t->lines[k].used && is_under(t->lines[k].name, prefix)) unused.push_back(&t->lines[k]);
    alignas(8) unsigned char scratch[DEVICE_PART_SIZE] = {};
    static_assert(sizeof(archive_part) <= sizeof scratch);
    g_all_gates = true;
    lim_visit sv{LIM_READ, prefix.c_str(), t};
    find_structure(p.structure)->visit(sv, scratch);
    g_all_gates = false;
    for (lim_line* l : unused)
        if (l->used) hold_line(prefix.c_str(), part, *l);
}

// A union owner's selector and parts: sel_before is the selector as the
// opcode found it, selector the field after its row was visited.
template <std::size_t N>
void visit_union(lim_visit& v, const part_choice (&parts)[N], std::uint8_t sel_before, const std::uint8_t& selector,
                 void* part, std::size_t size) {
    const bool read = lim_is_read(v.op);
    if (read && !g_all_gates && selector != sel_before) renew_part(chosen(parts, selector), LIM_DEFAULT, part, size);
    const std::uint8_t decides = read ? selector : sel_before;
    for (const part_choice& p : parts) {
        if (g_all_gates || p.selector == decides)
            member(v, site_setup_fields, p.structure, p.member, -1, part);
        else if (read && holding())
            hold_part(v, p, part);
    }
    const bool sets_values = v.op == LIM_MINIMUM || v.op == LIM_MAXIMUM || v.op == LIM_DEFAULT || v.op == LIM_CLAMP;
    if (sets_values && selector != sel_before) renew_part(chosen(parts, selector), v.op, part, size);
}

void visit_device_def(lim_visit& v, void* data) {
    auto* d = static_cast<device_def*>(data);
    const std::uint8_t before = d->idev_type;
    visit_rows(v, d, k_device_def_rows);
    visit_union(v, k_device_parts, before, d->idev_type, &d->dsi, sizeof d->dsi);
}

void visit_archive(lim_visit& v, void* data) {
    auto* a = static_cast<archive_device*>(data);
    const std::uint8_t before = a->isub_type;
    visit_rows(v, a, k_archive_rows);
    visit_union(v, k_archive_parts, before, a->isub_type, &a->asi, sizeof a->asi);
}

// ---- structures with members ------------------------------------------------------------

void visit_nalo_setup(lim_visit& v, void* data) {
    auto* s = static_cast<nalo_setup*>(data);
    member(v, setup_fields, "misc_setup", "misc", -1, &s->misc);
    member(v, site_setup_fields, "protect_setup", "protect", -1, &s->protect);
    member(v, site_setup_fields, "device_setup", "device", -1, &s->device);
    member(v, site_setup_fields, "site_setup", "Site", -1, &s->Site);
    member(v, site_setup_fields, "input_setup", "Input", -1, &s->Input);
}

void visit_protect(lim_visit& v, void* data) {
    auto* p = static_cast<protect_setup*>(data);
    for (int i = 0; i < PROTECTED_REGIONS; ++i)
        member(v, site_setup_fields, "one_protected_region", "protected_regions", i, &p->protected_regions[i]);
}

void visit_device_setup(lim_visit& v, void* data) {
    auto* d = static_cast<device_setup*>(data);
    visit_rows(v, d, k_device_setup_rows);
    const int n = lim_visit_count(v.op, d->idevcount, DEVICE_DEF_COUNT);
    for (int i = 0; i < n; ++i) member(v, site_setup_fields, "device_def", "def", i, &d->def[i]);
}

void visit_site_setup(lim_visit& v, void* data) {
    auto* s = static_cast<site_setup*>(data);
    visit_rows(v, s, k_site_setup_rows);
    for (int i = 0; i < SITE_LIST_ENTRIES; ++i) member(v, site_setup_fields, "site_list", "sites", i, &s->sites[i]);
}

void visit_input_setup(lim_visit& v, void* data) {
    auto* s = static_cast<input_setup*>(data);
    visit_rows(v, s, k_input_setup_rows);
    const int n = lim_visit_count(v.op, s->iInputCount, INPUT_DEF_COUNT);
    for (int i = 0; i < n; ++i) member(v, site_setup_fields, "one_input_setup", "Def", i, &s->Def[i]);
}

// A string alias (reading opcodes only): read into target when named.
void string_alias(lim_visit& v, const char* field, char* target, std::size_t size) {
    if (!lim_is_read(v.op)) return;
    const char* name = lim_element_name(v.prefix, field, 0, 0);
    if (const lim_line* line = lim_find_line(v.lines(), name)) lim_string_read(target, size, line, &v.status, v.op, 0);
}

void visit_rtdisp(lim_visit& v, void* data) {
    auto* r = static_cast<rtdisp_setup*>(data);
    visit_rows(v, r, k_rtdisp_rows);
    for (int i = 0; i < RTDISP_CHANNELS; ++i)
        member(v, site_setup_fields, "rtdisp_channel_setup", "Channel", i, &r->Channel[i]);
    // The single-channel names of the older layout, read after the
    // channels so that they win.
    string_alias(v, "sXmtName", r->Channel[0].sXmtName, sizeof r->Channel[0].sXmtName);
    std::uint32_t port = 0;
    if (lim_alias(v, "irtd_port", 0, 0, port, 1024, 65535))
        for (int i = 0; i < RTDISP_PORT_ALIAS_CHANNELS; ++i) r->Channel[i].iPortNum = port;
    static constexpr const char* k_broadcast[RTDISP_BROADCAST_ALIAS_CHANNELS] = {
        "sBroadcastAddress1", "sBroadcastAddress2", "sBroadcastAddress3"};
    for (int i = 0; i < RTDISP_BROADCAST_ALIAS_CHANNELS; ++i)
        string_alias(v, k_broadcast[i], r->Channel[i].sBroadcastAddress, sizeof r->Channel[i].sBroadcastAddress);
}

void visit_time(lim_visit& v, void* data) {
    auto* t = static_cast<full_time_spec*>(data);
    member(v, setup_fields, "ymds_time", "Ymds", -1, &t->Ymds);
    visit_rows(v, t, k_time_rows);
}

constexpr structure_entry k_structures[] = {
    {"nalo_setup", visit_nalo_setup},
    {"protect_setup", visit_protect},
    {"one_protected_region", PLAIN(k_region_rows)},
    {"device_setup", visit_device_setup},
    {"device_def", visit_device_def},
    {"archive_device", visit_archive},
    {"tape_device", PLAIN(k_tape_rows)},
    {"mo_device", PLAIN(k_mo_rows)},
    {"lda_device", PLAIN(k_lda_rows)},
    {"dvd_device", PLAIN(k_dvd_rows)},
    {"network_device", visit_network},
    {"printer_device", PLAIN(k_printer_rows)},
    {"window_device", PLAIN(k_window_rows)},
    {"site_setup", visit_site_setup},
    {"site_list", PLAIN(k_site_list_rows)},
    {"input_setup", visit_input_setup},
    {"one_input_setup", PLAIN(k_one_input_rows)},
    {"rtdisp_setup", visit_rtdisp},
    {"rtdisp_channel_setup", PLAIN(k_rtdisp_channel_rows)},
    {"full_time_spec", visit_time},
    {"dsp_agc_cal", PLAIN(k_agc_rows)},
    {"dsp_gain_cal", PLAIN(k_gain_rows)},
};
#undef PLAIN

const structure_entry* find_structure(const char* name) {
    for (const structure_entry& e : k_structures)
        if (std::strcmp(e.name, name) == 0) return &e;
    return nullptr;
}

// ---- held lines applied ------------------------------------------------------------------

struct table_line {
    const char* name;
    const char* value;
    lim_line* from;  // the batch's own line, or null for a held one
};

// A line table of the given lines (at most one batch), sorted as
// setup_limits sorts: by name, equal names in the given order.
std::unique_ptr<lim_line_table> table_of(const std::vector<table_line>& lines) {
    auto t = std::make_unique<lim_line_table>();
    for (const table_line& l : lines) {
        lim_line& m = t->lines[t->count];
        m.name_offset = t->text.size();
        t->text.insert(t->text.end(), l.name, l.name + std::strlen(l.name) + 1);
        m.value_offset = t->text.size();
        t->text.insert(t->text.end(), l.value, l.value + std::strlen(l.value) + 1);
        m.order = static_cast<std::uint32_t>(t->count);
        m.used = 0;
        ++t->count;
    }
    for (int k = 0; k < t->count; ++k) {
        t->lines[k].name = t->text.data() + t->lines[k].name_offset;
        t->lines[k].value = t->text.data() + t->lines[k].value_offset;
        t->sorted[k] = &t->lines[k];
    }
    std::sort(t->sorted, t->sorted + t->count, [](const lim_line* a, const lim_line* b) {
        const int r = std::strcmp(a->name, b->name);
        return r < 0 || (r == 0 && a->order < b->order);
    });
    return t;
}

// Visits data with lines in place of the batch; the batch's own lines that
// the visit takes are marked in the batch too.
void visit_lines(const structure_entry& e, lim_visit& v, void* data, const std::vector<table_line>& lines) {
    const auto t = table_of(lines);
    lim_visit tv{v.op, v.prefix, t.get()};
    e.visit(tv, data);
    if (tv.status != STATUS_OK) v.status = tv.status;
    for (std::size_t k = 0; k < lines.size(); ++k)
        if (lines[k].from && t->lines[k].used) lines[k].from->used = 1;
}

// Visits data with its held lines placed before the batch's own lines under
// the same prefix, so that a later line of the same name wins.
void visit_with_held(const structure_entry& e, lim_visit& v, void* data, const pending_part& held) {
    lim_line_table* t = v.lines();
    const std::string prefix = v.prefix;
    std::vector<table_line> own, lines;
    for (int k = 0; k < t->count; ++k)
        if (is_under(t->lines[k].name, prefix)) own.push_back({t->lines[k].name, t->lines[k].value, &t->lines[k]});
    // Held lines are one per element name of one part, far fewer than a batch.
    for (const pending_line& l : held.lines)
        if (std::none_of(own.begin(), own.end(), [&](const table_line& o) { return l.name == o.name; }))
            lines.push_back({l.name.c_str(), l.value.c_str(), nullptr});
    if (lines.size() + own.size() > static_cast<std::size_t>(LIM_BATCH_LINES)) {
        // A batch naming one part a hundred times over: the held lines go
        // first, on their own.
        visit_lines(e, v, data, lines);
        e.visit(v, data);
        return;
    }
    lines.insert(lines.end(), own.begin(), own.end());
    visit_lines(e, v, data, lines);
}

// ---- the first level of a kernel call -----------------------------------------------------

void begin_call(lim_opcode op, const void* data, const void* io) {
    if (!lim_is_read(op) || !io) {
        end_session();
        return;
    }
    const auto* t = static_cast<const lim_line_table*>(io);
    if (t->text_number != g_session.text || data != g_session.data || t->text_number == 0) {
        g_pending.clear();
        g_session.text = t->text_number;
        g_session.data = data;
    }
    g_session.last = t->last;
}

void end_call(lim_opcode op, const void* io, status_code* status) {
    if (!lim_is_read(op) || !io) return;
    const auto* t = static_cast<const lim_line_table*>(io);
    const bool checked = op == LIM_READ_CHECKED || op == LIM_MODIFY;
    bool ends = g_session.last || *status != STATUS_OK;
    if (checked)
        for (int k = 0; k < t->count && !ends; ++k) ends = !t->lines[k].used;  // the kernel stops here
    if (!ends) return;
    if (checked && *status == STATUS_OK && g_session.last) {
        for (const pending_part& p : g_pending) {
            if (p.lines.empty()) continue;
            // Lines whose part no batch selected name no element handled.
            *status = status_with_args(LIM_UNKNOWN_ELEMENT, 2, "%s", p.lines.front().name.c_str());
            signal_message0(*status);
            break;
        }
    }
    end_session();
}

struct depth_scope {
    depth_scope() { ++g_depth; }
    ~depth_scope() { --g_depth; }
    depth_scope(const depth_scope&) = delete;
    depth_scope& operator=(const depth_scope&) = delete;
};

}  // namespace

status_code site_setup_fields(const char* structure, void* data, lim_opcode op, const char* prefix, void* io) {
    const structure_entry* e = find_structure(structure);
    if (!e) return lim_unknown_structure(structure);
    const bool first_level = g_depth == 0;
    depth_scope depth;
    if (first_level) begin_call(op, data, io);
    lim_visit v{op, prefix, io};
    pending_part* held = lim_is_read(op) && !g_pending.empty() ? find_pending(prefix, data) : nullptr;
    if (held) {
        const pending_part taken = std::move(*held);
        g_pending.erase(g_pending.begin() + (held - g_pending.data()));
        visit_with_held(*e, v, data, taken);
    } else {
        e->visit(v, data);
    }
    if (first_level) end_call(op, io, &v.status);
    return v.status;
}
