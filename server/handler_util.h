// Pieces every packet handler shares: status words appended to the reply
// text, the LIST answer of menu-directory files, and the rule that turns a
// typed name into a menu file name.
#pragma once

#include <cstddef>

// A typed menu file name: at most 15 characters, upper case.
constexpr int FILE_NAME_MAX = 15;
// A name posted in a load request of the shared AMS record: its fields hold
// 19 characters and a NUL.
constexpr int LOAD_NAME_MAX = 19;

// Appends word (" ERROR", " SIZE", ...) to the reply text when the text is
// not empty (an empty text means the client wants no answer) and the whole
// word fits, with its NUL, in the REPLY_TEXT_ROOM bytes of the reply.
// Returns true when appended.
bool append_status(char* reply, const char* word);

// Builds the LIST payload from a blank-separated name list (sfilelist's
// text) into buffer: the text, its NUL, zeros to a whole word, as words.
// A text that does not fit in room bytes ends at the last whole name that
// fits; *cut tells so. Returns the payload size in bytes (a multiple of 4).
int build_name_list(const char* names, unsigned char* buffer, std::size_t room, bool* cut);

// The LIST answer: the menu-directory files matching pattern, sorted
// ascending, as build_name_list's payload in the reply_buffer; " SIZE" is
// appended when the list had to be cut. No answer when the reply text is
// empty.
void send_menu_list(int slot, char* reply, const char* pattern, unsigned char* reply_buffer);

// The menu file name of a typed name: cut to 15 characters, upper case,
// into name (16 bytes). False, name empty, when the word is missing or
// empty or holds a '/' or a control byte (below 0x20, or 0x7F) anywhere,
// also behind the cut: answered as a missing name. Control bytes would
// reach the operators' terminals through the file lists.
bool menu_file_name(const char* word, char (&name)[FILE_NAME_MAX + 1]);

// The name of a load request: the same rule, but cut to 19 characters, so
// the loading process gets the name as long as the request field holds it.
bool load_request_name(const char* word, char (&name)[LOAD_NAME_MAX + 1]);

// An answer's text field: at most max_chars characters of text (stopping at
// a NUL), trailing blanks removed when trim is set, into a field of size
// bytes whose rest is zeroed. max_chars is cut to the field's size.
void put_text_field(void* field, std::size_t size, const char* text, std::size_t max_chars, bool trim);

// Rounds a payload size up to whole words.
constexpr std::size_t whole_words(std::size_t bytes) { return (bytes + 3) & ~std::size_t{3}; }
