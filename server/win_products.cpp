// LOAD, NEXT, PREVIOUS, UPDATE, HOME, STRING, TRACK and DEM of the "WIN"
// packets. Lock 4 guards the inventory, the send states, the images and
// the window settings; device event flags are set after it is released.
#include "server/win_products.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/setup_layout.h"
#include "config/site_setup.h"
#include "products/dem_inventory.h"
#include "server/handler_util.h"
#include "server/server.h"
#include "server/win_files.h"
#include "server/win_nearest.h"
#include "services/imap.h"
#include "services/sem.h"
#include "services/times.h"
#include "shared_state/nalo_product_inv.h"
#include "shared_state/output_defaults.h"
#include "shared_state/product_lookups.h"
#include "shared_state/product_selection.h"
#include "shared_state/share_map.h"
#include "structures/nalo_rpc.h"
#include "structures/product_types.h"

namespace {

// Answers requests for products, settings and stored items that clients view in windows. A product
// request is checked, decoded and resolved to an inventory position under lock 4, then handed with
// the lock still held to send_to_device, which marks the file and releases the lock. Home points
// and strings are 32-byte records edited in place in shared memory and written out before the lock
// goes. Tracks take the opposite order: the file is written first and entered in the inventory
// afterwards, so a failure in between has to remove the file again. Refusals travel as a word
// appended to reply.
constexpr std::size_t k_header = 640;
constexpr std::size_t k_record = 32;
constexpr std::size_t k_home_name = 15;
constexpr std::size_t k_string_text = 31;
constexpr int k_no_step = 0;
// Keeps its value until win_track_fail_at is called again. write_track_file reads it for TRACK
// OPEN of a new track as well as for SAVE.
int g_fail_at = k_no_step;

// Without a word the reply goes out as it stands, which is what callers need when a check such as
// check_device has already appended one.
void answer(int slot, char* reply, const char* word = nullptr) {
    if (word) append_status(reply, word);
    reply_to_client(slot, reply);
}

// The setup's device count, clamped as the shared set is sized.
int device_count() {
    const auto* devices = reinterpret_cast<const device_setup*>(share_setup() + setup_layout::DEVICE_OFFSET);
    // A negative count becomes 0, and check_device then refuses every device number.
    return std::clamp<std::int32_t>(devices->idevcount, 0, setup_layout::DEVICE_MAX);
}

// Indexes def without a range test, so the number must have passed the one in check_device first.
std::uint8_t device_type(int device) {
    const auto* devices = reinterpret_cast<const device_setup*>(share_setup() + setup_layout::DEVICE_OFFSET);
    return devices->def[device].idev_type;
}

// The device's number, or -1 with its status word appended.
int check_device(char* reply, std::uint32_t word) {
    // Read as signed so that a word of 0xFFFFFFFF becomes -1 and is refused as DEVNUMBER instead
    // of being used as an index.
    const auto device = static_cast<std::int32_t>(word);
    if (device < 0 || device >= device_count()) {
        append_status(reply, " DEVNUMBER");
        return -1;
    }
    if (device_type(device) != DEVICE_WINDOW) {
        append_status(reply, " DEVTYPE");
        return -1;
    }
    return device;
}

// Decoded form of a product request. Word 0 of the packet is the device and is not kept here; the
// type is word 1, the name starts at word 2, the time at word 6, and the site is word 11.
struct product_request {
    std::uint32_t type;
    char name[12];
    ymds_time time;
    std::uint32_t site;
};

product_request parse_request(const std::uint32_t* request) {
    product_request r{};
    r.type = request[1];
    char text[16];
    words_to_bytes(text, request + 2, 16);
    // Inventory names are compared as 12 bytes without a terminator, so the rest of the field must
    // be blanks. "ABC" followed by a zero byte becomes "ABC" and nine blanks; characters beyond
    // the twelfth are dropped.
    std::memset(r.name, ' ', sizeof r.name);
    for (std::size_t i = 0; i < sizeof r.name && text[i]; ++i) r.name[i] = text[i];
    ymd_record t;
    std::memcpy(&t, request + 6, sizeof t);
    ymd_to_ymds(&r.time, &t);
    r.site = request[11];
    return r;
}

// Gives two answers: the return value says whether the record is the wanted one, and *same_product
// whether a scan may go on past it. A record of another site gives false but leaves the scan
// running; a null record ends it.
bool record_matches(std::int32_t position, std::uint32_t type, const char* name12, std::uint32_t site,
                    bool* same_product) {
    const product_file_record* r = product_record(position);
    *same_product = r && r->iptype == type && std::memcmp(r->spname, name12, 12) == 0;
    return *same_product && (site == 0xFFFFFFFFu || r->isite_num == site);
}

// Marks the file at position for the device, then sets its flag.
void send_to_device(int slot, char* reply, std::int32_t position, int device) {
    // Entered with lock 4 held. Each path releases it exactly once before replying, so a caller
    // must not unlock after this call.
    if (position <= 0) {
        unlock_sem(PROD_INV_SEM);
        return answer(slot, reply, " MISSING");
    }
    nalo::ProductInvFile file = nalo::ProductInvFile::at(static_cast<std::uint32_t>(position));
    // The send state is written under the lock and the device flag raised only later, so whoever
    // reacts to the flag finds the state already set.
    if (file.isValid()) file.setSendState3(device);
    unlock_sem(PROD_INV_SEM);
    if (!file.isValid()) return answer(slot, reply, " MISSING");
    set_output_device_flag(device);
    answer(slot, reply);
}

unsigned char* products_area(std::size_t offset) { return products_base() + offset; }

// Names of used records, each cut to room - 1 characters in a field of
// field bytes, sorted; returns the payload's length.
std::size_t sorted_names(const unsigned char* image, std::size_t field, std::size_t text, unsigned char* out) {
    std::vector<std::string> names;
    for (int i = 0; i < 16; ++i) {
        const char* r = reinterpret_cast<const char*>(image + k_record * static_cast<std::size_t>(i));
        // A zero first byte marks a free record. strnlen bounds the read because a name that fills
        // its field has no terminator to stop at.
        if (r[0]) names.emplace_back(r, strnlen(r, text));
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return win_name_compare(a.c_str(), b.c_str()); });
    // The zero fill supplies padding and terminator, since text is smaller than field in both
    // uses. Three home names give 3 * 16 = 48 bytes; with no names the payload is empty.
    std::memset(out, 0, field * names.size());
    for (std::size_t i = 0; i < names.size(); ++i) std::memcpy(out + field * i, names[i].data(), names[i].size());
    return field * names.size();
}

// The test of the first byte keeps an empty name from matching a free record. Only 15 characters
// count, so a longer name matches the record that holds its first 15.
bool same_home(const unsigned char* record, const char* name) {
    return record[0] && std::strncmp(reinterpret_cast<const char*>(record), name, k_home_name) == 0;
}

// The cast matters because isprint is undefined for negative values, which a plain char of 0x80 or
// more can be.
bool printable_first(const char* text) { return std::isprint(static_cast<unsigned char>(text[0])) != 0; }

// Goes directly behind the header: 640 + 1024 bytes make up the 1664 of WIN_TRACK_BASE, where the
// track points begin.
void protect_setup_into(unsigned char* out) {
    std::memcpy(out, share_setup() + WIN_PROTECT_SETUP, WIN_PROTECT_SIZE);
}

// An empty result means the directory could not be had, and callers then skip the unlink. No
// separator is added, so the directory text has to end with one.
std::string track_path(const char* file) {
    status_code st = STATUS_OK;
    const char* dir = product_dir(PROD_TRACK, nullptr, &st);
    if (st != STATUS_OK || !dir || !*dir) return {};
    return std::string(dir) + file;
}

// Creates the product file of a track product and writes it whole; its
// name into name. false, with the new file gone, when a step fails.
bool write_track_file(const unsigned char* product, std::size_t size, char (&name)[PRODUCT_NEW_NAME_SIZE]) {
    // The field in the product is 16 bytes and may be full; the seventeenth byte here guarantees
    // the terminator.
    char site[17] = {};
    std::memcpy(site, product + 422, 16);
    ymds_time time;
    std::memcpy(&time, product + 44, sizeof time);
    void* address = nullptr;
    std::uint32_t mapped = 0;
    int descriptor = -1;
    // A forced failure of step 1 skips the creation altogether, so there is no file to remove on
    // that path.
    status_code st = g_fail_at == 1 ? STATUS_SIGNALLED
                                    : create_product_file(name, site, &time, PROD_TRACK,
                                                          static_cast<std::int32_t>(size), &address, &mapped,
                                                          &descriptor);
    if (st != STATUS_OK) {
        signal_message0(st);
        return false;
    }
    std::memcpy(address, product, std::min<std::size_t>(size, mapped));
    st = mapped < size ? STATUS_SIGNALLED : imapclose(address, static_cast<std::int32_t>(mapped), descriptor);
    // Step 2 fails after the file has really been written, so the removal below runs against an
    // existing file.
    if (g_fail_at == 2) st = STATUS_SIGNALLED;
    if (st != STATUS_OK) {
        signal_message0(st);
        const std::string path = track_path(name);
        if (!path.empty()) ::unlink(path.c_str());
        return false;
    }
    return true;
}

// Stamps byte 32 only. The time at byte 44, which write_track_file passes on when it creates the
// file, stays as the client sent it.
void set_now(unsigned char* product) {
    ymds_time now;
    current_ymds(&now, 1);
    std::memcpy(product + 32, &now, sizeof now);
}

// Takes a length because inventory names are 12 characters without a terminator, while a name from
// a command is an ordinary string.
bool is_manual(const char* name, std::size_t n) { return n >= 4 && std::strncmp(name, "MAN_", 4) == 0; }

}  // namespace

void win_track_fail_at(int step) { g_fail_at = step; }

// Strictly less, so equal names give false, as std::sort requires of its comparison. The order is
// by byte value: "B" comes before "a".
bool win_name_compare(const char* a, const char* b) { return std::strcmp(a, b) < 0; }

// The length is tested before any word is read. The 64 bytes are 16 words, and parse_request
// relies on this check when it reads up to word 11.
int win_device_check(char* reply, const std::uint32_t* request, int length) {
    if (length != 64) {
        append_status(reply, " SIZE");
        return -1;
    }
    return check_device(reply, request[0]);
}

// Relies on records of one type and name lying next to each other. From 5, with site 1 at 5 and
// the wanted site 2 at 4, the result is 4; a record of another name at 4 would end the scan with
// 0. A start of 0 finds nothing.
std::int32_t win_scan_down(std::int32_t start, std::uint32_t type, const char* name12, std::uint32_t site) {
    for (std::int32_t p = start; p >= 1; --p) {
        bool same = false;
        if (record_matches(p, type, name12, site, &same)) return p;
        if (!same) break;
    }
    return 0;
}

// Has no upper bound of its own: the scan ends at a match, at a record of another type or name, or
// where product_record returns null.
std::int32_t win_scan_up(std::int32_t start, std::uint32_t type, const char* name12, std::uint32_t site) {
    if (start < 1) return 0;
    for (std::int32_t p = start;; ++p) {
        bool same = false;
        if (record_matches(p, type, name12, site, &same)) return p;
        if (!same) break;
    }
    return 0;
}

void win_load(int slot, char* reply, const std::uint32_t* request, int length) {
    const int device = win_device_check(reply, request, length);
    if (device < 0) return answer(slot, reply);
    const product_request r = parse_request(request);
    const auto site = static_cast<std::int32_t>(r.site);
    lock_sem(PROD_INV_SEM);
    std::int32_t position = find_product_position(r.type, r.name, &r.time, site);
    // A miss comes back as the negated insertion position, so -7 is passed on as 7. For year 10000
    // the nearest look-up is skipped, the position stays at or below 0 and the client gets
    // MISSING.
    if (position <= 0 && r.time.iyear != 10000) {
        position = -position;
        win_nearest_product(&position, r.type, r.name, &r.time, site);
    }
    send_to_device(slot, reply, position, device);
}

void win_step_product(int slot, char* reply, const std::uint32_t* request, int length, bool newer) {
    const int device = win_device_check(reply, request, length);
    if (device < 0) return answer(slot, reply);
    const product_request r = parse_request(request);
    lock_sem(PROD_INV_SEM);
    const std::int32_t p = find_product_position(r.type, r.name, &r.time, static_cast<std::int32_t>(r.site));
    std::int32_t to;
    // Newer files have the lower positions. An exact hit at 4 is itself left out, so NEXT starts
    // at 3 and PREVIOUS at 5. A miss of -4 means the time falls between 4 and 5, so NEXT starts at
    // 4 itself and PREVIOUS at 5.
    if (p > 0)
        to = newer ? win_scan_down(p - 1, r.type, r.name, r.site) : win_scan_up(p + 1, r.type, r.name, r.site);
    else
        to = newer ? win_scan_down(-p, r.type, r.name, r.site) : win_scan_up(-p + 1, r.type, r.name, r.site);
    send_to_device(slot, reply, to, device);
}

// Word 0 of the payload is the device and is stored along with the other settings. The device must
// be checked first because it selects the block written to. Only shared memory changes here; no
// file is written and no device flag is set.
void win_update(int slot, char* reply, const std::uint32_t* payload, int length) {
    if (length != static_cast<int>(WIN_SETTINGS_SIZE)) return answer(slot, reply, " SIZE");
    const int device = check_device(reply, payload[0]);
    if (device < 0) return answer(slot, reply);
    lock_sem(PROD_INV_SEM);
    std::memcpy(products_area(products_layout::OUTPUT_OPTIONS +
                              products_layout::DEVICE_OPTIONS_SIZE * static_cast<std::size_t>(device) +
                              WIN_SETTINGS),
                payload, WIN_SETTINGS_SIZE);
    unlock_sem(PROD_INV_SEM);
    answer(slot, reply);
}

void win_home(int slot, const char* operation, const char* name, char* reply, const std::uint32_t* payload,
              int length, unsigned char* reply_buffer) {
    unsigned char* image = products_area(products_layout::HOME_POINT);
    const std::string op = operation;
    if (op == "LIST") {
        lock_sem(PROD_INV_SEM);
        // The list is built in reply_buffer under the lock and sent after the release, so the lock
        // is not held while the client is being served.
        const std::size_t bytes = sorted_names(image, 16, k_home_name, reply_buffer);
        unlock_sem(PROD_INV_SEM);
        request_to_client(slot, reply, "", reply_buffer, static_cast<int>(bytes));
        return;
    }
    if (op == "LOAD" || op == "DELETE") {
        if (!name || !*name) return answer(slot, reply, " NOFILE");
        lock_sem(PROD_INV_SEM);
        int found = -1;
        for (int i = 0; i < WIN_HOME_RECORDS && found < 0; ++i)
            if (same_home(image + k_record * static_cast<std::size_t>(i), name)) found = i;
        if (found < 0) {
            unlock_sem(PROD_INV_SEM);
            return answer(slot, reply, " MISSING");
        }
        unsigned char* record = image + k_record * static_cast<std::size_t>(found);
        if (op == "LOAD") {
            std::memcpy(reply_buffer, record, k_record);
            // Bytes 16 to 31 go out as stored; only the last byte of the name field is forced to
            // zero, so that the client gets a terminated name.
            reply_buffer[k_home_name] = '\0';
            unlock_sem(PROD_INV_SEM);
            request_to_client(slot, reply, "", reply_buffer, static_cast<int>(k_record));
            return;
        }
        // Clearing the record frees it, as a zero first byte means unused. The write that follows
        // stays under the lock so that the file matches the image. If it fails, the status is
        // signalled, but the reply carries no word.
        std::memset(record, 0, k_record);
        const status_code st = write_home_point();
        unlock_sem(PROD_INV_SEM);
        if (st != STATUS_OK) signal_message0(st);
        return answer(slot, reply);
    }
    // SAVE
    if (length != static_cast<int>(k_record)) return answer(slot, reply, " SIZE");
    unsigned char record[k_record];
    words_to_bytes(record, payload, static_cast<int>(k_record));
    char text[k_home_name + 1] = {};
    std::memcpy(text, record, k_home_name);
    // An empty name and the two reserved names are not stored, and the client gets a plain reply
    // without a status word.
    if (!text[0] || std::strcmp(text, "Plant") == 0 || std::strcmp(text, "Radar") == 0) return answer(slot, reply);
    // Clears whatever followed the terminator in the 16-byte name field. Bytes 16 to 31 keep what
    // the client sent.
    std::memset(record, 0, 16);
    std::memcpy(record, text, std::strlen(text));
    lock_sem(PROD_INV_SEM);
    // Two passes are needed. With record 1 free and the name already in record 5, a single pass
    // would take 1 and leave the name stored twice. FULL is therefore answered only for a new
    // name.
    int at = -1;
    for (int i = 0; i < WIN_HOME_RECORDS && at < 0; ++i)
        if (same_home(image + k_record * static_cast<std::size_t>(i), text)) at = i;
    for (int i = 0; i < WIN_HOME_RECORDS && at < 0; ++i)
        if (!image[k_record * static_cast<std::size_t>(i)]) at = i;
    if (at < 0) {
        unlock_sem(PROD_INV_SEM);
        return answer(slot, reply, " FULL");
    }
    std::memcpy(image + k_record * static_cast<std::size_t>(at), record, k_record);
    const status_code st = write_home_point();
    unlock_sem(PROD_INV_SEM);
    if (st != STATUS_OK) signal_message0(st);
    answer(slot, reply);
}

void win_string(int slot, const char* operation, char* reply, const std::uint32_t* payload, int length,
                unsigned char* reply_buffer) {
    unsigned char* image = products_area(products_layout::STRINGS);
    const std::string op = operation;
    if (op == "LIST") {
        lock_sem(PROD_INV_SEM);
        const std::size_t bytes = sorted_names(image, k_record, k_string_text, reply_buffer);
        unlock_sem(PROD_INV_SEM);
        request_to_client(slot, reply, "", reply_buffer, static_cast<int>(bytes));
        return;
    }
    if (length != static_cast<int>(k_record)) return answer(slot, reply, " SIZE");
    char text[k_record + 1] = {};
    words_to_bytes(text, payload, static_cast<int>(k_record));
    // The last byte is forced to zero, leaving at most 31 characters. This bounds the strlen used
    // for the copy below.
    text[k_string_text] = '\0';
    // An empty text counts as not printable, since its first byte is the terminator. SAVE then
    // ends with a plain reply and DELETE with NOPRINT.
    const bool printable = printable_first(text);
    if (op == "SAVE" && !printable) return answer(slot, reply);
    if (op == "DELETE" && !printable) return answer(slot, reply, " NOPRINT");
    lock_sem(PROD_INV_SEM);
    int same = -1, free_slot = -1;
    for (int i = 0; i < WIN_STRING_RECORDS; ++i) {
        const char* r = reinterpret_cast<const char*>(image + k_record * static_cast<std::size_t>(i));
        if (!r[0]) {
            if (free_slot < 0) free_slot = i;
        } else if (same < 0 && std::strncmp(r, text, k_string_text) == 0) {
            same = i;
        }
    }
    // change is the record to rewrite, or -1 to leave memory and file alone. Saving a text that is
    // already stored gives -1 and no word, so a repeated SAVE succeeds without creating a
    // duplicate.
    const char* word = nullptr;
    int change = -1;
    if (op == "SAVE") {
        if (same < 0 && free_slot < 0) word = " FULL";
        if (same < 0 && free_slot >= 0) change = free_slot;
    } else {
        if (same < 0) word = " MISSING";
        change = same;
    }
    status_code st = STATUS_OK;
    if (change >= 0) {
        unsigned char* r = image + k_record * static_cast<std::size_t>(change);
        std::memset(r, 0, k_record);
        if (op == "SAVE") std::memcpy(r, text, std::strlen(text));
        st = write_default_strings();
    }
    unlock_sem(PROD_INV_SEM);
    if (st != STATUS_OK) signal_message0(st);
    answer(slot, reply, word);
}

bool win_track_open(char* reply, const unsigned char* header, int length, unsigned char* reply_buffer,
                    int* out_length) {
    *out_length = 0;
    if (length != static_cast<int>(k_header)) {
        append_status(reply, " SIZE");
        return false;
    }
    char name[12];
    std::memcpy(name, header + 74, sizeof name);
    used_file stored;
    if (stored.find(PROD_TRACK, name, nullptr, -1)) {
        const std::string path = stored.path();
        win_product file;
        // The minimum size must hold before the fields at 188 and 618 are read, and the maximum
        // before the file is copied into reply_buffer.
        if (path.empty() || !stored.open(&file) || file.size < WIN_TRACK_BASE) {
            append_status(reply, " ERROR");
            return false;
        }
        if (file.size > REPLY_BUFFER_SIZE) {
            append_status(reply, " SIZE");
            return false;
        }
        // The reply mixes three sources: the client's header, the current protection setup, and
        // the stored points from byte 1664 on. The fields at 188 and 618 are put back from the
        // file, because the client's header would otherwise overwrite the count of the stored
        // points.
        std::memcpy(reply_buffer, file.bytes, file.size);
        std::uint32_t kept188;
        std::uint16_t count;
        std::memcpy(&kept188, file.bytes + 188, 4);
        std::memcpy(&count, file.bytes + 618, 2);
        std::memcpy(reply_buffer, header, k_header);
        std::memcpy(reply_buffer + 188, &kept188, 4);
        std::memcpy(reply_buffer + 618, &count, 2);
        protect_setup_into(reply_buffer + k_header);
        *out_length = static_cast<int>(file.size);
        return true;
    }
    std::memcpy(reply_buffer, header, k_header);
    // A new track has no points: its size field is 1664 and its count 0, whatever the client's
    // header says.
    const std::uint32_t size = WIN_TRACK_BASE;
    const std::uint16_t none = 0;
    std::memcpy(reply_buffer + 4, &size, 4);
    std::memcpy(reply_buffer + 618, &none, 2);
    set_now(reply_buffer);
    protect_setup_into(reply_buffer + k_header);
    char file_name[PRODUCT_NEW_NAME_SIZE] = {};
    // The file is written without the lock, which is taken only for the insert. The insert needs
    // the file's name, so the file has to exist first, and a failed insert removes it again.
    if (!write_track_file(reply_buffer, WIN_TRACK_BASE, file_name)) {
        append_status(reply, " ERROR");
        return false;
    }
    ymds_time now;
    current_ymds(&now, 1);
    status_code st = 0;
    lock_sem(PROD_INV_SEM);
    nalo::ProductInventory::instance().insertNewProductFile(reply_buffer, file_name, &now, &st);
    unlock_sem(PROD_INV_SEM);
    if (st != STATUS_OK) {
        signal_message0(st);
        const std::string path = track_path(file_name);
        if (!path.empty()) ::unlink(path.c_str());
        append_status(reply, " ERROR");
        return false;
    }
    *out_length = static_cast<int>(WIN_TRACK_BASE);
    return true;
}

namespace {

void track_list(int slot, char* reply, unsigned char* reply_buffer) {
    constexpr std::size_t field = 16;
    const std::size_t room = REPLY_BUFFER_SIZE / field;
    std::size_t count = 0;
    bool cut = false;
    nalo::ProductInventory& inv = nalo::ProductInventory::instance();
    lock_sem(PROD_INV_SEM);
    std::uint32_t at = 0;
    // Every TRACK header: automatic tracks sort among the manual ones.
    for (nalo::ProductInvHeader h = inv.findFirstProductHeader(PROD_TRACK, &at); h.isValid() && h.iptype() == PROD_TRACK;
         inv.iterateForwards(h)) {
        const char* n = h.spname();
        // Headers without files are passed over, as they have no stored track to open.
        if (!is_manual(n, 12) || !inv.headerHasFiles(h)) continue;
        // Tested before the copy, so SIZE is added only when a further track really exists. A list
        // that fills the buffer exactly is complete, and a cut list is still sent.
        if (count == room) {
            cut = true;
            break;
        }
        // Trailing blanks and zero bytes are dropped: "MAN_A" with seven blanks becomes 5
        // characters. With at most 12 of 16 bytes used, the field always ends in zeros.
        std::size_t len = 12;
        while (len > 0 && (n[len - 1] == ' ' || n[len - 1] == '\0')) --len;
        std::memset(reply_buffer + field * count, 0, field);
        std::memcpy(reply_buffer + field * count, n, len);
        ++count;
    }
    unlock_sem(PROD_INV_SEM);
    if (cut) append_status(reply, " SIZE");
    request_to_client(slot, reply, "", reply_buffer, static_cast<int>(field * count));
}

// The refusal word for saving over the stored track, or null.
const char* save_refusal(const product_file_record* stored) {
    // Reads a shared record, so the caller must hold lock 4. The words are literals and stay valid
    // after the release. As an absent track is refused, SAVE can only replace one that OPEN or
    // another source has already entered.
    if (!stored) return " MISSING";
    if (stored->flags & PRODUCT_FLAG_KEPT) return " KEPT";
    if (stored->in_use >= 1) return " INUSE";
    return nullptr;
}

void remove_track_file(const char* file_name) {
    const std::string path = track_path(file_name);
    if (!path.empty()) ::unlink(path.c_str());
}

// The stored track of the name is swapped for the saved one whatever the
// times and sites of the two: a track is known by its name alone. The new
// file is written whole before the stored one goes, so a failed write
// leaves the stored track as it was.
void track_save(int slot, char* reply, const std::uint32_t* payload, int length) {
    const auto* product = reinterpret_cast<const unsigned char*>(payload);
    // The minimum length makes the count at byte 618 readable. The length must then match exactly:
    // 3 points need 1664 + 3 * 300 = 2564 bytes.
    if (length < static_cast<int>(WIN_TRACK_BASE)) return answer(slot, reply, " SIZE");
    std::uint16_t count;
    std::memcpy(&count, product + 618, 2);
    const std::size_t size = WIN_TRACK_BASE + WIN_TRACK_POINT * count;
    if (static_cast<std::size_t>(length) != size) return answer(slot, reply, " SIZE");
    char name[12];
    std::memcpy(name, product + 74, sizeof name);

    lock_sem(PROD_INV_SEM);
    // An early look that spares writing a file only to refuse it. The lock is released again for
    // the write, so the second check below is the one that decides.
    const char* refusal = save_refusal(product_record(find_product_position(PROD_TRACK, name, nullptr, -1)));
    unlock_sem(PROD_INV_SEM);
    if (refusal) return answer(slot, reply, refusal);

    std::vector<unsigned char> copy(product, product + size);
    set_now(copy.data());
    const std::uint32_t size32 = static_cast<std::uint32_t>(size);
    std::memcpy(copy.data() + 4, &size32, 4);
    char file_name[PRODUCT_NEW_NAME_SIZE] = {};
    if (!write_track_file(copy.data(), size, file_name)) return answer(slot, reply, " ERROR");
    ymds_time now;
    current_ymds(&now, 1);

    nalo::ProductInventory& inv = nalo::ProductInventory::instance();
    // Lock 4 is held from the delete to the insert, so no reader meets
    // the name without a track; the stored one is looked up again, as it
    // may have changed while the file was written.
    lock_sem(PROD_INV_SEM);
    const std::int32_t position = find_product_position(PROD_TRACK, name, nullptr, -1);
    refusal = save_refusal(product_record(position));
    status_code st = STATUS_OK;
    if (!refusal) {
        nalo::ProductInvFile stored = nalo::ProductInvFile::at(static_cast<std::uint32_t>(position));
        st = inv.deleteProductFile(stored, 0xFFFF);
    }
    if (!refusal && st == STATUS_OK) inv.insertNewProductFile(copy.data(), file_name, &now, &st);
    unlock_sem(PROD_INV_SEM);
    // On a refusal nothing was inserted, so the file just written has no inventory entry and must
    // be removed.
    if (refusal) {
        remove_track_file(file_name);
        return answer(slot, reply, refusal);
    }
    if (st != STATUS_OK) {
        signal_message0(st);
        remove_track_file(file_name);
        return answer(slot, reply, " ERROR");
    }
    answer(slot, reply);
}

void track_delete(int slot, char* reply, const char* word) {
    if (!word || !*word) return answer(slot, reply, " NOFILE");
    const std::size_t n = std::strlen(word);
    // The default track and names without the manual prefix are left alone, and the client gets a
    // plain reply.
    if (std::strcmp(word, "MAN_DEFAULT") == 0 || !is_manual(word, n)) return answer(slot, reply);
    char name[12];
    std::memset(name, ' ', sizeof name);
    std::memcpy(name, word, std::min<std::size_t>(n, sizeof name));
    lock_sem(PROD_INV_SEM);
    const std::int32_t position = find_product_position(PROD_TRACK, name, nullptr, -1);
    // A default-constructed file stands for a miss, so the one isValid test covers both a name
    // that is not found and an unusable record.
    nalo::ProductInvFile file =
        position > 0 ? nalo::ProductInvFile::at(static_cast<std::uint32_t>(position)) : nalo::ProductInvFile{};
    if (!file.isValid()) {
        unlock_sem(PROD_INV_SEM);
        return answer(slot, reply, " MISSING");
    }
    // Only marks the record; neither the file nor the entry is removed here. The mark and the
    // shared word are set under the lock and the event flag comes last, so a process woken by it
    // sees both.
    file.record()->flags |= WIN_DELETE_FLAG;
    const std::uint16_t one = 1;
    std::memcpy(products_area(WIN_TAG_WORD), &one, 2);
    unlock_sem(PROD_INV_SEM);
    mvl_setef(WIN_TAG_FLAG);
    answer(slot, reply);
}

}  // namespace

void win_track(int slot, const char* operation, const char* name, char* reply, const std::uint32_t* payload,
               int length, unsigned char* reply_buffer) {
    // Any operation other than these three is treated as OPEN. win_track_open appends its own word
    // on failure, so the plain answer below is enough.
    const std::string op = operation;
    if (op == "LIST") return track_list(slot, reply, reply_buffer);
    if (op == "SAVE") return track_save(slot, reply, payload, length);
    if (op == "DELETE") return track_delete(slot, reply, name);
    int size = 0;
    if (!win_track_open(reply, reinterpret_cast<const unsigned char*>(payload), length, reply_buffer, &size))
        return answer(slot, reply);
    request_to_client(slot, reply, "", reply_buffer, size);
}

void win_dem(int slot, const char* operation, char* reply, const std::uint32_t* payload, int length) {
    const std::string op = operation;
    if (op == "BBOX") {
        const nalo::DEMInventory& dem = nalo::DEMInventory::instance();
        // Order is south, west, north, east. With a south edge of 35 and 100 rows of 0.01, the
        // north edge is 36.
        const double box[4] = {dem.southEdge(), dem.westEdge(),
                               dem.southEdge() + static_cast<double>(dem.rows()) * dem.cellHeight(),
                               dem.westEdge() + static_cast<double>(dem.columns()) * dem.cellWidth()};
        if (g_debug) std::printf("DEM data bounding box: lat %g-%g; lon %g-%g\n", box[0], box[2], box[1], box[3]);
        request_to_client(slot, reply, "", box, static_cast<int>(sizeof box));
        return;
    }
    double point[2];
    if (length < static_cast<int>(sizeof point)) return answer(slot, reply, " SIZE");
    // The payload is only aligned for 32-bit words, so the doubles are copied out instead of being
    // read through a cast pointer.
    std::memcpy(point, payload, sizeof point);
    const double height = nalo::DEMInventory::instance().height(point[0], point[1]);
    if (g_debug) std::printf("DEM height for lat %g, lon %g is %g m\n", point[0], point[1], height);
    request_to_client(slot, reply, "", &height, static_cast<int>(sizeof height));
}
