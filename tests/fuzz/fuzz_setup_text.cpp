// Fuzz entry point of the setup text reader: the first byte picks one of
// three setup records (the site setup with its unions, the reflectivity
// calibration, the antenna setup), the rest is setup text. The text is read
// from a buffer after the defaults (the buffer reader), then again from a
// stream with the range check, and the record is written, checked and
// clamped, so every opcode's walk meets what the reader left.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "config/ant_setup.h"
#include "config/dsp_setup.h"
#include "config/setup_fields.h"
#include "config/setup_files.h"
#include "config/site_setup.h"
#include "services/status.h"

namespace {

struct record_kind {
    const char* structure;
    std::size_t size;
};
constexpr record_kind k_records[] = {
    {"nalo_setup", sizeof(nalo_setup)},
    {"dsp_refl_cal", sizeof(dsp_refl_cal)},
    {"ant_manual_setup", sizeof(ant_manual_setup)},
};

// The kernel reports unknown elements; a fuzzer makes thousands.
int quiet(status_code, report_flags, const message_value*) { return 1; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size - 1 > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) return 0;
    set_message_hook(quiet);
    const record_kind& kind = k_records[data[0] % std::size(k_records)];
    std::vector<char> text(data + 1, data + size);
    alignas(16) static unsigned char record[sizeof(nalo_setup)];
    static_assert(sizeof(dsp_refl_cal) <= sizeof record && sizeof(ant_manual_setup) <= sizeof record);
    std::memset(record, 0, sizeof record);

    setup_text_buffer buffer{text.data(), static_cast<std::int32_t>(text.size())};
    setup_read_buffer(&buffer, kind.structure, record, setup_lim);
    if (!text.empty()) {
        if (std::FILE* in = ::fmemopen(text.data(), text.size(), "r")) {
            setup_lim(kind.structure, record, LIM_READ_CHECKED, in);
            std::fclose(in);
        }
    }
    char* written = nullptr;
    std::size_t length = 0;
    if (std::FILE* out = ::open_memstream(&written, &length)) {
        setup_lim(kind.structure, record, LIM_WRITE, out);
        setup_lim(kind.structure, record, LIM_CHECK, out);
        setup_lim(kind.structure, record, LIM_CLAMP, out);
        std::fclose(out);
    }
    std::free(written);
    return 0;
}
