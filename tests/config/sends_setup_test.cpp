// The product output sends list: entries in use with gaps, the aliases of
// the older layout and the batch rule, the file name, and the refusals.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "config/sends_setup.h"
#include "config/setup_files.h"
#include "tests/config/config_dir.h"
#include "tests/support/text_helpers.h"

namespace {

using nalo_test::argument_text;
using nalo_test::read_whole;
using nalo_test::write_whole;

// Clears bits 11 to 15 and keeps the rest, so a status that differs from a plain constant only
// there compares equal to it: 0x6A1801 becomes 0x6A0001.
constexpr status_code without_slot(status_code s) { return s & 0xFFFF07FF; }

// Sorted, because readdir promises no order and the tests compare whole lists. A directory that
// cannot be opened gives an empty list, just like an empty one.
std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// ConfigDirTest with NALO_MENU set to the same directory (no trailing "/").
class SendsList : public nalo_test::ConfigDirTest {
protected:
    // dir belongs to the base class, so its SetUp has to run before NALO_MENU can point there.
    void SetUp() override {
        ConfigDirTest::SetUp();
        const char* v = std::getenv("NALO_MENU");
        // Kept apart from the text so that TearDown can tell an unset variable from an empty one.
        // The text is copied before setenv, which may invalidate the pointer from getenv.
        had_menu = v != nullptr;
        if (v) saved_menu = v;
        setenv("NALO_MENU", dir.c_str(), 1);
        // On the heap because 400 entries of 200 devices with four masks each come to more than a
        // megabyte.
        list = std::make_unique<pom_save_sends_list>();
        // Clears any padding as well, which the memcmp over whole lists relies on.
        std::memset(list.get(), 0, sizeof *list);
    }
    void TearDown() override {
        if (had_menu)
            setenv("NALO_MENU", saved_menu.c_str(), 1);
        else
            unsetenv("NALO_MENU");
        ConfigDirTest::TearDown();
    }

    // Fills entry k as a product configuration in use.
    void use(int k, std::uint32_t ptype, const char* name) {
        pom_save_sends& e = list->Sends[k];
        e.iPType = ptype;
        std::snprintf(e.sPName, sizeof e.sPName, "%s", name);
        for (int d = 0; d < POM_SENDS_DEVICES; ++d) {
            // Sets one of the four masks per device: device 0 gets 0x80000001 in mask 0, device 1
            // gets 0x40000000 in mask 1, and device 31 starts the pattern again in mask 3. The
            // shift stays at 30 or less, so the value is never zero.
            e.Device[d].iOutputMask[d % 4] = 0x80000001u >> (d % 31);
            // The parity includes k, so neighbouring entries hold opposite flags. Entry 399,
            // device 199 gives 598 & 1 = 0, the value looked for in the written text.
            e.Device[d].iHeadFlags = static_cast<std::uint8_t>((d + k) & 1);
        }
    }

    std::unique_ptr<pom_save_sends_list> list;
    bool had_menu = false;
    std::string saved_menu;
};

TEST_F(SendsList, EntriesInUseRoundTripAroundAFreeOne) {
    use(0, 1, "PPI_A");
    use(2, 40, "TOPS_FULL_NAME_");
    use(399, 7, "LAST");
    // A free entry with stray contents is neither written nor read back.
    list->Sends[1].Device[3].iOutputMask[0] = 99;
    std::snprintf(list->Sends[1].sPName, 16, "%s", "GONE");
    ASSERT_EQ(pom_sends_write("SUMMER", list.get()), STATUS_OK);

    const std::string text = read_whole(dir + "/SUMMER.pom_headers");
    // rfind with position 0 can match only at the start, so this is a prefix test. 2147483649 is
    // the 0x80000001 that use() gives device 0.
    EXPECT_EQ(text.rfind("pom_save_sends_list.Sends[0].iPType = 1\npom_save_sends_list.Sends[0].sPName = \"PPI_A\"\n"
                         "pom_save_sends_list.Sends[0].Device[0].iOutputMask[0] = 2147483649\n",
                         0),
              0u);
    EXPECT_EQ(text.find("Sends[1]."), std::string::npos);
    EXPECT_NE(text.find("pom_save_sends_list.Sends[399].Device[199].iHeadFlags = 0\n"), std::string::npos);
    EXPECT_EQ(text.find("iOutput["), std::string::npos) << "aliases are never written";
    std::size_t lines = 0;
    for (char c : text) lines += c == '\n';
    // Three entries in use, each with two lines of its own and five per device (four masks and the
    // flags): 3 * 1002 = 3006.
    EXPECT_EQ(lines, 3u * (2 + 200 * 5));

    auto back = std::make_unique<pom_save_sends_list>();
    // A non-zero fill, so that a byte the reader fails to set shows up in the comparison below.
    std::memset(back.get(), 0x77, sizeof *back);
    ASSERT_EQ(pom_sends_read("SUMMER", back.get()), STATUS_OK);
    // The stray values were not written, so the expected list must have this entry empty before
    // the comparison.
    list->Sends[1] = pom_save_sends{};
    EXPECT_EQ(std::memcmp(back.get(), list.get(), sizeof *list), 0);
}

TEST_F(SendsList, TheOldLayoutsAliasesAndTheBatchRule) {
    // The aliases are read after the devices: within one batch they win.
    write_whole(dir + "/OLD.pom_headers",
                "pom_save_sends_list.Sends[3].iPType = 5\n"
                "pom_save_sends_list.Sends[3].iOutput[5] = 7\n"
                "pom_save_sends_list.Sends[3].Device[5].iOutputMask[0] = 9\n"
                "pom_save_sends_list.Sends[3].iOutput[23] = 4294967295\n"
                "pom_save_sends_list.Sends[3].iHeadFlags[0] = 1\n");
    ASSERT_EQ(pom_sends_read("OLD", list.get()), STATUS_OK);
    const pom_save_sends& e = list->Sends[3];
    // The alias line stands before the device line in the file and still wins with 7 over 9, so
    // line order does not decide within a batch.
    EXPECT_EQ(e.Device[5].iOutputMask[0], 7u);
    EXPECT_EQ(e.Device[23].iOutputMask[0], 4294967295u);
    EXPECT_EQ(e.Device[4].iOutputMask[0], 0u);
    // One iHeadFlags[0] line sets devices 0 to 23; devices from 24 on keep their default.
    for (int d = 0; d < POM_SENDS_DEVICES; ++d) EXPECT_EQ(e.Device[d].iHeadFlags, d < 24 ? 1 : 0) << d;
    EXPECT_EQ(list->Sends[2].Device[0].iHeadFlags, 0);

    // A later batch wins over an alias of an earlier one.
    std::string text = "pom_save_sends_list.Sends[0].iPType = 2\npom_save_sends_list.Sends[0].iOutput[1] = 7\n";
    // With the two lines above, 150 lines come before the last one, which puts it in a later batch
    // than the alias it overrides.
    for (int k = 0; k < 148; ++k)
        text += "pom_save_sends_list.Sends[1].Device[" + std::to_string(k) + "].iOutputMask[2] = 3\n";
    text += "pom_save_sends_list.Sends[0].Device[1].iOutputMask[0] = 11\n";
    write_whole(dir + "/BATCH.pom_headers", text);
    ASSERT_EQ(pom_sends_read("BATCH", list.get()), STATUS_OK);
    EXPECT_EQ(list->Sends[0].Device[1].iOutputMask[0], 11u);
    EXPECT_EQ(list->Sends[1].Device[147].iOutputMask[2], 3u);
}

TEST_F(SendsList, FreeEntriesAreNotCheckedButEveryEntryDefaults) {
    // iPType is still 0 here, which is what makes the entry free; the 9 would be out of range in
    // an entry in use.
    list->Sends[4].Device[0].iHeadFlags = 9;  // free: passed by
    list->Sends[6].iPType = 41;
    list->Sends[6].Device[199].iHeadFlags = 2;
    char* buffer = nullptr;
    std::size_t size = 0;
    std::FILE* f = open_memstream(&buffer, &size);
    const status_code s = pom_sends_lim("pom_save_sends_list", list.get(), LIM_CHECK, f);
    // The stream must be closed before buffer and size are read, since open_memstream brings them
    // up to date only on a flush or close. The buffer then belongs to the test, which frees it.
    std::fclose(f);
    EXPECT_EQ(std::string(buffer, size),
              "pom_save_sends_list.Sends[6].iPType = 41  (range 0 to 40)\n"
              "pom_save_sends_list.Sends[6].Device[199].iHeadFlags = 2  (range 0 to 1)\n");
    std::free(buffer);
    EXPECT_EQ(without_slot(s), LIM_OUT_OF_RANGE);
    EXPECT_EQ(pom_sends_lim("pom_save_sends_list", list.get(), LIM_MAXIMUM, nullptr), STATUS_OK);
    // Entry 4 was free and still receives the maximum: setting values covers free entries, while
    // checking passes them by.
    EXPECT_EQ(list->Sends[4].iPType, 40u);
    EXPECT_EQ(list->Sends[4].Device[0].iOutputMask[3], 4294967295u);
    EXPECT_EQ(without_slot(pom_sends_lim("pom_save_setup", list.get(), LIM_DEFAULT, nullptr)), LIM_UNKNOWN_STRUCTURE);
}

TEST_F(SendsList, TheFileNameIsCutAndRefusedWithASlash) {
    use(10, 3, "X");
    const std::string name70(70, 'N');
    ASSERT_EQ(pom_sends_write(name70.c_str(), list.get()), STATUS_OK);
    const std::string file = std::string(60, 'N') + POM_SENDS_SUFFIX;
    EXPECT_EQ(files_in(dir), std::vector<std::string>{file});
    auto back = std::make_unique<pom_save_sends_list>();
    // These 67 characters are cut to the same 60 as on writing, so the read finds the file saved
    // under the 70-character name.
    ASSERT_EQ(pom_sends_read((std::string(60, 'N') + "ignored").c_str(), back.get()), STATUS_OK);
    EXPECT_EQ(back->Sends[10].iPType, 3u);

    // '/' is refused before any file is named: nothing written or read.
    write_whole(dir + "/sub.pom_headers", "pom_save_sends_list.Sends[0].iPType = 9\n");
    for (const char* bad : {"../sub", "a/b", "/tmp/x"}) {
        SCOPED_TRACE(bad);
        status_code s = pom_sends_write(bad, list.get());
        EXPECT_TRUE(is_errno_status(s, EINVAL));
        EXPECT_EQ(argument_text(s), bad);
        // Without this fill, the zeros checked below could be left over from an earlier read
        // instead of being set by the refused one.
        std::memset(back.get(), 0x55, sizeof *back);
        s = pom_sends_read(bad, back.get());
        EXPECT_TRUE(is_errno_status(s, EINVAL));
        EXPECT_EQ(back->Sends[0].iPType, 0u) << "the list holds its defaults";
        EXPECT_EQ(back->Sends[399].Device[199].iHeadFlags, 0);
    }
    // The two files are the one with the cut name and sub.pom_headers; the refused writes added
    // none.
    EXPECT_EQ(files_in(dir).size(), 2u);
}

TEST_F(SendsList, UnsetMenuDirectoryAndMissingFile) {
    use(0, 1, "A");
    status_code s = pom_sends_read("NONE", list.get());
    EXPECT_TRUE(is_errno_status(s, ENOENT));
    EXPECT_EQ(argument_text(s), dir + "/NONE.pom_headers");
    EXPECT_EQ(list->Sends[0].iPType, 0u);

    unsetenv("NALO_MENU");
    // The failed read above reset the entry, so it is filled again to give the last read something
    // to clear.
    use(0, 1, "A");
    s = pom_sends_write("A", list.get());
    EXPECT_EQ(without_slot(s), SETUP_ENV_UNDEFINED);
    EXPECT_EQ(argument_text(s), "NALO_MENU");
    s = pom_sends_read("A", list.get());
    EXPECT_EQ(without_slot(s), SETUP_ENV_UNDEFINED);
    EXPECT_EQ(list->Sends[0].iPType, 0u);
    // A write refused for want of a directory must not fall back to another name here.
    EXPECT_TRUE(files_in(dir).empty());
}

}  // namespace
