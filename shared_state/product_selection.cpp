// Selections over product records, headers and ingest entries; product
// and ingest file names; new product files; lettered names.
#include "shared_state/product_selection.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/site_setup.h"
#include "services/files.h"
#include "services/imap.h"
#include "shared_state/share_map.h"
#include "structures/product_types.h"

namespace {

// A client's 16-byte pattern field as a terminated text.
struct pattern_text {
    char text[17];
    // Taking the field by array reference fixes its size at 16. A client may fill all 16 bytes
    // without a NUL, so the 17th byte is what ends the text.
    explicit pattern_text(const char (&field)[16]) {
        std::memcpy(text, field, 16);
        text[16] = '\0';
    }
};

// A 12-byte name field without its trailing blanks, terminated.
struct trimmed_name {
    char text[13];
    explicit trimmed_name(const char* field) {
        // The length is bounded to 12 because a full field has no NUL. Only trailing blanks go,
        // inner ones stay, and an all-blank field becomes the empty text.
        std::size_t n = strnlen(field, 12);
        while (n > 0 && field[n - 1] == ' ') --n;
        std::memcpy(text, field, n);
        text[n] = '\0';
    }
};

// The record's field must lose its blank padding first, or a pattern "RAIN" would be compared with
// "RAIN" plus eight blanks. The pattern itself is not trimmed.
bool matches(const char (&pattern)[16], const char* field12) {
    const pattern_text p(pattern);
    const trimmed_name n(field12);
    return wildcard_match(p.text, n.text) != 0;
}

// The time tests shared by product files and ingest entries, in the order
// both lists give them.
bool time_passes(const ymds_time& t, const product_selection* s) {
    // A field of the selection counts only when its bit is set, so a selection with no time bits
    // passes every time.
    const std::uint32_t b = s->bits;
    if ((b & SELECT_YEAR) && t.iyear != s->year) return false;
    if ((b & SELECT_MONTH) && t.imon != s->month) return false;
    if ((b & SELECT_DAY) && t.iday != s->day) return false;
    // The ull factor makes the product 64 bits wide. The hour comes from a client, and in 32 bits
    // an hour of 1,193,047 would wrap to 1,904 seconds. With first_hour 6 the record needs isec of
    // at least 21,600.
    if ((b & SELECT_FIRST_HOUR) && t.isec < 3600ull * s->first_hour) return false;
    // The last hour is a limit on seconds, not a whole hour to include: 6 still passes 21,600
    // (06:00:00) but refuses 21,601.
    if ((b & SELECT_LAST_HOUR) && t.isec > 3600ull * s->last_hour) return false;
    // Both limits are inclusive: a record at exactly not_before or not_after passes.
    if ((b & SELECT_NOT_BEFORE) && ymds_compare(&t, &s->not_before) < 0) return false;
    if ((b & SELECT_NOT_AFTER) && ymds_compare(&t, &s->not_after) > 0) return false;
    return true;
}

const site_setup* shared_sites() {
    return share_is_mapped() ? reinterpret_cast<const site_setup*>(share_site_table()) : nullptr;
}

// 0 formed, 1 clamped, -1 no room: the formatter's answer.
int format_name(char* out, std::size_t size, std::int32_t site, const ymds_time* time, int version) {
    const char* code = site_code_from_number(site, shared_sites());
    return product_file_name_v(out, size, code, time, version);
}

// A clamped name (1) is refused just like one without room (-1), since its text would no longer
// stand for the time that was asked for.
status_code name_status(int formatted) {
    if (formatted == 0) return STATUS_OK;
    signal_message0(SHARE_BAD_NAME_TIME);
    return SHARE_BAD_NAME_TIME;
}

constexpr int k_unique_tries = 5;

}  // namespace

int header_matches_selection(const nalo::ProductInvHeader& header, int* has_sends, const product_selection* s) {
    // Set before any test, so the caller reads a defined value even when the answer is 0. It turns
    // 0 only for a header that passes type and name.
    if (has_sends) *has_sends = 1;
    const product_header_record* r = header.record();
    if (!r || !s) return 0;
    if ((s->bits & SELECT_TYPE) && r->iptype != s->product_type) return 0;
    if ((s->bits & SELECT_NAME) && !matches(s->name, r->spname)) return 0;
    // This bit does not change the match itself: a header without sends still answers 1 and tells
    // the caller through has_sends. The loop stops at the first device with a bit or a pending
    // send.
    if (s->bits & SELECT_SENDS) {
        bool any = false;
        for (std::uint32_t d = 0; d < header.numberOfDevices() && !any; ++d)
            any = header.anyDeviceBits(static_cast<int>(d)) || header.isDevicePending(static_cast<int>(d));
        if (!any && has_sends) *has_sends = 0;
    }
    return 1;
}

bool product_matches_selection(const product_file_record* r, const product_selection* s) {
    if (!r || !s) return false;
    const std::uint32_t b = s->bits;
    if ((b & SELECT_TYPE) && r->iptype != s->product_type) return false;
    if ((b & SELECT_NAME) && !matches(s->name, r->spname)) return false;
    // Refuses every file record, while header_matches_selection ignores the bit, so such a
    // selection yields headers alone.
    if (b & SELECT_HEADERS_ONLY) return false;
    if ((b & SELECT_SITE) && r->isite_num != s->site) return false;
    if (!time_passes(r->product_time, s)) return false;
    if ((b & SELECT_TASK) && !matches(s->task, r->task_name)) return false;
    return true;
}

bool ingest_matches_selection(const ingest_entry* e, const product_selection* s) {
    if (!e || !s) return false;
    const std::uint32_t b = s->bits;
    // The type, name and headers-only bits are not looked at here; a selection that sets them
    // still matches ingest entries by the remaining tests.
    if ((b & SELECT_SITE) && e->site != s->site) return false;
    if (!time_passes(e->volume_time, s)) return false;
    if ((b & SELECT_SCAN_MODE) && e->scan_mode != s->scan_mode) return false;
    if ((b & SELECT_TASK) && !matches(s->task, e->task_name)) return false;
    return true;
}

char* product_file_name_for(char* out, std::int32_t site, const ymds_time* time) {
    // The status is dropped, so a caller that must know whether the name is good uses
    // product_file_name_status instead.
    product_file_name_status(out, site, time);
    return out;
}

char* ingest_file_name(char* out, std::int32_t site, const ymds_time* time, std::int32_t index) {
    ingest_file_name_status(out, site, time, index);
    return out;
}

status_code product_file_name_status(char* out, std::int32_t site, const ymds_time* time) {
    return name_status(format_name(out, PRODUCT_FILE_NAME_SIZE, site, time, 0));
}

status_code ingest_file_name_status(char* out, std::int32_t site, const ymds_time* time, std::int32_t index) {
    return name_status(format_name(out, PRODUCT_FILE_NAME_SIZE, site, time, index));
}

status_code create_product_file(char* name, const char* site_name, const ymds_time* time, std::uint16_t type,
                                std::int32_t size, void** address, std::uint32_t* mapped, int* descriptor) {
    if (!name) return SHARE_BAD_NAME_TIME;
    // Emptied before the steps that can fail, so an early error return leaves no stale name with
    // the caller.
    name[0] = '\0';
    char stem[PRODUCT_FILE_NAME_SIZE];
    const std::int32_t site = site_number_from_name(site_name, shared_sites());
    // A time that cannot be named would create a file under a wrong name.
    status_code st = product_file_name_status(stem, site, time);
    if (st != STATUS_OK) return st;
    const char* dir = product_dir(type, nullptr, &st);
    if (st != STATUS_OK) return st;
    for (int attempt = 0; attempt < k_unique_tries; ++attempt) {
        // The stem is 16 characters, which leaves 7 for the unique part within the 23 that name
        // can hold. It is called again on each attempt to get a different name.
        std::snprintf(name, PRODUCT_NEW_NAME_SIZE, "%s%s", stem, unique_file_name(type));
        char path[PRODUCT_DIR_SIZE + PRODUCT_NEW_NAME_SIZE];
        std::snprintf(path, sizeof path, "%s%s", dir, name);
        st = imap_create(path, size, address, mapped, descriptor);
        // Another process took this name first: the counter moves on.
        if (!is_errno_status(st, EEXIST)) return st;
    }
    return st;
}

// Each entry point has the same body and differs only in its number. The mask drops the high half
// of the type: 0x10005 is passed on as 5.
#define NALO_CREATE_PRODUCT_FILE_ENTRY(n)                                                                        \
    status_code create_product_file_##n(char* name, const char* site_name, const ymds_time* time,               \
                                        std::uint32_t type, std::int32_t size, void** address,                  \
                                        std::uint32_t* mapped, int* descriptor) {                               \
        return create_product_file(name, site_name, time, static_cast<std::uint16_t>(type & 0xFFFF), size,     \
                                   address, mapped, descriptor);                                                \
    }
NALO_CREATE_PRODUCT_FILE_ENTRY(1)
NALO_CREATE_PRODUCT_FILE_ENTRY(2)
NALO_CREATE_PRODUCT_FILE_ENTRY(3)
NALO_CREATE_PRODUCT_FILE_ENTRY(4)
NALO_CREATE_PRODUCT_FILE_ENTRY(5)
NALO_CREATE_PRODUCT_FILE_ENTRY(6)
NALO_CREATE_PRODUCT_FILE_ENTRY(7)
NALO_CREATE_PRODUCT_FILE_ENTRY(8)
NALO_CREATE_PRODUCT_FILE_ENTRY(9)
#undef NALO_CREATE_PRODUCT_FILE_ENTRY

status_code create_vad_file(char* name, const char* site_name, const ymds_time* time, std::int32_t size,
                            void** address, std::uint32_t* mapped, int* descriptor) {
    return create_product_file(name, site_name, time, PROD_VAD, size, address, mapped, descriptor);
}

// ---- lettered names ---------------------------------------------------------------

namespace {

int name_length(const char* pattern12) {
    int n = static_cast<int>(strnlen(pattern12, 12));
    while (n > 0 && pattern12[n - 1] == ' ') --n;
    return n;
}

bool ends_with(const char* p, int length, const char* tail) {
    // The length test comes first because it keeps p + length - n from pointing before the start
    // of the pattern.
    const int n = static_cast<int>(std::strlen(tail));
    return length >= n && std::memcmp(p + length - n, tail, static_cast<std::size_t>(n)) == 0;
}

// Names 0..count-1 from the pattern with its last `cut` characters
// replaced by "_" and one letter of letters.
void stem_names(lettered_names out, const char* pattern, int length, int cut, const char* letters) {
    // "RAIN_ABC" has length 8 and cut 4, so "RAIN" is kept and the names become "RAIN_A", "RAIN_B"
    // and "RAIN_C". The cut must be at least 2, which keeps the two written characters inside the
    // 12 bytes.
    for (int i = 0; letters[i]; ++i) {
        std::memset(out[i], ' ', 12);
        std::memcpy(out[i], pattern, static_cast<std::size_t>(length - cut));
        out[i][length - cut] = '_';
        out[i][length - cut + 1] = letters[i];
    }
}

}  // namespace

void insert_lettered_name(lettered_names list, int* count, const char* pattern12, char letter) {
    if (!list || !count || !pattern12 || *count < 0 || *count >= LETTERED_NAMES) return;
    char name[12];
    // Built blank-padded in a local copy: the list compares all 12 bytes, and the caller's pattern
    // must stay unchanged for the next letter.
    std::memset(name, ' ', 12);
    std::memcpy(name, pattern12, strnlen(pattern12, 12));
    const int length = name_length(name);
    if (length < 1) return;
    name[length - 1] = letter;
    int at = 0;
    // Stops at the first larger name, which is where the new one belongs. An equal name ends the
    // call, so the list stays sorted and without duplicates.
    while (at < *count) {
        const int c = std::memcmp(list[at], name, 12);
        if (c == 0) return;
        if (c > 0) break;
        ++at;
    }
    // Moves from the end downwards, so each name is copied before its place is overwritten.
    for (int i = *count; i > at; --i) std::memcpy(list[i], list[i - 1], 12);
    std::memcpy(list[at], name, 12);
    ++*count;
}

int expand_lettered_names(const char* pattern12, const char* letters, lettered_names out, int* base, int* all) {
    int base_local = 0, all_local = 0;
    // Local targets replace null pointers, so the branches below can write both results without
    // testing.
    if (!base) base = &base_local;
    if (!all) all = &all_local;
    for (int i = 0; i < LETTERED_NAMES; ++i) std::memset(out[i], ' ', 12);
    *base = 0;
    *all = 0;
    char p[12];
    std::memset(p, ' ', 12);
    if (pattern12) std::memcpy(p, pattern12, strnlen(pattern12, 12));
    // The default answer is the pattern itself as the only name, with base 0; the plain returns of
    // 1 below rely on it.
    std::memcpy(out[0], p, 12);
    const int length = name_length(p);
    // A stem, an underscore and a letter need at least three characters.
    if (length < 3) return 1;
    if (ends_with(p, length, "_*")) {
        stem_names(out, p, length, 2, "ABC");
        *base = length - 2;
        *all = 1;
        return 3;
    }
    // The length must exceed the tail, so at least one stem character remains; "_ABC" alone is
    // taken literally.
    if (length > 4 && ends_with(p, length, "_ABC")) {
        stem_names(out, p, length, 4, "ABC");
        *base = length - 4;
        return 3;
    }
    if (length > 3) {
        static constexpr const char* pairs[][2] = {{"_AB", "AB"}, {"_BC", "BC"}, {"_AC", "AC"}};
        for (const auto& pair : pairs)
            if (ends_with(p, length, pair[0])) {
                stem_names(out, p, length, 3, pair[1]);
                *base = length - 3;
                return 2;
            }
    }
    // From here the last character is only a placeholder: with letters "BD", "RAIN_A" gives
    // "RAIN_B" and "RAIN_D", and A itself is not included.
    if (p[length - 2] != '_' || !letters || !letters[0]) return 1;
    int count = 0;
    const std::size_t n = strnlen(letters, 16);
    for (std::size_t i = 0; i < n; ++i) {
        const char c = letters[i];
        if (c == '*') {
            // A star anywhere in the list overrides the letters collected so far and rewrites all
            // 26 names, A to Z.
            for (int k = 0; k < LETTERED_NAMES; ++k) {
                std::memcpy(out[k], p, 12);
                out[k][length - 1] = static_cast<char>('A' + k);
            }
            *base = length - 2;
            *all = 1;
            return LETTERED_NAMES;
        }
        if (c >= 'A' && c <= 'Z') {
            insert_lettered_name(out, &count, p, c);
        } else if (c == '-' && i >= 1 && i <= 14 && i + 1 < n) {
            // "A-D" adds A to D. Its ends are also met as single letters, which
            // insert_lettered_name drops as duplicates. A reversed range such as "D-A" adds just
            // its two ends. The limits on i keep both neighbours inside the list.
            const char from = letters[i - 1], to = letters[i + 1];
            if (from >= 'A' && from <= 'Z' && to >= 'A' && to <= 'Z' && from < to)
                for (char l = from; l <= to; ++l) insert_lettered_name(out, &count, p, l);
        }
    }
    // No usable letter was found, so the pattern stands for itself and base stays 0.
    if (count == 0) {
        std::memcpy(out[0], p, 12);
        return 1;
    }
    *base = length - 2;
    return count;
}
