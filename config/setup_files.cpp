// Setup files and texts (see setup_files.h): the read and write wrappers,
// the atomic save, the comparison of two instances and the file-time query.
//
// Reads and writes whole files of the setup directories; callers that keep
// the structure in shared memory hold its lock around the call. No state.
#include "config/setup_files.h"

#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The thread runs in the "C" locale while this lives, so numbers a field
// function prints itself are written with a decimal point too.
class c_locale_scope {
public:
    c_locale_scope() {
        static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        previous_ = c ? uselocale(c) : static_cast<locale_t>(nullptr);
    }
    ~c_locale_scope() {
        if (previous_) uselocale(previous_);
    }
    c_locale_scope(const c_locale_scope&) = delete;
    c_locale_scope& operator=(const c_locale_scope&) = delete;

private:
    locale_t previous_;
};

status_code with_text(status_code status, const char* text) { return status_with_args(status, 2, "%s", text); }

// The directory the first argument of the _env wrappers names.
bool directory_of(const char* env_or_dir, std::string* dir, status_code* status) {
    const char c = env_or_dir[0];
    if (c == '\0' || c == '.' || c == '/') {
        *dir = env_or_dir;
        return true;
    }
    // An empty value is no directory: joined with "/" it would be the root.
    const char* value = std::getenv(env_or_dir);
    if (!value || !*value) {
        *status = with_text(SETUP_ENV_UNDEFINED, env_or_dir);
        return false;
    }
    *dir = value;
    return true;
}

bool path_in(const std::string& dir, const char* file, std::string* path, status_code* status) {
    if (dir.size() > SETUP_DIR_MAX) {
        *status = errno_status(ENAMETOOLONG, 2, "%s", dir.c_str());
        return false;
    }
    *path = dir.empty() ? std::string(file) : dir + "/" + file;
    if (path->size() > SETUP_PATH_MAX) {
        *status = errno_status(ENAMETOOLONG, 2, "%s", path->c_str());
        return false;
    }
    return true;
}

bool resolve(const char* env_or_dir, const char* file, std::string* path, status_code* status) {
    std::string dir;
    return directory_of(env_or_dir, &dir, status) && path_in(dir, file, path, status);
}

mode_t current_umask() {
    const mode_t m = umask(0);
    umask(m);
    return m;
}

// Best effort: the rename is on disk once its directory is.
void sync_directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// A value of the comparison text written in the hidden form.
bool is_hidden_value(const char* value) { return std::strncmp(value, "\"\\177", 5) == 0; }

}  // namespace

status_code setup_read_file(const char* path, const char* structure, void* data, lim_bound_kernel kernel) {
    status_code s = kernel(structure, data, LIM_DEFAULT, nullptr);
    if (s != STATUS_OK) return s;
    std::FILE* f = std::fopen(path, "re");
    if (!f) return errno_status(errno, 2, "%s", path);
    s = kernel(structure, data, LIM_READ, f);
    std::fclose(f);
    return s == STATUS_OK ? s : with_text(s, path);
}

status_code setup_read_env(const char* env_or_dir, const char* file, const char* structure, void* data,
                           lim_bound_kernel kernel) {
    std::string path;
    status_code failure = STATUS_OK;
    if (!resolve(env_or_dir, file, &path, &failure)) {
        const status_code s = kernel(structure, data, LIM_DEFAULT, nullptr);
        return s == STATUS_OK ? failure : s;
    }
    return setup_read_file(path.c_str(), structure, data, kernel);
}

status_code setup_read(const char* file, const char* structure, void* data, lim_bound_kernel kernel) {
    return setup_read_env("NALO_CONFIG", file, structure, data, kernel);
}

status_code setup_read_buffer(setup_text_buffer* buffer, const char* structure, void* data,
                              lim_bound_kernel kernel) {
    status_code s = kernel(structure, data, LIM_DEFAULT, nullptr);
    if (s != STATUS_OK) return s;
    s = kernel(structure, data, LIM_READ_BUFFER, buffer);
    return s == STATUS_OK ? s : with_text(s, structure);
}

save_outcome save_file_atomically(const char* path, save_writer write, void* context) {
    std::string target = path;
    struct stat st;
    if (::lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* real = ::realpath(path, nullptr)) {
            target = real;
            std::free(real);
        }
    }
    // The replacement keeps the old file's owner and permissions (a new one
    // takes the umask's), less the bits a saved file must never have. A file
    // the caller may not write stays refused, as it was when saves wrote
    // the file in place.
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && ::access(target.c_str(), W_OK) != 0) return {SAVE_OPEN, errno, STATUS_OK};
    mode_t mode = exists ? (st.st_mode & 0777) : (0666 & ~current_umask());
    mode &= ~S_IWOTH;

    // mkstemp makes the file 0600, so a hidden value is never exposed while
    // the text is being written.
    std::string temp = target + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return {SAVE_OPEN, errno, STATUS_OK};
    std::FILE* f = ::fdopen(fd, "w");
    if (!f) {
        const int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return {SAVE_OPEN, err, STATUS_OK};
    }

    int err = 0;
    errno = 0;
    const status_code s = write(f, context, &mode);
    if (std::ferror(f)) err = errno ? errno : EIO;
    if (s != STATUS_OK) {
        std::fclose(f);
        ::unlink(temp.c_str());
        return {SAVE_WRITE, 0, s};
    }
    mode &= ~S_IWOTH;

    if (!err && std::fflush(f) != 0) err = errno ? errno : EIO;
    // Only root may give a file away; anyone else keeps it as their own.
    if (!err && exists) (void)::fchown(fd, st.st_uid, st.st_gid);
    if (!err && ::fchmod(fd, mode) != 0) err = errno;
    if (!err && ::fsync(fd) != 0) err = errno;
    if (std::fclose(f) != 0 && !err) err = errno ? errno : EIO;
    if (!err && std::rename(temp.c_str(), target.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(temp.c_str());
        return {SAVE_WRITE, err, STATUS_OK};
    }
    sync_directory_of(target);
    return {SAVE_DONE, 0, STATUS_OK};
}

namespace {

struct setup_text_save {
    const char* structure;
    const void* data;
    lim_bound_kernel kernel;
};

status_code write_setup_text(std::FILE* f, void* context, mode_t* mode) {
    const auto* c = static_cast<const setup_text_save*>(context);
    const std::uint64_t hidden_before = lim_hidden_writes();
    status_code s;
    {
        c_locale_scope locale;
        s = c->kernel(c->structure, const_cast<void*>(c->data), LIM_WRITE, f);
    }
    if (lim_hidden_writes() != hidden_before) *mode &= ~S_IROTH;
    return s;
}

}  // namespace

status_code setup_write_file(const char* path, const char* structure, const void* data, lim_bound_kernel kernel) {
    setup_text_save context{structure, data, kernel};
    const save_outcome o = save_file_atomically(path, write_setup_text, &context);
    if (o.writer != STATUS_OK) return with_text(o.writer, path);
    if (o.step != SAVE_DONE) return errno_status(o.error, 2, "%s", path);
    return STATUS_OK;
}

status_code setup_write_env(const char* env_or_dir, const char* file, const char* structure, const void* data,
                            lim_bound_kernel kernel) {
    std::string path;
    status_code failure = STATUS_OK;
    if (!resolve(env_or_dir, file, &path, &failure)) return failure;
    return setup_write_file(path.c_str(), structure, data, kernel);
}

status_code setup_write(const char* file, const char* structure, const void* data, lim_bound_kernel kernel) {
    return setup_write_env("NALO_CONFIG", file, structure, data, kernel);
}

status_code lim_diffStructs(const void* first, const void* second, const char* structure, lim_bound_kernel kernel,
                            const char* format, std::FILE* stream) {
    std::FILE* texts[2] = {std::tmpfile(), nullptr};
    if (texts[0]) texts[1] = std::tmpfile();
    if (!texts[0] || !texts[1]) {
        const int err = errno;
        if (texts[0]) std::fclose(texts[0]);
        return errno_status(err, 1, "lim_diffStructs()");
    }
    const void* instances[2] = {first, second};
    for (int k = 0; k < 2; ++k) {
        c_locale_scope c;
        const status_code s = kernel(structure, const_cast<void*>(instances[k]), LIM_WRITE_COMPARE, texts[k]);
        if (s != STATUS_OK) {
            signal_message0(s);
            std::fclose(texts[0]);
            std::fclose(texts[1]);
            return s;
        }
        std::rewind(texts[k]);
    }

    // Whole lines: a cut line would compare, and print, a fragment.
    char* line[2] = {nullptr, nullptr};
    std::size_t capacity[2] = {0, 0};
    ssize_t length[2];
    while ((length[0] = ::getline(&line[0], &capacity[0], texts[0])) >= 0 &&
           (length[1] = ::getline(&line[1], &capacity[1], texts[1])) >= 0) {
        if (length[0] == length[1] && std::memcmp(line[0], line[1], static_cast<std::size_t>(length[0])) == 0)
            continue;
        char* equals[2] = {std::strstr(line[0], " = "), std::strstr(line[1], " = ")};
        if (!equals[0] || !equals[1]) continue;
        const char* value[2];
        for (int k = 0; k < 2; ++k) {
            if (length[k] > 0 && line[k][length[k] - 1] == '\n') line[k][length[k] - 1] = '\0';
            value[k] = equals[k] + 3;
            if (is_hidden_value(value[k])) value[k] = "\"\\177\"";
        }
        *equals[0] = '\0';
        if (stream) std::fprintf(stream, format, line[0], value[0], value[1]);
    }
    std::free(line[0]);
    std::free(line[1]);
    std::fclose(texts[0]);
    std::fclose(texts[1]);
    return STATUS_OK;
}

std::uint32_t setup_file_time(const char* file) {
    const char* dir = std::getenv("NALO_CONFIG");
    if (!dir || !*dir) return SETUP_NO_FILE_TIME;
    if (std::strlen(dir) > SETUP_TIME_DIR_MAX) return SETUP_NO_FILE_TIME;
    const std::string path = std::string(dir) + file;
    if (path.size() > SETUP_PATH_MAX) return SETUP_NO_FILE_TIME;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return SETUP_NO_FILE_TIME;
    return static_cast<std::uint32_t>(st.st_mtime);
}
