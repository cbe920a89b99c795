// The "QPE" packets: which rain-rate algorithms the site's "qpe.conf"
// offers. The first "QPE" packet of the process builds one Rainrate
// operator from the file (its section list is the answer); it is never
// built again, also after a failure, which is reported once.
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "products/derived_rainrate.h"
#include "server/handlers.h"
#include "server/server.h"

namespace {

constexpr status_code QPE_FAILED = 0x6B0066;  // "%s"

std::unique_ptr<Rainrate> g_rainrate;
bool g_qpe_first_use = true;

void build_rainrate() {
    if (g_debug) std::printf("QPE creating rainrate class.\n");
    g_qpe_first_use = false;
    try {
        g_rainrate = std::make_unique<Rainrate>("R(Z)", "", 0.05f);
    } catch (const std::invalid_argument& e) {
        signal_message(QPE_FAILED, 1, e.what());
    } catch (...) {
        signal_message(QPE_FAILED, 1, "Unknown QPE error");
    }
}

// The names joined by single blanks, as words of the text rule, padded to
// whole words; "Error" without an operator. A list longer than the reply
// buffer ends at the last whole name that fits.
std::size_t list_payload(unsigned char* buffer) {
    std::string text;
    if (!g_rainrate) {
        text = "Error";
    } else {
        for (const auto& name : g_rainrate->algorithmNames()) {
            const std::size_t grown = text.size() + (text.empty() ? 0 : 1) + name.size();
            if (grown + 1 > REPLY_BUFFER_SIZE) break;
            if (!text.empty()) text += ' ';
            text += name;
        }
    }
    const std::size_t bytes = text.size() + 1;
    std::vector<std::uint32_t> words((bytes + 3) / 4, 0);
    string_to_words(words.data(), text.c_str(), static_cast<int>(bytes));
    std::memcpy(buffer, words.data(), words.size() * 4);
    return words.size() * 4;
}

}  // namespace

NALO_HANDLER(handle_qpe_packet) {
    if (g_qpe_first_use) build_rainrate();
    const char* command = words[1];
    if (!command) {
        if (g_debug) std::printf("NULL QPE Packet received\n");
        return;
    }
    if (std::strcmp(command, "LIST") != 0) {
        if (g_debug) std::printf("QPE Unrecognized Packet received %s\n", command);
        return;
    }
    if (g_debug) std::printf("QPE LIST Packet received\n");
    const std::size_t size = list_payload(reply_buffer);
    request_to_client(slot, reply, "", reply_buffer, static_cast<int>(size));
}
