// Seam: see task_slots_seam.h.
#include "server/task_slots_seam.h"

#include <cstdint>
#include <cstring>

#include "shared_state/share_map.h"
#include "shared_state/task_schedule.h"

namespace {

using namespace tsc_area_layout;
using namespace tsc_record_layout;

// Works on the raw bytes of the mapped shared area: a lookup turns a task name into a slot number,
// and the other functions copy fields between that slot and a schedule entry. Only the lookup
// checks that the area is mapped, so it comes first, and lock 1 stays held until the slot number
// is done with.
constexpr std::uint16_t OPTION_BITS = 0x46;
constexpr std::size_t SCAN_MODE = 932;
constexpr std::size_t SCAN_TEXT = 940;
constexpr std::size_t DATA_MASK = 136;
constexpr std::size_t SCAN_TEXT_SIZE = 24;

// Copies through memcpy, so off need not be aligned for T.
template <class T>
T get(const unsigned char* r, std::size_t off) {
    T v;
    std::memcpy(&v, r + off, sizeof v);
    return v;
}
template <class T>
void put(unsigned char* r, std::size_t off, T v) {
    std::memcpy(r + off, &v, sizeof v);
}

unsigned char* slot_at(int slot) { return share_base() + SLOTS + SLOT * static_cast<std::size_t>(slot); }

}  // namespace

int find_task_slot(const char* name) {
    if (!name || !share_is_mapped()) return TASK_SLOT_NONE;
    // Looking at 13 bytes is enough to tell a full 12-character name from a longer one.
    const std::size_t len = strnlen(name, 13);
    if (len > 12) return TASK_SLOT_NONE;
    char key[12];
    std::memset(key, ' ', sizeof key);
    std::memcpy(key, name, len);
    for (int i = 0; i < TASK_SCHEDULE_TASKS; ++i) {
        const unsigned char* s = slot_at(i);
        const auto state = get<std::uint16_t>(s, S_STATE);
        if (state >= 1 && state <= 4 && std::memcmp(s + S_NAME, key, sizeof key) == 0) return i;
    }
    return TASK_SLOT_NONE;
}

void task_slot_to_record(int slot, unsigned char* record) {
    std::memset(record, 0, TASK_SLOT_RECORD_SIZE);
    const unsigned char* s = slot_at(slot);
    // Trailing blanks and zeros are dropped: "RAIN" plus eight blanks gives n = 4, and the entry
    // keeps zeros behind it.
    std::size_t n = 12;
    while (n > 0 && (s[S_NAME + n - 1] == ' ' || s[S_NAME + n - 1] == '\0')) --n;
    std::memcpy(record + E_NAME, s + S_NAME, n);
    // Group and position are sign-extended, so -1 stays -1; the state is zero-extended.
    put<std::int32_t>(record, E_GROUP, get<std::int16_t>(s, S_GROUP));
    put<std::int32_t>(record, E_POSITION, get<std::int16_t>(s, S_POSITION));
    put<std::uint32_t>(record, E_STATE, get<std::uint16_t>(s, S_STATE));
    const auto scan_mode = get<std::uint16_t>(s, SCAN_MODE);
    put<std::uint32_t>(record, E_SCAN_MODE, scan_mode);
    // The same entry field holds text in scan mode 6, cut to 23 bytes so a zero follows, and the
    // data mask otherwise.
    if (scan_mode == 6)
        std::memcpy(record + E_SCAN_TEXT, s + SCAN_TEXT, strnlen(reinterpret_cast<const char*>(s + SCAN_TEXT), 23));
    else
        std::memcpy(record + E_SCAN_TEXT, s + DATA_MASK, SCAN_TEXT_SIZE);
    put<std::uint32_t>(record, E_WORD60, get<std::uint32_t>(s, 776));
    put<std::uint32_t>(record, E_WORD64, get<std::uint16_t>(s, 276));
    put<std::uint32_t>(record, E_WORD68, get<std::uint32_t>(s, 268));
    std::memcpy(record + E_WORDS, s + S_WORDS, 12);
    put<std::uint32_t>(record, E_WORD84, get<std::uint32_t>(s, S_MINUS_ONE));
    put<std::uint32_t>(record, E_FLAGS, get<std::uint16_t>(s, S_FLAGS));
}

void apply_schedule_words(int slot, const unsigned char* record) {
    unsigned char* s = slot_at(slot);
    std::memcpy(s + S_WORDS, record + E_WORDS, 12);
    const auto options = static_cast<std::uint16_t>(get<std::uint32_t>(record, E_FLAGS) & OPTION_BITS);
    // Slot flags 0x12 with entry flags 0x05 become 0x14: request bit 0x10 survives, and the
    // entry's 0x01 is ignored.
    put<std::uint16_t>(s, S_FLAGS, static_cast<std::uint16_t>((get<std::uint16_t>(s, S_FLAGS) & ~OPTION_BITS) | options));
}
