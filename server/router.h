// The packet router: text words into characters, the word list, the
// sender's version word taken out, and the handler of the prefix.
#pragma once

#include <cstdint>

constexpr int PACKET_WORDS_MAX = 8;  // words after the prefix that count
constexpr int WORD_LIST_SIZE = 10;   // prefix, 8 words, the version text
constexpr int REPLY_TEXT_ROOM = 256; // reply text plus the status words handlers append

// The split form of one packet text.
struct packet_words {
    char text[64];           // the packet text, split in place
    char version[64];        // the sender's version word, or empty
    const char* list[WORD_LIST_SIZE];
};

// True for a word that is a software version ("8.12.3", "10.1.1").
bool is_version_word(const char* word);
// Splits a NUL-terminated text of at most 63 characters.
void split_packet_text(const char* text, packet_words& out);

void route_packet(int slot, const std::uint32_t* packet_text, const std::uint32_t* reply_text,
                  const std::uint32_t* payload, int length);
