// Initialisers of product configurations and product headers.
#include "structures/product_config.h"

#include <cstring>

#include "services/strings.h"

namespace {
// Fills product configurations and product headers with starting values over zeroed memory. Each
// structure gets its own header with id, version and byte size; product_hdr_init stamps the outer
// one, then has product_config_init clear and stamp the configuration inside it, and finally fills
// the end block. Null times and names are accepted.
void init_header(structure_header* h, std::int16_t id, std::int16_t version, std::int32_t bytes) {
    h->id = id;
    h->version = version;
    h->bytes = bytes;
    h->reserved = 0;
    h->flags = 1;
}
}  // namespace

void product_config_init(product_configuration* c, const time_record* time, const char* name) {
    // Whatever the structure held is lost, so callers set their own fields after this call.
    std::memset(c, 0, sizeof *c);
    init_header(&c->hdr, VCV_ID_PRODUCT_CONFIGURATION, PRODUCT_CONFIGURATION_VERSION,
                static_cast<std::int32_t>(sizeof *c));
    if (time != nullptr) {
        c->ingest_time = time->Ymds;
        c->schedule_stamp = time->Ymds;
    }
    // Set even when time is null, while the two stamps above then stay zero.
    current_ymds(&c->analysis_time, 1);
    const char* n = name != nullptr ? name : "";
    pad_copy(c->name, n, static_cast<int>(PRODUCT_NAME_SIZE));
    pad_copy(c->task_name, n, static_cast<int>(PRODUCT_NAME_SIZE));
}

int product_hdr_init(product_hdr* h, const time_record* time, const char* radar_name, const char* end_name,
                     const char* configuration_name) {
    std::memset(h, 0, sizeof *h);
    init_header(&h->hdr, VCV_ID_PRODUCT_HDR, PRODUCT_HDR_VERSION, static_cast<std::int32_t>(sizeof *h));
    product_config_init(&h->config, time, configuration_name);
    product_end& e = h->end;
    if (time != nullptr) e.data_time = time->Ymds;
    // pad_copy reads a name only up to its terminator or the field width,
    // so a name without a terminator is never read past 16 bytes.
    const char* radar = radar_name != nullptr ? radar_name : "";
    pad_copy(e.site_name, radar, static_cast<int>(PRODUCT_END_NAME_SIZE));
    pad_copy(e.hardware_name, radar, static_cast<int>(PRODUCT_END_NAME_SIZE));
    pad_copy(e.name, end_name != nullptr ? end_name : "", static_cast<int>(PRODUCT_END_NAME_SIZE));
    // Three characters without a terminator; bytes of the field behind them keep the zeros of the
    // memset.
    std::memcpy(e.release, "9.0", 3);
    std::memcpy(e.release2, "9.0", 3);
    // Without a time the offsets and the zone name stay zero bytes, not blanks.
    if (time != nullptr) {
        e.minutes_utc = time->iMinutesWest;
        e.minutes_west = time->iLocalWest;
        std::memcpy(e.zone_name, time->sLocalTZName, sizeof e.zone_name);
    }
    // This text is blank-filled, unlike the zeroed fields around it.
    std::memset(e.text134, ' ', sizeof e.text134);
    e.prf = 500;
    e.wavelength = 500;
    e.dual_prf = 0;
    e.word170 = 1;
    e.polarization = 0;
    return 0;
}
