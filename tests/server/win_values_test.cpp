// "WIN GRAPH", "WIN RAIN" and "WIN SWS_INFO" over product files put into
// the real product inventory and a temporary product directory: the
// nearest gauge, catchment and station, the older products by the time
// step, broken files answered cleanly, and every in-use count back at 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/site_setup.h"
#include "server/handlers.h"
#include "server/server.h"
#include "server/win_values.h"
#include "services/angles.h"
#include "services/data_types.h"
#include "structures/index_lists.h"
#include "structures/product_config.h"
#include "services/sem.h"
#include "shared_state/nalo_product_inv.h"
#include "shared_state/share_map.h"
#include "structures/nalo_rpc.h"
#include "structures/product_types.h"
#include "tests/products/product_file_writer.h"
#include "tests/support/handler_fixture.h"

namespace {

// Header length in bytes. The record arrays, the compressed station text and the rain pixels that
// these helpers build start at this offset.
constexpr std::size_t HDR = 640;
constexpr std::uint32_t T0 = 36000;  // 10:00 of 2024-03-17

// Copies with memcpy because the byte offsets need not suit the alignment of T. The number of
// bytes written is sizeof v, so plain literals need an explicit T: put(b, at, 1800) would write an
// int of four bytes where a 16-bit field may be meant. There is no range check; the buffer must
// already reach at + sizeof v.
template <class T>
void put(std::vector<unsigned char>& b, std::size_t at, T v) {
    std::memcpy(b.data() + at, &v, sizeof v);
}
template <class T>
T get(const std::vector<unsigned char>& b, std::size_t at) {
    T v;
    std::memcpy(&v, b.data() + at, sizeof v);
    return v;
}

// Turns degrees into a 32-bit binary angle in which a full circle is 2^32, so 90 degrees gives
// 0x40000000. Going through a signed 64-bit integer makes a negative angle wrap modulo 2^32: -90
// degrees becomes 0xC0000000, whereas converting a negative double straight to unsigned would be
// undefined.
std::uint32_t bam(double degrees) {
    return static_cast<std::uint32_t>(static_cast<std::int64_t>(std::llround(degrees / 360.0 * 4294967296.0)));
}

// One gauge record as gage_product writes it. The defaults let a test list just the value; with
// flag 0 in the newest record the answer is built from value, and with 6 it is built from v30 and
// v32.
struct gauge {
    const char* name;
    double lat, lon;
    std::uint16_t value;
    std::uint8_t flag = 0;
    std::uint16_t v30 = 0, v32 = 0;
};

// One catchment record for catch_product. word16 and word44 are named after their byte offsets in
// the 292-byte record; the answer carries them in its own word16 and word36.
struct catchment {
    const char* name;
    double lat, lon;
    std::uint32_t word16;
    std::uint16_t word44;
};

// Builds a bare header with the fields that identify a product: size at 4, type at 24, time at 44,
// name at 74 and site name at 422. The names are padded with spaces, not zeros, so config may have
// at most 12 characters. ALPHA must match the site that SetUp writes into the site table. The
// vector holds HDR bytes whatever size says; the caller extends it.
std::vector<unsigned char> header(std::uint16_t type, const char* config, std::uint32_t second, std::size_t size) {
    std::vector<unsigned char> h(HDR, 0);
    put<std::uint32_t>(h, 4, static_cast<std::uint32_t>(size));
    put<std::uint16_t>(h, 24, type);
    ymds_time t{second, 0, 2024, 3, 17};
    put(h, 44, t);
    std::memset(h.data() + 74, ' ', 12);
    std::memcpy(h.data() + 74, config, std::strlen(config));
    std::memset(h.data() + 422, ' ', 16);
    std::memcpy(h.data() + 422, "ALPHA", 5);
    return h;
}

std::vector<unsigned char> gage_product(std::uint32_t second, const std::vector<gauge>& gauges,
                                        std::uint32_t step = 300) {
    // The final size goes into the header before the buffer is grown to it, so the stored size and
    // the real length agree. The new bytes are zero, which also ends the names that are shorter
    // than their 16-byte field.
    std::vector<unsigned char> b = header(PROD_GAGE, "GAGES", second, HDR + 40 * gauges.size());
    b.resize(HDR + 40 * gauges.size(), 0);
    put<std::uint32_t>(b, 176, step);
    // The count is a signed 16-bit field, separate from the file length. BrokenGaugeFiles
    // overwrites it to make the two disagree.
    put<std::int16_t>(b, 618, static_cast<std::int16_t>(gauges.size()));
    for (std::size_t i = 0; i < gauges.size(); ++i) {
        const std::size_t r = HDR + 40 * i;
        std::memcpy(b.data() + r, gauges[i].name, std::strlen(gauges[i].name));
        put<std::uint32_t>(b, r + 16, bam(gauges[i].lat));
        put<std::uint32_t>(b, r + 20, bam(gauges[i].lon));
        put<std::uint16_t>(b, r + 24, gauges[i].value);
        b[r + 29] = gauges[i].flag;
        put<std::uint16_t>(b, r + 30, gauges[i].v30);
        put<std::uint16_t>(b, r + 32, gauges[i].v32);
    }
    return b;
}

// Builds a catchment product whose records are 292 bytes: 96 values of two bytes start at offset
// 100, and 100 + 192 = 292. The values run from 1000 to 1095, so a shifted or swapped value shows
// up in the answer.
std::vector<unsigned char> catch_product(const std::vector<catchment>& cs) {
    std::vector<unsigned char> b = header(PROD_CATCH, "BASINS", T0, HDR + 292 * cs.size());
    b.resize(HDR + 292 * cs.size(), 0);
    put<std::uint32_t>(b, 180, 2);     // hours
    put<std::uint32_t>(b, 220, 1800);  // seconds
    put<std::uint32_t>(b, 228, 900);   // interval
    put<std::int16_t>(b, 618, static_cast<std::int16_t>(cs.size()));
    for (std::size_t i = 0; i < cs.size(); ++i) {
        const std::size_t r = HDR + 292 * i;
        std::memcpy(b.data() + r, cs[i].name, std::strlen(cs[i].name));
        put<std::uint32_t>(b, r + 16, cs[i].word16);
        put<std::uint32_t>(b, r + 20, bam(cs[i].lat));
        put<std::uint32_t>(b, r + 24, bam(cs[i].lon));
        put<std::uint16_t>(b, r + 44, cs[i].word44);
        for (int v = 0; v < 96; ++v) put<std::uint16_t>(b, r + 100 + 2 * v, static_cast<std::uint16_t>(1000 + v));
    }
    return b;
}

// Builds a station product with its text zlib-compressed. A negative announced stores the true
// text length; any other number is stored as it is, so a test can make the header disagree with
// what the text unpacks to.
std::vector<unsigned char> sws_product(const std::string& text, long long announced = -1) {
    nalo_test::RawProduct r;
    r.type = PROD_SWS;
    r.sws_size = static_cast<std::uint32_t>(announced >= 0 ? announced : static_cast<long long>(text.size()));
    r.body = nalo_test::zlib_compress(text);
    const std::string bytes = nalo_test::raw_product_bytes(r);
    std::vector<unsigned char> b(bytes.begin(), bytes.end());
    std::vector<unsigned char> h = header(PROD_SWS, "STATIONS", T0, b.size());
    // Only the fields the inventory files the product by.
    for (std::size_t at : {24u, 44u, 74u, 422u}) std::memcpy(b.data() + at, h.data() + at, at == 24 ? 2 : 16);
    std::memcpy(b.data() + 74, h.data() + 74, 12);
    return b;
}

// Fixture that files products in the process-wide inventory and writes their bytes to a temporary
// directory. A test calls insert, builds a request, sends it with ask and decodes the payload with
// record_of. TearDown then checks that the requests left no lock or in-use count behind.
class WinValues : public HandlerTest {
protected:
    void SetUp() override {
        HandlerTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // tested here before the shared site table is touched.
        if (HasFatalFailure()) return;
        auto* sites = reinterpret_cast<site_setup*>(share_site_table());
        // Slot 1 is the site that request names in its word 11. It is cleared first so that
        // nothing from an earlier use remains behind the five letters of the name.
        std::memset(&sites->sites[1], 0, sizeof sites->sites[1]);
        std::memcpy(sites->sites[1].site_name16, "ALPHA", 5);
        nalo::ProductInventory::instance().setSiteTable(sites);
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char templ[] = "/tmp/nalo_win_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        dir_ = std::string(templ) + "/";
        // The variable is set before product_dir_reset, so a directory looked up after the reset
        // is the temporary one. TearDown keeps the same order when it removes the variable.
        setenv("NALO_PRODUCT", dir_.c_str(), 1);
        product_dir_reset();
    }
    void TearDown() override {
        EXPECT_FALSE(lock_taken(4));
        // Runs for each record that insert returned. A count left above 0 means that some path
        // through a handler, error paths included, did not give back its use of the product.
        for (auto* r : records_) EXPECT_EQ(r->in_use, 0) << r->file_name;
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
        unsetenv("NALO_PRODUCT");
        product_dir_reset();
        HandlerTest::TearDown();
    }
    // Files the product and writes its bytes (file_bytes, when given,
    // instead: a file that does not match its record).
    product_file_record* insert(const std::vector<unsigned char>& product,
                                const std::vector<unsigned char>* file_bytes = nullptr) {
        // Names run W1, W2 and so on in order of insertion, starting again in each test because
        // the fixture is built anew. LengthsTypesAndMissingFiles relies on this when it removes
        // W2.
        const std::string file = "W" + std::to_string(++files_);
        {
            // The inventory is given product while the disk gets file_bytes. A test can thus file
            // a sound header and let the handler meet different bytes when it opens the file. The
            // inner block closes the stream, so the bytes are written out before the product can
            // be found.
            const auto& bytes = file_bytes ? *file_bytes : product;
            std::ofstream out(dir_ + file, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        ymds_time t = get<ymds_time>(product, 44);
        status_code st = 0;
        // The inventory is shared state, so its semaphore is held for the insertion and released
        // before the checks, which may leave the function early.
        lock_sem(PROD_INV_SEM);
        nalo::ProductInvFile f =
            nalo::ProductInventory::instance().insertNewProductFile(product.data(), file.c_str(), &t, &st);
        unlock_sem(PROD_INV_SEM);
        EXPECT_EQ(st, STATUS_OK) << file;
        if (!f.isValid()) return nullptr;
        records_.push_back(f.record());
        return f.record();
    }
    // The 64- or 72-byte request.
    std::vector<std::uint32_t> request(std::uint32_t type, const char* config, double lat, double lon,
                                       const char* rain = nullptr, std::uint32_t second = T0) {
        // Without a rain name the request has 16 words (64 bytes) and the position sits in words
        // 12 and 13. With one it has 18 words (72 bytes): the rain name takes words 12 to 15 and
        // the position moves to 16 and 17.
        std::vector<std::uint32_t> r(rain ? 18 : 16, 0);
        r[1] = type;
        string_to_words(&r[2], config, static_cast<int>(std::strlen(config) + 1));
        ymd_record t{2024, 3, 17, static_cast<std::int32_t>(second), 0};
        std::memcpy(&r[6], &t, sizeof t);
        r[11] = 1;
        const std::size_t at = rain ? 16 : 12;
        if (rain) string_to_words(&r[12], rain, static_cast<int>(std::strlen(rain) + 1));
        r[at] = bam(lat);
        r[at + 1] = bam(lon);
        return r;
    }
    // The answer's text and payload.
    const nalo_test::sent_packet& ask(const char* command, const std::vector<std::uint32_t>& req, int length = -1) {
        // Clearing first makes the count of one packet belong to this request. Use the returned
        // packet before the next ask, which clears the list again. A negative length stands for
        // the real size of req; the length cases pass their own number to announce a wrong one.
        clear_sent();
        route(std::string("WIN ") + command, "R", req.data(), length < 0 ? static_cast<int>(req.size() * 4) : length);
        static const nalo_test::sent_packet none;
        EXPECT_EQ(sent().size(), 1u);
        return sent().empty() ? none : sent()[0];
    }
    // On a wrong payload size this records a failure and returns a zeroed record, so the copy does
    // not read past a short payload and the test can go on.
    win_graph_record record_of(const nalo_test::sent_packet& p) {
        win_graph_record r{};
        EXPECT_EQ(p.payload.size(), sizeof r);
        if (p.payload.size() == sizeof r) std::memcpy(&r, p.payload.data(), sizeof r);
        return r;
    }

    std::string dir_;
    int files_ = 0;
    std::vector<product_file_record*> records_;
};

// The order matters: SOUTH is at index 1, which the graph test expects in word16. SOUTH alone has
// both flag bits (6 = 4 + 2), EAST has one of them and NORTH none.
const std::vector<gauge> k_gauges = {
    {"NORTH", 61.0, 25.0, 11}, {"SOUTH", 60.0, 25.0, 22, 6, 0x1234, 0x5678}, {"EAST", 60.5, 27.0, 33, 2}};

TEST_F(WinValues, GraphOfAGaugeWithAHistoryWithGaps) {
    insert(gage_product(T0, k_gauges));
    // SOUTH comes first here but second in the newest product, and in the T0 - 900 product it lies
    // at 50 N 5 E. The history therefore has to be found by name, not by index or position.
    insert(gage_product(T0 - 300, {{"SOUTH", 60.0, 25.0, 44, 0, 0x1111, 0x2222}, k_gauges[0]}));
    // T0 - 600 is missing; T0 - 900 has SOUTH later in its list.
    insert(gage_product(T0 - 900, {k_gauges[0], {"SOUTH", 50.0, 5.0, 55, 0, 0x3333, 0x4444}}));
    const auto& p = ask("GRAPH", request(PROD_GAGE, "GAGES", 60.1, 25.1));
    EXPECT_EQ(p.text, "R 9.00.0");
    const win_graph_record r = record_of(p);
    EXPECT_STREQ(std::string(r.name, 16).c_str(), "SOUTH");
    EXPECT_EQ(r.word16, 1u);
    EXPECT_EQ(static_cast<std::uint32_t>(r.latitude), bam(60.0));
    EXPECT_EQ(static_cast<std::uint32_t>(r.longitude), bam(25.0));
    // The flag byte of the chosen gauge is in the high half, here 6 for SOUTH.
    EXPECT_EQ(r.word28, (6u << 16) | 12);
    EXPECT_EQ(r.word32, 300u);
    // With both flag bits set the word is v32 above v30: 0x5678 and 0x1234 give 0x56781234.
    EXPECT_EQ(r.word36, 0x56781234u);
    EXPECT_EQ(r.values[0], 0x56781234u);
    // The newest record's flag byte builds the older words.
    EXPECT_EQ(r.values[1], 0x22221111u);
    // A missing time leaves its slot filled with ones and does not end the history: slot 3, three
    // steps of 300 seconds back, is still read.
    EXPECT_EQ(r.values[2], 0xFFFFFFFFu);
    EXPECT_EQ(r.values[3], 0x44443333u);
    for (int k = 4; k < 96; ++k) EXPECT_EQ(r.values[k], 0xFFFFFFFFu) << k;
}

TEST_F(WinValues, GaugeValueWordsAndNearestRules) {
    // A gauge without both flag bits: its value and 0xFFFF above it.
    insert(gage_product(T0, k_gauges));
    win_graph_record r = record_of(ask("GRAPH", request(PROD_GAGE, "GAGES", 60.5, 26.9)));
    EXPECT_STREQ(std::string(r.name, 16).c_str(), "EAST");
    EXPECT_EQ(r.word28, (2u << 16) | 12);
    EXPECT_EQ(r.values[0], 0xFFFF0000u | 33);
    // Equal ranges: the earlier gauge.
    std::vector<unsigned char> twins = gage_product(T0, {{"FIRST", 60.0, 25.0, 1}, {"SECOND", 60.0, 25.0, 2}});
    // Renaming the product in its header keeps it apart from GAGES, which has the same type and
    // time.
    std::memcpy(twins.data() + 74, "TWINS       ", 12);
    insert(twins);
    r = record_of(ask("GRAPH", request(PROD_GAGE, "TWINS", 10.0, 10.0)));
    EXPECT_STREQ(std::string(r.name, 16).c_str(), "FIRST");
    // An empty product: the empty record.
    std::vector<unsigned char> empty = gage_product(T0, {});
    std::memcpy(empty.data() + 74, "EMPTY       ", 12);
    insert(empty);
    r = record_of(ask("GRAPH", request(PROD_GAGE, "EMPTY", 60.0, 25.0)));
    win_graph_record expect{};
    for (auto& v : expect.values) v = 0xFFFFFFFFu;
    // With no gauges the answer is still a full record: zeros everywhere except for the 96 values,
    // which are filled with ones.
    EXPECT_EQ(std::memcmp(&r, &expect, sizeof r), 0);
}

TEST_F(WinValues, GraphOfACatchment) {
    insert(catch_product({{"UPPER", 62.0, 25.0, 7, 99}, {"LOWER", 60.0, 25.0, 8, 77}}));
    // An older GAGE-like product of the same name would not be read: the
    // catchment answer has no history.
    const win_graph_record r = record_of(ask("GRAPH", request(PROD_CATCH, "BASINS", 60.2, 25.0)));
    EXPECT_STREQ(std::string(r.name, 16).c_str(), "LOWER");
    EXPECT_EQ(r.word16, 8u);
    EXPECT_EQ(static_cast<std::uint32_t>(r.latitude), bam(60.0));
    // The span of 2 hours and 1800 seconds is 9000 seconds, and at an interval of 900 that makes
    // 10.
    EXPECT_EQ(r.word28, (2u * 3600 + 1800) / 900);
    EXPECT_EQ(r.word32, 900u);
    EXPECT_EQ(r.word36, 77u);
    // The stored values have 16 bits and arrive widened to 32 with a zero high half, unlike the
    // gauge words, which carry 0xFFFF there when they have no second value.
    for (int v = 0; v < 96; ++v) EXPECT_EQ(r.values[v], 1000u + v) << v;
}

TEST_F(WinValues, RainWithoutAndWithABrokenRainProduct) {
    insert(gage_product(T0, k_gauges));
    insert(gage_product(T0 - 300, k_gauges));
    // No RAIN1 product is filed yet. The request still succeeds, and the high half of the gauge
    // words stays at 0xFFFF.
    win_graph_record r = record_of(ask("RAIN", request(PROD_GAGE, "GAGES", 61.0, 25.0, "RAIN1H")));
    EXPECT_STREQ(std::string(r.name, 16).c_str(), "NORTH");
    EXPECT_EQ(r.values[0], 0xFFFF0000u | 11);
    EXPECT_EQ(r.values[1], 0xFFFF0000u | 11);
    EXPECT_EQ(r.values[2], 0xFFFFFFFFu);
    // A RAIN1 raster whose sizes do not fit its file gives no radar value.
    std::vector<unsigned char> rain = header(PROD_RAIN1, "RAIN1H", T0, HDR + 8);
    rain.resize(HDR + 8, 0);
    // The header claims 100 x 100 pixels, which at two bytes a pixel need 20000 bytes, while 8
    // follow the header.
    put<std::uint32_t>(rain, 112, 100);
    put<std::uint32_t>(rain, 116, 100);
    insert(rain);
    r = record_of(ask("RAIN", request(PROD_GAGE, "GAGES", 61.0, 25.0, "RAIN1H")));
    EXPECT_EQ(r.values[0], 0xFFFF0000u | 11);
    EXPECT_EQ(r.word36, 0xFFFF0000u | 11);
}

// A 40 x 40 RAIN1 image of 1 km pixels around 45 N 10 E, half-hour span,
// every pixel the code of 4 mm (or only every seventh pixel).
std::vector<unsigned char> rain_product(std::uint32_t second, bool sparse, std::uint16_t* code) {
    // The image body is 40 * 40 * 2 = 3200 bytes, so the whole product has 3840.
    constexpr int side = 40;
    product_hdr h{};
    h.config.x_size = side;
    h.config.y_size = side;
    h.config.x_scale = 100000;
    h.config.y_scale = 100000;
    const std::int16_t span = 1800;
    std::memcpy(h.config.part + 6, &span, 2);
    h.end.latitude = static_cast<std::int32_t>(deg_to_bam32(45.0));
    h.end.longitude = static_cast<std::int32_t>(deg_to_bam32(10.0));
    std::memcpy(h.end.release, "1.0", 3);
    std::vector<unsigned char> b(HDR + 2 * side * side, 0);
    std::memcpy(b.data(), &h, sizeof h);
    const std::vector<unsigned char> filed = header(PROD_RAIN1, "RAIN1H", second, b.size());
    // Copies the identifying fields over the header already built from product_hdr, each with its
    // own width. Copying the whole header instead would wipe the image sizes, scales, span and
    // position.
    for (std::size_t at : {4u, 24u, 44u, 74u, 422u})
        std::memcpy(&b[at], &filed[at], at == 4 ? 4 : at == 24 ? 2 : at == 44 ? 12 : at == 74 ? 12 : 16);
    // The conversion parameters are read from the finished bytes, so this must come after the
    // header has been copied into b. The code for 4 mm depends on them, which is why it is handed
    // back to the caller.
    convert_params p{};
    convert_params_from_record(&p, b.data() + 332, 0);
    *code = static_cast<std::uint16_t>(value_to_raw(37, &p, 4.0));
    for (int i = 0; i < side * side; ++i)
        if (!sparse || i % 7 == 0) std::memcpy(&b[HDR + 2 * static_cast<std::size_t>(i)], code, 2);
    // Pixels that were not given the code stay 0. The sparse image fills indexes 0, 7, 14 and so
    // on, 229 of the 1600.
    return b;
}

TEST_F(WinValues, RainWithItsRadarValue) {
    // Both gauges stand on the centre of the image, and MID wins the tie because it comes first.
    // Its flag is 0, so the low half of the answer is its plain value.
    insert(gage_product(T0, {{"MID", 45.0, 10.0, 5}, {"BOTH", 45.0, 10.0, 6, 6, 1, 2}}));
    insert(gage_product(T0 - 300, {{"MID", 45.0, 10.0, 7}}));
    insert(gage_product(T0 - 600, {{"MID", 45.0, 10.0, 8}}));
    std::uint16_t code = 0;
    const std::vector<unsigned char> rain = rain_product(T0, false, &code);
    insert(rain);
    insert(rain_product(T0 - 300, true, &code));  // too few valid pixels
    convert_params p{};
    convert_params_from_record(&p, rain.data() + 332, 0);
    // A half-hour span doubles the rate; the high half is its code of type 13.
    const std::uint32_t radar = value_to_raw(13, &p, raw_to_value(code, 37, &p) * 2.0) & 0xFFFF;
    // A code of 0xFFFF would look the same as no radar value, and the comparisons below would
    // prove nothing.
    ASSERT_NE(radar, 0xFFFFu);
    const win_graph_record r = record_of(ask("RAIN", request(PROD_GAGE, "GAGES", 45.0, 10.0, "RAIN1H")));
    EXPECT_STREQ(std::string(r.name, 16).c_str(), "MID");
    // The pixels hold 4 mm for half an hour, which is a rate of 8 mm per hour; its code is set
    // above the gauge value 5.
    EXPECT_EQ(r.values[0], (radar << 16) | 5);
    EXPECT_EQ(r.word36, (radar << 16) | 5);
    // The sparse image of this time yields no radar value, but the gauge value 7 is kept. A gap on
    // the radar side does not remove the gauge side.
    EXPECT_EQ(r.values[1], 0xFFFF0000u | 7);
    EXPECT_EQ(r.values[2], 0xFFFF0000u | 8) << "no RAIN1 of that time";
    // GRAPH of the same gauges gives no radar value.
    EXPECT_EQ(record_of(ask("GRAPH", request(PROD_GAGE, "GAGES", 45.0, 10.0))).values[0], 0xFFFF0000u | 5);
}

TEST_F(WinValues, LengthsTypesAndMissingFiles) {
    insert(gage_product(T0, k_gauges));
    struct Case {
        const char* command;
        std::uint32_t type;
        bool rain;
        int length;
        const char* answer;
    };
    // GRAPH and SWS_INFO take 64 bytes and RAIN takes 72; another length answers SIZE and an
    // unsuitable product type PTYPE. The MISSING rows have a good length and type, but GAGES is
    // filed as a gauge product alone, so the name does not match across types.
    const Case cases[] = {
        {"GRAPH", PROD_GAGE, false, 60, "R SIZE 9.00.0"},     {"GRAPH", PROD_GAGE, true, 72, "R SIZE 9.00.0"},
        {"GRAPH", PROD_RAIN1, false, 64, "R PTYPE 9.00.0"},   {"RAIN", PROD_GAGE, false, 64, "R SIZE 9.00.0"},
        {"RAIN", PROD_CATCH, true, 72, "R PTYPE 9.00.0"},     {"SWS_INFO", PROD_SWS, true, 72, "R SIZE 9.00.0"},
        {"SWS_INFO", PROD_GAGE, false, 64, "R PTYPE 9.00.0"}, {"SWS_INFO", PROD_SWS, false, 64, "R MISSING 9.00.0"},
        {"GRAPH", PROD_CATCH, false, 64, "R MISSING 9.00.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + std::to_string(c.type) + " " + std::to_string(c.length));
        const auto& p = ask(c.command, request(c.type, "GAGES", 60.0, 25.0, c.rain ? "X" : nullptr), c.length);
        EXPECT_EQ(p.text, c.answer);
        EXPECT_TRUE(p.payload.empty());
    }
    // A filed product whose file is gone.
    std::vector<unsigned char> gone = gage_product(T0, k_gauges);
    std::memcpy(gone.data() + 74, "GONE        ", 12);
    insert(gone);
    // The record stays in the inventory while its file, the second one inserted, disappears.
    // Lookup succeeds and opening fails, and the answer is the same MISSING as for a product that
    // was not filed.
    std::filesystem::remove(dir_ + "W2");
    EXPECT_EQ(ask("GRAPH", request(PROD_GAGE, "GONE", 60.0, 25.0)).text, "R MISSING 9.00.0");
    // No product directory.
    unsetenv("NALO_PRODUCT");
    product_dir_reset();
    EXPECT_EQ(ask("GRAPH", request(PROD_GAGE, "GAGES", 60.0, 25.0)).text, "R MISSING 9.00.0");
}

TEST_F(WinValues, BrokenGaugeFiles) {
    // The record count against what the file holds.
    std::vector<unsigned char> negative = gage_product(T0, k_gauges);
    // A negative count is treated like an empty product: the answer is a record with an empty
    // name, not an error.
    put<std::int16_t>(negative, 618, -5);
    insert(negative);
    win_graph_record r = record_of(ask("GRAPH", request(PROD_GAGE, "GAGES", 60.0, 25.0)));
    EXPECT_EQ(r.name[0], '\0');
    std::vector<unsigned char> longer = gage_product(T0 - 300, k_gauges);
    // 30000 records would need 1200000 bytes after the header, but the file has room for three.
    // The search has to stop at what is there, and it still finds SOUTH.
    put<std::int16_t>(longer, 618, 30000);
    insert(longer);
    r = record_of(ask("GRAPH", request(PROD_GAGE, "GAGES", 60.0, 25.0, nullptr, T0 - 300)));
    EXPECT_STREQ(std::string(r.name, 16).c_str(), "SOUTH");
    // A file shorter than its header.
    std::vector<unsigned char> shortfile(100, 0);
    // cut itself stays complete, since the inventory files the product by its header; the 100
    // bytes of shortfile are what reaches the disk.
    std::vector<unsigned char> cut = gage_product(T0 - 600, k_gauges);
    insert(cut, &shortfile);
    r = record_of(ask("GRAPH", request(PROD_GAGE, "GAGES", 60.0, 25.0, nullptr, T0 - 600)));
    EXPECT_EQ(r.name[0], '\0');
}

// Two stations with different contents: EFHK has a nested observation and ESSA has a position
// alone, so the answer for ESSA must not need an observation.
const std::string k_stations =
    "site { icao_station EFHK\n latitude 60.3\n longitude 24.9\n m_above_sea 51\n"
    " observation { type METAR\n yyyymmddhhmm 202403170950\n temperature -3 } }\n"
    "site { icao_station ESSA\n latitude 59.65\n longitude 17.9 }\n";

TEST_F(WinValues, StationTextAndNoStation) {
    insert(sws_product(k_stations));
    const auto& p = ask("SWS_INFO", request(PROD_SWS, "STATIONS", 59.6, 18.0));
    EXPECT_EQ(p.text, "R 9.00.0");
    ASSERT_FALSE(p.payload.empty());
    // The text is ended by a zero and padded to whole 32-bit words. Its terminator and padding
    // together take one to four bytes, which is what the size comparison below allows.
    EXPECT_EQ(p.payload.size() % 4, 0u);
    const std::string text(reinterpret_cast<const char*>(p.payload.data()));
    EXPECT_NE(text.find("ESSA"), std::string::npos) << text;
    EXPECT_EQ(text.find("EFHK"), std::string::npos) << text;
    EXPECT_LE(p.payload.size() - text.size(), 4u);

    // A text without sites.
    std::vector<unsigned char> none = sws_product("comment 1\n");
    std::memcpy(none.data() + 74, "NOSTATIONS  ", 12);
    insert(none);
    const auto& q = ask("SWS_INFO", request(PROD_SWS, "NOSTATIONS", 59.6, 18.0));
    EXPECT_EQ(q.text, "R 9.00.0");
    ASSERT_EQ(q.payload.size(), 16u);
    // The visible text has 14 characters. The written zero and the literal's own terminator make
    // it 16, so the comparison covers the padding as well.
    EXPECT_EQ(std::memcmp(q.payload.data(), "station=\"None\"\0", 16), 0);
}

TEST_F(WinValues, BrokenStationFilesAnswerError) {
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    std::vector<unsigned char> cut = sws_product(k_stations);
    // Leaves 60 bytes after the 640-byte header, so the compressed text breaks off partway.
    cut.resize(700);
    std::vector<unsigned char> shortfile(20, 1);
    // The failures sit at different stages: an unclosed site block, an include directive, 30
    // February as a date, an announced length of 5 for a longer text, a compressed text that
    // breaks off, and a file of 20 bytes that cannot hold a header. Each has to give the same
    // ERROR answer without a payload.
    const Case cases[] = {
        {"CORRUPT", sws_product("site { latitude 1 \n")},
        {"INCLUDE", sws_product("#include \"/etc/passwd\"\n")},
        {"BADDATE", sws_product("site { observation { yyyymmddhhmm 202602300000 } }")},
        {"LIES", sws_product(k_stations, 5)},
        {"CUT", cut},
        {"SHORT", shortfile},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The filed product is a sound one under the name of the case, so lookup succeeds and the
        // fault is met when the file is read.
        std::vector<unsigned char> filed = sws_product(k_stations);
        std::memset(filed.data() + 74, ' ', 12);
        std::memcpy(filed.data() + 74, c.name, std::strlen(c.name));
        insert(filed, &c.bytes);
        const auto& p = ask("SWS_INFO", request(PROD_SWS, c.name, 59.6, 18.0));
        EXPECT_EQ(p.text, "R ERROR 9.00.0");
        EXPECT_TRUE(p.payload.empty());
        // Checked after each case as well as in TearDown, so a count left raised is reported under
        // the name of the case that caused it.
        for (auto* r : records_) EXPECT_EQ(r->in_use, 0);
    }
}

TEST_F(WinValues, CountsAreRaisedWhileReading) {
    // A count raised by another reader stays as it was.
    product_file_record* r = insert(gage_product(T0, k_gauges));
    // Starting from 2 shows that the handler takes back just its own use. Setting the count to 0
    // at the end would also pass a test that starts from 0, but not this one.
    r->in_use = 2;
    ask("GRAPH", request(PROD_GAGE, "GAGES", 60.0, 25.0));
    EXPECT_EQ(r->in_use, 2);
    // Removes the two uses made up above; TearDown expects 0.
    r->in_use = 0;
}

}  // namespace
