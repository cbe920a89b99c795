// Overlay and catchment inventories as the suite's builder writes them
// (nalo_suite build-inventories), each mapped in a forked child because the
// maps library remembers what it mapped for the life of the process. Files
// cut, corrupt or rewritten after mapping never reach a reader; the maps
// library's message table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "maps/catchments.h"
#include "maps/maps_messages.h"
#include "maps/overlays.h"
#include "services/imap.h"
#include "tests/maps/overlay_fixture.h"
#include "tests/support/child_capture.h"

namespace {

using nalo_test::run_captured;

// Runs the suite's builder over a small set of overlay, icon and catchment sources, then maps the
// resulting inventory files in child processes and compares them with what those sources should
// yield. SetUp lays down the sources, so a test must build first and map afterwards; parent and
// child share only the files and the environment. Each child lambda returns 0 for success and a
// nonzero number for a failed check, which the parent sees as the status. The refusal tests start
// from a good inventory and damage one thing at a time, so a refusal can be traced to that change.
class Inventories : public MapsTest {
protected:
    // The other tests count on these contents: two overlays, two icon names and two catchment
    // files. Adding a source here shifts the expected counts, slots and heap sizes below.
    void SetUp() override {
        dirs.write_overlay("airport.gif", "GIF89a");
        dirs.write_overlay("church.gif", "GIF89a");
        dirs.write_overlay("coast.ovr",
                           "PROJECTION LATLON\nLAYER_COLOR coast overlay3\nLAYER coast\n10 50\n11 51\n"
                           "ICON 10 50 airport.gif\n");
        // Names coast again after rivers. The layer table is shared by the whole inventory, so
        // coast keeps slot 0 from coast.ovr and rivers takes slot 1, although this file mentions
        // rivers first.
        dirs.write_overlay("rivers.ovr", "LAYER rivers\nPROJECTION LATLON\n1 1\nLAYER coast\n2 2\n");
        // Gives two catchments from one file, Seven with three points and Three with two. The
        // LABEL pair is not a point, so it must not raise those counts.
        dirs.write_overlay("basins.cat", "DRAW_CENTER 10 50\nSTART 7 Seven\nLABEL 10 50\n10 50\n11 50\n11 51\n"
                                         "START 3 Three\nLABEL 1 1\n12 52\n12 53\n");
        dirs.write_overlay("lakes.cat", "START 1 Lake\nLABEL 1 1\n1 1\n");
    }
    // The directory already ends in '/', so the file name follows directly. The name is spelled
    // out here rather than asked of the library, which lets TempDirectoryRules compare the two.
    std::string overlay_path(const std::string& name) const { return dirs.temp() + "OverlayInventory." + name; }
    std::string catch_path() const { return dirs.temp() + "CatchInventory.dat"; }
};

TEST_F(Inventories, OverlayInventoryAsBuilt) {
    ASSERT_EQ(dirs.build_inventories("snalo"), 0) << dirs.build_output();
    const auto r = run_captured([] {
        const OverlayInventory* inv = OverlayInventoryMap("snalo");
        if (!inv) return 1;
        if (inv->count != 2) return 2;
        // Record names are compared as 12 bytes padded with blanks, so the padding is checked
        // along with the name.
        if (std::memcmp(inv->records[0].name, "coast       ", 12) != 0) return 3;
        if (std::memcmp(inv->records[1].name, "rivers      ", 12) != 0) return 4;
        // The ICON line of coast.ovr is counted among the texts, not the points, hence two points
        // and one text.
        if (inv->records[0].points.count != 2 || inv->records[0].texts.count != 1) return 5;
        if (std::strcmp(inv->tables.layers[0].name, "coast") != 0 || inv->tables.layers[0].colour_kind != 2) return 6;
        if (std::strcmp(inv->tables.layers[1].name, "rivers") != 0) return 7;
        if (std::strcmp(inv->tables.icons[0].file, "airport.gif") != 0) return 8;
        if (std::strcmp(inv->tables.icons[1].file, "church.gif") != 0) return 9;
        // The builder field must be zero in every byte.
        for (unsigned char b : inv->builder)
            if (b) return 10;
        // A repeated call must hand back the same pointer, not a second copy.
        if (OverlayInventoryMap("snalo") != inv) return 11;
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

// A second name never gets the first one's inventory.
TEST_F(Inventories, RememberedPerName) {
    // The inventory "first" is built before roads.ovr exists and "second" after it, so they differ
    // in count, 2 against 3, and a mix-up shows.
    ASSERT_EQ(dirs.build_inventories("first"), 0) << dirs.build_output();
    dirs.write_overlay("roads.ovr", "LAYER roads\n");
    ASSERT_EQ(dirs.build_inventories("second"), 0) << dirs.build_output();
    // All the names are asked for in one child, because only a single process can show that one
    // name's result does not answer for another. "third" was never built and must give null even
    // with two inventories already held.
    const auto r = run_captured([] {
        const OverlayInventory* a = OverlayInventoryMap("first");
        const OverlayInventory* b = OverlayInventoryMap("second");
        const OverlayInventory* none = OverlayInventoryMap("third");
        if (!a || !b || none) return 1;
        if (a->count != 2 || b->count != 3) return 2;
        if (OverlayInventoryMap("first") != a || OverlayInventoryMap("second") != b) return 3;
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Inventories, TwentyOverlaysAtMost) {
    // With the two overlays from SetUp this makes 23 files. The builder still exits with 0,
    // reports the excess and keeps 20.
    for (int i = 0; i < 21; ++i) dirs.write_overlay("o" + std::to_string(100 + i) + ".ovr", "LAYER l\n");
    ASSERT_EQ(dirs.build_inventories("snalo"), 0);
    EXPECT_NE(dirs.build_output().find("Exceeded overlay file count"), std::string::npos);
    const auto r = run_captured([] {
        const OverlayInventory* inv = OverlayInventoryMap("snalo");
        return inv && inv->count == 20 ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Inventories, UnsoundOverlayInventoriesAreRefused) {
    ASSERT_EQ(dirs.build_inventories("snalo"), 0);
    // Kept in memory as the base of every case; the damaged bytes go to the name "bad", so the
    // good file stays as it was.
    const std::string good = nalo_test::read_whole(overlay_path("snalo"));
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"cut short", good.substr(0, good.size() - 1)},
        {"empty", std::string()},
        {"count 21", [&] {
             std::string b = good;
             const std::int32_t n = 21;
             // The count is overwritten in place as four bytes in the machine's own order, because
             // the file is read as an image of the struct. 21 is one more than the 20 overlays an
             // inventory may hold.
             std::memcpy(b.data() + offsetof(OverlayInventory, count), &n, 4);
             return b;
         }()},
        {"negative count", [&] {
             std::string b = good;
             const std::int32_t n = -1;
             std::memcpy(b.data() + offsetof(OverlayInventory, count), &n, 4);
             return b;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        nalo_test::write_whole(overlay_path("bad"), c.bytes);
        // Each case gets a new child, so nothing remembered under "bad" from an earlier case can
        // answer for this one.
        const auto r = run_captured([] { return OverlayInventoryMap("bad") == nullptr ? 0 : 1; });
        EXPECT_EQ(r.status, 0);
        EXPECT_FALSE(r.err.empty());  // reported
    }
}

// The reader keeps its own copy: a file cut or rewritten after it was read
// changes nothing and faults nothing, with the OS mapping switched on too.
TEST_F(Inventories, CutAfterMappingNeverCrashes) {
    ASSERT_EQ(dirs.build_inventories("snalo"), 0);
    const std::string opath = overlay_path("snalo"), cpath = catch_path();
    const auto r = run_captured([&] {
        // Must come before the first map call to have an effect on it. Reading a shared file
        // mapping beyond the end of a truncated file raises SIGBUS, which would kill the child in
        // the loops below.
        imap_use_mmap(1);
        const OverlayInventory* inv = OverlayInventoryMap("snalo");
        std::size_t size = 0;
        const CatchInventory* cat = CatchInventoryMap(&size);
        if (!inv || !cat) return 1;
        if (::truncate(opath.c_str(), 0) != 0 || ::truncate(cpath.c_str(), 100) != 0) return 2;
        unsigned sum = 0;
        // Touches every byte of both inventories, so a page that had gone with the file would be
        // noticed. The sum is tested afterwards so that the reads have a use.
        for (std::size_t i = 0; i < sizeof *inv; ++i) sum += reinterpret_cast<const unsigned char*>(inv)[i];
        for (std::size_t i = 0; i < size; ++i) sum += reinterpret_cast<const unsigned char*>(cat)[i];
        if (sum == 0) return 3;
        return inv->count == 2 && cat->file_count == 2 && CatchInventoryMap() == cat ? 0 : 4;
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Inventories, TempDirectoryRules) {
    ASSERT_EQ(dirs.build_inventories("snalo"), 0);
    char path[OVERLAY_PATH_SIZE];
    ASSERT_EQ(OverlayInventoryPath(path, "snalo"), STATUS_OK);
    EXPECT_EQ(path, overlay_path("snalo"));
    ASSERT_EQ(CatchInventoryPath(path), STATUS_OK);
    EXPECT_EQ(path, catch_path());
    // Too long a NALO_TEMP is refused, not cut.
    setenv("NALO_TEMP", ("/" + std::string(MAPS_TEMP_DIR_MAX, 't') + "/").c_str(), 1);
    EXPECT_NE(OverlayInventoryPath(path, "snalo"), STATUS_OK);
    EXPECT_NE(CatchInventoryPath(path), STATUS_OK);
    // The map calls must fail as well, rather than open some shortened path.
    auto r = run_captured([] { return OverlayInventoryMap("snalo") == nullptr && CatchInventoryMap() == nullptr ? 0 : 1; });
    EXPECT_EQ(r.status, 0);
    // Unset: "/tmp/" with a report.
    unsetenv("NALO_TEMP");
    r = run_captured([] {
        char p[OVERLAY_PATH_SIZE];
        return OverlayInventoryPath(p, "x") == STATUS_OK && std::strcmp(p, "/tmp/OverlayInventory.x") == 0 ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("NALO_TEMP"), std::string::npos) << r.err;
}

TEST_F(Inventories, CatchInventoryAsBuilt) {
    ASSERT_EQ(dirs.build_inventories("snalo"), 0) << dirs.build_output();
    EXPECT_NE(dirs.build_output().find("    Processing: "), std::string::npos);
    const std::string bytes = nalo_test::read_whole(catch_path());
    const std::size_t file_size = bytes.size();
    // Checks the raw bytes in the parent, apart from any mapping, so a failure here points to the
    // builder or the check and not to the reader.
    EXPECT_TRUE(catch_inventory_sound(bytes.data(), bytes.size()));
    const auto r = run_captured([&] {
        std::size_t size = 0;
        const CatchInventory* inv = CatchInventoryMap(&size);
        if (!inv || size != file_size) return 1;
        if (inv->file_count != 2) return 2;
        // Each catchment takes 64 bytes plus 32 for each point: 160 for Seven, 128 for Three and
        // 96 for Lake, 384 in all.
        const std::uint32_t heap = (64 + 3 * 32) + (64 + 2 * 32) + (64 + 32);
        if (inv->heap_size != heap || inv->total_size != heap + 83056) return 3;
        const auto* h = reinterpret_cast<const unsigned char*>(inv) + CATCH_HEAD_SIZE;
        // One bit for each catchment found with the right point count, 1 + 2 + 4 = 7, so the order
        // of files and records does not matter.
        int seen = 0;
        for (int f = 0; f < inv->file_count; ++f) {
            const catch_file_record& rec = inv->files[f];
            for (std::uint32_t i = 0; i < rec.count; ++i) {
                // Offsets count from 1 at the start of the heap, so 1 is the first record and 0
                // can never be a valid one.
                const auto* c = reinterpret_cast<const catch_record*>(h + rec.offsets[i] - 1);
                if (std::strcmp(c->name, "Three") == 0 && c->count == 2) seen |= 1;
                if (std::strcmp(c->name, "Seven") == 0 && c->count == 3) seen |= 2;
                if (std::strcmp(c->name, "Lake") == 0 && c->count == 1) seen |= 4;
            }
        }
        return seen == 7 ? 0 : 4;
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Inventories, UnsoundCatchInventoriesAreRefused) {
    ASSERT_EQ(dirs.build_inventories("snalo"), 0);
    const std::string good = nalo_test::read_whole(catch_path());
    ASSERT_GT(good.size(), CATCH_HEAD_SIZE);
    // Returns a fresh copy with four bytes replaced, so damage from one case never carries over to
    // the next.
    auto with = [&](std::size_t offset, std::uint32_t value) {
        std::string b = good;
        std::memcpy(b.data() + offset, &value, 4);
        return b;
    };
    const std::size_t files = offsetof(CatchInventory, file_count), heap = offsetof(CatchInventory, heap_size);
    // These are offsets within one file record but serve as offsets into the whole file, so they
    // reach files[0] only while the records stand first in CatchInventory.
    const std::size_t count0 = offsetof(catch_file_record, count), offset0 = offsetof(catch_file_record, offsets);
    // The size of the good file covers head and heap, so as a heap size or an offset it lies past
    // the heap. Offset 5 means 4 bytes into the heap, which is misaligned. For the huge count, 64
    // + 0x7FFFFFFF * 32 wraps to 32 in 32-bit arithmetic and would seem to fit, so the check must
    // not wrap.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"head cut short", good.substr(0, CATCH_HEAD_SIZE - 1)},
        {"heap cut short", good.substr(0, good.size() - 8)},
        {"21 files", with(files, 21)},
        {"negative file count", with(files, 0xFFFFFFFFu)},
        {"heap larger than read", with(heap, static_cast<std::uint32_t>(good.size()))},
        {"1025 catchments", with(count0, 1025)},
        {"offset 0", with(offset0, 0)},
        {"offset past the heap", with(offset0, static_cast<std::uint32_t>(good.size()))},
        {"misaligned offset", with(offset0, 5)},
        {"point count past the heap", with(CATCH_HEAD_SIZE + offsetof(catch_record, count), 1000)},
        {"huge point count", with(CATCH_HEAD_SIZE + offsetof(catch_record, count), 0x7FFFFFFF)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(catch_inventory_sound(c.bytes.data(), c.bytes.size()));
        // The catchment inventory has one fixed name, so each case overwrites the real file; the
        // good bytes live on in memory.
        nalo_test::write_whole(catch_path(), c.bytes);
        const auto r = run_captured([] { return CatchInventoryMap() == nullptr ? 0 : 1; });
        EXPECT_EQ(r.status, 0);
    }
    // A missing file is refused the same way, once.
    ::unlink(catch_path().c_str());
    const auto r = run_captured([] { return CatchInventoryMap() == nullptr && CatchInventoryMap() == nullptr ? 0 : 1; });
    EXPECT_EQ(r.status, 0);
}

TEST(MapsMessages, FacilityTable) {
    // This test has no fixture to register the table, so it does so itself.
    MapsMessagesInit();
    // The upper part of a status picks the facility and the low part the message. Unused numbers,
    // number 0 and another facility's status must all give null rather than a neighbouring text.
    const struct {
        status_code status;
        const char* text;
    } cases[] = {
        {0x720001, "Problem opening overlay file"},
        {0x720801, "Problem opening overlay file"},  // slot bits ignored
        {0x720003, "Duplicate catchment %d defined"},
        {0x72000A, "Error reading icon file '%s'"},
        {0x72000C, "Overlay file contains too many layers"},
        {0x720018, "Overlay file contains too many Gif Files"},
        {0x720024, "Surface height file syntax error"},
        {0x72000D, nullptr},
        {0x720012, nullptr},
        {0x72001D, nullptr},
        {0x720025, nullptr},
        {0x720000, nullptr},
        {0x730001, nullptr},
    };
    for (const auto& c : cases) {
        const char* t = MapsMessageText(c.status);
        if (c.text)
            EXPECT_STREQ(t, c.text) << std::hex << c.status;
        else
            EXPECT_EQ(t, nullptr) << std::hex << c.status;
    }
    const message_value number = make_message_value(5);
    EXPECT_STREQ(message_to_text(0x720005, 1, &number), "No label point for catchment 5 defined");
    // A number without a text falls back to a generic line holding both parts in decimal: 0x0D is
    // 13 and 0x72 is 114.
    const std::string missing = message_to_text(0x72000D, 0, nullptr);
    EXPECT_NE(missing.find("message #13, Facility #114"), std::string::npos) << missing;
}

}  // namespace
