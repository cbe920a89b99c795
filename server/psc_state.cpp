// The schedule state of a product configuration (see psc_state.h).
#include "server/psc_state.h"

#include "shared_state/share_map.h"

namespace {

std::uint16_t u16_at(const unsigned char* e, std::size_t off) {
    std::uint16_t v;
    std::memcpy(&v, e + off, sizeof v);
    return v;
}

}  // namespace

int psc_config_state(std::uint32_t product_type, const char* name) {
    if (!name) return PSC_STATE_NONE;
    const std::size_t len = strnlen(name, 13);
    if (len > 12) return PSC_STATE_NONE;
    char key[12];
    std::memset(key, ' ', sizeof key);
    std::memcpy(key, name, len);
    int state = PSC_STATE_NONE;
    psc_walk_entries(share_product_schedule(), psc_layout::ENTRIES, [&](const unsigned char* e) {
        const std::uint16_t flags = u16_at(e, 86);
        if (flags & PSC_FLAG_KEEP) return true;  // listed without filtering, never a state
        if (u16_at(e, 12) != product_type || std::memcmp(e + 62, key, sizeof key) != 0) return true;
        int s = PSC_STATE_SCHEDULED;
        if (flags & PSC_FLAG_ACTIVE)
            s = PSC_STATE_RUNNING;
        else if (const std::uint16_t code = u16_at(e, 14); code == 1 || code == 2)
            s = PSC_STATE_REQUESTED;
        if (s > state) state = s;
        return state < PSC_STATE_RUNNING;
    });
    return state;
}
