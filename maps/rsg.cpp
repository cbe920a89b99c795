// Raster screens, reduced for now to what the server's start-up needs:
// a screen whose font table holds no fonts (font files are not read yet).
#include "maps/rsg.h"

#include <cstring>
#include <new>

struct RsgScreen {
    int width;
    int height;
    RsgFontTable fonts;
};

namespace {
const char* no_text(status_code) { return nullptr; }
}  // namespace

status_code rsg_create_image(int width, int height, int, int, int, RsgScreen** screen) {
    auto* s = new (std::nothrow) RsgScreen{};
    if (!s) return errno_status(ENOMEM, 1, "rsg_create_image()");
    s->width = width;
    s->height = height;
    *screen = s;
    return STATUS_OK;
}

void RsgGetFontTable(const RsgScreen* screen, RsgFontTable* table) {
    std::memcpy(table, &screen->fonts, sizeof *table);
}

void RsgDeleteScreen(RsgScreen* screen) { delete screen; }

void RsgMessagesInit() {
    bind_library_domain("");
    register_message_facility(0x690000, no_text);
}
