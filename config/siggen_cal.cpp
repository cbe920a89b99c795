// siggen_cal_read and siggen_cal_value (see siggen_cal.h).
//
// Numbers go through a "C" locale object (strtol_l, strtof_l), so a decimal
// comma in the process's locale neither changes the file's meaning nor is
// the process's locale switched while the file is read. No state.
#include "config/siggen_cal.h"

#include <errno.h>
#include <locale.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

locale_t c_locale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The next word of text from *p: [start, end), false when none is left.
bool next_word(const char** p, const char** start, const char** end) {
    const char* q = *p;
    while (*q && is_space(*q)) ++q;
    if (!*q) return false;
    *start = q;
    while (*q && !is_space(*q)) ++q;
    *end = q;
    *p = q;
    return true;
}

// A whole word as a decimal integer of the i32 range.
bool word_level(const char* start, const char* end, std::int32_t* level) {
    const std::string w(start, end);
    char* stop = nullptr;
    errno = 0;
    const long long v = c_locale() ? strtoll_l(w.c_str(), &stop, 10, c_locale()) : std::strtoll(w.c_str(), &stop, 10);
    if (stop == w.c_str() || *stop != '\0' || errno == ERANGE) return false;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    *level = static_cast<std::int32_t>(v);
    return true;
}

// A whole word as a number in the "C" form.
bool word_value(const char* start, const char* end, float* value) {
    const std::string w(start, end);
    char* stop = nullptr;
    const float v = c_locale() ? strtof_l(w.c_str(), &stop, c_locale()) : std::strtof(w.c_str(), &stop);
    if (stop == w.c_str() || *stop != '\0') return false;
    *value = v;
    return true;
}

// The next line without its end, cut to SIGGEN_LINE_MAX characters: the
// rest of a longer line is dropped, never read as a line of its own.
bool next_line(std::FILE* f, std::string* line) {
    line->clear();
    int c = EOF;
    bool any = false;
    while ((c = getc_unlocked(f)) != EOF) {
        any = true;
        if (c == '\n') break;
        if (line->size() < SIGGEN_LINE_MAX) line->push_back(static_cast<char>(c));
    }
    return any;
}

void set_id(siggen_cal_table* t, const char* text) {
    std::memset(t->sid, 0, sizeof t->sid);
    std::size_t n = 0;
    while (n < sizeof t->sid - 1 && text[n] && text[n] != '\r' && text[n] != '\n') ++n;
    std::memcpy(t->sid, text, n);
}

void fill_identity(siggen_cal_table* t) {
    for (int k = 0; k < SIGGEN_CAL_ENTRIES; ++k) t->fvalues[k] = static_cast<float>(static_cast<std::int64_t>(t->itop) - k);
}

}  // namespace

status_code siggen_cal_read(siggen_cal_table* table) {
    std::memset(table, 0, sizeof *table);
    set_id(table, "No siggen file");
    fill_identity(table);

    // An empty value is no directory, as for the setup files.
    const char* dir = std::getenv("NALO_CONFIG");
    if (!dir || !*dir) {
        signal_message(SIGGEN_ENV_MISSING, 1, "NALO_CONFIG");
        return SIGGEN_ENV_MISSING;
    }
    if (std::strlen(dir) > SIGGEN_CONFIG_MAX) {
        const status_code s = errno_status(ENAMETOOLONG, 2, "%s", dir);
        signal_message0(s);
        return s;
    }
    // NALO_CONFIG ends in "/".
    const std::string path = std::string(dir) + SIGGEN_CAL_FILE;
    std::FILE* f = std::fopen(path.c_str(), "re");
    if (!f) return STATUS_OK;

    set_id(table, "No ID in file");
    bool have_top = false;
    std::string line;
    while (next_line(f, &line)) {
        const char* text = line.c_str();
        if (text[0] == '#') continue;
        if (std::strncmp(text, "Date: ", 6) == 0) {
            parse_ymds_text(text + 6, &table->date);
            continue;
        }
        if (std::strncmp(text, "ID: ", 4) == 0) {
            set_id(table, text + 4);
            continue;
        }
        const char* p = text;
        const char *a, *b, *c, *d;
        std::int32_t level = 0;
        float value = 0;
        if (!next_word(&p, &a, &b) || !word_level(a, b, &level)) continue;
        if (!next_word(&p, &c, &d) || !word_value(c, d, &value)) continue;
        if (!have_top) {
            have_top = true;
            table->itop = level;
            fill_identity(table);
            table->fvalues[0] = value;
            continue;
        }
        // 64-bit: both lie in the i32 range, their difference may not.
        const std::int64_t k = static_cast<std::int64_t>(table->itop) - level;
        if (k >= 0 && k < SIGGEN_CAL_ENTRIES) table->fvalues[k] = value;
    }
    std::fclose(f);
    return STATUS_OK;
}

float siggen_cal_value(const siggen_cal_table* table, std::int32_t level) {
    const std::int64_t k = static_cast<std::int64_t>(table->itop) - level;
    if (k >= 0 && k < SIGGEN_CAL_ENTRIES) return table->fvalues[k];
    return static_cast<float>(level);
}
