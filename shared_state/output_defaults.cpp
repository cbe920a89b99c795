// Output defaults, overlay files and the product-defaults set (see
// output_defaults.h).
#include "shared_state/output_defaults.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>

#include "config/sends_setup.h"
#include "config/site_setup.h"
#include "shared_state/menu_files.h"
#include "shared_state/nalo_product_inv.h"
#include "shared_state/pom_options.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"

namespace {

namespace pl = products_layout;

// Null when the products segment is not attached, so callers test the result before they touch
// shared memory.
unsigned char* area(std::size_t offset) {
    unsigned char* base = products_base();
    return base ? base + offset : nullptr;
}

pom_options_image* shared_options() { return reinterpret_cast<pom_options_image*>(area(pl::OUTPUT_OPTIONS)); }

std::uint8_t web_display() {
    const unsigned char* setup = share_setup();
    return setup ? reinterpret_cast<const nalo_setup*>(setup)->misc.bEnableWebDisplayOptions : 0;
}

// True only when this call took the lock, and callers release it only then. A caller that already
// holds it therefore keeps it through nested use.
bool lock_unless_held(sem_id lock) {
    if (sem_is_held(lock)) return false;
    lock_sem(lock);
    return true;
}

// A path refused by the builder: reported, as a failed open.
status_code refused(status_code s) {
    signal_message0(s);
    return MENU_OPEN_ERROR;
}

// Writes exactly 12 bytes with no terminator: "ABC" becomes the three letters and nine blanks.
// width bounds the source, which may fill its field without a zero byte.
void pad12(char* out, const char* name, std::size_t width) {
    std::size_t n = 0;
    for (; n < width && n < 12 && name[n] != '\0'; ++n) out[n] = name[n];
    for (; n < 12; ++n) out[n] = ' ';
}

// Does not test the segment itself; callers reach this only after shared_options() has returned
// non-null.
void store_options_name(const char* name) {
    pad12(reinterpret_cast<char*>(area(pl::OPTIONS_NAME)), name, 12);
}

// The loaded options name without trailing blanks.
void loaded_options_name(char* out) {
    const char* field = reinterpret_cast<const char*>(area(pl::OPTIONS_NAME));
    // First finds the end of the text, then drops blanks: "ABC" padded to 12 gives n = 12, then 3.
    // The field need not be terminated, so out must hold OPTIONS_NAME_SIZE + 1 bytes.
    std::size_t n = 0;
    while (n < OPTIONS_NAME_SIZE && field[n] != '\0') ++n;
    while (n > 0 && field[n - 1] == ' ') --n;
    std::memcpy(out, field, n);
    out[n] = '\0';
}

// Only the first record gets a full mask and a name. The memset empties the others and leaves
// zeros after the seven letters copied without a terminator.
void default_overlay_mask(unsigned char* mask) {
    using namespace overlay_mask_layout;
    std::memset(mask, 0, SIZE);
    const std::uint32_t all = 0xFFFFFFFF;
    std::memcpy(mask + MASK, &all, sizeof all);
    std::memcpy(mask + NAME, "Default", 7);
}

// Reads straight into the shared image and takes no lock of its own; reload_product_defaults holds
// PROD_INV_SEM around it. A path that cannot be built leaves the image zeroed.
status_code read_image(const char* file, std::size_t offset) {
    unsigned char* image = area(offset);
    if (!image) return SHARE_NOT_FOUND;
    char path[MENU_PATH_SIZE];
    const status_code s = menu_path(file, nullptr, path, sizeof path);
    if (s != STATUS_OK) {
        std::memset(image, 0, DEFAULTS_IMAGE_SIZE);
        return s;
    }
    if (const int err = read_file(path, image, DEFAULTS_IMAGE_SIZE)) return errno_status(err, 2, "%s", path);
    return STATUS_OK;
}

status_code write_image(const char* file, std::size_t offset) {
    const unsigned char* image = area(offset);
    if (!image) return SHARE_NOT_FOUND;
    char path[MENU_PATH_SIZE];
    const status_code s = menu_path(file, nullptr, path, sizeof path);
    if (s != STATUS_OK) return refused(s);
    return write_file(path, image, DEFAULTS_IMAGE_SIZE);
}

// Device -1 names the web block, which lies outside the device array. Other values index without a
// check, so valid_block must have accepted the number first.
device_output_options* block_of(pom_options_image* image, std::int32_t device) {
    return device == -1 ? &image->web_device : &image->device[device];
}

bool valid_block(std::int32_t device) { return device >= -1 && device < POM_DEVICES; }

}  // namespace

// ---- overlay mask ------------------------------------------------------------

status_code read_default_ovrmask() {
    using namespace overlay_mask_layout;
    unsigned char* mask = area(pl::OVERLAY_MASK);
    if (!mask) return SHARE_NOT_FOUND;
    char path[MENU_PATH_SIZE];
    const status_code s = menu_path("DEFAULT", ".OVRMASK", path, sizeof path);
    unsigned char file[SIZE];
    std::size_t got = 0;
    // A path that could not be built skips the read and leaves err at 0; the two failures are told
    // apart below.
    const int err = s == STATUS_OK ? read_file_counted(path, file, SIZE, &got) : 0;
    // The built-in mask goes in before either failure is examined, so a missing or unreadable file
    // leaves the default in force, not the previous mask.
    default_overlay_mask(mask);
    if (s != STATUS_OK) return refused(s);
    if (err) {
        signal_message0(errno_status(err, 2, "%s", path));
        return MENU_OPEN_ERROR;
    }
    for (int i = 0; i < RECORDS; ++i) {
        unsigned char* r = file + i * RECORD_SIZE;
        // Only whole records are installed. With two and a half records read, 0 and 1 are copied,
        // then 3 x RECORD_SIZE exceeds got and the call ends with MENU_IO_ERROR; the later records
        // keep their defaults.
        if ((static_cast<std::size_t>(i) + 1) * RECORD_SIZE > got) return MENU_IO_ERROR;
        char* name = reinterpret_cast<char*>(r + NAME);
        // Terminates the name before the scan, since the file may fill the whole field.
        name[NAME_SIZE - 1] = '\0';
        // Blanks count as unprintable here, so "A B" becomes "AXB". The cast keeps bytes above 127
        // from reaching isgraph as negative values, which is undefined.
        for (std::size_t k = 0; k < NAME_SIZE && name[k] != '\0'; ++k)
            if (!std::isgraph(static_cast<unsigned char>(name[k]))) name[k] = 'X';
        std::memcpy(mask + i * RECORD_SIZE, r, RECORD_SIZE);
    }
    return STATUS_OK;
}

status_code write_default_ovrmask() {
    const unsigned char* mask = area(pl::OVERLAY_MASK);
    if (!mask) return SHARE_NOT_FOUND;
    char path[MENU_PATH_SIZE];
    const status_code s = menu_path("DEFAULT", ".OVRMASK", path, sizeof path);
    if (s != STATUS_OK) return refused(s);
    return write_file(path, mask, overlay_mask_layout::SIZE);
}

// ---- per-site overlay strings ------------------------------------------------------

status_code read_default_ovr() {
    using namespace site_overlay_layout;
    unsigned char* strings = area(pl::SITE_OVERLAYS);
    if (!strings) return SHARE_NOT_FOUND;
    char path[MENU_PATH_SIZE];
    const status_code s = menu_path("DEFAULT", ".OVR", path, sizeof path);
    // The file is read into a private buffer before the lock is taken, so other processes do not
    // wait on the disk.
    auto file = std::make_unique<unsigned char[]>(FILE_SIZE);
    std::size_t got = 0;
    const int err = s == STATUS_OK ? read_file_counted(path, file.get(), FILE_SIZE, &got) : 0;

    const bool took = lock_unless_held(PROD_INV_SEM);
    // A zero first byte is enough to make a string empty. This runs even when the read failed, so
    // after a failure no site keeps its old string.
    for (int i = 0; i < SITES; ++i) strings[i * STRING_SIZE] = '\0';
    if (s != STATUS_OK || err) {
        if (took) unlock_sem(PROD_INV_SEM);
        if (s != STATUS_OK) return refused(s);
        signal_message0(errno_status(err, 2, "%s", path));
        return MENU_OPEN_ERROR;
    }
    // The division drops a partial record at the end of the file.
    const std::size_t records = got / FILE_RECORD;
    for (std::size_t i = 0; i < records; ++i) {
        const unsigned char* r = file.get() + i * FILE_RECORD;
        char name[FILE_NAME_SIZE + 1] = {};
        std::memcpy(name, r + FILE_NAME, FILE_NAME_SIZE);
        // The slot comes from the site's name, not from the record's place in the file, so records
        // may stand in any order. If a name occurs twice, the later record wins. Slot 0 is reached
        // only through the ANY_SITE name.
        std::int32_t slot = site_number(name);
        if (slot < 1) {
            if (std::strcmp(name, ANY_SITE) != 0) continue;
            slot = 0;
        }
        if (slot >= SITES) continue;
        unsigned char* out = strings + static_cast<std::size_t>(slot) * STRING_SIZE;
        // Clearing the whole slot and copying at most STRING_SIZE - 1 bytes keeps the string
        // terminated however long the file's text is.
        std::memset(out, 0, STRING_SIZE);
        for (std::size_t k = 0; k < STRING_SIZE - 1 && r[FILE_STRING + k] != '\0'; ++k) out[k] = r[FILE_STRING + k];
    }
    if (took) unlock_sem(PROD_INV_SEM);
    // A short file still has its complete records installed; the error only tells the caller that
    // some were absent.
    return records < static_cast<std::size_t>(SITES) ? MENU_IO_ERROR : STATUS_OK;
}

status_code write_default_ovr() {
    using namespace site_overlay_layout;
    const unsigned char* strings = area(pl::SITE_OVERLAYS);
    const unsigned char* table = share_site_table();
    if (!strings || !table) return SHARE_NOT_FOUND;
    char path[MENU_PATH_SIZE];
    const status_code s = menu_path("DEFAULT", ".OVR", path, sizeof path);
    if (s != STATUS_OK) return refused(s);
    auto file = std::make_unique<unsigned char[]>(FILE_SIZE);
    // Names and strings are copied without their terminators, so the zero fill ends the shorter
    // ones and gives the unused bytes a fixed value.
    std::memset(file.get(), 0, FILE_SIZE);

    // Held until the file is written, so the strings cannot change under a process that honours
    // the lock while they are collected.
    const bool took = lock_unless_held(PROD_INV_SEM);
    const auto* sites = reinterpret_cast<const site_setup*>(table);
    for (int i = 0; i < SITES; ++i) {
        unsigned char* r = file.get() + static_cast<std::size_t>(i) * FILE_RECORD;
        // Slot 0 belongs to no single site; its record carries the name that read_default_ovr maps
        // back to slot 0.
        if (i == 0) {
            std::memcpy(r + FILE_NAME, ANY_SITE, 16);
        } else {
            const char* name = sites->sites[i].site_name16;
            // The count stops at the field width because a full-length site name may have no
            // terminator.
            std::size_t n = 0;
            while (n < FILE_NAME_SIZE && name[n] != '\0') ++n;
            std::memcpy(r + FILE_NAME, name, n);
        }
        const unsigned char* str = strings + static_cast<std::size_t>(i) * STRING_SIZE;
        for (std::size_t k = 0; k < STRING_SIZE - 1 && str[k] != '\0'; ++k) r[FILE_STRING + k] = str[k];
    }
    const status_code w = write_file(path, file.get(), FILE_SIZE);
    if (took) unlock_sem(PROD_INV_SEM);
    return w;
}

// ---- the two images ---------------------------------------------------------------

status_code read_default_strings() { return read_image("Default.Strings", pl::STRINGS); }
status_code read_home_point() { return read_image("Default.HomePoint", pl::HOME_POINT); }
status_code write_default_strings() { return write_image("Default.Strings", pl::STRINGS); }
status_code write_home_point() { return write_image("Default.HomePoint", pl::HOME_POINT); }

// Takes no lock; reload_product_defaults calls it with PROD_INV_SEM held. The headers stay in the
// inventory, and only their site masks and pending marks are cleared.
void clear_all_sends() {
    nalo::ProductInventory& inventory = nalo::ProductInventory::instance();
    for (nalo::ProductInvHeader h = inventory.firstProductHeader(); h.isValid(); inventory.iterateForwards(h)) {
        for (int d = 0; d < POM_SENDS_DEVICES; ++d) {
            h.clearDeviceBits(d);
            h.clearDevicePending(d);
        }
    }
}

// ---- the product-defaults set ---------------------------------------------------------

status_code reload_product_defaults(const char* options_name) {
    pom_options_image* live = shared_options();
    if (!live) return SHARE_NOT_FOUND;
    // Both files are parsed into scratch first: the lock is held only to
    // install them.
    auto options = std::make_unique<pom_options_image>();
    // A failure is kept, not returned at once, because "DEFAULT" goes on to install built-in
    // values.
    const status_code read = read_pom_options(options_name, options.get(), web_display());
    std::unique_ptr<pom_save_sends_list> sends;
    status_code sends_read = STATUS_OK;
    if (read == STATUS_OK) {
        sends = std::make_unique<pom_save_sends_list>();
        // A failure here does not stop the options from being installed; it is acted on after the
        // old sends have been cleared.
        sends_read = pom_sends_read(options_name, sends.get());
    }

    // A set that cannot be read installs nothing: the options in force,
    // their name, the sends, the mask and the images all stay. Only
    // "DEFAULT" has built-in defaults to fall back on.
    const bool built_in = read != STATUS_OK && std::strcmp(options_name, "DEFAULT") == 0;
    if (read != STATUS_OK && !built_in) {
        signal_message0(read);
        return MENU_OPEN_ERROR;
    }

    const bool took = lock_unless_held(PROD_INV_SEM);
    const auto release = [&] {
        if (took) unlock_sem(PROD_INV_SEM);
    };
    // A failure is reported but does not end the reload, because read_default_ovrmask has already
    // put the default mask in place.
    const status_code mask = read_default_ovrmask();
    if (mask != STATUS_OK) signal_message0(mask);
    (void)read_home_point();
    (void)read_default_strings();
    // The reader's element defaults under the device defaults, for the
    // built-in set.
    std::memcpy(live, options.get(), sizeof *live);

    // The device defaults must follow the copy of the scratch image above, which would otherwise
    // overwrite them. The caller still gets MENU_OPEN_ERROR although the defaults are now in
    // force.
    if (built_in) {
        store_options_name("DEFAULT");
        for (device_output_options& block : live->device) default_device_options(&block);
        default_device_options(&live->web_device);
        clear_all_sends();
        release();
        signal_message0(read);
        return MENU_OPEN_ERROR;
    }

    store_options_name(options_name);
    // Headers that the saved list does not name must end up without sends, so everything is
    // cleared before the entries are applied.
    clear_all_sends();
    // At this point the new options and their name are in force and no sends are set.
    if (sends_read != STATUS_OK) {
        release();
        signal_message0(sends_read);
        return MENU_OPEN_ERROR;
    }
    nalo::ProductInventory& inventory = nalo::ProductInventory::instance();
    for (const pom_save_sends& entry : sends->Sends) {
        // Type 0 marks the end of the list; save_product_defaults zeroes the list, so the first
        // unused entry has it.
        if (entry.iPType == 0) break;
        char name12[12];
        pad12(name12, entry.sPName, 12);
        status_code st = STATUS_OK;
        nalo::ProductInvHeader h = inventory.insertProductHeader1(entry.iPType, name12, &st);
        if (!h.isValid()) break;
        const int devices = static_cast<int>(h.numberOfDevices());
        // Bounded by both counts: the header's device count comes from the segment, while the
        // saved entry has room for POM_SENDS_DEVICES.
        for (int d = 0; d < devices && d < POM_SENDS_DEVICES; ++d) {
            h.setDeviceBits(d, entry.Device[d].iOutputMask);
            // A send that was active when saved is not restored as active: saved flags of 3,
            // pending and active, are installed as 1, pending alone.
            h.setDeviceFlags(d, entry.Device[d].iHeadFlags & ~HEADER_DEVICE_ACTIVE);
        }
    }
    release();
    return STATUS_OK;
}

// Writes the mask, the two images, the options and last the sends, and stops at the first failure;
// files written before it stay written. PROD_INV_SEM is held throughout, so the set describes one
// state of the shared data.
status_code save_product_defaults(const char* options_name) {
    pom_options_image* live = shared_options();
    if (!live) return SHARE_NOT_FOUND;
    // The loaded-name field holds 12 characters: a set saved under a longer
    // name could not be found again by LOADOPT and SAVEOPT.
    if (strnlen(options_name, OPTIONS_NAME_SIZE + 1) > OPTIONS_NAME_SIZE) {
        // Twelve characters pass and thirteen are refused, before the lock is taken or any file is
        // written.
        const status_code s = errno_status(ENAMETOOLONG, 2, "%s", options_name);
        signal_message0(s);
        return s;
    }
    const bool took = lock_unless_held(PROD_INV_SEM);
    const auto release = [&] {
        if (took) unlock_sem(PROD_INV_SEM);
    };
    for (status_code (*save)() : {write_default_ovrmask, write_home_point, write_default_strings}) {
        const status_code s = save();
        if (s != STATUS_OK) {
            release();
            return s;
        }
    }
    const status_code options = write_pom_options(options_name, live);
    if (options != STATUS_OK) {
        release();
        return options;
    }

    auto sends = std::make_unique<pom_save_sends_list>();
    // The zero fill gives the entry after the last used one type 0, where reload_product_defaults
    // stops. A full list has no such entry and ends by its size.
    std::memset(sends.get(), 0, sizeof *sends);
    int used = 0;
    nalo::ProductInventory& inventory = nalo::ProductInventory::instance();
    for (nalo::ProductInvHeader h = inventory.firstProductHeader(); h.isValid(); inventory.iterateForwards(h)) {
        pom_save_sends entry{};
        bool any = false;
        for (int d = 0; d < POM_SENDS_DEVICES; ++d) {
            h.deviceBits(d, entry.Device[d].iOutputMask);
            // The file keeps only the low 8 bits of the flags; the pending and active bits are
            // bits 0 and 1, so both fit.
            entry.Device[d].iHeadFlags = static_cast<std::uint8_t>(h.deviceFlags(d));
            const std::uint32_t* m = entry.Device[d].iOutputMask;
            any = any || m[0] || m[1] || m[2] || m[3] || entry.Device[d].iHeadFlags;
        }
        // A header with no site bits and no flags needs no entry, because a reload clears all
        // sends before it applies the list.
        if (!any) continue;
        // Reached only when one more header with sends turns up after the list is full. The
        // entries collected so far are still written.
        if (used == POM_SENDS_ENTRIES) {
            signal_message(POM_TOO_MANY_HEADER_SAVES, 1, POM_SENDS_ENTRIES);
            break;
        }
        entry.iPType = h.iptype();
        std::size_t n = 12;
        // spname() returns 12 unterminated bytes, so the length is found from the end. "ABC" and
        // nine blanks are stored as three letters, and the reload pads them again.
        const char* name = h.spname();
        while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\0')) --n;
        std::memcpy(entry.sPName, name, n);
        sends->Sends[used++] = entry;
    }
    const status_code w = pom_sends_write(options_name, sends.get());
    // The shared name changes only once every file of the set has been written, so after a failure
    // it still names the earlier set.
    if (w == STATUS_OK) store_options_name(options_name);
    release();
    if (w != STATUS_OK) {
        signal_message0(w);
        return MENU_IO_ERROR;
    }
    return STATUS_OK;
}

// ---- one device's block -------------------------------------------------------------------

status_code load_device_options(std::int32_t device) {
    // A number outside -1 to POM_DEVICES - 1 is ignored and counts as success.
    if (!valid_block(device)) return STATUS_OK;
    pom_options_image* live = shared_options();
    if (!live) return SHARE_NOT_FOUND;
    char name[OPTIONS_NAME_SIZE + 1];
    loaded_options_name(name);
    auto image = std::make_unique<pom_options_image>();
    std::memset(image.get(), 0, sizeof *image);
    // Parsed into a private image, so a set that cannot be read leaves the live block and the mask
    // untouched.
    const status_code s = read_pom_options(name, image.get(), web_display());
    if (s != STATUS_OK) return s;

    const bool took = lock_unless_held(PROD_INV_SEM);
    device_output_options* block = block_of(live, device);
    default_device_options(block);
    const status_code mask = read_default_ovrmask();
    if (mask != STATUS_OK) signal_message0(mask);
    // Only this block is taken from the file; the other devices keep their live settings, saved or
    // not. The overlay mask, however, has been reloaded for all of them.
    std::memcpy(block, block_of(image.get(), device), sizeof *block);
    if (took) unlock_sem(PROD_INV_SEM);
    return STATUS_OK;
}

// Reads the loaded set from its file, replaces one block with the live one and writes the whole
// set back. Unsaved live changes of other devices therefore do not reach the file.
status_code save_device_options(std::int32_t device) {
    if (!valid_block(device)) return STATUS_OK;
    pom_options_image* live = shared_options();
    if (!live) return SHARE_NOT_FOUND;
    char name[OPTIONS_NAME_SIZE + 1];
    loaded_options_name(name);
    auto image = std::make_unique<pom_options_image>();
    std::memset(image.get(), 0, sizeof *image);
    const status_code s = read_pom_options(name, image.get(), web_display());
    if (s != STATUS_OK) return s;

    const bool took = lock_unless_held(PROD_INV_SEM);
    std::memcpy(block_of(image.get(), device), block_of(live, device), sizeof(device_output_options));
    const status_code mask = write_default_ovrmask();
    // The lock can go before the options are written, because from here on only the private image
    // is used. If the mask could not be written, the options file is left as it was.
    if (took) unlock_sem(PROD_INV_SEM);
    if (mask != STATUS_OK) return mask;
    return write_pom_options(name, image.get());
}
