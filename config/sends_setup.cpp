// pom_sends_fields and pom_sends_lim (see sends_setup.h), the reader and the
// writer of NAME".pom_headers".
//
// A full list has 400 x 1002 element names. Reading passes by every entry
// and device a batch does not name (lim_member), so a batch costs a search
// per member plus the elements it really holds. No state.
#include "config/sends_setup.h"

#include <errno.h>

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>

#include "config/setup_fields.h"
#include "config/setup_files.h"

namespace {

namespace device {
using S = pom_save_sends_device;
static_assert(offsetof(S, iOutputMask) == 0);
static_assert(offsetof(S, iHeadFlags) == 16);
constexpr setup_row rows[] = {
    SETUP_NUMBERS(S, iOutputMask, 0, 4294967295.0, 0),
    SETUP_NUMBER(S, iHeadFlags, 0, 1, 0),
};
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace device

namespace sends {
using S = pom_save_sends;
static_assert(offsetof(S, iPType) == 0);
static_assert(offsetof(S, sPName) == 4);
static_assert(offsetof(S, Device) == 20);
constexpr setup_row rows[] = {
    SETUP_NUMBER(S, iPType, 0, 40, 0),
    SETUP_TEXT(S, sPName, ""),
    SETUP_MEMBER(S, Device, "pom_save_sends_device"),
};
static_assert(setup_rows::fit(rows, std::size(rows), sizeof(S)));
}  // namespace sends

constexpr setup_structure k_device = {"pom_save_sends_device", device::rows, std::size(device::rows),
                                      sizeof(pom_save_sends_device)};
constexpr setup_structure k_sends = {"pom_save_sends", sends::rows, std::size(sends::rows),
                                     sizeof(pom_save_sends)};

bool skips_free(lim_opcode op) { return op == LIM_CHECK || op == LIM_CLAMP || op == LIM_WRITE; }

status_code list_fields(pom_save_sends_list* l, lim_opcode op, const char* prefix, void* io) {
    lim_visit v{op, prefix, io};
    for (int k = 0; k < POM_SENDS_ENTRIES; ++k) {
        // A free entry is passed by, not taken as the end of the list.
        if (l->Sends[k].iPType == 0 && skips_free(op)) continue;
        lim_member(v, pom_sends_fields, "pom_save_sends", "Sends", k, &l->Sends[k]);
    }
    return v.status;
}

status_code sends_fields(pom_save_sends* e, lim_opcode op, const char* prefix, void* io) {
    lim_visit v{op, prefix, io};
    v.status = setup_walk(k_sends, e, op, prefix, io, pom_sends_fields);
    if (!lim_is_read(op)) return v.status;
    for (int d = 0; d < POM_SENDS_OLD_DEVICES; ++d) {
        std::uint32_t word = 0;
        if (lim_alias(v, "iOutput[idim1]", d, 0, word, 0, 4294967295.0)) e->Device[d].iOutputMask[0] = word;
    }
    std::uint8_t head = 0;
    if (lim_alias(v, "iHeadFlags[idim1]", 0, 0, head, 0, 1))
        for (int d = 0; d < POM_SENDS_OLD_DEVICES; ++d) e->Device[d].iHeadFlags = head;
    return v.status;
}

// NAME cut to 60 characters + ".pom_headers"; false with *status for a
// name that would leave the menu directory.
bool file_name(const char* name, std::string* file, status_code* status) {
    if (std::strchr(name, '/')) {
        *status = errno_status(EINVAL, 2, "%s", name);
        return false;
    }
    file->assign(name, strnlen(name, POM_SENDS_NAME_MAX));
    file->append(POM_SENDS_SUFFIX);
    return true;
}

}  // namespace

status_code pom_sends_fields(const char* structure, void* data, lim_opcode op, const char* prefix, void* io) {
    if (std::strcmp(structure, "pom_save_sends_device") == 0)
        return setup_walk(k_device, data, op, prefix, io, pom_sends_fields);
    if (std::strcmp(structure, "pom_save_sends") == 0)
        return sends_fields(static_cast<pom_save_sends*>(data), op, prefix, io);
    if (std::strcmp(structure, "pom_save_sends_list") == 0)
        return list_fields(static_cast<pom_save_sends_list*>(data), op, prefix, io);
    return lim_unknown_structure(structure);
}

status_code pom_sends_lim(const char* structure, void* data, lim_opcode op, void* io) {
    return lim_kernel(structure, data, op, io, pom_sends_fields);
}

status_code pom_sends_read(const char* name, pom_save_sends_list* list) {
    std::memset(list, 0, sizeof *list);
    std::string file;
    status_code status = STATUS_OK;
    if (!file_name(name, &file, &status)) {
        const status_code s = pom_sends_lim("pom_save_sends_list", list, LIM_DEFAULT, nullptr);
        return s == STATUS_OK ? status : s;
    }
    return setup_read_env("NALO_MENU", file.c_str(), "pom_save_sends_list", list, pom_sends_lim);
}

status_code pom_sends_write(const char* name, const pom_save_sends_list* list) {
    std::string file;
    status_code status = STATUS_OK;
    if (!file_name(name, &file, &status)) return status;
    return setup_write_env("NALO_MENU", file.c_str(), "pom_save_sends_list", list, pom_sends_lim);
}
