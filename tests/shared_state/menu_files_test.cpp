// Menu-directory record files: the prefix and the path builder, whole-file
// reads and atomic saves, product and task configurations of both layout
// generations and byte orders, the product fix-ups, the projection fix-ups
// and DEFAULT.AMS with its live words, in a temporary NALO_MENU.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/setup_layout.h"
#include "config/site_setup.h"
#include "services/geometry.h"
#include "services/sem.h"
#include "shared_state/menu_files.h"
#include "shared_state/share_map.h"
#include "structures/product_types.h"
#include "structures/task_from_setup.h"
#include "structures/vcv.h"
#include "tests/support/ipc_fixture.h"
#include "tests/support/layout_fixture.h"
#include "tests/support/shared_set.h"
#include "tests/support/text_helpers.h"

namespace {

using namespace layout_fixture;
using bytes = std::vector<std::uint8_t>;
using nalo_test::argument_text;
using nalo_test::read_whole;
using nalo_test::write_whole;

constexpr std::size_t CONFIG = PRODUCT_CONFIGURATION_FILE_SIZE;
constexpr std::size_t TASK = TASK_CONFIGURATION_FILE_SIZE;

// Copies the bytes out with memcpy because a field may sit at any offset, aligned or not. The
// value is in the host's byte order, so use it on converted records; the offset is not checked
// against the record's size.
template <class T>
T at(const void* r, std::size_t off) {
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(r) + off, sizeof v);
    return v;
}
// Writes sizeof(T) bytes, so callers name T explicitly: a plain int constant would otherwise
// deduce a 4-byte write and spill over the field behind a 16-bit one.
template <class T>
void set(void* r, std::size_t off, T v) {
    std::memcpy(static_cast<unsigned char*>(r) + off, &v, sizeof v);
}

std::string bytes_text(const bytes& b) { return std::string(b.begin(), b.end()); }

// Builds a product configuration as it would lie on disk in the given layout generation and byte
// order. The seeded fill covers the whole record, so the header has to be put in after it. The
// same seed gives the same image again.
bytes config_image(int gen, bool big, int type, std::uint32_t seed = 11) {
    bytes b(CONFIG);
    fill(b.data(), b.size(), gen, product_configuration_fields(type, false), seed);
    put(b.data(), 0, 2, gen == 2 ? 26 : 6, big);
    // The two generations order the header differently. Generation 2 has the 16-bit 6 at offset 2
    // and the 32-bit size 320 at offset 4; generation 1 has the size at 2 and the 6 at 6. From
    // offset 8 on the places agree.
    put(b.data(), gen == 2 ? 2 : 6, 2, 6, big);
    put(b.data(), gen == 2 ? 4 : 2, 4, 320, big);
    put(b.data(), 8, 2, 0, big);
    put(b.data(), 10, 2, 1, big);
    put(b.data(), 12, 2, static_cast<std::uint32_t>(type), big);
    return b;
}

// The task counterpart of config_image, with the same generation-dependent header places but first
// word 22 or 2 instead of 26 or 6. That first word is what makes a task file stored under a
// product name recognisable.
bytes task_image(int gen, bool big, std::uint32_t seed = 7) {
    bytes b(TASK);
    fill(b.data(), b.size(), gen, task_configuration_fields(1, false), seed);
    put(b.data(), 0, 2, gen == 2 ? 22 : 2, big);
    put(b.data(), gen == 2 ? 2 : 6, 2, 5, big);
    put(b.data(), gen == 2 ? 4 : 2, 4, static_cast<std::uint32_t>(TASK), big);
    put(b.data(), 8, 2, 0, big);
    put(b.data(), 10, 2, 0, big);
    // Set after the fill so that these two words hold fixed values whatever the seed is.
    put(b.data(), 132, 2, 3, big);
    put(b.data(), 932, 2, 1, big);
    return b;
}

// A fresh menu directory in NALO_MENU (with its trailing "/"), the prefix
// taken again by every test.
class MenuDir {
public:
    MenuDir() {
        // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
        // string literal.
        char templ[] = "/tmp/nalo_menu_XXXXXX";
        dir_ = ::mkdtemp(templ);
        dir_ += "/";
        const char* old = std::getenv("NALO_MENU");
        had_ = old != nullptr;
        // Copied before setenv runs, since the pointer from getenv may no longer be valid once the
        // variable is changed.
        if (old) old_ = old;
        setenv("NALO_MENU", dir_.c_str(), 1);
        // The prefix is remembered between calls, so a change of NALO_MENU takes effect after this
        // reset. Without it a test would go on using the directory of the test before.
        menu_dir_reset();
    }
    // Write permission is given back first: a test may stop at a failed assertion while the
    // directory is read-only, and remove_all could then not delete the files in it. had_ keeps a
    // variable that was unset apart from one that was set but empty.
    ~MenuDir() {
        ::chmod(dir_.c_str(), 0755);
        std::filesystem::remove_all(dir_);
        if (had_)
            setenv("NALO_MENU", old_.c_str(), 1);
        else
            unsetenv("NALO_MENU");
        menu_dir_reset();
    }
    // Joins without a separator because dir_ already ends in "/".
    std::string file(const std::string& name) const { return dir_ + name; }
    const std::string& dir() const { return dir_; }

private:
    std::string dir_;
    std::string old_;
    bool had_ = false;
};

class MenuFiles : public ::testing::Test {
protected:
    // Constructed anew for each test, so files of one test are never seen by another.
    MenuDir menu;
};

// ---- prefix and paths ----------------------------------------------------------

TEST_F(MenuFiles, PrefixAndRefusedNames) {
    char buffer[MENU_DIR_SIZE];
    ASSERT_EQ(menu_dir(buffer), STATUS_OK);
    EXPECT_EQ(std::string(buffer), menu.dir());

    char path[MENU_PATH_SIZE];
    ASSERT_EQ(menu_path("RAIN", ".PCORAIN1", path, sizeof path), STATUS_OK);
    EXPECT_EQ(std::string(path), menu.dir() + "RAIN.PCORAIN1");

    // Refused before any file is opened: nothing is made in the directory
    // or above it.
    const bytes record(CONFIG, 1);
    // The names cover an empty one, a step upwards, a subdirectory and an absolute path. The first
    // round also shows that a refusal empties path, which still holds the RAIN.PCORAIN1 result
    // from above.
    for (const char* bad : {"", "../X", "A/B", "/abs"}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(is_errno_status(menu_path(bad, ".TCO", path, sizeof path), EINVAL));
        EXPECT_EQ(path[0], '\0');
        nalo_test::ReportCapture capture;
        // The writers answer with a general menu status, while the reader below returns the errno
        // status itself. Callers of the two have to test for different values.
        EXPECT_EQ(write_product_configuration(bad, record.data(), PROD_PPI), MENU_OPEN_ERROR);
        EXPECT_EQ(write_task_configuration(bad, record.data()), MENU_OPEN_ERROR);
        // Prefilled with 0xEE so that the zeros expected below can come from nowhere but the
        // refused read.
        bytes r(TASK, 0xEE);
        EXPECT_TRUE(is_errno_status(read_task_configuration(bad, r.data(), nullptr), EINVAL));
        EXPECT_EQ(r, bytes(TASK, 0)) << "the record is zeroed as by a failed read";
    }
    EXPECT_TRUE(std::filesystem::is_empty(menu.dir()));
    // The directory name ends in "/", so the first parent_path just drops that slash and the
    // second gives the directory above. That is where "../X" with .TCO would have landed had it
    // been accepted.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(menu.dir()).parent_path().parent_path() / "X.TCO"));

    // A name that makes the path too long is refused, not cut.
    const std::string long_name(MENU_PATH_SIZE, 'N');
    // The name alone has MENU_PATH_SIZE characters, so it cannot fit together with its terminating
    // null, even before the prefix and the suffix are added.
    EXPECT_TRUE(is_errno_status(menu_path(long_name.c_str(), ".TCO", path, sizeof path), ENAMETOOLONG));
}

TEST(MenuPrefix, UnsetGivesBareNamesAndOverlongRefusesEveryFile) {
    MenuDir menu;  // restores NALO_MENU afterwards
    {
        unsetenv("NALO_MENU");
        // Needed because the MenuDir constructor has just set the variable and reset the prefix;
        // the unset state is looked at from here on.
        menu_dir_reset();
        nalo_test::ReportCapture capture;
        char buffer[MENU_DIR_SIZE] = "x";
        EXPECT_EQ(menu_dir(buffer), STATUS_OK);
        // The buffer started as "x", so this shows that an undefined variable yields an empty
        // prefix written by the call, with an OK status and a report instead of an error.
        EXPECT_EQ(buffer[0], '\0');
        ASSERT_EQ(capture.of(MENU_ENV_UNDEFINED).size(), 1u);
        EXPECT_EQ(capture.of(MENU_ENV_UNDEFINED)[0].texts.at(0), "NALO_MENU");
        char path[MENU_PATH_SIZE];
        ASSERT_EQ(menu_path("TASK", ".TCO", path, sizeof path), STATUS_OK);
        EXPECT_STREQ(path, "TASK.TCO");
        // A second call, and the menu_path call before it, must not add another report: the count
        // stays at 1 until the prefix is reset.
        EXPECT_EQ(menu_dir(buffer), STATUS_OK);
        EXPECT_EQ(capture.of(MENU_ENV_UNDEFINED).size(), 1u) << "reported once per process";
    }
    // The two sides of the limit: a prefix of 159 characters is still accepted, one of 160 is
    // refused.
    for (std::size_t length : {159u, 160u}) {
        SCOPED_TRACE(length);
        std::string prefix = menu.dir();
        // Pads to the exact length with the closing "/" counted in. The temporary directory's name
        // has 22 characters, so 159 needs 159 - 22 - 1 = 136 times 'd'. The padded directory is
        // never created; the accepted case checks just the prefix.
        prefix += std::string(length - prefix.size() - 1, 'd') + "/";
        ASSERT_EQ(prefix.size(), length);
        setenv("NALO_MENU", prefix.c_str(), 1);
        menu_dir_reset();
        nalo_test::ReportCapture capture;
        char buffer[MENU_DIR_SIZE];
        char path[MENU_PATH_SIZE];
        const bytes record(CONFIG, 0);
        if (length == 159) {
            EXPECT_EQ(menu_dir(buffer), STATUS_OK);
            EXPECT_EQ(std::string(buffer), prefix);
            continue;
        }
        EXPECT_TRUE(is_errno_status(menu_dir(buffer), ENAMETOOLONG));
        EXPECT_EQ(buffer[0], '\0');
        // Counted before the path, write and read calls below, which run into the same refusal and
        // could add to the number.
        EXPECT_EQ(capture.of_number(errno_status0(ENAMETOOLONG)).size(), 1u) << "reported";
        EXPECT_TRUE(is_errno_status(menu_path("T", ".TCO", path, sizeof path), ENAMETOOLONG));
        EXPECT_EQ(write_task_configuration("T", record.data()), MENU_OPEN_ERROR);
        bytes r(CONFIG);
        // The refusal of the prefix reaches the reader's caller unchanged, as ENAMETOOLONG and not
        // as a missing file.
        EXPECT_TRUE(is_errno_status(read_product_configuration("T", r.data(), PROD_PPI), ENAMETOOLONG));
        EXPECT_FALSE(std::filesystem::exists(prefix.substr(0, 159)));
    }
}

// ---- whole files ----------------------------------------------------------------

TEST_F(MenuFiles, ReadFileZeroesAndTakesShortFiles) {
    write_whole(menu.file("SHORT"), std::string(100, '\xAB'));
    bytes r(CONFIG, 0xCD);
    // read_file gives 0 or a plain errno value, not a status_code. A file shorter than the record
    // counts as success, with the remaining 220 of the 320 bytes zeroed.
    EXPECT_EQ(read_file(menu.file("SHORT").c_str(), r.data(), r.size()), 0);
    EXPECT_EQ(bytes(r.begin(), r.begin() + 100), bytes(100, 0xAB));
    EXPECT_EQ(bytes(r.begin() + 100, r.end()), bytes(CONFIG - 100, 0));

    write_whole(menu.file("LONG"), std::string(400, '\x11'));
    // The file has 400 bytes and the record 320: the surplus is ignored without an error, and
    // nothing of the short read before is left.
    EXPECT_EQ(read_file(menu.file("LONG").c_str(), r.data(), r.size()), 0);
    EXPECT_EQ(r, bytes(CONFIG, 0x11)) << "at most size bytes";

    // Filled again so that the zeros after the failed open are known to come from this call.
    std::fill(r.begin(), r.end(), 0xCD);
    EXPECT_EQ(read_file(menu.file("MISSING").c_str(), r.data(), r.size()), ENOENT);
    EXPECT_EQ(r, bytes(CONFIG, 0));
}

TEST_F(MenuFiles, WriteFileReplacesWholeAndNeverWorldWritable) {
    const std::string path = menu.file("REC");
    // With an empty mask the permission bits are those write_file asks for itself; the usual mask
    // would hide a world-writable mode. The mask belongs to the whole process, so it is put back
    // right after the save.
    const mode_t old_mask = ::umask(0);
    EXPECT_EQ(write_file(path.c_str(), "abcd", 4), STATUS_OK);
    ::umask(old_mask);
    EXPECT_EQ(read_whole(path), "abcd");
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IWOTH, 0u);
    // The second record is shorter on purpose: writing over the old file in place without cutting
    // it would leave "xycd".
    EXPECT_EQ(write_file(path.c_str(), "xy", 2), STATUS_OK);
    EXPECT_EQ(read_whole(path), "xy") << "the old, longer record is gone";
    std::size_t files = 0;
    // The save goes through a temporary file in the same directory, so a leftover would show up
    // here as a second regular file.
    for (const auto& e : std::filesystem::directory_iterator(menu.dir())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u) << "no temporary file left";
}

TEST_F(MenuFiles, FailedSaveKeepsTheOldFile) {
    const bytes old_record = config_image(2, false, PROD_PPI);
    ASSERT_EQ(write_product_configuration("KEEP", old_record.data(), PROD_PPI), STATUS_OK);
    const std::string path = menu.file("KEEP.PCOPPI");
    ASSERT_EQ(read_whole(path), bytes_text(old_record));
    const bytes new_record(CONFIG, 0x77);

    // Root may write into a read-only directory, so the save would succeed there and this part is
    // left out.
    if (::geteuid() != 0) {
        // A read-only directory: the temporary file can't be made.
        ASSERT_EQ(::chmod(menu.dir().c_str(), 0555), 0);
        nalo_test::ReportCapture capture;
        EXPECT_EQ(write_product_configuration("KEEP", new_record.data(), PROD_PPI), MENU_OPEN_ERROR);
        ASSERT_EQ(capture.of_number(errno_status0(EACCES)).size(), 1u);
        // The report names the file the caller wanted to save, not the temporary file that could
        // not be made.
        EXPECT_EQ(argument_text(capture.of_number(errno_status0(EACCES))[0].status), path);
        // Has to come before the next part: there the temporary file must be created so that the
        // failure happens in the write, giving MENU_IO_ERROR and not MENU_OPEN_ERROR.
        ASSERT_EQ(::chmod(menu.dir().c_str(), 0755), 0);
        EXPECT_EQ(read_whole(path), bytes_text(old_record));
    }

    // A file-size limit below the record: the write fails part-way. In a
    // child, so the limit stays there.
    const int pid = nalo_test::fork_child([&] {
        // Going over the file-size limit raises SIGXFSZ, which ends the process by default.
        // Ignored, it lets the write return an error that the save can handle.
        std::signal(SIGXFSZ, SIG_IGN);
        // 100 bytes against a record of 320, so the file can be opened and begun but not finished.
        struct rlimit limit = {100, 100};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
        // The exit code tells the outcomes apart: 0 for the expected status, 1 for another status,
        // 2 when the limit could not be set.
        return write_product_configuration("KEEP", new_record.data(), PROD_PPI) == MENU_IO_ERROR ? 0 : 1;
    });
    EXPECT_EQ(nalo_test::wait_child(pid), 0);
    EXPECT_EQ(read_whole(path), bytes_text(old_record));
    std::size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(menu.dir())) files += e.is_regular_file();
    EXPECT_EQ(files, 1u) << "the temporary file is removed";
}

// ---- product configurations ---------------------------------------------------

TEST_F(MenuFiles, ProductConfigurationsOfBothGenerationsAndOrders) {
    for (int type : {PROD_PPI, PROD_RAIN1, PROD_SHEAR, PROD_NDOP}) {
        for (int gen : {1, 2}) {
            for (bool big : {false, true}) {
                SCOPED_TRACE(testing::Message() << "type " << type << " gen " << gen << " big " << big);
                // The seed changes with type and generation but not with the byte order, so the
                // little- and big-endian images of a case start from the same seed.
                const bytes src = config_image(gen, big, type, static_cast<std::uint32_t>(type * 7 + gen));
                const std::string file = std::string("CFG") + ".PCO" + prod_type_short_name(type);
                write_whole(menu.file(file), bytes_text(src));

                // The expected record is made by the same two steps in the same order: conversion
                // to the current layout in host order, then the fix-ups, which read fields at
                // their generation 2 places. This ties the reader to those steps; the single
                // fields compared below are checked against the source itself.
                bytes expected = src;
                ASSERT_EQ(vcv_structure("product_configuration", expected.data(), CONFIG, nullptr, CONFIG, 0, 1),
                          STATUS_OK);
                check_product_configuration(expected.data());

                bytes r(CONFIG, 0xEE);
                ASSERT_EQ(read_product_configuration("CFG", r.data(), static_cast<std::uint32_t>(type)), STATUS_OK);
                EXPECT_EQ(r, expected);
                // Generation 1 files carry 6 here, so 26 shows that the record comes out in the
                // generation 2 layout whichever was read.
                EXPECT_EQ(at<std::uint16_t>(r.data(), 0), 26);
                EXPECT_EQ(at<std::uint16_t>(r.data(), 12), type);
                // get reads the raw source in its own byte order, which makes this check
                // independent of the converter.
                EXPECT_EQ(static_cast<std::uint32_t>(at<std::int32_t>(r.data(), 100)), get(src.data(), 100, 4, big))
                    << "x size, the same place in both generations";
                // Text must come through byte for byte: swapping it like a number would scramble
                // it in the files of the other byte order.
                EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data()) + 62, 12),
                          std::string(reinterpret_cast<const char*>(src.data()) + 62, 12))
                    << "the name";
            }
        }
    }
}

TEST_F(MenuFiles, ProductConfigurationShortMissingAndForeignFiles) {
    // 100 bytes: the rest reads as zero, the header holds, it converts.
    bytes src = config_image(2, false, PROD_PPI);
    // The cut at 100 bytes leaves the header complete, with the kind and size the conversion
    // relies on. The size field still says 320 although the file is shorter, and that is accepted.
    write_whole(menu.file("SHORT.PCOPPI"), std::string(src.begin(), src.begin() + 100));
    bytes r(CONFIG, 0xEE);
    EXPECT_EQ(read_product_configuration("SHORT", r.data(), PROD_PPI), STATUS_OK);
    EXPECT_EQ(at<std::uint32_t>(r.data(), 164 + 20), 0u) << "past the file: zero";
    // Offset 108 lies past the 100 bytes and was read as 0; the fix-up raises it to 1, as it does
    // for types without a level count of their own.
    EXPECT_EQ(at<std::uint32_t>(r.data(), 108), 1u) << "then fixed up";

    const status_code missing = read_product_configuration("NONE", r.data(), PROD_RAIN1);
    EXPECT_TRUE(is_errno_status(missing, ENOENT));
    // A read error carries the full path as its argument, suffix included, so the caller can name
    // the file.
    EXPECT_EQ(argument_text(missing), menu.file("NONE.PCORAIN1"));

    // A task configuration stored under a product name.
    write_whole(menu.file("TASK.PCOPPI"), bytes_text(task_image(2, false)));
    // The record's own first word decides, not the file name: 22 is a valid task header but no
    // product header, so the conversion refuses it.
    EXPECT_EQ(read_product_configuration("TASK", r.data(), PROD_PPI), 0xCC0017u);

    // Saved as given, read back through the fix-ups.
    const bytes saved = config_image(2, false, PROD_CAPPI, 99);
    ASSERT_EQ(write_product_configuration("ROUND", saved.data(), PROD_CAPPI), STATUS_OK);
    // Compared with the raw file, since a save applies neither conversion nor fix-ups to the
    // caller's bytes.
    EXPECT_EQ(read_whole(menu.file("ROUND.PCOCAPPI")), bytes_text(saved));
}

// check_product_configuration over a zero record of a type, one field set.
struct fixup_case {
    const char* what;
    int type;
    std::size_t offset;  // field set before the check
    int width;           // 1, 2 or 4 (0: nothing set)
    std::uint32_t value;
    // The same place as offset, except in the rows with width 0, which check a value that the
    // fix-up sets from the type alone.
    std::size_t check;   // field compared after the check
    int check_width;
    std::uint32_t expected;
};

// Widens each width to 32 bits without sign so that all rows compare alike; a negative field
// appears as its two's complement value. A width other than 1 or 2 is read as 4 bytes.
std::uint32_t field_of(const bytes& r, std::size_t off, int width) {
    return width == 1 ? r[off] : width == 2 ? at<std::uint16_t>(r.data(), off) : at<std::uint32_t>(r.data(), off);
}

TEST(CheckProductConfiguration, TableOfCases) {
    // A negative constant cannot stand for an unsigned member inside braces, so the rows with
    // negative values convert it explicitly.
    const auto I = [](std::int32_t v) { return static_cast<std::uint32_t>(v); };
    // Times are cut to whole minutes and then held within a day: 86459 is 1440 whole minutes,
    // 86400, while 86460 is one minute more and is capped to the same value. -59 cuts to 0, -60 is
    // a negative minute and is raised to 0. Mask rows set all bits to show which survive. The
    // CATCH row 0xABCD03E8 has 1000 in its low half on a little-endian host; the high half is
    // dropped and 1000 becomes 900.
    const fixup_case cases[] = {
        {"time above a day", PROD_PPI, 16, 4, 86460, 16, 4, 86400},
        {"time at the last minute", PROD_PPI, 16, 4, 86459, 16, 4, 86400},
        {"time cut to a minute", PROD_PPI, 16, 4, 3599, 16, 4, 3540},
        {"time just below zero", PROD_PPI, 16, 4, I(-59), 16, 4, 0},
        {"time below zero", PROD_PPI, 16, 4, I(-60), 16, 4, 0},
        {"flags masked", PROD_PPI, 86, 2, 0xFFFF, 86, 2, 0x78E2},
        {"word 120 zeroed", PROD_PPI, 120, 4, 5, 120, 4, 0},
        {"byte 147 zeroed", PROD_PPI, 147, 1, 5, 147, 1, 0},
        {"text 260 cleared", PROD_PPI, 260, 4, 0x41414141, 260, 4, 0},
        {"text 260 kept for data type 37", PROD_RAIN1, 260, 4, 0x41414141, 260, 4, 0x41414141},
        {"levels of CAPPI at least 1", PROD_CAPPI, 108, 4, I(-3), 108, 4, 1},
        {"levels of CAPPI at most 50", PROD_CAPPI, 108, 4, 51, 108, 4, 50},
        {"level step of CAPPI kept", PROD_CAPPI, 96, 4, 7, 96, 4, 7},
        {"levels of VVP zero", PROD_VVP, 108, 4, 9, 108, 4, 0},
        {"levels of others one", PROD_TOPS, 108, 4, 9, 108, 4, 1},
        {"level step of others zero", PROD_TOPS, 96, 4, 7, 96, 4, 0},
        {"PPI part cleared", PROD_PPI, 176, 4, 9, 176, 4, 0},
        {"PPI part head kept", PROD_PPI, 168, 4, 9, 168, 4, 9},
        {"CAPPI mask", PROD_CAPPI, 172, 2, 0xFF, 172, 2, 3},
        {"TRACK data type", PROD_TRACK, 0, 0, 0, 130, 2, 34},
        {"TRACK mask", PROD_TRACK, 188, 4, 0xFFFF, 188, 4, 0x200},
        {"RAIN1 period 1000", PROD_RAIN1, 170, 2, 1000, 170, 2, 900},
        {"RAIN1 period 0", PROD_RAIN1, 170, 2, 0, 170, 2, 3600},
        {"RAIN1 period 4500", PROD_RAIN1, 170, 2, 4500, 170, 2, 3600},
        {"RAIN1 time 100 with period 3600", PROD_RAIN1, 16, 4, 100, 16, 4, 3600},
        {"RAINN period at most 2700", PROD_RAINN, 170, 2, 3600, 170, 2, 2700},
        {"RAINN period down to 900s", PROD_RAINN, 170, 2, 1799, 170, 2, 900},
        {"RAINN time 0", PROD_RAINN, 16, 4, 0, 16, 4, 3600},
        {"RAINN time 899", PROD_RAINN, 16, 4, 899, 16, 4, 0},
        {"RAINN time 2000", PROD_RAINN, 16, 4, 2000, 16, 4, 1800},
        {"SHEAR flag word masked", PROD_SHEAR, 172, 4, 0xFFFFFFFF, 172, 4, 0x100FF},
        {"SHEAR text kept", PROD_SHEAR, 176, 4, 0x52414548, 176, 4, 0x52414548},
        {"SHEAR word 170", PROD_SHEAR, 170, 2, 5, 170, 2, 0},
        {"WARN nibble", PROD_WARN, 239, 1, 0xFF, 239, 1, 0x0F},
        {"CATCH period from its u16", PROD_CATCH, 208, 4, 0xABCD0000u | 1000, 208, 4, 900},
        {"CATCH period at most 2700", PROD_CATCH, 208, 2, 9000, 208, 4, 2700},
        {"CATCH time 0", PROD_CATCH, 16, 4, 0, 16, 4, 3600},
        {"SLINE keeps word 148", PROD_SLINE, 148, 2, 5, 148, 2, 5},
        {"others zero word 148", PROD_PPI, 148, 2, 5, 148, 2, 0},
        {"NDOP byte 179", PROD_NDOP, 179, 1, 0xFF, 179, 1, 3},
        {"COMP byte 243", PROD_COMP, 243, 1, 0xFF, 243, 1, 1},
        {"DWELL other: byte 219", PROD_DWELL, 219, 1, 9, 219, 1, 0},
        {"DWELL other: word 220", PROD_DWELL, 220, 4, 0xFF, 220, 4, 7},
        {"DWELL 12: bytes 204 on cleared", PROD_DWELL, 212, 4, 9, 212, 4, 0},
        {"MLHGT byte 128", PROD_MLHGT, 0, 0, 0, 128, 1, 3},
        {"MLHGT word 180", PROD_MLHGT, 0, 0, 0, 180, 2, 11141},
        {"MLHGT data type", PROD_MLHGT, 0, 0, 0, 130, 2, 32},
        {"USER: nothing by type", PROD_USER, 200, 4, 9, 200, 4, 9},
    };
    for (const fixup_case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from zeros, so the result depends on the type and the one field set,
        // apart from the extra settings below.
        bytes r(CONFIG, 0);
        set<std::uint16_t>(r.data(), 12, static_cast<std::uint16_t>(c.type));
        // A RAIN1 period of 3600 is in place for the rows that test other fields, so the time 100
        // rises to 3600. Rows on the period itself start from 0 and write their value a few lines
        // further down.
        if (c.type == PROD_RAIN1) set<std::uint16_t>(r.data(), 170, c.offset == 170 ? 0 : 3600);
        // The fix-up treats DWELL by the byte at 178. The row on offset 212 needs the value 12;
        // the other DWELL rows leave it 0.
        if (c.type == PROD_DWELL && c.offset == 212) r[178] = 12;
        if (c.width == 1) r[c.offset] = static_cast<std::uint8_t>(c.value);
        if (c.width == 2) set<std::uint16_t>(r.data(), c.offset, static_cast<std::uint16_t>(c.value));
        if (c.width == 4) set<std::uint32_t>(r.data(), c.offset, c.value);
        // The text at 260 survives with data type 37 and is cleared in the PPI row, where the data
        // type is 0. It must be in place before the check.
        if (c.type == PROD_RAIN1 && c.offset == 260) set<std::uint16_t>(r.data(), 130, 37);
        check_product_configuration(r.data());
        EXPECT_EQ(field_of(r, c.check, c.check_width), c.expected);
    }
}

TEST(CheckProductConfiguration, EveryTypeGetsHeaderAndNoColourScale) {
    // Runs over the plain numbers 1 to 40 to show that the header and the tail are handled the
    // same for each, whatever the type-specific part does.
    for (int type = 1; type <= 40; ++type) {
        SCOPED_TRACE(type);
        // A nonzero fill, so each header value and each zero in the tail has to be written by the
        // check.
        bytes r(CONFIG, 0x5A);
        set<std::uint16_t>(r.data(), 12, static_cast<std::uint16_t>(type));
        check_product_configuration(r.data());
        EXPECT_EQ(at<std::uint16_t>(r.data(), 0), 26);
        EXPECT_EQ(at<std::uint16_t>(r.data(), 2), 6);
        EXPECT_EQ(at<std::uint32_t>(r.data(), 4), 320u);
        // A 32-bit read covers both words at 8 and 10, so a 1 at offset 10, as config_image stores
        // it, does not survive either.
        EXPECT_EQ(at<std::uint32_t>(r.data(), 8), 0u);
        // The last 48 bytes of the 320, offsets 272 to 319.
        EXPECT_EQ(bytes(r.begin() + 272, r.end()), bytes(48, 0));
    }
}

TEST(CheckProductConfiguration, RainAccumulationTimes) {
    // A RAIN1 with period 1,000 gets 900; its time 1,000 becomes 900, 100
    // becomes 900, 2,000 becomes 1,800.
    for (auto [time, expected] : {std::pair{1000, 900}, {100, 900}, {2000, 1800}}) {
        bytes r(CONFIG, 0);
        set<std::uint16_t>(r.data(), 12, PROD_RAIN1);
        // The time has to be rounded with the corrected period. 2000 is 2 times 900 with 200 over,
        // giving 1800; with the uncorrected 1000 it would not. 100 holds no whole period and is
        // raised to one, 900.
        set<std::uint16_t>(r.data(), 170, 1000);
        set<std::int32_t>(r.data(), 16, time);
        check_product_configuration(r.data());
        EXPECT_EQ(at<std::uint16_t>(r.data(), 170), 900);
        EXPECT_EQ(at<std::int32_t>(r.data(), 16), expected) << time;
    }
}

// ---- task configurations ------------------------------------------------------

TEST_F(MenuFiles, TaskConfigurationsConvertedOnRead) {
    for (int gen : {1, 2})
        for (bool big : {false, true}) {
            SCOPED_TRACE(testing::Message() << "gen " << gen << " big " << big);
            const bytes src = task_image(gen, big, static_cast<std::uint32_t>(gen * 3 + big));
            write_whole(menu.file("VOL_A.TCO"), bytes_text(src));
            bytes expected = src;
            ASSERT_EQ(vcv_structure("task_configuration", expected.data(), TASK, nullptr, TASK, 0, 1), STATUS_OK);
            // This fixture maps no shared setup and the read gets no processor state, so both
            // arguments are null here; the test with a mapped setup further down passes the real
            // pointer.
            task_config_from_setup(reinterpret_cast<task_configuration*>(expected.data()), nullptr, nullptr);
            bytes r(TASK, 0xEE);
            ASSERT_EQ(read_task_configuration("VOL_A", r.data(), nullptr), STATUS_OK);
            EXPECT_EQ(r, expected);
            // 22 also for the generation 1 files, which start with 2: the caller gets the
            // generation 2 layout in each of the four cases.
            EXPECT_EQ(at<std::uint16_t>(r.data(), 0), 22);
        }
    bytes r(TASK);
    EXPECT_TRUE(is_errno_status(read_task_configuration("NONE", r.data(), nullptr), ENOENT));
    write_whole(menu.file("PROD.TCO"), bytes_text(config_image(2, false, PROD_PPI)));
    // The reverse of the foreign-file case for products, with the same status.
    EXPECT_EQ(read_task_configuration("PROD", r.data(), nullptr), 0xCC0017u);

    const bytes saved = task_image(2, false, 5);
    ASSERT_EQ(write_task_configuration("SAVED", saved.data()), STATUS_OK);
    // As with products, the file holds the caller's bytes unchanged; the update from the setup
    // belongs to reading.
    EXPECT_EQ(read_whole(menu.file("SAVED.TCO")), bytes_text(saved));
}

// ---- projections ----------------------------------------------------------------

TEST_F(MenuFiles, ProjectionFixUps) {
    using namespace projection_file_layout;
    // One projection file: what is asked for, the radius stored in it, and what must remain after
    // the fix-ups. utm_kept and lambert_kept say whether the words of that projection keep their
    // file contents or are zeroed.
    struct row {
        const char* what;
        std::uint32_t projection;
        std::uint32_t radius;
        std::uint32_t radius_expected;
        std::uint32_t word48_expected;
        bool utm_kept, lambert_kept;
    };
    // The accepted radius runs from 630000000 to 640000000, both ends included. One unit outside
    // gives the default radius and also clears the word at RADIUS_WORD. The value 0x108 has low
    // byte 8 and counts as Lambert.
    const row rows[] = {
        {"UTM, radius in range", 3, 637813700, 637813700, 0x48, true, false},
        {"Lambert, radius at the low end", 8, 630000000, 630000000, 0x48, false, true},
        {"Lambert, radius at the high end", 0x108, 640000000, 640000000, 0x48, false, true},
        {"radius below the range", 1, 629999999, RADIUS_DEFAULT, 0, false, false},
        {"radius above the range", 2, 640000001, RADIUS_DEFAULT, 0, false, false},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.what);
        // Fills the file with 0x33, so a word that is kept reads 0x33333333 and one that is
        // cleared reads 0.
        bytes file(PROJECTION_FILE_SIZE, 0x33);
        // A number that matches no row, to show that the stored one is replaced by the number the
        // caller asks for.
        set<std::uint32_t>(file.data(), NUMBER, 77);
        set<std::uint32_t>(file.data(), RADIUS, c.radius);
        set<std::uint32_t>(file.data(), RADIUS_WORD, 0x48);
        const std::string name = std::string("MAP.PRJ") + projection_code(c.projection);
        write_whole(menu.file(name), bytes_text(file));
        bytes r(PROJECTION_FILE_SIZE);
        ASSERT_EQ(read_projection_file("MAP", r.data(), c.projection), STATUS_OK);
        EXPECT_EQ(at<std::uint32_t>(r.data(), NUMBER), c.projection) << "all 32 bits";
        EXPECT_EQ(at<std::uint32_t>(r.data(), RADIUS), c.radius_expected);
        EXPECT_EQ(at<std::uint32_t>(r.data(), RADIUS_WORD), c.word48_expected);
        EXPECT_EQ(at<std::uint32_t>(r.data(), UTM_WORD), c.utm_kept ? 0x33333333u : 0u);
        EXPECT_EQ(at<std::uint32_t>(r.data(), LAMBERT_WORD_1), c.lambert_kept ? 0x33333333u : 0u);
        EXPECT_EQ(at<std::uint32_t>(r.data(), LAMBERT_WORD_2), c.lambert_kept ? 0x33333333u : 0u);
        EXPECT_EQ(r[20], 0x33) << "bytes of the clients kept";
    }

    // A missing file: the record holds the fix-ups, with the error.
    bytes r(PROJECTION_FILE_SIZE, 0xEE);
    // The low byte 3 of 0x0203 picks the suffix UTM, while the record gets the whole number. The
    // zeroed radius is out of range and so becomes the default, which makes the record usable in
    // spite of the error.
    const status_code s = read_projection_file("NONE", r.data(), 0x0203);
    EXPECT_TRUE(is_errno_status(s, ENOENT));
    EXPECT_EQ(argument_text(s), menu.file("NONE.PRJUTM"));
    EXPECT_EQ(at<std::uint32_t>(r.data(), NUMBER), 0x0203u);
    EXPECT_EQ(at<std::uint32_t>(r.data(), RADIUS), RADIUS_DEFAULT);
    EXPECT_EQ(at<std::uint32_t>(r.data(), RADIUS_WORD), 0u);
    EXPECT_EQ(r[20], 0);

    // Saved under the code of its first byte.
    bytes saved(PROJECTION_FILE_SIZE, 0);
    // write_projection_file takes no projection argument and finds the suffix from the record
    // itself: 8 gives LAM.
    saved[0] = 8;
    ASSERT_EQ(write_projection_file("SAVED", saved.data()), STATUS_OK);
    EXPECT_EQ(read_whole(menu.file("SAVED.PRJLAM")), bytes_text(saved));
}

// ---- DEFAULT.AMS ----------------------------------------------------------------

class DefaultAms : public IpcKeysTest {
protected:
    // The keys are added before share_map, which creates the shared memory and semaphores under
    // them. The setup passed in is zero except for three counts of 10.
    void SetUp() override {
        using namespace setup_layout;
        nalo_test::add_shared_keys(keys);
        std::vector<unsigned char> setup(NALO_SETUP_SIZE, 0);
        write_field<std::uint32_t>(setup.data(), MISC_OFFSET + MISC_IMAX_ARCHIVE_PRODUCTS, 10);
        write_field<std::uint32_t>(setup.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCTS, 10);
        write_field<std::uint32_t>(setup.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCT_CFG_NAMES, 10);
        ASSERT_EQ(share_map(setup.data()), STATUS_OK);
    }
    void TearDown() override {
        // Removed before the base class tears down, the reverse of the order in SetUp.
        nalo_test::remove_shared_set();
        IpcKeysTest::TearDown();
    }
    MenuDir menu;
};

TEST_F(DefaultAms, LoadKeepsTheLiveWordsWhileAnotherProcessHoldsLock7) {
    using namespace ams_layout;
    bytes file(SIZE);
    // Consecutive bytes step by 7 modulo 256, so a block loaded at a wrong offset would not match.
    for (std::size_t i = 0; i < SIZE; ++i) file[i] = static_cast<std::uint8_t>(i * 7 + 1);
    write_whole(menu.file("DEFAULT.AMS"), bytes_text(file));
    // Stands for old contents; none of these bytes may be left after the load.
    std::memset(share_ams(), 0x99, SIZE);

    // The child takes lock 7, then writes the live words: the load waits
    // for the lock and keeps what the child left there.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const int pid = nalo_test::fork_child([&] {
        // The lock is taken before the byte goes into the pipe. In the other order the parent
        // could start its load while the lock was still free.
        lock_sem(AMS_SEM);
        char c = 'l';
        if (::write(ready[1], &c, 1) != 1) return 2;
        ::usleep(100000);
        // A load that did not wait would be overwritten here.
        std::memset(share_ams(), 0x55, SIZE);
        // The two live areas get different values so that mixing them up would be noticed.
        std::memset(share_ams() + LIVE_1, 0xA1, LIVE_SIZE);
        std::memset(share_ams() + LIVE_2, 0xA2, LIVE_SIZE);
        unlock_sem(AMS_SEM);
        return 0;
    });
    char c;
    // Blocks until the child reports that it holds the lock; from here on the load below has to
    // wait for it.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(read_default_ams(), STATUS_OK);
    EXPECT_EQ(nalo_test::wait_child(pid), 0);

    const unsigned char* ams = share_ams();
    // The result comes from three sources: the file for most of the record, the child's values for
    // the two live areas, and zeros for the 44 bytes at REQUEST and the 20 at CLEARED, whatever
    // the file had there.
    bytes expected = file;
    std::memset(expected.data() + LIVE_1, 0xA1, LIVE_SIZE);
    std::memset(expected.data() + LIVE_2, 0xA2, LIVE_SIZE);
    std::memset(expected.data() + REQUEST, 0, 44);
    std::memset(expected.data() + CLEARED, 0, 20);
    EXPECT_EQ(bytes(ams, ams + SIZE), expected);
    int last = 0;
    EXPECT_EQ(read_sem(AMS_SEM, &last), 0) << "lock 7 released";

    // Saved whole, under the lock.
    std::remove(menu.file("DEFAULT.AMS").c_str());
    // The old file was removed first, so what is read back must come from this save. It matches
    // the memory contents, live words included, and not the file loaded before.
    ASSERT_EQ(write_default_ams(), STATUS_OK);
    EXPECT_EQ(read_whole(menu.file("DEFAULT.AMS")), bytes_text(expected));
}

TEST_F(DefaultAms, TaskConfigurationUpdatedFromTheSharedSetup) {
    // Without a processor state the setup's values stay out of the task;
    // the read passes the shared setup and the given state.
    reinterpret_cast<nalo_setup*>(share_setup())->misc.itrunc = 4321;
    // The shared setup's samples per bin and pulse width differ from the
    // task's: the task takes them from the setup.
    const bytes src = task_image(1, true, 21);
    write_whole(menu.file("LIVE.TCO"), bytes_text(src));
    bytes expected = src;
    ASSERT_EQ(vcv_structure("task_configuration", expected.data(), TASK, nullptr, TASK, 0, 1), STATUS_OK);
    // Passes the mapped setup, where the test without shared memory passes null. The equality
    // below holds if the read finds that same setup by itself.
    task_config_from_setup(reinterpret_cast<task_configuration*>(expected.data()),
                           reinterpret_cast<const nalo_setup*>(share_setup()), nullptr);
    bytes r(TASK);
    ASSERT_EQ(read_task_configuration("LIVE", r.data(), nullptr), STATUS_OK);
    EXPECT_EQ(r, expected);
}

TEST_F(DefaultAms, MissingFileClearsAllButTheLiveWords) {
    using namespace ams_layout;
    std::memset(share_ams(), 0x99, SIZE);
    nalo_test::ReportCapture capture;
    // Unlike the configuration reads, this one returns the general menu status and puts the errno
    // with the path into a report.
    EXPECT_EQ(read_default_ams(), MENU_OPEN_ERROR);
    const auto reports = capture.of_number(errno_status0(ENOENT));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(argument_text(reports[0].status), menu.file("DEFAULT.AMS"));
    bytes expected(SIZE, 0);
    // The live areas keep the 0x99 they had in memory, as they do in a successful load; all other
    // bytes become 0 and not the old contents.
    std::memset(expected.data() + LIVE_1, 0x99, LIVE_SIZE);
    std::memset(expected.data() + LIVE_2, 0x99, LIVE_SIZE);
    EXPECT_EQ(bytes(share_ams(), share_ams() + SIZE), expected);

    // A failed save leaves the old file.
    write_whole(menu.file("DEFAULT.AMS"), "old");
    // Root is not stopped by the directory's permissions, so the failure cannot be produced there.
    // The mode is restored before the file is compared.
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(menu.dir().c_str(), 0555), 0);
        EXPECT_EQ(write_default_ams(), MENU_OPEN_ERROR);
        ASSERT_EQ(::chmod(menu.dir().c_str(), 0755), 0);
        EXPECT_EQ(read_whole(menu.file("DEFAULT.AMS")), "old");
    }
}

}  // namespace
