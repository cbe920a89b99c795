// The INI reader of "qpe.conf": lines to entries, the section iteration and
// the LC_NUMERIC switch under which the numbers of a file are read.
#include "products/ini_config.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t ENTRY_STEP = 16;

char* copy_text(const char* text) { return text ? strdup(text) : nullptr; }

// Copies [begin, end) as an owned text.
char* copy_span(const char* begin, const char* end) {
    // An empty span gives an owned empty text, not null, so "[]" opens a section named "" and null
    // is left to mean that memory is short. end must not lie before begin.
    const std::size_t n = static_cast<std::size_t>(end - begin);
    char* out = static_cast<char*>(std::malloc(n + 1));
    if (!out) return nullptr;
    std::memcpy(out, begin, n);
    out[n] = '\0';
    return out;
}

// strchr also finds the terminating NUL of set, so without the first test the end of a text would
// count as a member and skip_set would run past it.
bool in_set(char c, const char* set) { return c != '\0' && std::strchr(set, c) != nullptr; }

const char* skip_set(const char* p, const char* set) {
    while (in_set(*p, set)) ++p;
    return p;
}

// The end of [begin, end) with trailing characters of set removed.
const char* trim_end(const char* begin, const char* end, const char* set) {
    while (end > begin && in_set(end[-1], set)) --end;
    return end;
}

void free_entry(ini_entry& e) {
    std::free(e.section);
    std::free(e.key);
    std::free(e.value);
    std::free(e.comment);
    e = ini_entry{};
}

bool grow(ini_config* config) {
    if (config->count < config->capacity) return true;
    const std::size_t capacity = config->capacity + ENTRY_STEP;
    if (capacity > SIZE_MAX / sizeof(ini_entry)) return false;
    // realloc may move the array, so an ini_entry pointer obtained earlier can't be used after an
    // entry is added; the texts themselves stay where they are. When it fails, the old array and
    // capacity stay in force.
    auto* entries = static_cast<ini_entry*>(std::realloc(config->entries, capacity * sizeof(ini_entry)));
    if (!entries) return false;
    config->entries = entries;
    config->capacity = capacity;
    return true;
}

// Takes ownership of the four texts; frees them when the entry can't be
// added. 0, or 1 when memory is short.
int append_owned(ini_config* config, char* section, char* key, char* value, char* comment) {
    if (!grow(config)) {
        std::free(section);
        std::free(key);
        std::free(value);
        std::free(comment);
        return 1;
    }
    config->entries[config->count++] = ini_entry{0, section, key, value, comment};
    return 0;
}

// One line, its line end already cut. current is the section of the last
// section line (owned by an earlier entry, or null). 0, or 1 when memory is
// short.
int parse_line(ini_config* config, char* line, const char** current) {
    // The comment is cut off first, so a mark ends the line wherever it stands, even inside a
    // value: "a = 1 2 # x" gives the value "1 2" and the comment " x", its blank kept.
    char* comment = nullptr;
    char* mark = line;
    while (*mark && !in_set(*mark, config->comments)) ++mark;
    bool had_comment = false;
    if (*mark) {
        had_comment = true;
        *mark = '\0';
        if (mark[1] && !(comment = copy_text(mark + 1))) return 1;
    }
    const char* p = skip_set(line, config->blanks);
    if (!*p) {
        // Only a comment (or nothing at all).
        if (!had_comment || !comment) return 0;
        char* section = copy_text(*current);
        if (*current && !section) {
            std::free(comment);
            return 1;
        }
        return append_owned(config, section, nullptr, nullptr, comment);
    }
    char* section = nullptr;
    char* key = nullptr;
    char* value = nullptr;
    bool section_line = false;
    if (*p == '[') {
        const char* close = std::strchr(p + 1, ']');
        if (!close) {
            // After an unclosed '[' the rest of the line is skipped, but an entry is still
            // appended under the current section, without key or value.
            std::fputs("bad section\n", stderr);
            p += std::strlen(p);
        } else {
            // The name ends at the first blank or at ']', so "[ab cd]" gives "ab". What follows
            // the bracket is parsed as a key line: "[s] k=v" becomes a single entry.
            const char* name = skip_set(p + 1, config->blanks);
            const char* name_end = name;
            while (name_end < close && !in_set(*name_end, config->blanks)) ++name_end;
            if (!(section = copy_span(name, name_end))) {
                std::free(comment);
                return 1;
            }
            section_line = true;
            p = skip_set(close + 1, config->blanks);
        }
    }
    if (*p) {
        const char* sep = p;
        while (*sep && !in_set(*sep, config->separators)) ++sep;
        const char* key_end = trim_end(p, sep, config->blanks);
        const char* v = skip_set(skip_set(sep, config->separators), config->blanks);
        const char* v_end = trim_end(v, v + std::strlen(v), config->blanks);
        // Key and value are kept together or not at all: "k=", "=v" and "k" give an entry with
        // neither, which ini_next_entry skips. A run of separators counts as one, so "k==v" has
        // the value "v".
        if (*sep && key_end > p && v_end > v) {
            key = copy_span(p, key_end);
            value = copy_span(v, v_end);
            if (!key || !value) {
                std::free(section);
                std::free(key);
                std::free(value);
                std::free(comment);
                return 1;
            }
        }
    }
    // Lines below a section line get their own copy of its name, so free_entry can free the
    // section of each entry.
    if (!section_line && *current && !(section = copy_text(*current))) {
        std::free(key);
        std::free(value);
        std::free(comment);
        return 1;
    }
    if (append_owned(config, section, key, value, comment) != 0) return 1;
    // Set after the append, when the new entry owns the name. current points at the text, not at
    // the entry, so it outlives a move of the array.
    if (section_line) *current = config->entries[config->count - 1].section;
    return 0;
}

}  // namespace

ini_config* ini_new() {
    // The zeros of calloc matter: when a later allocation fails, ini_free runs on the half-built
    // record and meets count 0 and null pointers, which free accepts.
    auto* config = static_cast<ini_config*>(std::calloc(1, sizeof(ini_config)));
    if (!config) return nullptr;
    config->separators = copy_text("=");
    config->blanks = copy_text(" \t");
    config->comments = copy_text("#");
    config->line_ends = copy_text("\n\r");
    config->spare_size = sizeof config->spare;
    config->entries = static_cast<ini_entry*>(std::calloc(ENTRY_STEP, sizeof(ini_entry)));
    config->capacity = ENTRY_STEP;
    if (!config->separators || !config->blanks || !config->comments || !config->line_ends || !config->entries) {
        ini_free(config);
        return nullptr;
    }
    return config;
}

// LC_NUMERIC is not put back here and the remembered setting is freed, so ini_restore_locale has
// to come first.
void ini_free(ini_config* config) {
    if (!config) return;
    for (std::uint64_t i = 0; i < config->count; ++i) free_entry(config->entries[i]);
    std::free(config->entries);
    std::free(config->separators);
    std::free(config->blanks);
    std::free(config->comments);
    std::free(config->line_ends);
    std::free(config->saved_numeric);
    std::free(config);
}

// Entries read before a failure stay in config, and a second file is appended after the first. The
// current section starts as none for each file.
int ini_read(ini_config* config, const char* path) {
    std::FILE* f = std::fopen(path ? path : "garbage.conf", "r");
    if (!f) return 1;
    // Entries of a section line own its name; later lines copy it.
    const char* current = nullptr;
    char* line = nullptr;
    std::size_t room = 0;
    int status = 0;
    ssize_t n;
    while ((n = getline(&line, &room, f)) >= 0) {
        if (n == 0 || in_set(line[0], config->line_ends)) continue;
        line[std::strcspn(line, config->line_ends)] = '\0';
        if (parse_line(config, line, &current) != 0) {
            status = 1;
            break;
        }
    }
    if (status == 0 && std::ferror(f)) status = 1;
    std::free(line);
    std::fclose(f);
    return status;
}

// Entries that don't match are passed as well, so going through another section needs ini_rewind
// first. An entry without a section is returned only when the section argument is null.
ini_entry* ini_next_entry(ini_config* config, const char* section) {
    while (config->iteration < config->count) {
        ini_entry* e = &config->entries[config->iteration++];
        if (!e->key || !e->value) continue;
        if (section && (!e->section || std::strcmp(e->section, section) != 0)) continue;
        return e;
    }
    return nullptr;
}

void ini_rewind(ini_config* config) { config->iteration = 0; }

int ini_add_entry(ini_config* config, const char* section, const char* key, const char* value,
                  const char* comment) {
    char* s = copy_text(section);
    char* k = copy_text(key);
    char* v = copy_text(value);
    char* c = copy_text(comment);
    // A null argument stays null in the entry, while a null copy of a non-null text means that
    // memory is short; then the copies that worked are freed and nothing is added.
    if ((section && !s) || (key && !k) || (value && !v) || (comment && !c)) {
        std::free(s);
        std::free(k);
        std::free(v);
        std::free(c);
        return 1;
    }
    return append_owned(config, s, k, v, c);
}

int ini_set_entry(ini_entry* entry, std::uint32_t tag, const char* key, const char* value, const char* comment) {
    entry->tag = tag;
    int status = 0;
    // Copies before it frees, so text may be the field's own text. The fields are independent:
    // after one copy fails the next are still tried. Null means keep, so a text can't be cleared
    // to null here.
    auto replace = [&status](char*& field, const char* text) {
        if (!text) return;
        char* copy = copy_text(text);
        if (!copy) {
            status = 1;
            return;
        }
        std::free(field);
        field = copy;
    };
    replace(entry->key, key);
    replace(entry->value, value);
    replace(entry->comment, comment);
    return status;
}

int ini_available() { return 1; }

void ini_c_locale(ini_config* config) {
    if (config->locale_switched) return;
    const char* now = std::setlocale(LC_NUMERIC, nullptr);
    std::free(config->saved_numeric);
    // The string setlocale returned may be overwritten by a later call, so it is copied before the
    // switch below.
    config->saved_numeric = copy_text(now ? now : "C");
    std::setlocale(LC_NUMERIC, "C");
    config->locale_switched = 1;
}

void ini_restore_locale(ini_config* config) {
    if (!config->locale_switched) return;
    if (config->saved_numeric) std::setlocale(LC_NUMERIC, config->saved_numeric);
    std::free(config->saved_numeric);
    config->saved_numeric = nullptr;
    config->locale_switched = 0;
}
