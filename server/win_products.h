// The "WIN" sub-commands of products sent to windows, window settings,
// home points, annotation strings, manual tracks and terrain.
#pragma once

#include <cstdint>

constexpr int WIN_HOME_RECORDS = 16;
constexpr int WIN_STRING_RECORDS = 16;
constexpr std::size_t WIN_SETTINGS = 6016;        // within a device_output_options block
constexpr std::size_t WIN_SETTINGS_SIZE = 68;
constexpr std::size_t WIN_TRACK_BASE = 1664;      // header and protect_setup
constexpr std::size_t WIN_TRACK_POINT = 300;
constexpr std::size_t WIN_PROTECT_SETUP = 408;    // within the setup record
constexpr std::size_t WIN_PROTECT_SIZE = 1024;
constexpr std::size_t WIN_TAG_WORD = 1239208;     // u16 of nalo_products: files marked for deletion
constexpr std::uint32_t WIN_TAG_FLAG = 0x20005;
constexpr std::uint16_t WIN_DELETE_FLAG = 0x10;

// Device number of a product request, or -1 with its status word.
int win_device_check(char* reply, const std::uint32_t* request, int length);
// From start towards position 1 (down) or higher positions (up) while the
// records keep the type and name: the first of the site (0xFFFFFFFF any);
// 0 for none. The caller holds lock 4.
std::int32_t win_scan_down(std::int32_t start, std::uint32_t type, const char* name12, std::uint32_t site);
std::int32_t win_scan_up(std::int32_t start, std::uint32_t type, const char* name12, std::uint32_t site);
bool win_name_compare(const char* a, const char* b);

void win_load(int slot, char* reply, const std::uint32_t* request, int length);
// NEXT (newer) and PREVIOUS.
void win_step_product(int slot, char* reply, const std::uint32_t* request, int length, bool newer);
void win_update(int slot, char* reply, const std::uint32_t* payload, int length);

void win_home(int slot, const char* operation, const char* name, char* reply, const std::uint32_t* payload,
              int length, unsigned char* reply_buffer);
void win_string(int slot, const char* operation, char* reply, const std::uint32_t* payload, int length,
                unsigned char* reply_buffer);
void win_track(int slot, const char* operation, const char* name, char* reply, const std::uint32_t* payload,
               int length, unsigned char* reply_buffer);
// OPEN: the stored or a new manual track into reply_buffer; false with a
// status word appended when there is nothing to send.
bool win_track_open(char* reply, const unsigned char* header, int length, unsigned char* reply_buffer,
                    int* out_length);
void win_dem(int slot, const char* operation, char* reply, const std::uint32_t* payload, int length);

// Test hook: the step of TRACK SAVE that fails (0 none, 1 creating the
// file, 2 writing it).
void win_track_fail_at(int step);
