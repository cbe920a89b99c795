// Per-test key directory for shared memory and semaphore sets.
//
// IpcKeysDir makes a fresh directory (path with a trailing '/'), points
// NALO_KEYS at it, creates the lock file "mvl_shmem_unmap" and the key files
// a test asks for. At the end every segment and semaphore set whose key is
// ftok(file, 1) of a file in the directory is removed, then the directory;
// IpcKeysTest fails the test when anything had to be removed (a test that
// leaves IPC objects behind).
//
// ftok keys keep only the low bits of the inode, so two key files of tests
// running in parallel can share a key. Each key a directory hands out is
// claimed under /tmp/nalo_ipc_claims/ for the life of the directory; a key
// claimed by a live process or already used by an IPC object is not handed
// out, the key file is made again instead.
//
// Also here: a report capture on the message hook, and fork helpers (the
// child's function result becomes its _exit status).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "services/status.h"

namespace nalo_test {

class IpcKeysDir {
public:
    IpcKeysDir();
    ~IpcKeysDir();
    IpcKeysDir(const IpcKeysDir&) = delete;
    IpcKeysDir& operator=(const IpcKeysDir&) = delete;

    // The directory, with its trailing '/' (the value of NALO_KEYS).
    const std::string& path() const { return path_; }
    // Creates the key file NAME and returns its full path.
    std::string add_key(const std::string& name);
    // System V key of a file in the directory (ftok(path + name, 1)).
    int key_of(const std::string& name) const;

    // One line per segment or set still present for a file of the directory.
    std::vector<std::string> leftovers() const;
    // Removes them and returns what was removed; also forgets this process's
    // semaphore-cluster records, so the next test in the same process starts
    // clean.
    std::vector<std::string> remove_all();

private:
    std::string path_;
    std::vector<std::string> claims_;
    std::vector<std::pair<std::string, int>> handed_out_;  // key file, its key
    bool had_keys_ = false;
    std::string old_keys_;
};

// Fails the test when it left segments or sets behind.
class IpcKeysTest : public ::testing::Test {
protected:
    void TearDown() override;
    IpcKeysDir keys;
};

// One captured report with its values copied.
struct CapturedReport {
    status_code status = 0;
    report_flags flags = 0;
    std::vector<long long> numbers;    // integer values, in order
    std::vector<std::string> texts;    // text values, in order
};

// Installs a message hook while alive and restores the previous one.
class ReportCapture {
public:
    ReportCapture();
    ~ReportCapture();
    ReportCapture(const ReportCapture&) = delete;
    ReportCapture& operator=(const ReportCapture&) = delete;

    const std::vector<CapturedReport>& reports() const;
    // Reports of exactly this status.
    std::vector<CapturedReport> of(status_code status) const;
    // Reports of this facility and message number, any argument slot.
    std::vector<CapturedReport> of_number(status_code status) const;
    void clear();

private:
    message_hook previous_;
};

// Forks; the child runs fn and _exits with its result (no destructors, no
// gtest teardown in the child).
int fork_child(const std::function<int()>& fn);
// Exit status of the child, or 128 + signal when it was killed.
int wait_child(int pid);
// Polls pred every millisecond until it holds; false after max_ms (a guard
// against hanging, not a timing check).
bool wait_until(const std::function<bool()>& pred, int max_ms = 60000);

}  // namespace nalo_test

using nalo_test::IpcKeysDir;
using nalo_test::IpcKeysTest;
