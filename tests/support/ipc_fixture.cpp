// Per-test key directory, report capture and fork helpers (see the header).
#include "tests/support/ipc_fixture.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "services/sem.h"
#include "services/shmem.h"

namespace nalo_test {

namespace {

// Gives each test its own directory of System V IPC keys, sweeps up objects made under them,
// captures reports and runs child processes. add_key makes a key file, derives its key with ftok
// and claims that key through a pid file in a directory common to all processes. The destructor
// sweeps objects first, because ftok needs the key files to exist, and only then unlinks files and
// claims. Captured reports live in one file-wide vector, so two ReportCapture objects alive
// together share and clear the same records.
constexpr const char* CLAIMS_DIR = "/tmp/nalo_ipc_claims/";

std::string claim_path(int key) {
    char name[32];
    std::snprintf(name, sizeof name, "%08x", static_cast<unsigned>(key));
    return std::string(CLAIMS_DIR) + name;
}

// Signal 0 only probes. EPERM means the process exists under another user, so it counts as alive;
// a pid of 0 or less is refused first because kill would address a group of processes.
bool process_alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// Claims the key for this process: false when a live process holds it.
bool claim_key(int key) {
    ::mkdir(CLAIMS_DIR, 01777);
    std::string path = claim_path(key);
    for (int attempt = 0; attempt < 3; ++attempt) {
        // O_EXCL makes the creation itself the test: when several processes create the same path
        // at once, one gets a descriptor and the others see EEXIST.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            std::string pid = std::to_string(::getpid());
            ssize_t n = ::write(fd, pid.data(), pid.size());
            ::close(fd);
            return n == static_cast<ssize_t>(pid.size());
        }
        if (errno != EEXIST) return false;
        char buf[32] = {};
        int rfd = ::open(path.c_str(), O_RDONLY);
        if (rfd >= 0) {
            ssize_t n = ::read(rfd, buf, sizeof buf - 1);
            ::close(rfd);
            if (n <= 0) return false;  // being written right now
        }
        // If the file vanished between the two opens, buf is empty, the pid reads as 0 and the
        // loop tries again. A claim by this same process counts as held too.
        if (process_alive(static_cast<pid_t>(std::atol(buf)))) return false;
        ::unlink(path.c_str());  // left by a test that died
    }
    return false;
}

// Without IPC_CREAT both calls only look the key up; size 0 and count 0 match an existing object
// of any size.
bool key_has_objects(int key) { return ::shmget(key, 0, 0) >= 0 || ::semget(key, 0, 0) >= 0; }

std::vector<std::string> dir_files(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            // The lock file is no key file: sweep must not look for objects under it, and the
            // destructor unlinks it separately.
            if (n != "." && n != ".." && n != SHMEM_LOCK_FILE) names.push_back(n);
        }
        ::closedir(d);
    }
    return names;
}

std::vector<std::string> sweep(const std::string& dir, bool remove) {
    std::vector<std::string> found;
    for (const auto& name : dir_files(dir)) {
        // The project id 1 must stay the same as in add_key and key_of, or the sweep would look up
        // other keys.
        key_t key = ::ftok((dir + name).c_str(), 1);
        if (key == -1) continue;
        char line[160];
        int shm = ::shmget(key, 0, 0);
        if (shm >= 0) {
            std::snprintf(line, sizeof line, "shared memory '%s' (key 0x%08x, id %d)", name.c_str(),
                          static_cast<unsigned>(key), shm);
            found.push_back(line);
            // A segment that is still attached is only marked here and disappears at its last
            // detach; a semaphore set goes at once.
            if (remove) ::shmctl(shm, IPC_RMID, nullptr);
        }
        int sem = ::semget(key, 0, 0);
        if (sem >= 0) {
            std::snprintf(line, sizeof line, "semaphore set '%s' (key 0x%08x, id %d)", name.c_str(),
                          static_cast<unsigned>(key), sem);
            found.push_back(line);
            if (remove) ::semctl(sem, 0, IPC_RMID);
        }
    }
    return found;
}

// An existing file keeps its inode, so touching a key file again leaves its ftok key unchanged.
void touch(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) throw std::runtime_error("cannot create " + path + ": " + std::strerror(errno));
    ::close(fd);
}

}  // namespace

IpcKeysDir::IpcKeysDir() {
    char templ[] = "/tmp/nalo_keys_XXXXXX";
    if (!::mkdtemp(templ)) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    path_ = std::string(templ) + "/";
    // Whether the variable was set is kept apart from its value, so that the destructor can tell
    // unset from empty.
    if (const char* old = std::getenv("NALO_KEYS")) {
        had_keys_ = true;
        old_keys_ = old;
    }
    ::setenv("NALO_KEYS", path_.c_str(), 1);
    touch(path_ + SHMEM_LOCK_FILE);
}

IpcKeysDir::~IpcKeysDir() {
    remove_all();
    for (const auto& name : dir_files(path_)) ::unlink((path_ + name).c_str());
    ::unlink((path_ + SHMEM_LOCK_FILE).c_str());
    ::rmdir(path_.c_str());
    for (const auto& c : claims_) ::unlink(c.c_str());
    if (had_keys_)
        ::setenv("NALO_KEYS", old_keys_.c_str(), 1);
    else
        ::unsetenv("NALO_KEYS");
}

std::string IpcKeysDir::add_key(const std::string& name) {
    std::string file = path_ + name;
    // A file made while the colliding one still exists gets another inode.
    std::vector<std::string> spares;
    for (int attempt = 0; attempt < 50; ++attempt) {
        touch(file);
        key_t key = ::ftok(file.c_str(), 1);
        // A repeated request for a name ends here: touch kept the inode, so path and key match.
        // Going on to claim_key would fail, since the claim already names this live process.
        if (key != -1 && std::find(handed_out_.begin(), handed_out_.end(), std::make_pair(file, int{key})) !=
                             handed_out_.end()) {
            for (const auto& s : spares) ::unlink(s.c_str());
            return file;  // already handed out by this directory
        }
        // claim_key comes last because its success leaves a claim file behind, which must then be
        // recorded in claims_.
        if (key != -1 && !key_has_objects(key) && claim_key(key)) {
            claims_.push_back(claim_path(key));
            handed_out_.emplace_back(file, key);
            for (const auto& s : spares) ::unlink(s.c_str());
            return file;
        }
        std::string spare = path_ + ".spare" + std::to_string(attempt);
        ::rename(file.c_str(), spare.c_str());
        spares.push_back(spare);
    }
    for (const auto& s : spares) ::unlink(s.c_str());
    throw std::runtime_error("no free IPC key for " + file);
}

int IpcKeysDir::key_of(const std::string& name) const { return ::ftok((path_ + name).c_str(), 1); }

std::vector<std::string> IpcKeysDir::leftovers() const { return sweep(path_, false); }

std::vector<std::string> IpcKeysDir::remove_all() {
    std::vector<std::string> removed = sweep(path_, true);
    // The sets are gone; drop the records that still name them.
    for (sem_id c = 0; c < SEM_CLUSTERS; ++c) kill_sem_set(c << 16);
    return removed;
}

void IpcKeysTest::TearDown() {
    for (const auto& left : keys.remove_all()) ADD_FAILURE() << "test left behind " << left;
}

// ---- report capture -------------------------------------------------------

namespace {

std::vector<CapturedReport> captured;

int capture_hook(status_code status, report_flags flags, const message_value* values) {
    CapturedReport r;
    r.status = status;
    r.flags = flags;
    // The masked bits of flags give the number of values. Reals are truncated, a null text becomes
    // an empty one and kind none adds nothing, so an index into numbers or texts need not be the
    // index of the value.
    for (unsigned i = 0; i < (flags & REPORT_COUNT_MASK) && values; ++i) {
        const message_value& v = values[i];
        switch (v.k) {
        case message_value::kind::sint: r.numbers.push_back(v.i); break;
        case message_value::kind::uint: r.numbers.push_back(static_cast<long long>(v.u)); break;
        case message_value::kind::real: r.numbers.push_back(static_cast<long long>(v.d)); break;
        case message_value::kind::text: r.texts.emplace_back(v.s ? v.s : ""); break;
        case message_value::kind::none: break;
        }
    }
    captured.push_back(std::move(r));
    return 1;
}

}  // namespace

ReportCapture::ReportCapture() : previous_(current_message_hook()) {
    captured.clear();
    set_message_hook(capture_hook);
}

ReportCapture::~ReportCapture() {
    set_message_hook(previous_);
    captured.clear();
}

const std::vector<CapturedReport>& ReportCapture::reports() const { return captured; }

std::vector<CapturedReport> ReportCapture::of(status_code status) const {
    std::vector<CapturedReport> out;
    for (const auto& r : captured)
        if (r.status == status) out.push_back(r);
    return out;
}

// The mask drops bits 11 to 15, among others, so 0x120805 and 0x120005 count as the same message.
std::vector<CapturedReport> ReportCapture::of_number(status_code status) const {
    std::vector<CapturedReport> out;
    for (const auto& r : captured)
        if ((r.status & 0xFF07FF) == (status & 0xFF07FF)) out.push_back(r);
    return out;
}

void ReportCapture::clear() { captured.clear(); }

// ---- processes --------------------------------------------------------------

int fork_child(const std::function<int()>& fn) {
    // Output still buffered at the fork would be inherited by the child and written twice.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        // This stays the exit status when fn throws; the exception must not unwind into the test
        // code copied into the child.
        int rc = 99;
        try {
            rc = fn();
        } catch (...) {
        }
        std::fflush(nullptr);
        ::_exit(rc);
    }
    return pid;
}

int wait_child(int pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // A child killed by signal 9 gives 137, the same as one that exits with 137 itself.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

bool wait_until(const std::function<bool()>& pred, int max_ms) {
    for (int waited = 0; waited < max_ms; ++waited) {
        if (pred()) return true;
        timespec ts{0, 1000000};
        ::nanosleep(&ts, nullptr);
    }
    // One last try after the final sleep; when max_ms is 0 or less it is the only one.
    return pred();
}

}  // namespace nalo_test
