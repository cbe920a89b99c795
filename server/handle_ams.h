// The "AMS" packets over the shared ams_record (the image of "DEFAULT.AMS"):
// the enable flag, the time of day, the 16 entries, the file's load and
// save, and a copy of the record for the client.
#pragma once

#include <cstddef>
#include <cstdint>

#include "shared_state/menu_files.h"

// "AMS SETENTRY" payload: one entry in packet words.
namespace ams_entry_packet {
constexpr int SIZE = 48;
constexpr int NUMBER = 0;       // word: entry number 1..16
constexpr int VALUE = 1;        // word
constexpr int FIRST_TEXT = 2;   // words 2-6
constexpr int SECOND_TEXT = 7;  // words 7-11
constexpr int TEXT_SIZE = 20;
static_assert(4 * SECOND_TEXT + TEXT_SIZE == SIZE);
}  // namespace ams_entry_packet

// An entry within ams_record.
namespace ams_entry_layout {
constexpr std::size_t FIRST_WORD = 0;
constexpr std::size_t VALUE = 4;
constexpr std::size_t FIRST_TEXT = 8;
constexpr std::size_t SECOND_TEXT = 28;
static_assert(SECOND_TEXT + ams_entry_packet::TEXT_SIZE == ams_layout::ENTRY_SIZE);
}  // namespace ams_entry_layout

// "AMS UPDATE" answer: the head and the entries of the record.
constexpr int AMS_UPDATE_SIZE = static_cast<int>(ams_layout::TAIL);
constexpr std::uint32_t AMS_MAX_TIME_OF_DAY = 86400;

// Under lock 7 the enable word := flag (0 or 1); then change bits 0x280.
void ams_set_enable(std::uint32_t flag);
