// GRAPH, RAIN and SWS_INFO of the "WIN" packets.
#include "server/win_values.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "maps/mpj_projection.h"
#include "maps/mpj_region.h"
#include "products/product.h"
#include "products/sws.h"
#include "server/handler_util.h"
#include "server/server.h"
#include "server/win_files.h"
#include "services/angles.h"
#include "services/byte_fields.h"
#include "services/data_types.h"
#include "services/imap.h"
#include "services/sem.h"
#include "services/times.h"
#include "shared_state/nalo_product_inv.h"
#include "shared_state/product_lookups.h"
#include "shared_state/product_value.h"
#include "shared_state/share_map.h"
#include "structures/index_lists.h"
#include "structures/nalo_rpc.h"
#include "structures/product_config.h"
#include "structures/product_geography.h"
#include "structures/product_types.h"

namespace {

// Answers questions about a point on the map with the nearest gauge, catchment or station. GRAPH
// and RAIN find the product of the requested time, pick the nearest record and fill one
// win_graph_record; for gauges they then step back through older files to complete the series. In
// a gauge series each value is two 16-bit halves, the gauge in the low one and, unless the gauge
// supplies both, radar rainfall in the high one. SWS_INFO decodes a whole product into stations
// and sends the nearest as text.
constexpr std::size_t k_header = 640;
constexpr std::size_t k_count = 618;    // i16 record count
constexpr std::size_t k_gauge_size = 40;
constexpr std::size_t k_catch_size = 292;
constexpr std::size_t k_end = 332;      // product_end in the header
constexpr data_type k_rain_code_type = 13;
// With the current file this makes the 12 values that win_nearest_gauge announces in the low half
// of word28.
constexpr int k_older = 11;

using byte_fields::get;

// Records of the body that the file really holds.
std::size_t record_count(const win_product& p, std::size_t record_size) {
    // The size test must come first, or the subtraction below would wrap. A header announcing 10
    // gauges in a file of 780 bytes has room for (780 - 640) / 40 = 3, so 3 are used. A count of
    // zero or less gives none.
    if (!p.bytes || p.size < k_header) return 0;
    const auto announced = get<std::int16_t>(p.bytes, k_count);
    if (announced <= 0) return 0;
    const std::size_t room = (p.size - k_header) / record_size;
    return std::min<std::size_t>(static_cast<std::size_t>(announced), room);
}

// Index of the first record with the smallest range, or -1.
long nearest_record(const win_product& p, std::size_t record_size, std::size_t lat_at, const geo_point& point) {
    const std::size_t n = record_count(p, record_size);
    // Starting from the limit means that records at or beyond it are never chosen, so -1 can come
    // back although the product has records. On equal ranges the earlier record stays.
    double best = WIN_NEAREST_LIMIT;
    long found = -1;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char* r = p.bytes + k_header + i * record_size;
        geo_point at{};
        at.lat = bam32_to_rad(get<std::uint32_t>(r, lat_at));
        at.lon = bam32_to_rad(get<std::uint32_t>(r, lat_at + 4));
        double range = 0.0;
        gc_range_bearings(&point, &at, &range, nullptr, nullptr);
        if (range < best) {
            best = range;
            found = static_cast<long>(i);
        }
    }
    return found;
}

std::uint32_t gauge_word(const unsigned char* gauge, std::uint8_t flag) {
    // With both bits of mask 6 set, the gauge supplies both halves itself. Otherwise the high half
    // is 0xFFFF until win_radar_value fills it: a value of 0x0123 gives 0xFFFF0123.
    if ((flag & 6) == 6)
        return get<std::uint16_t>(gauge, 30) | (std::uint32_t{get<std::uint16_t>(gauge, 32)} << 16);
    return get<std::uint16_t>(gauge, 24) | 0xFFFF0000u;
}

// Reads back the flag that win_nearest_gauge stored in bits 16 to 23: a word28 of 0x0006000C gives
// 6.
std::uint8_t record_flag(const win_graph_record* r) { return static_cast<std::uint8_t>(r->word28 >> 16); }

// The request's configuration name, blank-padded to 12.
void request_name(const std::uint32_t* request, std::size_t word, char (&name)[12]) {
    char text[16];
    words_to_bytes(text, request + word, 16);
    std::memset(name, ' ', sizeof name);
    for (std::size_t i = 0; i < sizeof name && text[i]; ++i) name[i] = text[i];
}

void answer_status(int slot, char* reply, const char* word) {
    append_status(reply, word);
    reply_to_client(slot, reply);
}

// Must be the last step, because it turns the name into packed words in place. Until then the name
// has to stay as raw bytes, since win_gauge_value compares it with the names in older files. At
// most 15 characters survive.
void send_record(int slot, char* reply, win_graph_record& record) {
    char name[16];
    std::memcpy(name, record.name, sizeof name);
    std::uint32_t packed[4] = {};
    name[15] = '\0';
    string_to_words(packed, name, 16);
    std::memcpy(record.name, packed, sizeof packed);
    request_to_client(slot, reply, "", &record, static_cast<int>(sizeof record));
}

void nearest_catchment(const win_product& p, const geo_point& point, win_graph_record* record) {
    const long i = nearest_record(p, k_catch_size, 20, point);
    // Without a catchment in range the record stays all zero as win_graph made it, and is still
    // sent.
    if (i < 0) return;
    const unsigned char* c = p.bytes + k_header + static_cast<std::size_t>(i) * k_catch_size;
    std::memcpy(record->name, c, 16);
    record->word16 = get<std::uint32_t>(c, 16);
    record->latitude = get<std::int32_t>(c, 20);
    record->longitude = get<std::int32_t>(c, 24);
    const std::uint32_t stored = get<std::uint32_t>(p.bytes, 228);
    // An interval below 900 is replaced by 3600. The span adds the field at 180, in hours, to the
    // one at 220, in seconds, using 64 bits so that the multiplication cannot overflow. 24 hours
    // at 900 seconds give 86400 / 900 = 96 values.
    const std::uint32_t interval = stored > 899 ? stored : 3600;
    const std::uint64_t span =
        std::uint64_t{get<std::uint32_t>(p.bytes, 180)} * 3600 + get<std::uint32_t>(p.bytes, 220);
    record->word28 = static_cast<std::uint32_t>(span / interval);
    record->word32 = interval;
    record->word36 = get<std::uint16_t>(c, 44);
    // The 96 values run from byte 100 to the end of the 292-byte record.
    for (int v = 0; v < 96; ++v) record->values[v] = get<std::uint16_t>(c, 100 + 2 * static_cast<std::size_t>(v));
}

geo_point request_point(const std::uint32_t* request, std::size_t word) {
    geo_point p{};
    p.lat = bam32_to_rad(request[word]);
    p.lon = bam32_to_rad(request[word + 1]);
    return p;
}

ymds_time request_time(const std::uint32_t* request) {
    ymd_record t;
    std::memcpy(&t, request + 6, sizeof t);
    ymds_time out{};
    ymd_to_ymds(&out, &t);
    return out;
}

}  // namespace

void win_nearest_gauge(const win_product& gage, const win_product* rain, const geo_point& point,
                       win_graph_record* record) {
    // Done before the search, so that slots stay at 0xFFFFFFFF when no gauge is in range or an
    // older file is absent.
    for (auto& v : record->values) v = 0xFFFFFFFFu;
    const long i = nearest_record(gage, k_gauge_size, 16, point);
    if (i < 0) return;
    const unsigned char* g = gage.bytes + k_header + static_cast<std::size_t>(i) * k_gauge_size;
    const std::uint8_t flag = g[29];
    std::memcpy(record->name, g, 16);
    record->word16 = 1;
    record->latitude = get<std::int32_t>(g, 16);
    record->longitude = get<std::int32_t>(g, 20);
    record->word28 = (std::uint32_t{flag} << 16) | 12;
    record->word32 = get<std::uint32_t>(gage.bytes, 176);
    record->values[0] = record->word36 = gauge_word(g, flag);
    // Radar is used only where the gauge leaves the high half open; otherwise it would overwrite
    // the gauge's own second value.
    if (rain && (flag & 6) < 6) win_radar_value(record, *rain, 0);
}

void win_gauge_value(const win_product& gage, win_graph_record* record, int k) {
    if (k < 0 || k >= 96) return;
    const std::size_t n = record_count(gage, k_gauge_size);
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char* g = gage.bytes + k_header + i * k_gauge_size;
        // The gauge is found by its full 16-byte name, as its index may differ from file to file.
        // If it is absent, the slot keeps its earlier content.
        if (std::memcmp(g, record->name, 16) != 0) continue;
        // The flag comes from the record, and so from the newest file, which keeps the whole
        // series in one format even if the older gauge carries another flag.
        record->values[k] = gauge_word(g, record_flag(record));
        return;
    }
}

void win_radar_value(win_graph_record* record, const win_product& product, int k) {
    if (k < 0 || k >= 96) return;
    // Stays 0xFFFF unless each step below succeeds, so a bad raster, projection or pixel reads as
    // no radar value while the gauge half is kept.
    std::uint32_t high = 0xFFFF;
    if (product.bytes && product.size >= k_header) {
        // The raster must fit the file before a pixel is read.
        const std::uint64_t x = get<std::uint32_t>(product.bytes, 112);
        const std::uint64_t y = get<std::uint32_t>(product.bytes, 116);
        mpj_projection projection{};
        mpj_region region{};
        // Both sides are multiplied as 64-bit numbers, so large dimensions cannot wrap into a
        // small product. At two bytes a pixel, 480 by 480 needs 460800 bytes behind the header.
        if (x > 0 && y > 0 && x * y <= (product.size - k_header) / 2 &&
            product_projection(&projection, &region, reinterpret_cast<const product_hdr*>(product.bytes),
                               nullptr) == STATUS_OK) {
            convert_params params{};
            convert_params_from_record(&params, product.bytes + k_end, 0);
            geo_point at{};
            at.lat = bam32_to_rad(static_cast<std::uint32_t>(record->latitude));
            at.lon = bam32_to_rad(static_cast<std::uint32_t>(record->longitude));
            int valid = 0;
            const double v =
                product_value_at(product.bytes, product.size, &projection, &region, &params, &at, &valid, 3.0, 50.0);
            if (valid) high = value_to_raw(k_rain_code_type, &params, v) & 0xFFFF;
        }
    }
    // Replaces only the high half: 0xFFFF0123 with a raw value of 0x0045 becomes 0x00450123.
    // word36 repeats the first value, so slot 0 has to update both.
    record->values[k] = (record->values[k] & 0xFFFF) | (high << 16);
    if (k == 0) record->word36 = (record->word36 & 0xFFFF) | (high << 16);
}

void win_graph(int slot, char* reply, const std::uint32_t* request, int length, unsigned char*) {
    if (length != 64) return answer_status(slot, reply, " SIZE");
    const std::uint32_t type = request[1];
    if (type != PROD_GAGE && type != PROD_CATCH) return answer_status(slot, reply, " PTYPE");
    char name[12];
    request_name(request, 2, name);
    ymds_time time = request_time(request);
    const auto site = static_cast<std::int32_t>(request[11]);
    const geo_point point = request_point(request, 12);

    win_graph_record record{};
    used_file file;
    win_product product;
    if (!file.find(type, name, &time, site)) return answer_status(slot, reply, " MISSING");
    if (!file.open(&product)) return answer_status(slot, reply, " MISSING");
    if (type == PROD_CATCH) {
        nearest_catchment(product, point, &record);
        file.release();
    } else {
        win_nearest_gauge(product, nullptr, point, &record);
        // The step is fetched while the file is still held, as the release follows at once.
        const std::uint32_t step = file.step();
        file.release();
        for (int k = 1; k <= k_older; ++k) {
            // The unsigned subtraction yields the negative step: 300 becomes 0xFFFFFED4, which is
            // -300 as a signed number. time is moved on in each pass, and an absent file just
            // leaves its slot unset.
            ymds_add_seconds(0u - step, &time);
            used_file older;
            win_product p;
            if (older.find(PROD_GAGE, name, &time, site) && older.open(&p)) win_gauge_value(p, &record, k);
        }
    }
    send_record(slot, reply, record);
}

void win_rain(int slot, char* reply, const std::uint32_t* request, int length, unsigned char*) {
    // 72 bytes are 18 words: the rain product's name starts at word 12, which moves the point to
    // words 16 and 17, while GRAPH has it at 12 and 13.
    if (length != 72) return answer_status(slot, reply, " SIZE");
    if (request[1] != PROD_GAGE) return answer_status(slot, reply, " PTYPE");
    char name[12], rain_name[12];
    request_name(request, 2, name);
    request_name(request, 12, rain_name);
    ymds_time time = request_time(request);
    const auto site = static_cast<std::int32_t>(request[11]);
    const geo_point point = request_point(request, 16);

    win_graph_record record{};
    used_file gage, rain;
    if (!gage.find(PROD_GAGE, name, &time, site)) return answer_status(slot, reply, " MISSING");
    // The result is not tested here, because rain is optional: rain.open decides below, and
    // without it the gauge values are sent with an empty radar half.
    rain.find(PROD_RAIN1, rain_name, &time, site);
    win_product gage_product, rain_product;
    if (!gage.open(&gage_product)) return answer_status(slot, reply, " MISSING");
    const bool have_rain = rain.open(&rain_product);
    win_nearest_gauge(gage_product, have_rain ? &rain_product : nullptr, point, &record);
    const std::uint32_t step = gage.step();
    gage.release();
    rain.release();
    for (int k = 1; k <= k_older; ++k) {
        ymds_add_seconds(0u - step, &time);
        used_file older, older_rain;
        win_product p;
        if (older.find(PROD_GAGE, name, &time, site) && older.open(&p)) win_gauge_value(p, &record, k);
        // The gauge value has been taken by now, so p can be reused for the rain file. A gauge
        // that fills both halves skips the radar look-up entirely.
        older.release();
        if ((record_flag(&record) & 6) < 6 && older_rain.find(PROD_RAIN1, rain_name, &time, site) &&
            older_rain.open(&p))
            win_radar_value(&record, p, k);
    }
    send_record(slot, reply, record);
}

void win_sws_info(int slot, char* reply, const std::uint32_t* request, int length, unsigned char*) {
    if (length != 64) return answer_status(slot, reply, " SIZE");
    if (request[1] != PROD_SWS) return answer_status(slot, reply, " PTYPE");
    char name[12];
    request_name(request, 2, name);
    const ymds_time time = request_time(request);
    const auto site = static_cast<std::int32_t>(request[11]);
    const geo_point point = request_point(request, 12);

    // Declared outside the block because the stations are needed after the file has been released
    // and the product is gone.
    std::unique_ptr<zhk::nalo::sws::Stations> stations;
    {
        used_file file;
        if (!file.find(PROD_SWS, name, &time, site)) return answer_status(slot, reply, " MISSING");
        const std::string path = file.path();
        std::ifstream in;
        if (!path.empty()) in.open(path, std::ios::binary);
        if (!in) return answer_status(slot, reply, " MISSING");
        // Whatever reading or decoding throws costs this answer only.
        try {
            zhk::nalo::Product product;
            product.read(in);
            in.close();
            // The product has been read completely, so the file is given back before the decoding
            // starts.
            file.release();
            stations = zhk::nalo::sws::swsDataFromProduct(product);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            return answer_status(slot, reply, " ERROR");
        } catch (...) {
            std::fprintf(stderr, "SWS product could not be decoded\n");
            return answer_status(slot, reply, " ERROR");
        }
    }

    const zhk::nalo::sws::Station* nearest = nullptr;
    double best = WIN_NEAREST_LIMIT;
    if (stations)
        for (const auto& s : *stations) {
            geo_point at{};
            // Stations carry degrees, unlike the binary angles of the other products, and the
            // range function takes radians.
            at.lat = s.latitude * M_PI / 180.0;
            at.lon = s.longitude * M_PI / 180.0;
            double range = 0.0;
            gc_range_bearings(&point, &at, &range, nullptr, nullptr);
            if (range < best) {
                best = range;
                nearest = &s;
            }
        }
    std::string text;
    try {
        // No station within the limit, or no station data at all, is a normal answer with its own
        // text and not a status word.
        if (!nearest) {
            text = "station=\"None\"";
        } else {
            std::ostringstream out;
            out << *nearest;
            text = out.str();
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return answer_status(slot, reply, " ERROR");
    }
    // Text and terminator are rounded up to whole words: the 14 characters of the "None" text need
    // 15 bytes and go out as 16. The words start at zero, so the padding is zero too.
    const std::size_t bytes = (text.size() + 1 + 3) / 4 * 4;
    if (bytes > REPLY_BUFFER_SIZE) return answer_status(slot, reply, " ERROR");
    std::vector<std::uint32_t> words(bytes / 4, 0);
    string_to_words(words.data(), text.c_str(), static_cast<int>(text.size() + 1));
    request_to_client(slot, reply, "", words.data(), static_cast<int>(bytes));
}
