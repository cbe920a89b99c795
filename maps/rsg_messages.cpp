// Message texts of the raster library, facility 0x69 (the empty text domain).
#include <cstdint>

#include "maps/rsg.h"

namespace {

// One message: its code without an argument slot, as RsgMessageText compares it, and its format
// text.
struct message_row {
    status_code code;
    const char* text;
};

// The placeholders must agree in number and type with the arguments of the callers: the syntax
// error takes one int, the line, and the colour limits take two.
constexpr message_row k_texts[] = {
    {0x690001, "Attempt to create a screen whose dimensions exceed internal bounds"},
    {0x690002, "Attempt to use an undefined font"},
    {0x690003, "Requested position out of display window"},
    {0x690004, "Repeat factor in rsg_copy_rep was out of range"},
    {0x690005, "RSG Fill Region required %u stack panics"},
    {0x690006, "Font file syntax error on line %d"},
    {0x690007, "Require Font file #%d missing from config directory"},
    {0x690008, "Invalid flag passed to rsg_create_image"},
    {0x690009, "Attempt to use a unit number for a screen that has not been created"},
    {0x69000A, "Attempt to create too many screens simultaneously"},
    {0x69000B, "Attempted Color operation with colors not set"},
    {0x69000C, "Invalid color limits %d to %d"},
};
static_assert(sizeof k_texts / sizeof k_texts[0] == 12);

}  // namespace

const char* RsgMessageText(status_code status) {
    // Clears bits 11 to 15, among others, so 0x690806 finds the row of 0x690006. A code without a
    // row ends in null.
    const status_code code = status & 0xFF07FF;  // without the argument slot
    for (const message_row& t : k_texts)
        if (t.code == code) return catalogue_text("", t.text);
    return nullptr;
}
