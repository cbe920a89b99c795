// The "POM" sub-commands on the output options of "nalo_products": the
// options records of the device and web-display blocks, the overlay mask,
// the colour-scale settings, the product-specific and forecast settings,
// and the named options files of the menu directory. Every access to
// "nalo_products" is made under lock 4; the file functions of the output
// defaults take it themselves and are called without it.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/misc_setup.h"
#include "config/setup_layout.h"
#include "config/site_setup.h"
#include "server/handle_pom.h"
#include "server/handler_util.h"
#include "server/pom_records.h"
#include "server/server.h"
#include "services/data_type_names.h"
#include "services/files.h"
#include "services/sem.h"
#include "shared_state/output_defaults.h"
#include "shared_state/pom_options.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "structures/nalo_rpc.h"
#include "structures/product_types.h"

namespace {

// As the largest u32 this number fails any "<= MAX_DEVICE" test, so code that accepts the web
// display has to name it explicitly. Code that checks against MAX_DEVICE alone refuses it.
constexpr std::uint32_t WEB_DEVICE = 0xFFFFFFFFu;
constexpr std::uint32_t MAX_DEVICE = 199;
constexpr int COLOUR_SCALE = 0x2;                   // type_flags: the type has a colour scale
constexpr int SHARED_SCALE = 0x1;                   // ... and a shared scale of scales_area
constexpr change_mask OPTIONS_CHANGED = CHANGE_PRODUCT_INVENTORY;                     // 8
constexpr change_mask OPTIONS_LOADED = CHANGE_PRODUCT_INVENTORY | CHANGE_PROCESSES;   // 0x88
constexpr change_mask OVERLAY_CHANGED = CHANGE_OVERLAY_MASK | CHANGE_PRODUCT_INVENTORY;  // 0x808
// Pins the combined masks to their numbers, so a renumbered change bit stops the build here
// instead of silently raising other counters.
static_assert(OPTIONS_LOADED == 0x88 && OVERLAY_CHANGED == 0x808);

// Flushes at once, because stdout is buffered when it goes to a file or pipe and the line would
// otherwise show up late.
void debug_line(const char* sub) {
    if (!g_debug) return;
    std::printf("POM %s packet received\n", sub);
    std::fflush(stdout);
}

// A null word is the success answer: the text goes out as it came. Callers write "return
// answer(...)", so a refusal is sent and the function left in one statement, with no second reply
// possible.
void answer(int slot, char* text, const char* word = nullptr) {
    if (word) append_status(text, word);
    reply_to_client(slot, text);
}

// Takes the place of answer() for sub-commands that return data; a path uses one or the other, so
// the client gets a single reply.
void send(int slot, char* text, const void* payload, std::size_t size) {
    request_to_client(slot, text, "", payload, static_cast<int>(size));
}

// Stays null when products_base() is null; block_of passes that on to its callers.
pom_options_image* image() { return reinterpret_cast<pom_options_image*>(products_base()); }

// The block of a device number: 0..199, or -1 the web display.
device_output_options* block_of(std::uint32_t device) {
    // The result points into the shared image, so it may be used only while lock 4 is held. It is
    // null without an image or for a number such as 200, hence the test at each call.
    pom_options_image* im = image();
    if (!im) return nullptr;
    if (device == WEB_DEVICE) return &im->web_device;
    return device <= MAX_DEVICE ? &im->device[device] : nullptr;
}

// Accepts the same numbers as block_of but touches no shared data, so it can run before the lock:
// 0, 199 and 0xFFFFFFFF pass, 200 fails. Once it has passed, a null block can only mean that there
// is no image.
bool device_or_web(std::uint32_t device) { return device == WEB_DEVICE || device <= MAX_DEVICE; }

// A 16-byte name field as packed words, read within the field.
void pack16(void* out, const char* field) {
    // One byte longer than the field and zeroed, so a name that fills all 16 bytes still ends in a
    // NUL for string_to_words.
    char text[17] = {};
    std::memcpy(text, field, 16);
    std::uint32_t words[4] = {};
    string_to_words(words, text, 16);
    // The field is written last, from local words, so out and field may be the same memory;
    // get_options and get_overlay both rely on this.
    std::memcpy(out, words, 16);
}

// Reverses pack16 in place. The words are copied out first because the text is written over the
// very bytes it comes from, and memcpy makes no demand on the field's alignment.
void unpack16(char* field) {
    std::uint32_t words[4];
    std::memcpy(words, field, 16);
    words_to_bytes(field, words, 16);
}

// ---- options records ---------------------------------------------------------------

void get_options(int slot, char* text, const unsigned char* p, int length, unsigned char* buffer) {
    // This must come before the copy. The dispatcher turns a null payload into length 0, so the
    // size check also keeps memcpy from a null pointer.
    if (length != static_cast<int>(sizeof(pom_options_record))) return answer(slot, text, " SIZE");
    pom_options_record rec;
    std::memcpy(&rec, p, sizeof rec);
    if (rec.product_type < 1 || rec.product_type > PRODUCT_TYPE_COUNT) return answer(slot, text, " PTYPE");
    if (!device_or_web(rec.device)) return answer(slot, text, " DEVICE");
    // Built from zeros, so with no image the client still gets a full-size record that carries its
    // own type and device.
    pom_options_record out{};
    out.product_type = rec.product_type;
    out.device = rec.device;
    lock_sem(PROD_INV_SEM);
    if (const device_output_options* b = block_of(rec.device)) pom_record_from_block(&out, *b, rec.product_type);
    unlock_sem(PROD_INV_SEM);
    // Done after the unlock, since out is a private copy by now and the lock need not be held for
    // conversion work. The block itself keeps its names as text.
    for (apo_spec& a : out.apo) pack16(a.spname, a.spname);
    std::memcpy(buffer, &out, sizeof out);
    send(slot, text, buffer, sizeof out);
}

}  // namespace

void pom_set_options(int slot, char* text, const std::uint32_t* payload, int length, bool all) {
    if (length != static_cast<int>(sizeof(pom_options_record))) return answer(slot, text, " SIZE");
    pom_options_record rec;
    std::memcpy(&rec, payload, sizeof rec);
    // The wire carries the names as packed words while the block holds text, so they are unpacked
    // in the private copy before anything reaches shared memory.
    for (apo_spec& a : rec.apo) unpack16(a.spname);
    if (rec.product_type < 1 || rec.product_type > PRODUCT_TYPE_COUNT) return answer(slot, text, " PTYPE");
    if (!device_or_web(rec.device)) return answer(slot, text, " DEVICE");
    lock_sem(PROD_INV_SEM);
    if (device_output_options* b = block_of(rec.device)) pom_record_to_block(rec, b, all);
    unlock_sem(PROD_INV_SEM);
    // Raised after the unlock, so a process that reacts to the counter finds the new options in
    // place and does not have to wait for this lock.
    bump_change_counters(OPTIONS_CHANGED);
    answer(slot, text);
}

void pom_set_overlay_mask(int slot, char* text, const std::uint32_t* payload, int length) {
    if (length != static_cast<int>(overlay_mask_layout::SIZE)) return answer(slot, text, " SIZE");
    // The names are unpacked in this local copy and the shared mask is then replaced by one memcpy
    // under the lock. A reader holding lock 4 thus sees the old mask or the new one, not names
    // that are still packed.
    unsigned char mask[overlay_mask_layout::SIZE];
    std::memcpy(mask, payload, sizeof mask);
    for (int r = 0; r < overlay_mask_layout::RECORDS; ++r)
        unpack16(reinterpret_cast<char*>(mask + overlay_mask_layout::RECORD_SIZE * r + overlay_mask_layout::NAME));
    lock_sem(PROD_INV_SEM);
    if (unsigned char* b = products_base()) std::memcpy(b + products_layout::OVERLAY_MASK, mask, sizeof mask);
    unlock_sem(PROD_INV_SEM);
    bump_change_counters(OVERLAY_CHANGED);
    answer(slot, text);
}

// Takes the name as given: the SAVE branch of pom_options_command has already put it through
// menu_file_name. The caller must not hold lock 4, because save_product_defaults takes it itself.
void pom_save_defaults(const char* name, int slot, char* text) {
    // The steady clock does not jump when the wall clock is set, so the difference is a true
    // duration.
    const auto start = std::chrono::steady_clock::now();
    const status_code st = save_product_defaults(name);
    if (g_debug) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::printf("Elapsed time: %d milliseconds.\n", static_cast<int>(ms.count()));
        std::fflush(stdout);
    }
    if (st != STATUS_OK) append_status(text, " ERROR");
    bump_change_counters(OPTIONS_CHANGED);
    answer(slot, text);
}

namespace {

// Fills the reply buffer directly, so the buffer needs room for a whole mask. Without an image it
// is zeroed, since it could otherwise carry bytes of an earlier reply to the client.
void get_overlay(int slot, char* text, unsigned char* buffer) {
    lock_sem(PROD_INV_SEM);
    if (const unsigned char* b = products_base())
        std::memcpy(buffer, b + products_layout::OVERLAY_MASK, overlay_mask_layout::SIZE);
    else
        std::memset(buffer, 0, overlay_mask_layout::SIZE);
    unlock_sem(PROD_INV_SEM);
    // Packs the names in the reply buffer after the unlock; the shared mask keeps them as text,
    // the form pom_set_overlay_mask stored.
    for (int r = 0; r < overlay_mask_layout::RECORDS; ++r) {
        unsigned char* name = buffer + overlay_mask_layout::RECORD_SIZE * r + overlay_mask_layout::NAME;
        pack16(name, reinterpret_cast<const char*>(name));
    }
    send(slot, text, buffer, overlay_mask_layout::SIZE);
}

// ---- colour scales -----------------------------------------------------------------

// The category's setting, or null for a type without a colour scale.
bool scale_category(std::uint32_t type, int* category) {
    // *category may be used only after a true result: on false it is either untouched (no colour
    // scale) or holds a number outside the table.
    if ((type_flags(static_cast<data_type>(type)) & COLOUR_SCALE) == 0) return false;
    *category = type_category(static_cast<data_type>(type));
    // The number becomes an index into the block's scales[], so both ends are tested; -1 or
    // POM_SCALES would reach outside the array.
    return *category >= 0 && *category < POM_SCALES;
}

void get_scale(int slot, char* text, const unsigned char* p, int length, unsigned char* buffer) {
    if (length != static_cast<int>(sizeof(pom_scale_record))) return answer(slot, text, " SIZE");
    pom_scale_record rec;
    std::memcpy(&rec, p, sizeof rec);
    // The web display is refused here too, because 0xFFFFFFFF is greater than 199; scale settings
    // are read and set for numbered devices only.
    if (rec.device > MAX_DEVICE) return answer(slot, text, " DEVICE");
    int c = 0;
    if (!scale_category(rec.data_type, &c)) return answer(slot, text, " DATA_TYPE");
    pom_scale_record out{};
    out.device = rec.device;
    out.data_type = rec.data_type;
    lock_sem(PROD_INV_SEM);
    if (const device_output_options* b = block_of(rec.device)) pom_scale_from_setting(&out, b->scales[c]);
    unlock_sem(PROD_INV_SEM);
    // The scales area is a share of its own, not part of "nalo_products", so it is read after lock
    // 4 is released. Flags 0x3 pass the category on, while 0x2 (a colour scale but no shared one)
    // passes -1 in its place.
    const bool shared = (type_flags(static_cast<data_type>(rec.data_type)) & SHARED_SCALE) != 0;
    pom_scale_from_scales_area(&out, share_scales(), shared ? c : -1);
    std::memcpy(buffer, &out, sizeof out);
    send(slot, text, buffer, sizeof out);
}

void set_scale(int slot, char* text, const unsigned char* p, int length) {
    if (length != static_cast<int>(sizeof(pom_scale_record))) return answer(slot, text, " SIZE");
    pom_scale_record rec;
    std::memcpy(&rec, p, sizeof rec);
    if (rec.device > MAX_DEVICE) return answer(slot, text, " DEVICE");
    int c = 0;
    if (!scale_category(rec.data_type, &c)) return answer(slot, text, " DATA_TYPE");
    lock_sem(PROD_INV_SEM);
    // Hands over just the device's own setting for the category; the shared scale that get_scale
    // adds to its answer is not passed in.
    if (device_output_options* b = block_of(rec.device)) pom_scale_to_setting(rec, &b->scales[c]);
    unlock_sem(PROD_INV_SEM);
    answer(slot, text);
}

// ---- product-specific and forecast settings ----------------------------------------

void get_pso(int slot, char* text, const unsigned char* p, int length, unsigned char* buffer) {
    // Product type and device, four bytes each, are all that is read from the request, so anything
    // from 8 bytes up will do.
    if (length < 8) return answer(slot, text, " SIZE");
    std::uint32_t head[2];
    std::memcpy(head, p, sizeof head);
    if (!device_or_web(head[1])) return answer(slot, text, " DEVICE");
    // The type chooses which part of the block is meant: area gives its offset within the block
    // and its size, which is also the size of the answer.
    const pso_area* area = pso_area_of(head[0]);
    if (!area) return answer(slot, text, " PTYPE");
    lock_sem(PROD_INV_SEM);
    if (const device_output_options* b = block_of(head[1]))
        std::memcpy(buffer, reinterpret_cast<const unsigned char*>(b) + area->offset, area->size);
    unlock_sem(PROD_INV_SEM);
    // Must follow the copy of the area, whose first 8 bytes it replaces. The answer then names the
    // type and device that were asked for, whatever the block holds there.
    std::memcpy(buffer, head, sizeof head);
    send(slot, text, buffer, area->size);
}

void set_pso(int slot, char* text, const unsigned char* p, int length) {
    if (g_debug) {
        std::printf("POM SETPSO packet received, size=%d\n", length);
        std::fflush(stdout);
    }
    if (length < 8) return answer(slot, text, " SIZE");
    std::uint32_t head[2];
    std::memcpy(head, p, sizeof head);
    if (!device_or_web(head[1])) return answer(slot, text, " DEVICE");
    const pso_area* area = pso_area_of(head[0]);
    if (!area) return answer(slot, text, " PTYPE");
    // The second size check. The first one only made the head readable; the exact size is known
    // once the type has led to its area, and a shorter payload would make the copy below read past
    // its end.
    if (static_cast<std::size_t>(length) != area->size) return answer(slot, text, " SIZE");
    lock_sem(PROD_INV_SEM);
    // Stores the payload whole, its 8-byte head included, so the area in the block begins with
    // type and device as well.
    if (device_output_options* b = block_of(head[1]))
        std::memcpy(reinterpret_cast<unsigned char*>(b) + area->offset, p, area->size);
    unlock_sem(PROD_INV_SEM);
    answer(slot, text);
}

void get_fcast(int slot, char* text, const unsigned char* p, int length, unsigned char* buffer) {
    // The request is a bare device number; the options travel only in the answer.
    if (length != 4) return answer(slot, text, " SIZE");
    std::uint32_t device;
    std::memcpy(&device, p, 4);
    if (device > MAX_DEVICE) return answer(slot, text, " DEVICE");
    ForecastOptions f{};
    lock_sem(PROD_INV_SEM);
    if (const device_output_options* b = block_of(device)) f = b->Common.Forecast;
    unlock_sem(PROD_INV_SEM);
    // The first word of the answer is the requested device, and the options follow from byte 4 on,
    // so the first word stored in the block is left out. The total is 4 + (sizeof f - 4), the same
    // size set_fcast expects.
    std::memcpy(buffer, &device, 4);
    std::memcpy(buffer + 4, reinterpret_cast<const unsigned char*>(&f) + 4, sizeof f - 4);
    send(slot, text, buffer, sizeof f);
}

void set_fcast(int slot, char* text, const unsigned char* p, int length) {
    // The payload is a complete ForecastOptions whose first word doubles as the device number.
    // That word is stored with the rest, and get_fcast puts its own in its place when answering.
    if (length != static_cast<int>(sizeof(ForecastOptions))) return answer(slot, text, " SIZE");
    std::uint32_t device;
    std::memcpy(&device, p, 4);
    if (device > MAX_DEVICE) return answer(slot, text, " DEVICE");
    lock_sem(PROD_INV_SEM);
    if (device_output_options* b = block_of(device)) std::memcpy(&b->Common.Forecast, p, sizeof(ForecastOptions));
    unlock_sem(PROD_INV_SEM);
    answer(slot, text);
}

// ---- options files -----------------------------------------------------------------

void load_set(int slot, char* text, const char* word) {
    char name[FILE_NAME_MAX + 1];
    if (!menu_file_name(word, name)) return answer(slot, text, " SYNTAX");
    // A set that cannot be read changes nothing: the reload installs only
    // what it read.
    if (reload_product_defaults(name) != STATUS_OK) append_status(text, " ERROR");
    // Besides the inventory bit (8) this raises CHANGE_PROCESSES, which a plain change of options
    // does not.
    bump_change_counters(OPTIONS_LOADED);
    answer(slot, text);
}

void delete_set(int slot, char* text, const char* word) {
    char name[FILE_NAME_MAX + 1];
    if (!menu_file_name(word, name)) return answer(slot, text, " SYNTAX");
    // Tested on the name menu_file_name produced, not on the typed word, so another spelling that
    // the rule turns into DEFAULT is refused as well.
    if (std::strcmp(name, "DEFAULT") == 0) return answer(slot, text, " DEFAULT");
    // The loaded name is held cut to its 12-byte field, which need not end
    // in a NUL: compare the name cut the same way.
    char loaded[OPTIONS_NAME_SIZE + 1] = {};
    // The shared name is copied under the lock and examined afterwards, so a load running at the
    // same time cannot change it halfway through the comparison.
    lock_sem(PROD_INV_SEM);
    if (const unsigned char* b = products_base()) std::memcpy(loaded, b + products_layout::OPTIONS_NAME, OPTIONS_NAME_SIZE);
    unlock_sem(PROD_INV_SEM);
    // Strips blank padding from the end: "ABC" followed by nine blanks becomes "ABC". The n > 0
    // test stops the loop on a field of blanks only.
    for (std::size_t n = strnlen(loaded, OPTIONS_NAME_SIZE); n > 0 && loaded[n - 1] == ' '; --n) loaded[n - 1] = '\0';
    char cut[OPTIONS_NAME_SIZE + 1] = {};
    std::memcpy(cut, name, strnlen(name, OPTIONS_NAME_SIZE));
    // Because of the cut, a longer name that shares its first 12 characters with the loaded set
    // counts as current too and is not deleted.
    if (std::strcmp(cut, loaded) == 0) return answer(slot, text, " CURRENT");
    const std::string base = std::string(g_menu_dir) + name;
    // Both files are removed before either result is looked at, so a failure on the first does not
    // leave the second behind. One failure is enough for " ERROR".
    const status_code a = mvl_remove((base + POM_OPTIONS_SUFFIX).c_str());
    const status_code b = mvl_remove((base + ".pom_headers").c_str());
    if (a != STATUS_OK || b != STATUS_OK) append_status(text, " ERROR");
    answer(slot, text);
}

void device_file(int slot, char* text, const unsigned char* p, int length, bool load) {
    if (length != static_cast<int>(sizeof(pom_options_record))) return answer(slot, text, " SIZE");
    std::uint32_t device;
    // Only the device number is taken from the record; its size is still checked in full, so the
    // offset is sure to lie inside the payload.
    std::memcpy(&device, p + offsetof(pom_options_record, device), 4);
    // Loading is for devices 0..199, while saving also takes the web display. The cast below turns
    // its 0xFFFFFFFF into -1 for save_device_options.
    if (load ? device > MAX_DEVICE : !device_or_web(device)) return answer(slot, text, " DEVICE");
    const auto d = static_cast<std::int32_t>(device);
    if ((load ? load_device_options(d) : save_device_options(d)) != STATUS_OK) append_status(text, " ERROR");
    // Saving leaves the shared options as they are, so only a load tells other processes to look
    // again.
    if (load) bump_change_counters(OPTIONS_CHANGED);
    answer(slot, text);
}

}  // namespace

// Each branch returns straight after its function, which sends the one reply. A name that matches
// no branch falls off the end unanswered, so the caller must pass a name from this list.
void pom_options_command(const char* sub, int slot, const char* const* words, char* reply,
                         const std::uint32_t* payload, int length, unsigned char* reply_buffer) {
    const std::string s = sub;
    const auto* p = reinterpret_cast<const unsigned char*>(payload);
    // A missing payload becomes length 0, which each function that reads one refuses with " SIZE"
    // before it touches the pointer.
    if (!p) length = 0;
    // set_pso prints its own line, with the packet's size, so the general one is left out for it.
    if (s != "SETPSO") debug_line(sub);
    if (s == "LIST") return send_menu_list(slot, reply, "?*.pom_options", reply_buffer);
    if (s == "LOAD") return load_set(slot, reply, words[2]);
    if (s == "SAVE") {
        // The name is checked here because pom_save_defaults expects one that has passed the rule;
        // LOAD and DELETE check theirs inside load_set and delete_set.
        char name[FILE_NAME_MAX + 1];
        if (!menu_file_name(words[2], name)) return answer(slot, reply, " SYNTAX");
        return pom_save_defaults(name, slot, reply);
    }
    if (s == "DELETE") return delete_set(slot, reply, words[2]);
    if (s == "LOADOPT") return device_file(slot, reply, p, length, true);
    if (s == "SAVEOPT") return device_file(slot, reply, p, length, false);
    if (s == "GETOPTIONS") return get_options(slot, reply, p, length, reply_buffer);
    if (s == "SETOPTIONS") return pom_set_options(slot, reply, payload, length, false);
    if (s == "SETOPTALL") return pom_set_options(slot, reply, payload, length, true);
    if (s == "GETOVERLAY") return get_overlay(slot, reply, reply_buffer);
    if (s == "SETOVERLAY") return pom_set_overlay_mask(slot, reply, payload, length);
    if (s == "GETSCALE") return get_scale(slot, reply, p, length, reply_buffer);
    if (s == "SETSCALE") return set_scale(slot, reply, p, length);
    if (s == "GETPSO") return get_pso(slot, reply, p, length, reply_buffer);
    if (s == "SETPSO") return set_pso(slot, reply, p, length);
    if (s == "GETFCAST") return get_fcast(slot, reply, p, length, reply_buffer);
    if (s == "SETFCAST") return set_fcast(slot, reply, p, length);
}
