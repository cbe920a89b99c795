// Product container: a product file as an ordered list of sections.
//
// Section 0 is the product body behind the binary header; its properties
// mirror the header (product_header.h bridges the two). Extension sections
// follow the body in the same file, each as INI text, a NUL, padding to the
// data's alignment, a 0xFF marker and its binary data. Product files come
// from other programs and from disks: every offset and size is checked
// against the file before it is used, and a malformed file is refused with
// std::domain_error, never read into a huge allocation.
//
// pack and unpack convert a section between floating values and the 8- or
// 16-bit stored codes of a radar data type, with two reserved values.
//
// Plain objects of one thread.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <vector>

#include "products/product_header.h"
#include "products/property_keys.h"

namespace zhk::nalo {

// One section: properties and a data buffer from the C heap.
class ProductSection {
public:
    ProductSection() = default;
    explicit ProductSection(std::uint64_t size);  // contents undefined
    ProductSection(const ProductSection& other);
    ProductSection(ProductSection&& other) noexcept;
    ProductSection& operator=(ProductSection other) noexcept;
    ~ProductSection();

    // Keeps the leading bytes.
    void resize(std::uint64_t size);

    PropertyTree properties;
    unsigned char* data() { return data_; }
    const unsigned char* data() const { return data_; }
    std::uint64_t size() const { return size_; }

private:
    unsigned char* data_ = nullptr;
    std::uint64_t size_ = 0;
};

class ProductStore {
public:
    static constexpr double INITIAL_NO_DATA = -1000000.0;
    static constexpr double INITIAL_NOT_SCANNED = -1001000.0;

    ProductStore();
    void clear();
    void updateDataSize();

    ProductHeader header;
    std::vector<ProductSection> sections;  // never empty
    double noData = INITIAL_NO_DATA;
    double notScanned = INITIAL_NOT_SCANNED;
};

void headerToProperties(PropertyTree& tree, const ProductStore& store);
void propertiesToHeader(ProductStore& store, const PropertyTree& tree);

class Product {
public:
    Product();
    explicit Product(std::istream& in);
    Product(const Product&) = delete;
    Product& operator=(const Product&) = delete;

    std::istream& read(std::istream& in);
    std::ostream& write(std::ostream& out);

    // The raw header, first brought up to date from section 0's keys.
    const unsigned char* header();
    void setHeader(const void* buffer, std::uint64_t size);

    std::uint64_t addSection(std::uint64_t size);
    std::uint64_t sectionCount() const { return store_.sections.size(); }
    void resizeSection(std::uint64_t index, std::uint64_t size);
    PropertyTree* properties(std::uint64_t index);
    const PropertyTree* properties(std::uint64_t index) const;
    unsigned char* data(std::uint64_t index);
    const unsigned char* data(std::uint64_t index) const;
    std::uint64_t dataSize(std::uint64_t index) const;

    void pack(std::uint64_t index);
    void unpack(std::uint64_t index);

    bool isNoData(double value) const;
    bool isNotScanned(double value) const;
    double noData() const { return store_.noData; }
    double notScanned() const { return store_.notScanned; }
    double setNoData(double value) { return store_.noData = value; }
    double setNotScanned(double value) { return store_.notScanned = value; }

    const ProductStore& store() const { return store_; }

private:
    ProductStore store_;
};

}  // namespace zhk::nalo
