// Catchment files: keyword abbreviations, duplicates, missing labels, empty
// catchments, START numbers without a slot, many small catchments, and the
// inventory of up to 20 files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "maps/catchments.h"
#include "maps/maps_messages.h"
#include "services/data_types.h"
#include "tests/maps/overlay_fixture.h"
#include "tests/support/child_capture.h"
#include "tests/support/ipc_fixture.h"

namespace {

// Writes catchment files as text, has them parsed and inspects the records that come back.
// Coordinates are written in degrees and returned in radians, which is what this factor is for.
// The parser hands out a head with offsets, ordered by catchment number, and one block of memory
// holding each record followed directly by its points. The read helper copies that block into a
// vector and frees the original, so single-file tests own no raw memory, while the inventory tests
// call the builder directly and free its block themselves.
constexpr double DEG = GEO_PI / 180;

// One parsing result; line is where the parser stopped, and heap stays empty if no block was
// handed out.
struct catch_file {
    status_code status = 0;
    catch_file_record record{};
    std::vector<unsigned char> heap;
    int line = 0;

    // Entries count from 1, so entry 1 is byte 0 and entry 0 would point before the block. The
    // bytes are copied out because the block is a plain byte array; the range is not checked.
    catch_record at(std::uint32_t entry) const {
        catch_record r{};
        std::memcpy(&r, heap.data() + entry - 1, sizeof r);
        return r;
    }
    // Points follow their record without a gap: for entry 1, point 2 begins at byte 64 + 2 * 32 =
    // 128.
    catch_point point(std::uint32_t entry, int i) const {
        catch_point p{};
        std::memcpy(&p, heap.data() + entry - 1 + sizeof(catch_record) + i * sizeof p, sizeof p);
        return p;
    }
};

class CatchFile : public MapsTest {
protected:
    catch_file read(const std::string& text, const std::string& file = "basins.cat") {
        dirs.write_overlay(file, text);
        catch_file c;
        void* heap = nullptr;
        std::uint32_t size = 0;
        // The file is written to the overlay directory but named here without a path, so the
        // parser has to find it there.
        c.status = ReadCatchFile(file.c_str(), &c.record, &heap, &size, &c.line);
        if (heap) c.heap.assign(static_cast<unsigned char*>(heap), static_cast<unsigned char*>(heap) + size);
        // Done on every path, since free accepts a null pointer.
        std::free(heap);
        return c;
    }
};

// A word may be shorter or longer than its keyword. One letter can settle a clash: S alone means
// SIZE, while ST already means START. Numbers and unknown words give 0.
TEST(CatchKeywords, PrefixRules) {
    const struct {
        const char* word;
        int keyword;
    } cases[] = {
        {"START", CATCH_START}, {"STA", CATCH_START},   {"ST", CATCH_START},       {"S", CATCH_SIZE},
        {"SI", CATCH_SIZE},     {"POINTS", CATCH_POINT}, {"P", CATCH_POINT},       {";", CATCH_COMMENT},
        {";;note", CATCH_COMMENT}, {"E", CATCH_END},    {"ENDING", CATCH_END},     {"W", CATCH_WARNING},
        {"L", CATCH_LABEL},     {"D", CATCH_DRAW_CENTER}, {"12.5", 0},            {"-3", 0},
        {"X", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(catch_keyword_lookup(c.word), c.keyword) << c.word;
}

TEST_F(CatchFile, CatchmentsLabelsAndOrder) {
    // Has to exist before the file is read, or the reports would be missed.
    nalo_test::ReportCapture reports;
    const catch_file c = read(
        "; basins of the valley\n"
        "DRAW_CENTER 10 50\n"
        "START 7 Upper\n"
        "LABEL 10.5 50.5\nSIZE 12\nWARNING 25\n"
        "10 50\nPOINT 11 50\nPOINTS 11 51\n"
        "STA 3 \"A very long catchment name\"\n"
        "12 52\n"
        "START 5 Empty\n"
        "START 3 Again\n"
        "1 1\n"
        "ST 9\n"
        "size\nwarning\n"
        "2 2\n");
    ASSERT_EQ(c.status, STATUS_OK) << std::hex << c.status;
    EXPECT_STREQ(c.record.name, "basins");
    // The file gives longitude before latitude, so "10 50" is latitude 50.
    EXPECT_DOUBLE_EQ(c.record.centre_lat, 50 * DEG);
    EXPECT_DOUBLE_EQ(c.record.centre_lon, 10 * DEG);
    // 3, 7 and 9 in ascending number; 5 was empty, the second 3 a duplicate.
    ASSERT_EQ(c.record.count, 3u);
    const catch_record r3 = c.at(c.record.offsets[0]), r7 = c.at(c.record.offsets[1]), r9 = c.at(c.record.offsets[2]);
    EXPECT_EQ(r3.number, 3u);
    EXPECT_EQ(r7.number, 7u);
    EXPECT_EQ(r9.number, 9u);
    // The name is cut to 15 characters; strnlen keeps the read inside the 16-byte field even
    // without a NUL.
    EXPECT_EQ(std::string(r3.name, strnlen(r3.name, 16)), "A very long cat");
    EXPECT_STREQ(r7.name, "Upper");
    EXPECT_STREQ(r9.name, "Default");
    // The three points were written bare, with POINT and with POINTS, and all count alike.
    EXPECT_EQ(r7.count, 3u);
    EXPECT_EQ(r7.label_size, 12);
    EXPECT_DOUBLE_EQ(r7.label.lat, 50.5 * DEG);
    EXPECT_DOUBLE_EQ(r7.label.lon, 10.5 * DEG);
    convert_params rain{};
    init_convert_params(&rain, 1000, 0, 500, 0, 0);
    // The 25 of the file is stored as a raw rain level, so it is compared after the same
    // conversion.
    EXPECT_EQ(r7.warning, value_to_raw(DB_RAIN, &rain, 25));
    EXPECT_NE(r7.warning, 0);
    EXPECT_EQ(r3.label_size, CATCH_LABEL_SIZE);  // each catchment starts anew
    EXPECT_EQ(r3.warning, 0);
    EXPECT_DOUBLE_EQ(c.point(c.record.offsets[1], 2).lat, 51 * DEG);
    EXPECT_DOUBLE_EQ(c.point(c.record.offsets[1], 2).lon, 11 * DEG);
    // The heap holds the records in file order, 64 + 32 n bytes each.
    EXPECT_EQ(c.record.offsets[1], 1u);
    // Catchment 7 comes first in the file and takes 64 + 96 = 160 bytes, so catchment 3 starts at
    // entry 161.
    EXPECT_EQ(c.record.offsets[0], 1u + 64 + 3 * 32);
    // 160 + 96 + 96 = 352 bytes: neither the empty catchment 5 nor the duplicate 3 takes up room.
    EXPECT_EQ(c.heap.size(), (64u + 96) + (64 + 32) + (64 + 32));

    ASSERT_EQ(reports.of(MAPS_DUPLICATE_CATCHMENT).size(), 1u);
    EXPECT_EQ(reports.of(MAPS_DUPLICATE_CATCHMENT)[0].numbers.at(0), 3);
    const auto unlabelled = reports.of(MAPS_NO_LABEL_POINT);
    // Catchment 5 has no label either, but being empty it is not reported.
    ASSERT_EQ(unlabelled.size(), 2u);
    EXPECT_EQ(unlabelled[0].numbers.at(0), 3);
    EXPECT_EQ(unlabelled[1].numbers.at(0), 9);
}

TEST_F(CatchFile, Failures) {
    const struct {
        const char* text;
        status_code status;
        int line;
        std::uint32_t kept;  // catchments handed out all the same
    } cases[] = {
        {"; nothing but comments\n;\n", MAPS_EMPTY_CATCHMENTS, 2, 0},
        {"START 1\nSTART 2\n", MAPS_EMPTY_CATCHMENTS, 2, 0},
        {"START 1024\n1 1\n", MAPS_BAD_OVERLAY, 1, 0},
        {"START -1\n1 1\n", MAPS_BAD_OVERLAY, 1, 0},
        {"START 99999999999999999999\n", MAPS_BAD_OVERLAY, 1, 0},
        {"START 2\n1 1\nSTART x\n", MAPS_BAD_OVERLAY, 3, 1},
        {"START\n", MAPS_BAD_OVERLAY, 1, 0},
        {"; a comment long enough for two points\nSTART 2\n1 1\n1 y\n", MAPS_BAD_OVERLAY, 4, 1},
        {"LABEL 1\n", MAPS_BAD_OVERLAY, 1, 0},
        {"DRAW_CENTER a b\n", MAPS_BAD_OVERLAY, 1, 0},
        {"1 1\nEND\n1 x\n", STATUS_OK, 2, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const catch_file f = read(c.text);
        EXPECT_EQ(f.status, c.status) << std::hex << f.status;
        EXPECT_EQ(f.line, c.line);
        EXPECT_EQ(f.record.count, c.kept);
    }
    catch_file_record rec{};
    void* heap = nullptr;
    std::uint32_t size = 0;
    int line = 0;
    // Called directly, because the read helper would create the file first.
    const status_code st = ReadCatchFile("absent", &rec, &heap, &size, &line);
    // The mask leaves out bits 11 to 15 of the status, so just the remaining bits are compared.
    EXPECT_EQ(st & 0xFF07FF, MAPS_FILE_NOT_FOUND);
    EXPECT_EQ(nalo_test::argument_text(st), dirs.overlay() + "absent.cat");
}

// The most points of one catchment follow from the file size (a tenth of
// it); many small catchments together hold far more points than that, and
// more than a heap sized once from the file would take.
TEST_F(CatchFile, PointLimitAndManySmallCatchments) {
    std::string text = "START 1\n";
    for (int i = 0; i < 30; ++i) text += "1 1\n";  // 30 points in 128 bytes: at most 12
    const catch_file big = read(text);
    EXPECT_EQ(big.status, MAPS_TOO_MANY_POINTS);
    EXPECT_EQ(big.line, 1 + 13);

    std::string many;
    for (int n = 0; n < CATCH_SLOTS; ++n) {
        many += "START " + std::to_string(n) + " name" + std::to_string(n) + "\nLABEL 1 1\n";
        // Four bytes of text become 32 bytes in the block, which is how the result outgrows the
        // file.
        for (int i = 0; i < 50; ++i) many += "1 2\n";
    }
    const catch_file c = read(many);
    ASSERT_EQ(c.status, STATUS_OK);
    ASSERT_EQ(c.record.count, static_cast<std::uint32_t>(CATCH_SLOTS));
    EXPECT_EQ(c.heap.size(), CATCH_SLOTS * (64u + 50 * 32));
    // The text is 233300 bytes, so the right side is 32 * 23330 + 98304 = 844864, against 1703936
    // bytes really needed.
    EXPECT_GT(c.heap.size(), 32 * (many.size() / 10) + 98304);
    const catch_record last = c.at(c.record.offsets[CATCH_SLOTS - 1]);
    EXPECT_EQ(last.number, 1023u);
    EXPECT_EQ(last.count, 50u);
}

TEST_F(CatchFile, InventoryOfTwentyFilesAtMost) {
    for (int i = 0; i < 21; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "c%02d.cat", i);
        dirs.write_overlay(name, "START " + std::to_string(i) + "\nLABEL 1 1\n1 1\n2 2\n");
    }
    // Neither this file nor the .txt one may show up in the counts below.
    dirs.write_overlay("broken.cat", "START 1024\n1 1\n");
    dirs.write_overlay("notes.txt", "START 1\n1 1\n");
    auto head = std::make_unique<CatchInventory>();
    void* heap = nullptr;
    std::uint32_t total = 0;
    const auto r = nalo_test::run_captured([&] {
        return BuildCatchInventory(head.get(), &heap, 0, &total) == STATUS_OK ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0);
    // The same in this process, for the results.
    ASSERT_EQ(BuildCatchInventory(head.get(), &heap, 0, &total), STATUS_OK);
    EXPECT_EQ(head->file_count, 20);
    // Each file has one catchment of two points, 64 + 2 * 32 = 128 bytes, 2560 in all.
    EXPECT_EQ(head->heap_size, 20u * (64 + 64));
    EXPECT_EQ(head->total_size, head->heap_size + 83056);
    EXPECT_EQ(total, head->total_size);
    // The offsets run on across files: 1, 129, 257, up to 2433 for the twentieth.
    std::uint64_t expected_offset = 1;
    for (int f = 0; f < 20; ++f) {
        ASSERT_EQ(head->files[f].count, 1u);
        EXPECT_EQ(head->files[f].offsets[0], expected_offset);  // offsets into the whole heap
        expected_offset += 128;
    }
    std::free(heap);

    // Without the variable there is no directory to search, which is an error with one report,
    // unlike the empty directory tested below.
    unsetenv("NALO_OVERLAY");
    nalo_test::ReportCapture reports;
    EXPECT_EQ(BuildCatchInventory(head.get(), &heap, 0, &total), 0x6B004Au);
    EXPECT_EQ(reports.of(0x6B004A).size(), 1u);
}

TEST_F(CatchFile, EmptyInventory) {
    auto head = std::make_unique<CatchInventory>();
    void* heap = nullptr;
    std::uint32_t total = 0;
    ASSERT_EQ(BuildCatchInventory(head.get(), &heap, 0, &total), STATUS_OK);
    EXPECT_EQ(head->file_count, 0);
    EXPECT_EQ(head->heap_size, 0u);
    // With no files the total is the head alone.
    EXPECT_EQ(total, CATCH_HEAD_SIZE);
    std::free(heap);
}

}  // namespace
