// Status codes, message texts and reports.
//
// Every library returns a status_code and reports trouble through
// signal_message. A status carries its facility (bits 16-23), an optional
// slot of the argument-text ring (bits 11-15) and a message number (0-10).
// Report values are typed (message_value) so that a text's conversions are
// filled from what the caller really passed, never from guessed varargs.
//
// Process-wide state: the argument ring, the facility registry, the hook and
// one 160-byte text buffer. One thread; see status.cpp for signal safety.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

using status_code = std::uint32_t;
using report_flags = std::uint32_t;

constexpr status_code STATUS_OK = 1;
constexpr status_code STATUS_SIGNALLED = 0x6B001F;  // "Error, details already signalled"

constexpr report_flags REPORT_IGNORE = 0x20000;
constexpr report_flags REPORT_SPEAK = 0x40000;
constexpr report_flags REPORT_INFO = 0x80000;
constexpr report_flags REPORT_YEAR = 0x100000;
constexpr report_flags REPORT_COUNT_MASK = 0xFFFF;

constexpr unsigned status_facility(status_code s) { return (s >> 16) & 0xFF; }
constexpr unsigned status_number(status_code s) { return s & 0x7FF; }
constexpr unsigned status_slot(status_code s) { return (s >> 11) & 0x1F; }

// One typed report value. Text values point at the caller's storage, which
// must outlive the call.
struct message_value {
    enum class kind : std::uint8_t { none, sint, uint, real, text };
    kind k = kind::none;
    union {
        long long i;
        unsigned long long u;
        double d;
        const char* s;
    };
    constexpr message_value() : i(0) {}
};

template <class T>
message_value make_message_value(const T& v) {
    message_value m;
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, std::string>) {
        m.k = message_value::kind::text;
        m.s = v.c_str();
    } else if constexpr (std::is_array_v<T>) {  // before the pointer test: an array is never null
        m.k = message_value::kind::text;
        m.s = v;
    } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
        m.k = message_value::kind::text;
        m.s = v ? v : "";
    } else if constexpr (std::is_floating_point_v<D>) {
        m.k = message_value::kind::real;
        m.d = v;
    } else if constexpr (std::is_enum_v<D>) {
        m.k = message_value::kind::sint;
        m.i = static_cast<long long>(v);
    } else if constexpr (std::is_signed_v<D>) {
        m.k = message_value::kind::sint;
        m.i = v;
    } else {
        static_assert(std::is_integral_v<D>, "report values are integers, reals or texts");
        m.k = message_value::kind::uint;
        m.u = v;
    }
    return m;
}

// The installed report function (the server installs its message sink).
// values holds (flags & REPORT_COUNT_MASK) entries.
using message_hook = int (*)(status_code status, report_flags flags, const message_value* values);

// Text function of one facility: the (possibly translated) text of a
// message number, or null when the number has no text.
using facility_text_fn = const char* (*)(status_code status);

// ---- argument ring --------------------------------------------------------
status_code save_message_args_v(status_code status, int count, const message_value* args);
status_code status_with_args_v(status_code status, int count, const message_value* args);

// count includes the format, as the callers of the suite write it:
// status_with_args(s, 2, "open %s", name).
template <class... A>
status_code status_with_args(status_code status, int count, const char* format, const A&... values) {
    message_value v[sizeof...(A) + 1] = {make_message_value(format), make_message_value(values)...};
    int n = std::min<int>(count & 0xFFFF, static_cast<int>(sizeof...(A) + 1));
    return status_with_args_v(status, n, v);
}

status_code errno_status0(int err);
status_code errno_status_v(int err, int count, const message_value* args);
template <class... A>
status_code errno_status(int err, int count, const char* format, const A&... values) {
    message_value v[sizeof...(A) + 1] = {make_message_value(format), make_message_value(values)...};
    int n = std::min<int>(count & 0xFFFF, static_cast<int>(sizeof...(A) + 1));
    return errno_status_v(err, n, v);
}
int is_errno_status(status_code status, int err);

// ---- texts ----------------------------------------------------------------
char* message_to_text_r(status_code status, char* buffer, std::size_t size, int count,
                        const message_value* values);
const char* message_to_text(status_code status, int count, const message_value* values);

// Fills a printf-style format from typed values: the whole printf
// conversion syntax is walked (flags, width, precision and '*' are honoured,
// length modifiers are skipped since each value knows its own width), and
// each conversion takes the next value. Kinds are converted rather than
// reinterpreted: a number under %s prints the number, a text under a numeric
// conversion prints the text, a real under %d prints its integer part. A
// conversion with no value left prints nothing, and an unknown conversion
// (%n among them) is copied as it stands and takes no value. The output is
// at most size - 1 characters and terminated (nothing at all for size 0);
// returns its length.
std::size_t format_message_values(char* out, std::size_t size, const char* format, int count,
                                  const message_value* values);

// 1 when both formats ask for the same sequence of value kinds (integer,
// real, text, pointer) and neither holds an unknown conversion, else 0.
// A translation that fails this is never used as a format.
int formats_agree(const char* translated, const char* builtin);

// The catalogue text of builtin in domain (LC_MESSAGES), or builtin itself
// when there is no translation or the translation's conversions differ.
const char* catalogue_text(const char* domain, const char* builtin);

// ---- reports --------------------------------------------------------------
int signal_message_v(status_code status, report_flags flags, const message_value* values);

// The values fill the placeholders of the status's own text. The count in
// the flags is trusted only up to the number of values really passed.
template <class... A>
int signal_message(status_code status, report_flags flags, const A&... values) {
    message_value v[sizeof...(A) + 1] = {make_message_value(values)...};
    report_flags n = std::min<report_flags>(flags & REPORT_COUNT_MASK, sizeof...(A));
    return signal_message_v(status, (flags & ~REPORT_COUNT_MASK) | n, v);
}
inline int signal_message0(status_code status) { return signal_message_v(status, 0, nullptr); }

void set_message_hook(message_hook hook);
message_hook current_message_hook();

// ---- facilities -----------------------------------------------------------
int register_message_facility(status_code facility, facility_text_fn fn);
void clear_message_facilities();
const char* facility_text_lookup(status_code status);

// Binds a library's text domain under NALO_ROOT + "/bin/nls/" (nothing when
// NALO_ROOT is unset).
void bind_library_domain(const char* domain);

// System services: binds "base-user_lib", registers 0x6B and 0x6A.
void user_lib_init();
const char* user_lib_text(status_code status);
const char* errno_text(status_code status);
