// The station product generator: its files read back through the
// container and the station decoder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "products/product.h"
#include "products/sws.h"
#include "tests/support/test_env.h"

namespace {

TEST(MkswsToolTest, WritesReadableStationProducts) {
    // mkdtemp overwrites the X characters in place, so the name has to be a writable array and not
    // a pointer to a literal.
    char dir[] = "/tmp/nalo_mksws_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string text = std::string(dir) + "/stations.info", out = std::string(dir) + "/sws.prd";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the tool starts.
    std::ofstream(text) << "site { icao_station EFHK\n latitude 60.3\n longitude 24.9\n"
                           " observation { type METAR\n yyyymmddhhmm 202612190720 } }\n";
    const std::string tool = nalo_test::build_dir() + "/tools/nalo_mksws";
    // Each --section adds one extension section, the second number being its bytes: 6 and 3, which
    // with section 0 makes three.
    ASSERT_EQ(std::system((tool + " --section 16:6 --section 8:3 " + text + " " + out + " >/dev/null").c_str()), 0);
    std::ifstream in(out, std::ios::binary);
    zhk::nalo::Product p(in);
    EXPECT_EQ(p.sectionCount(), 3u);
    EXPECT_EQ(p.dataSize(1), 6u);
    EXPECT_EQ(p.dataSize(2), 3u);
    auto st = zhk::nalo::sws::swsDataFromProduct(p);
    ASSERT_EQ(st->size(), 1u);
    EXPECT_EQ(st->begin()->observations.size(), 1u);

    // The container still opens this product; it is the station decoder that refuses the size
    // announced as 5.
    ASSERT_EQ(std::system((tool + " --announce 5 " + text + " " + out + " >/dev/null").c_str()), 0);
    std::ifstream lie(out, std::ios::binary);
    zhk::nalo::Product q(lie);
    EXPECT_THROW(zhk::nalo::sws::swsDataFromProduct(q), std::domain_error);
    EXPECT_NE(std::system((tool + " --section x " + text + " " + out + " 2>/dev/null").c_str()), 0);
    // rmdir removes only an empty directory, so both files go first.
    std::remove(text.c_str());
    std::remove(out.c_str());
    rmdir(dir);
}

}  // namespace
