// Product container and weather stations: decoding an SWS product of 5,000
// stations with 3 reports each beside the floor of inflating and parsing
// its text alone; pack plus unpack of 1,000 x 1,000 floats beside a plain
// float-to-byte-and-back loop; reading a product of 2,000 extension
// sections beside copying its bytes.
#include <benchmark/benchmark.h>
#include <boost/property_tree/info_parser.hpp>
#include <zlib.h>

#include <cstring>
#include <sstream>
#include <string>

#include "products/product.h"
#include "products/sws.h"
#include "tests/products/product_file_writer.h"

namespace {

// Builds the stations as nested text for the property tree's INFO parser. They form a grid of 200
// latitudes by 25 longitudes: station 437 has code 10437, latitude 50 + 37 * 0.1 = 53.7 and, by
// integer division, longitude 10 + 2 * 0.5 = 11.
std::string stationText() {
    std::ostringstream t;
    for (int s = 0; s < 5000; ++s) {
        t << "site { wmo_code " << 10000 + s << "\n latitude " << 50 + s % 200 * 0.1 << "\n longitude "
          << 10 + s / 200 * 0.5 << "\n m_above_sea " << s % 900 << "\n";
        // The three reports differ only in their minutes, 10, 30 and 50 past seven, appended to
        // the date and hour.
        for (int o = 0; o < 3; ++o)
            t << " observation { type METAR\n yyyymmddhhmm 2026121907" << 10 + o * 20
              << "\n message \"XXXX 190720Z 27005KT 9999 FEW030 M03/M04 Q1013\"\n temperature -3\n dewpoint -4\n"
                 " wind_direction 270\n wind_speed 2.5\n visibility_more_km 10\n"
                 " weather { intensity -\n precipitation SN }\n clouds { coverage_okt 2\n coverage FEW030\n"
                 " height_m 900 } }\n";
        t << "}\n";
    }
    return t.str();
}

const std::string& swsFile() {
    // Built on the first call and kept, so the decode benchmark and its floor read identical
    // bytes.
    static const std::string file = [] {
        const std::string text = stationText();
        nalo_test::RawProduct r;
        r.type = 39;
        // This is the length before compression, while the body holds the compressed bytes.
        r.sws_size = static_cast<std::uint32_t>(text.size());
        r.body = nalo_test::zlib_compress(text);
        return nalo_test::raw_product_bytes(r);
    }();
    return file;
}

void BM_SwsDecode(benchmark::State& state) {
    std::istringstream in(swsFile());
    // The product is read once outside the loop, so only the decoding of its stations is timed.
    zhk::nalo::Product p(in);
    for (auto _ : state) {
        auto st = zhk::nalo::sws::swsDataFromProduct(p);
        benchmark::DoNotOptimize(st->size());
    }
}
BENCHMARK(BM_SwsDecode)->Unit(benchmark::kMillisecond);

void BM_SwsDecodeFloor_InflateAndParse(benchmark::State& state) {
    std::istringstream in(swsFile());
    zhk::nalo::Product p(in);
    const auto n = p.properties(0)->get<std::uint64_t>("psp.uncompressed_size");
    for (auto _ : state) {
        std::string text(n, '\0');
        // uncompress takes the buffer size in m and overwrites it with the length it wrote, so m
        // has to be set again on every pass.
        uLongf m = n;
        uncompress(reinterpret_cast<Bytef*>(text.data()), &m, p.data(0), p.dataSize(0));
        std::istringstream t(text);
        boost::property_tree::ptree tree;
        boost::property_tree::info_parser::read_info(t, tree);
        benchmark::DoNotOptimize(tree.size());
    }
}
BENCHMARK(BM_SwsDecodeFloor_InflateAndParse)->Unit(benchmark::kMillisecond);

constexpr std::size_t CELLS = 1000 * 1000;

void BM_PackUnpack(benchmark::State& state) {
    zhk::nalo::Product p;
    p.properties(0)->put("product_type", "RHI");  // scalar, no map: no projection to solve
    p.properties(0)->put("data.type", "Z");
    p.properties(0)->put("data.pack_bits", "8");
    // The section starts empty and is reused: each pass sizes and fills it again under the same
    // index.
    const auto i = p.addSection(0);
    for (auto _ : state) {
        state.PauseTiming();
        // Packing and unpacking rewrite the section, so its size, values and bit properties are
        // restored here with the clock stopped. The data pointer is fetched after the resize,
        // which may move the storage.
        p.resizeSection(i, CELLS * 4);
        float* f = reinterpret_cast<float*>(p.data(i));
        for (std::size_t k = 0; k < CELLS; ++k) f[k] = static_cast<float>(k % 90) - 20.0f;
        p.properties(i)->put("data.bits", "32");
        p.properties(i)->put("data.unpack_bits", "32");
        state.ResumeTiming();
        p.pack(i);
        p.unpack(i);
        benchmark::DoNotOptimize(p.data(i));
    }
}
BENCHMARK(BM_PackUnpack)->Unit(benchmark::kMillisecond);

void BM_PackUnpackFloor_CastLoop(benchmark::State& state) {
    std::vector<float> f(CELLS), back(CELLS);
    std::vector<unsigned char> codes(CELLS);
    for (std::size_t k = 0; k < CELLS; ++k) f[k] = static_cast<float>(k % 90) - 20.0f;
    for (auto _ : state) {
        // Values run from -20 to 69, so the codes run from 24 to 202 and fit a byte. The next loop
        // reverses the step exactly: 24 * 0.5 - 32 = -20.
        for (std::size_t k = 0; k < CELLS; ++k) codes[k] = static_cast<unsigned char>((f[k] + 32.0f) * 2.0f);
        for (std::size_t k = 0; k < CELLS; ++k) back[k] = codes[k] * 0.5f - 32.0f;
        benchmark::DoNotOptimize(back.data());
    }
}
BENCHMARK(BM_PackUnpackFloor_CastLoop)->Unit(benchmark::kMillisecond);

// The file is made once by Product's own write, so the reader gets sections in the form that the
// class produces.
const std::string& manySections() {
    static const std::string file = [] {
        zhk::nalo::Product p;
        for (int k = 0; k < 2000; ++k) {
            const auto i = p.addSection(256);
            // Each section is filled with one byte value that wraps after 255: section 300 holds
            // 44 throughout.
            std::memset(p.data(i), k & 0xFF, 256);
            p.properties(i)->put("data.bits", "16");
            p.properties(i)->put("data.nalo_code", "9");
            p.properties(i)->put("name", "section" + std::to_string(k));
        }
        std::ostringstream out;
        p.write(out);
        return out.str();
    }();
    return file;
}

void BM_ReadManySections(benchmark::State& state) {
    const std::string& file = manySections();
    for (auto _ : state) {
        // Making the stream copies the string as well. The floor does the same, so that cost is in
        // both times.
        std::istringstream in(file);
        zhk::nalo::Product p(in);
        benchmark::DoNotOptimize(p.sectionCount());
    }
}
BENCHMARK(BM_ReadManySections)->Unit(benchmark::kMillisecond);

void BM_ReadManySectionsFloor_CopyBytes(benchmark::State& state) {
    const std::string& file = manySections();
    for (auto _ : state) {
        std::istringstream in(file);
        // A fresh buffer each pass puts the allocation into the floor, as a newly built product
        // has to allocate too.
        std::string copy(file.size(), '\0');
        in.read(copy.data(), static_cast<std::streamsize>(copy.size()));
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_ReadManySectionsFloor_CopyBytes)->Unit(benchmark::kMillisecond);

}  // namespace
