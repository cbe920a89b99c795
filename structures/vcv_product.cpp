// Whole-product conversion: header, body by product type, RAW records.
#include "structures/vcv_product.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devices/dsp/dsp_mask.h"
#include "services/byte_fields.h"
#include "services/data_types.h"
#include "structures/ingest_header.h"
#include "structures/vcv_catalogue.h"

namespace {

constexpr status_code Z_SIZE_WARNING = 0xCC0010;
constexpr status_code RAY_BLANKED = 0xCC0013;  // "Attempt to insert too big a ray into raw file"
constexpr status_code BAD_SIZE = 0xCC0014;
constexpr status_code BAD_TYPE = 0xCC0015;
constexpr status_code INCONSISTENT = 0xCC0018;
constexpr status_code BAD_OPERATION = 0xCC0019;
constexpr status_code UNKNOWN_NAME = 0xCC001A;
constexpr status_code INTERNAL = 0xCC001B;
constexpr status_code RAY_OVERREAD = 0x6B0067;
constexpr status_code RAY_OVERWRITE = 0x6B0068;

constexpr std::size_t HDR = sizeof(product_hdr);
constexpr std::size_t RAW = RAW_RECORD_BYTES;
constexpr std::size_t BHDR = 12;  // raw_prod_bhdr at the head of each record
constexpr std::size_t DATA_HEADER = 76;

// Carries the combined mode word together with its read and write forms, so whole structures can
// pass through generation 2 in host order while bulk data goes straight from source to destination
// with mode.
struct modes {
    vcv_mode mode;
    vcv_mode read;
    vcv_mode write;
};

// Whole structures of the source into host order, and from host order into
// the destination.
vcv_mode to_host(const modes& m) {
    // Only the read half of the conversion: generation 1 or 2 in, generation 2 out, with the byte
    // swap that reading needs. The result must not reach the destination until from_host has been
    // applied.
    return vcv_make_mode(vcv_source_gen(m.mode), 2, vcv_operation(m.read));
}
vcv_mode from_host(const modes& m) {
    return (m.write & VCV_NOT_HOST) | vcv_make_mode(2, vcv_dest_gen(m.mode), vcv_operation(m.write));
}

// The wrapper for every catalogued structure in these conversions. With count above 1 the records
// lie back to back on both sides, which is how convert_lists uses it.
status_code convert_one(const char* name, const void* source, void* dest, vcv_mode mode, std::int32_t count = 1) {
    return vcv_convert(name, source, dest, 0, 0, mode, vcv_read_mode(mode), vcv_write_mode(mode), count);
}

// These types have a body that is a plain array of x × y × z values of the header's data type.
// Both the size check in run_body and the plane repair depend on this list, so a type added here
// gets both.
bool raster_type(std::uint32_t t) {
    switch (t) {
    case 1: case 2: case 3: case 4: case 5: case 7: case 8: case 10: case 11: case 14: case 16: case 17:
    case 18: case 23: case 32: case 33: case 34: case 36: case 37: case 38:
        return true;
    default:
        return false;
    }
}

// x × y × z with x at least 1 and y, z counted only from 2 on.
struct raster_dims {
    // Values in one plane; z_size_check compares the byte count with this as well as with the full
    // volume.
    std::uint64_t xy;
    std::uint64_t xyz;
};
// Missing or negative sizes count as 1, so the products are never zero. For example x 240, y 240,
// z 0 gives 57600 for both xy and xyz.
raster_dims dims_of(const product_configuration& c) {
    const std::uint64_t x = c.x_size > 1 ? static_cast<std::uint64_t>(c.x_size) : 1;
    const std::uint64_t y = c.y_size >= 2 ? static_cast<std::uint64_t>(c.y_size) : 1;
    const std::uint64_t z = c.z_size >= 2 ? static_cast<std::uint64_t>(c.z_size) : 1;
    return {x * y, x * y * z};  // each factor below 2^31: no overflow
}

// Only the low 16 bits of the header's data type are used. The result is in bits; run_body divides
// by 8 and refuses a width that comes out as zero.
std::uint64_t value_bits(const product_configuration& c) {
    return static_cast<std::uint64_t>(type_bits(static_cast<data_type>(static_cast<std::uint16_t>(c.data_type))));
}

// ---- list bodies -----------------------------------------------------------------------

struct list_run {
    const char* name;
    // Signed and 64 bits wide, so a negative count from the file arrives intact and is refused,
    // and the product of two 32-bit counts fits.
    std::int64_t count;
};

// Records back to back from +640 in each generation; bytes of the byte
// count after the last record are kept as they stand.
status_code convert_lists(const list_run* runs, std::size_t n, const std::uint8_t* src, std::uint64_t bytes,
                          std::uint8_t* dst, const modes& m, std::uint64_t* dest_size) {
    // Source and destination offsets advance separately because a record may have a different size
    // in each generation. The caller must pass bytes of at least HDR, or the subtractions below
    // would wrap.
    std::uint64_t so = HDR, dof = HDR;
    const int sg = static_cast<int>(vcv_source_gen(m.mode)), dg = static_cast<int>(vcv_dest_gen(m.mode));
    for (std::size_t i = 0; i < n; ++i) {
        const list_run& r = runs[i];
        // Must come before the cast to unsigned, which would turn a negative count into a huge
        // one.
        if (r.count < 0) return INCONSISTENT;
        std::int32_t ss = 0, ds = 0;
        status_code s = vcv_size(r.name, sg, &ss);
        if (s == STATUS_OK) s = vcv_size(r.name, dg, &ds);
        if (s != STATUS_OK) return s;
        const auto count = static_cast<std::uint64_t>(r.count);
        // Dividing the remaining bytes avoids a multiplication that could overflow. With 100 bytes
        // left and 30-byte records, 3 are accepted and 4 refused. It also keeps so from passing
        // bytes, so the next subtraction holds.
        if (count > (bytes - so) / static_cast<std::uint64_t>(ss)) return INCONSISTENT;  // ss > 0 for every record
        if (dst != nullptr && count > 0) {
            s = convert_one(r.name, src + so, dst + dof, m.mode, static_cast<std::int32_t>(count));
            if (s != STATUS_OK) return s;
        }
        // The offsets move on in the measuring pass too, so a null dst yields the same size that
        // the converting pass will write.
        so += count * static_cast<std::uint64_t>(ss);
        dof += count * static_cast<std::uint64_t>(ds);
    }
    // With 100 bytes of body and three 30-byte records, the last 10 bytes are copied unconverted
    // and added to the destination size.
    if (dst != nullptr) std::memcpy(dst + dof, src + so, bytes - so);
    *dest_size = dof + (bytes - so);
    return STATUS_OK;
}

// at is a byte offset into part, not an index, and its meaning depends on the product type: offset
// 16 is a sweep number for type 15 but a factor of the wind count for type 22.
std::int32_t part_i32(const product_configuration& c, std::size_t at) {
    return byte_fields::get<std::int32_t>(c.part, at);
}
std::int16_t part_i16(const product_configuration& c, std::size_t at) {
    return byte_fields::get<std::int16_t>(c.part, at);
}

// ---- RAW records ---------------------------------------------------------------------

std::uint16_t load16(const std::uint8_t* p, bool swap) {
    // Copied rather than read through a cast pointer, so p needs no alignment.
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return swap ? __builtin_bswap16(v) : v;
}
void store16(std::uint8_t* p, std::uint16_t v, bool swap) {
    if (swap) v = __builtin_bswap16(v);
    std::memcpy(p, &v, 2);
}

// Returns 0 for a data type that has no record kind, which run turns into INTERNAL. For DB_XHDR
// the second mask word picks the header version; values other than 0 and 1 are refused.
int kind_of(data_type t, const dsp_data_mask& mask) {
    if (t == DB_XHDR) return mask.word[1] == 0 ? RAW_KIND_EXTENDED_V0 : mask.word[1] == 1 ? RAW_KIND_EXTENDED_V1 : 0;
    const int bits = type_bits(t);
    return bits == 8 ? RAW_KIND_8BIT : bits == 16 ? RAW_KIND_16BIT : 0;
}

// Rewrites the sweeps of a RAW product one ray at a time: read_ray expands it, convert_ray
// converts it, compress encodes it again and write_codes spreads it over records. Repacking is
// needed because converted headers may compress to a different length. The destination has as many
// records as the source and must arrive zeroed.
class raw_converter {
public:
    raw_converter(const std::uint8_t* src, std::uint8_t* dst, std::size_t records, const modes& m)
        : src_(src), dst_(dst), records_(records), m_(m),
          swap_in_(vcv_operation(m.read) == VCV_OP_SWAP), swap_out_(vcv_operation(m.write) == VCV_OP_SWAP),
          ray_in_(RAW_RAY_WORDS), ray_out_(RAW_RAY_WORDS), codes_(RAW_RAY_WORDS + RAW_RAY_WORDS / 0x7FFF + 2) {}

    status_code run(const ingest_header& ih, const product_configuration& c) {
        // Ascending type order fixes the order of kinds_, and that is the order in which the data
        // headers and the rays of one azimuth step are taken from the file.
        for (data_type t = 0; t < DATA_TYPE_COUNT; ++t) {
            if (!dsp_mask_test(&ih.task.dsp.data_mask, t)) continue;
            const int k = kind_of(t, ih.task.dsp.data_mask);
            if (k == 0) return INTERNAL;
            kinds_.push_back(k);
        }
        if (kinds_.empty()) return INCONSISTENT;
        // All data headers of a sweep must fit in its first record: 12 + 76 × 80 = 6092 fits in
        // 6144, 81 headers do not.
        if (BHDR + DATA_HEADER * kinds_.size() > RAW) return INCONSISTENT;
        rays_ = ih.config.rays_per_sweep;
        if (rays_ < 0) return INCONSISTENT;
        // Bit 0 at offset 12 marks a file holding a single sweep, whose number is at offset 16.
        // Otherwise sweeps 1 to the task's count follow each other; a count of 0 converts no sweep
        // and succeeds.
        const bool one_sweep = (part_i32(c, 12) & 1) != 0;
        std::int32_t first = 1, last = ih.task.scan.sweeps;
        if (one_sweep) first = last = part_i32(c, 16);
        if (!one_sweep && last < 0) return INCONSISTENT;
        // Records 0 and 1 hold the product header and the ingest header. sweep_ moves both
        // positions on, and they can drift apart when a sweep packs into fewer records.
        std::size_t src_record = 2, dst_record = 2;
        for (std::int32_t sweep = first; sweep <= last; ++sweep) {
            status_code s = sweep_(sweep, one_sweep, &src_record, &dst_record);
            if (s != STATUS_OK) return s;
        }
        return STATUS_OK;
    }

private:
    struct cursor {
        std::size_t record;
        std::size_t offset;  // within the record; RAW when the record is used up
    };

    // The next source word (raw, in the file's order) across record ends.
    bool next_source(cursor& c, std::uint16_t* raw) {
        // The step to the next record is put off until a word is needed, so after a sweep the
        // cursor still names its last record. Offsets stay even, so a word never straddles two
        // records.
        if (c.offset >= RAW) {
            ++c.record;
            c.offset = BHDR;
        }
        if (c.record >= records_) return false;
        std::memcpy(raw, src_ + c.record * RAW + c.offset, 2);
        c.offset += 2;
        return true;
    }

    // Expands one ray into ray_in_, with its data words still in file byte order; only code words
    // are swapped. For example 0x8002, a, b, 5, 1 gives a, b and five zeros, so n is 7. A lone 1
    // is an empty ray with n 0.
    status_code read_ray(cursor& c, std::size_t* n) {
        *n = 0;
        for (;;) {
            std::uint16_t raw;
            if (!next_source(c, &raw)) return RAY_OVERREAD;
            const std::uint16_t code = swap_in_ ? __builtin_bswap16(raw) : raw;
            if (code == 1) return STATUS_OK;
            std::size_t literal = 0;
            if (code & 0x8000) literal = code & 0x7FFF;
            else if (code == 2) literal = 2;
            else if (code == 0) literal = 0;
            else {  // a run of zero words
                // Checked before the fill, since ray_in_ holds exactly RAW_RAY_WORDS words.
                if (*n + code > RAW_RAY_WORDS) return RAY_OVERWRITE;
                std::fill_n(ray_in_.begin() + static_cast<std::ptrdiff_t>(*n), code, std::uint16_t{0});
                *n += code;
                continue;
            }
            if (*n + literal > RAW_RAY_WORDS) return RAY_OVERWRITE;
            for (std::size_t i = 0; i < literal; ++i)
                if (!next_source(c, &ray_in_[(*n)++])) return RAY_OVERREAD;
        }
    }

    // The ray's words converted for the destination.
    status_code convert_ray(int kind, std::size_t n) {
        // Starting from a full copy means only the headers and 16-bit data need work; 8-bit data
        // is already right in either byte order.
        std::memcpy(ray_out_.data(), ray_in_.data(), n * 2);
        std::size_t head = 12;
        const char* extended = nullptr;
        if (kind == RAW_KIND_EXTENDED_V0) extended = "extended_header_v0", head += 20;
        if (kind == RAW_KIND_EXTENDED_V1) extended = "extended_header_v1", head += 54;
        // A ray must hold its whole header before any of it is converted: 12 bytes for plain
        // kinds, 32 for extended version 0 and 66 for version 1.
        if (n * 2 < head) return INCONSISTENT;
        status_code s = convert_one("ray_header", ray_in_.data(), ray_out_.data(), m_.mode);
        if (s == STATUS_OK && extended != nullptr) {
            auto* in = reinterpret_cast<const std::uint8_t*>(ray_in_.data()) + 12;
            auto* out = reinterpret_cast<std::uint8_t*>(ray_out_.data()) + 12;
            s = convert_one(extended, in, out, m_.mode);
        }
        if (s != STATUS_OK) return s;
        // Data begins at word 6, right after the 12-byte ray header. Swapping leaves zero words
        // zero, so it does not change the runs compress will find in the data.
        if (kind == RAW_KIND_16BIT && vcv_operation(m_.mode) == VCV_OP_SWAP)
            for (std::size_t i = 6; i < n; ++i) ray_out_[i] = __builtin_bswap16(ray_out_[i]);
        return STATUS_OK;
    }

    // Code words (in host order) of ray_out_[0..n), ending with 1; in place
    // of each literal word the index of that word in ray_out_.
    std::size_t compress(std::size_t n) {
        // A zero run needs at least three words, because codes 1 and 2 already mean end of ray and
        // two literals. The ray 5, 0, 0, 7, 0, 0, 0 becomes 0x8004, indices 0 to 3, 3, 1. At worst
        // one literal run covers the ray, n + 2 words, which codes_ is sized for.
        std::size_t k = 0, i = 0;
        auto zeros_at = [&](std::size_t j) {
            return j + 2 < n && ray_out_[j] == 0 && ray_out_[j + 1] == 0 && ray_out_[j + 2] == 0;
        };
        while (i < n) {
            if (zeros_at(i)) {
                std::size_t z = 0;
                while (i + z < n && ray_out_[i + z] == 0 && z < 0x7FFF) ++z;
                codes_[k++] = static_cast<std::uint16_t>(z);
                i += z;
                continue;
            }
            // Keeps a slot for the literal count, which is known only when the run ends.
            const std::size_t start = k++;
            std::size_t len = 0;
            while (i < n && !zeros_at(i) && len < 0x7FFF) {
                // Storing an index instead of the value keeps data, already in destination order,
                // apart from code words that write_codes may still swap. Indices stay below 8174
                // and fit 16 bits.
                codes_[k++] = static_cast<std::uint16_t>(i);  // where the literal word is taken from
                ++len;
                ++i;
            }
            codes_[start] = static_cast<std::uint16_t>(0x8000 | len);
        }
        // Written for an empty ray as well, so every ray takes at least one word.
        codes_[k++] = 1;
        return k;
    }

    // Fills the first 8 of the 12 header bytes; the other 4 keep the zeros from clearing.
    // first_item is the offset of the first ray that begins in the record and stays 0 if none
    // does.
    void open_record(std::size_t record, std::int32_t sweep, std::int32_t first_item, std::int32_t rays_before) {
        std::uint8_t* r = dst_ + record * RAW;
        store16(r + 0, static_cast<std::uint16_t>(record), swap_out_);
        store16(r + 2, static_cast<std::uint16_t>(sweep), swap_out_);
        store16(r + 4, static_cast<std::uint16_t>(first_item), swap_out_);
        store16(r + 6, static_cast<std::uint16_t>(rays_before), swap_out_);
    }

    status_code sweep_(std::int32_t sweep, bool one_sweep, std::size_t* src_record, std::size_t* dst_record) {
        // Kept unchanged so that each attempt can restart both sides from the same place. The
        // caller's positions move only when an attempt succeeds.
        const std::size_t src_start = *src_record, dst_start = *dst_record;
        if (src_start >= records_) return RAY_OVERREAD;
        // The source's record header for this sweep, and its predecessor's.
        const std::uint8_t* h = src_ + src_start * RAW;
        if (load16(h + 2, swap_in_) != static_cast<std::uint16_t>(sweep) ||
            load16(h, swap_in_) != static_cast<std::uint16_t>(src_start))
            return INCONSISTENT;
        // The record before must close the previous sweep, which confirms that the source cursor
        // stopped exactly at the boundary. Record 2 is exempt, as the ingest header precedes it.
        if (src_start > 2 && !one_sweep) {
            const std::uint8_t* p = h - RAW;
            if (load16(p + 2, swap_in_) != static_cast<std::uint16_t>(sweep - 1) ||
                load16(p, swap_in_) != static_cast<std::uint16_t>(src_start - 1))
                return INCONSISTENT;
        }
        std::size_t touched = dst_start;  // last destination record the previous attempt wrote
        // Attempt k empties the first k non-empty rays of the sweep to gain room: none at first,
        // four on the last try.
        for (int attempt = 0; attempt < RAW_ATTEMPTS; ++attempt) {
            if (dst_start >= records_) return INCONSISTENT;
            // Removes what the failed attempt wrote, so shorter output leaves no old words behind
            // its end.
            if (attempt > 0) std::memset(dst_ + dst_start * RAW, 0, (touched - dst_start + 1) * RAW);
            int blanked = 0;
            cursor in{src_start, BHDR}, out{dst_start, BHDR};
            open_record(dst_start, sweep, static_cast<std::int32_t>(BHDR), 0);
            for (std::size_t k = 0; k < kinds_.size(); ++k) {
                // The headers lie side by side in the first record, and both sides advance by the
                // same 76 bytes whatever the generation.
                status_code s = convert_one("ingest_data_header", src_ + src_start * RAW + in.offset,
                                            dst_ + dst_start * RAW + out.offset, m_.mode);
                if (s != STATUS_OK) return s;
                in.offset += DATA_HEADER;
                out.offset += DATA_HEADER;
            }
            bool retry = false;
            std::int32_t items = 0;
            bool first_item_set = true;  // the sweep's first record names its data headers
            for (std::int32_t ray = 0; ray < rays_ && !retry; ++ray) {
                for (int kind : kinds_) {
                    std::size_t n = 0;
                    status_code s = read_ray(in, &n);
                    if (s != STATUS_OK) return s;
                    // A blanked ray is still read in full, so the source cursor stays in step, but
                    // it is written as a lone end code.
                    if (n > 0 && blanked < attempt) {
                        ++blanked;
                        n = 0;
                    }
                    if (n > 0) {
                        s = convert_ray(kind, n);
                        if (s != STATUS_OK) return s;
                    }
                    const std::size_t codes = compress(n);
                    // Room: the rest of this record and at most one more.
                    if (out.offset >= RAW) {
                        // The record is exactly full, so the next is opened here, before the ray
                        // starts. That lets its first-item offset point at this ray.
                        if (out.record + 1 >= records_) { retry = true; break; }
                        ++out.record;
                        out.offset = BHDR;
                        open_record(out.record, sweep, 0, items);
                        first_item_set = false;
                    }
                    const std::size_t bytes = codes * 2, room = RAW - out.offset;
                    // A ray may cross into one further record but may not fill it. With 100 bytes
                    // of room, a ray of 6230 bytes leaves 6130 for the next record and passes;
                    // 6232 leaves 6132 and forces another attempt.
                    if (bytes > room && (bytes - room >= RAW - BHDR || out.record + 1 >= records_)) {
                        retry = true;
                        break;
                    }
                    // Patches the header of a record opened without a first item, now that a ray
                    // begins in it. It must run before write_codes moves the offset.
                    if (!first_item_set) {
                        store16(dst_ + out.record * RAW + 4, static_cast<std::uint16_t>(out.offset), swap_out_);
                        first_item_set = true;
                    }
                    write_codes(out, codes, sweep, items, &first_item_set);
                    ++items;
                }
            }
            touched = std::min(out.record, records_ - 1);
            // A sweep may not take more records than it had in the source. This keeps the
            // destination position from overtaking the source position, so later sweeps keep their
            // room.
            if (!retry && out.record - dst_start > in.record - src_start) retry = true;
            if (retry) continue;
            if (blanked > 0)
                signal_message0(status_with_args(RAY_BLANKED, 3, "sweep %d: %d rays blanked", sweep, blanked));
            *src_record = in.record + 1;
            *dst_record = out.record + 1;
            return STATUS_OK;
        }
        // Every attempt ran out of room, even with four rays emptied.
        return INCONSISTENT;
    }

    // Writes one encoded ray from out onward. It relies on the caller's room check, and clears
    // first_item_set when it opens a record so that the next ray fills in the offset there.
    void write_codes(cursor& out, std::size_t codes, std::int32_t sweep, std::int32_t items, bool* first_item_set) {
        std::size_t literal_left = 0;
        for (std::size_t i = 0; i < codes; ++i) {
            if (out.offset >= RAW) {  // continues in the next record (room was checked)
                ++out.record;
                out.offset = BHDR;
                // items + 1 because the ray being continued began before this record, while sweep_
                // passes plain items when it opens a record between rays.
                open_record(out.record, sweep, 0, items + 1);
                *first_item_set = false;
            }
            std::uint8_t* p = dst_ + out.record * RAW + out.offset;
            // While literals remain, an entry is an index into ray_out_ and not a code. Without
            // this count an index such as 1 would be taken for the end code.
            if (literal_left > 0) {
                std::memcpy(p, &ray_out_[codes_[i]], 2);  // data words stay as converted
                --literal_left;
            } else {
                const std::uint16_t code = codes_[i];
                store16(p, code, swap_out_);
                if (code & 0x8000) literal_left = code & 0x7FFF;
            }
            out.offset += 2;
        }
    }

    const std::uint8_t* src_;
    std::uint8_t* dst_;
    std::size_t records_;
    modes m_;
    bool swap_in_, swap_out_;
    std::vector<std::uint16_t> ray_in_, ray_out_, codes_;
    std::vector<int> kinds_;
    std::int32_t rays_ = 0;
};

status_code convert_raw(const std::uint8_t* src, std::uint64_t bytes, std::uint8_t* dst, const modes& m,
                        product_hdr& copy) {
    // Needs the product header, the ingest header and at least one data record, 18432 bytes in
    // all.
    if (bytes < 3 * RAW) return RAY_OVERREAD;
    ingest_header ih;
    status_code s = convert_one("ingest_header", src + RAW, &ih, to_host(m));
    if (s != STATUS_OK) return s;
    if (ih.hdr.id != VCV_ID_INGEST_HEADER || ih.hdr.bytes != static_cast<std::int32_t>(sizeof ih) ||
        ih.task.hdr.id != VCV_ID_TASK_CONFIGURATION || ih.task.hdr.bytes != static_cast<std::int32_t>(sizeof ih.task))
        return INCONSISTENT;
    // For a product that is not a single sweep, both times are taken from the volume. The change
    // is made in the header copy, which body writes out afterwards.
    if ((part_i32(copy.config, 12) & 1) == 0) {
        copy.config.ingest_time = ih.config.volume_time;
        copy.config.schedule_stamp = ih.config.volume_time;
    }
    // Clears everything, record 0 included, so the product header has to be written after this.
    // Records that repacking leaves unused stay zero, and the byte count does not change.
    std::memset(dst, 0, static_cast<std::size_t>(bytes));
    s = convert_one("ingest_header", &ih, dst + RAW, from_host(m));
    if (s != STATUS_OK) return s;
    raw_converter r(src, dst, static_cast<std::size_t>(bytes / RAW), m);
    return r.run(ih, copy.config);
}

// The body of the product in src (byte count bytes, header copy in host
// order already repaired): measured into *dest_size, and converted when dst
// is not null.
status_code run_body(const std::uint8_t* src, std::uint64_t bytes, std::uint8_t* dst, const modes& m,
                     product_hdr& copy, std::uint64_t* dest_size) {
    const product_configuration& c = copy.config;
    const std::int64_t n = copy.end.result_count;
    const std::uint32_t type = c.product_type;
    // Types 25 and 26 have raster dimensions too, but each cell is a 12-byte structure rather than
    // a single value.
    if (raster_type(type) || type == 25 || type == 26) {
        const std::uint64_t count = dims_of(c).xyz;
        const std::uint64_t width = raster_type(type) ? value_bits(c) / 8 : 12;
        // The order matters: a zero width is refused before the division, and the division bounds
        // count before the multiplication. The body must then match the byte count exactly.
        if (width == 0 || count > (bytes - HDR) / width || count * width + HDR != bytes) return INCONSISTENT;
        *dest_size = bytes;
        if (dst == nullptr) return STATUS_OK;
        if (!raster_type(type)) {
            const list_run run{"ndop_results", static_cast<std::int64_t>(count)};
            return convert_lists(&run, 1, src, bytes, dst, m, dest_size);
        }
        // One tight element loop, in slices the element move's count can hold.
        constexpr std::uint64_t slice = 1u << 28;
        // The count parameter is 32 bits, so large rasters go in pieces of 2^28 elements. The
        // offset is worked out from done each time, so the pieces join without a gap.
        for (std::uint64_t done = 0; done < count; done += slice) {
            const std::uint64_t k = std::min(slice, count - done);
            const std::uint64_t at = HDR + done * width;
            vcv_element(static_cast<int>(width), src + at, dst + at, 0, 0, m.mode, static_cast<std::int32_t>(k));
        }
        return STATUS_OK;
    }
    switch (type) {
    case 6: case 12: case 21: {
        const char* name = type == 6 ? "track_results" : type == 12 ? "warning_results" : "sline_results";
        const list_run runs[] = {{"protect_setup", 1}, {name, n}};
        return convert_lists(runs, 2, src, bytes, dst, m, dest_size);
    }
    case 29: {
        const list_run runs[] = {{"protect_setup", 1},
                                 {"tdwr_results", n},
                                 {"warning_results", part_i32(c, 24)},
                                 {"sline_results", part_i32(c, 28)}};
        return convert_lists(runs, 4, src, bytes, dst, m, dest_size);
    }
    case 13: case 30: {
        const list_run run{type == 13 ? "catch_results" : "gage_results", n};
        return convert_lists(&run, 1, src, bytes, dst, m, dest_size);
    }
    case 35:
        return UNKNOWN_NAME;  // VAD results are not catalogued
    case 9: {
        const list_run run{"vvp_results", part_i16(c, 16)};
        return convert_lists(&run, 1, src, bytes, dst, m, dest_size);
    }
    case 22: {
        // Signs are checked one by one, since two negative sizes would give a positive product.
        const std::int64_t a = part_i32(c, 16), b = part_i32(c, 20);
        if (a < 0 || b < 0) return INCONSISTENT;
        const list_run runs[] = {{"vvp_results", 1}, {"wind_results", a * b}};
        return convert_lists(runs, 2, src, bytes, dst, m, dest_size);
    }
    case 20: {
        if (n < 0) return INCONSISTENT;
        // The first result is the status_results record and the rest are messages: n 5 gives one
        // record and four messages, n 0 still expects the record.
        const list_run runs[] = {{"status_results", 1}, {"status_one_message", n > 0 ? n - 1 : 0}};
        return convert_lists(runs, 2, src, bytes, dst, m, dest_size);
    }
    case 27:
        *dest_size = bytes;
        if (dst != nullptr) std::memcpy(dst + HDR, src + HDR, static_cast<std::size_t>(bytes - HDR));
        return STATUS_OK;
    // The measuring pass reports the unchanged size without looking at the records, so damaged RAW
    // data is found only while converting.
    case 15:
        *dest_size = bytes;
        return dst == nullptr ? STATUS_OK : convert_raw(src, bytes, dst, m, copy);
    default:
        return BAD_TYPE;
    }
}

// The source's header in host order, checked against the buffer.
status_code host_header(const std::uint8_t* src, std::size_t length, const modes& m, product_hdr* copy) {
    if (length < HDR) return INCONSISTENT;
    status_code s = convert_one("product_hdr", src, copy, to_host(m));
    if (s != STATUS_OK) return s;
    // The lower bound also rejects negative byte counts before the cast to unsigned in the
    // comparison with length.
    if (copy->hdr.id != VCV_ID_PRODUCT_HDR || copy->hdr.bytes < static_cast<std::int32_t>(HDR) ||
        static_cast<std::uint64_t>(copy->hdr.bytes) > length)
        return INCONSISTENT;
    if (copy->config.hdr.bytes != static_cast<std::int32_t>(sizeof(product_configuration)) ||
        copy->config.hdr.id != VCV_ID_PRODUCT_CONFIGURATION)
        return INCONSISTENT;
    return STATUS_OK;
}

int z_size_check(product_hdr* header, bool repair, bool report);
void repair_z_size(product_hdr* header, bool report) { z_size_check(header, true, report); }

// Measures first, then converts into the destination, and writes the header last: it needs the
// final size and any changes made to the copy, and a RAW conversion clears its space.
status_code body(const void* source, std::size_t length, void* destination, std::size_t dest_capacity,
                 const modes& m, std::uint64_t* converted) {
    const auto* src = static_cast<const std::uint8_t*>(source);
    product_hdr copy;
    status_code s = host_header(src, length, m, &copy);
    if (s != STATUS_OK) return s;
    // The measuring pass repairs its copy too, reporting only once.
    repair_z_size(&copy, destination != nullptr);
    const auto bytes = static_cast<std::uint64_t>(copy.hdr.bytes);
    std::uint64_t size = 0;
    s = run_body(src, bytes, nullptr, m, copy, &size);
    if (s != STATUS_OK) return s;
    *converted = size;
    if (destination == nullptr) return STATUS_OK;
    // The second limit is there because the header stores the byte count as a signed 32-bit value.
    if (size > dest_capacity || size > 0x7FFFFFFF) return BAD_SIZE;
    auto* dst = static_cast<std::uint8_t*>(destination);
    s = run_body(src, bytes, dst, m, copy, &size);
    if (s != STATUS_OK) return s;
    copy.hdr.bytes = static_cast<std::int32_t>(size);
    return convert_one("product_hdr", &copy, dst, from_host(m));
}

// Accepts a word only if it has no bits above the low 16, both generations are 1 or 2, and the
// operation is copy or swap.
bool mode_word_ok(vcv_mode mode) {
    const unsigned sg = vcv_source_gen(mode), dg = vcv_dest_gen(mode), op = vcv_operation(mode);
    return (mode & ~0xFFFFu) == 0 && (sg == 1 || sg == 2) && (dg == 1 || dg == 2) &&
           (op == VCV_OP_COPY || op == VCV_OP_SWAP);
}

}  // namespace

namespace {
int z_size_check(product_hdr* header, bool repair, bool report) {
    product_configuration& c = header->config;
    if (!raster_type(c.product_type)) return 0;
    const raster_dims d = dims_of(c);
    const std::uint64_t w = value_bits(c);
    if (header->hdr.bytes < 0) return 0;
    const auto bytes = static_cast<std::uint64_t>(header->hdr.bytes);
    // The full volume is tried first, so a correct header is never repaired. With 100 × 100 × 3
    // one-byte values, a body of 30000 bytes is left alone, 10000 counts as one plane, and 20000
    // returns 0 without a repair.
    if (d.xyz * w / 8 + HDR == bytes) return 0;
    if (d.xy * w / 8 + HDR != bytes) return 0;
    if (repair) {
        // Reported before z_size is overwritten, because the message carries the claimed value.
        if (report) signal_message(Z_SIZE_WARNING, 1, c.z_size);
        c.z_size = 1;
        c.level_step = 0;
        c.word120 = 0;
    }
    return 1;
}
}  // namespace

int product_z_size_check(product_hdr* header, int repair) { return z_size_check(header, repair != 0, true); }

status_code vcv_product_body(const void* source, std::size_t length, void* destination, std::size_t dest_capacity,
                             vcv_mode mode, vcv_mode read_mode, vcv_mode write_mode) {
    if (source == nullptr || destination == nullptr || source == destination) return BAD_OPERATION;
    std::uint64_t size = 0;
    return body(source, length, destination, dest_capacity, modes{mode, read_mode, write_mode}, &size);
}

status_code vcv_product(void* buffer, std::size_t length, std::size_t capacity, void* destination,
                        std::size_t dest_capacity, std::uint32_t size_limit, vcv_mode mode) {
    capacity = std::max(capacity, length);
    vcv_mode found = 0;
    int native = 0;
    status_code s = vcv_version(buffer, length, &found, &native);
    if (s != STATUS_OK) return s;
    if (mode == 0) {
        mode = found;
    } else {
        if (!mode_word_ok(mode)) return BAD_OPERATION;
        // The caller's own not-host bit is dropped and worked out again: the output is foreign
        // when the requested operation differs from the one the file needs to reach host order.
        mode = (mode & 0xFFF) | (vcv_operation(mode) != vcv_operation(found) ? VCV_NOT_HOST : 0);
    }
    const modes m{mode, vcv_read_mode(mode), vcv_write_mode(mode)};
    const auto* src = static_cast<const std::uint8_t*>(buffer);
    if (length < HDR) return INCONSISTENT;
    std::uint16_t id = 0;
    std::uint32_t bytes = 0;
    // Reads just the id and byte count from the unconverted header, so the size limit and the
    // buffer bounds are settled before larger work starts.
    vcv_element(2, src, &id, 0, 0, m.read, 1);
    vcv_element(4, src, &bytes, 2, 4, m.read, 1);
    // Generation 1 files carry an id lower by a fixed step.
    if (id != VCV_ID_PRODUCT_HDR - (vcv_source_gen(mode) == 1 ? VCV_GENERATION_ID_STEP : 0)) return INCONSISTENT;
    if (size_limit != 0 && bytes > size_limit) return BAD_SIZE;
    if (bytes < HDR || bytes > length || bytes > 0x7FFFFFFF) return INCONSISTENT;
    // Converting onto itself is handled as in-place conversion, which goes through scratch memory.
    if (destination == buffer) destination = nullptr;

    // Same generation and same byte order means the file can stay as it is or be copied whole. A
    // header that needs the plane repair falls through to the full conversion instead.
    if (vcv_operation(mode) == VCV_OP_COPY && vcv_source_gen(mode) == vcv_dest_gen(mode)) {
        product_hdr h;
        if (!(mode & VCV_NOT_HOST) && vcv_source_gen(mode) == 2) {
            std::memcpy(&h, src, HDR);
        } else {
            s = convert_one("product_hdr", src, &h, to_host(m));
            if (s != STATUS_OK) return s;
        }
        if (product_z_size_check(&h, 0) == 0) {
            if (destination != nullptr) {
                if (bytes > dest_capacity) return BAD_SIZE;
                // memmove because the destination may overlap the buffer.
                std::memmove(destination, buffer, bytes);
            }
            return STATUS_OK;
        }
    }
    std::uint64_t size = 0;
    if (destination != nullptr) return body(buffer, length, destination, dest_capacity, m, &size);

    // In place, the size is measured and compared with the room before memory is taken. The result
    // is copied back only on success, so a failed conversion leaves the buffer as it was.
    s = body(buffer, length, nullptr, 0, m, &size);
    if (s != STATUS_OK) return s;
    if (size > capacity) return BAD_SIZE;
    void* scratch = vcv_detail::take_scratch(static_cast<std::size_t>(std::max<std::uint64_t>(size, 1)));
    if (scratch == nullptr) return errno_status0(ENOMEM);
    s = body(buffer, length, scratch, static_cast<std::size_t>(size), m, &size);
    if (s == STATUS_OK) std::memcpy(buffer, scratch, static_cast<std::size_t>(size));
    std::free(scratch);
    return s;
}

status_code vcv_product_check(const void* buffer, std::size_t length, int* native, int* repair_needed) {
    vcv_mode mode = 0;
    int is_native = 0;
    status_code s = vcv_version(buffer, length, &mode, &is_native);
    // Both outputs are optional and are set even when vcv_version fails; repair_needed stays 0
    // unless the file is native and long enough for a header.
    if (native != nullptr) *native = is_native;
    if (repair_needed != nullptr) *repair_needed = 0;
    if (s != STATUS_OK || !is_native || length < HDR) return s;
    product_hdr h;
    // Works on a copy, so the buffer needs no alignment and stays untouched.
    std::memcpy(&h, buffer, HDR);
    if (repair_needed != nullptr) *repair_needed = product_z_size_check(&h, 0);
    return s;
}
