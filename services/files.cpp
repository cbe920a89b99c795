// Directory scans, sorted name lists, pattern deletes and file copies (see
// files.h).
//
// Written and read only here: the one scan of the process (g_scan) and the
// sort direction of sfilelist. One thread, no lock.
#include "services/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "services/shmem.h"

namespace {

struct scan_state {
    DIR* handle = nullptr;  // null: no scan open
    char pattern[FILES_PATTERN_MAX + 1] = {};
    char directory[FILES_DIRECTORY_MAX + 1] = {};  // with its trailing '/'
    std::uint32_t directory_length = 0;
};
scan_state g_scan;

// Set by each sfilelist call; read by its comparison.
int g_sort_ascending = 1;

// Every empty list, so that callers free exactly the non-empty ones.
char g_empty_list[1] = {'\0'};

// FILES_SCAN_PATH_SIZE holds the longest name the system allows.
static_assert(NAME_MAX == 255);
static_assert(FILES_SCAN_PATH_SIZE == FILES_DIRECTORY_MAX + NAME_MAX + 1);

constexpr std::size_t LIST_BLOCK = 240;
constexpr std::size_t COPY_BLOCK = 4096;
constexpr int DELETE_BATCH = 40;

bool write_all(int fd, const void* buffer, std::size_t length) {
    const auto* p = static_cast<const unsigned char*>(buffer);
    while (length > 0) {
        const ssize_t n = ::write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

// A copy under way: written to a temporary file in the destination's
// directory and renamed over the destination only once it is complete, so
// readers never see half a file and a failure leaves the old one in place.
struct pending_file {
    std::string target;  // what the rename replaces (a link's target)
    std::string temp;
    int fd = -1;
};

status_code begin_pending(const char* destination, pending_file* out) {
    out->target = destination;
    struct stat st {};
    if (::lstat(destination, &st) == 0 && S_ISLNK(st.st_mode)) {
        // Writing through the link, as a plain truncate-and-write would.
        if (char* real = ::realpath(destination, nullptr)) {
            out->target = real;
            std::free(real);
        }
    }
    mode_t mode;
    if (::stat(out->target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        mode = st.st_mode & 0777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    mode &= ~static_cast<mode_t>(S_IWOTH);

    const std::size_t slash = out->target.rfind('/');
    out->temp = slash == std::string::npos ? std::string() : out->target.substr(0, slash + 1);
    out->temp += ".mvl_copy.XXXXXX";
    out->fd = ::mkstemp(out->temp.data());
    if (out->fd < 0) return errno_status(errno, 2, "%s", destination);
    if (::fchmod(out->fd, mode) != 0) {
        const int err = errno;
        ::close(out->fd);
        ::unlink(out->temp.c_str());
        return errno_status(err, 2, "%s", destination);
    }
    return STATUS_OK;
}

void abandon_pending(pending_file* p) {
    ::close(p->fd);
    ::unlink(p->temp.c_str());
}

status_code finish_pending(pending_file* p, const char* destination) {
    if (::close(p->fd) != 0) {
        const int err = errno;
        ::unlink(p->temp.c_str());
        return errno_status(err, 2, "%s", destination);
    }
    if (::rename(p->temp.c_str(), p->target.c_str()) != 0) {
        const int err = errno;
        ::unlink(p->temp.c_str());
        return errno_status(err, 2, "%s", destination);
    }
    return STATUS_OK;
}

// Opens the source and checks the destination, as both copies begin.
status_code open_copy(const char* destination, const char* source, std::uint16_t overwrite, int* in) {
    *in = ::open(source, O_RDONLY);
    if (*in < 0) return errno_status(errno, 2, "%s", source);
    struct stat st {};
    if (!overwrite && ::lstat(destination, &st) == 0) {
        ::close(*in);
        *in = -1;
        return errno_status(EEXIST, 2, "%s", destination);
    }
    return STATUS_OK;
}

status_code close_source(int in, const char* source, status_code result) {
    if (::close(in) != 0) return errno_status(errno, 2, "%s", source);
    return result;
}

struct name_ref {
    std::size_t offset;
    std::size_t length;
};

// Byte-wise, a shorter name before a longer one it begins.
bool name_less(const char* text, const name_ref& a, const name_ref& b) {
    const int c = std::memcmp(text + a.offset, text + b.offset, std::min(a.length, b.length));
    return c != 0 ? c < 0 : a.length < b.length;
}

void report_list_failure(const char* directory, const char* pattern) {
    signal_message0(errno_status(ENOMEM, 3, "sfilelist(%s, %s)", directory, pattern));
}

}  // namespace

// ---- scans ----------------------------------------------------------------

status_code mvl_opendir(const char* directory, const char* pattern) {
    if (g_scan.handle) return FILES_SCAN_OPEN;
    const std::size_t pattern_length = ::strnlen(pattern, FILES_PATTERN_MAX + 1);
    if (pattern_length > FILES_PATTERN_MAX) return errno_status(ENAMETOOLONG, 2, "%s", pattern);
    const std::size_t length = ::strnlen(directory, FILES_DIRECTORY_MAX + 1);
    // "" would otherwise become "/" and scan (or empty) the root directory.
    if (length == 0) return errno_status(ENOENT, 2, "%s", directory);
    const bool has_slash = directory[length - 1] == '/';
    // A directory without room for its '/' would run into the names.
    if (length + (has_slash ? 0 : 1) > FILES_DIRECTORY_MAX) return errno_status(ENAMETOOLONG, 2, "%s", directory);

    std::memcpy(g_scan.pattern, pattern, pattern_length + 1);
    std::memcpy(g_scan.directory, directory, length);
    std::size_t at = length;
    if (!has_slash) g_scan.directory[at++] = '/';
    g_scan.directory[at] = '\0';
    g_scan.directory_length = static_cast<std::uint32_t>(at);

    DIR* handle = ::opendir(g_scan.directory);
    if (!handle) return errno_status(errno, 2, "%s", directory);
    g_scan.handle = handle;
    return STATUS_OK;
}

status_code mvl_readdir(char* path, std::uint32_t size, std::uint32_t* directory_length, std::uint16_t* found) {
    *found = 0;
    if (!g_scan.handle) return errno_status(EBADF, 1, "mvl_readdir()");
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(g_scan.handle);
        if (!entry) return errno != 0 ? errno_status(errno, 1, "mvl_readdir()") : STATUS_OK;
        const char* name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (!wildcard_match(g_scan.pattern, name)) continue;

        *directory_length = g_scan.directory_length;
        const std::size_t name_length = std::strlen(name);
        const std::size_t total = static_cast<std::size_t>(g_scan.directory_length) + name_length;
        if (total >= size) {
            // A cut path would name another file, or none.
            if (size > 0) path[0] = '\0';
            return errno_status(ENAMETOOLONG, 1, "mvl_readdir()");
        }
        std::memcpy(path, g_scan.directory, g_scan.directory_length);
        std::memcpy(path + g_scan.directory_length, name, name_length + 1);
        *found = 1;
        return STATUS_OK;
    }
}

status_code mvl_closedir() {
    if (!g_scan.handle) return FILES_NO_SCAN;
    DIR* handle = g_scan.handle;
    // closedir releases the handle even when it fails.
    g_scan.handle = nullptr;
    if (::closedir(handle) != 0) return errno_status(errno, 1, "mvl_closedir()");
    return STATUS_OK;
}

// Greedy with one resume point: on a mismatch only the most recent '*'
// takes one more character, since whatever an earlier '*' could take the
// later one can take as well. O(|pattern| * |name|) at worst, never the
// exponential cost of trying every '*' against every tail.
int wildcard_match(const char* pattern, const char* name) {
    const char* p = pattern;
    const char* n = name;
    const char* star = nullptr;      // the pattern just after the last '*'
    const char* star_name = nullptr; // where that '*' 's run ends now
    while (*n) {
        if (*p == '*') {
            while (*p == '*') ++p;
            star = p;
            star_name = n;
        } else if (*p && (*p == '?' || *p == *n)) {
            ++p;
            ++n;
        } else if (star) {
            p = star;
            n = ++star_name;
        } else {
            return 0;
        }
    }
    while (*p == '*') ++p;
    return *p == '\0' ? 1 : 0;
}

// ---- lists and deletes ------------------------------------------------------

char* sfilelist(const char* directory, const char* pattern, int ascending) {
    g_sort_ascending = ascending != 0 ? 1 : 0;
    std::size_t capacity = LIST_BLOCK;
    char* text = static_cast<char*>(std::malloc(capacity));
    if (!text) {
        report_list_failure(directory, pattern);
        return g_empty_list;
    }
    text[0] = '\0';
    std::size_t used = 0;

    // Where each name lies in the text, for sorting; given up (directory
    // order) when it cannot be had.
    name_ref* refs = nullptr;
    std::size_t ref_count = 0, ref_capacity = 0;
    bool sortable = true;

    if (mvl_opendir(directory, pattern) != STATUS_OK) {
        std::free(text);
        return g_empty_list;
    }
    char path[FILES_SCAN_PATH_SIZE];
    for (;;) {
        std::uint32_t directory_length = 0;
        std::uint16_t found = 0;
        if (mvl_readdir(path, sizeof path, &directory_length, &found) != STATUS_OK || !found) break;
        const char* base = path + directory_length;
        const char* dot = std::strchr(base, '.');
        if (!dot) continue;
        const auto length = static_cast<std::size_t>(dot - base);

        // Room for the blank, the name and the NUL, in whole blocks; a name
        // of any length fits.
        const std::size_t need = used + 1 + length + 1;
        if (need > capacity) {
            const std::size_t grown_capacity = capacity + (need - capacity + LIST_BLOCK - 1) / LIST_BLOCK * LIST_BLOCK;
            char* grown = static_cast<char*>(std::realloc(text, grown_capacity));
            if (!grown) {
                report_list_failure(directory, pattern);
                break;
            }
            text = grown;
            capacity = grown_capacity;
        }
        if (sortable && ref_count == ref_capacity) {
            const std::size_t more = ref_capacity ? ref_capacity * 2 : 32;
            auto* grown = static_cast<name_ref*>(std::realloc(refs, more * sizeof(name_ref)));
            if (grown) {
                refs = grown;
                ref_capacity = more;
            } else {
                sortable = false;
            }
        }
        text[used] = ' ';
        std::memcpy(text + used + 1, base, length);
        if (sortable) refs[ref_count++] = {used + 1, length};
        used += 1 + length;
        text[used] = '\0';
    }
    mvl_closedir();

    if (sortable && ref_count > 1) {
        std::sort(refs, refs + ref_count, [text](const name_ref& a, const name_ref& b) {
            return g_sort_ascending ? name_less(text, a, b) : name_less(text, b, a);
        });
        if (char* sorted = static_cast<char*>(std::malloc(used + 1))) {
            std::size_t at = 0;
            for (std::size_t i = 0; i < ref_count; ++i) {
                sorted[at++] = ' ';
                std::memcpy(sorted + at, text + refs[i].offset, refs[i].length);
                at += refs[i].length;
            }
            sorted[at] = '\0';
            std::free(text);
            text = sorted;
        }
    }
    std::free(refs);
    if (used == 0) {
        std::free(text);
        return g_empty_list;
    }
    return text;
}

status_code delete_matching_files(const char* directory, const char* pattern) {
    // Fields wide enough for any path a scan gives, so none is cut (15 KB).
    char batch[DELETE_BATCH][FILES_SCAN_PATH_SIZE];
    status_code first_failure = STATUS_OK;
    auto note = [&first_failure](status_code st) {
        if (st != STATUS_OK && first_failure == STATUS_OK) first_failure = st;
    };
    for (;;) {
        const status_code opened = mvl_opendir(directory, pattern);
        if (opened != STATUS_OK) {
            note(opened);
            break;
        }
        int count = 0;
        bool ended = false;
        while (count < DELETE_BATCH) {
            std::uint32_t directory_length = 0;
            std::uint16_t found = 0;
            const status_code st = mvl_readdir(batch[count], sizeof batch[count], &directory_length, &found);
            if (st != STATUS_OK || !found) {
                note(st);
                ended = true;
                break;
            }
            ++count;
        }
        // Closed before removing, so the directory does not change under
        // the open scan.
        note(mvl_closedir());
        int removed = 0;
        for (int i = count - 1; i >= 0; --i) {
            const status_code st = mvl_remove(batch[i]);
            if (st == STATUS_OK)
                ++removed;
            else
                note(st);
        }
        // Files that cannot be removed come back in every pass.
        if (ended || removed == 0) break;
    }
    return first_failure;
}

status_code mvl_remove(const char* path) {
    if (std::remove(path) != 0) return errno_status(errno, 2, "%s", path);
    return STATUS_OK;
}

// ---- copies -------------------------------------------------------------------

status_code mvl_copy_file(const char* destination, const char* source, std::uint16_t overwrite,
                          copy_abort_check abort_check) {
    int in = -1;
    status_code result = open_copy(destination, source, overwrite, &in);
    if (result != STATUS_OK) return result;
    pending_file out;
    result = begin_pending(destination, &out);
    if (result != STATUS_OK) return close_source(in, source, result);

    char block[COPY_BLOCK];
    bool complete = false;
    for (;;) {
        const ssize_t n = ::read(in, block, sizeof block);
        if (n < 0) {
            if (errno == EINTR) continue;
            result = errno_status(errno, 2, "%s", source);
            break;
        }
        // The end, also at once: an empty source gives an empty copy.
        if (n == 0) {
            complete = true;
            break;
        }
        if (!write_all(out.fd, block, static_cast<std::size_t>(n))) {
            result = errno_status(errno, 2, "%s", destination);
            break;
        }
        if (abort_check && abort_check() != 0) break;
    }
    if (complete)
        result = finish_pending(&out, destination);
    else
        abandon_pending(&out);
    return close_source(in, source, result);
}

namespace {

status_code copy_partial(const char* destination, const char* source, std::uint16_t overwrite, std::uint32_t count,
                         unsigned char* buffer) {
    int in = -1;
    status_code result = open_copy(destination, source, overwrite, &in);
    if (result != STATUS_OK) return result;
    pending_file out;
    result = begin_pending(destination, &out);
    if (result != STATUS_OK) return close_source(in, source, result);

    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::read(in, buffer + got, count - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            result = errno_status(errno, 2, "%s", source);
            break;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (result == STATUS_OK && !write_all(out.fd, buffer, got)) result = errno_status(errno, 2, "%s", destination);
    if (result == STATUS_OK)
        result = finish_pending(&out, destination);
    else
        abandon_pending(&out);
    return close_source(in, source, result);
}

}  // namespace

status_code mvl_copy_partial_file(const char* destination, const char* source, std::uint16_t overwrite,
                                  std::uint32_t count) {
    if (count == 0) return STATUS_OK;
    void* buffer = nullptr;
    const status_code allocated = mvl_malloc(count, &buffer);
    if (allocated != STATUS_OK) return status_with_args(allocated, 1, "mvl_copy_partial_file()");
    const status_code result = copy_partial(destination, source, overwrite, count, static_cast<unsigned char*>(buffer));
    const status_code released = mvl_free(buffer);
    if (released != STATUS_OK) signal_message0(status_with_args(released, 1, "mvl_copy_partial_file"));
    return result;
}

// ---- streams and numbers -----------------------------------------------------

status_code open_stream_unbuffered(const char* path, FILE** stream, std::uint16_t write) {
    *stream = nullptr;
    FILE* f = nullptr;
    if (write) {
        const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0664);
        if (fd < 0) return errno_status(errno, 2, "%s", path);
        f = ::fdopen(fd, "w");
        if (!f) {
            const int err = errno;
            ::close(fd);
            return errno_status(err, 2, "%s", path);
        }
    } else {
        f = std::fopen(path, "r");
        if (!f) return errno_status(errno, 2, "%s", path);
    }
    std::setvbuf(f, nullptr, _IONBF, 0);
    *stream = f;
    return STATUS_OK;
}

int random15() { return std::rand() & 0x7FFF; }

int return_zero() { return 0; }
