// Product files from the offset tables of layout_fixture, with a RAW ray
// encoder and decoder of their own.
#include "tests/support/product_fixture.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "services/data_types.h"
#include "tests/support/layout_fixture.h"

namespace product_fixture {

using namespace layout_fixture;
using bytes = std::vector<std::uint8_t>;

namespace {

// Builds whole product files in memory for one type, generation and byte order. make_product()
// lays out the body first, as samples, noise or the records that body_records() lists, and calls
// write_header() last because the header holds the total size. Type 15 goes to make_raw(), which
// passes each ray through make_ray(), encode() and raw_writer and fills the two leading records
// afterwards. The noise comes from o.seed, so equal options give equal files. raw_rays() decodes
// the sweeps again by its own walk over the records.
constexpr std::size_t HDR = 640, RAW = 6144, BHDR = 12, DATA_HEADER = 76;

// Types whose body make_product() writes as a plain array of samples, one for each point of
// plane_count().
bool raster(int t) {
    switch (t) {
    case 1: case 2: case 3: case 4: case 5: case 7: case 8: case 10: case 11: case 14: case 16: case 17:
    case 18: case 23: case 32: case 33: case 34: case 36: case 37: case 38:
        return true;
    default:
        return false;
    }
}

// Full record sizes in each generation. Only warning_results differs, 300 against 200 bytes, which
// also moves the sline_results that follow it in type 29.
struct record_size {
    const char* name;
    std::size_t size2, size1;
};
constexpr record_size k_sizes[] = {
    {"protect_setup", 1024, 1024}, {"track_results", 300, 300}, {"warning_results", 300, 200},
    {"sline_results", 1000, 1000}, {"tdwr_results", 100, 100},  {"catch_results", 292, 292},
    {"gage_results", 40, 40},      {"ndop_results", 12, 12},    {"vvp_results", 84, 84},
    {"wind_results", 32, 32},      {"status_results", 1700, 1700}, {"status_one_message", 320, 320},
};
std::size_t size_of(const std::string& name, int gen) {
    for (const auto& r : k_sizes)
        if (name == r.name) return gen == 2 ? r.size2 : r.size1;
    // An unknown name stops the test here instead of yielding a record of no size.
    throw std::invalid_argument("no size for " + name);
}

// A linear congruential generator. The low bits of such a sequence repeat after few steps, so they
// are shifted out. Every call advances s, so adding or reordering calls changes all data drawn
// later.
std::uint32_t next(std::uint32_t& s) {
    s = s * 1103515245u + 12345u;
    return s >> 8;
}

// Counts the points of the body, any dimension below 2 counting as 1. With z_claim and claimed
// false z is taken as 1, while the header still states o.z: for 10 x 4 x 3 the claim is 120 points
// and the body has 40.
std::uint64_t plane_count(const options& o, bool claimed) {
    const std::uint64_t x = o.x > 1 ? static_cast<std::uint64_t>(o.x) : 1;
    const std::uint64_t y = o.y >= 2 ? static_cast<std::uint64_t>(o.y) : 1;
    const int zz = claimed || o.broken != breakage::z_claim ? o.z : 1;
    const std::uint64_t z = zz >= 2 ? static_cast<std::uint64_t>(zz) : 1;
    return x * y * z;
}

struct counts {
    int n, m, k, v, a, b;
};
// What the header says in o's generation: generation 1 has no place for
// TDWR's and WIND's part words.
counts counts_of(const options& o) {
    // body_records() uses the same zeros, so the body holds no records that a generation 1 header
    // could not announce.
    const bool g2 = o.gen == 2;
    return {o.n, g2 ? o.m : 0, g2 ? o.k : 0, o.v, g2 ? o.a : 0, g2 ? o.b : 0};
}

void write_header(bytes& b, const options& o, std::uint32_t total) {
    // The noise has to come first, since fill() writes all 640 bytes; the fields below are then
    // set over it.
    fill(b.data(), HDR, o.gen, product_hdr_fields(o.type, false), o.seed);
    const bool g2 = o.gen == 2;
    auto P = [&](std::int32_t at, int w, std::uint32_t v) { put(b.data(), at, w, v, o.big); };
    P(0, 2, g2 ? 27 : 7);
    // The two generations order these words differently: the size follows at +4 in generation 2
    // but at +2 in generation 1, and this word takes the place left over.
    P(g2 ? 2 : 6, 2, 8);
    P(g2 ? 4 : 2, 4, total);
    P(8, 2, 0);
    P(10, 2, 1);
    // The configuration nested at +12 has a header of its own with the same swap. Its 320 bytes
    // end at +332, the base of the count written further down.
    P(12, 2, g2 ? 26 : 6);
    P(12 + (g2 ? 2 : 6), 2, 6);
    P(12 + (g2 ? 4 : 2), 4, 320);
    P(12 + 8, 2, 0);
    P(12 + 10, 2, 1);
    P(24, 2, static_cast<std::uint32_t>(o.type));
    // Generation 2 stores the seconds first and the date from +6; generation 1 stores the date
    // first and the seconds at +6. The structure starts at +44 or +36 of the file.
    const std::int32_t t = 12 + (g2 ? 32 : 24);  // ingest time
    P(t + (g2 ? 0 : 6), 4, static_cast<std::uint32_t>(o.second));
    if (g2) P(t + 4, 2, 0);
    P(t + (g2 ? 6 : 0), 2, static_cast<std::uint32_t>(o.year));
    P(t + (g2 ? 8 : 2), 2, static_cast<std::uint32_t>(o.month));
    P(t + (g2 ? 10 : 4), 2, static_cast<std::uint32_t>(o.day));
    P(12 + 100, 4, static_cast<std::uint32_t>(o.x));
    P(12 + 104, 4, static_cast<std::uint32_t>(o.y));
    P(12 + 108, 4, static_cast<std::uint32_t>(o.z));
    P(12 + 130, 2, static_cast<std::uint32_t>(o.data_type));
    const counts c = counts_of(o);
    P(332 + (g2 ? 286 : 290), 2, static_cast<std::uint32_t>(c.n));
    // The part that depends on the type starts at +176 in generation 2 and at +192 in generation
    // 1. Its words keep their noise unless set below, so each count that shapes the body must be
    // written here.
    const std::int32_t part = 12 + (g2 ? 164 : 180);
    if (o.type == 29 && g2) {
        P(part + 24, 4, static_cast<std::uint32_t>(c.m));
        P(part + 28, 4, static_cast<std::uint32_t>(c.k));
    }
    if (o.type == 9) P(part + 16, 2, static_cast<std::uint32_t>(c.v));
    if (o.type == 22 && g2) {
        P(part + 16, 4, static_cast<std::uint32_t>(c.a));
        P(part + 20, 4, static_cast<std::uint32_t>(c.b));
    }
    if (o.type == 15 && g2) {
        P(part + 12, 4, 0);  // all sweeps
        P(part + 16, 4, 0);
    }
}

// ---- RAW -----------------------------------------------------------------------------

class raw_writer {
public:
    // Works on the caller's buffer and grows it by whole records. The buffer must already be a
    // multiple of 6144 bytes long, because the record index is its size divided by that.
    raw_writer(bytes& b, bool big) : b_(b), big_(big) {}

    // Opens a new record for each sweep, the unused rest of the previous one staying zero.
    // wrong_header spoils only the sweep number in this record; continuation records still take
    // theirs from sweep_.
    void start_sweep(int sweep, bool wrong_header) {
        record_ = b_.size() / RAW;
        b_.resize(b_.size() + RAW, 0);
        sweep_ = sweep;
        rays_begun_ = 0;
        header(wrong_header ? 9 : sweep, static_cast<std::uint32_t>(BHDR));
        offset_ = BHDR;
        first_pending_ = false;
    }
    // The pointer holds only until the buffer next grows. There is no check for the record's end:
    // up to 80 data headers of 76 bytes fit behind the 12-byte record header.
    std::uint8_t* here(std::size_t n) {
        std::uint8_t* p = b_.data() + record_ * RAW + offset_;
        offset_ += n;
        return p;
    }
    void begin_ray() {
        // room() has to run first: if the last ray filled its record exactly, this ray starts in
        // the next one, and the offset noted below must be the one there.
        room();
        if (first_pending_) {
            put(b_.data(), static_cast<std::int32_t>(record_ * RAW + 4), 2, static_cast<std::uint32_t>(offset_), big_);
            first_pending_ = false;
        }
        ++rays_begun_;
    }
    // Takes a word already in file byte order and copies it unswapped; code() is the entry for
    // plain numbers.
    void word(std::uint16_t raw) {
        room();
        std::memcpy(b_.data() + record_ * RAW + offset_, &raw, 2);
        offset_ += 2;
    }
    void code(std::uint16_t value) {
        std::uint8_t two[2];
        put(two, 0, 2, value, big_);
        std::uint16_t raw;
        std::memcpy(&raw, two, 2);
        word(raw);
    }

private:
    void room() {
        // Offsets start even and grow by even amounts, so they reach 6144 exactly and no word is
        // split between records. The new record is opened only when another word is due.
        if (offset_ < RAW) return;
        record_ = b_.size() / RAW;
        b_.resize(b_.size() + RAW, 0);
        header(sweep_, 0);
        // Written after header(), which zeroes it. It is the zero-based number of the next ray to
        // begin: if the third ray spills over, the word is 3. The offset of that ray goes to +4 in
        // begin_ray(), and stays 0 if none begins in this record.
        put(b_.data(), static_cast<std::int32_t>(record_ * RAW + 6), 2, static_cast<std::uint32_t>(rays_begun_), big_);
        offset_ = BHDR;
        first_pending_ = true;
    }
    void header(int sweep, std::uint32_t first) {
        const auto at = static_cast<std::int32_t>(record_ * RAW);
        put(b_.data(), at, 2, static_cast<std::uint32_t>(record_), big_);
        put(b_.data(), at + 2, 2, static_cast<std::uint32_t>(sweep), big_);
        put(b_.data(), at + 4, 2, first, big_);
        put(b_.data(), at + 6, 2, 0, big_);
    }

    bytes& b_;
    bool big_;
    std::size_t record_ = 0, offset_ = 0;
    int sweep_ = 0, rays_begun_ = 0;
    bool first_pending_ = false;
};

// One ray's words in file order.
std::vector<std::uint16_t> make_ray(const options& o, int kind, int sweep, int ray, bool first_kind,
                                    std::uint32_t& s) {
    // Rays 4, 9, 14 and so on are empty, and encode() writes only their end code. Nothing is drawn
    // from s for them.
    if (o.empty_rays && ray % 5 == 4) return {};
    std::size_t data_words = static_cast<std::size_t>(o.ray_words);
    const bool big_ray = sweep == 1 && ray == o.big_ray_index && first_kind && o.big_ray_words > 0;
    if (big_ray) data_words = static_cast<std::size_t>(o.big_ray_words);
    if (sweep == 1 && ray == 2 && first_kind && o.broken == breakage::long_ray) data_words = 9000;
    std::size_t head = 12;
    if (kind == 2) head += 20;
    if (kind == 3) head += 54;
    // Kinds 2 and 3 consist of the head alone, 32 or 66 bytes; the others add data words. The size
    // is even in each case, so the copy into words at the end is exact.
    bytes b(kind == 2 || kind == 3 ? head : head + 2 * data_words);
    for (auto& x : b) x = static_cast<std::uint8_t>(next(s));
    for (int i = 0; i < 6; ++i) put(b.data(), 2 * i, 2, next(s) & 0xFFFF, o.big);
    if (kind == 3) fill(b.data() + 12, 54, o.gen, record_fields("extended_header_v1"), next(s));
    if (kind == 1 || kind == 4) {
        for (std::size_t j = 0; j < data_words; ++j) {
            // Words 0-4, 15-19, 30-34 and so on are zero, long enough for zero runs, and the
            // others are forced odd so that they can't be zero. A big ray has no zeros, so
            // encoding can't shrink it.
            const bool zero = (j / 5) % 3 == 0 && !big_ray;
            const std::uint32_t v = zero ? 0 : (next(s) | 1) & 0xFFFF;
            put(b.data(), static_cast<std::int32_t>(head + 2 * j), 2, v, o.big);
        }
    }
    std::vector<std::uint16_t> w(b.size() / 2);
    // A plain copy keeps the words in the file's byte order, as raw_writer::word() expects.
    std::memcpy(w.data(), b.data(), b.size());
    return w;
}

// The fixture's own encoding: zero runs from four zeros, literal runs
// otherwise; with read_only_codes an empty literal (0) opens each ray and a
// literal of two words uses code 2.
void encode(raw_writer& w, const std::vector<std::uint16_t>& words, bool read_only_codes) {
    // Comes before any code, so that the ray's start is noted in the record header even for an
    // empty ray.
    w.begin_ray();
    if (read_only_codes && !words.empty()) w.code(0);
    std::size_t i = 0;
    const std::size_t n = words.size();
    auto zeros_at = [&](std::size_t j) {
        // The bound makes a run of three zeros at the very end part of a literal.
        return j + 3 < n && words[j] == 0 && words[j + 1] == 0 && words[j + 2] == 0 && words[j + 3] == 0;
    };
    while (i < n) {
        if (zeros_at(i)) {
            std::size_t z = 0;
            while (i + z < n && words[i + z] == 0 && z < 0x7FFF) ++z;
            // The code is the run length itself, at least 4 here, so it can't be mistaken for 0, 1
            // or 2, and at most 0x7FFF, so the literal bit stays clear.
            w.code(static_cast<std::uint16_t>(z));
            i += z;
            continue;
        }
        std::size_t len = 0;
        while (i + len < n && !zeros_at(i + len) && len < 0x7FFF) ++len;
        // Three literal words give code 0x8003. len is at least 1, because zeros_at(i) was false.
        w.code(read_only_codes && len == 2 ? 2 : static_cast<std::uint16_t>(0x8000 | len));
        for (std::size_t j = 0; j < len; ++j) w.word(words[i + j]);
        i += len;
    }
    w.code(1);
}

bytes make_raw(const options& o) {
    // The two leading records are reserved now and filled last, when the total size is known; the
    // first sweep therefore starts in record 2.
    bytes b(2 * RAW, 0);
    const std::vector<int> kinds = raw_kinds(o);
    std::uint32_t s = o.seed * 7919u + 1;
    raw_writer w(b, o.big);
    for (int sweep = 1; sweep <= o.sweeps; ++sweep) {
        w.start_sweep(sweep, o.broken == breakage::record_header && sweep == 2);
        for (std::size_t k = 0; k < kinds.size(); ++k) {
            std::uint8_t* d = w.here(DATA_HEADER);
            fill(d, DATA_HEADER, o.gen, record_fields("ingest_data_header"), next(s));
            // Set after fill(), which would otherwise overwrite the identifier.
            put(d, 0, 2, o.gen == 2 ? 24 : 4, o.big);
        }
        // Big and over-long rays go to the first kind that carries data.
        std::size_t data_kind = 0;
        while (data_kind < kinds.size() && (kinds[data_kind] == 2 || kinds[data_kind] == 3)) ++data_kind;
        // All kinds of one ray are written before the next ray, the order in which raw_rays()
        // reads them back.
        for (int ray = 0; ray < o.rays; ++ray)
            for (std::size_t k = 0; k < kinds.size(); ++k)
                encode(w, make_ray(o, kinds[k], sweep, ray, k == data_kind, s), o.read_only_codes);
    }
    const auto total = static_cast<std::uint32_t>(b.size());
    write_header(b, o, o.broken == breakage::byte_count ? total - 1 : total);
    // ingest header in record 1
    std::uint8_t* ih = b.data() + RAW;
    // ih is taken only after the last sweep, since growing b could have left an earlier pointer
    // dangling. The 4884 bytes fit into the one record.
    fill(ih, 4884, o.gen, ingest_header_fields(1, false), o.seed + 3);
    const bool g2 = o.gen == 2;
    auto P = [&](std::int32_t at, int wd, std::uint32_t v) { put(ih, at, wd, v, o.big); };
    // The same header layout occurs twice: at the start of the ingest header and at +492 for the
    // task nested in it, each with its own identifier and length.
    for (std::int32_t base : {0, 492}) {
        P(base, 2, base == 0 ? (g2 ? 23 : 3) : (g2 ? 22 : 2));
        P(base + (g2 ? 2 : 6), 2, base == 0 ? 1 : 5);
        P(base + (g2 ? 4 : 2), 4, base == 0 ? 4884 : 2612);
        P(base + 8, 2, 0);
        P(base + 10, 2, 0);
    }
    P(492 + 132, 2, 1);  // processing mode
    P(492 + 932, 2, 1);  // scan mode PPI
    P(492 + 932 + 6, 2, static_cast<std::uint32_t>(o.sweeps));
    P(12 + 184, 2, static_cast<std::uint32_t>(o.rays));
    std::uint32_t mask[6] = {};
    // Word 1 is skipped because it carries the extended version: type 5 sets bit 5 of word 0,
    // while type 40 sets bit 8 of word 2.
    for (int t : o.raw_types) {
        if (t < 32) mask[0] |= 1u << t;
        else mask[t / 32 + 1] |= 1u << (t % 32);
    }
    mask[1] = static_cast<std::uint32_t>(o.extended_version);
    for (int i = 0; i < 6; ++i) P(492 + 132 + 4 + 4 * i, 4, mask[i]);
    return b;
}

}  // namespace

// Sorts the types, so the kinds come in rising type order whatever the order in the options. Type
// 0 becomes kind 2 for version 0 and kind 3 for any other; the rest become kind 1 with eight bits
// and kind 4 otherwise.
std::vector<int> raw_kinds(const options& o) {
    std::vector<int> types = o.raw_types;
    std::sort(types.begin(), types.end());
    std::vector<int> kinds;
    for (int t : types) {
        if (t == 0) kinds.push_back(o.extended_version == 0 ? 2 : 3);
        else kinds.push_back(type_bits(static_cast<data_type>(t)) == 8 ? 1 : 4);
    }
    return kinds;
}

// Lays the records end to end behind the header. With type 12 and n = 2 the protect_setup is at
// 640 and the first warning at 1664; the second is at 1964 in generation 2 and at 1864 in
// generation 1.
std::vector<record_at> body_records(const options& o) {
    const counts c = counts_of(o);
    std::vector<std::pair<std::string, int>> runs;
    switch (o.type) {
    case 6: runs = {{"protect_setup", 1}, {"track_results", c.n}}; break;
    case 12: runs = {{"protect_setup", 1}, {"warning_results", c.n}}; break;
    case 21: runs = {{"protect_setup", 1}, {"sline_results", c.n}}; break;
    case 29:
        runs = {{"protect_setup", 1}, {"tdwr_results", c.n}, {"warning_results", c.m}, {"sline_results", c.k}};
        break;
    case 13: runs = {{"catch_results", c.n}}; break;
    case 30: runs = {{"gage_results", c.n}}; break;
    case 9: runs = {{"vvp_results", c.v}}; break;
    case 22: runs = {{"vvp_results", 1}, {"wind_results", c.a * c.b}}; break;
    // The count includes the leading status_results record: n = 3 gives two messages, while n = 0
    // still writes the leading record.
    case 20: runs = {{"status_results", 1}, {"status_one_message", c.n > 0 ? c.n - 1 : 0}}; break;
    // Uses the real number of points, not the claimed one, as the raster bodies do.
    case 25: case 26: runs = {{"ndop_results", static_cast<int>(plane_count(o, false))}}; break;
    default: break;
    }
    std::vector<record_at> out;
    std::size_t at = HDR;
    for (const auto& [name, count] : runs)
        for (int i = 0; i < count; ++i) {
            out.push_back({name, at});
            at += size_of(name, o.gen);
        }
    return out;
}

std::vector<std::uint8_t> make_product(const options& o) {
    if (o.type == 15) return make_raw(o);
    bytes b(HDR);
    std::uint32_t s = o.seed * 31u + 5;
    if (raster(o.type)) {
        const std::size_t w = static_cast<std::size_t>(type_bits(static_cast<data_type>(o.data_type)) / 8);
        b.resize(HDR + plane_count(o, false) * w);
        for (std::size_t i = HDR; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(next(s));
    } else if (o.type == 27) {
        b.resize(HDR + 1000);
        for (std::size_t i = HDR; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(next(s));
    } else {
        for (const record_at& r : body_records(o)) {
            const std::size_t size = size_of(r.name, o.gen);
            // Offsets rise from record to record, so each resize ends the buffer exactly at the
            // end of the current one.
            b.resize(r.offset + size);
            fill(b.data() + r.offset, size, o.gen, record_fields(r.name.c_str()), next(s));
        }
    }
    // Taken once the body is complete. The byte_count case states one byte less than the buffer
    // holds.
    const auto total = static_cast<std::uint32_t>(b.size());
    write_header(b, o, o.broken == breakage::byte_count ? total - 1 : total);
    return b;
}

// Returns the rays ordered by sweep, ray and kind, their words still in file byte order for
// comparison with the source. If the records run out, or a ray is found too long after a literal,
// the result is empty, not partial.
std::vector<raw_ray> raw_rays(const std::vector<std::uint8_t>& p, bool big, int sweeps, int rays, int kinds_per_ray) {
    std::vector<raw_ray> out;
    const std::size_t records = p.size() / RAW;
    // Skips the two header records.
    std::size_t record = 2, offset = 0;
    auto word = [&](std::uint16_t* raw) {
        // Goes on behind the 12-byte header of the next record, and only when a word is wanted,
        // just as the writer does.
        if (offset >= RAW) {
            ++record;
            offset = BHDR;
        }
        if (record >= records) return false;
        std::memcpy(raw, p.data() + record * RAW + offset, 2);
        offset += 2;
        return true;
    };
    for (int sweep = 1; sweep <= sweeps; ++sweep) {
        if (record >= records) return {};
        // The data headers are skipped by their number, so kinds_per_ray must match what was
        // written for each ray.
        offset = BHDR + DATA_HEADER * static_cast<std::size_t>(kinds_per_ray);
        for (int ray = 0; ray < rays; ++ray) {
            for (int k = 0; k < kinds_per_ray; ++k) {
                raw_ray r{sweep, k, {}};
                for (;;) {
                    std::uint16_t raw;
                    if (!word(&raw)) return {};
                    std::uint8_t two[2];
                    std::memcpy(two, &raw, 2);
                    const std::uint32_t code = get(two, 0, 2, big);
                    if (code == 1) break;
                    // Code 0 leaves literal at 0 and adds nothing. Codes from 3 to 0x7FFF are
                    // lengths of zero runs, while 0x8003 takes the next three words.
                    std::size_t literal = 0;
                    if (code & 0x8000) literal = code & 0x7FFF;
                    else if (code == 2) literal = 2;
                    else if (code != 0) {
                        r.words.insert(r.words.end(), code, 0);
                        continue;
                    }
                    for (std::size_t i = 0; i < literal; ++i) {
                        if (!word(&raw)) return {};
                        r.words.push_back(raw);
                    }
                    if (r.words.size() > 20000) return {};
                }
                out.push_back(std::move(r));
            }
        }
        // A sweep starts in a fresh record. This holds even if the last code ended at byte 6144,
        // since the step to the next record waits for another word.
        ++record;
        offset = BHDR;
    }
    return out;
}

}  // namespace product_fixture
