// Directory scans by file-name pattern, file copies and small file helpers.
//
// Menu, overlay and catchment directories are listed with '*' and '?'
// patterns. One scan is open at a time per process (the scan state lives in
// files.cpp); sfilelist and delete_matching_files open and close it
// themselves, so they fail while a caller's own scan is open.
//
// Paths are never cut to fit a field: a directory, pattern or result that
// does not fit is refused with ENAMETOOLONG. Copies are written to a
// temporary file beside the destination and renamed over it only when
// complete, so a failed copy leaves no partial destination. Files made here
// are never world-writable, whatever the creation mask.
//
// Process-wide state: the scan and the sort direction of sfilelist. One
// thread, no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "services/status.h"

constexpr status_code FILES_NO_SCAN = 0x6B000F;    // "mvl_closedir() called without previous call to mvl_opendir()"
constexpr status_code FILES_SCAN_OPEN = 0x6B0053;  // "mvl_opendir() called while previous call still open"

// Longest pattern, and longest directory with its trailing '/'.
constexpr std::size_t FILES_PATTERN_MAX = 80;
constexpr std::size_t FILES_DIRECTORY_MAX = 119;
// Any result of a scan fits: the directory and a name of up to 255 bytes.
constexpr std::size_t FILES_SCAN_PATH_SIZE = FILES_DIRECTORY_MAX + 255 + 1;

// Starts the one scan of the process over directory ('/' appended when
// missing). An empty directory is refused as the system refuses it; it is
// never taken for "/".
status_code mvl_opendir(const char* directory, const char* pattern);

// The next entry matching the pattern other than "." and "..": the
// directory followed by the name in path (size bytes with the NUL), the
// length of the directory part, found 1. At the end found is 0 and the
// result 1. A result longer than the buffer is refused (ENAMETOOLONG, found
// 0); the scan goes on with the next call.
status_code mvl_readdir(char* path, std::uint32_t size, std::uint32_t* directory_length, std::uint16_t* found);

status_code mvl_closedir();

// 1 when name matches pattern: '?' any one character, '*' any run, others
// themselves. Time linear in the pattern for a given name, however many
// '*' it holds.
int wildcard_match(const char* pattern, const char* name);

// The base names (up to their first '.') of the matching files that hold a
// '.', each after a blank, sorted byte-wise (ascending when ascending is not
// 0). A non-empty text comes from malloc and the caller frees it; an empty
// result is the process-wide empty text, which is never freed (so is the
// answer when not even the first 240 bytes can be had, a failure that is
// reported). Scan failures give the names found so far.
char* sfilelist(const char* directory, const char* pattern, int ascending);

// Removes every matching file, up to 40 per pass over the directory, and
// returns the first failure. Ends when a pass reaches the end of the
// directory or removes nothing (files that cannot be removed do not keep it
// going).
status_code delete_matching_files(const char* directory, const char* pattern);

status_code mvl_remove(const char* path);

// Asked after every block copied; non-zero ends the copy.
using copy_abort_check = int (*)();

// Copies source to destination in 4096-byte blocks. Without overwrite an
// existing destination gives the errno status of EEXIST and is not touched.
// An empty source gives an empty destination. Any failure, and an abort,
// leave the destination as it was; an abort returns 1, since the caller
// asked for it. A new file gets 0666 less the creation mask and less world
// write; a replaced one keeps its permissions less world write. A symbolic
// link as destination has its target replaced.
status_code mvl_copy_file(const char* destination, const char* source, std::uint16_t overwrite,
                          copy_abort_check abort_check);

// Copies the first count bytes of source (all of a shorter one) as
// mvl_copy_file does. A count of 0 returns 1 and touches nothing.
status_code mvl_copy_partial_file(const char* destination, const char* source, std::uint16_t overwrite,
                                  std::uint32_t count);

// Opens path without buffering, for writing (created or truncated,
// permissions as imap_create's) or for reading. *stream is null on failure.
status_code open_stream_unbuffered(const char* path, FILE** stream, std::uint16_t write);

// 0-32767 from rand().
int random15();
int return_zero();
