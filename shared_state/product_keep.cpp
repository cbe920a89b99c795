// The keep flag and the keep-space limit (see product_keep.h).
#include "shared_state/product_keep.h"

#include <cstdio>
#include <cstring>

#include "config/misc_setup.h"
#include "config/setup_layout.h"
#include "services/imap.h"
#include "shared_state/share_map.h"
#include "shared_state/status_area.h"
#include "structures/product_types.h"

namespace {

// Changes flag bits of a product file in two places, its shared record and the mapped header of
// the file, and keeps the counts and sizes of kept files in step. PRODUCT_FILE_SETCLR_FLAG first
// checks the request, then maps the file, then tests the keep limit and moves the statistics, and
// writes both flag words last. The limit is worked out from the shared setup at each call. No lock
// is taken here, so the caller's lock must cover the whole call.
static_assert(offsetof(misc_setup, ikept_product_percent) == 14 && offsetof(misc_setup, ifkbytes_product) == 16 &&
              offsetof(misc_setup, ifkbytes_product_raw) == 112 &&
              offsetof(misc_setup, ikept_product_raw_percent) == 116);

constexpr std::size_t FILE_FLAGS = 98;        // u16 in the product_hdr
constexpr std::size_t PRODUCT_HDR_SIZE = 640;

// The inventory hands its statistics out as const, while count_kept updates them in place. The
// pointer can be null, which both users test.
product_statistics* kept_statistics() {
    const product_statistics* s = nalo::ProductInventory::instance().keptStatistics();
    return const_cast<product_statistics*>(s);
}

// Adds or subtracts a 32-bit size in steps the pair's arithmetic takes.
void add_size(size_pair* pair, std::uint32_t size, int sign) {
    // The size is handed on as a signed 32-bit number, so 2^31 or more would change sign.
    // 0x90000000 goes in three parts: 0x40000000, 0x40000000 and 0x10000000.
    constexpr std::uint32_t step = 0x40000000u;
    while (size > 0) {
        const std::uint32_t part = size > step ? step : size;
        add_to_size_pair(pair, sign * static_cast<std::int32_t>(part));
        size -= part;
    }
}

void count_kept(std::uint32_t type, std::uint32_t size, int sign) {
    product_statistics* s = kept_statistics();
    if (!s) return;
    add_size(&s->type_size[type - 1], size, sign);
    add_size(&s->total_size, size, sign);
    // With sign -1 the cast gives 0xFFFFFFFF, and unsigned addition wraps, so a count of 5 becomes
    // 4. The type must already be within range, as it indexes from 1.
    s->type_count[type - 1] += static_cast<std::uint32_t>(sign);
    s->total_count += static_cast<std::uint32_t>(sign);
}

// Widening before the multiplication keeps totals beyond 32 bits: 5000000 KiB is 5120000000 bytes.
std::uint64_t pair_bytes(const size_pair& p) { return static_cast<std::uint64_t>(p.kib) * 1024u + p.bytes; }

status_code failed(status_code why) {
    signal_message0(PROD_SETCLR_FAILED);
    if (why != PROD_SETCLR_FAILED) signal_message0(why);
    return PROD_SETCLR_FAILED;
}

}  // namespace

std::uint64_t product_keep_limit_kib(std::uint32_t type) {
    const misc_setup* m = share_is_mapped() ? reinterpret_cast<const misc_setup*>(share_setup()) : nullptr;
    if (!m) return 0;
    const bool raw = type == PROD_RAW;
    const std::int64_t quota = raw ? static_cast<std::int64_t>(m->ifkbytes_product_raw) : m->ifkbytes_product;
    const std::int64_t percent = raw ? static_cast<std::int64_t>(m->ikept_product_raw_percent) : m->ikept_product_percent;
    const std::int64_t product = quota * percent;
    if (product <= 0) return 0;
    // Adding 50 rounds to the nearest KiB: a quota of 1005 at 50 percent gives 50250, then 50300 /
    // 100 = 503.
    return static_cast<std::uint64_t>((product + 50) / 100);
}

status_code PRODUCT_FILE_SETCLR_FLAG(product_file_record* r, std::uint16_t set, std::uint16_t clear) {
    if (!r) return PROD_SETCLR_FAILED;
    // A bad type would index the statistics, overlapping bits would count a
    // file as kept that ends up without the flag: both stop here.
    if (r->iptype < 1 || r->iptype > PRODUCT_TYPE_COUNT) {
        signal_message0(PROD_INV_BAD_TYPE);
        return PROD_INV_BAD_TYPE;
    }
    if ((set & clear) != 0) {
        signal_message0(PROD_SETCLR_OVERLAP);
        return PROD_SETCLR_OVERLAP;
    }
    const std::uint16_t before = r->flags;
    // When each bit already stands as asked, the call succeeds without opening the file or
    // touching the statistics.
    if ((set & ~before) == 0 && (clear & before) == 0) return STATUS_OK;

    // The name may fill its field without a NUL, so the copy has one byte more.
    char name[sizeof r->file_name + 1];
    std::memcpy(name, r->file_name, sizeof r->file_name);
    name[sizeof r->file_name] = '\0';
    // A slash or a dot name would lead out of the product directory, and an empty name would give
    // the directory itself.
    if (name[0] == '\0' || std::strchr(name, '/') || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return failed(PROD_SETCLR_FAILED);
    status_code st = STATUS_OK;
    const char* dir = product_dir(r->iptype, nullptr, &st);
    if (st != STATUS_OK) return failed(st);
    char path[PRODUCT_DIR_SIZE + sizeof name];
    std::snprintf(path, sizeof path, "%s%s", dir, name);

    void* address = nullptr;
    std::uint32_t size = 0;
    int descriptor = -1;
    st = imap_open(path, 1, &address, &size, &descriptor);
    if (st != STATUS_OK) return failed(st);
    // The flag word at byte 98 is written through the mapping, so a file too short for a whole
    // header is turned away first.
    if (size < PRODUCT_HDR_SIZE) {
        imapclose(address, static_cast<std::int32_t>(size), descriptor);
        return failed(PROD_SETCLR_FAILED);
    }

    const std::uint32_t type = r->iptype;
    if ((clear & PRODUCT_FLAG_KEPT) && (before & PRODUCT_FLAG_KEPT)) count_kept(type, r->size, -1);
    if ((set & PRODUCT_FLAG_KEPT) && !(before & PRODUCT_FLAG_KEPT)) {
        const product_statistics* s = kept_statistics();
        const std::uint64_t now = s ? pair_bytes(s->type_size[type - 1]) : 0;
        // Filling the limit exactly is allowed: at 100 KiB (102400 bytes) with 100000 kept, a file
        // of 2400 bytes fits and one of 2401 does not.
        if (now + r->size > product_keep_limit_kib(type) * 1024u) {
            signal_message0(PROD_KEEP_FULL);
            bump_change_counters(CHANGE_PRODUCT_INVENTORY);
            imapclose(address, static_cast<std::int32_t>(size), descriptor);
            return PROD_KEEP_FULL;
        }
        count_kept(type, r->size, 1);
    }
    // Record and header each keep their own other bits, since the change is applied to the value
    // read from each. Flags 5 with set 2 and clear 1 become 6.
    const auto apply = [&](std::uint16_t flags) { return static_cast<std::uint16_t>((flags | set) & ~clear); };
    r->flags = apply(before);
    auto* hdr = static_cast<unsigned char*>(address);
    setup_layout::write_field<std::uint16_t>(hdr, FILE_FLAGS,
                                             apply(setup_layout::read_field<std::uint16_t>(hdr, FILE_FLAGS)));
    st = imapclose(address, static_cast<std::int32_t>(size), descriptor);
    if (st != STATUS_OK) return failed(st);
    return STATUS_OK;
}
