// Status facility 0x72 of the maps library: overlay files, catchment files
// and the beam-block and surface-height files of the suite's other programs.
#pragma once

#include "services/status.h"

constexpr status_code MAPS_OPEN_OVERLAY = 0x720001;
constexpr status_code MAPS_BAD_OVERLAY = 0x720002;       // bad or missing word
constexpr status_code MAPS_DUPLICATE_CATCHMENT = 0x720003;
constexpr status_code MAPS_EMPTY_CATCHMENTS = 0x720004;
constexpr status_code MAPS_NO_LABEL_POINT = 0x720005;
constexpr status_code MAPS_CATCH_FILE_MISSING = 0x720006;
constexpr status_code MAPS_TOO_MANY_FILL_POINTS = 0x720007;
constexpr status_code MAPS_FILE_NOT_FOUND = 0x720008;
constexpr status_code MAPS_TOO_MANY_ICONS = 0x720009;
constexpr status_code MAPS_BAD_ICON_FILE = 0x72000A;
constexpr status_code MAPS_ICON_STORAGE_FULL = 0x72000B;
constexpr status_code MAPS_TOO_MANY_LAYERS = 0x72000C;
constexpr status_code MAPS_TOO_MANY_POINTS = 0x720016;
constexpr status_code MAPS_TOO_MANY_TEXTS = 0x720017;
constexpr status_code MAPS_TOO_MANY_UNDERLAYS = 0x720018;

// The text of a facility-0x72 status, or null.
const char* MapsMessageText(status_code status);
// Binds "base-maps_lib" and registers facility 0x72.
void MapsMessagesInit();
