// Menu-directory record files (see menu_files.h): the prefix, the path
// builder, the whole-file read and the atomic write, and the product, task,
// projection and AMS records with their fix-ups.
#include "shared_state/menu_files.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/setup_files.h"
#include "services/byte_fields.h"
#include "services/geometry.h"
#include "shared_state/share_map.h"
#include "structures/product_config.h"
#include "structures/product_types.h"
#include "structures/task_config.h"
#include "structures/task_from_setup.h"
#include "structures/vcv.h"

namespace {

// ---- the prefix -------------------------------------------------------------

struct menu_prefix {
    // Set before NALO_MENU is looked at, so an undefined or too long variable is reported by the
    // first call alone and not again until menu_dir_reset.
    bool taken = false;
    bool whole = true;  // false: NALO_MENU was too long to keep
    // Holds the terminator too, so the longest prefix kept is MENU_DIR_SIZE - 1 characters.
    char text[MENU_DIR_SIZE] = {};
};
menu_prefix g_prefix;

// Reads NALO_MENU on the first call and answers from g_prefix afterwards; a later change of the
// variable goes unseen until menu_dir_reset. When it is undefined, whole stays true and the text
// stays empty, so menu_path still builds paths, relative to the current directory.
const menu_prefix& prefix() {
    if (g_prefix.taken) return g_prefix;
    g_prefix.taken = true;
    const char* menu = std::getenv("NALO_MENU");
    if (!menu) {
        signal_message(MENU_ENV_UNDEFINED, 1, "NALO_MENU");
        return g_prefix;
    }
    // A cut prefix would put files in another directory: keep none at all.
    if (std::strlen(menu) >= MENU_DIR_SIZE) {
        g_prefix.whole = false;
        signal_message0(errno_status(ENAMETOOLONG, 2, "%s", "NALO_MENU"));
        return g_prefix;
    }
    std::memcpy(g_prefix.text, menu, std::strlen(menu) + 1);
    return g_prefix;
}

// ---- byte fields in host order ------------------------------------------------

using byte_fields::get;
using byte_fields::put;
// Both ends are inclusive: first 176 and last 243 zero 68 bytes. last must not be below first, or
// the unsigned length would wrap; fixups_are_sound checks this for the table.
void clear(unsigned char* r, std::size_t first, std::size_t last) { std::memset(r + first, 0, last - first + 1); }

// ---- the writer under write_file ------------------------------------------------

struct record_image {
    // Borrowed, not copied: the caller's record has to stay unchanged until the save has ended.
    const void* record;
    std::size_t size;
};

// The callback that write_file hands to save_file_atomically. It reports just the short write that
// left no error flag; when the flag is set it returns STATUS_OK and the flag remains on the stream
// for the caller to test.
status_code write_record(std::FILE* f, void* context, mode_t*) {
    const auto* image = static_cast<const record_image*>(context);
    if (std::fwrite(image->record, 1, image->size, f) != image->size && !std::ferror(f)) {
        // A short write that set no error flag still lost bytes.
        errno = EIO;
        return errno_status(EIO, 0, "");
    }
    return STATUS_OK;
}

// A read failure of a record file: the errno status with the path.
status_code read_failure(int err, const char* path) { return errno_status(err, 2, "%s", path); }

// A save whose path was refused: reported, and the open failure the caller expects.
status_code refused_save(status_code refusal) {
    signal_message0(refusal);
    return MENU_OPEN_ERROR;
}

// ---- product configuration fix-ups ----------------------------------------------

enum class fix : std::uint8_t {
    // set8 has to stay the first kind: the unused ops of a row are zero-filled, which makes them
    // set8 at offset 0, the end mark that is_end looks for.
    set8, set16, set32, and8, and16, and32,
    clear,         // bytes offset to value, inclusive
    rain1_period,  // the RAIN1 period at 170
    rain1_time,    // the RAIN1 time: a whole number of periods, at least one
    rainn_period,  // a RAINN period at offset, u16
    catch_period,  // CATCH: u32 at offset from its u16
    rainn_time,    // the time of an accumulation product
    dwell,
};

// value is the operand of the set and and kinds and the last byte of a clear. The period, time and
// dwell kinds ignore it, and dwell and rainn_time ignore offset too, because their offsets are
// fixed in the code.
struct fix_op {
    fix kind;
    std::uint16_t offset;
    std::uint32_t value;
};

constexpr int TYPES_PER_ROW = 3;
// The longest row now uses seven ops. A row that filled all eight would have no end mark, and the
// loops over it would stop at the end of the array instead.
constexpr int OPS_PER_ROW = 8;

// Types that need the same stores share a row, as PROD_TOPS, PROD_BASE and PROD_HMAX do. A type
// must appear in one row only, since fixups_of stops at the first match.
struct type_fixups {
    std::uint16_t types[TYPES_PER_ROW];  // 0: unused
    fix_op ops[OPS_PER_ROW];             // ends at the first op of kind set8 with offset 0
};

// One row per row of the fix-up table, in its order of stores.
constexpr type_fixups k_fixups[] = {
    {{PROD_PPI}, {{fix::set16, 166, 0}, {fix::clear, 176, 243}}},
    {{PROD_RHI}, {{fix::clear, 166, 243}}},
    {{PROD_CAPPI}, {{fix::and16, 172, 3}, {fix::clear, 192, 243}}},
    {{PROD_XSECT}, {{fix::clear, 168, 175}, {fix::clear, 196, 243}}},
    {{PROD_TOPS, PROD_BASE, PROD_HMAX}, {{fix::set32, 164, 0}, {fix::clear, 170, 243}}},
    {{PROD_TRACK}, {{fix::and32, 188, 0x200}, {fix::set16, 144, 34}, {fix::set16, 130, 34}, {fix::clear, 216, 243}}},
    {{PROD_RAIN1}, {{fix::rain1_period, 170, 0}, {fix::and16, 172, 0x33}, {fix::set16, 130, 37}, {fix::clear, 192, 243},
               {fix::rain1_time, 16, 0}}},
    {{PROD_RAINN}, {{fix::rainn_period, 170, 0}, {fix::set16, 130, 37}, {fix::and16, 172, 0x33}, {fix::clear, 192, 243},
               {fix::rainn_time, 16, 0}}},
    {{PROD_VVP}, {{fix::set16, 144, 3}, {fix::set16, 130, 34}, {fix::clear, 206, 243}}},
    {{PROD_VIL, PROD_LAYER}, {{fix::set32, 164, 0}, {fix::clear, 176, 243}}},
    // The mask is for the flag word at part offset 8, not the text at 12.
    {{PROD_SHEAR}, {{fix::set16, 170, 0}, {fix::clear, 192, 243}, {fix::and32, 172, 0x100FF}}},
    {{PROD_WARN}, {{fix::set16, 144, 34}, {fix::set16, 130, 34}, {fix::set16, 186, 0}, {fix::and8, 239, 0x0F}}},
    {{PROD_CATCH}, {{fix::catch_period, 208, 0}, {fix::clear, 224, 243}, {fix::and32, 164, 1}, {fix::set16, 130, 37},
               {fix::rainn_time, 16, 0}}},
    {{PROD_RTI}, {{fix::clear, 184, 243}}},
    {{PROD_RAW}, {{fix::and32, 176, 3}, {fix::set16, 144, 34}, {fix::set16, 130, 34}, {fix::clear, 208, 243}}},
    {{PROD_MAX}, {{fix::set32, 164, 0}, {fix::clear, 184, 243}}},
    {{PROD_SLINE}, {{fix::and32, 188, 0x10FFF}, {fix::clear, 228, 235}, {fix::set16, 144, 3}, {fix::clear, 236, 243},
               {fix::set16, 130, 34}}},
    {{PROD_WIND}, {{fix::clear, 204, 243}}},
    {{PROD_BEAM}, {{fix::clear, 212, 243}}},
    {{PROD_FCAST}, {{fix::set16, 144, 34}, {fix::set16, 130, 34}, {fix::clear, 212, 243}}},
    {{PROD_NDOP}, {{fix::and8, 179, 3}, {fix::set16, 144, 34}, {fix::set16, 130, 34}, {fix::and8, 195, 3},
              {fix::and8, 211, 3}, {fix::clear, 236, 243}, {fix::and32, 228, 1}}},
    {{PROD_COMP}, {{fix::clear, 232, 239}, {fix::set8, 242, 0}, {fix::set16, 144, 34}, {fix::and8, 243, 1},
              {fix::set16, 130, 34}, {fix::set16, 240, 0}}},
    {{PROD_GAGE}, {{fix::and32, 168, 3}, {fix::clear, 172, 243}}},
    {{PROD_DWELL}, {{fix::dwell, 0, 0}}},
    {{PROD_SRI}, {{fix::and32, 164, 0xFF}, {fix::clear, 198, 243}}},
    {{PROD_VAD}, {{fix::and32, 172, 1}, {fix::set32, 176, 0}, {fix::clear, 180, 243}}},
    {{PROD_THICK}, {{fix::and32, 164, 1}, {fix::clear, 170, 243}}},
    {{PROD_MLHGT}, {{fix::set16, 130, 32}, {fix::set16, 144, 55}, {fix::set8, 128, 3}, {fix::set16, 180, 11141},
               {fix::set16, 182, 11141}, {fix::clear, 192, 243}}},
};

// The price of this mark is that a row cannot ask for a set8 at offset 0.
constexpr bool is_end(const fix_op& op) { return op.kind == fix::set8 && op.offset == 0; }

// Checks the table at compile time, so a mistyped offset stops the build instead of writing
// outside the record. The offsets written out in apply and accumulation_time are not covered and
// need checking by hand.
constexpr bool fixups_are_sound() {
    for (const type_fixups& row : k_fixups) {
        for (const fix_op& op : row.ops) {
            if (is_end(op)) break;
            if (op.kind == fix::clear && (op.value < op.offset || op.value >= PRODUCT_CONFIGURATION_FILE_SIZE))
                return false;
            // Four bytes is the widest single store, so this is stricter than needed for the 8 and
            // 16 bit kinds.
            if (op.offset + 4u > PRODUCT_CONFIGURATION_FILE_SIZE) return false;
        }
    }
    return true;
}
static_assert(fixups_are_sound());

// The time at 16 of an accumulation: 0 becomes an hour, else it is cut to
// a multiple of 15 minutes.
void accumulation_time(unsigned char* r) {
    // For example 5,000 seconds become 900 * 5 = 4,500.
    const auto t = get<std::int32_t>(r, 16);
    put<std::int32_t>(r, 16, t == 0 ? 3600 : 900 * (t / 900));
}

// Rounds down to 15 minutes before capping: 2,000 gives 1,800 and 3,000 gives 2,700. A period
// under 900 gives 0, which is harmless to the later rainn_time step, as that divides by 900 and
// not by the period.
std::uint16_t period_at_most_2700(std::uint16_t p) {
    const int v = 900 * (p / 900);
    return static_cast<std::uint16_t>(v > 2700 ? 2700 : v);
}

// Carries out one op on the record as the earlier ops of the row left it, so the order within a
// row can matter.
void apply(unsigned char* r, const fix_op& op) {
    switch (op.kind) {
        case fix::set8: put<std::uint8_t>(r, op.offset, static_cast<std::uint8_t>(op.value)); break;
        case fix::set16: put<std::uint16_t>(r, op.offset, static_cast<std::uint16_t>(op.value)); break;
        case fix::set32: put<std::uint32_t>(r, op.offset, op.value); break;
        case fix::and8: put<std::uint8_t>(r, op.offset, static_cast<std::uint8_t>(get<std::uint8_t>(r, op.offset) & op.value)); break;
        case fix::and16: put<std::uint16_t>(r, op.offset, static_cast<std::uint16_t>(get<std::uint16_t>(r, op.offset) & op.value)); break;
        case fix::and32: put<std::uint32_t>(r, op.offset, get<std::uint32_t>(r, op.offset) & op.value); break;
        case fix::clear: clear(r, op.offset, op.value); break;
        case fix::rain1_period: {
            // Rounded down to 15 minutes; results outside 900 to 3,600 become 3,600. So 2,000
            // gives 1,800, while 800 (rounded to 0) and 5,000 (rounded to 4,500) both give 3,600.
            // The result is never 0, which the division in rain1_time relies on.
            const int p = 900 * (get<std::uint16_t>(r, op.offset) / 900);
            put<std::uint16_t>(r, op.offset, static_cast<std::uint16_t>(p >= 900 && p <= 3600 ? p : 3600));
            break;
        }
        case fix::rain1_time: {
            const std::int32_t p = get<std::uint16_t>(r, 170);  // 900..3,600 by now
            // With a period of 1,800 a time of 5,000 holds 2 periods and becomes 3,600; a time of
            // 1,000 holds none and is raised to one period, 1,800. The rain1_period op must stand
            // earlier in the row, or p could be 0 here.
            const std::int32_t n = get<std::int32_t>(r, op.offset) / p;
            put<std::int32_t>(r, op.offset, p * (n > 1 ? n : 1));
            break;
        }
        case fix::rainn_period: put<std::uint16_t>(r, op.offset, period_at_most_2700(get<std::uint16_t>(r, op.offset))); break;
        // Reads two bytes but stores four, so the two bytes after the period are overwritten as
        // well.
        case fix::catch_period: put<std::uint32_t>(r, op.offset, period_at_most_2700(get<std::uint16_t>(r, op.offset))); break;
        case fix::rainn_time: accumulation_time(r); break;
        case fix::dwell:
            // Byte 178 decides which fields survive. With 12, bytes 204 to 219 and 224 to 243 are
            // zeroed; otherwise 204 to 218 and 224 to 231 are kept. Both branches keep the low
            // three bits of the word at 220.
            if (r[178] == 12) {
                r[195] = 0;
                r[199] = 0;
                put<std::uint32_t>(r, 220, get<std::uint32_t>(r, 220) & 7);
                clear(r, 204, 219);
                clear(r, 224, 243);
            } else {
                put<std::uint32_t>(r, 220, get<std::uint32_t>(r, 220) & 7);
                r[219] = 0;
                clear(r, 232, 243);
            }
            break;
    }
}

// Null for a type without a row, which then gets just the fix-ups common to all types. Type 0
// never matches, because 0 marks an unused slot.
const type_fixups* fixups_of(std::uint16_t type) {
    for (const type_fixups& row : k_fixups)
        for (std::uint16_t t : row.types)
            if (t != 0 && t == type) return &row;
    return nullptr;
}

// path needs room for MENU_PATH_SIZE bytes, as no size is passed in. The product type becomes part
// of the suffix, so one name can be used for a file of each type.
status_code product_path(const char* name, std::uint32_t type, char* path) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".PCO%s", prod_type_short_name(type));
    return menu_path(name, suffix, path, MENU_PATH_SIZE);
}

status_code projection_path(const char* name, std::uint32_t projection, char* path) {
    char suffix[16];
    // The low byte alone picks the code, in line with write_projection_file, which has just the
    // first byte of the record to go by.
    std::snprintf(suffix, sizeof suffix, ".PRJ%s", projection_code(projection & 0xFF));
    return menu_path(name, suffix, path, MENU_PATH_SIZE);
}

}  // namespace

// buffer needs room for MENU_DIR_SIZE bytes. An undefined NALO_MENU is no failure here: the result
// is an empty string and STATUS_OK.
status_code menu_dir(char* buffer) {
    const menu_prefix& p = prefix();
    if (!p.whole) {
        buffer[0] = '\0';
        return errno_status(ENAMETOOLONG, 2, "%s", "NALO_MENU");
    }
    std::memcpy(buffer, p.text, std::strlen(p.text) + 1);
    return STATUS_OK;
}

// The next use of the prefix reads the environment again and may report again.
void menu_dir_reset() { g_prefix = menu_prefix{}; }

// Joins the three parts without adding a separator, so NALO_MENU must itself end in a slash:
// "/data/menu/", "A" and ".TCO" give "/data/menu/A.TCO". A slash in name or suffix is refused,
// which keeps record files directly in the menu directory. On each refusal path is left empty if
// it has any room.
status_code menu_path(const char* name, const char* suffix, char* path, std::size_t size) {
    if (size > 0) path[0] = '\0';
    if (!name || !*name || std::strchr(name, '/')) return errno_status(EINVAL, 2, "%s", name ? name : "");
    const menu_prefix& p = prefix();
    if (!p.whole) return errno_status(ENAMETOOLONG, 2, "%s", "NALO_MENU");
    if (!suffix) suffix = "";
    if (std::strchr(suffix, '/')) return errno_status(EINVAL, 2, "%s", suffix);
    const std::size_t length = std::strlen(p.text) + std::strlen(name) + std::strlen(suffix);
    // Equality is refused too, because the terminator needs a byte. A path that does not fit is an
    // error rather than cut, as a cut one would name another file. With size 0 this test always
    // refuses, so nothing is written to path.
    if (length >= size) return errno_status(ENAMETOOLONG, 2, "%s", name);
    std::snprintf(path, size, "%s%s%s", p.text, name, suffix);
    return STATUS_OK;
}

// Returns 0 or an errno value, not a status_code. A file shorter than size is no error; callers
// that must know use read_file_counted.
int read_file(const char* path, void* record, std::size_t size) {
    std::size_t got = 0;
    return read_file_counted(path, record, size, &got);
}

int read_file_counted(const char* path, void* record, std::size_t size, std::size_t* got) {
    *got = 0;
    // Zeroed before the open, so a missing file gives an all-zero record and a short one ends in
    // zeros, with nothing left of the buffer's former contents. Bytes of the file beyond size are
    // not read.
    std::memset(record, 0, size);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    auto* at = static_cast<unsigned char*>(record);
    std::size_t done = 0;
    int err = 0;
    // A read may deliver less than asked or be interrupted by a signal, so it is repeated until
    // the record is full, the file ends or a real error comes.
    while (done < size) {
        const ssize_t n = ::read(fd, at + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    // A close failure counts only if no read error came first, so the earlier cause is the one
    // returned.
    if (::close(fd) != 0 && !err) err = errno;
    *got = done;
    return err;
}

// Reports failures itself, so callers just pass the status on. A failed open gives MENU_OPEN_ERROR
// and a failure at a later step MENU_IO_ERROR.
status_code write_file(const char* path, const void* record, std::size_t size) {
    record_image image{record, size};
    const save_outcome o = save_file_atomically(path, write_record, &image);
    if (o.step == SAVE_DONE) return STATUS_OK;
    // A failed step that left no error number is reported as EIO, so the message never carries
    // errno 0.
    signal_message0(errno_status(o.error ? o.error : EIO, 2, "%s", path));
    return o.step == SAVE_OPEN ? MENU_OPEN_ERROR : MENU_IO_ERROR;
}

// ---- product configurations ----------------------------------------------------

void check_product_configuration(void* record) {
    auto* r = static_cast<unsigned char*>(record);
    put<std::uint16_t>(r, 0, VCV_ID_PRODUCT_CONFIGURATION);
    put<std::uint16_t>(r, 2, PRODUCT_CONFIGURATION_VERSION);
    put<std::uint32_t>(r, 4, PRODUCT_CONFIGURATION_FILE_SIZE);
    put<std::uint16_t>(r, 8, 0);
    put<std::uint16_t>(r, 10, 0);

    const auto t = get<std::int32_t>(r, 16);
    // Leaves a whole number of minutes from 0 to 86,400: 125 becomes 120, 86,459 becomes 86,400
    // and -59 becomes 0. This comes before the row, so the accumulation ops start from a time
    // already in range.
    put<std::int32_t>(r, 16, t > 86459 ? 86400 : t < -59 ? 0 : 60 * (t / 60));

    put<std::uint16_t>(r, 86, static_cast<std::uint16_t>(get<std::uint16_t>(r, 86) & 0x78E2));
    put<std::uint16_t>(r, 60, 0);
    put<std::uint32_t>(r, 120, 0);
    put<std::uint32_t>(r, 56, 0);
    r[129] = 0;
    r[147] = 0;

    const auto data_type = get<std::uint16_t>(r, 130);
    // Tests the data type as it was stored, before the row of the type may replace the value at
    // 130.
    if (data_type != 37 && data_type != 13) clear(r, 260, 271);

    const auto type = get<std::uint16_t>(r, 12);
    if (type == PROD_VVP || type == PROD_WIND || type == PROD_VAD) {
        put<std::uint32_t>(r, 96, 0);
        put<std::uint32_t>(r, 108, 0);
    } else if (type == PROD_CAPPI || type == PROD_NDOP) {
        const auto z = get<std::int32_t>(r, 108);
        // These two types alone keep their word at 96, and their word at 108 is held to 1 to 50: 0
        // becomes 1 and 80 becomes 50.
        put<std::int32_t>(r, 108, z < 1 ? 1 : z > 50 ? 50 : z);
    } else {
        put<std::uint32_t>(r, 96, 0);
        put<std::uint32_t>(r, 108, 1);
    }

    if (const type_fixups* row = fixups_of(type))
        for (const fix_op& op : row->ops) {
            if (is_end(op)) break;
            apply(r, op);
        }

    // Reads 130 again because the row may have changed it: PROD_WARN, for one, has just been given
    // 34 there, so its word at 148 is cleared whatever the file held.
    if (type != PROD_SLINE && get<std::uint16_t>(r, 130) != 35) put<std::uint16_t>(r, 148, 0);
    clear(r, 272, 319);
}

status_code read_product_configuration(const char* name, void* record, std::uint32_t product_type) {
    char path[MENU_PATH_SIZE];
    const status_code s = product_path(name, product_type, path);
    if (s != STATUS_OK) {
        // read_file never runs on this path, so the record is zeroed here to give the caller the
        // same result as a file that cannot be opened.
        std::memset(record, 0, PRODUCT_CONFIGURATION_FILE_SIZE);
        return s;
    }
    if (const int err = read_file(path, record, PRODUCT_CONFIGURATION_FILE_SIZE)) return read_failure(err, path);
    // Has to come before check_product_configuration, which overwrites the id, version and size in
    // bytes 0 to 7 whatever they were.
    const status_code c = vcv_structure("product_configuration", record, PRODUCT_CONFIGURATION_FILE_SIZE, nullptr,
                                        PRODUCT_CONFIGURATION_FILE_SIZE, 0, 1);
    if (c != STATUS_OK) return c;
    check_product_configuration(record);
    return STATUS_OK;
}

// Stores the record as given, without the fix-ups; those are applied again when it is read.
// product_type names the file and is not compared with the type inside the record at 12.
status_code write_product_configuration(const char* name, const void* record, std::uint32_t product_type) {
    char path[MENU_PATH_SIZE];
    const status_code s = product_path(name, product_type, path);
    if (s != STATUS_OK) return refused_save(s);
    return write_file(path, record, PRODUCT_CONFIGURATION_FILE_SIZE);
}

// ---- task configurations ---------------------------------------------------------

status_code read_task_configuration(const char* name, void* record, DspState* dsp) {
    // The record arrives as untyped bytes and is cast to task_configuration below, so the two
    // sizes have to agree.
    static_assert(sizeof(task_configuration) == TASK_CONFIGURATION_FILE_SIZE);
    char path[MENU_PATH_SIZE];
    const status_code s = menu_path(name, ".TCO", path, sizeof path);
    if (s != STATUS_OK) {
        std::memset(record, 0, TASK_CONFIGURATION_FILE_SIZE);
        return s;
    }
    if (const int err = read_file(path, record, TASK_CONFIGURATION_FILE_SIZE)) return read_failure(err, path);
    const status_code c = vcv_structure("task_configuration", record, TASK_CONFIGURATION_FILE_SIZE, nullptr,
                                        TASK_CONFIGURATION_FILE_SIZE, 0, 1);
    if (c != STATUS_OK) return c;
    // A process that has not mapped the share can still read a task; task_config_from_setup is
    // then given a null setup.
    const auto* setup = share_is_mapped() ? reinterpret_cast<const nalo_setup*>(share_setup()) : nullptr;
    task_config_from_setup(static_cast<task_configuration*>(record), setup, dsp);
    return STATUS_OK;
}

status_code write_task_configuration(const char* name, const void* record) {
    char path[MENU_PATH_SIZE];
    const status_code s = menu_path(name, ".TCO", path, sizeof path);
    if (s != STATUS_OK) return refused_save(s);
    return write_file(path, record, TASK_CONFIGURATION_FILE_SIZE);
}

// ---- projections -------------------------------------------------------------------

void fix_projection_record(void* record, std::uint32_t projection) {
    using namespace projection_file_layout;
    auto* r = static_cast<unsigned char*>(record);
    // The caller's projection wins over the number stored in the file.
    put<std::uint32_t>(r, NUMBER, projection);
    const auto radius = get<std::uint32_t>(r, RADIUS);
    if (radius < RADIUS_MIN || radius > RADIUS_MAX) {
        put<std::uint32_t>(r, RADIUS, RADIUS_DEFAULT);
        // Belongs to the radius just replaced, so it must not outlive it.
        put<std::uint32_t>(r, RADIUS_WORD, 0);
    }
    if (projection_not_utm(projection)) put<std::uint32_t>(r, UTM_WORD, 0);
    if (!projection_is_lambert(projection)) {
        put<std::uint32_t>(r, LAMBERT_WORD_1, 0);
        put<std::uint32_t>(r, LAMBERT_WORD_2, 0);
    }
}

status_code read_projection_file(const char* name, void* record, std::uint32_t projection) {
    char path[MENU_PATH_SIZE];
    status_code s = projection_path(name, projection, path);
    if (s == STATUS_OK) {
        if (const int err = read_file(path, record, PROJECTION_FILE_SIZE)) s = read_failure(err, path);
    } else {
        std::memset(record, 0, PROJECTION_FILE_SIZE);
    }
    // Runs after a failure too: the caller then gets a failing status along with a record that
    // carries the projection number and a radius in range.
    fix_projection_record(record, projection);
    return s;
}

status_code write_projection_file(const char* name, const void* record) {
    char path[MENU_PATH_SIZE];
    // There is no projection argument: the first byte of the record decides the suffix, so it must
    // be set before the call.
    const status_code s = projection_path(name, *static_cast<const unsigned char*>(record), path);
    if (s != STATUS_OK) return refused_save(s);
    return write_file(path, record, PROJECTION_FILE_SIZE);
}

// ---- DEFAULT.AMS ---------------------------------------------------------------------

status_code read_default_ams() {
    using namespace ams_layout;
    char path[MENU_PATH_SIZE];
    // A refused path is not returned at once, because the shared area still has to be cleared
    // under the lock.
    status_code failure = menu_path("DEFAULT", ".AMS", path, sizeof path);
    unsigned char* ams = share_ams();
    if (!ams) return MENU_OPEN_ERROR;

    // Lets callers that already hold AMS_SEM use this function: the lock is taken, and later
    // released, only when it was not held on entry.
    const bool took = !sem_is_held(AMS_SEM);
    if (took) lock_sem(AMS_SEM);
    unsigned char live1[LIVE_SIZE], live2[LIVE_SIZE];
    // The live parts are set aside because read_file zeroes and refills the whole area in place.
    // They are put back before the lock is released, so a load never replaces them with what the
    // file holds, even when it fails.
    std::memcpy(live1, ams + LIVE_1, LIVE_SIZE);
    std::memcpy(live2, ams + LIVE_2, LIVE_SIZE);
    if (failure == STATUS_OK) {
        if (const int err = read_file(path, ams, SIZE)) failure = read_failure(err, path);
    } else {
        std::memset(ams, 0, SIZE);
    }
    std::memset(ams + REQUEST, 0, SETUP_NAME + NAME_SIZE - REQUEST);
    // The end is exclusive: the task schedule name read from the file is kept.
    std::memset(ams + CLEARED, 0, TASK_SCHEDULE_NAME - CLEARED);
    std::memcpy(ams + LIVE_1, live1, LIVE_SIZE);
    std::memcpy(ams + LIVE_2, live2, LIVE_SIZE);
    if (took) unlock_sem(AMS_SEM);

    if (failure == STATUS_OK) return STATUS_OK;
    // Signalled after the unlock, so other processes do not wait for the message. By now the area
    // is usable but, after a failed open, zero apart from the live parts.
    signal_message0(failure);
    return MENU_OPEN_ERROR;
}

status_code write_default_ams() {
    char path[MENU_PATH_SIZE];
    const status_code s = menu_path("DEFAULT", ".AMS", path, sizeof path);
    if (s != STATUS_OK) return refused_save(s);
    const unsigned char* ams = share_ams();
    if (!ams) return MENU_OPEN_ERROR;
    // The same rule as in read_default_ams: a lock the caller already held stays held on return.
    const bool took = !sem_is_held(AMS_SEM);
    if (took) lock_sem(AMS_SEM);
    // The file is written straight from shared memory, so the lock is kept for the whole save;
    // otherwise another process could change the record halfway and the file would mix two states.
    const status_code w = write_file(path, ams, AMS_RECORD_SIZE);
    if (took) unlock_sem(AMS_SEM);
    return w;
}
