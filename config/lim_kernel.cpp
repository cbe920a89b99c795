// The setup-file engine (see lim_kernel.h): the kernel loop, the line
// reader, element names and the per-element rules of the setup text form.
//
// Numbers are converted through a "C" locale object of the thread
// (strtod_l, uselocale), so the process's numeric locale is never switched,
// not even for one conversion, and a locale with a decimal comma cannot leak
// into a setup file.
//
// Owns the element-name buffer and the count of hidden elements written;
// one thread, no lock.
#include "config/lim_kernel.h"

#include <errno.h>
#include <locale.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "services/byte_fields.h"

namespace {

// ---- the "C" numeric locale ------------------------------------------------------

locale_t c_locale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// The thread runs in the "C" locale while this lives.
class c_locale_scope {
public:
    c_locale_scope() : previous_(c_locale() ? uselocale(c_locale()) : static_cast<locale_t>(nullptr)) {}
    ~c_locale_scope() {
        if (previous_) uselocale(previous_);
    }
    c_locale_scope(const c_locale_scope&) = delete;
    c_locale_scope& operator=(const c_locale_scope&) = delete;

private:
    locale_t previous_;
};

double parse_real(const char* text, char** end) {
    return c_locale() ? strtod_l(text, end, c_locale()) : std::strtod(text, end);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool is_printable(unsigned char c) { return c >= 0x20 && c < 0x7F; }
bool is_octal(char c) { return c >= '0' && c <= '7'; }

status_code with_text(status_code status, const char* text) { return status_with_args(status, 2, "%s", text); }

// A value text as an argument: without the line's end, which would split a
// log line.
status_code with_value_text(status_code status, const char* value) {
    std::size_t n = std::strlen(value);
    while (n > 0 && (value[n - 1] == '\n' || value[n - 1] == '\r')) --n;
    const std::string text(value, n);
    return with_text(status, text.c_str());
}

// ---- numbers ---------------------------------------------------------------------
//
// A value travels as a double and, for integers, exactly as a 128-bit
// integer as well: the 64-bit kinds hold more than a double's 53 bits.

using i128 = __int128;

struct number {
    bool integral = false;  // i holds the exact value
    i128 i = 0;
    double d = 0;
};

number real_number(double d) {
    number n;
    n.d = d;
    return n;
}

bool is_integral(lim_kind k) { return k < lim_kind::f32; }

i128 kind_min(lim_kind k) {
    switch (k) {
    case lim_kind::i8: return INT8_MIN;
    case lim_kind::i16: return INT16_MIN;
    case lim_kind::i32: return INT32_MIN;
    case lim_kind::i64: return INT64_MIN;
    default: return 0;
    }
}

i128 kind_max(lim_kind k) {
    switch (k) {
    case lim_kind::i8: return INT8_MAX;
    case lim_kind::u8: return UINT8_MAX;
    case lim_kind::i16: return INT16_MAX;
    case lim_kind::u16: return UINT16_MAX;
    case lim_kind::i32: return INT32_MAX;
    case lim_kind::u32: return UINT32_MAX;
    case lim_kind::i64: return INT64_MAX;
    case lim_kind::u64: return static_cast<i128>(UINT64_MAX);
    default: return 0;
    }
}

// v brought into what kind holds: integers truncated toward zero and
// saturated (NaN, which only a table could give, becomes 0), floats rounded
// to single precision with finite overflow saturated to the largest float.
number fit(lim_kind k, number v) {
    number out;
    if (is_integral(k)) {
        i128 i;
        if (v.integral) {
            i = v.i;
        } else if (std::isnan(v.d)) {
            i = 0;
        } else {
            const double t = std::trunc(v.d);
            if (t < -1e38)
                i = kind_min(k);
            else if (t > 1e38)
                i = kind_max(k);
            else
                i = static_cast<i128>(t);
        }
        i = std::clamp(i, kind_min(k), kind_max(k));
        out.integral = true;
        out.i = i;
        out.d = static_cast<double>(i);
        return out;
    }
    double d = v.integral ? static_cast<double>(v.i) : v.d;
    if (k == lim_kind::f32) {
        if (std::isfinite(d) && std::fabs(d) > FLT_MAX) d = std::copysign(static_cast<double>(FLT_MAX), d);
        d = static_cast<double>(static_cast<float>(d));
    }
    out.d = d;
    return out;
}

using byte_fields::get;
using byte_fields::put;

number load(const void* p, lim_kind k) {
    number n;
    n.integral = is_integral(k);
    switch (k) {
    case lim_kind::i8: n.i = get<std::int8_t>(p, 0); break;
    case lim_kind::u8: n.i = get<std::uint8_t>(p, 0); break;
    case lim_kind::i16: n.i = get<std::int16_t>(p, 0); break;
    case lim_kind::u16: n.i = get<std::uint16_t>(p, 0); break;
    case lim_kind::i32: n.i = get<std::int32_t>(p, 0); break;
    case lim_kind::u32: n.i = get<std::uint32_t>(p, 0); break;
    case lim_kind::i64: n.i = get<std::int64_t>(p, 0); break;
    case lim_kind::u64: n.i = get<std::uint64_t>(p, 0); break;
    case lim_kind::f32: n.d = get<float>(p, 0); break;
    case lim_kind::f64: n.d = get<double>(p, 0); break;
    }
    if (n.integral) n.d = static_cast<double>(n.i);
    return n;
}

void store(void* p, lim_kind k, number v) {
    v = fit(k, v);
    switch (k) {
    case lim_kind::i8: put(p, 0, static_cast<std::int8_t>(v.i)); break;
    case lim_kind::u8: put(p, 0, static_cast<std::uint8_t>(v.i)); break;
    case lim_kind::i16: put(p, 0, static_cast<std::int16_t>(v.i)); break;
    case lim_kind::u16: put(p, 0, static_cast<std::uint16_t>(v.i)); break;
    case lim_kind::i32: put(p, 0, static_cast<std::int32_t>(v.i)); break;
    case lim_kind::u32: put(p, 0, static_cast<std::uint32_t>(v.i)); break;
    case lim_kind::i64: put(p, 0, static_cast<std::int64_t>(v.i)); break;
    case lim_kind::u64: put(p, 0, static_cast<std::uint64_t>(v.i)); break;
    case lim_kind::f32: put(p, 0, static_cast<float>(v.d)); break;
    case lim_kind::f64: put(p, 0, v.d); break;
    }
}

// The double a caller may cast to kind's type without leaving its range:
// the 64-bit maxima round up to a power of two in a double.
double storable_double(lim_kind k, const number& v) {
    if (k == lim_kind::i64 && v.d >= 0x1p63) return std::nextafter(0x1p63, 0.0);
    if (k == lim_kind::u64 && v.d >= 0x1p64) return std::nextafter(0x1p64, 0.0);
    return v.d;
}

// -1 below the bound, 1 above, 0 otherwise; NaN on either side compares
// inside, so one NaN rule holds for reading, checking and clamping.
int compare(const number& v, double bound) {
    if (std::isnan(bound)) return 0;
    if (!v.integral) {
        if (std::isnan(v.d)) return 0;
        return v.d < bound ? -1 : (v.d > bound ? 1 : 0);
    }
    if (bound > 1e38) return -1;
    if (bound < -1e38) return 1;
    const double f = std::floor(bound);
    const i128 fi = static_cast<i128>(f);
    if (v.i < fi) return -1;
    if (v.i > fi) return 1;
    return f == bound ? 0 : -1;
}

bool outside(const number& v, double minimum, double maximum) {
    return compare(v, minimum) < 0 || compare(v, maximum) > 0;
}

// The number at the start of text, false when none is there. A plain
// decimal integer is also taken exactly, saturating far beyond 64 bits.
bool parse_number(const char* text, number* out) {
    char* end = nullptr;
    const double d = parse_real(text, &end);
    if (end == text) return false;
    *out = real_number(d);
    const char* p = text;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    const char* digits = p;
    while (p < end && *p >= '0' && *p <= '9') ++p;
    if (p != end || p == digits) return true;
    constexpr i128 k_cap = static_cast<i128>(1) << 100;
    i128 i = 0;
    for (const char* q = digits; q < end; ++q) {
        i = i * 10 + (*q - '0');
        if (i > k_cap) {
            i = k_cap;
            break;
        }
    }
    out->integral = true;
    out->i = negative ? -i : i;
    return true;
}

// The reading rule of a number element; true with *out when a value is to
// be stored.
bool read_number(const char* name, const lim_line* entry, status_code* status, lim_opcode op, unsigned flags,
                 lim_kind kind, double minimum, double maximum, number* out) {
    if (!entry) return false;
    if (op == LIM_MODIFY && !(flags & LIM_MODIFIABLE)) {
        *status = with_text(LIM_NOT_MODIFIABLE, name);
        return false;
    }
    number v;
    if (!parse_number(entry->value, &v) || (is_integral(kind) && std::isnan(v.d))) {
        *status = with_value_text(LIM_BAD_INPUT, entry->value);
        return false;
    }
    if (!is_integral(kind)) v.integral = false;
    if ((op == LIM_READ_CHECKED || op == LIM_MODIFY) && outside(v, minimum, maximum)) {
        *status = with_text(LIM_OUT_OF_RANGE, name);
        return false;
    }
    *out = fit(kind, v);
    return true;
}

void check_number(const char* name, std::FILE* stream, status_code* status, const number& v, double minimum,
                  double maximum) {
    if (!outside(v, minimum, maximum)) return;
    *status = with_text(LIM_OUT_OF_RANGE, name);
    if (stream) {
        c_locale_scope c;
        std::fprintf(stream, "%s = %G  (range %G to %G)\n", name, v.d, minimum, maximum);
    }
}

number clamp_number(const char* name, std::FILE* stream, const number& v, double minimum, double maximum,
                    double def, lim_kind kind) {
    if (!outside(v, minimum, maximum)) return v;
    const number repaired = fit(kind, real_number(minimum == 0 && maximum == 1 ? 1.0 : def));
    if (stream) {
        c_locale_scope c;
        std::fprintf(stream, "%s changed from %G to %G\n", name, v.d, repaired.d);
    }
    return repaired;
}

// Writes d in the %.10G form, or in the shortest %G form with more digits
// when ten do not read back to the same value in the element's width.
void format_real(char (&out)[40], double d, bool single) {
    for (int digits = 10; digits <= 17; ++digits) {
        std::snprintf(out, sizeof out, "%.*G", digits, d);
        if (!std::isfinite(d)) return;
        const double back = parse_real(out, nullptr);
        if (single ? static_cast<float>(back) == static_cast<float>(d) : back == d) return;
    }
}

// ---- strings ---------------------------------------------------------------------

// The hidden form: each character moved within 1-255 by a key byte chosen
// by its position, so no character becomes a NUL and the inverse is exact.
constexpr unsigned char k_hidden_key[16] = {0x5B, 0xC4, 0x17, 0x8E, 0x3A, 0xF1, 0x66, 0x29,
                                            0xD3, 0x0C, 0x95, 0x48, 0xB7, 0x72, 0xE0, 0x1D};
constexpr bool key_is_sound() {
    for (unsigned char k : k_hidden_key)
        if (k == 0 || k == 255) return false;  // 0 and 255 would leave the character as it is
    return true;
}
static_assert(key_is_sound(), "every key byte moves its character");

constexpr unsigned char k_hidden_marker = 0x7F;

unsigned char hide(unsigned char c, std::size_t k) {
    return static_cast<unsigned char>(1 + (c - 1 + k_hidden_key[k % 16]) % 255);
}
unsigned char unhide(unsigned char c, std::size_t k) {
    if (c == 0) return 0;
    return static_cast<unsigned char>(1 + (c - 1 + 255 - k_hidden_key[k % 16]) % 255);
}

void put_escaped(std::FILE* f, unsigned char c) {
    if (c == '\\' || c == '"') {
        putc_unlocked('\\', f);
        putc_unlocked(c, f);
    } else if (is_printable(c)) {
        putc_unlocked(c, f);
    } else {
        putc_unlocked('\\', f);
        putc_unlocked('0' + (c >> 6), f);
        putc_unlocked('0' + ((c >> 3) & 7), f);
        putc_unlocked('0' + (c & 7), f);
    }
}

std::uint64_t g_hidden_writes = 0;

// The element-name buffer: grows with the longest name, never cuts one.
std::string& name_buffer() {
    static std::string buffer = [] {
        std::string s;
        s.reserve(256);
        return s;
    }();
    return buffer;
}

void append_index(std::string& s, int index) {
    char digits[16];
    const auto r = std::to_chars(digits, digits + sizeof digits, index);
    s.push_back('[');
    s.append(digits, r.ptr);
    s.push_back(']');
}

// Compares name with prefix + ".": 0 when name starts with it.
int compare_under(const char* name, const char* prefix, std::size_t n) {
    const int r = std::strncmp(name, prefix, n);
    if (r != 0) return r;
    return static_cast<int>(static_cast<unsigned char>(name[n])) - '.';
}

}  // namespace

// ---- names and the line table ---------------------------------------------------

const char* lim_element_name(const char* prefix, const char* field, int i, int j) {
    std::string& s = name_buffer();
    s.assign(prefix);
    s.push_back('.');
    const char* at = std::strstr(field, "[idim1]");
    if (!at) {
        s.append(field);
        return s.c_str();
    }
    s.append(field, static_cast<std::size_t>(at - field));
    append_index(s, i);
    if (std::strncmp(at + 7, "[idim2]", 7) == 0) append_index(s, j);
    return s.c_str();
}

int lim_line_compare(const void* a, const void* b) {
    return std::strcmp((*static_cast<const lim_line* const*>(a))->name,
                       (*static_cast<const lim_line* const*>(b))->name);
}

status_code setup_limits(lim_line_table* t, void* io, lim_opcode op) {
    t->count = 0;
    t->text.clear();
    errno = 0;
    status_code status = STATUS_OK;
    while (t->count < LIM_BATCH_LINES) {
        const std::size_t start = t->text.size();
        if (op == LIM_READ_BUFFER) {
            auto* b = static_cast<setup_text_buffer*>(io);
            if (!b || !b->next || b->left < 1) break;
            const auto* nl = static_cast<const char*>(std::memchr(b->next, '\n', static_cast<std::size_t>(b->left)));
            const std::size_t len = nl ? static_cast<std::size_t>(nl - b->next) + 1 : static_cast<std::size_t>(b->left);
            t->text.insert(t->text.end(), b->next, b->next + len);
            b->next += len;
            b->left -= static_cast<std::int32_t>(len);
        } else {
            auto* f = static_cast<std::FILE*>(io);
            if (!f) break;
            int c = EOF;
            bool any = false;
            while ((c = getc_unlocked(f)) != EOF) {
                any = true;
                t->text.push_back(static_cast<char>(c));
                if (c == '\n') break;
            }
            if (c == EOF) {
                if (std::ferror(f)) {
                    status = errno_status(errno ? errno : EIO, 1, "setup_limits()");
                    t->text.resize(start);
                    break;
                }
                if (!any) break;
            }
        }
        t->text.push_back('\0');
        const auto first = static_cast<unsigned char>(t->text[start]);
        if (!is_printable(first) || first == ' ' || first == '#') {
            t->text.resize(start);
            continue;
        }
        std::size_t p = start;
        while (t->text[p] != '\0' && t->text[p] != '=' && !is_space(t->text[p])) ++p;
        std::size_t v = p;  // a name alone has the empty value at its terminator
        if (t->text[p] != '\0') {
            t->text[p] = '\0';
            v = p + 1;
            while (t->text[v] == '=' || is_space(t->text[v])) ++v;
        }
        lim_line& l = t->lines[t->count];
        l.name_offset = start;
        l.value_offset = v;
        l.order = static_cast<std::uint32_t>(t->count);
        l.used = 0;
        ++t->count;
    }
    char* base = t->text.data();
    for (int k = 0; k < t->count; ++k) {
        t->lines[k].name = base + t->lines[k].name_offset;
        t->lines[k].value = base + t->lines[k].value_offset;
        t->sorted[k] = &t->lines[k];
    }
    std::sort(t->sorted, t->sorted + t->count, [](const lim_line* a, const lim_line* b) {
        const int r = std::strcmp(a->name, b->name);
        return r < 0 || (r == 0 && a->order < b->order);
    });
    return status;
}

lim_line* lim_find_line(lim_line_table* t, const char* name) {
    if (!t) return nullptr;
    // Upper bound, then one back: the last of equal names is the later line.
    int lo = 0, hi = t->count;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (std::strcmp(t->sorted[mid]->name, name) <= 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0) return nullptr;
    lim_line* l = t->sorted[lo - 1];
    if (std::strcmp(l->name, name) != 0) return nullptr;
    l->used = 1;
    return l;
}

bool lim_lines_under(const lim_line_table* t, const char* prefix) {
    if (!t || t->count == 0) return false;
    const std::size_t n = std::strlen(prefix);
    int lo = 0, hi = t->count;
    while (lo < hi) {
        const int mid = lo + (hi - lo) / 2;
        if (compare_under(t->sorted[mid]->name, prefix, n) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < t->count && compare_under(t->sorted[lo]->name, prefix, n) == 0;
}

// ---- the kernel -----------------------------------------------------------------

status_code lim_kernel(const char* structure, void* data, lim_opcode op, void* io, lim_field_function fn) {
    if (op < 0 || op > LIM_READ_BUFFER || op == LIM_REFUSED) return status_with_args(LIM_BAD_OPCODE, 2, "%d", op);
    if (!lim_is_read(op)) {
        const status_code s = fn(structure, data, op, structure, io);
        if (io && op >= LIM_CHECK) std::fflush(static_cast<std::FILE*>(io));
        return s;
    }
    const bool checked = op == LIM_READ_CHECKED || op == LIM_MODIFY;
    // Two batches: the next is read before the current one is handed over,
    // so the field function knows which batch ends the text.
    static std::uint64_t texts = 0;
    const std::uint64_t text = ++texts;
    lim_line_table tables[2];
    lim_line_table* table = &tables[0];
    lim_line_table* next = &tables[1];
    status_code s = setup_limits(table, io, op);
    if (s != STATUS_OK || table->count == 0) return checked ? LIM_NULL_INPUT : s;
    for (;;) {
        // A short batch means the input ended (or failed) within it.
        status_code fill = STATUS_OK;
        next->count = 0;
        if (table->count == LIM_BATCH_LINES) fill = setup_limits(next, io, op);
        table->text_number = text;
        table->last = fill != STATUS_OK || next->count == 0;
        s = fn(structure, data, op, structure, table);
        if (s != STATUS_OK) return s;
        if (checked) {
            for (int k = 0; k < table->count; ++k) {
                if (table->lines[k].used) continue;
                const status_code unknown = with_text(LIM_UNKNOWN_ELEMENT, table->lines[k].name);
                signal_message0(unknown);
                return unknown;
            }
        }
        if (fill != STATUS_OK) return fill;
        if (table->last) return STATUS_OK;
        std::swap(table, next);
    }
}

// ---- element routines ------------------------------------------------------------

double lim_number_read(const char* name, const lim_line* entry, status_code* status, lim_opcode op, unsigned flags,
                       double current, double minimum, double maximum, lim_kind kind) {
    number v;
    if (!read_number(name, entry, status, op, flags, kind, minimum, maximum, &v)) return current;
    return storable_double(kind, v);
}

void lim_string_read(char* target, std::size_t size, const lim_line* entry, status_code* status, lim_opcode op,
                     unsigned flags) {
    if (!entry) return;
    if (op == LIM_MODIFY && !(flags & LIM_MODIFIABLE)) {
        *status = with_text(LIM_NOT_MODIFIABLE, entry->name);
        return;
    }
    const char* p = entry->value;
    if (*p == '"') ++p;
    std::memset(target, 0, size);
    std::size_t n = 0;
    bool first = true;
    bool hidden = false;
    while (n < size && *p != '\0' && *p != '"') {
        unsigned char c;
        if (*p != '\\') {
            c = static_cast<unsigned char>(*p++);
        } else if (p[1] == '\\' || p[1] == '"') {
            c = static_cast<unsigned char>(p[1]);
            p += 2;
        } else if (is_octal(p[1])) {
            // Up to three digits; stepping by the digits read keeps an
            // escape at the end of the text from running past it.
            unsigned value = 0;
            int k = 1;
            while (k <= 3 && is_octal(p[k])) value = value * 8 + static_cast<unsigned>(p[k++] - '0');
            c = static_cast<unsigned char>(value & 0xFF);
            p += k;
        } else {
            // A hidden element's text is never an argument text.
            *status = (flags & LIM_HIDDEN) ? with_text(LIM_BAD_INPUT, entry->name)
                                           : with_value_text(LIM_BAD_INPUT, entry->value);
            break;
        }
        if (first && (flags & LIM_HIDDEN) && c == k_hidden_marker) {
            // The marker takes no byte of the array, so a value that fills
            // the array reads back whole.
            hidden = true;
            first = false;
            continue;
        }
        first = false;
        // An escaped NUL ends the value as a NUL in the array does: bytes
        // after it would not survive a write and read again.
        if (c == 0 && !hidden) break;
        target[n++] = static_cast<char>(c);
    }
    if (hidden) {
        for (std::size_t k = 0; k < n; ++k)
            target[k] = static_cast<char>(unhide(static_cast<unsigned char>(target[k]), k));
        if (const void* nul = std::memchr(target, 0, n)) {
            const std::size_t end = static_cast<std::size_t>(static_cast<const char*>(nul) - target);
            std::memset(target + end, 0, size - end);
        }
    }
}

void lim_string_write(const char* text, std::size_t size, std::FILE* stream, const char* name, unsigned flags) {
    if (!stream) return;
    std::fputs(name, stream);
    std::fputs(" = \"", stream);
    const bool hidden = flags & LIM_HIDDEN;
    if (hidden) {
        put_escaped(stream, k_hidden_marker);
        ++g_hidden_writes;
    }
    for (std::size_t k = 0; k < size && text[k] != '\0'; ++k) {
        const auto c = static_cast<unsigned char>(text[k]);
        put_escaped(stream, hidden ? hide(c, k) : c);
    }
    std::fputs("\"\n", stream);
}

void lim_number_write(std::FILE* stream, const char* name, const void* element, lim_kind kind) {
    if (!stream) return;
    const number v = load(element, kind);
    char text[40];
    if (v.integral) {
        if (v.i < 0)
            std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v.i));
        else
            std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(v.i));
    } else {
        c_locale_scope c;
        format_real(text, v.d, kind == lim_kind::f32);
    }
    std::fputs(name, stream);
    std::fputs(" = ", stream);
    std::fputs(text, stream);
    putc_unlocked('\n', stream);
}

void lim_range_check(const char* name, std::FILE* stream, status_code* status, double value, double minimum,
                     double maximum) {
    check_number(name, stream, status, real_number(value), minimum, maximum);
}

double lim_number_clamp(const char* name, std::FILE* stream, double value, double minimum, double maximum,
                        double def) {
    return clamp_number(name, stream, real_number(value), minimum, maximum, def, lim_kind::f64).d;
}

void lim_chars_check(char* text, std::size_t size, std::FILE* stream, const char* name, int cut, unsigned flags) {
    for (std::size_t k = 0; k < size && text[k] != '\0'; ++k) {
        if (is_printable(static_cast<unsigned char>(text[k]))) continue;
        if (stream) {
            std::fprintf(stream, "%s = '", name);
            if (!(flags & LIM_HIDDEN)) std::fwrite(text, 1, k, stream);
            std::fputs("'...\n", stream);
        }
        if (cut) std::memset(text + k, 0, size - k);
        return;
    }
}

std::uint64_t lim_hidden_writes() { return g_hidden_writes; }

// ---- field-function helpers --------------------------------------------------------

void lim_number_element(lim_visit& v, const char* field, int i, int j, void* element, lim_kind kind,
                        double minimum, double maximum, double def, unsigned flags) {
    const char* name = lim_element_name(v.prefix, field, i, j);
    switch (v.op) {
    case LIM_MINIMUM: store(element, kind, real_number(minimum)); break;
    case LIM_MAXIMUM: store(element, kind, real_number(maximum)); break;
    case LIM_DEFAULT: store(element, kind, real_number(def)); break;
    case LIM_CHECK: check_number(name, v.stream(), &v.status, load(element, kind), minimum, maximum); break;
    case LIM_CLAMP:
        store(element, kind, clamp_number(name, v.stream(), load(element, kind), minimum, maximum, def, kind));
        break;
    case LIM_WRITE:
    case LIM_WRITE_COMPARE: lim_number_write(v.stream(), name, element, kind); break;
    case LIM_READ:
    case LIM_READ_CHECKED:
    case LIM_MODIFY:
    case LIM_READ_BUFFER: {
        number n;
        if (read_number(name, lim_find_line(v.lines(), name), &v.status, v.op, flags, kind, minimum, maximum, &n))
            store(element, kind, n);
        break;
    }
    default: break;
    }
}

void lim_string_element(lim_visit& v, const char* field, int i, int j, char* array, std::size_t size,
                        const char* def, unsigned flags) {
    const char* name = lim_element_name(v.prefix, field, i, j);
    switch (v.op) {
    case LIM_DEFAULT: {
        // With its terminator when it fits, never past the array.
        const std::size_t n = std::min(std::strlen(def) + 1, size);
        std::memcpy(array, def, n);
        break;
    }
    case LIM_CHECK: lim_chars_check(array, size, v.stream(), name, 0, flags); break;
    case LIM_CLAMP: lim_chars_check(array, size, v.stream(), name, 1, flags); break;
    case LIM_WRITE:
    case LIM_WRITE_COMPARE: lim_string_write(array, size, v.stream(), name, flags); break;
    case LIM_READ:
    case LIM_READ_CHECKED:
    case LIM_MODIFY:
    case LIM_READ_BUFFER: lim_string_read(array, size, lim_find_line(v.lines(), name), &v.status, v.op, flags); break;
    default: break;
    }
}

void lim_member(lim_visit& v, lim_field_function fn, const char* structure, const char* member, int index,
                void* data) {
    // Built by hand on the stack: this runs once per member and batch, and
    // the sends list has 80,400 members.
    char local[256];
    std::string large;
    const std::size_t np = std::strlen(v.prefix), nm = std::strlen(member);
    char* prefix = local;
    if (np + nm + 16 > sizeof local) {
        large.resize(np + nm + 16);
        prefix = large.data();
    }
    std::memcpy(prefix, v.prefix, np);
    prefix[np] = '.';
    std::memcpy(prefix + np + 1, member, nm);
    char* end = prefix + np + 1 + nm;
    if (index >= 0) {
        *end++ = '[';
        end = std::to_chars(end, end + 11, index).ptr;
        *end++ = ']';
    }
    *end = '\0';
    // Reading costs one search per member instead of one per element name
    // for members the batch does not mention.
    if (lim_is_read(v.op) && !lim_lines_under(v.lines(), prefix)) return;
    const status_code s = fn(structure, data, v.op, prefix, v.io);
    if (s != STATUS_OK) v.status = s;
}

bool lim_alias_element(lim_visit& v, const char* field, int i, int j, void* value, lim_kind kind, double minimum,
                       double maximum, unsigned flags) {
    if (!lim_is_read(v.op)) return false;
    const char* name = lim_element_name(v.prefix, field, i, j);
    number n;
    if (!read_number(name, lim_find_line(v.lines(), name), &v.status, v.op, flags, kind, minimum, maximum, &n))
        return false;
    store(value, kind, n);
    return true;
}

int lim_visit_count(lim_opcode op, long long count, int size) {
    if (size < 0) return 0;
    if (op != LIM_CHECK && op != LIM_CLAMP && op != LIM_WRITE) return size;
    if (count < 1) return 0;
    return count < size ? static_cast<int>(count) : size;
}

status_code lim_unknown_structure(const char* structure) { return with_text(LIM_UNKNOWN_STRUCTURE, structure); }
