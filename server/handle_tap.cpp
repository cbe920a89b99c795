// The "TAP" packets: command words for an archive device's process, the
// filtered list of what is on its medium, and the retrieval marks.
//
// TAP numbers devices from 0 (the device table's entry); the shared
// archive_device_area counts from 1, so device n's list is
// archive_device_area(n + 1).
#include "server/handle_tap.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/setup_layout.h"
#include "config/site_setup.h"
#include "server/handler_util.h"
#include "server/handlers.h"
#include "server/server.h"
#include "services/byte_fields.h"
#include "services/files.h"
#include "services/imap.h"
#include "services/sem.h"
#include "services/times.h"
#include "shared_state/product_lookups.h"
#include "shared_state/product_summary.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "structures/nalo_rpc.h"

namespace {

// archive_list head words read or written here.
namespace al {
constexpr std::size_t COMMAND = 8;  // u32: command code for the archive process
constexpr std::size_t NAME = 48;    // char[16]
constexpr std::size_t SEARCHED = archive_layout::SEARCHED;
constexpr std::size_t USED = archive_layout::USED;
}  // namespace al

// archive_entry fields.
namespace ae {
constexpr std::size_t SIZE = 0;    // u32
constexpr std::size_t SITE = 4;    // u8
constexpr std::size_t BYTE5 = 5;   // u8
constexpr std::size_t NAME = 8;    // char[12]
constexpr std::size_t TIME = 20;   // ymds_time
constexpr std::size_t TASK = 32;   // char[12]
constexpr std::size_t TYPE = 44;   // u16
constexpr std::size_t FLAGS = 46;  // u16
}  // namespace ae

using byte_fields::get;
using byte_fields::put;

// The list's geometry, checked against its own area size: the walks never
// leave the list whatever its words say.
struct list_view {
    // Stays null when no list is given or its geometry is refused. capacity and used are then 0 as
    // well, so a walk bounded by used makes no step and doesn't reach entry(), which reads through
    // this pointer unchecked.
    const unsigned char* list = nullptr;
    std::uint32_t capacity = 0;
    std::uint32_t used = 0;  // clamped to the capacity

    // The capacity isn't read from a word of its own but derived from the gap between the position
    // words and the entries, 4 bytes for each position. An offset of POSITIONS + 40 gives 10
    // entries, and the area must then hold offset + 10 x ENTRY_SIZE bytes. The sums are made in 64
    // bits, so large words from the list can't wrap round and pass the test.
    explicit list_view(const unsigned char* l) {
        if (!l) return;
        const unsigned long long size = get<std::uint32_t>(l, archive_layout::AREA_SIZE);
        const unsigned long long offset = get<std::uint32_t>(l, archive_layout::ENTRIES_OFFSET);
        // The order of these tests matters: an offset below POSITIONS would wrap in the unsigned
        // subtraction.
        if (offset < archive_layout::POSITIONS || (offset - archive_layout::POSITIONS) % 4 != 0) return;
        const unsigned long long cap = (offset - archive_layout::POSITIONS) / 4;
        if (offset + archive_layout::ENTRY_SIZE * cap > size) return;
        list = l;
        capacity = static_cast<std::uint32_t>(cap);
        const std::uint32_t u = get<std::uint32_t>(l, al::USED);
        // The used word comes from shared memory and may exceed what the area holds; the walks
        // take this clamped value as their bound.
        used = u < capacity ? u : capacity;
    }
    // The entry at sorted position i (from 0); null when the position word
    // points outside the list.
    const unsigned char* entry(std::uint32_t i) const {
        // i itself isn't checked here: the caller keeps it below used, which is at most the
        // capacity. The slot read from the list is checked, because it chooses the address
        // returned.
        const std::uint32_t slot = get<std::uint32_t>(list, archive_layout::POSITIONS + 4ull * i);
        if (slot >= capacity) return nullptr;
        return list + get<std::uint32_t>(list, archive_layout::ENTRIES_OFFSET) + archive_layout::ENTRY_SIZE * slot;
    }
    // False also for a refused list, so callers need this one test before they walk or tag.
    bool searched() const { return list && get<std::uint32_t>(list, al::SEARCHED) != 0; }
};

// Turns the filter's start, counted from 1, into an index from 0. Start 5 gives 4, while 0 and
// negative values give 0. A start beyond the used entries isn't refused: the walks then find
// nothing.
std::uint32_t first_index(const tap_filter& f) { return f.start < 1 ? 0 : static_cast<std::uint32_t>(f.start) - 1; }

// The terminator and the upper-casing come after the unpacking, which works on the whole 16 bytes
// and could otherwise move them. The source is copied first, so the packet is left as it was.
void unpack_pattern(char (&pattern)[16], const void* source) {
    std::memcpy(pattern, source, sizeof pattern);
    words_to_bytes_inplace(pattern, sizeof pattern);
    pattern[15] = '\0';
    for (char& c : pattern) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// An entry's 12-character name field, trailing blanks removed.
void entry_name(char (&out)[13], const unsigned char* field) {
    put_text_field(out, sizeof out, reinterpret_cast<const char*>(field), 12, true);
}

// Builds one wire record from an entry. The record is zeroed first, so the bytes a short text
// leaves over don't carry old contents of the reply buffer to the client.
void fill_record(tap_record& r, const unsigned char* e, std::uint32_t index) {
    std::memset(&r, 0, sizeof r);
    // The position is the sorted one, from 1, as tap_filter's start counts. A client that received
    // position 40 last can go on with start 41.
    r.position = static_cast<std::int32_t>(index + 1);
    r.size = get<std::uint32_t>(e, ae::SIZE);
    put_text_field(r.name, sizeof r.name, reinterpret_cast<const char*>(e + ae::NAME), 12, true);
    put_text_field(r.task, sizeof r.task, reinterpret_cast<const char*>(e + ae::TASK), 12, true);
    r.type = get<std::uint16_t>(e, ae::TYPE);
    put_text_field(r.summary, sizeof r.summary, product_summary_line_wrapper2(e), sizeof r.summary - 1, false);
    r.byte5 = e[ae::BYTE5];
    const ymds_time t = get<ymds_time>(e, ae::TIME);
    ymd_record ymd{};
    ymds_to_ymd(&ymd, &t);
    static_assert(sizeof ymd == 20);
    // One copy fills five 4-byte fields, year, month, day, second and usec, at bytes 76 to 95. The
    // size check above keeps it from running into flags at 96.
    std::memcpy(&r.year, &ymd, sizeof ymd);
    r.flags = get<std::uint16_t>(e, ae::FLAGS);
    r.site = e[ae::SITE];
}

// Example: 3,000,000,000 bytes go in as 2,147,483,647 and then 852,516,353. The largest u32 takes
// two full parts and a last one of 1.
void add_size(size_pair* total, std::uint32_t bytes) {
    // add_to_size_pair takes an i32: larger sizes go in parts.
    while (bytes > static_cast<std::uint32_t>(INT32_MAX)) {
        add_to_size_pair(total, INT32_MAX);
        bytes -= static_cast<std::uint32_t>(INT32_MAX);
    }
    add_to_size_pair(total, static_cast<std::int32_t>(bytes));
}

// Rewrites the flag word with just bit 0x4 changed: 0x0003 becomes 0x0007 when tagged and 0x0003
// again when cancelled. It is a read followed by a write, so the list's lock must be held across
// the call.
void set_tag(unsigned char* e, bool retrieve) {
    std::uint16_t flags = get<std::uint16_t>(e, ae::FLAGS);
    flags = retrieve ? static_cast<std::uint16_t>(flags | TAP_TAGGED) : static_cast<std::uint16_t>(flags & ~TAP_TAGGED);
    put<std::uint16_t>(e, ae::FLAGS, flags);
}

}  // namespace

tap_filter tap_filter_from_payload(const void* payload) {
    tap_filter f;
    // Copies the whole filter at once, numbers included. The two patterns are then filled again
    // from the payload, since they alone need unpacking. The payload must hold at least 92 bytes;
    // the packet functions check the length before they call.
    std::memcpy(&f, payload, sizeof f);
    unpack_pattern(f.name, static_cast<const unsigned char*>(payload) + offsetof(tap_filter, name));
    unpack_pattern(f.task, static_cast<const unsigned char*>(payload) + offsetof(tap_filter, task));
    f.bits &= ~TAP_TIME_LIMITS;
    return f;
}

// A test is made when its bit is set, and all those made must pass. With bits 0 every entry
// passes, so an FTAG with such a filter changes the whole list from its start position on.
bool tap_filter_match(const unsigned char* e, const tap_filter& f) {
    const std::uint32_t bits = f.bits;
    char name[13];
    const ymds_time t = get<ymds_time>(e, ae::TIME);
    if ((bits & TAP_TYPE) && get<std::uint16_t>(e, ae::TYPE) != f.type) return false;
    if (bits & TAP_NAME) {
        entry_name(name, e + ae::NAME);
        if (!wildcard_match(f.name, name)) return false;
    }
    if ((bits & TAP_SITE) && e[ae::SITE] != f.site) return false;
    if ((bits & TAP_YEAR) && t.iyear != f.year) return false;
    if ((bits & TAP_MONTH) && t.imon != f.month) return false;
    if ((bits & TAP_DAY) && t.iday != f.day) return false;
    // The entry's time is in seconds of the day. First hour 6 needs at least 21600, and last hour
    // 18 allows up to 64800, so 18:00:00 passes and 18:00:01 doesn't. The 64-bit factor keeps a
    // huge hour from the packet from wrapping to a small limit.
    if ((bits & TAP_FIRST_HOUR) && t.isec < 3600ull * f.first_hour) return false;
    if ((bits & TAP_LAST_HOUR) && t.isec > 3600ull * f.last_hour) return false;
    if (bits & TAP_TASK) {
        entry_name(name, e + ae::TASK);
        if (!wildcard_match(f.task, name)) return false;
    }
    return true;
}

std::size_t tap_update_answer(const unsigned char* list, const tap_filter& f, std::uint32_t sub_type,
                              unsigned char* out) {
    // Clearing the head first gives zeros for a list that can't be used, and for the name field
    // when the list may not be searched.
    std::memset(out, 0, TAP_HEAD_SIZE);
    const list_view v(list);
    // Brings the request into 10 to 1151: 0 becomes 10 and 5000 becomes 1151. The upper limit also
    // bounds the answer, so out must have room for 92 + 104 x 1151 = 119,796 bytes.
    std::uint32_t most = f.most < TAP_MOST_MIN ? TAP_MOST_MIN : f.most > TAP_MOST_MAX ? TAP_MOST_MAX : f.most;
    auto head = [&](std::size_t at, std::uint32_t value) { put<std::uint32_t>(out, at, value); };
    std::uint32_t records = 0;
    size_pair total{};
    if (v.list) {
        const unsigned char* l = v.list;
        head(0, get<std::uint32_t>(l, 104));
        head(8, get<std::uint32_t>(l, al::USED));
        head(16, get<std::uint32_t>(l, 108));
        head(24, get<std::uint16_t>(l, 8));
        head(28, get<std::uint16_t>(l, 10));
        head(32, get<std::uint16_t>(l, 24));
        head(36, get<std::uint32_t>(l, al::SEARCHED));
        head(40, get<std::uint32_t>(l, 44));
        if (v.searched())
            put_text_field(out + 44, 20, reinterpret_cast<const char*>(l + al::NAME), 16, true);
        head(64, get<std::uint16_t>(l, 12));
        head(68, get<std::uint16_t>(l, 14));
        head(72, get<std::uint16_t>(l, 16));
        head(76, get<std::uint16_t>(l, 18));
        head(80, get<std::uint32_t>(l, 20));
        head(84, get<std::uint32_t>(l, 124));
        if (v.searched()) {
            auto* rec = reinterpret_cast<tap_record*>(out + TAP_HEAD_SIZE);
            // Stops at the end of the list or at the record limit, whichever comes first. Entries
            // that fail the filter, or whose position word is bad, don't count towards the limit.
            for (std::uint32_t i = first_index(f); i < v.used && records < most; ++i) {
                const unsigned char* e = v.entry(i);
                if (!e || !tap_filter_match(e, f)) continue;
                fill_record(rec[records++], e, i);
                // Sums the entries put into this answer, not all that would pass the filter, so
                // the total in the head agrees with the records sent.
                add_size(&total, get<std::uint32_t>(e, ae::SIZE));
            }
        }
    }
    // These words are written for a refused list too, so the client still learns the limit used
    // and the device's sub-type. The limit sent is the clamped one, which may differ from what was
    // asked.
    head(4, most);
    head(12, records);
    head(20, total.kib);
    head(88, sub_type);
    return TAP_HEAD_SIZE + sizeof(tap_record) * records;
}

// Unlike the UPDATE walk it ignores the filter's record limit and goes to the end of the used
// entries. The count returned is of entries that passed, including those whose bit already had the
// wanted value.
int tap_filter_tag(unsigned char* list, const tap_filter& f, bool retrieve) {
    const list_view v(list);
    int changed = 0;
    for (std::uint32_t i = first_index(f); i < v.used; ++i) {
        auto* e = const_cast<unsigned char*>(v.entry(i));
        if (!e || !tap_filter_match(e, f)) continue;
        set_tag(e, retrieve);
        ++changed;
    }
    return changed;
}

namespace {

// What the command functions share for one packet. The pointers are borrowed from the handler's
// arguments and from shared memory, so nothing here is released.
struct tap_context {
    int slot;
    int device;
    char* reply;
    unsigned char* list;
    const device_def* def;
};

// Ends a packet: adds the error word, if there is one, to the reply line and sends it. A reply
// without a word means the command was accepted.
void answer(const tap_context& c, const char* word = nullptr) {
    if (word) append_status(c.reply, word);
    reply_to_client(c.slot, c.reply);
}

// "CANCEL" 0, "RETRIEVE" 1, missing -1 (" SYNTAX"), other -2 (" UNKNOWN").
int tag_argument(const char* word) {
    if (!word) return -1;
    if (std::strcmp(word, "CANCEL") == 0) return 0;
    if (std::strcmp(word, "RETRIEVE") == 0) return 1;
    return -2;
}

// When it returns false the error has already been sent, so the caller must return without
// answering again.
bool tag_argument_ok(const tap_context& c, int arg) {
    if (arg == -1) return answer(c, " SYNTAX"), false;
    if (arg == -2) return answer(c, " UNKNOWN"), false;
    return true;
}

// The checks run from length to argument to list, and the first failure decides the reply: a
// packet with a wrong size and a wrong word is answered " SIZE".
void tap_ftag(const tap_context& c, const char* argument, const std::uint32_t* payload, int length) {
    const int arg = tag_argument(argument);
    if (g_debug && arg >= 0) std::printf("TAP FTAG %s packet received.\n", arg ? "RETRIEVE" : "CANCEL");
    if (length != static_cast<int>(sizeof(tap_filter))) return answer(c, " SIZE");
    if (!tag_argument_ok(c, arg)) return;
    const tap_filter f = tap_filter_from_payload(payload);
    // The filter is made before the lock is taken, and the searched word is tested under the same
    // lock as the tagging, so the list can't become unsearchable between the two for processes
    // that respect the lock.
    lock_sem(ARCHIVE_SEM);
    const list_view v(c.list);
    if (!v.searched()) {
        unlock_sem(ARCHIVE_SEM);
        return answer(c, " NOT_VALID");
    }
    tap_filter_tag(c.list, f, arg == 1);
    unlock_sem(ARCHIVE_SEM);
    set_output_device_flag(c.device);
    answer(c);
}

// The payload is an array of the records UPDATE sends out. A product is looked up again by its
// details, because the list may have changed since the client received it.
void tap_tag(const tap_context& c, const char* argument, const std::uint32_t* payload, int length) {
    const int arg = tag_argument(argument);
    if (g_debug && arg >= 0) std::printf("TAP TAG %s packet received.\n", arg ? "RETRIEVE" : "CANCEL");
    // Accepts whole records and at least one: 208 bytes are two records, while 0 or 100 bytes are
    // refused.
    if (length <= 0 || length % static_cast<int>(sizeof(tap_record)) != 0) return answer(c, " SIZE");
    if (!tag_argument_ok(c, arg)) return;
    const int n = length / static_cast<int>(sizeof(tap_record));
    lock_sem(ARCHIVE_SEM);
    const list_view v(c.list);
    if (!v.searched()) {
        unlock_sem(ARCHIVE_SEM);
        return answer(c, " NOT_VALID");
    }
    bool missing = false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(payload);
    for (int i = 0; i < n; ++i) {
        tap_record r;
        // Works on a copy, since unpacking the name changes it in place and the payload is const.
        std::memcpy(&r, bytes + sizeof r * static_cast<std::size_t>(i), sizeof r);
        words_to_bytes_inplace(r.name, sizeof r.name);
        char name[13];
        put_text_field(name, sizeof name, r.name, 12, false);
        ymd_record ymd;
        std::memcpy(&ymd, &r.year, sizeof ymd);
        ymds_time t{};
        ymd_to_ymds(&t, &ymd);
        // The lookup gets the record's position together with type, name, time and site. Its
        // result counts from 1, so 7 means entry(6); zero, a negative value or one beyond the used
        // entries is treated as not found.
        const std::int32_t p = find_archive_product(c.list, r.position, r.type, name, &t, static_cast<std::int32_t>(r.site));
        unsigned char* e = p > 0 && static_cast<std::uint32_t>(p) <= v.used ? const_cast<unsigned char*>(v.entry(p - 1)) : nullptr;
        if (e)
            set_tag(e, arg == 1);
        else
            missing = true;
    }
    unlock_sem(ARCHIVE_SEM);
    set_output_device_flag(c.device);
    bump_change_counters(CHANGE_ARCHIVE);
    answer(c, missing ? " MISSING" : nullptr);
}

void tap_update(const tap_context& c, const std::uint32_t* payload, int length, unsigned char* buffer) {
    if (g_debug) std::printf("TAP # UPDATE packet received\n");
    if (length != static_cast<int>(sizeof(tap_filter))) return answer(c, " SIZE");
    const tap_filter f = tap_filter_from_payload(payload);
    // The lock covers building the answer but not sending it, so a slow client doesn't hold up
    // other users of the list. There is no searched test here: such a list is answered with its
    // head and no records.
    lock_sem(ARCHIVE_SEM);
    const std::size_t size = tap_update_answer(c.list, f, c.def->dsi.archive.isub_type, buffer);
    unlock_sem(ARCHIVE_SEM);
    request_to_client(c.slot, c.reply, "", buffer, static_cast<int>(size));
}

struct archive_command {
    const char* name;
    std::uint32_t code;
};
constexpr archive_command k_commands[] = {
    {"MOUNT", 1}, {"UNMOUNT", 2}, {"INVENTORY", 3}, {"RECORD", 4}, {"RETRIEVE", 5}, {"STOP", 6},
};

// The device number of entry 1: base from its prefix, the whole word a
// number within the int range.
bool parse_device(const char* word, long long* out) {
    char* end = nullptr;
    // strtoll sets errno on overflow but doesn't clear it on success, so an old error would refuse
    // a good number.
    errno = 0;
    long long v = std::strtoll(word, &end, 0);
    // The end tests refuse an empty word and one with a tail such as "3x". Base 0 reads "0x10" as
    // 16 and "010" as 8.
    if (errno || end == word || *end || v < INT_MIN || v > INT_MAX) return false;
    *out = v;
    return true;
}

}  // namespace

// Checks the device, then passes the command on. A missing unit, a bad device, a missing or
// unknown command and an absent list area end without a reply; errors found later are answered
// with a word.
NALO_HANDLER(handle_tap_packet) {
    const char* unit = words[1];
    if (!unit) {
        if (g_debug) std::printf("TAP Packet received with no unit number.\n");
        return;
    }
    const auto* devices = reinterpret_cast<const device_setup*>(share_setup() + setup_layout::DEVICE_OFFSET);
    std::int32_t count = devices->idevcount;
    // The count comes from shared setup and is clamped to the table's size, since it guards the
    // index into def.
    count = count < 0 ? 0 : count > setup_layout::DEVICE_MAX ? setup_layout::DEVICE_MAX : count;
    long long n = -1;
    // The range tests must stay ahead of the type test, which indexes def with n.
    if (!parse_device(unit, &n) || n < 0 || n >= count ||
        devices->def[n].idev_type != setup_layout::DEVICE_TYPE_ARCHIVE) {
        if (g_debug) std::printf("TAP Packet received invalid device number:'%s'.\n", unit);
        return;
    }
    const auto device = static_cast<int>(n);
    unsigned char* list = archive_device_area(device + 1);
    const char* command = words[2];
    if (!command) {
        if (g_debug) std::printf("TAP # Packet received with no command.\n");
        return;
    }
    if (!list) return;
    const tap_context c{slot, device, reply, list, &devices->def[n]};
    for (const auto& k : k_commands)
        if (std::strcmp(command, k.name) == 0) {
            if (g_debug) {
                if (k.code == 1)
                    std::printf("TAP # MOUNT packet received, dev=%d\n", device);
                else
                    std::printf("TAP # %s packet received\n", k.name);
            }
            lock_sem(ARCHIVE_SEM);
            // The list has one command word, so a new command replaces the one before it. The
            // device flag is raised after the code is in place.
            put<std::uint32_t>(list, al::COMMAND, k.code);
            unlock_sem(ARCHIVE_SEM);
            set_output_device_flag(device);
            answer(c);
            return;
        }
    // These three act on the list here in the server and leave the command word alone. Each sends
    // its own answer.
    if (std::strcmp(command, "FTAG") == 0) return tap_ftag(c, words[3], payload, length);
    if (std::strcmp(command, "TAG") == 0) return tap_tag(c, words[3], payload, length);
    if (std::strcmp(command, "UPDATE") == 0) return tap_update(c, payload, length, reply_buffer);
    if (g_debug) std::printf("TAP # Unrecognized Packet received:'%s'\n", command);
}
