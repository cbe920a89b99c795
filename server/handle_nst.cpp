// The "NST" packets. The table is built in the reply_buffer: the product
// inventory is walked under lock 4 over the STATUS products (its files are
// in type order, so the walk ends at the first type above them), and the
// first file met for a site, in inventory order, fills its entry. Checked
// sites of the shared site table then get their flag bits.
#include "server/handle_nst.h"

#include <cstdio>
#include <cstring>

#include "server/handlers.h"
#include "server/server.h"
#include "services/sem.h"
#include "shared_state/nalo_product_inv.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"

namespace {

void debug_line(const char* text) {
    if (!g_debug) return;
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// No output device: the entries carry no send state.
constexpr std::uint32_t NO_DEVICE = 0xFFFFFFFFu;

void build_table(product_entry* table) {
    std::memset(table, 0, sizeof(product_entry) * NST_SITES);
    if (!share_is_mapped()) return;
    nalo::ProductInventory& inventory = nalo::ProductInventory::instance();
    lock_sem(PROD_INV_SEM);
    std::int32_t site = -1;
    for (nalo::ProductInvFile file = inventory.firstProductFile(); file.isValid();
         inventory.iterateForwardsAll(file)) {
        const product_file_record* record = file.record();
        if (!record || record->iptype > STATUS_PRODUCT_TYPE) break;
        if (!status_product_site_changed(reinterpret_cast<const unsigned char*>(record), &site)) continue;
        const std::uint32_t s = record->isite_num;
        if (s < static_cast<std::uint32_t>(NST_SITES) && table[s].time.iyear == 0)
            nst_fill_site_entry(&table[s], file, NO_DEVICE);
    }
    unlock_sem(PROD_INV_SEM);

    const auto* sites = reinterpret_cast<const site_setup*>(share_site_table());
    const bool attention = share_status_area()[status_layout::ATTENTION] != 0;
    for (int i = 0; i < NST_SITES; ++i) {
        product_entry& e = table[i];
        if (sites->sites[i].lChecked) {
            e.flags |= NST_CHECKED;
            if (e.time.iyear == 0) {
                e.size = 1;
                e.flags |= attention ? NST_NO_REPORT_ATTENTION : NST_NO_REPORT;
            }
        }
        e.site = static_cast<std::uint32_t>(i);
    }
}

}  // namespace

NALO_HANDLER(handle_nst_packet) {
    const char* sub = words[1];
    if (!sub) {
        debug_line("NULL NST Packet received");
        return;
    }
    if (std::strcmp(sub, "UPDATE") != 0) {
        if (g_debug) {
            std::printf("NST Unrecognized Packet received:'%s'\n", sub);
            std::fflush(stdout);
        }
        return;
    }
    debug_line("NST UPDATE packet received");
    product_entry table[NST_SITES];
    build_table(table);
    std::memcpy(reply_buffer, table, sizeof table);
    request_to_client(slot, reply, "", reply_buffer, NST_TABLE_SIZE);
}
