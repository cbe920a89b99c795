// The mean rate of a RAIN1 image built here: the box, its valid share,
// excluded codes, the edges of the image, short buffers and zero sizes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "services/angles.h"
#include "shared_state/product_value.h"
#include "structures/product_config.h"
#include "structures/product_geography.h"
#include "structures/product_types.h"

namespace {

// Builds a 40 by 40 rain image in memory and asks for the mean rate in a box around a point. The
// fixture derives projection and region from the same header that it copies in front of the
// pixels, then fills all pixels with one code, so each test only has to change what it is about.
// Tests place codes by column and row, while the function under test is given a geographic point;
// the projection links the two. A result is a rate plus a valid flag, and refusals show as flag 0.
constexpr int k_side = 40;

class RainImage : public ::testing::Test {
protected:
    void SetUp() override {
        product_hdr h{};
        h.hdr.bytes = 640 + 2 * k_side * k_side;
        h.config.product_type = PROD_RAIN1;
        h.config.x_size = k_side;
        h.config.y_size = k_side;
        h.config.x_scale = 100000;  // 1 km pixels
        h.config.y_scale = 100000;
        std::int16_t span = 1800;   // half an hour
        std::memcpy(h.config.part + 6, &span, 2);
        h.end.latitude = static_cast<std::int32_t>(deg_to_bam32(45.0));
        h.end.longitude = static_cast<std::int32_t>(deg_to_bam32(10.0));
        std::memcpy(h.end.release, "1.0", 3);
        // The region's centre, read at the end of SetUp, comes from this call, so it has to
        // succeed first.
        ASSERT_EQ(product_projection(&projection, &region, &h, nullptr), STATUS_OK);
        image.assign(640 + 2 * k_side * k_side, 0);
        std::memcpy(image.data(), &h, sizeof h);
        init_convert_params(&params, 1000, 0, 530, 0, 0);
        // Scale 37 must be used again when a test decodes the code, or the expected rate would not
        // match.
        code = static_cast<std::uint16_t>(value_to_raw(37, &params, 4.0));
        fill(code);
        centre = region.centre;
    }
    void fill(std::uint16_t c) {
        for (int i = 0; i < k_side * k_side; ++i) set(i % k_side, i / k_side, c);
    }
    // Pixels lie row by row, two bytes each, after the 640-byte header: column 5 of row 2 is pixel
    // 85, at byte 810. There is no range check, so both indexes must stay in 0..39.
    void set(int col, int row, std::uint16_t c) {
        std::memcpy(image.data() + 640 + 2 * (row * k_side + col), &c, 2);
    }
    // A size of 0 stands for the whole image, so an empty buffer cannot be passed through this
    // helper.
    double value_at(const geo_point& p, int* valid, std::size_t size = 0) {
        return product_value_at(image.data(), size ? size : image.size(), &projection, &region, &params, &p, valid,
                                3.0, 50.0);
    }
    geo_point towards_pixel(double px, double py) {
        mpj_map_point m{px, py};
        geo_point g{};
        mpj_pixel_to_latlon(&projection, &region, &m, &g);
        return g;
    }

    mpj_projection projection{};
    mpj_region region{};
    convert_params params{};
    std::vector<std::uint8_t> image;
    std::uint16_t code = 0;
    geo_point centre{};
};

TEST_F(RainImage, MeanOfTheBoxPerHour) {
    int valid = -1;
    const double rate = value_at(centre, &valid);
    EXPECT_EQ(valid, 1);
    // The expectation starts from the decoded code, not from 4.0, so rounding in the encoding
    // cannot fail the test.
    EXPECT_NEAR(rate, raw_to_value(code, 37, &params) * 2.0, 1e-9) << "a half-hour span doubles the rate";
}

TEST_F(RainImage, ValidShareAndExcludedCodes) {
    // The 7 x 7 box around the centre pixel: 40 % valid is too little.
    fill(0);
    mpj_map_point m{};
    int visible = 0;
    ASSERT_EQ(mpj_latlon_to_pixel(&projection, &region, &centre, &m, &visible), STATUS_OK);
    // First column and row of the box: a centre at 20.0 gives floor(17.5) = 17, so the box spans
    // 17 to 23.
    const int c0 = static_cast<int>(std::floor(m.x - 3 + 0.5)), r0 = static_cast<int>(std::floor(m.y - 3 + 0.5));
    int placed = 0;
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 7; ++c)
            if (placed < 20) set(c0 + c, r0 + r, code), ++placed;  // 20 of 49
    int valid = -1;
    value_at(centre, &valid);
    EXPECT_EQ(valid, 0);
    for (int r = 0; r < 7; ++r)
        for (int c = 0; c < 7; ++c) set(c0 + c, r0 + r, r * 7 + c < 25 ? code : 65535);  // 25 of 49
    EXPECT_GT(value_at(centre, &valid), 0.0);
    EXPECT_EQ(valid, 1) << "65535 is excluded from the sum, not from the count";
}

TEST_F(RainImage, BoxEdgesOutsideTheImageCountAsInvalid) {
    int valid = -1;
    // On the image's corner only a quarter of the box lies inside.
    value_at(towards_pixel(0.5, 0.5), &valid);
    EXPECT_EQ(valid, 0);
    // Two pixels in from the edge: 5 of 7 columns inside, 71 %.
    value_at(towards_pixel(2.0, 20.0), &valid);
    EXPECT_EQ(valid, 1);
    // Off the region altogether.
    value_at(towards_pixel(-30.0, 20.0), &valid);
    EXPECT_EQ(valid, 0);
}

TEST_F(RainImage, ShortBuffersAndZeroSizesGiveNoValue) {
    int valid = -1;
    // One byte short is refused although the box at the centre lies well inside the buffer: the
    // whole image has to be there.
    EXPECT_EQ(value_at(centre, &valid, image.size() - 1), 0.0);
    EXPECT_EQ(valid, 0);
    EXPECT_EQ(value_at(centre, &valid, 639), 0.0);
    // Header sizes whose product overflows 32 bits.
    std::uint32_t big = 0x80000000u;
    // Bytes 112 and 116 hold the two sizes. Their product is 2 to the 62nd, whose low 32 bits are
    // zero, so a 32-bit check would see a mere header and let the read go ahead.
    std::memcpy(image.data() + 112, &big, 4);
    std::memcpy(image.data() + 116, &big, 4);
    EXPECT_EQ(value_at(centre, &valid), 0.0);
    EXPECT_EQ(valid, 0);
    // The sizes are put back so that only the zero width can cause the last refusal.
    std::uint32_t side = k_side;
    std::memcpy(image.data() + 112, &side, 4);
    std::memcpy(image.data() + 116, &side, 4);
    region.half_width_km = 0;
    value_at(centre, &valid);
    EXPECT_EQ(valid, 0) << "no km per pixel";
}

}  // namespace
