// "NST UPDATE": the network site status table, one product entry per site
// number of the site table, from the newest STATUS product of each site.
#pragma once

#include <cstdint>

#include "config/site_setup.h"
#include "server/pom_entry.h"

constexpr int NST_SITES = SITE_LIST_ENTRIES;  // 128
constexpr int NST_TABLE_SIZE = NST_SITES * static_cast<int>(sizeof(product_entry));
static_assert(NST_TABLE_SIZE == 14848);

// Flag bits added for a site whose lChecked byte is set.
constexpr std::uint32_t NST_CHECKED = 0x400;
constexpr std::uint32_t NST_NO_REPORT_ATTENTION = 0x200;  // no status product, attention byte set
constexpr std::uint32_t NST_NO_REPORT = 0x001;            // no status product
