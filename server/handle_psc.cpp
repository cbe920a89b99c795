// The "PSC" packets: operator clients edit and watch the shared product
// schedule (product_schedule of NALO_SHARE): add and remove configurations
// per site, change request codes, skip values and run times, ask a
// configuration's state or sites, list the schedule, save, list and delete
// NAME".PSC" files, ask the load-serving process for a load, and set the
// schedule's site mask.
//
// Lock 3 guards every walk and change of the schedule, lock 7 the load
// request in ams_record; the site mask is written without a lock. Every
// change raises change bit 4; MODIFY and MODIFY_ALL also wake the product
// process (event flag 0x20007) after lock 3 is released. Every packet is
// answered exactly once.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "config/setup_layout.h"
#include "config/site_setup.h"
#include "server/handler_util.h"
#include "server/handlers.h"
#include "server/psc_state.h"
#include "server/server.h"
#include "services/byte_fields.h"
#include "services/sem.h"
#include "services/status.h"
#include "services/times.h"
#include "shared_state/menu_files.h"
#include "shared_state/product_schedule.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "structures/nalo_rpc.h"

namespace {

constexpr int REQUEST_BYTES = sizeof(psc_request);
// The request of UPDATE is checked against this fixed size, and psc_update then reads nothing but
// the selector from it.
constexpr int UPDATE_REQUEST_BYTES = 92;
constexpr int SITES = 128;
constexpr std::uint32_t UPDATE_MOST = 1198;
// With MASK_SITES and PSC_ANY_SITE one of the selectors that mean a set of sites. Their upper half
// is 0xFFFF, which no real site number (0..127) can have.
constexpr std::uint32_t ALL_NAMED_SITES = 0xFFFFFFFF;
constexpr std::uint32_t MASK_SITES = 0xFFFFFFFC;
constexpr sem_id PRODUCT_PROCESS_FLAG = NALO_EVENT_CLUSTER | 7;

// Byte offsets in a schedule entry, which begins with a product_configuration record. They equal
// the offsets asserted in handle_pcf.cpp but are not tied to the structure here, so a change of
// its layout has to be carried over by hand.
constexpr std::size_t E_TYPE = 12;
constexpr std::size_t E_REQUEST = 14;
constexpr std::size_t E_SKIP = 16;
constexpr std::size_t E_TIME_1 = 32;
constexpr std::size_t E_RUN_TIME = 44;
constexpr std::size_t E_NAME = 62;
constexpr std::size_t E_FLAGS = 86;

// The UPDATE answer's head.
struct psc_update_head {
    std::uint32_t most;
    // Counts the entries the walk looked at, including those filtered out or merged, so it can be
    // larger than records, the number of records that follow the head.
    std::uint32_t walked;
    std::uint32_t records;
    char name[16];
    std::uint32_t site_mask[4];
    std::uint32_t zero;
};
static_assert(sizeof(psc_update_head) == 48);
// Fixes the largest answer: 48 bytes of head and 1198 records of 100 bytes make 119848. The reply
// buffer has to hold that much, because psc_update builds the records in it.
static_assert(sizeof(psc_update_head) + UPDATE_MOST * sizeof(psc_update_record) == 119848);

using byte_fields::get;
using byte_fields::put;

// A running entry is not removed here, nor are its skip value and run time changed; its request
// code may be.
bool running(const unsigned char* e) { return get<std::uint16_t>(e, E_FLAGS) & PSC_FLAG_ACTIVE; }
std::uint32_t entry_site(const unsigned char* e) { return get<std::uint32_t>(e, psc_layout::ENTRY_SITE); }

// A null word means success. Handlers that return data call request_to_client instead, so each
// path ends in exactly one of the two.
void answer(int slot, char* reply, const char* word = nullptr) {
    if (word) append_status(reply, word);
    reply_to_client(slot, reply);
}

void debug(const char* line) {
    if (g_debug) std::printf("%s\n", line);
}

// Item i of a payload with its texts unpacked; the names are read within
// their 16-byte fields only (ADD and CHANGE use 15 characters, the
// searches 12).
psc_request item(const std::uint32_t* payload, int i) {
    // Works on a copy, as the payload is const and the texts are unpacked in place. i is not
    // checked here: callers pass 0 after an exact size check or stay below length / REQUEST_BYTES.
    psc_request r;
    std::memcpy(&r, reinterpret_cast<const unsigned char*>(payload) + sizeof r * static_cast<std::size_t>(i), sizeof r);
    words_to_bytes_inplace(r.name, sizeof r.name);
    words_to_bytes_inplace(r.text2, sizeof r.text2);
    // Ends the name inside its field even when the client filled all 16 bytes, so it can be
    // handled as a C string.
    r.name[15] = '\0';
    // Configuration names are compared in upper case.
    for (char& c : r.name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return r;
}

// Accepts one or more whole requests. Length 0 needs its own test, since 0 % REQUEST_BYTES is 0
// too, and an empty list would otherwise pass.
bool items_length_ok(int length) { return length > 0 && length % REQUEST_BYTES == 0; }

// The site mask words of the schedule (unaligned-safe copies).
void schedule_mask(std::uint32_t (&mask)[4]) {
    // Without a schedule the mask comes out empty, so site_in is false for each site and ADD
    // answers " NO_SITES".
    const unsigned char* s = share_product_schedule();
    if (s)
        std::memcpy(mask, s + psc_layout::SITE_MASK, sizeof mask);
    else
        std::memset(mask, 0, sizeof mask);
}

bool site_in(const std::uint32_t (&mask)[4], std::uint32_t site) {
    // Site 37 is bit 5 of word 1. The range test has to come first: it keeps site / 32 within the
    // four words, and entries may carry a site number beyond 127.
    return site < SITES && (mask[site / 32] & (1u << (site % 32)));
}

// A flag byte in the setup share chooses whether times are taken in UTC; with no setup share the
// flag counts as off.
void now_for_records(ymds_time* now) {
    const unsigned char* setup = share_setup();
    const bool utc = setup && setup[setup_layout::MISC_OFFSET + setup_layout::MISC_LRECORD_GMT];
    current_ymds(now, utc ? 1 : 0);
}

// Adds the configuration for every site of the mask, ascending. Lock 3
// held. *failed tells whether an insertion was refused; answers how many
// were made.
int add_sites(const char* name, const psc_request& r, const ymds_time& now, const std::uint32_t (&mask)[4],
              bool* failed) {
    // A refusal at one site does not stop the others, so a call can both add entries and report a
    // failure. *failed is set but not cleared here, so callers must start it as false.
    int added = 0;
    for (std::uint32_t site = 0; site < SITES; ++site) {
        if (!site_in(mask, site)) continue;
        char error[PSC_ERROR_TEXT_SIZE];
        // The failure text is the log's, never the client's.
        psc_add_product(error, name, r.product_type, &now, r.request_code, r.skip, site, nullptr);
        // An empty text is the sign of success, as this function uses no other result of
        // psc_add_product.
        if (error[0])
            *failed = true;
        else
            ++added;
    }
    return added;
}

// The request's configuration name as a menu file name; false (answered
// " SYNTAX") when the typed-name rule refuses it.
bool request_name(int slot, char* reply, const psc_request& r, char (&name)[FILE_NAME_MAX + 1]) {
    // The comma sends the refusal and then yields false. A caller that gets false must return
    // without replying, or the client would be answered twice.
    if (!menu_file_name(r.name, name)) return answer(slot, reply, " SYNTAX"), false;
    return true;
}

void psc_add(int slot, char* reply, const std::uint32_t* payload, int length) {
    debug("PSC ADD Packet received");
    if (length != REQUEST_BYTES) return answer(slot, reply, " SIZE");
    const psc_request r = item(payload, 0);
    char name[FILE_NAME_MAX + 1];
    if (!request_name(slot, reply, r, name)) return;
    ymds_time now{};
    now_for_records(&now);
    std::uint32_t sites[4] = {};
    // An upper half other than 0xFFFF means a single site: selector 37 sets bit 5 of sites[1]. A
    // number from 128 up is reported as " ERROR" without taking the lock. The selectors for sets
    // of sites are sorted out further down.
    if ((r.selector >> 16) != 0xFFFF) {
        if (r.selector < SITES) sites[r.selector / 32] = 1u << (r.selector % 32);
        bool failed = r.selector >= SITES;  // psc_insert refuses it as well
        if (!failed) {
            lock_sem(PROD_SCHED_SEM);
            add_sites(name, r, now, sites, &failed);
            unlock_sem(PROD_SCHED_SEM);
        }
        bump_change_counters(CHANGE_PRODUCT_SCHEDULE);
        return answer(slot, reply, failed ? " ERROR" : nullptr);
    }
    if (r.selector == ALL_NAMED_SITES) {
        const auto* table = reinterpret_cast<const site_setup*>(share_site_table());
        // Collects each site whose name in the site table is not empty. Without a table the loop
        // does not start, and the empty mask is answered below.
        for (int s = 0; table && s < SITES; ++s)
            if (table->sites[s].site_name16[0]) sites[s / 32] |= 1u << (s % 32);
    } else if (r.selector == PSC_ANY_SITE || r.selector == MASK_SITES) {
        schedule_mask(sites);
    } else {
        return answer(slot, reply, " SITE");
    }
    // Reached when a set of sites turns out empty; it is refused before the lock and the change
    // counter are touched.
    if (!(sites[0] | sites[1] | sites[2] | sites[3])) return answer(slot, reply, " NO_SITES");
    bool failed = false;
    lock_sem(PROD_SCHED_SEM);
    add_sites(name, r, now, sites, &failed);
    unlock_sem(PROD_SCHED_SEM);
    bump_change_counters(CHANGE_PRODUCT_SCHEDULE);
    answer(slot, reply, failed ? " ERROR" : nullptr);
}

// Compares all 12 bytes of the name field, so the key must be padded with blanks as key_of does; a
// NUL-ended name would not match.
bool same_configuration(const unsigned char* e, const psc_request& r, const char (&key)[12]) {
    return get<std::uint16_t>(e, E_TYPE) == r.product_type && std::memcmp(e + E_NAME, key, sizeof key) == 0;
}

// "ABC" becomes "ABC" and nine blanks; a name longer than 12 characters is cut to the field, with
// no NUL at the end.
void key_of(char (&key)[12], const char* name) {
    std::memset(key, ' ', sizeof key);
    std::memcpy(key, name, strnlen(name, sizeof key));
}

void psc_change(int slot, char* reply, const std::uint32_t* payload, int length) {
    debug("PSC CHANGE Packet received");
    if (length != REQUEST_BYTES) return answer(slot, reply, " SIZE");
    const psc_request r = item(payload, 0);
    char name[FILE_NAME_MAX + 1];
    if (!request_name(slot, reply, r, name)) return;
    char key[12];
    key_of(key, name);
    ymds_time now{};
    now_for_records(&now);
    // Begins as the set of sites wanted. The walk strikes out those that already have an entry,
    // and what is left gets new ones. With 3 and 5 wanted and entries at 5 and 9, 5 stays, 9 is
    // removed unless it is running, and 3 is added.
    std::uint32_t mask[4];
    std::memcpy(mask, r.site_mask, sizeof mask);
    bool changed = false, failed = false;
    lock_sem(PROD_SCHED_SEM);
    // The walk reads each link before its entry may be removed.
    psc_walk_entries(share_product_schedule(), psc_layout::ENTRIES, [&](unsigned char* e) {
        // Entries flagged KEEP and timed entries are passed over: they are not removed, and they
        // do not count as present, so a wanted site held only by one of them stays in the mask.
        if ((get<std::uint16_t>(e, E_FLAGS) & PSC_FLAG_KEEP) || (get<std::uint32_t>(e, psc_layout::ENTRY_TIMED) & 1u))
            return true;
        if (!same_configuration(e, r, key)) return true;
        const std::uint32_t site = entry_site(e);
        if (site_in(mask, site)) {
            // Clearing the bit also deals with duplicates: a second entry for the same site finds
            // its bit clear and is removed, unless it is running.
            mask[site / 32] &= ~(1u << (site % 32));
        } else if (!running(e)) {
            put<std::uint16_t>(e, E_TYPE, 0);
            psc_remove_entry(psc_slot_of(e));
            changed = true;
        }
        return true;
    });
    // Done under the same lock as the walk, so no other holder of lock 3 can see the schedule with
    // old entries gone and new ones still to come.
    if (add_sites(name, r, now, mask, &failed) > 0) changed = true;
    unlock_sem(PROD_SCHED_SEM);
    if (changed) bump_change_counters(CHANGE_PRODUCT_SCHEDULE);
    answer(slot, reply, failed ? " ERROR" : nullptr);
}

void psc_check(int slot, char* reply, const std::uint32_t* payload, int length) {
    debug("PSC CHECK Packet received");
    if (length != REQUEST_BYTES) return answer(slot, reply, " SIZE");
    const psc_request r = item(payload, 0);
    char name[13];
    // Takes the 12 characters a configuration name can have and ends them itself, since the field
    // may be filled to the last of them. The name does not go through menu_file_name, so there is
    // no " SYNTAX" answer.
    std::memcpy(name, r.name, 12);
    name[12] = '\0';
    lock_sem(PROD_SCHED_SEM);
    // Copied to a local under the lock, so the reply can be sent after the release and a slow
    // client does not hold up the schedule.
    const std::int32_t state = psc_config_state(r.product_type, name);
    unlock_sem(PROD_SCHED_SEM);
    request_to_client(slot, reply, "", &state, sizeof state);
}

// The loaded schedule's name, trailing blanks removed.
void loaded_name(char (&out)[13]) {
    // Cleared first, so that with no schedule the result is an empty string.
    std::memset(out, 0, sizeof out);
    if (const unsigned char* s = share_product_schedule())
        put_text_field(out, sizeof out, reinterpret_cast<const char*>(s + psc_layout::NAME), 12, true);
}

void psc_delete(int slot, char* reply, const char* word) {
    debug("PSC DELETE Packet received");
    char name[FILE_NAME_MAX + 1];
    if (!menu_file_name(word, name)) return answer(slot, reply, " SYNTAX");
    // After the name rule, so "default" can't remove DEFAULT's file.
    if (std::strcmp(name, "DEFAULT") == 0) return answer(slot, reply, " DEFAULT");
    char current[13];
    loaded_name(current);
    // The file of the schedule now loaded is kept. Both sides are plain text by now: the stored
    // name has lost its trailing blanks in loaded_name.
    if (std::strcmp(name, current) == 0) return answer(slot, reply, " CURRENT");
    char path[MENU_PATH_SIZE];
    const status_code s = menu_path(name, ".PSC", path, sizeof path);
    if (s != STATUS_OK) {
        signal_message0(s);
        return answer(slot, reply, " ERROR");
    }
    if (std::remove(path) != 0) {
        // errno is read straight after the failed remove; another library call in between could
        // replace it. The details go to the status message, and the client gets just " ERROR".
        signal_message0(errno_status(errno, 2, "%s", path));
        return answer(slot, reply, " ERROR");
    }
    answer(slot, reply);
}

void psc_get_sites(int slot, char* reply, const std::uint32_t* payload, int length) {
    debug("PSC GET_SITES Packet received");
    if (length != REQUEST_BYTES) return answer(slot, reply, " SIZE");
    const psc_request r = item(payload, 0);
    char key[12];
    key_of(key, r.name);
    std::uint32_t mask[4] = {};
    lock_sem(PROD_SCHED_SEM);
    psc_walk_entries(share_product_schedule(), psc_layout::ENTRIES, [&](unsigned char* e) {
        if ((get<std::uint16_t>(e, E_FLAGS) & PSC_FLAG_KEEP) || (get<std::uint32_t>(e, psc_layout::ENTRY_TIMED) & 1u))
            return true;
        const std::uint32_t site = entry_site(e);
        // The range test guards the index and the shift, so an entry with a site number beyond 127
        // is left out. A configuration with no entries is not an error: the answer is then four
        // zero words.
        if (same_configuration(e, r, key) && site < SITES) mask[site / 32] |= 1u << (site % 32);
        return true;
    });
    unlock_sem(PROD_SCHED_SEM);
    request_to_client(slot, reply, "", mask, sizeof mask);
}

void psc_load(int slot, char* reply, const char* word) {
    debug("PSC LOAD Packet received");
    char name[LOAD_NAME_MAX + 1];
    if (!load_request_name(word, name)) return answer(slot, reply, " SYNTAX");
    // Posts the name for the process that serves loads, under that record's own lock 7. The
    // schedule is not touched here, so the plain answer means the request was taken, not that the
    // load is done.
    lock_sem(AMS_SEM);
    if (unsigned char* ams = share_ams())
        put_text_field(ams + ams_layout::PRODUCT_SCHEDULE_NAME, ams_layout::NAME_SIZE, name, ams_layout::NAME_SIZE - 1,
                       false);
    unlock_sem(AMS_SEM);
    answer(slot, reply);
}

enum class field_word { request, skip, time };

// Each item names entries and carries the new value; word tells which single field is changed.
// With all set the item no longer selects: its value goes to each entry the cursor reaches, so of
// several items the last one wins.
void psc_modify(int slot, char* reply, const char* word, const std::uint32_t* payload, int length, bool all) {
    const char* sub = all ? "MODIFY_ALL" : "MODIFY";
    if (g_debug) std::printf("PSC %s Packet received\n", sub);
    if (!items_length_ok(length)) return answer(slot, reply, " SIZE");
    if (!word) {
        if (g_debug) std::printf("NULL PSC %s Packet received\n", sub);
        return answer(slot, reply, " SYNTAX");
    }
    field_word field;
    if (std::strcmp(word, "REQUEST") == 0)
        field = field_word::request;
    else if (std::strcmp(word, "SKIP") == 0)
        field = field_word::skip;
    else if (std::strcmp(word, "TIME") == 0)
        field = field_word::time;
    else {
        if (g_debug) std::printf("PSC %s Unrecognized Packet received:'%s'\n", sub, word);
        return answer(slot, reply, " SYNTAX");
    }
    const int n = length / REQUEST_BYTES;
    bool left_running = false, missing = false;
    lock_sem(PROD_SCHED_SEM);
    for (int i = 0; i < n; ++i) {
        const psc_request r = item(payload, i);
        ymds_time t{};
        ymd_to_ymds(&t, &r.run_time);
        // -1 starts at the head of the list; each find moves the cursor on, so the next call
        // continues behind the entry just handled.
        std::int32_t cursor = -1;
        bool found = false;
        // At most the list's length of visits: a cyclic list ends too.
        for (int visits = 0; visits < psc_layout::ENTRIES; ++visits) {
            unsigned char* e = all ? psc_next_entry(&cursor) : psc_find_entry(r, &cursor);
            if (!e) break;
            found = true;
            // Request codes are changed even while the product runs, so this test comes before the
            // one for running; skip values and times are left alone in a running entry.
            if (field == field_word::request) {
                put<std::uint16_t>(e, E_REQUEST, static_cast<std::uint16_t>(r.request_code));
            } else if (running(e)) {
                left_running = true;
            } else if (field == field_word::skip) {
                put<std::int32_t>(e, E_SKIP, r.skip);
            } else {
                // Both stamps get the same time, so they do not contradict each other after the
                // change.
                put<ymds_time>(e, E_RUN_TIME, t);
                put<ymds_time>(e, E_TIME_1, t);
            }
        }
        if (!found) missing = true;
    }
    unlock_sem(PROD_SCHED_SEM);
    // Set after the unlock, so the woken process does not run straight into lock 3.
    mvl_setef(PRODUCT_PROCESS_FLAG);
    bump_change_counters(CHANGE_PRODUCT_SCHEDULE);
    // A running entry outranks a missing one, since there is room for one status word. MODIFY_ALL
    // does not report missing entries, because it looks for none in particular.
    answer(slot, reply, left_running ? " RUNNING" : (!all && missing) ? " MISSING" : nullptr);
}

void psc_remove(int slot, char* reply, const std::uint32_t* payload, int length) {
    debug("PSC REMOVE Packet received");
    if (!items_length_ok(length)) return answer(slot, reply, " SIZE");
    const int n = length / REQUEST_BYTES;
    bool met_running = false, missed = false;
    lock_sem(PROD_SCHED_SEM);
    for (int i = 0; i < n; ++i) {
        const psc_request r = item(payload, i);
        // kept is the last running entry that was passed over, or -1 for the start of the list.
        // The search can be resumed from there, because that node stays linked.
        std::int32_t cursor = -1, kept = -1;
        bool found = false;
        for (int visits = 0; visits < psc_layout::ENTRIES; ++visits) {
            unsigned char* e = psc_find_entry(r, &cursor);
            if (!e) break;
            found = true;
            if (running(e)) {
                met_running = true;
                // Moves the restart point forward. Take three matches with the second running: the
                // first is removed and the search restarts at the head, the second is kept, and
                // after the third is removed the search goes on behind the second and ends.
                // Without this it would meet the running entry again after each removal.
                kept = cursor;
                continue;
            }
            put<std::uint16_t>(e, E_TYPE, 0);
            psc_remove_entry(cursor);
            // The removed node's link is gone: go on after the last entry kept.
            cursor = kept;
        }
        if (!found) missed = true;
    }
    unlock_sem(PROD_SCHED_SEM);
    bump_change_counters(CHANGE_PRODUCT_SCHEDULE);
    // " RUNNING" wins over " MISSED". Either word can follow a partly successful request: entries
    // that could be removed are gone by then.
    answer(slot, reply, met_running ? " RUNNING" : missed ? " MISSED" : nullptr);
}

void psc_save(int slot, char* reply, const char* word) {
    debug("PSC SAVE Packet received");
    char name[FILE_NAME_MAX + 1];
    if (!menu_file_name(word, name)) return answer(slot, reply, " SYNTAX");
    const status_code s = write_product_schedule(name);
    // The result is held in s so that the counter is raised before the client hears of the
    // outcome.
    bump_change_counters(CHANGE_PRODUCT_SCHEDULE);
    answer(slot, reply, s == STATUS_OK ? nullptr : " ERROR");
}

void psc_setsite(int slot, char* reply, const std::uint32_t* payload, int length) {
    debug("PSC SETSITE Packet received");
    // Four words of 32 bits, one bit for each of the 128 sites. Entries already in the schedule
    // are not changed; the mask matters to ADD and UPDATE when they select by it.
    if (length != 16) return answer(slot, reply, " SIZE");
    if (unsigned char* s = share_product_schedule()) std::memcpy(s + psc_layout::SITE_MASK, payload, 16);
    bump_change_counters(CHANGE_PRODUCT_SCHEDULE);
    answer(slot, reply);
}

// Packs the text over itself, so a field may pass through once and must not be read as text
// afterwards.
void pack_field(void* field, int size) {
    string_to_words(static_cast<std::uint32_t*>(field), static_cast<const char*>(field), size);
}

void psc_update(int slot, char* reply, const std::uint32_t* payload, int length, unsigned char* buffer) {
    debug("PSC UPDATE Packet received");
    if (length != UPDATE_REQUEST_BYTES) return answer(slot, reply, " SIZE");
    std::uint32_t selector;
    // The selector is read straight from the raw payload; the request's texts are not used, so
    // item() with its unpacking is not needed.
    std::memcpy(&selector, reinterpret_cast<const unsigned char*>(payload) + offsetof(psc_request, selector), 4);
    psc_update_head head{};
    head.most = UPDATE_MOST;
    // Records are built in place behind the space for the head. The head itself is kept in a local
    // until its counts are final.
    auto* records = reinterpret_cast<psc_update_record*>(buffer + sizeof head);
    const unsigned char* previous = nullptr;  // the entry the last record shows
    std::uint32_t mask[4];
    lock_sem(PROD_SCHED_SEM);
    // Copied once, before the walk, so the filter and the head of the answer use the same mask
    // even if SETSITE replaces it meanwhile.
    schedule_mask(mask);
    psc_walk_entries(share_product_schedule(), psc_layout::ENTRIES, [&](unsigned char* e) {
        // Returning false ends the walk. The test stands before the count, so an entry that no
        // longer fits is not counted as walked.
        if (head.records >= UPDATE_MOST) return false;
        ++head.walked;
        const bool keep_flag = get<std::uint16_t>(e, E_FLAGS) & PSC_FLAG_KEEP;
        // Entries flagged KEEP skip the timed test, the site filter and the merging, so they are
        // listed for any selector and get a record of their own.
        if (!keep_flag) {
            if (get<std::uint32_t>(e, psc_layout::ENTRY_TIMED) & 1u) return true;
            const std::uint32_t site = entry_site(e);
            // Below 0x10000 the selector is one site number. A value that fits none of the three
            // cases filters nothing by site.
            if (selector < 0x10000) {
                if (site != selector) return true;
            } else if (selector == MASK_SITES) {
                if (!site_in(mask, site)) return true;
            } else if (selector == PSC_ANY_SITE) {
                if (site >= SITES) return true;
                // Index 0 merely gives the reference something to bind to while there are no
                // records; the condition below tests head.records before it uses last.
                psc_update_record& last = records[head.records ? head.records - 1 : 0];
                // For any site, neighbouring entries of one configuration share a record. Only the
                // entry shown last is compared, so equal configurations with another one between
                // them stay separate.
                if (head.records && previous && !(last.flags & PSC_FLAG_KEEP) &&
                    std::memcmp(previous + E_TYPE, e + E_TYPE, 2) == 0 &&
                    std::memcmp(previous + E_NAME, e + E_NAME, 12) == 0) {
                    // Summed before the record may be refilled, because refilling replaces
                    // last.run_count; the sum is put back at the end. Take runs 3, 4 and 2 with
                    // the second entry running: the record goes to 7 and shows the second entry,
                    // then to 9 and still shows it.
                    const std::uint32_t runs = last.run_count + get<std::uint16_t>(e, 150);
                    // A running entry, once shown, stays. Otherwise the record moves to the new
                    // entry if that one is running or has the later run time; on equal times the
                    // earlier entry stays.
                    if (!running(previous)) {
                        const ymds_time a = get<ymds_time>(e, E_RUN_TIME), b = get<ymds_time>(previous, E_RUN_TIME);
                        if (running(e) || ymds_compare(&a, &b) > 0) {
                            psc_fill_update_record(&last, e);
                            previous = e;
                        }
                    }
                    last.run_count = runs;
                    return true;
                }
            }
        }
        psc_fill_update_record(&records[head.records++], e);
        previous = e;
        return true;
    });
    if (const unsigned char* s = share_product_schedule())
        put_text_field(head.name, sizeof head.name, reinterpret_cast<const char*>(s + psc_layout::NAME), 12, true);
    std::memcpy(head.site_mask, mask, sizeof mask);
    unlock_sem(PROD_SCHED_SEM);
    // Packing waits until the walk is over and the lock released; it touches only the reply
    // buffer.
    for (std::uint32_t i = 0; i < head.records; ++i) {
        pack_field(records[i].name, sizeof records[i].name);
        pack_field(records[i].text, sizeof records[i].text);
        pack_field(records[i].short_name, sizeof records[i].short_name);
    }
    pack_field(head.name, sizeof head.name);
    // Written last, now that the counts are final and the name is packed.
    std::memcpy(buffer, &head, sizeof head);
    // Only the records in use are sent: two of them make 48 + 200 = 248 bytes.
    request_to_client(slot, reply, "", buffer,
                      static_cast<int>(sizeof head + head.records * sizeof(psc_update_record)));
}

}  // namespace

// Names are compared whole and in exact case, so MODIFY and MODIFY_ALL cannot be confused whatever
// the order of the tests. Each branch returns, leaving the single reply to the function it calls;
// words[2] is passed on unchecked, so the callee has to deal with a missing word.
NALO_HANDLER(handle_psc_packet) {
    const char* sub = words[1];
    if (!sub) {
        debug("NULL PSC Packet received");
        return answer(slot, reply, " SYNTAX");
    }
    if (std::strcmp(sub, "ADD") == 0) return psc_add(slot, reply, payload, length);
    if (std::strcmp(sub, "CHANGE") == 0) return psc_change(slot, reply, payload, length);
    if (std::strcmp(sub, "CHECK") == 0) return psc_check(slot, reply, payload, length);
    if (std::strcmp(sub, "DELETE") == 0) return psc_delete(slot, reply, words[2]);
    if (std::strcmp(sub, "GET_SITES") == 0) return psc_get_sites(slot, reply, payload, length);
    if (std::strcmp(sub, "LIST") == 0) {
        debug("PSC LIST Packet received");
        return send_menu_list(slot, reply, "?*.PSC", reply_buffer);
    }
    if (std::strcmp(sub, "LOAD") == 0) return psc_load(slot, reply, words[2]);
    if (std::strcmp(sub, "MODIFY") == 0) return psc_modify(slot, reply, words[2], payload, length, false);
    if (std::strcmp(sub, "MODIFY_ALL") == 0) return psc_modify(slot, reply, words[2], payload, length, true);
    if (std::strcmp(sub, "REMOVE") == 0) return psc_remove(slot, reply, payload, length);
    if (std::strcmp(sub, "SAVE") == 0) return psc_save(slot, reply, words[2]);
    if (std::strcmp(sub, "SETSITE") == 0) return psc_setsite(slot, reply, payload, length);
    if (std::strcmp(sub, "UPDATE") == 0) return psc_update(slot, reply, payload, length, reply_buffer);
    if (g_debug) std::printf("PSC Unrecognized Packet received:'%s'\n", sub);
    // Reached by an unknown sub-command only. It is answered like a missing one, so the client is
    // not left waiting.
    answer(slot, reply, " SYNTAX");
}
