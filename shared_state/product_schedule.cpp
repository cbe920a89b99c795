// The product schedule list and its ".PSC" files (see product_schedule.h).
#include "shared_state/product_schedule.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "config/setup_layout.h"
#include "services/byte_fields.h"
#include "shared_state/menu_files.h"
#include "shared_state/schedule_handshake.h"
#include "shared_state/share_map.h"
#include "structures/index_lists.h"
#include "structures/product_types.h"
#include "structures/vcv.h"

namespace {

using namespace psc_layout;

// The same slot and flag go to schedule_load_stop and schedule_load_resume, so the process that
// was halted is the one let go again.
constexpr sem_id PRODUCT_FLAG = NALO_EVENT_CLUSTER | 7;
constexpr int PRODUCT_SLOT = 3;
constexpr std::size_t CONFIG_SIZE = PRODUCT_CONFIGURATION_FILE_SIZE;

using byte_fields::get;
using byte_fields::put;

// Word 0 is the first node and word 1 the last. Nodes count from 1 and take four words each, so
// node i starts at word 4 x i and the head fills the place of a node 0.
std::uint32_t* list_of(unsigned char* schedule) { return reinterpret_cast<std::uint32_t*>(schedule + LIST); }
// Node words: next at +8, previous at +12 of the 16-byte node.
std::uint32_t next_node(const std::uint32_t* list, std::uint32_t i) { return list[4 * i + 2]; }
std::uint32_t prev_node(const std::uint32_t* list, std::uint32_t i) { return list[4 * i + 3]; }
// Node 1 owns the entry at offset 0, node 3 the one at 680. Node 0 means "none" and must not get
// here: the unsigned subtraction would wrap.
unsigned char* entry_of(unsigned char* schedule, std::uint32_t node) { return schedule + (node - 1) * ENTRY_SIZE; }

// Walks the list from its first node, never further than the slots reach
// (a damaged chain ends the walk). fn returns false to stop.
template <class F>
void walk(unsigned char* schedule, F fn) {
    const std::uint32_t* list = list_of(schedule);
    std::uint32_t n = list[0];
    // The range test keeps a bad link from leading outside the array, and the step count ends a
    // chain that loops back on itself.
    for (int steps = 0; n != 0 && n <= static_cast<std::uint32_t>(ENTRIES) && steps < ENTRIES; ++steps) {
        // The link is read before fn runs because fn may free the node, as psc_clear does.
        const std::uint32_t next = next_node(list, n);
        if (!fn(n, entry_of(schedule, n))) return;
        n = next;
    }
}

bool site_configured(std::uint32_t site) {
    const unsigned char* table = share_site_table();
    // Without the site table no site counts as configured, so psc_insert then accepts site 0 only.
    if (!table) return false;
    const unsigned char* name =
        table + setup_layout::SITE_SITES + setup_layout::SITE_LIST_SIZE * site + setup_layout::SITE_LIST_NAME16;
    return name[0] != '\0';
}

bool entry_timed(const unsigned char* e) { return (get<std::uint32_t>(e, ENTRY_TIMED) & 1) != 0; }

// Writes exactly 12 bytes and no NUL, cutting longer names. The result is for memcmp against
// stored fields, not for string functions.
void pad12(char* out, const char* name) {
    std::size_t n = 0;
    for (; n < 12 && name[n] != '\0'; ++n) out[n] = name[n];
    for (; n < 12; ++n) out[n] = ' ';
}

// A 12-byte field as a name: to its first NUL, without trailing blanks.
void field_name(char* out, const unsigned char* field, std::size_t width) {
    // out needs width + 1 bytes. A field of blanks gives the empty string.
    std::size_t n = 0;
    while (n < width && field[n] != '\0') ++n;
    while (n > 0 && field[n - 1] == ' ') --n;
    std::memcpy(out, field, n);
    out[n] = '\0';
}

// Error texts are cut to 160 characters.
void bounded_text(char* out, const std::string& text) {
    const std::size_t n = std::min(text.size(), PSC_ERROR_TEXT_SIZE - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// The message text of a status, at most 160 characters.
void status_text(char* out, status_code s) {
    char text[PSC_ERROR_TEXT_SIZE];
    message_to_text_r(s, text, sizeof text, 0, nullptr);
    bounded_text(out, text);
}

// Tells the caller whether it has to unlock. A lock that was held on entry is neither taken again
// nor given up, so these functions can run inside a caller's own locked section.
bool lock_unless_held(sem_id lock) {
    if (sem_is_held(lock)) return false;
    lock_sem(lock);
    return true;
}

// Bit s is bit s % 32 of word s / 32; bit 0 stays as read.
void clear_unconfigured_sites(unsigned char* mask) {
    // Starts at 1 because site 0 is the local site and needs no name in the table.
    for (std::uint32_t s = 1; s < 128; ++s) {
        if (site_configured(s)) continue;
        // Byte offset of the 32-bit word: site 37 is in the word at 4, bit 5.
        const std::size_t word = 4 * (s / 32);
        put<std::uint32_t>(mask, word, get<std::uint32_t>(mask, word) & ~(1u << (s % 32)));
    }
}

}  // namespace

status_code psc_insert(const void* configuration, std::uint32_t site, const ymds_time* time) {
    // The range test comes first so that the table is indexed with 1 to 127 only. Site 0 skips the
    // table.
    if (site > 127 || (site != 0 && !site_configured(site))) return PSC_BAD_SITE;
    unsigned char* schedule = share_product_schedule();
    if (!schedule) return SHARE_NOT_FOUND;
    const auto* c = static_cast<const unsigned char*>(configuration);
    const auto type = get<std::uint16_t>(c, 12);
    const int rank = prod_type_order(type);
    // For these two types the site is stored but is not part of the key: the same name for another
    // site, both untimed, is a duplicate.
    const bool any_site = type == PROD_NDOP || type == PROD_COMP;
    const bool timed = time && time->iyear != 0;

    // The walk stops at the first entry that sorts behind the new one. With ranks 2 and 5 in the
    // list, a new entry of rank 3 passes the first and stops at the second, which becomes before.
    std::uint32_t before = 0;  // the node the entry goes in front of; 0: at the end
    status_code refusal = STATUS_OK;
    walk(schedule, [&](std::uint32_t node, const unsigned char* e) {
        const int other = prod_type_order(get<std::uint16_t>(e, 12));
        if (rank != other) {
            if (rank < other) before = node;
            return rank > other;
        }
        // All 12 bytes are compared as they stand, so blank-padded and NUL-ended forms of one name
        // would count as different.
        const int names = std::memcmp(c + 62, e + 62, 12);
        if (names != 0) {
            if (names < 0) before = node;
            return names > 0;
        }
        if (!any_site) {
            const auto s = get<std::uint32_t>(e, ENTRY_SITE);
            if (site != s) {
                if (site < s) before = node;
                return site > s;
            }
        }
        // All earlier keys are equal here. An untimed entry goes in front of the timed ones, so
        // the first match decides: a timed one is the place to insert, an untimed one is a
        // duplicate.
        if (!timed) {
            if (entry_timed(e))
                before = node;
            else
                refusal = PSC_DUPLICATE;
            return false;
        }
        // A timed entry passes the untimed one of the same key and is then placed by time; only an
        // equal time is a duplicate.
        if (!entry_timed(e)) return true;
        const ymds_time et = get<ymds_time>(e, ENTRY_TIME);
        const int order = ymds_compare(time, &et);
        if (order < 0) before = node;
        if (order == 0) refusal = PSC_DUPLICATE;
        return order > 0;
    });
    // Refused before a node is allocated, so the list is unchanged.
    if (refusal != STATUS_OK) return refusal;

    std::uint32_t* list = list_of(schedule);
    // The new node is linked behind this one: the predecessor of before, or the last node when
    // nothing sorts behind the new entry.
    const std::uint32_t after = before ? prev_node(list, before) : list[1];
    const std::uint32_t node = ilist_alloc(after, list);
    if (node == 0 || node > static_cast<std::uint32_t>(ENTRIES)) return PSC_FULL;
    unsigned char* e = entry_of(schedule, node);
    // A slot can be reused. Zeroing it removes the time and timed mark of its former entry, which
    // an untimed insert would otherwise keep.
    std::memset(e, 0, ENTRY_SIZE);
    std::memcpy(e, c, CONFIG_SIZE);
    put<std::uint32_t>(e, ENTRY_SITE, site);
    if (timed) {
        // Time and mark are set together, since entry_timed looks at the mark and not at the year.
        put<ymds_time>(e, ENTRY_TIME, *time);
        put<std::uint32_t>(e, ENTRY_TIMED, 1);
    }
    return STATUS_OK;
}

// slot is the index in the entry array, not the place in list order; slot 0 is node 1.
void psc_remove_entry(std::int32_t slot) {
    unsigned char* schedule = share_product_schedule();
    if (!schedule) return;
    // ilist_free refuses a node outside the list or not in use.
    ilist_free(static_cast<std::uint32_t>(slot) + 1, list_of(schedule));
}

int psc_is_active(std::uint32_t product_type, const char* name) {
    unsigned char* schedule = share_product_schedule();
    if (!schedule) return 0;
    char key[12];
    pad12(key, name);
    const bool took = lock_unless_held(PROD_SCHED_SEM);
    int active = 0;
    // A type and name can have several entries, by site or time, so the walk goes on past inactive
    // matches and ends at the first active one.
    walk(schedule, [&](std::uint32_t, const unsigned char* e) {
        if (get<std::uint16_t>(e, 12) != product_type || std::memcmp(e + 62, key, 12) != 0) return true;
        const auto word = get<std::uint16_t>(e, 14);
        if (word == 1 || word == 2 || (get<std::uint16_t>(e, 86) & PSC_FLAG_ACTIVE)) active = 1;
        return active == 0;
    });
    if (took) unlock_sem(PROD_SCHED_SEM);
    return active;
}

void psc_clear(unsigned char* schedule) {
    if (!schedule) return;
    std::uint32_t* list = list_of(schedule);
    // Freeing during the walk relies on walk having fetched the next link already. Kept entries
    // stay linked in their order.
    walk(schedule, [&](std::uint32_t node, const unsigned char* e) {
        if (!(get<std::uint16_t>(e, 86) & PSC_FLAG_KEEP)) ilist_free(node, list);
        return true;
    });
}

void psc_align_time(ymds_time* time, std::int32_t period) {
    if (period < 1) return;
    const std::int64_t second = time->isec;
    if (second % period == 0) return;
    // 64 bits, so that a very large period cannot overflow the sum. Second 610 with period 300
    // gives (2 + 1) x 300 = 900, a step of 290.
    std::int64_t next = (second / period + 1) * period;
    // Second 85,000 with period 7,000 gives 91,000, which is cut to 86,400: the step is 1,400 and
    // ends at midnight.
    if (next > 86400) next = 86400;
    ymds_add_seconds(static_cast<std::uint32_t>(next - second), time);
}

void psc_rain_task_name(char* name12, const char* source_name) {
    // Blanks go in first, so each early return below leaves a complete, defined name.
    std::memset(name12, ' ', 12);
    char path[MENU_PATH_SIZE];
    if (menu_path(source_name, ".PCORAIN1", path, sizeof path) != STATUS_OK) return;
    unsigned char r[CONFIG_SIZE];
    if (read_file(path, r, sizeof r) != 0) return;
    // Fields may be read only after this conversion to native format.
    if (vcv_structure("product_configuration", r, sizeof r, nullptr, sizeof r, 0, 1) != STATUS_OK) return;
    std::memcpy(name12, r + 74, 12);
}

const char* psc_add_product(char* error_text, const char* name, std::uint32_t product_type,
                            const ymds_time* load_time, std::uint32_t schedule_word, std::int32_t schedule_time,
                            std::uint32_t site, const ymds_time* entry_time) {
    // The empty text is the success answer; each failure below overwrites it.
    error_text[0] = '\0';
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".PCO%s", prod_type_short_name(product_type));
    char path[MENU_PATH_SIZE];
    const status_code refused = menu_path(name, suffix, path, sizeof path);
    if (refused != STATUS_OK) {
        status_text(error_text, refused);
        return error_text;
    }
    unsigned char c[CONFIG_SIZE];
    if (const int err = read_file(path, c, sizeof c)) {
        char text[PSC_ERROR_TEXT_SIZE];
        message_to_text_r(errno_status0(err), text, sizeof text, 0, nullptr);
        bounded_text(error_text, std::string(text) + path);
        return error_text;
    }
    if (vcv_structure("product_configuration", c, sizeof c, nullptr, sizeof c, 0, 1) != STATUS_OK) {
        bounded_text(error_text, std::string("Failed to convert PCF to native format '") + path + "'");
        return error_text;
    }
    // The caller's time word and load time replace those of the file before the check, so the
    // check sees the values that will be used.
    put<std::int32_t>(c, 16, schedule_time);
    if (load_time) put<ymds_time>(c, 44, *load_time);
    check_product_configuration(c);

    // From here the type stored in the configuration decides, also for the list key; product_type
    // only chose the file suffix.
    const auto type = get<std::uint16_t>(c, 12);
    if (type == PROD_RAINN || type == PROD_CATCH) {
        char source[13];
        // The source name lies at 176 for RAINN and at 180 for CATCH. The name found through it
        // replaces the one at 74, with blanks when the source cannot be read.
        field_name(source, c + (type == PROD_RAINN ? 176 : 180), 12);
        char second[12];
        psc_rain_task_name(second, source);
        std::memcpy(c + 74, second, 12);
    }
    if (type == PROD_RAIN1 || type == PROD_RAINN || type == PROD_CATCH) {
        // Moves the time at 44 up to a multiple of the period at 16. This has to precede the copy
        // to 32 below, which must take over the aligned time.
        ymds_time t = get<ymds_time>(c, 44);
        psc_align_time(&t, get<std::int32_t>(c, 16));
        put<ymds_time>(c, 44, t);
    }
    // Active and keep flags saved in the file are dropped, so a new entry starts inactive and can
    // be removed by psc_clear: 0x000D becomes 0x0001.
    put<std::uint16_t>(c, 86, static_cast<std::uint16_t>(get<std::uint16_t>(c, 86) & ~(PSC_FLAG_ACTIVE | PSC_FLAG_KEEP)));
    std::memcpy(c + 32, c + 44, sizeof(ymds_time));
    // Only the low 16 bits of the schedule word are kept.
    put<std::uint16_t>(c, 14, static_cast<std::uint16_t>(schedule_word));
    put<std::uint16_t>(c, 150, 0);

    // The caller must hold lock 3 here, as load_product_schedule does around its whole record
    // loop.
    const status_code s = psc_insert(c, site, entry_time);
    if (s != STATUS_OK) status_text(error_text, s);
    return error_text;
}

status_code load_product_schedule(const char* name, int mode) {
    char path[MENU_PATH_SIZE];
    const status_code refused = menu_path(name, ".PSC", path, sizeof path);
    if (refused != STATUS_OK) {
        signal_message0(refused);
        return MENU_OPEN_ERROR;
    }
    unsigned char* schedule = share_product_schedule();
    if (!schedule) return MENU_OPEN_ERROR;
    char key[12];
    pad12(key, name);
    if (mode == 2) {
        const bool took = lock_unless_held(PROD_SCHED_SEM);
        // The stored name is blank-padded, so it is compared with the padded key. On a match
        // neither the file nor the product process is touched.
        const bool loaded = std::memcmp(schedule + NAME, key, 12) == 0;
        if (took) unlock_sem(PROD_SCHED_SEM);
        if (loaded) return STATUS_OK;
    }

    // The whole file is read here, before the product process is stopped.
    std::vector<unsigned char> file;
    bool have_file = false;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        signal_message0(errno_status(errno, 2, "%s", path));
        // The failed open is reported for each name, but for DEFAULT the load goes on with an
        // empty schedule.
        if (std::strcmp(name, "DEFAULT") != 0) return MENU_OPEN_ERROR;
    } else {
        have_file = true;
        // Room for the head and 2,040 records, 65,380 bytes; anything beyond is not read.
        file.resize(FILE_MAX);
        std::size_t done = 0;
        while (done < file.size()) {
            const ssize_t n = ::read(fd, file.data() + done, file.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<std::size_t>(n);
        }
        file.resize(done);
        ::close(fd);
    }

    std::uint32_t remembered = 0;
    // Below this point there is no early return, so a stopped process always reaches
    // schedule_load_resume. A new exit would have to resume it too.
    if (mode != 0) schedule_load_stop(PRODUCT_SLOT, PRODUCT_FLAG, &remembered, PSC_PRODUCT_NOT_STOPPED);

    const bool took = lock_unless_held(PROD_SCHED_SEM);
    if (!have_file) {
        pad12(reinterpret_cast<char*>(schedule + NAME), "DEFAULT");
        std::memset(schedule + SITE_MASK, 0, 16);
        psc_clear(schedule);
    } else {
        std::memcpy(schedule + NAME, key, 12);
        const unsigned char* setup = share_setup();
        ymds_time now{};
        // Taken once, so all entries of this load start from the same time.
        current_ymds(&now, setup[setup_layout::MISC_OFFSET + setup_layout::MISC_LRECORD_GMT] != 0);
        // Old entries must go before the records are added, or those with the same key would cause
        // PSC_DUPLICATE. Kept entries stay and can still refuse a record.
        psc_clear(schedule);
        if (file.size() >= FILE_HEAD) {
            std::memcpy(schedule + SITE_MASK, file.data(), 16);
            clear_unconfigured_sites(schedule + SITE_MASK);
        } else {
            std::memset(schedule + SITE_MASK, 0, 16);
        }
        for (int i = 0; i < ENTRIES; ++i) {
            const std::size_t at = FILE_HEAD + FILE_RECORD * static_cast<std::size_t>(i);
            // Record 2 starts at 164 and needs a file of 196 bytes; an incomplete last record is
            // ignored.
            if (at + FILE_RECORD > file.size()) break;
            const unsigned char* r = file.data() + at;
            const auto type = get<std::uint32_t>(r, RECORD_TYPE);
            if (type == 0) break;
            char record_name[16];
            std::size_t n = 0;
            while (n < 15 && r[RECORD_NAME + n] != '\0') ++n;
            std::memcpy(record_name, r + RECORD_NAME, n);
            record_name[n] = '\0';
            char error_text[PSC_ERROR_TEXT_SIZE];
            // A record that cannot be added is passed over and the next one is tried. The null
            // entry time makes all loaded entries untimed.
            psc_add_product(error_text, record_name, type, &now, get<std::uint32_t>(r, RECORD_WORD),
                            get<std::int32_t>(r, RECORD_TIME), get<std::uint32_t>(r, RECORD_SITE), nullptr);
        }
    }
    if (took) unlock_sem(PROD_SCHED_SEM);
    schedule_load_resume(PRODUCT_SLOT, PRODUCT_FLAG, mode != 0, remembered);
    return STATUS_OK;
}

status_code write_product_schedule(const char* name) {
    char path[MENU_PATH_SIZE];
    const status_code refused = menu_path(name, ".PSC", path, sizeof path);
    if (refused != STATUS_OK) {
        signal_message0(refused);
        return MENU_OPEN_ERROR;
    }
    unsigned char* schedule = share_product_schedule();
    if (!schedule) return MENU_OPEN_ERROR;
    // The head starts as 100 zero bytes; the mask fills 16 and the rest stays zero. Three saved
    // entries make a file of 196 bytes.
    std::vector<unsigned char> file(FILE_HEAD, 0);
    // Held until the file is written and the name is set, so that the stored name belongs to the
    // list that was saved.
    const bool took = lock_unless_held(PROD_SCHED_SEM);
    std::memcpy(file.data(), schedule + SITE_MASK, 16);
    int records = 0;
    walk(schedule, [&](std::uint32_t, const unsigned char* e) {
        if ((get<std::uint16_t>(e, 86) & PSC_FLAG_KEEP) || entry_timed(e)) return true;
        // Only name, type, schedule word, time word and site are stored. A load takes the rest
        // from the configuration file again, so changes there reach the schedule with the next
        // load.
        unsigned char r[FILE_RECORD] = {};
        char entry_name[13];
        field_name(entry_name, e + 62, 12);
        std::memcpy(r + RECORD_NAME, entry_name, std::strlen(entry_name));
        put<std::uint32_t>(r, RECORD_TYPE, get<std::uint16_t>(e, 12));
        put<std::uint32_t>(r, RECORD_WORD, get<std::uint16_t>(e, 14));
        put<std::int32_t>(r, RECORD_TIME, get<std::int32_t>(e, 16));
        put<std::uint32_t>(r, RECORD_SITE, get<std::uint32_t>(e, ENTRY_SITE));
        file.insert(file.end(), r, r + FILE_RECORD);
        return ++records < ENTRIES;
    });
    const status_code s = write_file(path, file.data(), file.size());
    // Only a successful save renames the loaded schedule; a mode 2 load of this name then finds it
    // in place.
    if (s == STATUS_OK) pad12(reinterpret_cast<char*>(schedule + NAME), name);
    if (took) unlock_sem(PROD_SCHED_SEM);
    return s;
}
