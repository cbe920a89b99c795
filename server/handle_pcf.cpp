// The "PCF" packets: product configurations of the menu directory
// (NAME".PCO" + the type's short name) listed, loaded and saved in their
// wire form or raw, and deleted.
//
// A save writes the file and refreshes, under lock 3, every entry of the
// product schedule made from the configuration; then, under lock 4 and
// never inside lock 3, the product inventory gets a header for it.
// Malformed packets (missing words, unknown type or sub-command) get no
// reply; every other packet is answered once.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "server/handle_pcf.h"
#include "server/handler_util.h"
#include "server/handlers.h"
#include "server/pcf_wire.h"
#include "server/psc_state.h"
#include "server/server.h"
#include "services/sem.h"
#include "services/status.h"
#include "shared_state/menu_files.h"
#include "shared_state/nalo_product_inv.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "structures/product_config.h"
#include "structures/product_types.h"

namespace {

constexpr int SCHEDULE_REFRESH_STEPS = 2050;
constexpr std::uint16_t REFRESH_KEPT_FLAGS = 0x6082;
constexpr std::size_t CONFIG_BYTES = sizeof(product_configuration);
static_assert(CONFIG_BYTES == PRODUCT_CONFIGURATION_FILE_SIZE);

// Record offsets the refresh of a schedule entry works on.
constexpr std::size_t SKIP_VALUE = offsetof(product_configuration, schedule_time);
constexpr std::size_t REQUEST_CODE = offsetof(product_configuration, schedule_word);
constexpr std::size_t STAMP_1 = offsetof(product_configuration, ingest_time);
constexpr std::size_t STAMP_2 = offsetof(product_configuration, schedule_stamp);
constexpr std::size_t FLAGS = offsetof(product_configuration, flags);
constexpr std::size_t RUN_COUNT = offsetof(product_configuration, word150);
constexpr std::size_t NAME = offsetof(product_configuration, name);
constexpr std::size_t TYPE = offsetof(product_configuration, product_type);
static_assert(SKIP_VALUE == 16 && REQUEST_CODE == 14 && STAMP_1 == 32 && STAMP_2 == 44 && FLAGS == 86 &&
              RUN_COUNT == 150 && NAME == 62 && TYPE == 12);

void debug(const char* line) {
    if (g_debug) std::printf("%s\n", line);
}

void upper_in_place(char* text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) text[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[i])));
}

// The suffix of the type's files: ".PCO" + its short name.
void pco_suffix(std::uint32_t type, char (&suffix)[16]) {
    std::snprintf(suffix, sizeof suffix, ".PCO%s", prod_type_short_name(type));
}

// Brings each matching entry to the new record, keeping what the schedule
// owns: the skip value, the run count, the site and state words behind the
// record; the request code restarts, both stamps take the old run time and
// only the record's option flags stay. True when an entry changed.
bool refresh_schedule(const unsigned char* record) {
    bool changed = false;
    psc_walk_entries(share_product_schedule(), SCHEDULE_REFRESH_STEPS, [&](unsigned char* e) {
        if (std::memcmp(e + TYPE, record + TYPE, 2) != 0 || std::memcmp(e + NAME, record + NAME, PRODUCT_NAME_SIZE) != 0)
            return true;
        unsigned char old[CONFIG_BYTES];
        std::memcpy(old, e, CONFIG_BYTES);
        std::memcpy(e, record, CONFIG_BYTES);
        std::memcpy(e + SKIP_VALUE, old + SKIP_VALUE, 4);
        std::memcpy(e + RUN_COUNT, old + RUN_COUNT, 2);
        std::memset(e + REQUEST_CODE, 0, 2);
        std::memcpy(e + STAMP_1, old + STAMP_2, sizeof(ymds_time));
        std::memcpy(e + STAMP_2, old + STAMP_2, sizeof(ymds_time));
        std::uint16_t flags;
        std::memcpy(&flags, e + FLAGS, 2);
        flags &= REFRESH_KEPT_FLAGS;
        std::memcpy(e + FLAGS, &flags, 2);
        changed = changed || std::memcmp(old, e, CONFIG_BYTES) != 0;
        return true;
    });
    return changed;
}

void pcf_list(int slot, const char* const* words, char* reply, unsigned char* reply_buffer) {
    debug("PCF LIST Packet received");
    char pattern[80];
    std::snprintf(pattern, sizeof pattern, "?*.PCO%s", words[1]);
    send_menu_list(slot, reply, pattern, reply_buffer);
}

void pcf_delete(int slot, std::uint32_t type, const char* word, char* reply) {
    debug("PCF DELETE Packet received");
    char name[FILE_NAME_MAX + 1];
    if (!menu_file_name(word, name)) {
        append_status(reply, " NOFILE");
    } else if (std::strcmp(name, "DEFAULT") == 0) {
        // After the name rule, so "default" can't remove DEFAULT's file.
        append_status(reply, " DEFAULT");
    } else {
        lock_sem(PROD_SCHED_SEM);
        if (psc_config_state(type, name) == PSC_STATE_NONE) {
            char suffix[16];
            pco_suffix(type, suffix);
            char path[MENU_PATH_SIZE];
            const status_code s = menu_path(name, suffix, path, sizeof path);
            if (s != STATUS_OK) {
                append_status(reply, " ERROR");
                signal_message0(s);
            } else if (std::remove(path) != 0) {
                append_status(reply, " ERROR");
                signal_message0(errno_status(errno, 2, "%s", path));
            }
        } else {
            append_status(reply, " SCHEDULED");
        }
        unlock_sem(PROD_SCHED_SEM);
    }
    reply_to_client(slot, reply);
}

void pcf_load(int slot, std::uint32_t type, const char* word, char* reply) {
    debug("PCF LOAD Packet received");
    char name[FILE_NAME_MAX + 1];
    if (!menu_file_name(word, name)) {
        append_status(reply, " NOFILE");
        reply_to_client(slot, reply);
        return;
    }
    product_configuration record;
    if (read_product_configuration(name, &record, type) != STATUS_OK) {
        append_status(reply, " ERROR");
        reply_to_client(slot, reply);
        return;
    }
    std::uint32_t wire[PCF_WIRE_WORDS];
    pcf_record_to_wire(&record, wire);
    request_to_client(slot, reply, "", wire, static_cast<int>(PCF_WIRE_BYTES));
}

void pcf_save(int slot, std::uint32_t type, const char* word, char* reply, const std::uint32_t* payload,
              int length) {
    debug("PCF SAVE Packet received");
    product_configuration record{};
    // A payload shorter than the part the form fills is refused as a
    // record of the wrong size (after the name check, as for SAVERAW).
    const bool whole = payload && length >= static_cast<int>(PCF_WIRE_FILLED_BYTES);
    if (whole) pcf_wire_to_record(payload, &record);
    pcf_save_configuration(type, word, reply, &record, whole ? static_cast<int>(CONFIG_BYTES) : 0);
    reply_to_client(slot, reply);
}

void pcf_save_raw(int slot, std::uint32_t type, const char* word, char* reply, const std::uint32_t* payload,
                  int length) {
    debug("PCF SAVERAW Packet received");
    // The record is changed in place, so it is the handler's copy.
    product_configuration record{};
    if (payload && length == static_cast<int>(CONFIG_BYTES)) std::memcpy(&record, payload, CONFIG_BYTES);
    pcf_save_configuration(type, word, reply, &record, payload ? length : 0);
    reply_to_client(slot, reply);
}

}  // namespace

void pcf_save_configuration(std::uint32_t type, const char* word, char* reply, void* record_bytes, int length) {
    char name[FILE_NAME_MAX + 1];
    if (!menu_file_name(word, name)) {
        append_status(reply, " NOFILE");
        return;
    }
    if (length != static_cast<int>(CONFIG_BYTES)) {
        append_status(reply, " SIZE");
        return;
    }
    auto* record = static_cast<product_configuration*>(record_bytes);
    const std::size_t len = std::strlen(name);
    char padded[PRODUCT_NAME_SIZE];
    std::memset(padded, ' ', sizeof padded);
    std::memcpy(padded, name, len < sizeof padded ? len : sizeof padded);
    upper_in_place(record->name, PRODUCT_NAME_SIZE);
    if (len > PRODUCT_NAME_SIZE || std::memcmp(padded, record->name, PRODUCT_NAME_SIZE) != 0) {
        append_status(reply, " CROSSCHECK");
        return;
    }
    upper_in_place(record->task_name, PRODUCT_NAME_SIZE);
    if (record->product_type != type) {
        append_status(reply, " CROSSCHECK");
        return;
    }
    if (prod_type_from_volume(type) && std::memchr(record->task_name, '\0', PRODUCT_NAME_SIZE)) {
        append_status(reply, " TASKNAME");
        return;
    }

    lock_sem(PROD_SCHED_SEM);
    if (psc_config_state(type, name) == PSC_STATE_RUNNING) {
        unlock_sem(PROD_SCHED_SEM);
        append_status(reply, " RUNNING");
        return;
    }
    if (write_product_configuration(name, record, type) != STATUS_OK) {
        unlock_sem(PROD_SCHED_SEM);
        append_status(reply, " ERROR");
        return;
    }
    check_product_configuration(record);
    if (refresh_schedule(reinterpret_cast<const unsigned char*>(record))) bump_change_counters(CHANGE_PRODUCT_SCHEDULE);
    unlock_sem(PROD_SCHED_SEM);

    lock_sem(PROD_INV_SEM);
    status_code inserted = STATUS_OK;
    nalo::ProductInventory::instance().insertProductHeader1(type, record->name, &inserted);
    unlock_sem(PROD_INV_SEM);
    // The file is written and the schedule refreshed, so the answer stays a
    // success; a header the inventory refused is still worth a report.
    if (inserted != STATUS_OK) {
        char shown[PRODUCT_NAME_SIZE + 1] = {};
        std::memcpy(shown, record->name, PRODUCT_NAME_SIZE);
        signal_message0(status_with_args(inserted, 2, "%s", shown));
    }
}

NALO_HANDLER(handle_pcf_packet) {
    if (!words[1] || !words[2]) {
        debug("NULL PCF Packet received");
        return;
    }
    const std::uint32_t type = prod_type_from_name(words[1]);
    if (type == 0) {
        if (g_debug) std::printf("PCF Packet with unrecognized product type:'%s'\n", words[1]);
        return;
    }
    const char* sub = words[2];
    const char* name = words[3];
    if (std::strcmp(sub, "LIST") == 0)
        pcf_list(slot, words, reply, reply_buffer);
    else if (std::strcmp(sub, "DELETE") == 0)
        pcf_delete(slot, type, name, reply);
    else if (std::strcmp(sub, "LOAD") == 0)
        pcf_load(slot, type, name, reply);
    else if (std::strcmp(sub, "SAVE") == 0)
        pcf_save(slot, type, name, reply, payload, length);
    else if (std::strcmp(sub, "SAVERAW") == 0)
        pcf_save_raw(slot, type, name, reply, payload, length);
    else if (g_debug)
        std::printf("PCF Unrecognized Packet received %s\n", words[1]);
}
