// The product inventory: the suite's shared directory of product files
// ("nalo_products") and of the product headers that group them, one per
// product type and configuration name ("nalo_product_cfg_names").
//
// Records never move. Each side keeps a sorted array of record slot
// numbers, so an insert or a delete shifts only 4-byte position words.
// Files are ordered by type, configuration name, product time (newest
// first) and site; headers by type and name, and each header covers the
// consecutive run of its files' positions. Lock 4 (PROD_INV_SEM) guards
// both segments: the inventory never takes it, but the methods that say
// so report a caller without it and go on.
//
// Every count, capacity and slot word read from a segment is checked
// against the segment's size and the searches' reach before it indexes;
// a bad word is reported (0xD70002) and the call changes nothing.
//
// One object per process (ProductInventory::instance), holding a private
// copy of the site table and the two call-backs share_map_all hands it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/site_setup.h"
#include "services/imap.h"
#include "services/sem.h"
#include "services/status.h"
#include "services/times.h"
#include "shared_state/product_inventory_view.h"
#include "shared_state/share_map.h"

constexpr status_code PROD_INV_BAD_INDEX = 0xD70002;
constexpr status_code PROD_INV_BAD_TYPE = 0xD70003;
constexpr status_code PROD_INV_DELETE_FAILED = 0xD7000F;
constexpr status_code PROD_INV_HEADERS_FULL = 0xD7001E;
constexpr status_code PROD_INV_DUPLICATE = 0xD7001F;
constexpr status_code PROD_INV_FILES_FULL = 0xD70020;
constexpr status_code PROD_INV_BAD_NAME = 0xD70021;
constexpr status_code PROD_INV_IN_USE = 0xD70022;
constexpr status_code PROD_INV_KEPT = 0xD70023;
constexpr status_code PROD_INV_BAD_SIZE = 0xD70024;

constexpr std::uint16_t PRODUCT_FLAG_KEPT = 0x0020;
constexpr std::uint16_t PRODUCT_FLAG_LAST_RESORT = 0x0040;  // deleted only when nothing else qualifies

constexpr std::uint8_t SEND_NONE = 0;
constexpr std::uint8_t SEND_PENDING = 3;
constexpr std::uint8_t SEND_SKIPPED = 7;

constexpr int PRODUCT_SEND_DEVICES = 200;
constexpr std::uint32_t PRODUCT_HEADER_REACH = 16383;   // 14-step search
constexpr std::uint32_t PRODUCT_FILE_REACH = 262143;    // 18-step search
constexpr std::size_t PRODUCT_FILE_NAME_MAX = 23;

struct product_file_record {
    std::uint32_t size;          // bytes of the product
    std::uint32_t iptype;
    std::uint16_t flags;
    char spname[12];
    char file_name[24];          // at most 23 characters
    std::uint8_t spare46[2];
    std::uint8_t part[80];       // the configuration's product-specific part
    std::uint8_t send_state[PRODUCT_SEND_DEVICES];
    ymds_time time328;           // header bytes 364..375
    ymds_time product_time;
    ymds_time insert_time;
    ymds_time time364;           // header bytes 56..67
    std::uint32_t isite_num;
    std::uint32_t word380;       // header u32 at 564
    char task_name[12];
    std::uint32_t word396;       // header u32 at 100
    std::uint32_t word400;       // header u32 at 104
    std::uint16_t half404[3];    // low halves of header u32 at 112, 116, 120
    std::uint16_t word410;       // header u16 at 142
    std::uint16_t in_use;        // raised by the processes that read the file
    std::uint16_t word414;       // header u16 at 404, or at 438 when that is 0
};
static_assert(sizeof(product_file_record) == 416);
static_assert(offsetof(product_file_record, iptype) == 4 && offsetof(product_file_record, flags) == 8 &&
              offsetof(product_file_record, spname) == 10 && offsetof(product_file_record, file_name) == 22 &&
              offsetof(product_file_record, part) == 48 && offsetof(product_file_record, send_state) == 128 &&
              offsetof(product_file_record, time328) == 328 && offsetof(product_file_record, product_time) == 340 &&
              offsetof(product_file_record, insert_time) == 352 && offsetof(product_file_record, time364) == 364 &&
              offsetof(product_file_record, isite_num) == 376 && offsetof(product_file_record, word380) == 380 &&
              offsetof(product_file_record, task_name) == 384 && offsetof(product_file_record, word396) == 396 &&
              offsetof(product_file_record, word400) == 400 && offsetof(product_file_record, half404) == 404 &&
              offsetof(product_file_record, word410) == 410 && offsetof(product_file_record, in_use) == 412 &&
              offsetof(product_file_record, word414) == 414);
// The site summary reads the same bytes through its own view.
static_assert(file_record_layout::SIZE == sizeof(product_file_record) &&
              file_record_layout::PRODUCT_TYPE == offsetof(product_file_record, iptype) &&
              file_record_layout::FLAGS == offsetof(product_file_record, flags) &&
              file_record_layout::PRODUCT_TIME == offsetof(product_file_record, product_time) &&
              file_record_layout::SITE == offsetof(product_file_record, isite_num) &&
              file_record_layout::TASK_NAME == offsetof(product_file_record, task_name) &&
              file_record_layout::TASK_NAME_SIZE == sizeof(product_file_record::task_name));

// One output device's part of a header record.
struct product_header_device {
    std::uint32_t mask[4];       // bit s for site number s
    std::int32_t pending_key;    // -1 none
    std::uint32_t flags;         // bit 0 pending, bit 1 active
};
static_assert(sizeof(product_header_device) == 24);
static_assert(offsetof(product_header_device, pending_key) == 16 && offsetof(product_header_device, flags) == 20);

// 28 + 24 x M bytes; M (the device count) is in the segment's head.
struct product_header_record {
    std::uint32_t iptype;
    std::uint16_t aux;           // not written by the inventory
    char spname[12];
    std::uint8_t spare18[2];
    std::uint32_t first_file_index1;
    std::uint32_t end_file_index1;  // equal to the first: no file
    product_header_device device[1];  // M of them
};
static_assert(offsetof(product_header_record, aux) == 4 && offsetof(product_header_record, spname) == 6 &&
              offsetof(product_header_record, first_file_index1) == 20 &&
              offsetof(product_header_record, end_file_index1) == 24 &&
              offsetof(product_header_record, device) == 28);
constexpr std::size_t PRODUCT_HEADER_FIXED = 28;
constexpr std::uint32_t HEADER_DEVICE_PENDING = 1;
constexpr std::uint32_t HEADER_DEVICE_ACTIVE = 2;

// Head of "nalo_product_cfg_names".
namespace product_headers_layout {
constexpr std::size_t RECORDS_OFFSET = 0;  // u32
constexpr std::size_t DEVICES = 4;         // u32 M
constexpr std::size_t RECORD_SIZE = 8;     // u32 24 x M + 28
constexpr std::size_t ORDER_HEAD = 12;     // {i32 used, i32 capacity}
constexpr std::size_t POSITIONS = 20;
}  // namespace product_headers_layout

// Storage statistics by product type; one block for all files, one for the
// kept ones.
struct product_statistics {
    size_pair type_size[40];
    size_pair total_size;
    std::uint32_t type_count[40];
    std::uint32_t total_count;
};
static_assert(sizeof(product_statistics) == 492);
namespace products_layout {
constexpr std::size_t KEPT_STATISTICS = TYPE_STATISTICS + sizeof(product_statistics);
static_assert(KEPT_STATISTICS == 1238716);
static_assert(offsetof(product_statistics, total_size) == 1238544 - TYPE_STATISTICS);
static_assert(offsetof(product_statistics, type_count) == 1238552 - TYPE_STATISTICS);
static_assert(offsetof(product_statistics, total_count) == 1238712 - TYPE_STATISTICS);
static_assert(KEPT_STATISTICS + sizeof(product_statistics) <= POSITIONS_HEAD);
constexpr std::size_t DEVICE_SEND_STOP = 6020;  // u32 of device_output_options: non-zero stops sends
}  // namespace products_layout

namespace nalo {

class ProductInvFile {
public:
    ProductInvFile() = default;
    // A handle for the position; valid when 1 <= position <= used.
    static ProductInvFile at(std::uint32_t position);

    bool isValid() const { return isValid_; }
    std::uint32_t index1() const { return index1_; }
    product_file_record* record() const;
    std::uint32_t productType() const;
    // Configuration name without trailing blanks (a static buffer).
    const char* configName() const;
    bool nameEquals(const char* name12) const;
    std::uint32_t site() const;
    const ymds_time* productTime() const;
    void clearSendState(int device);
    void setSendState3(int device);
    // The file order against (type, name, time, site): <0 when the key
    // sorts before this file. No time or site -1 compares equal.
    int compare(std::uint32_t type, const char* name12, const ymds_time* time, std::int32_t site) const;
    void debugPrint(const char* prefix) const;

    std::uint32_t index1_ = 0;
    bool isValid_ = false;
};

class ProductInvHeader {
public:
    ProductInvHeader() = default;
    static ProductInvHeader at(std::uint32_t position);

    bool isValid() const { return isValid_; }
    std::uint32_t index1() const { return index1_; }
    product_header_record* record() const { return record_; }
    std::uint32_t numberOfDevices() const { return numberOfDevices_; }
    std::uint32_t iptype() const;
    const char* spname() const;  // the 12 bytes, not terminated
    std::uint16_t auxWord() const;
    std::uint32_t getFirstFileIndex1() const;
    std::uint32_t getEndFileIndex1() const;

    std::uint32_t deviceFlags(int device) const;
    void setDeviceFlags(int device, std::uint32_t flags);
    bool isDeviceActive(int device) const;
    void setDeviceActive(int device);
    void clearDeviceActive(int device);
    void clearDeviceFlags(int device);
    bool isDevicePending(int device) const;
    void setDevicePending(int device);
    void clearDevicePending(int device);
    bool anyDevicePending() const;
    // The 16-byte site mask (zero for a device outside the header).
    void deviceBits(int device, std::uint32_t out[4]) const;
    bool deviceBit(int device, std::int32_t site) const;
    void setDeviceBits(int device, const std::uint32_t bits[4]);
    void clearDeviceBits(int device);
    bool anyDeviceBits(int device) const;
    std::int32_t pendingPosition(int device) const;
    void setPendingPosition(int device, std::int32_t key);
    void resetPendingPositions();
    int compare(std::uint32_t type, const char* name12) const;
    int compareType(std::uint32_t type) const;
    void debugPrint(const char* prefix) const;

    std::uint32_t index1_ = 0;
    product_header_record* record_ = nullptr;
    std::uint32_t numberOfDevices_ = 0;
    bool isValid_ = false;

private:
    product_header_device* dev(int device) const;
};

using insert_callback = product_insert_callback_fn;
using file_callback = product_file_callback_fn;

class ProductInventory {
public:
    static ProductInventory& instance();

    // A copy of the table (3,604 bytes), or none.
    void setSiteTable(const site_setup* sites);
    const site_setup* siteTable() const { return sites_; }
    void setInsertCallback(insert_callback cb) { insert_cb_ = cb; }
    void setFileCallback(file_callback cb) { file_cb_ = cb; }

    ProductInvHeader findProductHeader(std::uint32_t type, const char* name12, std::uint32_t* insert_at);
    ProductInvHeader findFirstProductHeader(std::uint32_t type, std::uint32_t* insert_at);
    ProductInvHeader firstProductHeader();
    void iterateForwards(ProductInvHeader& header);
    void deleteProductHeader(ProductInvHeader& header);

    ProductInvFile firstProductFile();
    void iterateForwardsAll(ProductInvFile& file);
    // The next position while it keeps the type and configuration name.
    void iterateForwards(ProductInvFile& file);
    // time null: any time; site -1: any site. A time of the year 10,000
    // finds the newest file of the type and name (of that site).
    ProductInvFile findProductFile(std::uint32_t type, const char* name12, const ymds_time* time, std::int32_t site,
                                   std::uint32_t* insert_at);
    ProductInvFile getFirstFileForHeader(const ProductInvHeader& header);
    bool headerHasFiles(const ProductInvHeader& header) const;

    ProductInvHeader insertProductHeader1(std::uint32_t type, const char* name12, status_code* status);
    ProductInvHeader insertProductHeader2(std::uint32_t position, std::uint32_t type, const char* name12,
                                          status_code* status);
    // product_hdr is the 640-byte header of the product file.
    ProductInvFile insertProductFile(const void* product_hdr, const char* file_name, const ymds_time* insert_time,
                                     status_code* status, bool replace);
    ProductInvFile insertNewProductFile(const void* product_hdr, const char* file_name, const ymds_time* insert_time,
                                        status_code* status);
    // Releases lock (unless 0xFFFF) before it clears the archive lists and
    // removes the file.
    status_code deleteProductFile(ProductInvFile& file, sem_id lock);

    void updateHeaderPointersForInsert(const ProductInvHeader& header, const ProductInvFile& file);
    void updateHeaderPointersForDelete(const ProductInvHeader& header);
    void markSendsForFile(const ProductInvHeader& header, const ProductInvFile& file);
    void cancelSendsForDevice(int device);
    ProductInvFile oldestDeletableFile(bool kept, std::int32_t extra_seconds, const std::uint8_t* type_selection);

    static std::uint32_t timeKey(const ymds_time* time, std::uint32_t q);
    static bool isValidName(const char* name12);

    // The statistics blocks (null when not attached).
    const product_statistics* statistics() const;
    const product_statistics* keptStatistics() const;
    // Used file positions; 0 when the words are bad or not attached.
    std::uint32_t fileCount() const;
    std::uint32_t headerCount() const;

private:
    ProductInventory() = default;
    status_code deleteFile(ProductInvFile& file, sem_id lock, const char* keep_name);
    ProductInvFile refind(const product_file_record& key);

    site_setup* sites_ = nullptr;
    insert_callback insert_cb_ = nullptr;
    file_callback file_cb_ = nullptr;
};

}  // namespace nalo
