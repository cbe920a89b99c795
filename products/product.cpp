// Product container: reading, writing, pack and unpack (see product.h).
//
// Positions are counted from where the product begins in the stream, so a
// product reads the same from a file, a pipe or memory; a product file
// begins at offset 0, so they are file offsets.
#include "products/product.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <istream>
#include <limits>
#include <new>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "products/inix_parser.h"
#include "services/data_types.h"

namespace zhk::nalo {

// ---- sections ------------------------------------------------------------------

ProductSection::ProductSection(std::uint64_t size) { resize(size); }

ProductSection::ProductSection(const ProductSection& other) : properties(other.properties) {
    resize(other.size_);
    if (size_ != 0) std::memcpy(data_, other.data_, size_);
}

ProductSection::ProductSection(ProductSection&& other) noexcept
    : properties(std::move(other.properties)), data_(other.data_), size_(other.size_) {
    other.data_ = nullptr;
    other.size_ = 0;
}

// other is already a copy or a moved-in section, so a swap is all that is left to do. It takes the
// old buffer with it and frees it when it is destroyed, which also makes self-assignment work.
ProductSection& ProductSection::operator=(ProductSection other) noexcept {
    properties.swap(other.properties);
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
}

ProductSection::~ProductSection() { std::free(data_); }

// Keeps the bytes up to the smaller of the two sizes; bytes gained by growing have no defined
// value until written. When memory is short it throws and the section stays as it was.
void ProductSection::resize(std::uint64_t size) {
    if (size == size_) return;
    // Handled apart because realloc to 0 bytes may return null, which the test below would take
    // for a lack of memory.
    if (size == 0) {
        std::free(data_);
        data_ = nullptr;
        size_ = 0;
        return;
    }
    if (size > std::numeric_limits<std::size_t>::max()) throw std::bad_alloc();
    void* p = std::realloc(data_, static_cast<std::size_t>(size));
    if (p == nullptr) throw std::bad_alloc();
    data_ = static_cast<unsigned char*>(p);
    size_ = size;
}

// ---- the store ------------------------------------------------------------------

ProductStore::ProductStore() {
    // Section 0 holds the product's body and has to exist before the header's values are put into
    // its properties; the code below indexes it without a test.
    sections.emplace_back();
    headerToProperties(sections[0].properties, header);
    updateDataSize();
}

// Goes back to the state of a new store, except that noData and notScanned keep their values.
void ProductStore::clear() {
    sections.clear();
    header.reset();
    sections.emplace_back();
    headerToProperties(sections[0].properties, header);
    updateDataSize();
}

void ProductStore::updateDataSize() {
    if (!header.isScalar()) return;
    const int bits = std::get<1>(header.dataStorageInfo());
    auto [x, y, z] = header.dimensions();
    if (static_cast<std::int32_t>(z) < 1) z = 1;
    PropertyTree& p = sections[0].properties;
    putKey<int>(p, "data.bits", bits);
    putKey<int>(p, "data.pack_bits", bits);
    // The size follows from the header's dimensions, not from the bytes in the section: 16 bits
    // with 10 by 4 values in one layer give 16 * 10 * 4 * 1 / 8 = 80. The product is formed in 128
    // bits so that a result too large for 64 bits is capped below instead of wrapping.
    const unsigned __int128 n = static_cast<unsigned __int128>(bits < 0 ? 0 : bits) * x * y * z / 8;
    putKey<unsigned long long>(p, "data.size",
                               n > std::numeric_limits<unsigned long long>::max()
                                   ? std::numeric_limits<unsigned long long>::max()
                                   : static_cast<unsigned long long>(n));
}

void headerToProperties(PropertyTree& tree, const ProductStore& store) { headerToProperties(tree, store.header); }
void propertiesToHeader(ProductStore& store, const PropertyTree& tree) { propertiesToHeader(store.header, tree); }

// ---- reading ----------------------------------------------------------------------

namespace {

[[noreturn]] void malformed(const std::string& what) { throw std::domain_error("Malformed product file: " + what); }

// Reads n bytes into the section, growing it only as bytes arrive, so a
// size announced by a short file never becomes a huge allocation. False
// when the stream ends first.
bool readInto(std::istream& in, ProductSection& section, std::uint64_t n, std::uint64_t& pos) {
    constexpr std::uint64_t STEP = std::uint64_t{1} << 20;
    std::uint64_t have = 0;
    // Starts with at most 1 MiB and doubles when full: for n of 5 MiB the buffer has 1, 2, 4 and
    // then 5 MiB.
    section.resize(std::min(n, STEP));
    while (have < n) {
        if (have == section.size()) section.resize(std::min(n, section.size() * 2));
        const std::uint64_t want = section.size() - have;
        in.read(reinterpret_cast<char*>(section.data() + have), static_cast<std::streamsize>(want));
        const auto got = static_cast<std::uint64_t>(in.gcount());
        have += got;
        pos += got;
        if (got != want) {
            section.resize(have);
            return false;
        }
    }
    return true;
}

}  // namespace

Product::Product() = default;

Product::Product(std::istream& in) { read(in); }

std::istream& Product::read(std::istream& in) {
    // The old contents go first, so a read that throws leaves a partly filled product and not the
    // former one.
    store_.clear();
    ProductHeader& h = store_.header;
    if (!h.read(in)) malformed("the header is cut short");
    const std::uint64_t H = h.size();
    const std::uint64_t T = h.totalSize();
    std::uint64_t E = h.extensionOffset();
    headerToProperties(store_.sections[0].properties, h);
    store_.updateDataSize();

    // These tests come before the subtractions below: with H <= E <= T, E - H can't wrap. For H =
    // 100, E = 300 and T = 500 the body has 200 bytes and the extensions have the other 200.
    if (T < H) malformed("total size below the header size");
    if (E != 0 && E < H) malformed("extension offset inside the header");
    // 0 stands for no extensions, and an offset past the end is treated alike: the body then runs
    // up to T.
    if (E == 0 || E > T) E = T;

    std::uint64_t pos = H;
    if (!readInto(in, store_.sections[0], E - H, pos)) malformed("the body is cut short");
    if (E >= T) return in;

    while (pos < T) {
        store_.sections.emplace_back();
        ProductSection& s = store_.sections.back();
        // With 10 bytes left limit is 9: the loop takes at most 9 characters and their NUL, or 10
        // characters without one, and so stays within T.
        const std::uint64_t limit = T - pos - 1;  // room for the NUL
        std::string text;
        bool terminated = false;
        std::streambuf* buf = in.rdbuf();
        while (text.size() <= limit) {
            // Reading from the buffer directly doesn't touch the stream's state, hence the
            // setstate below when the text has no end.
            const int c = buf->sbumpc();
            if (c == std::char_traits<char>::eof()) break;
            ++pos;
            if (c == 0) {
                terminated = true;
                break;
            }
            text.push_back(static_cast<char>(c));
        }
        if (!terminated) {
            // A section whose text is unfinished is dropped without an error and the sections
            // before it are kept, whereas a body that ends early throws.
            store_.sections.pop_back();
            in.setstate(std::ios::eofbit);
            break;
        }
        std::istringstream ini(text);
        inix_parser::read_ini(ini, s.properties);

        // Further zeros after the terminator are the padding that write puts in. sgetc looks
        // without taking, so a byte that is neither 0 nor the 0xFF mark stays in the stream. A
        // byte comes back as 0 to 255, so 0xFF can't be confused with the end of the stream.
        int c = buf->sgetc();
        while (c == 0 && pos < T) {
            buf->sbumpc();
            ++pos;
            c = buf->sgetc();
        }
        if (c != 0xFF || pos >= T) {
            store_.sections.pop_back();
            break;
        }
        buf->sbumpc();
        ++pos;

        const auto size_node = s.properties.get_child_optional("data.size");
        // Without a size there is no telling where the data end and the next section starts, so
        // reading stops here.
        if (!size_node) {
            store_.sections.pop_back();
            break;
        }
        const auto size = ClassicTranslator<std::uint64_t>().get_value(size_node->data());
        if (!size) malformed("an extension section's data.size is not a byte count");
        if (*size > T - pos) malformed("an extension section's data run past the total size");
        if (!readInto(in, s, *size, pos)) malformed("an extension section is cut short");
        if (!in.good()) break;
    }
    return in;
}

// ---- writing ----------------------------------------------------------------------

std::ostream& Product::write(std::ostream& out) {
    ProductHeader& h = store_.header;
    // Changes made in section 0's properties reach the written header through this step.
    propertiesToHeader(h, store_.sections[0].properties);
    const std::uint64_t H = h.size();
    const std::uint64_t body = store_.sections[0].size();
    // The total isn't known until the sections are out, so the header is written twice: first with
    // 0, then over itself with the final count.
    h.setTotalSize(0);
    if (store_.sections.size() > 1) {
        if (H + body > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("product too large");
        h.setExtensionOffset(static_cast<std::uint32_t>(H + body));
    } else {
        h.setExtensionOffset(0);
    }
    const std::streampos start = out.tellp();
    // Tested before any output, since the second writing of the header depends on the seek.
    if (start == std::streampos(-1)) throw std::runtime_error("product stream cannot seek back to its header");

    std::uint64_t pos = 0;
    auto put = [&](const void* p, std::uint64_t n) {
        out.write(static_cast<const char*>(p), static_cast<std::streamsize>(n));
        pos += n;
    };
    h.write(out);
    pos += H;
    if (body != 0) put(store_.sections[0].data(), body);

    for (std::size_t i = 1; i < store_.sections.size(); ++i) {
        ProductSection& s = store_.sections[i];
        // Refreshed from the real byte count, because read relies on it to find the end of the
        // data.
        putKey<unsigned long long>(s.properties, "data.size", s.size());
        std::ostringstream ini;
        inix_parser::write_ini(ini, s.properties, 0);
        const std::string text = ini.str();
        put(text.data(), text.size());
        // write_ini refuses names and values that hold a NUL, so the first NUL read meets is this
        // one.
        put("\0", 1);
        const auto bits = optionalKey<long long>(s.properties, "data.bits");
        if (bits && *bits / 8 >= 1) {
            const auto b = static_cast<std::uint64_t>(*bits / 8);
            const auto at = static_cast<std::uint64_t>(start) + pos;
            // Zeros are added so that the data after the 0xFF mark start at a stream offset
            // divisible by the value size. With 32 bits b is 4; at offset 101 the pad is (4 - 102
            // % 4) % 4 = 2, the mark lands on 103 and the data on 104. The outer % turns a pad of
            // b into 0.
            const std::uint64_t pad = (b - (at + 1) % b) % b;
            for (std::uint64_t k = 0; k < pad; ++k) put("\0", 1);
        }
        put("\xff", 1);
        if (s.size() != 0) put(s.data(), s.size());
    }
    if (pos > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("product too large");
    h.setTotalSize(static_cast<std::uint32_t>(pos));
    out.seekp(start);
    h.write(out);
    // Leaves the stream at its end, so that later output doesn't land on the product's body.
    out.seekp(0, std::ios::end);
    if (!out) throw std::runtime_error("product write failed");
    return out;
}

// ---- access -------------------------------------------------------------------------

const unsigned char* Product::header() {
    // The properties win over the header's own fields. pack and unpack call this method for that
    // effect and ignore the pointer.
    propertiesToHeader(store_.header, store_.sections[0].properties);
    return store_.header.data();
}

// Works in the direction opposite to header(): the buffer wins, and section 0's properties are
// rebuilt from it, so those the header doesn't supply are lost. The section's data stay as they
// are.
void Product::setHeader(const void* buffer, std::uint64_t size) {
    store_.header.set(buffer, size);
    store_.sections[0].properties.clear();
    headerToProperties(store_.sections[0].properties, store_.header);
}

std::uint64_t Product::addSection(std::uint64_t size) {
    store_.sections.emplace_back(size);
    return store_.sections.size() - 1;
}

void Product::resizeSection(std::uint64_t index, std::uint64_t size) {
    if (index < store_.sections.size()) store_.sections[index].resize(size);
}

PropertyTree* Product::properties(std::uint64_t index) {
    return index < store_.sections.size() ? &store_.sections[index].properties : nullptr;
}
const PropertyTree* Product::properties(std::uint64_t index) const {
    return index < store_.sections.size() ? &store_.sections[index].properties : nullptr;
}
unsigned char* Product::data(std::uint64_t index) {
    return index < store_.sections.size() ? store_.sections[index].data() : nullptr;
}
const unsigned char* Product::data(std::uint64_t index) const {
    return index < store_.sections.size() ? store_.sections[index].data() : nullptr;
}
std::uint64_t Product::dataSize(std::uint64_t index) const {
    return index < store_.sections.size() ? store_.sections[index].size() : 0;
}

// NaN equals nothing, itself included, so a mark that is NaN needs the second test.
bool Product::isNoData(double v) const {
    return v == store_.noData || (std::isnan(v) && std::isnan(store_.noData));
}
bool Product::isNotScanned(double v) const {
    return v == store_.notScanned || (std::isnan(v) && std::isnan(store_.notScanned));
}

// ---- pack and unpack -------------------------------------------------------------------

namespace {

convert_params headerParams(const ProductHeader& h) {
    namespace off = header_offset;
    convert_params p{};
    init_convert_params(&p, h.field<std::uint32_t>(off::PRF), h.field<std::uint16_t>(off::DUAL_PRF),
                        h.field<std::int32_t>(off::WAVELENGTH), h.field<std::uint16_t>(off::POLARIZATION), 0);
    return p;
}

template <class T>
T load(const unsigned char* p, std::uint64_t i) {
    // Copied as bytes, since the position in the buffer need not be aligned for T.
    T v;
    std::memcpy(&v, p + i * sizeof(T), sizeof(T));
    return v;
}

template <class T>
void storeAt(unsigned char* p, std::uint64_t i, T v) {
    std::memcpy(p + i * sizeof(T), &v, sizeof(T));
}

}  // namespace

void Product::pack(std::uint64_t index) {
    if (index >= store_.sections.size()) return;
    header();
    ProductSection& s = store_.sections[index];
    // Puts the header's values in before the keys below are read, so an extension section is
    // packed by the product's header too.
    headerToProperties(s.properties, store_.header);
    const auto bits = requiredKey<unsigned>(s.properties, "data.bits");
    if (bits != 32 && bits != 64) return;
    const auto code = static_cast<data_type>(requiredKey<int>(s.properties, "data.nalo_code"));
    const auto out = requiredKey<unsigned>(s.properties, "data.pack_bits");
    if (out != 8 && out != 16) return;

    // Bytes beyond the last whole value are dropped. 1000 bytes at 32 bits are 250 values, which
    // take 500 bytes once packed to 16 bits.
    const std::uint64_t n = s.size() / (bits / 8);
    // The old buffer moves out so that s can get one of the new size while the values are still
    // being read; the properties are then copied back into s.
    ProductSection old(std::move(s));
    s.properties = old.properties;
    s.resize(n * out / 8);
    const convert_params params = headerParams(store_.header);
    const std::uint32_t not_scanned = out == 8 ? 255 : 65535;
    for (std::uint64_t i = 0; i < n; ++i) {
        const double v = bits == 32 ? load<float>(old.data(), i) : load<double>(old.data(), i);
        // The marks are tested before the plain isnan because either of them may itself be NaN.
        // Code 0 stands for no data and the highest code for not scanned.
        std::uint32_t r;
        if (isNoData(v))
            r = 0;
        else if (isNotScanned(v))
            r = not_scanned;
        else if (std::isnan(v))
            r = 0;  // no value at all: stored as no data
        else
            r = value_to_raw(code, &params, v);
        if (out == 8)
            storeAt<std::uint8_t>(s.data(), i, static_cast<std::uint8_t>(r));
        else
            storeAt<std::uint16_t>(s.data(), i, static_cast<std::uint16_t>(r));
    }
    // Set last: a second pack now sees 8 or 16 and changes no data, and unpack learns the width
    // from it.
    putKey<unsigned>(s.properties, "data.bits", out);
}

void Product::unpack(std::uint64_t index) {
    if (index >= store_.sections.size()) return;
    ProductSection& s = store_.sections[index];
    const auto bits = requiredKey<unsigned>(s.properties, "data.bits");
    if (bits != 8 && bits != 16) return;
    header();
    const auto code = static_cast<data_type>(requiredKey<int>(s.properties, "data.nalo_code"));
    const auto out = requiredKey<unsigned>(s.properties, "data.unpack_bits");
    if (out != 32 && out != 64) return;

    const std::uint64_t n = s.size() / (bits / 8);
    ProductSection old(std::move(s));
    s.properties = old.properties;
    s.resize(n * out / 8);
    const convert_params params = headerParams(store_.header);
    const std::uint32_t not_scanned = bits == 8 ? 255 : 65535;
    auto decode = [&](std::uint32_t r) {
        // Reverses the choice of codes made in pack. A NaN that was stored as 0 comes back as
        // noData.
        return r == 0 ? store_.noData : r == not_scanned ? store_.notScanned : raw_to_value(r, code, &params);
    };
    // Each code decodes the same way every time: with more values than
    // codes, decode every code once and look the values up.
    std::vector<double> table;
    // not_scanned is the highest code, so the table has 256 or 65536 entries. 1000 values of 8
    // bits then need 256 conversions instead of 1000, while 200 values are decoded one by one.
    if (n > not_scanned) {
        table.resize(std::size_t{not_scanned} + 1);
        for (std::uint32_t r = 0; r <= not_scanned; ++r) table[r] = decode(r);
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint32_t r = bits == 8 ? load<std::uint8_t>(old.data(), i) : load<std::uint16_t>(old.data(), i);
        const double v = table.empty() ? decode(r) : table[r];
        if (out == 64)
            storeAt<double>(s.data(), i, v);
        else
            storeAt<float>(s.data(), i, static_cast<float>(v));
    }
    // With the new width a second unpack returns early, and pack accepts the section again.
    putKey<unsigned>(s.properties, "data.bits", out);
}

}  // namespace zhk::nalo
