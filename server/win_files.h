// A product file of the inventory read by a "WIN" sub-command: marked in
// use (its in-use count raised under lock 4) from the look-up until it is
// released, and read without the lock. The guard keeps the file record
// (records never move; positions shift with every insert), and lowers the
// count on every path.
#pragma once

#include <cstdint>
#include <string>

#include "server/win_values.h"
#include "services/imap.h"
#include "services/sem.h"
#include "services/times.h"
#include "shared_state/nalo_product_inv.h"
#include "shared_state/product_lookups.h"
#include "shared_state/share_map.h"
#include "structures/product_types.h"

class used_file {
public:
    used_file() = default;
    used_file(const used_file&) = delete;
    used_file& operator=(const used_file&) = delete;
    ~used_file() { release(); }

    // Looks the file up and raises its count, under lock 4.
    // time null: any time.
    bool find(std::uint32_t type, const char name[12], const ymds_time* time, std::int32_t site) {
        release();
        lock_sem(PROD_INV_SEM);
        const std::int32_t position = find_product_position(type, name, time, site);
        if (position > 0) {
            nalo::ProductInvFile file = nalo::ProductInvFile::at(static_cast<std::uint32_t>(position));
            record_ = file.isValid() ? file.record() : nullptr;
        }
        if (record_) {
            ++record_->in_use;
            type_ = record_->iptype;
            std::memcpy(file_name_, record_->file_name, sizeof record_->file_name);
            file_name_[sizeof file_name_ - 1] = '\0';
            std::memcpy(&step_, record_->part, 4);
        }
        unlock_sem(PROD_INV_SEM);
        return record_ != nullptr;
    }

    // The file's path, or empty when the type has no directory.
    std::string path() const {
        status_code st = STATUS_OK;
        const char* dir = product_dir(static_cast<product_type>(type_), nullptr, &st);
        if (st != STATUS_OK || !dir || !*dir) return {};
        return std::string(dir) + file_name_;
    }

    // Maps the whole file; false when it cannot be opened.
    bool open(win_product* out) {
        const std::string p = path();
        if (p.empty()) return false;
        void* address = nullptr;
        std::uint32_t size = 0;
        int descriptor = -1;
        if (imap_open(p.c_str(), 0, &address, &size, &descriptor) != STATUS_OK || !address) return false;
        address_ = address;
        size_ = size;
        descriptor_ = descriptor;
        out->bytes = static_cast<const unsigned char*>(address);
        out->size = size;
        return true;
    }

    void close() {
        if (address_) imapclose(address_, static_cast<std::int32_t>(size_), descriptor_);
        address_ = nullptr;
    }

    // Closes the file and lowers its count, under lock 4.
    void release() {
        close();
        if (!record_) return;
        lock_sem(PROD_INV_SEM);
        if (record_->in_use > 0) --record_->in_use;
        unlock_sem(PROD_INV_SEM);
        record_ = nullptr;
    }

    std::uint32_t step() const { return step_; }
    const product_file_record* record() const { return record_; }

private:
    product_file_record* record_ = nullptr;
    std::uint32_t type_ = 0;
    char file_name_[PRODUCT_FILE_NAME_MAX + 1] = {};
    std::uint32_t step_ = 0;
    void* address_ = nullptr;
    std::uint32_t size_ = 0;
    int descriptor_ = -1;
};

