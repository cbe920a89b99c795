// The "POM" and "PSM" packets: the product output manager's window on the
// product inventory, and the lookup the product lists share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "server/handlers.h"
#include "server/pom_entry.h"

namespace nalo {
class ProductInvHeader;
}

// The product item of FIND, TAG, HEAD, PRODLIST, USEDLIST and TIMELIST.
namespace pom_item {
constexpr std::size_t SIZE = 64;
constexpr std::size_t DEVICE = 0;   // u32
constexpr std::size_t TYPE = 4;     // u32
constexpr std::size_t NAME = 8;     // 16 bytes, 12 used
constexpr std::size_t TIME = 24;    // ymd_record
constexpr std::size_t SITE = 44;    // u32
constexpr std::size_t MASK = 48;    // 16 bytes
}  // namespace pom_item

// The slide item of SLIDELIST.
namespace pom_slide {
constexpr std::size_t SIZE = 32;
constexpr std::size_t SITE = 0;     // u32, 0xFFFFFFFF any
constexpr std::size_t TYPE = 4;
constexpr std::size_t NAME = 8;     // 16 bytes
constexpr std::size_t SKIP = 24;    // u32 newer files to skip
}  // namespace pom_slide

// The selection of FTAG, LOOPLIST and UPDATE, and the words read from it.
namespace pom_select {
constexpr std::size_t SIZE = 92;
constexpr std::size_t MOST = 4;     // u32 entries wanted
constexpr std::size_t TO_NEWEST = 8;
constexpr std::size_t DEVICE = 12;
constexpr std::size_t TYPE = 16;
constexpr std::size_t NAME = 20;    // 16 bytes
constexpr std::size_t TASK = 36;    // 16 bytes
constexpr std::size_t END_TIME = 52;  // ymd_record
constexpr std::size_t SPAN = 72;
constexpr std::size_t SITE = 80;
constexpr std::size_t QUANTUM = 84;
}  // namespace pom_select

// UPDATE's answer.
namespace pom_update {
constexpr std::size_t HEAD = 44;
constexpr int DEVICES = 200;
constexpr int TYPES = 40;
constexpr std::size_t ENTRIES = HEAD + 4 * DEVICES * TYPES;
static_assert(ENTRIES == 32044);
constexpr std::int32_t MOST_MIN = 10;
constexpr std::int32_t MOST_MAX = 757;
}  // namespace pom_update

constexpr std::uint32_t POM_NO_DEVICE = 0xFFFFFFFFu;

// A header entry; the device fields only when device is not 0xFFFFFFFF.
void pom_fill_header_entry(product_entry* entry, const nalo::ProductInvHeader& header, std::uint32_t device);
// The newest file of the slide item's type and name at its site
// (0xFFFFFFFF any): its position, or the negated insertion position, also
// in *position. The caller holds lock 4.
std::int32_t pom_find_newest(const unsigned char* slide_item, std::int32_t* position);

// The options, overlay, scale and file sub-commands; sub is one of the
// names they answer.
void pom_options_command(const char* sub, int slot, const char* const* words, char* reply,
                         const std::uint32_t* payload, int length, unsigned char* reply_buffer);

// SETOPTIONS (all false) and SETOPTALL, SETOVERLAY and SAVE, answered.
void pom_set_options(int slot, char* reply, const std::uint32_t* payload, int length, bool all);
void pom_set_overlay_mask(int slot, char* reply, const std::uint32_t* payload, int length);
void pom_save_defaults(const char* name, int slot, char* reply);
