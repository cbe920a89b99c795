// String and integer helpers: fixed-width fields, tokens and escapes, UTF-8
// measures, bits, ordering and selection.
//
// Stateless except for trim_copy_static's buffer, which belongs to the one
// thread of the process and is overwritten by the next call.
#include "services/strings.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

namespace {

// Holds at most 80 characters plus the terminator, which is why trim_copy_static caps its length
// at 80.
char g_trim_buffer[81];

// The set that separates tokens in next_token. Field trimming does not use it and removes only '
// ', so a trailing tab in a field stays.
constexpr bool is_blank_char(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\r' || c == '\n' || c == '\f';
}

// The "C" locale's classes, so that a process's locale does not change
// what goes into file names and escapes.
constexpr bool is_printable_ascii(unsigned char c) { return c >= 32 && c <= 126; }
constexpr bool is_graphic_ascii(unsigned char c) { return c >= 33 && c <= 126; }
// Wider than is_printable_ascii: the upper range 160-254 passes through printable_copy, while
// escape_string turns the same bytes into octal.
constexpr bool is_displayable(unsigned char c) { return (c >= 32 && c <= 126) || (c >= 160 && c <= 254); }
// True for 0x80-0xBF, whose top two bits are 10. Every other byte counts as the start of a
// character in the UTF-8 functions.
constexpr bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Never reads beyond n bytes, so text may be a field without a terminator. The n > 0 test keeps a
// negative n from becoming a huge size_t.
std::size_t bounded_length(const char* text, int n) {
    return n > 0 ? strnlen(text, static_cast<std::size_t>(n)) : 0;
}

// Compares instead of subtracting, because a difference could overflow int for 32-bit values or
// lose its sign for unsigned ones. The larger element returns -1 and so sorts first.
template <class T>
int compare_desc(const void* a, const void* b) {
    const T x = *static_cast<const T*>(a);
    const T y = *static_cast<const T*>(b);
    return x > y ? -1 : (x < y ? 1 : 0);
}

// Hoare's FIND as Wirth writes it. Each partition pass stops its scans at the
// pivot value or at an element swapped behind it, so neither index leaves
// lo..hi.
template <class T>
T select_kth(T* a, int n, int k) {
    // n is clamped before k so that n - 1 is a valid upper limit for k. Since n below 1 counts as
    // 1, a[0] is read even then and the array must hold at least one element.
    if (n < 1) n = 1;
    if (k < 0) k = 0;
    if (k > n - 1) k = n - 1;
    if (n == 1) return a[0];
    int lo = 0;
    int hi = n - 1;
    while (lo < hi) {
        // Copied by value, because the swaps below may move another element into a[k] during the
        // pass.
        const T pivot = a[k];
        int i = lo;
        int j = hi;
        do {
            while (a[i] < pivot) ++i;
            while (pivot < a[j]) --j;
            // Equal indexes also count: the element is swapped with itself and both indexes step
            // on. Without that step a pass over values equal to the pivot would never end.
            if (i <= j) {
                std::swap(a[i], a[j]);
                ++i;
                --j;
            }
        } while (i <= j);
        // After the pass lo..j holds values not above the pivot and i..hi values not below it, so
        // only the side containing k is kept. If k lies strictly between j and i, both bounds
        // move, they cross and the loop ends. For {5, 1, 4, 2} and k = 1, the first pass has pivot
        // 1 and leaves {1, 5, 4, 2} with i = 1 and j = 0, so lo becomes 1; later passes settle
        // a[1] at 2.
        if (j < k) lo = i;
        if (k < i) hi = j;
    }
    return a[k];
}

}  // namespace

// ---- fixed-width text fields ----------------------------------------------

const char* trim_copy_static(const char* text, int length) {
    std::size_t n = 0;
    if (text && length > 0) n = bounded_length(text, length < 80 ? length : 80);
    // For a null text n is 0, but memcpy still needs a valid pointer, hence the "".
    std::memcpy(g_trim_buffer, text ? text : "", n);
    while (n > 0 && g_trim_buffer[n - 1] == ' ') --n;
    g_trim_buffer[n] = '\0';
    return g_trim_buffer;
}

char* trim_copy(char* destination, const char* text, int length) {
    if (length < 0) return destination;
    const std::size_t len = static_cast<std::size_t>(length);
    std::size_t n = bounded_length(text, length);
    std::memcpy(destination, text, n);
    // Clears from the end of the text through destination[length], so the terminator is written
    // even when the text fills the field. For "AB  " and length 6, n is 4 and three bytes are
    // cleared; the loop below then turns the two blanks into NULs.
    std::memset(destination + n, '\0', len - n + 1);
    while (n > 0 && destination[n - 1] == ' ') destination[--n] = '\0';
    return destination;
}

char* pad_copy(char* destination, const char* text, int width) {
    if (width <= 0) return destination;
    const std::size_t n = bounded_length(text, width);
    std::memcpy(destination, text, n);
    std::memset(destination + n, ' ', static_cast<std::size_t>(width) - n);
    return destination;
}

// Works by length alone, so the field needs no terminator; a NUL in it counts as an ordinary
// non-blank character.
int trimmed_length(const char* field, int length) {
    if (length < 0) return 0;
    while (length > 0 && field[length - 1] == ' ') --length;
    return length;
}

char* printable_copy(char* destination, const char* text, int n) {
    if (n <= 0) return destination;
    const std::size_t len = bounded_length(text, n);
    for (std::size_t i = 0; i < len; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Replaces byte for byte, so the output keeps the length of the input.
        destination[i] = is_displayable(c) ? static_cast<char>(c) : '.';
    }
    if (len < static_cast<std::size_t>(n)) destination[len] = '\0';
    return destination;
}

int printable_pad_copy(char* destination, const char* text, int size) {
    const std::size_t len = std::strlen(text);
    // The length is capped at the largest int because the return value is an int.
    const int whole = len > static_cast<std::size_t>(std::numeric_limits<int>::max())
                          ? std::numeric_limits<int>::max()
                          : static_cast<int>(len);
    if (size < 1) return whole;
    const int field = size - 1;
    printable_copy(destination, text, field);
    const int copied = whole < field ? whole : field;
    // Also overwrites the NUL that printable_copy leaves after a short text. For "abc" and size 6
    // the field is 5 wide, two blanks follow the text, the terminator goes to index 5 and the
    // result is 5.
    std::memset(destination + copied, ' ', static_cast<std::size_t>(field - copied));
    destination[field] = '\0';
    return whole > field ? whole : field;
}

int strip_to_name_chars(char* destination, const char* text, std::size_t size) {
    if (size == 0) return 0;
    std::size_t n = 0;
    // Testing n + 1 < size reserves one byte for the terminator. Skipped characters use no room,
    // so the scan goes on past them.
    for (const char* p = text; *p && n + 1 < size; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (is_graphic_ascii(c) && c != '.' && c != '/') destination[n++] = *p;
    }
    destination[n] = '\0';
    return static_cast<int>(n);
}

int count_trailing_in_set(const char* start, const char* position, const char* set) {
    int n = 0;
    // strchr finds the set's own terminator, so a NUL is never "in the set".
    for (const char* p = position; p > start && p[-1] != '\0' && std::strchr(set, p[-1]); --p) ++n;
    return n;
}

// ---- tokens and escapes -----------------------------------------------------

char* next_token(char* line, int* offset) {
    // *offset must lie within line, at most on its terminator; only a negative value is caught
    // here.
    if (!line || !offset || *offset < 0) return nullptr;
    char* p = line + *offset;
    while (*p && is_blank_char(*p)) ++p;
    if (!*p) {
        *offset = static_cast<int>(p - line);
        return nullptr;
    }
    char* token = p;
    bool quoted = false;
    // Each double quote toggles the state wherever it stands in the token, so blanks count as text
    // between a pair. An unmatched quote takes the rest of the line into the token.
    while (*p && (quoted || !is_blank_char(*p))) {
        if (*p == '"') quoted = !quoted;
        ++p;
    }
    // Saved before the separator is overwritten, so that the quote test below can look at the
    // token's last character. At the end of the line *offset stays on the terminator, and the next
    // call returns null.
    char* end = p;
    if (*p) {
        *p = '\0';
        *offset = static_cast<int>(p + 1 - line);
    } else {
        *offset = static_cast<int>(p - line);
    }
    // Longer than one character, so that a lone quote is not taken as both the opening and the
    // closing one. The token "a b" in quotes comes back as a b, and an empty pair of quotes gives
    // an empty token, which is not null. Quotes inside a token, as in x"a b"y, are kept.
    if (end - token > 1 && token[0] == '"' && end[-1] == '"') {
        end[-1] = '\0';
        ++token;
    }
    return token;
}

char* escape_string(char* destination, const char* text, int size) {
    if (size < 1) return destination;
    // One byte is held back for the terminator, so len never exceeds cap and the final write stays
    // inside destination.
    const std::size_t cap = static_cast<std::size_t>(size) - 1;
    std::size_t len = 0;
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        char piece[4];
        std::size_t n = 0;
        switch (c) {
        case '\\': piece[0] = '\\'; piece[1] = '\\'; n = 2; break;
        case '"': piece[0] = '\\'; piece[1] = '"'; n = 2; break;
        case '\b': piece[0] = '\\'; piece[1] = 'b'; n = 2; break;
        case '\t': piece[0] = '\\'; piece[1] = 't'; n = 2; break;
        case '\n': piece[0] = '\\'; piece[1] = 'n'; n = 2; break;
        case '\v': piece[0] = '\\'; piece[1] = 'v'; n = 2; break;
        case '\f': piece[0] = '\\'; piece[1] = 'f'; n = 2; break;
        case '\r': piece[0] = '\\'; piece[1] = 'r'; n = 2; break;
        default:
            if (is_printable_ascii(c)) {
                piece[0] = static_cast<char>(c);
                n = 1;
            } else {
                // Always three digits, so that a digit following in the text is not read as part
                // of the escape. Byte 200 becomes \310: 200 >> 6 is 3, (200 >> 3) & 7 is 1 and 200
                // & 7 is 0.
                piece[0] = '\\';
                piece[1] = static_cast<char>('0' + ((c >> 6) & 7));
                piece[2] = static_cast<char>('0' + ((c >> 3) & 7));
                piece[3] = static_cast<char>('0' + (c & 7));
                n = 4;
            }
        }
        if (len + n > cap) break;  // a cut escape would read back as something else
        std::memcpy(destination + len, piece, n);
        len += n;
    }
    destination[len] = '\0';
    return destination;
}

char* unescape_string(char* destination, const char* text, int size) {
    // destination is left untouched here, not even terminated, so a caller must not expect an
    // empty string.
    if (size < 2 || !text || !*text) return destination;
    const std::size_t cap = static_cast<std::size_t>(size) - 1;
    std::size_t len = 0;
    const char* p = text;
    // Each pass stores at most one character, so testing len < cap once per pass is enough.
    while (*p && len < cap) {
        if (*p != '\\') {
            destination[len++] = *p++;
            continue;
        }
        char c;
        switch (p[1]) {
        case '"': c = '"'; break;
        case '\\': c = '\\'; break;
        case 'b': c = '\b'; break;
        case 'f': c = '\f'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        case 'v': c = '\v'; break;
        case '\0':
            // A backslash ending the text escapes nothing.
            p += 1;
            continue;
        default: {
            // Up to three octal digits; advance by what was really read, so
            // that a short escape keeps the characters after it and one at
            // the end of the text does not step over the terminator.
            unsigned v = 0;
            int digits = 0;
            // Stops at the terminator as well, since NUL is not an octal digit, so nothing after
            // the text is read.
            while (digits < 3 && p[1 + digits] >= '0' && p[1 + digits] <= '7') {
                v = v * 8 + static_cast<unsigned>(p[1 + digits] - '0');
                ++digits;
            }
            // \101 accumulates 1, 8, 65 and stores 'A'. Three digits can reach 511, so only the
            // low 8 bits are kept. A NUL stored here ends the result for anyone reading it as a C
            // string.
            destination[len++] = digits ? static_cast<char>(v & 0xFF) : '\0';
            // Without a digit, the character after the backslash is consumed too and does not
            // appear in the output.
            p += 1 + (digits ? digits : 1);
            continue;
        }
        }
        destination[len++] = c;
        p += 2;
    }
    destination[len] = '\0';
    return destination;
}

// ---- UTF-8 -------------------------------------------------------------------

int utf8_length(const char* text) {
    // Counts the bytes that start a character and does not check that the sequences are valid.
    int n = 0;
    for (const char* p = text; *p; ++p)
        if (!is_continuation(static_cast<unsigned char>(*p))) ++n;
    return n;
}

int utf8_pad_to(char* destination, std::size_t size, const char* pattern, int n) {
    if (!destination || size == 0) return 0;
    std::size_t bytes = strnlen(destination, size);
    if (bytes == size) destination[--bytes] = '\0';  // not terminated within its size
    int have = utf8_length(destination);
    // A pattern without a single lead byte would never add a character.
    if (have >= n || !pattern || utf8_length(pattern) == 0) return have;
    const char* p = pattern;
    while (have < n) {
        if (!*p) p = pattern;
        if (is_continuation(static_cast<unsigned char>(*p))) {  // stray bytes before the first character
            ++p;
            continue;
        }
        // Takes the lead byte with all its continuation bytes, so the whole character is copied or
        // none of it.
        std::size_t width = 1;
        while (p[width] && is_continuation(static_cast<unsigned char>(p[width]))) ++width;
        // Stops short of n when the next character does not fit. With "ab" in a 6-byte buffer, a
        // 2-byte pattern character and n = 5, one copy brings bytes to 4, a second would need 6 of
        // the 5 usable bytes, and the result is 3.
        if (bytes + width > size - 1) break;
        std::memcpy(destination + bytes, p, width);
        bytes += width;
        p += width;
        ++have;
    }
    destination[bytes] = '\0';
    return have;
}

// ---- integers and bits -------------------------------------------------------

std::uint32_t highest_power_of_two(std::uint32_t value) { return value ? std::bit_floor(value) : 0; }

// countl_zero counts from bit 63: for 10 it gives 60, so the index is 3. Zero has no set bit and
// is handled apart.
int highest_bit_index(std::uint64_t value) { return value ? 63 - std::countl_zero(value) : -1; }

int lowest_bit_index(std::uint32_t value) { return value ? std::countr_zero(value) : -1; }

int popcount32(std::uint32_t value) { return std::popcount(value); }

int popcount64(std::uint64_t value) { return std::popcount(value); }

// Splits each factor into 16-bit halves, so that every partial product fits 32 bits, and adds them
// by column. With both factors 0xFFFFFFFF, each product is 0xFFFE0001, mid is 0x10000, the high
// word is 0xFFFFFFFE and the low word is 1.
std::uint32_t mul32_high(std::uint32_t a, std::uint32_t b, std::uint32_t* low) {
    const std::uint32_t al = a & 0xFFFF, ah = a >> 16;
    const std::uint32_t bl = b & 0xFFFF, bh = b >> 16;
    const std::uint32_t ll = al * bl, lh = al * bh, hl = ah * bl, hh = ah * bh;
    // Three 16-bit quantities: at most 3 * 0xFFFF, no overflow.
    const std::uint32_t mid = (ll >> 16) + (lh & 0xFFFF) + (hl & 0xFFFF);
    if (low) *low = (mid << 16) | (ll & 0xFFFF);
    // mid >> 16 is the carry out of the middle column, from 0 to 2.
    return hh + (lh >> 16) + (hl >> 16) + (mid >> 16);
}

// Euclid's algorithm: 12 and 18 go through (18, 12) and (12, 6) to (6, 0), giving 6. A zero
// argument gives 0 rather than the other number, and lcm32 relies on this to avoid dividing by
// zero.
std::uint32_t gcd32(std::uint32_t a, std::uint32_t b) {
    if (a == 0 || b == 0) return 0;
    while (b) {
        const std::uint32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}

std::uint32_t lcm32(std::uint32_t a, std::uint32_t b) {
    // g divides a exactly, so dividing first loses nothing: 4 and 6 give 4 / 2 * 6 = 12. A
    // multiple too large for 32 bits wraps around.
    const std::uint32_t g = gcd32(a, b);
    // Divide first: a * b would overflow 32 bits long before the result does.
    return g ? a / g * b : 0;
}

int rational_denominator(int largest, double value) {
    if (largest < 1) return 0;
    const double mag = std::fabs(value);
    // The whole part can be dropped because d times a whole number is whole and does not change
    // the distance to the nearest one.
    const double f = mag - std::floor(mag);
    const double tolerance = 0.005 / largest;
    int best = 1;
    double best_error = std::numeric_limits<double>::infinity();
    for (int d = 1; d <= largest; ++d) {
        const double x = d * f;
        const double e = std::fabs(x - std::round(x));
        // The first hit is the smallest denominator, as d counts upward. For 2.75 and largest 8, f
        // is 0.75, the distances are 0.25, 0.5 and 0.25, and d = 4 gives exactly 3.
        if (e < tolerance) return d;
        // The strict comparison keeps the smaller d on a tie. For 0.3 and largest 5 the distances
        // are 0.3, 0.4, 0.1, 0.2 and 0.5, so the result is -3.
        if (e < best_error) {
            best_error = e;
            best = d;
        }
    }
    return -best;
}

// These plain functions give compare_desc the signature qsort expects. The one chosen must match
// the array's element type, because the void pointers carry no type to check.
int compare_f32_desc(const void* a, const void* b) { return compare_desc<float>(a, b); }
int compare_f64_desc(const void* a, const void* b) { return compare_desc<double>(a, b); }
int compare_i8_desc(const void* a, const void* b) { return compare_desc<std::int8_t>(a, b); }
int compare_i16_desc(const void* a, const void* b) { return compare_desc<std::int16_t>(a, b); }
int compare_i32_desc(const void* a, const void* b) { return compare_desc<std::int32_t>(a, b); }
int compare_u8_desc(const void* a, const void* b) { return compare_desc<std::uint8_t>(a, b); }
int compare_u16_desc(const void* a, const void* b) { return compare_desc<std::uint16_t>(a, b); }
int compare_u32_desc(const void* a, const void* b) { return compare_desc<std::uint32_t>(a, b); }

// Reorders the caller's array in place, so pass a copy where the original order still matters.
float select_kth_f32(float* array, int n, int k) { return select_kth(array, n, k); }
std::int32_t select_kth_i32(std::int32_t* array, int n, int k) { return select_kth(array, n, k); }
