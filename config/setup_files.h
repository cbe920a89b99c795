// Setup files, setup texts in memory and the comparison of two setup
// structures, all through a family's bound kernel (setup_lim and the like).
//
// Readers start from the element defaults, so a structure never comes out
// half-defaulted, and elements the text does not name hold their defaults.
// Writers replace a file atomically: the text goes to a temporary file
// beside it, which is renamed over the old one only when every write and
// the close succeeded, so a failed save leaves the old file as it was.
// Saved files are never world-writable, and a file that holds a hidden
// element is not world-readable.
//
// Files live in NALO_CONFIG (the menu directory and NALO_TEMP for some
// families); a directory may also be given directly. No state, no lock.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>

#include "config/lim_kernel.h"
#include "services/status.h"

constexpr status_code SETUP_ENV_UNDEFINED = 0x6B004B;  // "Environment variable not defined"

// Fixed fields of the paths built here; a longer directory or path is
// refused with ENAMETOOLONG, never cut.
constexpr std::size_t SETUP_DIR_MAX = 80;        // directory of the read and write wrappers
constexpr std::size_t SETUP_PATH_MAX = 167;      // directory, "/" and file name
// setup_file_time keeps the readers' limit, so a file it can date is one
// they can read.
constexpr std::size_t SETUP_TIME_DIR_MAX = SETUP_DIR_MAX;

constexpr std::uint32_t SETUP_NO_FILE_TIME = 0xFFFFFFFF;

// Defaults, then the file's text (opcode 8). A missing or unreadable file
// gives the open's errno_status with the path; a failure of the text comes
// back with the path as argument text.
status_code setup_read_file(const char* path, const char* structure, void* data, lim_bound_kernel kernel);

// The file in a directory: the first argument is the directory when it is
// empty or starts with '.' or '/' (empty: the file name alone, relative to
// the working directory), else the name of an environment variable holding
// it. An unset or empty variable gives SETUP_ENV_UNDEFINED with its name,
// the structure at its defaults. The path is directory + "/" + file.
status_code setup_read_env(const char* env_or_dir, const char* file, const char* structure, void* data,
                           lim_bound_kernel kernel);

// setup_read_env with NALO_CONFIG.
status_code setup_read(const char* file, const char* structure, void* data, lim_bound_kernel kernel);

// Defaults, then the text of buffer (opcode 11); a failure of the text comes
// back with the structure name as argument text.
status_code setup_read_buffer(setup_text_buffer* buffer, const char* structure, void* data,
                              lim_bound_kernel kernel);

// The atomic save under every whole-file writer of the suite: write fills
// a temporary file beside path (it may take bits off *mode, the mode the
// file will have), which replaces path only when every write, the flush,
// the sync and the close succeeded; otherwise the temporary file is removed
// and the old file stays as it was. A path that is a symbolic link keeps
// the link. The file keeps the old one's owner and mode (a new one takes
// the umask's), never world-writable; a file the caller may not write is
// refused. The outcome names the failed step: SAVE_OPEN before anything
// was written (error the errno), SAVE_WRITE after (error the errno, or 0
// with writer the writer's own failure).
enum save_step : int { SAVE_DONE = 0, SAVE_OPEN = 1, SAVE_WRITE = 2 };
using save_writer = status_code (*)(std::FILE* stream, void* context, mode_t* mode);
struct save_outcome {
    save_step step;
    int error;
    status_code writer;
};
save_outcome save_file_atomically(const char* path, save_writer write, void* context);

// Writes the setup text (opcode 6, numeric locale "C") and replaces path
// atomically. A path that is a symbolic link keeps the link: the file it
// points at is replaced. Failures give the errno_status of the failed step
// or the kernel's status, each with the path as argument text.
status_code setup_write_file(const char* path, const char* structure, const void* data, lim_bound_kernel kernel);

// The path as for setup_read_env; an unset or empty variable gives
// SETUP_ENV_UNDEFINED and nothing is written.
status_code setup_write_env(const char* env_or_dir, const char* file, const char* structure, const void* data,
                            lim_bound_kernel kernel);

// setup_write_env with NALO_CONFIG.
status_code setup_write(const char* file, const char* structure, const void* data, lim_bound_kernel kernel);

// Prints format (three "%s": element name, first value, second value) to
// stream for every element whose comparison text (opcode 7) differs between
// the two instances. Hidden values are shown as the marker "\177" alone.
// Returns 1, or the failure of a temporary file or of the kernel.
status_code lim_diffStructs(const void* first, const void* second, const char* structure, lim_bound_kernel kernel,
                            const char* format, std::FILE* stream);

// Modification time (seconds since 1970, low 32 bits) of NALO_CONFIG
// followed directly by file (NALO_CONFIG ends in "/"); SETUP_NO_FILE_TIME
// when the variable is unset or empty, the path too long, or the file
// cannot be examined.
std::uint32_t setup_file_time(const char* file);
