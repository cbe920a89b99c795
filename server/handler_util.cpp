#include "server/handler_util.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "server/router.h"
#include "server/server.h"
#include "services/files.h"
#include "structures/nalo_rpc.h"

bool append_status(char* reply, const char* word) {
    // The bounded length keeps the scan inside the reply even if its text has no NUL there.
    std::size_t used = strnlen(reply, REPLY_TEXT_ROOM);
    if (used == 0 || used >= REPLY_TEXT_ROOM) return false;
    std::size_t n = std::strlen(word);
    // The NUL counts too: 10 characters in use plus the 6 of " ERROR" need 17 bytes.
    if (used + n + 1 > REPLY_TEXT_ROOM) return false;
    std::memcpy(reply + used, word, n + 1);
    return true;
}

int build_name_list(const char* names, unsigned char* buffer, std::size_t room, bool* cut) {
    std::size_t n = std::strlen(names);
    *cut = false;
    // Rounded down so that the padded size can't exceed it: a room of 10 becomes 8.
    room &= ~std::size_t{3};
    if (room < 4) {
        *cut = n > 0;
        return 0;
    }
    if (n + 1 > room) {
        // Every name follows a blank: end before the last blank that leaves
        // the text and its NUL within the room.
        std::size_t end = room - 1;
        while (end > 0 && names[end] != ' ') --end;
        // With room 8, " ABC DEF" is cut to " ABC".
        n = end;
        *cut = true;
    }
    std::size_t size = (n + 1 + 3) & ~std::size_t{3};
    std::memset(buffer, 0, size);
    std::memcpy(buffer, names, n);
    // The reply buffer is word-aligned; packing in place keeps the byte order
    // of the words on the wire.
    string_to_words(reinterpret_cast<std::uint32_t*>(buffer), reinterpret_cast<const char*>(buffer),
                    static_cast<int>(size));
    return static_cast<int>(size);
}

void send_menu_list(int slot, char* reply, const char* pattern, unsigned char* reply_buffer) {
    if (!*reply) return;
    char* names = sfilelist(g_menu_dir, pattern, 1);
    bool cut = false;
    int size = build_name_list(names, reply_buffer, REPLY_BUFFER_SIZE, &cut);
    if (*names) std::free(names);
    if (cut) append_status(reply, " SIZE");
    request_to_client(slot, reply, "", reply_buffer, size);
}

namespace {

// The typed-name rule, once for every name that may become a file name.
bool typed_name(const char* word, char* name, int max) {
    name[0] = '\0';
    if (!word || !*word) return false;
    for (const char* p = word; *p; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '/' || c < 0x20 || c == 0x7F) return false;
    }
    int i = 0;
    for (; i < max && word[i]; ++i) name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[i])));
    name[i] = '\0';
    return true;
}

}  // namespace

bool menu_file_name(const char* word, char (&name)[FILE_NAME_MAX + 1]) {
    return typed_name(word, name, FILE_NAME_MAX);
}

bool load_request_name(const char* word, char (&name)[LOAD_NAME_MAX + 1]) {
    return typed_name(word, name, LOAD_NAME_MAX);
}

void put_text_field(void* field, std::size_t size, const char* text, std::size_t max_chars, bool trim) {
    auto* out = static_cast<char*>(field);
    if (max_chars > size) max_chars = size;
    std::size_t n = text ? strnlen(text, max_chars) : 0;
    if (trim)
        while (n > 0 && text[n - 1] == ' ') --n;
    if (n) std::memcpy(out, text, n);
    // Text that fills the field leaves no NUL in it.
    std::memset(out + n, 0, size - n);
}
