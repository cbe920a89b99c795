// Raster screens and the font table the server sends for "SITE FONTLIST".
#pragma once

#include <cstdint>

#include "services/status.h"

struct RsgFontTable {
    std::int32_t count;              // fonts loaded
    unsigned char headers[10][52];   // one header per font
};
static_assert(sizeof(RsgFontTable) == 524);

struct RsgScreen;

status_code rsg_create_image(int width, int height, int flag, int x, int y, RsgScreen** screen);
void RsgGetFontTable(const RsgScreen* screen, RsgFontTable* table);
void RsgDeleteScreen(RsgScreen* screen);
// Binds the library's (empty) text domain and registers facility 0x69.
void RsgMessagesInit();
