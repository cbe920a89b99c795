// Output defaults on a created shared set and a temporary NALO_MENU: the
// overlay mask, the per-site overlay strings, the two images, the
// product-defaults set with the saved sends of the product headers, and one
// device's options block.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/sends_setup.h"
#include "config/setup_layout.h"
#include "services/sem.h"
#include "shared_state/menu_files.h"
#include "shared_state/message_sink.h"
#include "shared_state/nalo_product_inv.h"
#include "shared_state/output_defaults.h"
#include "shared_state/pom_options.h"
#include "shared_state/share_map.h"
#include "structures/product_types.h"
#include "tests/support/ipc_fixture.h"
#include "tests/support/shared_set.h"
#include "tests/support/text_helpers.h"

namespace {

using namespace setup_layout;
using nalo_test::argument_text;
using nalo_test::read_whole;
using nalo_test::write_whole;

// Goes into the setup image as the device count. The option blocks are not bounded by it: tests
// below also use blocks 4, 5 and 7.
constexpr int DEVICES = 3;

// Gives each test a fresh shared set and its own menu directory. The accessors work out their
// addresses from products_base() on every call and point straight into the shared products area,
// so a write through them changes what the functions under test see.
class OutputDefaults : public IpcKeysTest {
protected:
    void SetUp() override {
        share_lib_init();
        // mkdtemp writes the final name into this buffer, so it has to be a writable array. The
        // slash added afterwards lets tests build paths as dir_ + name.
        char templ[] = "/tmp/nalo_ovr_XXXXXX";
        dir_ = ::mkdtemp(templ);
        dir_ += "/";
        setenv("NALO_MENU", dir_.c_str(), 1);
        // The reset follows the change of NALO_MENU, here and in TearDown, so that the directory
        // is looked up with the new value.
        menu_dir_reset();

        nalo_test::add_shared_keys(keys);
        std::vector<unsigned char> setup(NALO_SETUP_SIZE, 0);
        write_field<std::uint32_t>(setup.data(), MISC_OFFSET + MISC_IMAX_ARCHIVE_PRODUCTS, 10);
        write_field<std::uint32_t>(setup.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCTS, 10);
        // MoreHeadersWithSendsThanAListHolds inserts 401 headers; keep this limit above that
        // number.
        write_field<std::uint32_t>(setup.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCT_CFG_NAMES, 420);
        write_field<std::int32_t>(setup.data(), DEVICE_OFFSET + DEVICE_IDEVCOUNT, DEVICES);
        // Names exist for sites 1 to 3 alone; the overlay string test relies on site 5 having
        // none. The copy adds no terminator because the image is already zeroed.
        for (int s : {1, 2, 3}) {
            unsigned char* e = setup.data() + SITE_OFFSET + SITE_SITES + SITE_LIST_SIZE * s;
            const std::string name = "SITE" + std::to_string(s);
            std::memcpy(e + SITE_LIST_NAME16, name.data(), name.size());
        }
        ASSERT_EQ(share_map(setup.data()), STATUS_OK);
    }
    void TearDown() override {
        // A fatal assertion returns from the test body at once, possibly with the semaphore still
        // held, so it is released here before the set is removed.
        if (sem_is_held(PROD_INV_SEM)) unlock_sem(PROD_INV_SEM);
        nalo_test::remove_shared_set();
        ::chmod(dir_.c_str(), 0755);
        // Tests may leave the directory at 0555 when an assertion fails; without the mode restored
        // first, an ordinary user could not delete the entries in it.
        std::filesystem::remove_all(dir_);
        unsetenv("NALO_MENU");
        menu_dir_reset();
        IpcKeysTest::TearDown();
    }
    // The mask is 192 bytes: 8 records of 24, each with 4 bytes of bits followed by a 20-byte
    // name.
    unsigned char* mask() { return products_base() + products_layout::OVERLAY_MASK; }
    unsigned char* strings() { return products_base() + products_layout::SITE_OVERLAYS; }
    // Slots are 16 bytes apart and the text is read up to its NUL, so this holds only for a
    // terminated slot.
    std::string site_string(int i) { return reinterpret_cast<const char*>(strings() + 16 * i); }
    std::string options_name() {
        // The name is a fixed field of 12 characters padded with blanks, with no terminator; hence
        // the explicit length and the padded literals in the comparisons.
        return std::string(reinterpret_cast<const char*>(products_base() + products_layout::OPTIONS_NAME), 12);
    }
    pom_options_image* live() {
        return reinterpret_cast<pom_options_image*>(products_base() + products_layout::OUTPUT_OPTIONS);
    }
    // Inserts a header under a blank-padded name, which may have at most 12 characters. Callers
    // hold PROD_INV_SEM. The insert status is dropped, so a caller that may run out of room checks
    // isValid() on the result.
    nalo::ProductInvHeader header(std::uint32_t type, const char* name) {
        char name12[12];
        std::memset(name12, ' ', 12);
        std::memcpy(name12, name, std::strlen(name));
        status_code st = 0;
        return nalo::ProductInventory::instance().insertProductHeader1(type, name12, &st);
    }
    std::string dir_;
};

// Builds one 36-byte DEFAULT.OVR record: 20 bytes of site name, then 16 of text. Short fields are
// filled with NULs; a field that is exactly full or cut has no terminator.
std::string ovr_record(const char* name, const char* text) {
    std::string r(36, '\0');
    std::memcpy(r.data(), name, std::min<std::size_t>(20, std::strlen(name)));
    std::memcpy(r.data() + 20, text, std::min<std::size_t>(16, std::strlen(text)));
    return r;
}

TEST_F(OutputDefaults, OverlayMaskMissingShortAndSanitised) {
    // The mask functions are called with the semaphore already held, unlike the site string
    // functions, which are called without it.
    lock_sem(PROD_INV_SEM);
    std::memset(mask(), 0x77, overlay_mask_layout::SIZE);
    {
        nalo_test::ReportCapture capture;
        EXPECT_EQ(read_default_ovrmask(), MENU_OPEN_ERROR);
        ASSERT_EQ(capture.of_number(errno_status0(ENOENT)).size(), 1u);
        EXPECT_EQ(argument_text(capture.of_number(errno_status0(ENOENT))[0].status), dir_ + "DEFAULT.OVRMASK");
    }
    // The built-in mask has all 32 bits set in record 0, named "Default", and seven records of
    // zeros.
    std::string expected(192, '\0');
    std::memset(expected.data(), 0xFF, 4);
    std::memcpy(expected.data() + 4, "Default", 7);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mask()), 192), expected);

    // Four whole records and a part: the four stay, 0xD70014.
    std::string file(24 * 4 + 10, '\0');
    for (int i = 0; i < 4; ++i) {
        file[24 * i] = static_cast<char>(i + 1);
        // Exactly 20 bytes are copied, ending in the "o" of "one", so the name field is full. On
        // reading, byte 19 gives way to the terminator, and the tab and the blanks each become an
        // X.
        std::memcpy(file.data() + 24 * i + 4, "Ma\tsk name is long one", 20);  // no terminator
    }
    write_whole(dir_ + "DEFAULT.OVRMASK", file);
    EXPECT_EQ(read_default_ovrmask(), MENU_IO_ERROR);
    EXPECT_EQ(mask()[24 * 3], 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(mask()) + 24 + 4), "MaXskXnameXisXlongX")
        << "cut at byte 19, every non-visible character an X";
    EXPECT_EQ(mask()[24 * 4 + 4], 0) << "records not read: the default";

    // Saved whole; a failed save leaves the old file.
    ASSERT_EQ(write_default_ovrmask(), STATUS_OK);
    const std::string saved = read_whole(dir_ + "DEFAULT.OVRMASK");
    // The file receives the cleaned names and all 8 records, which is why the next read reports no
    // error.
    EXPECT_EQ(saved, std::string(reinterpret_cast<const char*>(mask()), 192));
    EXPECT_EQ(read_default_ovrmask(), STATUS_OK);
    // Root is not bound by permission bits, so the failed save can only be provoked as another
    // user.
    if (::geteuid() != 0) {
        // Makes memory differ from the file, so a save that got through would show in the
        // comparison with the saved text.
        mask()[0] = 0x55;
        // Mode 0555 forbids new entries in the directory but not writing to an existing writable
        // file, so the expected open error depends on the save creating a file beside the old one.
        ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
        nalo_test::ReportCapture capture;
        EXPECT_EQ(write_default_ovrmask(), MENU_OPEN_ERROR);
        ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
        EXPECT_EQ(read_whole(dir_ + "DEFAULT.OVRMASK"), saved);
    }
    unlock_sem(PROD_INV_SEM);
}

TEST_F(OutputDefaults, SiteOverlayStrings) {
    // Sixteen x's in the name field mark the record for slot 0, which belongs to no site. The
    // other records find their slot by site name, not by position: SITE1 comes fourth here and
    // lands in slot 1.
    std::string file = ovr_record("xxxxxxxxxxxxxxxx", "ANY");
    file += ovr_record("SITE2", "SECOND_STRING_IS");  // 16, unterminated: cut to 15
    file += ovr_record("NOWHERE", "LOST");
    file += ovr_record("SITE1", "FIRST");
    // Four records plus 123 empty ones make 127, one short of the 128 a complete file holds. The
    // short file gives an error, yet the records that were read are still applied.
    for (int i = 4; i < 127; ++i) file += ovr_record("", "");
    write_whole(dir_ + "DEFAULT.OVR", file);
    std::memset(strings(), 'Q', 128 * 16);
    EXPECT_EQ(read_default_ovr(), MENU_IO_ERROR) << "127 records";
    EXPECT_EQ(site_string(0), "ANY");
    EXPECT_EQ(site_string(1), "FIRST");
    EXPECT_EQ(site_string(2), "SECOND_STRING_I");
    EXPECT_EQ(site_string(4), "") << "first bytes cleared";
    int pid = 0;
    // Zero means the semaphore is free: the reader took it itself and has to release it on the
    // error path too.
    EXPECT_EQ(read_sem(PROD_INV_SEM, &pid), 0);

    file += ovr_record("SITE3", "THIRD");
    write_whole(dir_ + "DEFAULT.OVR", file);
    EXPECT_EQ(read_default_ovr(), STATUS_OK);
    EXPECT_EQ(site_string(3), "THIRD");

    // Site 5 has no name: its record goes out with an empty name.
    std::memcpy(strings() + 16 * 5, "FIVE", 5);
    ASSERT_EQ(write_default_ovr(), STATUS_OK);
    const std::string saved = read_whole(dir_ + "DEFAULT.OVR");
    // One record goes out per slot, used or not, so record i sits at byte 36 * i; slot 5 starts at
    // 180.
    ASSERT_EQ(saved.size(), 128u * 36);
    EXPECT_EQ(saved.substr(0, 36), ovr_record("xxxxxxxxxxxxxxxx", "ANY"));
    EXPECT_EQ(saved.substr(36 * 2, 36), ovr_record("SITE2", "SECOND_STRING_I"));
    EXPECT_EQ(saved.substr(36 * 5, 36), ovr_record("", "FIVE"));
    EXPECT_EQ(read_default_ovr(), STATUS_OK) << "read back whole";
    EXPECT_EQ(site_string(5), "") << "a record without a site is skipped";

    std::remove((dir_ + "DEFAULT.OVR").c_str());
    nalo_test::ReportCapture capture;
    EXPECT_EQ(read_default_ovr(), MENU_OPEN_ERROR);
    // A missing file still clears the strings; the values of the previous read do not survive it.
    EXPECT_EQ(site_string(1), "");
    if (::geteuid() != 0) {
        write_whole(dir_ + "DEFAULT.OVR", "old");
        ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
        EXPECT_EQ(write_default_ovr(), MENU_OPEN_ERROR);
        ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
        EXPECT_EQ(read_whole(dir_ + "DEFAULT.OVR"), "old");
    }
    EXPECT_EQ(read_sem(PROD_INV_SEM, &pid), 0);
}

TEST_F(OutputDefaults, TheTwoImages) {
    lock_sem(PROD_INV_SEM);
    unsigned char* strings_image = products_base() + products_layout::STRINGS;
    std::memset(strings_image, 0x44, 512);
    // Here the failure comes back as the status itself, with the path as its argument, instead of
    // a menu error plus a report.
    const status_code s = read_default_strings();
    EXPECT_TRUE(is_errno_status(s, ENOENT));
    EXPECT_EQ(argument_text(s), dir_ + "Default.Strings");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(strings_image), 512), std::string(512, '\0'));
    // A file shorter than the 512-byte image is accepted: 100 bytes are taken and the other 412
    // become zero. The overlay mask reader treats a short file as an error.
    write_whole(dir_ + "Default.HomePoint", std::string(100, 'h'));
    EXPECT_EQ(read_home_point(), STATUS_OK);
    unsigned char* home = products_base() + products_layout::HOME_POINT;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(home), 512), std::string(100, 'h') + std::string(412, '\0'));
    ASSERT_EQ(write_home_point(), STATUS_OK);
    EXPECT_EQ(read_whole(dir_ + "Default.HomePoint").size(), 512u);
    unlock_sem(PROD_INV_SEM);
}

TEST_F(OutputDefaults, DefaultWithoutOptionsFileInstallsTheBuiltInDefaults) {
    // A pattern in every byte makes anything left over from the old blocks visible in the
    // comparison below.
    std::memset(live(), 0x11, sizeof(pom_options_image));
    lock_sem(PROD_INV_SEM);
    nalo::ProductInvHeader h = header(PROD_PPI, "SENT");
    const std::uint32_t bits[4] = {1, 0, 0, 0};
    h.setDeviceBits(1, bits);
    h.setDevicePending(1);
    unlock_sem(PROD_INV_SEM);

    nalo_test::ReportCapture capture;
    // The open error is returned although the load took effect: for "DEFAULT" the built-in options
    // are installed, the name is set and the sends are cleared.
    EXPECT_EQ(reload_product_defaults("DEFAULT"), MENU_OPEN_ERROR);
    EXPECT_EQ(options_name(), "DEFAULT     ");
    // The reader's element defaults, then the device defaults over them;
    // nothing of the old blocks is left.
    auto* image = new pom_options_image;
    (void)read_pom_options("DEFAULT", image, 0);
    default_device_options(&image->device[7]);
    EXPECT_EQ(std::memcmp(&live()->device[7], &image->device[7], sizeof image->device[7]), 0);
    delete image;
    EXPECT_FALSE(h.anyDeviceBits(1));
    EXPECT_FALSE(h.isDevicePending(1));
    int pid = 0;
    EXPECT_EQ(read_sem(PROD_INV_SEM, &pid), 0);

    // Any other missing set gets no built-in fallback, so the name from the previous load stays.
    EXPECT_EQ(reload_product_defaults("NONE"), MENU_OPEN_ERROR);
    EXPECT_EQ(options_name(), "DEFAULT     ") << "a failed load keeps the loaded name";
}

TEST_F(OutputDefaults, AFailedOptionsReadInstallsNothing) {
    // The options in force: a saved set, then changed live.
    ASSERT_EQ(save_product_defaults("LIVE"), STATUS_OK);
    // These values differ from what was saved as LIVE, so a failed reload that fell back to that
    // set would be noticed.
    live()->device[1].VadOptions.imax_vel = 4242;
    live()->web_device.VadOptions.imax_vel = 77;
    lock_sem(PROD_INV_SEM);
    nalo::ProductInvHeader h = header(PROD_PPI, "SENT");
    const std::uint32_t bits[4] = {0x3, 0, 0, 0};
    h.setDeviceBits(1, bits);
    std::memcpy(mask() + 4, "Live", 5);
    unlock_sem(PROD_INV_SEM);
    // A mask file that differs, so a reload that read it would show.
    std::string other(192, '\0');
    std::memcpy(other.data() + 4, "File", 5);
    write_whole(dir_ + "DEFAULT.OVRMASK", other);

    // A missing set, and one whose file breaks off after a good line.
    write_whole(dir_ + "BROKEN.pom_options", "array.device[1].VadOptions.imax_vel = 5\narray.device[1].VadOptions.imax_vel = many\n");
    auto* scratch = new pom_options_image;
    ASSERT_NE(read_pom_options("BROKEN", scratch, 0), STATUS_OK) << "the fixture's file must not read";
    delete scratch;

    const std::vector<unsigned char> before(reinterpret_cast<unsigned char*>(live()),
                                            reinterpret_cast<unsigned char*>(live()) + sizeof(pom_options_image));
    for (const char* name : {"NONE", "BROKEN"}) {
        SCOPED_TRACE(name);
        nalo_test::ReportCapture capture;
        // Both cases give the same result, although BROKEN can be opened and fails only while it
        // is parsed.
        EXPECT_EQ(reload_product_defaults(name), MENU_OPEN_ERROR);
        EXPECT_FALSE(capture.reports().empty()) << "the reader's status is reported";
        EXPECT_EQ(std::memcmp(live(), before.data(), before.size()), 0) << "the options in force stay";
        EXPECT_EQ(options_name(), "LIVE        ");
        EXPECT_STREQ(reinterpret_cast<const char*>(mask() + 4), "Live");
        EXPECT_TRUE(h.anyDeviceBits(1)) << "the sends stay";
        int pid = 0;
        EXPECT_EQ(read_sem(PROD_INV_SEM, &pid), 0);
    }
}

TEST_F(OutputDefaults, ProductDefaultsRoundTripWithSends) {
    lock_sem(PROD_INV_SEM);
    nalo::ProductInvHeader a = header(PROD_PPI, "ALPHA");
    nalo::ProductInvHeader b = header(PROD_CAPPI, "BRAVO");
    (void)header(PROD_TOPS, "QUIET");
    // Sets bits in the first and the last of the four words, including the topmost one, so a list
    // that loses a word or a sign bit is caught.
    const std::uint32_t bits_a[4] = {0x5, 0, 0, 0x80000000u};
    a.setDeviceBits(0, bits_a);
    a.setDeviceFlags(2, HEADER_DEVICE_PENDING | HEADER_DEVICE_ACTIVE);
    b.setDeviceFlags(1, HEADER_DEVICE_PENDING);
    std::memcpy(mask() + 4, "Mine", 5);
    unlock_sem(PROD_INV_SEM);
    live()->device[2].VadOptions.imax_vel = 1234;

    // Saving and loading a set are called with the semaphore released, whereas clear_all_sends()
    // below runs while it is held.
    ASSERT_EQ(save_product_defaults("SET1"), STATUS_OK);
    EXPECT_EQ(options_name(), "SET1        ");
    EXPECT_TRUE(std::filesystem::exists(dir_ + "SET1.pom_options"));
    pom_save_sends_list* list = new pom_save_sends_list;
    ASSERT_EQ(pom_sends_read("SET1", list), STATUS_OK);
    EXPECT_EQ(list->Sends[0].iPType, static_cast<std::uint32_t>(PROD_PPI)) << "in the headers' order";
    EXPECT_STREQ(list->Sends[0].sPName, "ALPHA");
    EXPECT_EQ(list->Sends[1].iPType, static_cast<std::uint32_t>(PROD_CAPPI));
    EXPECT_EQ(list->Sends[2].iPType, 0u) << "a header without sends is not saved";
    delete list;

    // Everything changed, then the set loaded back.
    lock_sem(PROD_INV_SEM);
    clear_all_sends();
    std::memset(mask(), 0, 192);
    unlock_sem(PROD_INV_SEM);
    // Any value other than 1234 will do; it proves that the number checked after the reload came
    // from the file.
    live()->device[2].VadOptions.imax_vel = 1;
    ASSERT_EQ(reload_product_defaults("SET1"), STATUS_OK);
    EXPECT_EQ(live()->device[2].VadOptions.imax_vel, 1234u);
    EXPECT_STREQ(reinterpret_cast<const char*>(mask() + 4), "Mine");
    std::uint32_t got[4];
    a.deviceBits(0, got);
    EXPECT_EQ(got[0], 0x5u);
    EXPECT_EQ(got[3], 0x80000000u);
    EXPECT_EQ(a.deviceFlags(2), HEADER_DEVICE_PENDING) << "the active bit is not taken";
    EXPECT_EQ(b.deviceFlags(1), HEADER_DEVICE_PENDING);

    // A sends list that can't be read.
    std::remove((dir_ + "SET1.pom_headers").c_str());
    nalo_test::ReportCapture capture;
    // The options file is still there, so only the sends list fails. That is enough for an error,
    // and the headers end up with no sends rather than the earlier ones.
    EXPECT_EQ(reload_product_defaults("SET1"), MENU_OPEN_ERROR);
    EXPECT_FALSE(a.anyDeviceBits(0)) << "sends cleared";
}

TEST_F(OutputDefaults, MoreHeadersWithSendsThanAListHolds) {
    lock_sem(PROD_INV_SEM);
    for (int i = 0; i < 401; ++i) {
        char name[13];
        std::snprintf(name, sizeof name, "H%03d", i);
        nalo::ProductInvHeader h = header(PROD_PPI, name);
        ASSERT_TRUE(h.isValid()) << i;
        // A pending flag alone, without device bits, makes a header count as one with sends.
        h.setDevicePending(0);
    }
    unlock_sem(PROD_INV_SEM);
    nalo_test::ReportCapture capture;
    // Too many headers do not fail the save. The first 400 are written in order, H000 to H399,
    // H400 is left out, and one report carries the limit.
    EXPECT_EQ(save_product_defaults("MANY"), STATUS_OK);
    const auto reports = capture.of(POM_TOO_MANY_HEADER_SAVES);
    ASSERT_EQ(reports.size(), 1u);
    ASSERT_EQ(reports[0].numbers.size(), 1u);
    EXPECT_EQ(reports[0].numbers[0], 400);
    pom_save_sends_list* list = new pom_save_sends_list;
    ASSERT_EQ(pom_sends_read("MANY", list), STATUS_OK);
    EXPECT_STREQ(list->Sends[0].sPName, "H000");
    EXPECT_STREQ(list->Sends[399].sPName, "H399");
    delete list;
}

TEST_F(OutputDefaults, DeviceAndWebBlocks) {
    ASSERT_EQ(save_product_defaults("SET2"), STATUS_OK);
    const std::string before = read_whole(dir_ + "SET2.pom_options");
    // Indexes outside the blocks, such as 200 or -2, do nothing and still return STATUS_OK; -1 is
    // valid and selects the web block.
    EXPECT_EQ(load_device_options(200), STATUS_OK);
    EXPECT_EQ(save_device_options(-2), STATUS_OK);
    EXPECT_EQ(read_whole(dir_ + "SET2.pom_options"), before) << "nothing changed";

    live()->device[4].VadOptions.imax_vel = 4321;
    live()->device[5].VadOptions.imax_vel = 5555;  // not saved
    // Only block 4 is replaced in the file of the loaded set, SET2. Block 5 keeps its earlier
    // saved value there, so loading it gives neither 5555 nor the 2 set below.
    ASSERT_EQ(save_device_options(4), STATUS_OK);
    live()->device[4].VadOptions.imax_vel = 1;
    live()->device[5].VadOptions.imax_vel = 2;
    ASSERT_EQ(load_device_options(4), STATUS_OK);
    EXPECT_EQ(live()->device[4].VadOptions.imax_vel, 4321u);
    ASSERT_EQ(load_device_options(5), STATUS_OK);
    EXPECT_NE(live()->device[5].VadOptions.imax_vel, 5555u);

    live()->web_device.VadOptions.imax_vel = 777;
    ASSERT_EQ(save_device_options(-1), STATUS_OK);
    live()->web_device.VadOptions.imax_vel = 0;
    ASSERT_EQ(load_device_options(-1), STATUS_OK);
    // Without web display options enabled the reader clears the web
    // block's product entries, not its VAD limits.
    EXPECT_EQ(live()->web_device.VadOptions.imax_vel, 777u);

    // The file named by the loaded name is gone: the failure is returned.
    std::remove((dir_ + "SET2.pom_options").c_str());
    EXPECT_TRUE(is_errno_status(load_device_options(4), ENOENT));
    // Saving one block needs the existing file, because the other blocks are kept from it; with
    // the file gone it fails rather than creating a new one.
    EXPECT_TRUE(is_errno_status(save_device_options(4), ENOENT));
    // Neither failed call touches the live block, which still has the value loaded before.
    EXPECT_EQ(live()->device[4].VadOptions.imax_vel, 4321u);
}

}  // namespace
