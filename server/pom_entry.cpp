// Product entries from file records. The caller holds lock 4 while the
// record is read.
#include "server/pom_entry.h"

#include <cstring>

#include "shared_state/nalo_product_inv.h"
#include "shared_state/product_summary.h"
#include "structures/nalo_rpc.h"

namespace {

// A blank-padded or NUL-ended field as a terminated text without trailing
// blanks, packed into words (the words were cleared by the caller).
template <std::size_t Width, std::size_t Words>
void pack_trimmed(std::uint32_t (&out)[Words], const char (&field)[Width]) {
    static_assert(Width < 4 * Words);
    char text[Width + 1];
    std::size_t n = 0;
    while (n < Width && field[n] != '\0') ++n;
    while (n > 0 && field[n - 1] == ' ') --n;
    std::memcpy(text, field, n);
    text[n] = '\0';
    string_to_words(out, text, static_cast<int>(4 * Words));
}

}  // namespace

void pom_fill_file_entry(product_entry* entry, const product_file_record& record) {
    std::memset(entry, 0, sizeof *entry);
    entry->size = record.size;
    pack_trimmed(entry->config_name, record.spname);
    entry->product_type = record.iptype;
    entry->flags = record.flags;
    entry->site = record.isite_num;
    pack_trimmed(entry->task_name, record.task_name);
    // The line is at most 27 characters: with its NUL it fills the field.
    string_to_words(entry->summary, product_summary_line_wrapper(&record), static_cast<int>(sizeof entry->summary));
    entry->data_type = record.word410;
    ymds_to_ymd(&entry->time, &record.product_time);
}

void nst_fill_site_entry(product_entry* entry, const nalo::ProductInvFile& file, std::uint32_t device) {
    const product_file_record* record = file.record();
    if (!record) {
        std::memset(entry, 0, sizeof *entry);
        return;
    }
    pom_fill_file_entry(entry, *record);
    if (device >= ENTRY_DEVICE_FIRST && device <= ENTRY_DEVICE_LAST) entry->send_state = record->send_state[device];
}
