// Status texts and the report path.
//
// Owns the process-wide report state: the argument-text ring (31 slots), the
// facility registry, the installed message hook and the 160-byte text buffer
// of message_to_text. Every library writes the ring (status_with_args,
// errno_status) and reads it back when a status is turned into text; each
// library registers its facility's text function once at start-up.
//
// No lock guards any of it, on purpose: reports are also made from signal
// handlers, which run on top of whatever report the interrupted code was
// making, and a lock there could only deadlock. Instead:
//  - a ring slot is claimed with one compare-and-swap of the next index, so
//    an interrupting report always takes a different slot;
//  - each slot carries a sequence count (odd while being written); a reader
//    that sees it change while copying reports "Text-Lost", as it would for a
//    slot reused by a later status;
//  - the registry array is replaced whole (pointer first, then count) and is
//    only grown at start-up, before any handler is installed;
//  - the report to standard error is formatted on the stack, so a report
//    never clobbers a text a caller just got from message_to_text.
#include "services/status.h"

#include <errno.h>
#include <libintl.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace {

// ---- argument ring ---------------------------------------------------------

constexpr int k_ring_slots = 31;       // slot numbers 1-31 fit bits 11-15
constexpr int k_slot_text = 240;       // 239 characters and the NUL
constexpr status_code k_slot_mask = 0xF800;

struct message_arg_slot {
    std::atomic<std::uint32_t> seq{0};  // odd while the slot is being written
    std::uint16_t facility = 0;         // status >> 16 of the owner
    std::uint16_t number = 0;           // status & 0x7FF of the owner
    char text[k_slot_text] = {};
};

struct message_arg_ring {
    message_arg_slot slots[k_ring_slots];
    std::atomic<std::int32_t> next{0};
};
static_assert(std::atomic<std::int32_t>::is_always_lock_free, "ring index must be lock-free");
static_assert(std::atomic<std::uint32_t>::is_always_lock_free, "slot sequence must be lock-free");

message_arg_ring g_ring;

// Claims one slot index. One CAS publishes the claim, so a report from a
// signal handler that interrupts this one gets the following index.
int claim_ring_index() {
    std::int32_t found = g_ring.next.load();
    std::int32_t k;
    std::int32_t next;
    do {
        k = (found >= 0 && found < k_ring_slots) ? found : 0;
        next = (k >= k_ring_slots - 1) ? 0 : k + 1;
    } while (!g_ring.next.compare_exchange_weak(found, next));
    return k;
}

void write_slot(int k, status_code status, const char* text) {
    message_arg_slot& slot = g_ring.slots[k];
    slot.seq.fetch_add(1);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot.facility = static_cast<std::uint16_t>(status >> 16);
    slot.number = static_cast<std::uint16_t>(status & 0x7FF);
    std::size_t n = std::strlen(text);
    if (n > k_slot_text - 1) n = k_slot_text - 1;
    std::memcpy(slot.text, text, n);
    slot.text[n] = '\0';
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot.seq.fetch_add(1);
}

// Copies slot s-1's text into out when it still belongs to status; false
// when it was reused (or is being rewritten underneath us).
bool read_slot(unsigned s, status_code status, char (&out)[k_slot_text]) {
    const message_arg_slot& slot = g_ring.slots[s - 1];
    std::uint32_t before = slot.seq.load();
    if (before & 1) return false;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    bool mine = slot.facility == static_cast<std::uint16_t>(status >> 16) &&
                slot.number == static_cast<std::uint16_t>(status & 0x7FF);
    if (mine) {
        std::memcpy(out, slot.text, sizeof out);
        out[k_slot_text - 1] = '\0';
    }
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return mine && slot.seq.load() == before;
}

// ---- facility registry -----------------------------------------------------

struct facility_entry {
    std::uint32_t facility;  // facility << 16, as it sits in a status
    facility_text_fn fn;
};

std::atomic<facility_entry*> g_facilities{nullptr};
std::atomic<std::int32_t> g_facility_count{0};

std::atomic<message_hook> g_hook{nullptr};

// The buffer behind message_to_text; valid until the next call.
char g_text_buffer[160];

// ---- formatting ------------------------------------------------------------

// Width and precision are clamped: the output is bounded anyway, and a huge
// width would only make snprintf work (or fail with EOVERFLOW) for nothing.
constexpr int k_max_field = 255;

enum class conv_class { integer, real, text, pointer, percent, unknown };

struct directive {
    char flags[8] = {};
    int nflags = 0;
    bool width_star = false;
    int width = 0;
    bool has_prec = false;
    bool prec_star = false;
    int prec = 0;
    char conv = '\0';         // '\0' when the format ended inside the directive
    const char* end = nullptr;  // first character after the directive
};

int read_field_number(const char*& p) {
    int v = 0;
    while (*p >= '0' && *p <= '9') {
        if (v <= k_max_field) v = v * 10 + (*p - '0');
        ++p;
    }
    return v > k_max_field ? k_max_field : v;
}

// p points just past the '%'.
directive parse_directive(const char* p) {
    directive d;
    while (*p && std::strchr("-+ #0'", *p)) {
        if (!std::memchr(d.flags, *p, static_cast<std::size_t>(d.nflags)) && d.nflags < 7)
            d.flags[d.nflags++] = *p;
        ++p;
    }
    if (*p == '*') {
        d.width_star = true;
        ++p;
    } else {
        d.width = read_field_number(p);
    }
    if (*p == '.') {
        ++p;
        d.has_prec = true;
        if (*p == '*') {
            d.prec_star = true;
            ++p;
        } else {
            d.prec = read_field_number(p);
        }
    }
    while (*p && std::strchr("hlLqjzt", *p)) ++p;
    d.conv = *p;
    d.end = *p ? p + 1 : p;
    return d;
}

conv_class classify(char c) {
    switch (c) {
    case 'd': case 'i': case 'u': case 'o': case 'x': case 'X': case 'c':
        return conv_class::integer;
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        return conv_class::real;
    case 's':
        return conv_class::text;
    case 'p':
        return conv_class::pointer;
    case '%':
        return conv_class::percent;
    default:
        return conv_class::unknown;
    }
}

// Output cursor over the caller's buffer; everything stays within size - 1.
struct sink {
    char* out;
    std::size_t size;
    std::size_t pos = 0;

    std::size_t room() const { return size - pos; }  // includes the NUL's byte

    void put(char c) {
        if (pos + 1 < size) out[pos++] = c;
    }
    void put(const char* s, std::size_t n) {
        for (std::size_t i = 0; i < n && pos + 1 < size; ++i) out[pos++] = s[i];
    }
    template <class... A>
    void print(const char* fmt, A... args) {
        if (room() <= 1) return;
        int n = std::snprintf(out + pos, room(), fmt, args...);
        if (n <= 0) {
            out[pos] = '\0';
            return;
        }
        std::size_t w = static_cast<std::size_t>(n);
        pos += w < room() ? w : room() - 1;
    }
};

long long to_signed(const message_value& v) {
    switch (v.k) {
    case message_value::kind::sint:
        return v.i;
    case message_value::kind::uint:
        return v.u > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(v.u);
    case message_value::kind::real:
        if (std::isnan(v.d)) return 0;
        if (v.d >= 9.2e18) return LLONG_MAX;
        if (v.d <= -9.2e18) return LLONG_MIN;
        return static_cast<long long>(v.d);
    default:
        return 0;
    }
}

// Sub-format "%<flags>*[.*]<length><conv>", keeping only the flags that the
// final conversion defines, so snprintf never sees an undefined combination.
void build_subformat(char (&sf)[24], const directive& d, const char* length, char conv, bool prec) {
    const char* allowed;
    switch (conv) {
    case 'd': case 'i': allowed = "-+ 0'"; break;
    case 'u': allowed = "-0'"; break;
    case 'o': case 'x': case 'X': allowed = "-#0"; break;
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
        allowed = "-+ #0'";
        break;
    default: allowed = "-"; break;
    }
    std::size_t n = 0;
    sf[n++] = '%';
    for (int i = 0; i < d.nflags; ++i)
        if (std::strchr(allowed, d.flags[i])) sf[n++] = d.flags[i];
    sf[n++] = '*';
    if (prec) {
        sf[n++] = '.';
        sf[n++] = '*';
    }
    for (const char* l = length; *l; ++l) sf[n++] = *l;
    sf[n++] = conv;
    sf[n] = '\0';
}

void emit_text(sink& out, const directive& d, int width, int prec, const char* s) {
    char sf[24];
    build_subformat(sf, d, "", 's', prec >= 0);
    if (prec >= 0)
        out.print(sf, width, prec, s);
    else
        out.print(sf, width, s);
}

void emit_signed(sink& out, const directive& d, int width, int prec, char conv, long long v) {
    char sf[24];
    build_subformat(sf, d, "ll", conv, prec >= 0);
    if (prec >= 0)
        out.print(sf, width, prec, v);
    else
        out.print(sf, width, v);
}

void emit_unsigned(sink& out, const directive& d, int width, int prec, char conv, unsigned long long v) {
    char sf[24];
    build_subformat(sf, d, "ll", conv, prec >= 0);
    if (prec >= 0)
        out.print(sf, width, prec, v);
    else
        out.print(sf, width, v);
}

void emit_real(sink& out, const directive& d, int width, int prec, char conv, double v) {
    char sf[24];
    build_subformat(sf, d, "", conv, prec >= 0);
    if (prec >= 0)
        out.print(sf, width, prec, v);
    else
        out.print(sf, width, v);
}

void emit_value(sink& out, const directive& d, int width, int prec, const message_value& v) {
    using kind = message_value::kind;
    const char c = d.conv;
    if (v.k == kind::none) return;
    if (v.k == kind::text) {
        const char* s = v.s ? v.s : "";
        if (c == 's') {
            emit_text(out, d, width, prec, s);
        } else if (c == 'c') {
            if (*s) {
                char one[2] = {*s, '\0'};
                emit_text(out, d, width, -1, one);
            }
        } else if (c == 'p') {
            char sf[24];
            build_subformat(sf, d, "", 'p', false);
            out.print(sf, width, static_cast<const void*>(s));
        } else {
            // A text under a numeric conversion prints the text: the reader
            // learns more from it than from a 0.
            emit_text(out, d, width, -1, s);
        }
        return;
    }
    switch (c) {
    case 'd': case 'i':
        if (v.k == kind::uint && v.u > static_cast<unsigned long long>(LLONG_MAX))
            emit_unsigned(out, d, width, prec, 'u', v.u);
        else
            emit_signed(out, d, width, prec, c, to_signed(v));
        break;
    case 'u': case 'o': case 'x': case 'X': {
        unsigned long long u;
        if (v.k == kind::uint) {
            u = v.u;
        } else {
            long long i = to_signed(v);
            // A negative int shows as the 32-bit word it was, as in C.
            u = (i < 0 && i >= INT_MIN) ? static_cast<std::uint32_t>(i) : static_cast<unsigned long long>(i);
        }
        emit_unsigned(out, d, width, prec, c, u);
        break;
    }
    case 'c': {
        unsigned char ch = static_cast<unsigned char>(to_signed(v));
        if (ch) {
            char sf[24];
            build_subformat(sf, d, "", 'c', false);
            out.print(sf, width, static_cast<int>(ch));
        }
        break;
    }
    case 's':
        if (v.k == kind::real)
            emit_real(out, d, width, -1, 'g', v.d);
        else if (v.k == kind::uint)
            emit_unsigned(out, d, width, -1, 'u', v.u);
        else
            emit_signed(out, d, width, -1, 'd', v.i);
        break;
    case 'p':
        if (v.k == kind::real) {
            emit_real(out, d, width, -1, 'g', v.d);
        } else {
            char sf[24];
            build_subformat(sf, d, "", 'p', false);
            std::uintptr_t bits = v.k == kind::uint ? static_cast<std::uintptr_t>(v.u)
                                                    : static_cast<std::uintptr_t>(v.i);
            out.print(sf, width, reinterpret_cast<const void*>(bits));
        }
        break;
    default: {  // real conversions
        double x = v.k == kind::real ? v.d
                 : v.k == kind::uint ? static_cast<double>(v.u)
                                     : static_cast<double>(v.i);
        emit_real(out, d, width, prec, c, x);
        break;
    }
    }
}

// Appends the (bounded) text to buf at len, leaving room for the NUL.
void append_bounded(char* buf, std::size_t cap, std::size_t& len, const char* s) {
    while (*s && len < cap) buf[len++] = *s++;
}

}  // namespace

// ---- formatting ------------------------------------------------------------

std::size_t format_message_values(char* out, std::size_t size, const char* format, int count,
                                  const message_value* values) {
    if (!out || size == 0) return 0;
    sink o{out, size};
    if (!values || count < 0) count = 0;
    int next = 0;
    auto take = [&]() -> const message_value* { return next < count ? &values[next++] : nullptr; };

    for (const char* p = format ? format : ""; *p && o.pos + 1 < size;) {
        if (*p != '%') {
            o.put(*p++);
            continue;
        }
        directive d = parse_directive(p + 1);
        conv_class cls = classify(d.conv);
        if (cls == conv_class::percent) {
            o.put('%');
            p = d.end;
            continue;
        }
        if (cls == conv_class::unknown) {  // also a format cut inside a directive
            o.put(p, static_cast<std::size_t>(d.end - p));
            p = d.end;
            continue;
        }
        int width = d.width;
        bool left = false;
        if (d.width_star) {
            const message_value* w = take();
            long long wv = w ? to_signed(*w) : 0;
            if (wv < 0) {
                left = true;
                wv = wv < -k_max_field ? k_max_field : -wv;
            }
            width = wv > k_max_field ? k_max_field : static_cast<int>(wv);
        }
        int prec = -1;
        if (d.has_prec) {
            prec = d.prec;
            if (d.prec_star) {
                const message_value* pv = take();
                long long x = pv ? to_signed(*pv) : -1;
                prec = x < 0 ? -1 : (x > k_max_field ? k_max_field : static_cast<int>(x));
            }
        }
        if (left && !std::memchr(d.flags, '-', static_cast<std::size_t>(d.nflags)) && d.nflags < 7)
            d.flags[d.nflags++] = '-';
        if (const message_value* v = take()) emit_value(o, d, width, prec, *v);
        p = d.end;
    }
    out[o.pos] = '\0';
    return o.pos;
}

namespace {
// Kinds a format asks for, in order; false when it holds an unknown
// conversion (or ends inside one).
bool conversion_kinds(const char* f, std::string& kinds) {
    for (const char* p = f; *p;) {
        if (*p++ != '%') continue;
        directive d = parse_directive(p);
        conv_class cls = classify(d.conv);
        if (cls == conv_class::unknown) return false;
        p = d.end;
        if (cls == conv_class::percent) continue;
        if (d.width_star) kinds += 'i';
        if (d.prec_star) kinds += 'i';
        kinds += cls == conv_class::integer ? 'i' : cls == conv_class::real ? 'r'
               : cls == conv_class::text    ? 's' : 'p';
    }
    return true;
}
}  // namespace

int formats_agree(const char* translated, const char* builtin) {
    if (!translated || !builtin) return 0;
    std::string a, b;
    if (!conversion_kinds(translated, a) || !conversion_kinds(builtin, b)) return 0;
    return a == b ? 1 : 0;
}

const char* catalogue_text(const char* domain, const char* builtin) {
    // The empty msgid would fetch the catalogue's header entry.
    if (!builtin || !*builtin) return builtin;
    const char* t = dgettext(domain, builtin);
    if (!t || t == builtin) return builtin;
    return formats_agree(t, builtin) ? t : builtin;
}

// ---- argument ring ---------------------------------------------------------

status_code save_message_args_v(status_code status, int count, const message_value* args) {
    status &= ~k_slot_mask;
    count &= 0xFFFF;
    if (!args) count = 0;
    const char* format = "";
    if (count > 0 && args[0].k == message_value::kind::text && args[0].s) format = args[0].s;
    char text[k_slot_text];
    format_message_values(text, sizeof text, format, count > 0 ? count - 1 : 0, count > 0 ? args + 1 : nullptr);
    int k = claim_ring_index();
    write_slot(k, status, text);
    return status | (static_cast<status_code>(k + 1) << 11);
}

status_code status_with_args_v(status_code status, int count, const message_value* args) {
    if ((count & 0xFFFF) == 0) return status;
    return save_message_args_v(status, count, args);
}

status_code errno_status0(int err) {
    return 0x6A0000u | (static_cast<status_code>(err) & 0x7FF);
}

status_code errno_status_v(int err, int count, const message_value* args) {
    status_code s = errno_status0(err);
    int n = count & 0xFFFF;
    if (n > 4) n = 4;
    return n > 0 ? save_message_args_v(s, n, args) : s;
}

int is_errno_status(status_code status, int err) {
    return status_facility(status) == 0x6A && status_number(status) == (static_cast<unsigned>(err) & 0x7FF);
}

// ---- texts -----------------------------------------------------------------

char* message_to_text_r(status_code status, char* buffer, std::size_t size, int count,
                        const message_value* values) {
    if (!buffer || size == 0) return buffer;
    // With no value list there is nothing to list or fill.
    int n = values ? (count & 0xFFFF) : 0;

    // The scratch areas live on the stack, so formatting needs no allocation
    // and is usable from a signal handler.
    char format[160];
    if (const char* text = facility_text_lookup(status)) {
        std::size_t len = std::strlen(text);
        if (len > sizeof format - 1) len = sizeof format - 1;
        std::memcpy(format, text, len);
        format[len] = '\0';
    } else {
        int len = std::snprintf(format, sizeof format, "Signal string missing for message #%d, Facility #%d",
                                static_cast<int>(status_number(status)), static_cast<int>(status_facility(status)));
        std::size_t at = static_cast<std::size_t>(len);
        for (int i = 0; i < n && at <= 153; ++i) {
            std::memcpy(format + at, ", %d", 4);
            at += 4;
        }
        format[at++] = '.';
        format[at] = '\0';
    }

    char message[160];
    format_message_values(message, sizeof message, format, n, values);

    const std::size_t cap = size - 1;
    std::size_t len = 0;
    append_bounded(buffer, cap, len, message);
    if (unsigned s = status_slot(status)) {
        char arg[k_slot_text];
        append_bounded(buffer, cap, len, " <");
        append_bounded(buffer, cap, len, read_slot(s, status, arg) ? arg : "Text-Lost");
        append_bounded(buffer, cap, len, ">");
    }
    buffer[len] = '\0';
    if (len >= 3 && buffer[len - 1] == '\n') buffer[--len] = '\0';
    return buffer;
}

const char* message_to_text(status_code status, int count, const message_value* values) {
    return message_to_text_r(status, g_text_buffer, sizeof g_text_buffer, count, values);
}

// ---- reports ---------------------------------------------------------------

int signal_message_v(status_code status, report_flags flags, const message_value* values) {
    if (message_hook hook = g_hook.load()) return hook(status, flags, values);
    int count = static_cast<int>(flags & REPORT_COUNT_MASK);
    if (count > 4) count = 4;
    char line[161];  // 159 characters, the newline and the NUL
    message_to_text_r(status, line, 160, count, values);
    std::size_t len = std::strlen(line);
    line[len++] = '\n';
    // One write, so that the line is not interleaved with another process's.
    ssize_t w;
    do {
        w = write(STDERR_FILENO, line, len);
    } while (w < 0 && errno == EINTR);
    return static_cast<int>(w);
}

void set_message_hook(message_hook hook) { g_hook.store(hook); }
message_hook current_message_hook() { return g_hook.load(); }

// ---- facilities ------------------------------------------------------------

int register_message_facility(status_code facility, facility_text_fn fn) {
    const std::uint32_t f = facility & 0xFF0000;
    facility_entry* old = g_facilities.load();
    const std::int32_t n = g_facility_count.load();
    for (std::int32_t i = 0; i < n; ++i)
        if (old[i].facility == f) return -1;
    auto* grown = new (std::nothrow) facility_entry[static_cast<std::size_t>(n) + 1];
    if (!grown) return -1;
    for (std::int32_t i = 0; i < n; ++i) grown[i] = old[i];
    grown[n] = {f, fn};
    // Pointer before count: a lookup that sees the new count sees the new array.
    g_facilities.store(grown);
    g_facility_count.store(n + 1);
    delete[] old;
    return 0;
}

void clear_message_facilities() {
    facility_entry* old = g_facilities.load();
    g_facility_count.store(0);
    g_facilities.store(nullptr);
    delete[] old;
}

const char* facility_text_lookup(status_code status) {
    const std::int32_t n = g_facility_count.load();
    const facility_entry* e = g_facilities.load();
    if (!e) return nullptr;
    const std::uint32_t f = status & 0xFF0000;
    for (std::int32_t i = 0; i < n; ++i)
        if (e[i].facility == f) return e[i].fn ? e[i].fn(status) : nullptr;
    return nullptr;
}

void bind_library_domain(const char* domain) {
    if (!domain) return;
    const char* root = std::getenv("NALO_ROOT");
    if (!root) return;
    std::string dir = std::string(root) + "/bin/nls/";
    bindtextdomain(domain, dir.c_str());
}

const char* errno_text(status_code status) {
    if (status_facility(status) != 0x6A) return nullptr;
    return std::strerror(static_cast<int>(status_number(status)));
}
