// Output defaults of the menu directory and their live copies in
// "nalo_products" (lock 4): the overlay mask "DEFAULT.OVRMASK", the per-site
// overlay strings "DEFAULT.OVR", the 512-byte images "Default.Strings" and
// "Default.HomePoint"; the product-defaults set (those files, the output
// options file and the saved sends of the product headers) loaded and saved
// as one; and one device's options block installed or saved.
//
// Every save replaces its file atomically, so a failed save leaves the old
// file. Where an operation says the caller holds lock 4, it does not take
// it; the others take it themselves (unless this process holds it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/status.h"

namespace overlay_mask_layout {
constexpr int RECORDS = 8;
constexpr std::size_t RECORD_SIZE = 24;  // u32 mask, name[20]
constexpr std::size_t MASK = 0;
constexpr std::size_t NAME = 4;
constexpr std::size_t NAME_SIZE = 20;
constexpr std::size_t SIZE = RECORDS * RECORD_SIZE;
}  // namespace overlay_mask_layout

namespace site_overlay_layout {
constexpr int SITES = 128;
constexpr std::size_t STRING_SIZE = 16;   // at most 15 characters
constexpr std::size_t FILE_RECORD = 36;   // site name[20], string[16]
constexpr std::size_t FILE_NAME = 0;
constexpr std::size_t FILE_NAME_SIZE = 20;
constexpr std::size_t FILE_STRING = 20;
constexpr std::size_t FILE_SIZE = SITES * FILE_RECORD;
constexpr const char* ANY_SITE = "xxxxxxxxxxxxxxxx";  // the name of record 0
}  // namespace site_overlay_layout

constexpr std::size_t DEFAULTS_IMAGE_SIZE = 512;   // Default.Strings, Default.HomePoint
constexpr std::size_t OPTIONS_NAME_SIZE = 12;

constexpr status_code POM_TOO_MANY_HEADER_SAVES = 0xD7001C;  // "POM header saves exceed the maximum of %d headers"

// The caller holds lock 4.
status_code write_default_ovrmask();
status_code read_default_ovrmask();
// Take lock 4 themselves.
status_code read_default_ovr();
status_code write_default_ovr();
// The caller holds lock 4. A read failure is the errno status with the
// path, unreported; the image is then zero.
status_code read_default_strings();
status_code read_home_point();
status_code write_default_strings();
status_code write_home_point();
// Clears every product header's send masks and pending flags of devices
// 0..199. The caller holds lock 4.
void clear_all_sends();

// The product-defaults set of a radar setup. The options file and the
// sends list are read before lock 4 is taken; the lock is held only to
// install them. 1, or 0xD70015 when the options file or the sends list
// could not be read. An options file that cannot be read installs nothing
// (with "DEFAULT" the built-in defaults are installed instead); a missing
// sends list leaves the options and the name installed, the sends cleared.
status_code reload_product_defaults(const char* options_name);
// Saves the whole set: 1, the first failing file's status, or 0xD70014
// when the sends list could not be written. A name longer than the
// loaded-name field (12) is refused before anything is written: the
// ENAMETOOLONG status with the name, reported.
status_code save_product_defaults(const char* options_name);

// One block of the current options file: -1 the web-display block, 0..199
// an output device's; any other number does nothing and gives 1.
status_code load_device_options(std::int32_t device);
status_code save_device_options(std::int32_t device);
