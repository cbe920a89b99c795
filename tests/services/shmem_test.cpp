// Segment keys, attach/clear/detach/remove across processes, the in-use
// check, and the tracked-allocation table.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "services/sem.h"
#include "services/shmem.h"
#include "tests/support/ipc_fixture.h"

namespace {

using nalo_test::fork_child;
using nalo_test::ReportCapture;
using nalo_test::wait_child;
using nalo_test::wait_until;

// Names both the key file and the segment whose key is derived from it.
constexpr const char* SEG = "test_segment";

// Collects the out values of one map call. The defaults are values a successful call would not
// give, so a field that was never written can be told apart.
struct Mapping {
    status_code status = 0;
    unsigned char* address = nullptr;
    std::uint32_t size = 0;
    int id = -1;
    // A call writes 0 or 1 here; 0xFFFF shows that it wrote nothing.
    std::uint16_t created = 0xFFFF;
};

// The requested size and the size handed back are kept apart: asking for 4000 bytes of a
// 10000-byte segment leaves 10000 in m.size.
Mapping map(std::uint32_t size, const char* name = SEG, std::uint16_t writable = 1) {
    Mapping m;
    void* address = nullptr;
    m.status = mvl_shmem_map(size, name, writable, &address, &m.size, &m.id, &m.created);
    m.address = static_cast<unsigned char*>(address);
    return m;
}

// Gives 1 when this detach removed the segment, 0 when others still hold it and -1 when the call
// failed. If the call succeeded without writing the out value, the result would be 255 and match
// none of them.
int unmap(const Mapping& m) {
    std::uint8_t removed = 0xFF;
    status_code st = shmem_unmap_removed(m.address, m.size, m.id, &removed);
    return st == STATUS_OK ? removed : -1;
}

bool all_bytes(const unsigned char* p, std::size_t n, unsigned char v) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != v) return false;
    return true;
}

std::string text_of(status_code st) { return message_to_text(st, 0, nullptr); }

class ShmemTest : public IpcKeysTest {
protected:
    void SetUp() override {
        keys.add_key(SEG);
        reports.clear();
    }
    int key() const { return keys.key_of(SEG); }
    // Looks the key up without IPC_CREAT, so asking does not make the segment.
    bool segment_exists() const { return ::shmget(key(), 0, 0) >= 0; }
    // A segment that nobody has attached, holding `fill` bytes.
    void leave_segment(std::size_t size, unsigned char fill) {
        int id = ::shmget(key(), size, IPC_CREAT | 0660);
        // A failed ASSERT returns from this helper only; the calling test carries on.
        ASSERT_GE(id, 0);
        void* p = ::shmat(id, nullptr, 0);
        // shmat signals failure with the address -1, not with null.
        ASSERT_NE(p, reinterpret_cast<void*>(-1));
        std::memset(p, fill, size);
        ::shmdt(p);
    }

    ReportCapture reports;
};

TEST_F(ShmemTest, KeysComeFromFilesUnderTheKeyDirectory) {
    int k = 0;
    EXPECT_EQ(mvl_ftok(SEG, &k), STATUS_OK);
    // The expected key uses project number 1 and the directory joined directly to the name, so the
    // key directory must end in a slash.
    EXPECT_EQ(k, ::ftok((keys.path() + SEG).c_str(), 1));

    status_code st = mvl_ftok("missing_key", &k);
    EXPECT_TRUE(is_errno_status(st, ENOENT)) << std::hex << st;
    EXPECT_NE(text_of(st).find("<mvl_ftok(missing_key)>"), std::string::npos) << text_of(st);
    auto path = reports.of(0x6B004C);
    ASSERT_EQ(path.size(), 1u);
    EXPECT_EQ(path[0].texts, std::vector<std::string>{keys.path() + "missing_key"});

    reports.clear();
    ::unsetenv("NALO_KEYS");
    // A nonzero start value makes it visible that the failing call sets the key to 0.
    k = 5;
    EXPECT_EQ(mvl_ftok(SEG, &k), STATUS_SIGNALLED);
    EXPECT_EQ(k, 0);
    auto env = reports.of(0x6B004A);
    ASSERT_EQ(env.size(), 1u);
    EXPECT_EQ(env[0].texts, std::vector<std::string>{"NALO_KEYS"});
    ::setenv("NALO_KEYS", keys.path().c_str(), 1);
}

// Longer names and directories are refused, never cut: a cut name would
// share the key file of its first 80 characters.
TEST_F(ShmemTest, OverlongNamesAndKeyDirectoriesAreRefused) {
    const std::string name80(80, 'n');
    // Only the 80-character name gets a key file. If the 81-character name were cut, it would find
    // this file and wrongly succeed.
    keys.add_key(name80);
    const std::string dir = keys.path();
    // Pads the path to exactly 80 characters including the final slash: a 20-character directory
    // gets 59 letters and a slash. The key directory must be shorter than 80 characters, or the
    // unsigned count would wrap.
    const std::string dir80 = dir + std::string(80 - dir.size() - 1, 'd') + "/";
    const std::string dir81 = dir + std::string(81 - dir.size() - 1, 'e') + "/";
    for (const auto& d : {dir80, dir81}) {
        ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
        // Each directory gets a real key file, so the 81-character one can fail for its length
        // only, not for a missing file.
        std::ofstream(d + SEG).put('\n');
    }
    struct Case {
        std::string keys_dir;
        std::string name;
        bool accepted;
    };
    const Case cases[] = {
        {dir, name80, true},
        {dir, name80 + "x", false},
        {dir80, SEG, true},
        {dir81, SEG, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys_dir + c.name);
        ::setenv("NALO_KEYS", c.keys_dir.c_str(), 1);
        reports.clear();
        int k = 0;
        status_code st = mvl_ftok(c.name.c_str(), &k);
        if (c.accepted) {
            EXPECT_EQ(st, STATUS_OK);
            EXPECT_EQ(k, ::ftok((c.keys_dir + c.name).c_str(), 1));
            EXPECT_TRUE(reports.reports().empty());
        } else {
            EXPECT_TRUE(is_errno_status(st, ENAMETOOLONG)) << std::hex << st;
            ASSERT_EQ(reports.of(0x6B004C).size(), 1u);
            // The reported path is the full one, although it was too long to use.
            EXPECT_EQ(reports.of(0x6B004C)[0].texts, std::vector<std::string>{c.keys_dir + c.name});
        }
    }
    ::setenv("NALO_KEYS", dir.c_str(), 1);
    // These directories were made by hand inside the key directory, so they are removed by hand,
    // file first because rmdir needs an empty directory.
    for (const auto& d : {dir80, dir81}) {
        ::unlink((d + SEG).c_str());
        ::rmdir(d.c_str());
    }
}

TEST_F(ShmemTest, MissingKeyFileFailsTheMap) {
    Mapping m = map(4096, "missing_key");
    // Errno statuses carry 0x6A as their facility, the same prefix as in the 0x6A0000 | ENOENT
    // lookups.
    EXPECT_EQ(status_facility(m.status), 0x6Au);
    EXPECT_TRUE(is_errno_status(m.status, ENOENT));
    EXPECT_NE(text_of(m.status).find("<mvl_ftok(missing_key)>"), std::string::npos);
    EXPECT_EQ(reports.of(0x6B004C).size(), 1u);
    // The failed map sets this to 0 from its 0xFFFF default, so a caller does not take the segment
    // for a new one.
    EXPECT_EQ(m.created, 0);
}

// A segment nobody holds is new to whoever attaches it: cleared when
// writable, left as it is when read-only; the only holder removes it.
TEST_F(ShmemTest, LoneAttacherFindsTheSegmentNew) {
    struct Case {
        std::uint16_t writable;
        unsigned char expected;
    };
    // The read-only case keeps the 0xAB bytes and the writable one finds zeros. Each round removes
    // its segment at the end, so the next starts from a freshly filled one.
    for (const Case c : {Case{0, 0xAB}, Case{1, 0x00}}) {
        SCOPED_TRACE(c.writable);
        leave_segment(8192, 0xAB);
        Mapping m = map(8192, SEG, c.writable);
        ASSERT_EQ(m.status, STATUS_OK);
        // The segment already existed; created means that nobody else had it attached, not that
        // shmget made it.
        EXPECT_EQ(m.created, 1);
        EXPECT_EQ(m.size, 8192u);
        EXPECT_TRUE(all_bytes(m.address, m.size, c.expected));
        EXPECT_EQ(unmap(m), 1);
        EXPECT_FALSE(segment_exists());
    }
    EXPECT_TRUE(reports.reports().empty());
}

TEST_F(ShmemTest, SecondAttacherKeepsContentsAndOnlyTheLastDetacherRemoves) {
    Mapping first = map(10000);
    ASSERT_EQ(first.status, STATUS_OK);
    EXPECT_EQ(first.created, 1);
    EXPECT_EQ(first.size, 10000u);
    EXPECT_TRUE(all_bytes(first.address, first.size, 0));
    std::memset(first.address, 0x5A, first.size);

    // The child starts with a copy of the parent's attachment, and the parent keeps its own. The
    // child's detach is therefore not the last one and must give 0.
    int child = fork_child([] {
        Mapping m = map(4000);  // smaller than the segment: its own size comes back
        if (m.status != STATUS_OK) return 1;
        if (m.created != 0 || m.size != 10000) return 2;
        if (!all_bytes(m.address, m.size, 0x5A)) return 3;
        return unmap(m) == 0 ? 0 : 4;
    });
    ASSERT_GT(child, 0);
    EXPECT_EQ(wait_child(child), 0);
    EXPECT_TRUE(segment_exists());

    // Asking for more than the existing 10000 bytes makes shmget fail with EINVAL. The failed
    // attempt must leave no attachment behind, or the unmap below would not be the last.
    Mapping larger = map(20000);
    EXPECT_TRUE(is_errno_status(larger.status, EINVAL)) << std::hex << larger.status;
    EXPECT_NE(text_of(larger.status).find("<shmget test_segment (20000 bytes)>"), std::string::npos)
        << text_of(larger.status);

    EXPECT_EQ(unmap(first), 1);
    EXPECT_FALSE(segment_exists());
    EXPECT_TRUE(reports.reports().empty());
}

// Blocked lock-file waiters appear in /proc/locks as "->" lines.
bool waits_on_lock_file(int pid) {
    std::ifstream locks("/proc/locks");
    std::string line;
    // The spaces on both sides keep process 12 from matching a line about process 123.
    const std::string tag = " " + std::to_string(pid) + " ";
    while (std::getline(locks, line))
        if (line.find("->") != std::string::npos && line.find(tag) != std::string::npos) return true;
    return false;
}

// Attaching waits for the lock file, so a first attacher finishes its test
// and clearing before a second one can attach and write.
TEST_F(ShmemTest, AttachWaitsForTheLockFile) {
    int fd = ::open((keys.path() + SHMEM_LOCK_FILE).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // A lock taken with lockf is not inherited through fork, so the child has to wait for it like
    // any other process.
    ASSERT_EQ(::lockf(fd, F_LOCK, 0), 0);
    int child = fork_child([] {
        Mapping m = map(4096);
        if (m.status != STATUS_OK) return 1;
        // The child began its map first but attaches second. It must see 0 here and the 0x77 bytes
        // uncleared, because the test for other holders is made after the lock file is obtained.
        if (m.created != 0) return 2;
        if (!all_bytes(m.address, 4096, 0x77)) return 3;
        return unmap(m) == 0 ? 0 : 4;
    });
    ASSERT_GT(child, 0);
    // Until the child is seen blocked, a low attach count below could just mean that it had not
    // started yet.
    ASSERT_TRUE(wait_until([&] { return waits_on_lock_file(child); }));

    // Play the first attacher, still inside its attach (after the fork, which
    // would hand the child this attachment too).
    int id = ::shmget(key(), 4096, IPC_CREAT | 0660);
    ASSERT_GE(id, 0);
    auto* p = static_cast<unsigned char*>(::shmat(id, nullptr, 0));
    ASSERT_NE(p, reinterpret_cast<unsigned char*>(-1));
    shmid_ds ds{};
    ASSERT_EQ(::shmctl(id, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_nattch, 1u) << "child attached while the lock file was held";
    std::memset(p, 0x77, 4096);
    // Must come before wait_child: the child cannot finish while the lock file is held, and the
    // parent would wait for ever.
    ASSERT_EQ(::lockf(fd, F_ULOCK, 0), 0);
    ::close(fd);
    EXPECT_EQ(wait_child(child), 0);

    // The attachment was made with raw calls, so a Mapping is filled in by hand to detach through
    // the service. The size stays 0, which the detach accepts.
    Mapping mine;
    mine.address = p;
    mine.id = id;
    EXPECT_EQ(unmap(mine), 1);
}

// Many processes attach a fresh segment at once and each writes its mark:
// exactly one is first, and its clearing never wipes another's mark.
TEST_F(ShmemTest, ConcurrentFirstAttachersKeepEachOthersWrites) {
    constexpr int CHILDREN = 8;
    keys.add_key("race_flags");
    // Plain 0 and 1 are the identifiers of flags 0 and 1 in cluster 0, which is created below with
    // no locks and two flags.
    const sem_id start = 0, finish = 1;
    ASSERT_EQ(create_sem_set("race_flags", 0, 2, 0), STATUS_OK);
    ASSERT_EQ(init_sem_set(0), STATUS_OK);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);

    std::vector<int> children;
    for (int i = 0; i < CHILDREN; ++i) {
        children.push_back(fork_child([&, i] {
            ::close(ready[0]);
            // All children line up at this flag, so their attaches start close together and
            // compete for the lock file.
            mvl_waitef(start);
            Mapping m = map(4096);
            if (m.status != STATUS_OK) return 1;
            // Each child writes its own byte with a nonzero value, so a later clearing by another
            // attacher would turn the mark back into 0.
            m.address[i] = static_cast<unsigned char>(i + 1);
            char c = 'x';
            if (::write(ready[1], &c, 1) != 1) return 2;
            // Staying attached until the parent has looked keeps the segment alive. An early
            // detach could remove it and let a later child be first again.
            mvl_waitef(finish);
            if (unmap(m) < 0) return 3;
            // Exit code 10 marks the first attacher and 0 the others; codes 1 to 3 are failures.
            return m.created == 1 ? 10 : 0;
        }));
        ASSERT_GT(children.back(), 0);
    }
    ::close(ready[1]);
    mvl_setef(start);
    for (int i = 0; i < CHILDREN; ++i) {
        char c;
        // One byte arrives per mark written. The parent has closed its own write end, so if
        // children die early the read returns 0 instead of blocking for ever.
        ASSERT_EQ(::read(ready[0], &c, 1), 1);
    }
    ::close(ready[0]);

    Mapping seen = map(4096);
    ASSERT_EQ(seen.status, STATUS_OK);
    EXPECT_EQ(seen.created, 0);
    for (int i = 0; i < CHILDREN; ++i) EXPECT_EQ(seen.address[i], i + 1) << "mark of child " << i << " lost";
    mvl_setef(finish);

    int first = 0;
    for (int pid : children) {
        int rc = wait_child(pid);
        EXPECT_TRUE(rc == 0 || rc == 10) << rc;
        // The comparison counts as 0 or 1, so first ends up as the number of children that found
        // the segment new.
        first += rc == 10;
    }
    EXPECT_EQ(first, 1);
    // The children have exited by now, so this is the last attachment and its detach must remove
    // the segment.
    EXPECT_EQ(unmap(seen), 1);
    // The fixture knows nothing of this flag cluster, so the test removes it itself.
    EXPECT_EQ(kill_sem_set(0), STATUS_OK);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces the address sanitizer with this macro, while Clang answers through __has_feature;
// both end in the same constant.
constexpr bool kAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAsan = true;
#else
constexpr bool kAsan = false;
#endif
#else
constexpr bool kAsan = false;
#endif

// Address space capped just above what the process uses: a segment can be
// made but not attached, and a large allocation fails.
TEST_F(ShmemTest, SegmentThatCannotBeAttachedIsRemovedAgain) {
    if (kAsan) GTEST_SKIP() << "the sanitizer's shadow memory defeats an address-space cap";
    // The limit applies to a whole process, so it is lowered in a child and the test runner keeps
    // its own.
    int child = fork_child([this] {
        long pages = 0;
        // The first number in statm is the process's total size in pages, which is multiplied by
        // the page size below.
        std::ifstream("/proc/self/statm") >> pages;
        rlimit old{};
        ::getrlimit(RLIMIT_AS, &old);
        rlimit cap = old;
        // Leaves 8 MiB of room above the current size: enough for small allocations, far too
        // little for the 256 MiB requests that follow.
        cap.rlim_cur = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (8u << 20);
        if (::setrlimit(RLIMIT_AS, &cap) != 0) return 1;
        Mapping m = map(256u << 20);
        // A non-null start value shows whether the failed allocation sets the pointer to null.
        void* big = reinterpret_cast<void*>(1);
        status_code heap = mvl_malloc(256u << 20, &big);
        ::setrlimit(RLIMIT_AS, &old);
        if (!is_errno_status(m.status, ENOMEM)) return 2;
        if (text_of(m.status).find("<mvl_shmem_map(test_segment)>") == std::string::npos) return 3;
        // Making a segment uses no address space, so shmget succeeds and only shmat fails with
        // ENOMEM. The map call has to remove what it just made, or the segment would stay behind.
        if (segment_exists()) return 4;
        if (!is_errno_status(heap, ENOMEM) || big != nullptr) return 5;
        if (text_of(heap).find("<mvl_malloc(268435456)>") == std::string::npos) return 6;
        return 0;
    });
    ASSERT_GT(child, 0);
    EXPECT_EQ(wait_child(child), 0);
}

TEST_F(ShmemTest, LockFileAndKeyDirectoryAreNeededToAttachAndDetach) {
    const std::string lock = keys.path() + SHMEM_LOCK_FILE;
    ASSERT_EQ(::rename(lock.c_str(), (lock + ".away").c_str()), 0);
    Mapping m = map(4096);
    EXPECT_TRUE(is_errno_status(m.status, ENOENT)) << std::hex << m.status;
    EXPECT_NE(text_of(m.status).find("<" + lock + ">"), std::string::npos) << text_of(m.status);
    // A missing lock file must stop the map without leaving a segment behind.
    EXPECT_FALSE(segment_exists());
    ASSERT_EQ(::rename((lock + ".away").c_str(), lock.c_str()), 0);

    m = map(4096);
    ASSERT_EQ(m.status, STATUS_OK);
    ASSERT_EQ(::rename(lock.c_str(), (lock + ".away").c_str()), 0);
    // Detaching needs the lock file as well. The failed call leaves the segment attached, so the
    // same mapping can be detached once the file is back.
    EXPECT_EQ(unmap(m), -1);
    EXPECT_TRUE(segment_exists());
    ASSERT_EQ(::rename((lock + ".away").c_str(), lock.c_str()), 0);

    ::unsetenv("NALO_KEYS");
    std::uint8_t removed = 7;
    // Called directly because unmap() would turn the status into -1 and hide the removed value.
    // The 7 set above must come back as 0.
    EXPECT_EQ(shmem_unmap_removed(m.address, 0, m.id, &removed), STATUS_SIGNALLED);
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(reports.of(0x6B004A).size(), 1u);
    ::setenv("NALO_KEYS", keys.path().c_str(), 1);

    // Succeeds with the address from the earlier map, which shows that neither failed detach gave
    // up the attachment.
    EXPECT_EQ(mvl_shmem_unmap(m.address, 0, m.id), STATUS_OK);
    EXPECT_FALSE(segment_exists());
}

TEST_F(ShmemTest, InUseOnlyWhileAnotherProcessHoldsTheSegment) {
    // No segment: 0, silently.
    testing::internal::CaptureStdout();
    EXPECT_EQ(shmem_in_use(SEG, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(reports.reports().empty());

    // Left behind by nobody: not in use, and removed by the check.
    leave_segment(4096, 1);
    EXPECT_EQ(shmem_in_use(SEG, 1), 0);
    EXPECT_FALSE(segment_exists());

    // Two pipes drive the child: held tells the parent that the segment is attached, and go tells
    // the child to detach. Both exist before the fork so that the two processes share them.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    int held[2];
    ASSERT_EQ(::pipe(held), 0);
    int child = fork_child([&] {
        Mapping m = map(4096);
        char c = 'm';
        if (m.status != STATUS_OK || ::write(held[1], &c, 1) != 1) return 1;
        if (::read(go[0], &c, 1) != 1) return 2;
        // The parent only looks the segment up and never maps it, so the child must be the last
        // holder. An attachment left over by shmem_in_use would make this 0.
        return unmap(m) == 1 ? 0 : 3;
    });
    ASSERT_GT(child, 0);
    char c;
    ASSERT_EQ(::read(held[0], &c, 1), 1);
    const int id = ::shmget(key(), 0, 0);

    testing::internal::CaptureStdout();
    EXPECT_EQ(shmem_in_use(SEG, 1), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: shared memory 'test_segment' (ID=" +
                                                          std::to_string(id) +
                                                          ", size=4096) is still in use...\n");
    testing::internal::CaptureStdout();
    // The second argument controls only the printed text; the answer is the same without it.
    EXPECT_EQ(shmem_in_use(SEG, 0), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(segment_exists());

    ASSERT_EQ(::write(go[1], "g", 1), 1);
    EXPECT_EQ(wait_child(child), 0);
    for (int fd : {go[0], go[1], held[0], held[1]}) ::close(fd);
    EXPECT_FALSE(segment_exists());
    EXPECT_TRUE(reports.reports().empty());

    // A check that cannot be made says so when verbose, and reports.
    testing::internal::CaptureStdout();
    // A failed check also answers 0, so the result alone does not tell it from a segment that is
    // not in use. The printed line and the two reports make the difference.
    EXPECT_EQ(shmem_in_use("missing_key", 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Problem checking shared memory 'missing_key'\n");
    EXPECT_EQ(reports.of(0x6B004C).size(), 1u);
    EXPECT_EQ(reports.of_number(0x6A0000 | ENOENT).size(), 1u);
}

TEST(TrackedAllocations, TableOf230Entries) {
    ReportCapture reports;
    std::vector<void*> blocks;
    // Fills the table to its last entry. This relies on an empty table, so a block left over from
    // an earlier test in the same process would make the fill fail early.
    for (std::uint32_t i = 0; i < MVL_MALLOC_SLOTS; ++i) {
        void* p = nullptr;
        ASSERT_EQ(mvl_malloc(i + 1, &p), STATUS_OK);
        ASSERT_NE(p, nullptr);
        // Writes the whole block, so that an allocation smaller than requested can be caught by a
        // memory checker.
        std::memset(p, 0xEE, i + 1);
        blocks.push_back(p);
    }
    // The address of a local variable serves as a known value that the refused call must not
    // overwrite.
    int sentinel = 0;
    void* out = &sentinel;
    EXPECT_EQ(mvl_malloc(16, &out), SHMEM_MALLOC_FULL);
    EXPECT_EQ(out, &sentinel) << "a full table leaves the out value alone";

    EXPECT_EQ(mvl_free(blocks[100]), STATUS_OK);
    EXPECT_EQ(mvl_free(nullptr), SHMEM_FREE_UNKNOWN) << "null must not match the free entry";
    EXPECT_EQ(mvl_free(blocks[100]), SHMEM_FREE_UNKNOWN);
    // The new block goes back into position 100, so the list again matches the table and the loop
    // below frees each entry once.
    EXPECT_EQ(mvl_malloc(64, &blocks[100]), STATUS_OK) << "a freed entry is taken again";
    EXPECT_EQ(mvl_malloc(16, &out), SHMEM_MALLOC_FULL);

    int local = 0;
    EXPECT_EQ(mvl_free(&local), SHMEM_FREE_UNKNOWN);

    for (void* p : blocks) EXPECT_EQ(mvl_free(p), STATUS_OK);
    void* again = nullptr;
    // After all blocks are freed, the emptied table must accept a new one.
    EXPECT_EQ(mvl_malloc(8, &again), STATUS_OK);
    EXPECT_EQ(mvl_free(again), STATUS_OK);
    EXPECT_TRUE(reports.reports().empty());
}

}  // namespace
