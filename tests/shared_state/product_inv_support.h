// A created shared set with a product inventory, product headers made in
// the test and a temporary NALO_PRODUCT, for the inventory's tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/setup_layout.h"
#include "config/site_setup.h"
#include "services/sem.h"
#include "shared_state/nalo_product_inv.h"
#include "shared_state/share_map.h"
#include "structures/index_lists.h"
#include "structures/product_types.h"
#include "tests/support/ipc_fixture.h"
#include "tests/support/shared_set.h"

namespace inv_test {

// A time on a fixed month with the clock as seconds since midnight: at(10, 0) gives 36000. Later
// arguments vary only the second and the day, so tests can order products easily.
inline ymds_time at(int hour, int minute, int second = 0, int day = 5) {
    ymds_time t{};
    t.isec = static_cast<std::uint32_t>(3600 * hour + 60 * minute + second);
    t.iyear = 2026;
    t.imon = 6;
    t.iday = static_cast<std::uint16_t>(day);
    return t;
}

// The 640-byte product_hdr fields the inventory reads.
struct product {
    std::uint16_t type = PROD_PPI;
    std::string name = "PPI_A";
    ymds_time time = at(10, 0);
    std::string site = "ALPHA";
    std::uint32_t size = 2000;
    std::uint16_t flags = 0;

    // Builds a zeroed header and fills in just the fields above, each at its fixed byte offset.
    // Tests change the members first and then call this.
    std::vector<unsigned char> header() const {
        std::vector<unsigned char> h(640, 0);
        setup_layout::write_field<std::uint32_t>(h.data(), 4, size);
        setup_layout::write_field<std::uint16_t>(h.data(), 24, type);
        setup_layout::write_field<ymds_time>(h.data(), 44, time);
        // The name field is padded with spaces and has no terminator; a longer name is cut at 12
        // characters. The site below follows the same rule with 16.
        std::memset(h.data() + 74, ' ', 12);
        std::memcpy(h.data() + 74, name.data(), std::min<std::size_t>(name.size(), 12));
        setup_layout::write_field<std::uint16_t>(h.data(), 98, flags);
        std::memset(h.data() + 422, ' ', 16);
        std::memcpy(h.data() + 422, site.data(), std::min<std::size_t>(site.size(), 16));
        return h;
    }
};

// Brings a name into the form of the header field, for comparison with stored keys: "PPI_A" gets
// seven spaces, and a longer name is cut.
inline std::string key12(const std::string& name) {
    std::string k = name.substr(0, 12);
    k.resize(12, ' ');
    return k;
}

// Owns the shared set, the product directory and the inventory lock for the length of a test. The
// lock is taken at the end of create and held while the test body runs.
class Inventory : public IpcKeysTest {
protected:
    static constexpr std::uint32_t k_files = 1000;
    static constexpr std::uint32_t k_headers = 100;

    // Devices of the setup's table: {type, skip seconds}.
    struct device {
        std::uint8_t type;
        std::uint16_t skip;
    };

    void SetUp() override { create({}); }

    // Tests that need devices or other limits call recreate, because SetUp has already made a set
    // without devices.
    void create(const std::vector<device>& devices, std::uint16_t send_queue = 0,
                std::uint32_t files = k_files, std::uint32_t headers = k_headers) {
        using namespace setup_layout;
        nalo_test::add_shared_keys(keys);
        // Everything not set below stays 0, so tests depend only on the values given here.
        std::vector<unsigned char> s(NALO_SETUP_SIZE, 0);
        auto* setup = reinterpret_cast<nalo_setup*>(s.data());
        setup->misc.imax_send_queue = send_queue;
        write_field<std::uint32_t>(s.data(), MISC_OFFSET + MISC_IMAX_ARCHIVE_PRODUCTS, 20);
        write_field<std::uint32_t>(s.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCTS, files);
        write_field<std::uint32_t>(s.data(), MISC_OFFSET + MISC_IMAX_DISK_PRODUCT_CFG_NAMES, headers);
        setup->device.idevcount = static_cast<std::int32_t>(devices.size());
        for (std::size_t i = 0; i < devices.size(); ++i) {
            setup->device.def[i].idev_type = devices[i].type;
            setup->device.def[i].iskip_time = devices[i].skip;
        }
        const char* names[] = {"", "ALPHA", "BETA", "GAMMA"};
        const char* codes[] = {"", "ALP", "BET", "GAM"};
        // Sites start at index 1; entry 0 keeps empty names.
        for (int i = 1; i < 4; ++i) {
            std::strcpy(setup->Site.sites[i].site_name16, names[i]);
            std::strcpy(setup->Site.sites[i].site_name3, codes[i]);
        }
        ASSERT_EQ(share_map(s.data()), STATUS_OK);
        // Set as soon as the segments exist, so a failure further down still has them removed by
        // teardown_set.
        created_ = true;

        char templ[] = "/tmp/nalo_prod_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root_ = templ;
        // The trailing slash is needed because file names are appended to dir_ directly.
        dir_ = root_ + "/product/";
        std::filesystem::create_directory(dir_);
        setenv("NALO_PRODUCT", dir_.c_str(), 1);
        setenv("NALO_PRODUCT_RAW", dir_.c_str(), 1);
        // Has to follow the changes to the environment, so that a directory from an earlier set is
        // not used again.
        product_dir_reset();
        lock_sem(PROD_INV_SEM);
    }

    void recreate(const std::vector<device>& devices, std::uint16_t send_queue = 0) {
        teardown_set();
        create(devices, send_queue);
    }

    // Can be called twice: recreate uses it in the middle of a test and TearDown at the end, and
    // created_ makes a repeated call do nothing.
    void teardown_set() {
        if (!created_) return;
        // The lock is released before the shared set goes away. A test may have released it
        // already, hence the question first.
        if (sem_is_held(PROD_INV_SEM)) unlock_sem(PROD_INV_SEM);
        nalo_test::remove_shared_set();
        std::error_code ec;
        // The form with an error code does not throw, so a failed removal cannot stop the rest of
        // the cleanup.
        std::filesystem::remove_all(root_, ec);
        unsetenv("NALO_PRODUCT");
        unsetenv("NALO_PRODUCT_RAW");
        product_dir_reset();
        created_ = false;
    }

    void TearDown() override {
        teardown_set();
        IpcKeysTest::TearDown();
    }

    nalo::ProductInventory& inv() { return nalo::ProductInventory::instance(); }

    // Inserts p with a file of its own in the product directory.
    nalo::ProductInvFile insert(const product& p, const std::string& file, status_code* st = nullptr,
                                bool replace = false, ymds_time inserted = at(12, 0)) {
        // The file is made before the insertion, so the inventory refers to a product that exists
        // on disk.
        touch(file);
        auto h = p.header();
        status_code local = 0;
        // Without a status pointer the result goes into a local and is dropped; tests that expect
        // a refusal must pass st.
        auto f = inv().insertProductFile(h.data(), file.c_str(), &inserted, st ? st : &local, replace);
        return f;
    }

    void touch(const std::string& file) const {
        // Empty names and names with a slash are passed on without creating anything, so tests can
        // insert them without a file appearing outside the directory.
        if (file.empty() || file.find('/') != std::string::npos) return;
        FILE* out = std::fopen((dir_ + file).c_str(), "w");
        if (out) std::fclose(out);
    }
    bool exists(const std::string& file) const { return std::filesystem::exists(dir_ + file); }

    std::int32_t used_files() const {
        return reinterpret_cast<const order_head*>(products_base() + products_layout::POSITIONS_HEAD)->used;
    }
    // Points straight into the shared segment and is writable, so a test can inspect or disturb
    // the order list behind the inventory's back.
    std::uint32_t* file_positions() const {
        return reinterpret_cast<std::uint32_t*>(products_base() + products_layout::POSITIONS);
    }
    order_head* file_head() const {
        return reinterpret_cast<order_head*>(products_base() + products_layout::POSITIONS_HEAD);
    }
    // The headers keep their order list in a segment of their own, apart from the one for files.
    order_head* header_head() const {
        return reinterpret_cast<order_head*>(product_headers_base() + product_headers_layout::ORDER_HEAD);
    }

    std::string root_, dir_;
    bool created_ = false;
};

}  // namespace inv_test
