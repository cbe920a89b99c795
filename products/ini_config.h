// A small reader of INI-style text files ("qpe.conf" and the like): every
// line becomes an entry {section, key, value, comment} kept in file order;
// entries are never removed. The QPE configuration (products/dp_qpe.h) is
// built from one section of it.
//
// Plain C-style interface over a heap record owned by the caller (ini_new /
// ini_free). One thread; the locale switch changes the process's
// LC_NUMERIC while it is in force.
#pragma once

#include <cstddef>
#include <cstdint>

struct ini_entry {
    std::uint32_t tag;  // free for the caller (ini_set_entry)
    char* section;      // each text an owned copy, or null
    char* key;
    char* value;
    char* comment;
};

struct ini_config {
    char* separators;  // "="
    char* blanks;      // " \t"
    char* comments;    // "#"
    char* line_ends;   // "\n\r"
    char spare[128];   // not interpreted
    std::size_t spare_size;
    ini_entry* entries;  // grown 16 at a time
    std::size_t capacity;
    std::uint64_t count;
    std::uint32_t iteration;  // position of ini_next_entry
    char* saved_numeric;      // LC_NUMERIC before ini_c_locale
    std::uint32_t locale_switched;
};

// A config with the default syntax and no entries; null when memory is short.
ini_config* ini_new();
void ini_free(ini_config* config);

// Appends the entries of the file (null reads "garbage.conf"). 0, or 1 when
// the file can't be opened or memory is short. A line is read whole however
// long it is.
int ini_read(ini_config* config, const char* path);

// The next entry from the iteration index on that has a key and a value and
// belongs to section (any section for null); the index moves past it.
ini_entry* ini_next_entry(ini_config* config, const char* section);
void ini_rewind(ini_config* config);

// Appends an entry holding copies of the non-null texts; 0, or 1 when
// memory is short.
int ini_add_entry(ini_config* config, const char* section, const char* key, const char* value,
                  const char* comment);
// tag := tag; each non-null text replaces the entry's own. 0, or 1 when
// memory is short (that text is then left as it was).
int ini_set_entry(ini_entry* entry, std::uint32_t tag, const char* key, const char* value, const char* comment);

int ini_available();

// LC_NUMERIC := "C", remembering the setting before; and back. A second
// switch while one is in force keeps the first remembered setting.
void ini_c_locale(ini_config* config);
void ini_restore_locale(ini_config* config);
