// The mapped-file table: its 160 entries, the close checks, the cache (hits,
// budget, eviction, changed files), special files, write-back and creation.
//
// A cache hit is told from a re-read by rewriting the file with other bytes
// of the same size and putting its modification time back: a hit still
// shows the old bytes, a re-read the new ones.
#include "services/imap.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "services/shmem.h"
#include "tests/support/ipc_fixture.h"

namespace {

using nalo_test::fork_child;
using nalo_test::ReportCapture;
using nalo_test::wait_child;

// The mask clears bits 11 to 15 and everything above bit 23, so two statuses that differ only in
// those bits compare equal.
constexpr status_code code_of(status_code st) { return st & 0xFF07FF; }  // without the argument slot

// Truncates an existing file in place, so the inode stays while the size and modification time may
// change. The stream closes on return, so a later stat or open sees all the bytes.
void write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Goes through the file system and not through a table entry, so it shows what has reached the
// file. A missing file reads as an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets the access time as well as the modification time, since utimensat takes them as a pair. A
// failed ASSERT leaves only this helper, not the test that called it.
void set_mtime(const std::string& path, time_t seconds, long nanoseconds = 0) {
    timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// New bytes, the same size, inode and modification time: to the cache's
// identity check the file is unchanged.
void rewrite_keeping_identity(const std::string& path, const std::string& bytes) {
    // The old times must be read before the write below, which moves the modification time.
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // A shorter text would leave the old tail in place and a longer one would grow the file.
    // Callers therefore pass exactly as many bytes as the file holds.
    ASSERT_EQ(static_cast<std::size_t>(st.st_size), bytes.size());
    // Opened without O_TRUNC or O_CREAT: the bytes are replaced inside the same inode.
    const int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    // Has to follow the write, which would move the time again. The nanoseconds are put back too,
    // because a difference of one nanosecond already counts as a change.
    set_mtime(path, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

// The count includes the "." and ".." entries and the descriptor of the directory stream itself.
// Only the comparison of two results means anything, not the number alone. It is 0 when the
// directory cannot be opened.
int open_descriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

// The outputs of one open, as plain values. There is no destructor, so an entry stays open until
// close() is called. The values outlive the close, which lets tests close the same entry twice or
// probe the old descriptor number.
struct Opened {
    status_code status = 0;
    void* address = nullptr;
    std::uint32_t size = 0;
    int fd = -1;
    // Reads the live buffer, so it must be called before close(). The length comes from size, so
    // zero bytes inside the contents are kept. A null address gives an empty string.
    std::string text() const { return address ? std::string(static_cast<const char*>(address), size) : ""; }
    // Hands back exactly what the open returned. The size is the one the table reported, which can
    // be smaller than the length that was asked for.
    status_code close() const { return imapclose(address, static_cast<std::int32_t>(size), fd); }
};

// The defaults ask for the whole file, read-only. The result is returned even on failure, so the
// caller has to look at status before using the buffer.
Opened open_file(const std::string& path, std::uint16_t writable = 0, std::uint32_t length = IMAP_WHOLE_FILE) {
    Opened o;
    o.status = imap_open_short(path.c_str(), writable, &o.address, &o.size, &o.fd, length);
    return o;
}

// The length is signed here, unlike in open_file, so that a negative one can be passed on and its
// refusal tested.
Opened create_file(const std::string& path, std::int32_t length) {
    Opened o;
    o.status = imap_create(path.c_str(), length, &o.address, &o.size, &o.fd);
    return o;
}

// A clock that moves one second per reading, so that eviction order is
// the order of closing.
std::int64_t g_fake_seconds = 1'000'000;
int stepping_clock(timeval* now) {
    // Counts up before use, so the first reading is 1,000,001 and no two readings are equal. The
    // counter is not set back between tests; only the order of readings matters.
    now->tv_sec = static_cast<time_t>(++g_fake_seconds);
    now->tv_usec = 0;
    return 0;
}

// Sets the creation mask for one scope.
class UmaskGuard {
public:
    // umask sets the new mask and returns the old one in a single call, so the old value is caught
    // here for the destructor.
    explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(old_); }
    // A copy would put the old mask back when it died, while the scope of the first guard was
    // still running.
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

private:
    mode_t old_;
};

// Gives each test its own directory and the same starting settings. The table, its budget and the
// mapping switch belong to the process and not to this object, so entries left open by one test
// would still take slots in the next.
class ImapTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the six X characters with the name it chose, so this must be a
        // writable array and not a pointer to a literal.
        char tmpl[] = "/tmp/imap_test.XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // The starting point is private buffers and no cache. A test that needs mapping or a
        // budget turns it on itself.
        imap_use_mmap(0);
        imap_cache_budget(0);
    }
    void TearDown() override {
        // A zero budget empties the cache, so no buffer kept by this test can answer an open in a
        // later one. The clock reader is reset here for every test, though just the eviction test
        // replaces it.
        imap_cache_budget(0);
        imap_use_mmap(0);
        set_clock_reader(nullptr);
        time_detail::reset_msec_clock();
        std::error_code ec;
        // The overload with an error code does not throw, so a failed removal cannot turn a
        // finished test into an error.
        std::filesystem::remove_all(dir_, ec);
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    // Calling it again with the same name overwrites the file, which the changed-file cases use to
    // start each round from the same contents.
    std::string make(const std::string& name, const std::string& bytes) {
        write_file(path(name), bytes);
        return path(name);
    }
    std::string dir_;
};

// ---- the table ------------------------------------------------------------

TEST_F(ImapTest, TableHoldsOneHundredSixtyOpenEntries) {
    const std::string file = make("inventory.dat", "0123456789");
    // Counted after the file has been written and closed, so a later difference can come only from
    // the opens.
    const int fds = open_descriptors();
    std::vector<Opened> held;
    // All opens name the same file. Buffers that are still held are not shared, so each open takes
    // an entry of its own.
    for (std::size_t i = 0; i < IMAP_SLOTS; ++i) {
        held.push_back(open_file(file));
        ASSERT_EQ(held.back().status, STATUS_OK) << "entry " << i;
    }
    EXPECT_EQ(open_file(file).status, IMAP_TABLE_FULL);
    // Read-only private buffers keep no descriptor.
    EXPECT_EQ(open_descriptors(), fds);
    for (const auto& o : held) EXPECT_EQ(o.close(), STATUS_OK);
    // One more open succeeds now, so the closes gave their entries back and did not merely report
    // success.
    const Opened again = open_file(file);
    EXPECT_EQ(again.status, STATUS_OK);
    EXPECT_EQ(again.close(), STATUS_OK);
}

TEST_F(ImapTest, CachedEntriesGiveWayWhenTheTableIsFull) {
    // 160 files of 6 bytes come to 960 bytes, far below this budget of 1,048,576. Evictions in
    // this test are therefore caused by the lack of slots and not by the lack of bytes.
    imap_cache_budget(1u << 20);
    for (std::size_t i = 0; i < IMAP_SLOTS; ++i) {
        // Each file has its own name. With a single name, every open after the first would hit the
        // cached copy and just one slot would fill.
        const Opened o = open_file(make("cached" + std::to_string(i), "cached"));
        ASSERT_EQ(o.status, STATUS_OK);
        ASSERT_EQ(o.close(), STATUS_OK);
    }
    // Every slot is cached now; each new open evicts one.
    std::vector<Opened> held;
    for (std::size_t i = 0; i < IMAP_SLOTS; ++i) {
        held.push_back(open_file(make("held" + std::to_string(i), "held")));
        ASSERT_EQ(held.back().status, STATUS_OK) << "entry " << i;
    }
    // Every slot is now held by a caller, and only closed entries can be evicted. The open fails
    // even though this file is already in the table.
    EXPECT_EQ(open_file(path("held0")).status, IMAP_TABLE_FULL);
    for (const auto& o : held) EXPECT_EQ(o.close(), STATUS_OK);
}

// The rows that are wrong in two or three ways prove the order. A wrong address hides a wrong size
// and descriptor, and a wrong size hides a wrong descriptor.
TEST_F(ImapTest, CloseChecksAddressSizeAndDescriptorInThatOrder) {
    // With a budget the final close leaves the entry in the cache. The second close can then show
    // that a cached entry is refused although its address, size and descriptor still match.
    imap_cache_budget(1u << 20);
    const Opened o = open_file(make("product.dat", "product bytes"));
    ASSERT_EQ(o.status, STATUS_OK);
    const auto size = static_cast<std::int32_t>(o.size);
    char elsewhere = 0;
    struct Case {
        const char* what;
        void* address;
        std::int32_t size;
        int fd;
        status_code expected;
    } cases[] = {
        {"unknown address", &elsewhere, size, o.fd, IMAP_NOT_ALLOCATED},
        {"null address", nullptr, size, o.fd, IMAP_NOT_ALLOCATED},
        {"unknown address and wrong size", &elsewhere, size + 1, o.fd + 1, IMAP_NOT_ALLOCATED},
        {"size one byte more", o.address, size + 1, o.fd, IMAP_SIZE_MISMATCH},
        {"size one byte less", o.address, size - 1, o.fd + 1, IMAP_SIZE_MISMATCH},
        {"other descriptor", o.address, size, o.fd + 1, IMAP_CHANNEL_MISMATCH},
    };
    // Runs while the entry is open. A refused close must change nothing, or the rows after it
    // would meet a different state.
    for (const auto& c : cases) EXPECT_EQ(imapclose(c.address, c.size, c.fd), c.expected) << c.what;
    // None of them closed the entry.
    EXPECT_EQ(o.close(), STATUS_OK);
    // Now it is cached: not the caller's any more.
    EXPECT_EQ(o.close(), IMAP_NOT_ALLOCATED);
}

TEST_F(ImapTest, FailedOpensTakeNoEntryAndLeakNoDescriptor) {
    make("empty.dat", "");
    std::filesystem::create_directory(path("subdir"));
    // One path component of IMAP_PATH_SIZE characters behind a slash, so the whole path is one
    // character longer than IMAP_PATH_SIZE.
    const std::string too_long = "/" + std::string(IMAP_PATH_SIZE, 'x');
    struct Case {
        const char* what;
        std::string path;
        std::uint32_t length;
        status_code expected;  // an errno status when below 0x6A0800
    } cases[] = {
        {"zero-length file", path("empty.dat"), IMAP_WHOLE_FILE, IMAP_ZERO_LENGTH},
        {"zero-length file, short", path("empty.dat"), 100, IMAP_ZERO_LENGTH},
        {"missing file", path("missing.dat"), IMAP_WHOLE_FILE, errno_status0(ENOENT)},
        {"directory", path("subdir"), IMAP_WHOLE_FILE, IMAP_SPECIAL_NEEDS_LENGTH},
        {"path longer than any the system takes", too_long, IMAP_WHOLE_FILE, errno_status0(ENAMETOOLONG)},
    };
    const int fds = open_descriptors();
    for (const auto& c : cases) {
        // Each case runs with private buffers and with mapping, and both must refuse it with the
        // same code.
        for (std::uint16_t mmap_on : {0, 1}) {
            imap_use_mmap(mmap_on);
            const Opened o = open_file(c.path, 0, c.length);
            // Compared through code_of, so that the argument part of a status does not matter
            // here.
            EXPECT_EQ(code_of(o.status), c.expected) << c.what << ", mmap " << mmap_on;
            EXPECT_EQ(open_descriptors(), fds) << c.what;
        }
    }
    imap_use_mmap(0);
    // All 160 entries are still free.
    const std::string file = make("ok.dat", "ok");
    // Ten failed opens came before this, five cases in two modes. If one of them had kept an
    // entry, the loop would run out before 160.
    std::vector<Opened> held;
    for (std::size_t i = 0; i < IMAP_SLOTS; ++i) {
        held.push_back(open_file(file));
        ASSERT_EQ(held.back().status, STATUS_OK);
    }
    for (const auto& o : held) o.close();
}

// A length beyond the end is cut to the file: asking for 11 of 10 bytes succeeds with a size of
// 10. As text() uses the returned size, one comparison checks both size and contents.
TEST_F(ImapTest, ShortOpenTakesAtMostTheFile) {
    const std::string file = make("calib.dat", "0123456789");
    struct Case {
        std::uint32_t length;
        std::string expected;
    } cases[] = {{4, "0123"}, {10, "0123456789"}, {11, "0123456789"}, {IMAP_WHOLE_FILE, "0123456789"}};
    for (std::uint16_t mmap_on : {0, 1}) {
        imap_use_mmap(mmap_on);
        for (const auto& c : cases) {
            const Opened o = open_file(file, 0, c.length);
            ASSERT_EQ(o.status, STATUS_OK);
            EXPECT_EQ(o.text(), c.expected) << c.length << ", mmap " << mmap_on;
            // Closes with the returned size. For the request of 11 bytes that is 10, the size that
            // the entry was given.
            EXPECT_EQ(o.close(), STATUS_OK);
        }
    }
}

// ---- the cache ------------------------------------------------------------

TEST_F(ImapTest, ClosedReadOnlyBufferIsHandedBackWithoutReading) {
    imap_cache_budget(1u << 20);
    const std::string file = make("OverlayInventory.snalo", "first bytes");
    const Opened first = open_file(file);
    ASSERT_EQ(first.status, STATUS_OK);
    ASSERT_EQ(first.close(), STATUS_OK);
    // Both texts have 11 bytes, as the helper requires. From here on the file and the cached copy
    // differ, and the contents tell which one an open used.
    rewrite_keeping_identity(file, "other bytes");

    const Opened hit = open_file(file);
    ASSERT_EQ(hit.status, STATUS_OK);
    // The same address and descriptor come back because the entry itself is handed out again, not
    // a copy of it.
    EXPECT_EQ(hit.address, first.address);
    EXPECT_EQ(hit.fd, first.fd);
    EXPECT_EQ(hit.text(), "first bytes");
    ASSERT_EQ(hit.close(), STATUS_OK);

    // Another length or a writer never takes the cached copy, and drops it.
    const Opened shorter = open_file(file, 0, 5);
    ASSERT_EQ(shorter.status, STATUS_OK);
    // A prefix cut from the cached copy would read "first", so "other" proves that the file was
    // read.
    EXPECT_EQ(shorter.text(), "other");
    ASSERT_EQ(shorter.close(), STATUS_OK);

    // Puts a whole-file copy back into the cache, so that the writer below meets one of matching
    // length.
    const Opened whole = open_file(file);
    ASSERT_EQ(whole.status, STATUS_OK);
    ASSERT_EQ(whole.close(), STATUS_OK);
    const Opened writer = open_file(file, 1);
    ASSERT_EQ(writer.status, STATUS_OK);
    EXPECT_EQ(writer.text(), "other bytes");
    ASSERT_EQ(writer.close(), STATUS_OK);
}

TEST_F(ImapTest, ChangedFileIsReadAgain) {
    imap_cache_budget(1u << 20);
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing. The second path
        // is a spare name in the same directory, which the rename case needs.
        void (*change)(const std::string& path, const std::string& scratch);
        std::string expected;
    } cases[] = {
        {"modification time moved",
         [](const std::string& p, const std::string&) {
             // The old and new texts both have 11 bytes and the inode stays, so the time set next
             // is the only difference the cache can notice.
             rewrite_keeping_identity(p, "new-content");
             set_mtime(p, 1'600'000'000);
         },
         "new-content"},
        {"modification time moved by a nanosecond",
         [](const std::string& p, const std::string&) {
             rewrite_keeping_identity(p, "new-content");
             // The seconds equal those set before the first open. A comparison of whole seconds
             // would miss this change and serve the old bytes.
             set_mtime(p, 1'500'000'000, 1);
         },
         "new-content"},
        {"size changed, time put back",
         [](const std::string& p, const std::string&) {
             // Grows the file from 11 to 18 bytes in the same inode. With the time put back, the
             // size alone gives the change away.
             write_file(p, "longer new content");
             set_mtime(p, 1'500'000'000);
         },
         "longer new content"},
        {"replaced by rename, same size and time",
         [](const std::string& p, const std::string& scratch) {
             // The spare file gets the same size and time as the cached one. After the rename the
             // path leads to another inode, and that is the only difference left.
             write_file(scratch, "new-content");
             set_mtime(scratch, 1'500'000'000);
             ASSERT_EQ(std::rename(scratch.c_str(), p.c_str()), 0);
         },
         "new-content"},
    };
    for (const auto& c : cases) {
        const std::string file = make("product.dat", "old-content");
        set_mtime(file, 1'500'000'000);
        const Opened first = open_file(file);
        ASSERT_EQ(first.status, STATUS_OK);
        ASSERT_EQ(first.close(), STATUS_OK);
        c.change(file, path("scratch"));
        const Opened again = open_file(file);
        ASSERT_EQ(again.status, STATUS_OK) << c.what;
        EXPECT_EQ(again.text(), c.expected) << c.what;
        ASSERT_EQ(again.close(), STATUS_OK);
        // Going to zero drops the copy cached by this round, so the next case starts with an empty
        // cache and full budget.
        imap_cache_budget(0);
        imap_cache_budget(1u << 20);
    }

    // A file that is gone is not served from the cache.
    const std::string file = make("gone.dat", "old-content");
    const Opened first = open_file(file);
    ASSERT_EQ(first.close(), STATUS_OK);
    // The unlink comes after the close, so a copy is in the cache. The open must still ask the
    // file system first and return its ENOENT.
    ASSERT_EQ(::unlink(file.c_str()), 0);
    EXPECT_EQ(code_of(open_file(file).status), errno_status0(ENOENT));
}

TEST_F(ImapTest, PathsWithTheSameEndingAreDifferentFiles) {
    imap_cache_budget(1u << 20);
    // The two paths share this long ending, and both files have 15 bytes and the same time. They
    // differ in the directory part of the path and in the inode.
    const std::string name = "a_product_file_name_of_more_than_forty_characters.dat";
    std::filesystem::create_directory(path("one"));
    std::filesystem::create_directory(path("two"));
    const std::string a = make("one/" + name, "contents of one");
    const std::string b = make("two/" + name, "contents of two");
    set_mtime(a, 1'500'000'000);
    set_mtime(b, 1'500'000'000);

    const Opened first = open_file(a);
    ASSERT_EQ(first.status, STATUS_OK);
    ASSERT_EQ(first.close(), STATUS_OK);
    const Opened other = open_file(b);
    ASSERT_EQ(other.status, STATUS_OK);
    EXPECT_EQ(other.text(), "contents of two");
    ASSERT_EQ(other.close(), STATUS_OK);
    // Each keeps its own cached copy: a's survived the open of b.
    rewrite_keeping_identity(a, "CONTENTS OF ONE");
    // The rewrite changed only the case of the letters, at equal size and time. Lower case here
    // means a hit on the copy that was cached before b was opened.
    const Opened again = open_file(a);
    EXPECT_EQ(again.text(), "contents of one");
    again.close();
}

// The fixture has already set the budget to 0. The rewrite is one the identity check cannot see,
// so the new bytes show that no copy was kept at all.
TEST_F(ImapTest, ZeroBudgetKeepsNothing) {
    const std::string file = make("inventory.dat", "first bytes");
    const Opened first = open_file(file);
    ASSERT_EQ(first.close(), STATUS_OK);
    rewrite_keeping_identity(file, "other bytes");
    const Opened again = open_file(file);
    EXPECT_EQ(again.text(), "other bytes");
    again.close();
}

TEST_F(ImapTest, EvictionDropsTheLongestUnusedFirst) {
    // With the real clock, closes in quick succession could get equal times and leave the order of
    // eviction undecided.
    set_clock_reader(stepping_clock);
    time_detail::reset_msec_clock();
    // Each file is 1000 bytes, so a budget of 2000 holds exactly two and one of 1000 holds exactly
    // one.
    const std::string a = make("a.dat", std::string(1000, 'o'));
    const std::string b = make("b.dat", std::string(1000, 'o'));
    const std::string c = make("c.dat", std::string(1000, 'o'));
    // Each stage writes its own letter into all three files at unchanged size and time. The letter
    // in a buffer then tells when it was read from the file: o, n, x or y.
    const auto rewrite_all = [&](char fill) {
        for (const auto& p : {a, b, c}) rewrite_keeping_identity(p, std::string(1000, fill));
    };
    const auto text_of = [](const std::string& p) {
        const Opened o = open_file(p);
        const std::string text = o.text();
        o.close();
        return text;
    };

    // Room for two: closing the third pushes out the first closed.
    imap_cache_budget(2000);
    for (const auto& p : {a, b, c}) {
        const Opened o = open_file(p);
        ASSERT_EQ(o.status, STATUS_OK);
        ASSERT_EQ(o.close(), STATUS_OK);
    }
    rewrite_all('n');
    // All three are opened before any is closed. Closing one in between could evict another before
    // it had been checked.
    std::vector<Opened> held = {open_file(a), open_file(b), open_file(c)};
    EXPECT_EQ(held[0].text(), std::string(1000, 'n'));  // evicted
    EXPECT_EQ(held[1].text(), std::string(1000, 'o'));  // cached
    EXPECT_EQ(held[2].text(), std::string(1000, 'o'));
    for (const auto& o : held) ASSERT_EQ(o.close(), STATUS_OK);  // a goes again

    // A lower budget evicts the older of b and c.
    imap_cache_budget(1000);
    rewrite_all('x');
    // b was closed before c, so the lower budget kept c, which still shows its first bytes, and b
    // is read anew. c is listed first here so that it is also closed first and becomes the older
    // one.
    held = {open_file(c), open_file(b)};
    EXPECT_EQ(held[0].text(), std::string(1000, 'o'));
    EXPECT_EQ(held[1].text(), std::string(1000, 'x'));
    for (const auto& o : held) ASSERT_EQ(o.close(), STATUS_OK);

    // Closing b pushed c out; kill_cache_buffer takes b, and then finds
    // nothing to take.
    kill_cache_buffer();
    // With the cache empty, this call has to return without harm.
    kill_cache_buffer();
    rewrite_all('y');
    EXPECT_EQ(text_of(b), std::string(1000, 'y'));
    EXPECT_EQ(text_of(c), std::string(1000, 'y'));
}

TEST_F(ImapTest, EvictionWhoseReleaseFailsStillEnds) {
    // In a child with an alarm: an endless eviction loop ends as a signal
    // instead of hanging the test program.
    const std::string file = make("inventory.dat", "cached bytes");
    // The value returned by the function becomes the exit status of the child. Each check has its
    // own number, so a failure names the step that went wrong.
    const int pid = fork_child([&] {
        ::alarm(30);
        ReportCapture reports;
        imap_cache_budget(1u << 20);
        const Opened o = open_file(file);
        if (o.status != STATUS_OK || o.close() != STATUS_OK) return 1;
        // Released behind the table's back: the table's own release fails.
        if (mvl_free(o.address) != STATUS_OK) return 2;
        imap_cache_budget(0);
        // Exactly one report means that the failing release was tried once and not repeated.
        if (reports.of_number(SHMEM_FREE_UNKNOWN).size() != 1) return 3;
        // The entry was dropped: the file is read again, and every entry is
        // free.
        rewrite_keeping_identity(file, "other bytes!");
        std::vector<Opened> held;
        // Filling the whole table shows that the dropped entry did not keep its slot after the
        // failed release.
        for (std::size_t i = 0; i < IMAP_SLOTS; ++i) {
            held.push_back(open_file(file));
            if (held.back().status != STATUS_OK) return 4;
        }
        if (held.front().text() != "other bytes!") return 5;
        return 0;
    });
    EXPECT_EQ(wait_child(pid), 0);
}

// ---- special files ----------------------------------------------------------

TEST_F(ImapTest, FifoWithoutWriterNeverBlocks) {
    const std::string fifo = path("link.fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int pid = fork_child([&] {
        ::alarm(30);  // a blocking open ends as SIGALRM
        // Counted inside the child, which has its own descriptor table, inherited at the fork.
        const int fds = open_descriptors();
        imap_use_mmap(0);
        // The missing length is reported before the missing mapping, and for readers and writers
        // alike. Only an open that gives a length gets as far as the mapping check.
        if (open_file(fifo).status != IMAP_SPECIAL_NEEDS_LENGTH) return 1;
        if (open_file(fifo, 1).status != IMAP_SPECIAL_NEEDS_LENGTH) return 2;
        if (open_file(fifo, 0, 4096).status != IMAP_SPECIAL_NEEDS_MMAP) return 3;
        imap_use_mmap(1);
        if (open_file(fifo).status != IMAP_SPECIAL_NEEDS_LENGTH) return 4;
        // A FIFO cannot be mapped: the system's refusal comes back.
        const Opened o = open_file(fifo, 0, 4096);
        // Only the facility is compared, so the test does not depend on which error the system
        // chooses for the refusal.
        if (status_facility(o.status) != 0x6A) return 5;
        if (open_descriptors() != fds) return 6;
        return 0;
    });
    EXPECT_EQ(wait_child(pid), 0);
}

TEST_F(ImapTest, DeviceNeedsLengthAndMapping) {
    EXPECT_EQ(open_file("/dev/zero").status, IMAP_SPECIAL_NEEDS_LENGTH);
    // The length is given now, so the refusal moves on to the next condition, mapping being
    // switched off.
    EXPECT_EQ(open_file("/dev/zero", 0, 8192).status, IMAP_SPECIAL_NEEDS_MMAP);

    imap_use_mmap(1);
    EXPECT_EQ(open_file("/dev/zero").status, IMAP_SPECIAL_NEEDS_LENGTH);
    const Opened o = open_file("/dev/zero", 0, 8192);
    ASSERT_EQ(o.status, STATUS_OK);
    EXPECT_EQ(o.size, 8192u);
    EXPECT_EQ(o.text(), std::string(8192, '\0'));
    // The mapped device keeps its descriptor, which blocks as usual.
    const int flags = ::fcntl(o.fd, F_GETFL);
    ASSERT_GE(flags, 0);
    EXPECT_EQ(flags & O_NONBLOCK, 0);
    ASSERT_EQ(o.close(), STATUS_OK);
    // The number in o.fd is still known after the close. No other open happens in between, so it
    // cannot have been reused, and -1 means that the descriptor was closed.
    EXPECT_EQ(::fcntl(o.fd, F_GETFD), -1);
}

// ---- writing ----------------------------------------------------------------

TEST_F(ImapTest, WritablePrivateBufferReachesTheFileAtClose) {
    const std::string file = make("header.dat", std::string(6000, 'a'));
    const Opened o = open_file(file, 1);
    ASSERT_EQ(o.status, STATUS_OK);
    std::memset(o.address, 'b', o.size);
    // The edits are still only in the private buffer; the file changes when the entry is closed.
    EXPECT_EQ(read_file(file), std::string(6000, 'a'));
    ASSERT_EQ(o.close(), STATUS_OK);
    EXPECT_EQ(read_file(file), std::string(6000, 'b'));
    // A writable private entry holds its descriptor for the write-back, and the close releases it
    // as well.
    EXPECT_EQ(::fcntl(o.fd, F_GETFD), -1);
}

TEST_F(ImapTest, MappedWritesReachTheFileAtOnce) {
    imap_use_mmap(1);
    const std::string file = make("header.dat", std::string(6000, 'a'));
    const Opened o = open_file(file, 1);
    ASSERT_EQ(o.status, STATUS_OK);
    std::memset(o.address, 'm', 100);
    // Read before the close: 100 changed bytes followed by the 5900 old ones, so the mapping is
    // shared with the file.
    EXPECT_EQ(read_file(file), std::string(100, 'm') + std::string(5900, 'a'));
    ASSERT_EQ(o.close(), STATUS_OK);
    // Mapped entries are never cached: the entry is free again.
    EXPECT_EQ(o.close(), IMAP_NOT_ALLOCATED);
}

TEST_F(ImapTest, FailedWriteBackKeepsTheEditsForAnotherTry) {
    const std::string file = make("product.dat", std::string(8192, 'o'));
    // The ignored signal and the size limit apply to a whole process, so both are confined to a
    // child. Without SIG_IGN the write past the limit would end the child instead of failing with
    // EFBIG.
    const int pid = fork_child([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        const Opened o = open_file(file, 1);
        if (o.status != STATUS_OK) return 1;
        std::memset(o.address, 'e', o.size);
        // Past 4096 bytes every write fails: the first write comes back
        // short, the next one with EFBIG.
        rlimit old {};
        ::getrlimit(RLIMIT_FSIZE, &old);
        // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft
        // one again without privilege.
        rlimit small = old;
        small.rlim_cur = 4096;
        if (::setrlimit(RLIMIT_FSIZE, &small) != 0) return 2;
        const status_code failed = o.close();
        // The same error again, and not IMAP_NOT_ALLOCATED, proves that the failed close left the
        // entry open.
        const status_code failed_again = o.close();
        ::setrlimit(RLIMIT_FSIZE, &old);
        if (!is_errno_status(failed, EFBIG) || !is_errno_status(failed_again, EFBIG)) return 3;
        if (static_cast<const char*>(o.address)[8191] != 'e') return 4;  // buffer still there
        // With the limit lifted, the same entry closes normally and its edits reach the file.
        if (o.close() != STATUS_OK) return 5;
        return 0;
    });
    EXPECT_EQ(wait_child(pid), 0);
    EXPECT_EQ(read_file(file), std::string(8192, 'e'));
}

TEST_F(ImapTest, CreateMakesZeroedFileThatIsNeverWorldWritable) {
    // With an empty mask the mode bits come from the creating code alone. A usual mask such as 022
    // would remove the write bit for others and hide a mistake.
    const UmaskGuard no_mask(0);
    for (std::uint16_t mmap_on : {0, 1}) {
        imap_use_mmap(mmap_on);
        const std::string file = path("created" + std::to_string(mmap_on) + ".dat");
        const Opened o = create_file(file, 5000);
        ASSERT_EQ(o.status, STATUS_OK) << "mmap " << mmap_on;
        EXPECT_EQ(o.size, 5000u);
        EXPECT_EQ(o.text(), std::string(5000, '\0'));
        // A created buffer can be written without asking for it. Ten changed bytes and 4990 zeros
        // make up the 5000 checked after the close.
        std::memset(o.address, 'c', 10);
        ASSERT_EQ(o.close(), STATUS_OK);
        EXPECT_EQ(read_file(file), std::string(10, 'c') + std::string(4990, '\0'));
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0664u) << "mmap " << mmap_on;

        // A second create must refuse the existing file. The size, still 5000 and not 10, shows
        // that the file was not cut before the refusal.
        EXPECT_EQ(code_of(create_file(file, 10).status), errno_status0(EEXIST));
        EXPECT_EQ(read_file(file).size(), 5000u);
    }
}

TEST_F(ImapTest, FailedCreateLeavesNoFileBehind) {
    const std::string file = path("bad.dat");
    EXPECT_EQ(code_of(create_file(file, -1).status), errno_status0(EINVAL));
    EXPECT_FALSE(std::filesystem::exists(file));
    // The same name works afterwards. A file left behind by the failed attempt would make this
    // create fail with EEXIST.
    const Opened o = create_file(file, 16);
    EXPECT_EQ(o.status, STATUS_OK);
    o.close();
}

TEST_F(ImapTest, LastModificationTimeIsOfTheLastFileOpened) {
    const std::string file = make("timed.dat", "timed");
    set_mtime(file, 1'577'934'245);  // 2 JAN 2020 03:04:05 UTC
    const Opened o = open_file(file);
    ASSERT_EQ(o.status, STATUS_OK);
    o.close();
    ymds_time t{};
    // Asked for after the close, so the time has to be remembered apart from the entry.
    imap_last_mtime(&t, 1);
    EXPECT_EQ(t.iyear, 2020);
    // Months count from 1, so January is 1.
    EXPECT_EQ(t.imon, 1);
    EXPECT_EQ(t.iday, 2);
    // isec counts seconds since midnight: 3 * 3600 + 4 * 60 + 5 = 11045.
    EXPECT_EQ(t.isec, 3u * 3600 + 4 * 60 + 5);
    // imills carries the UTC flag besides the milliseconds, so each part is masked out before it
    // is checked.
    EXPECT_EQ(t.imills & YMDS_MSEC_MASK, 0);
    EXPECT_NE(t.imills & YMDS_UTC, 0);
}

// ---- size pairs ---------------------------------------------------------------

TEST(SizePair, AddsAndSubtractsAcrossKibibytes) {
    // The byte part must stay between 0 and 1023. Carry: 600 + 1500 = 2100, which is 2 * 1024 +
    // 52. Borrow: 10 * 1024 - 3073 = 7167, which is 6 * 1024 + 1023. Negative counts need care
    // because C++ division rounds toward zero.
    struct Case {
        size_pair start;
        std::int32_t count;
        size_pair expected;
    } cases[] = {
        {{0, 600}, 1500, {2, 52}},
        {{2, 52}, -100, {1, 976}},
        {{0, 1023}, 1, {1, 0}},
        {{1, 0}, -1, {0, 1023}},
        {{5, 10}, -10, {5, 0}},
        {{0, 0}, 3 * 1024, {3, 0}},
        {{10, 0}, -3 * 1024 - 1, {6, 1023}},
    };
    for (const auto& c : cases) {
        // The function changes the pair in place; the copy keeps the starting value for the
        // failure text.
        size_pair p = c.start;
        add_to_size_pair(&p, c.count);
        EXPECT_EQ(p.kib, c.expected.kib) << c.start.kib << "/" << c.start.bytes << " + " << c.count;
        EXPECT_EQ(p.bytes, c.expected.bytes) << c.start.kib << "/" << c.start.bytes << " + " << c.count;
    }
}

}  // namespace
