// Fixtures of the antenna library tests.
//
// AntTest: the test's own NALO_KEYS (key files "nalo_antenna",
// "libs_antenna_cluster", "nalo_antsim"), NALO_CONFIG with an antenna setup
// file, and a NALO_BIN holding the test stand-in of the antenna service as
// "sant". make_old_segment() creates the segment as the service would and
// fills both setup copies from the file; heap_segment() gives a zeroed
// segment-sized buffer the library works on without attaching. A daemon
// the stand-in left is ended by its pid file, and every IPC object must be
// gone at the end.
#pragma once

#include <ftw.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "config/ant_setup.h"
#include "devices/antenna/ant_cluster.h"
#include "devices/antenna/ant_lib.h"
#include "services/processes.h"
#include "services/sem.h"
#include "services/shmem.h"
#include "tests/support/ipc_fixture.h"

namespace ant_test {

inline std::string progs_dir() { return NALO_ANT_PROGS; }

// Words a forked child hands back.
struct shared_words {
    shared_words() {
        void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        words = static_cast<std::uint32_t*>(p == MAP_FAILED ? nullptr : p);
    }
    ~shared_words() {
        if (words) munmap(words, 4096);
    }
    std::uint32_t& operator[](int i) { return words[i]; }
    std::uint32_t* words;
};

class AntTest : public IpcKeysTest {
protected:
    void SetUp() override {
        keys.add_key(ANT_SEGMENT_NAME);
        keys.add_key(ANT_CLUSTER_NAME);
        keys.add_key("nalo_antsim");
        char templ[] = "/tmp/nalo_ant_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root = templ;
        bin = root + "/bin";
        config = root + "/config";
        ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
        ASSERT_EQ(mkdir(config.c_str(), 0755), 0);
        setenv("NALO_BIN", bin.c_str(), 1);
        setenv("NALO_CONFIG", (config + "/").c_str(), 1);
        write_setup_text("");
        install_program("ant_fake_sant", "sant");
        AntLibInitAll();
        ant_detail::reset_state();
    }

    void TearDown() override {
        end_daemon();
        if (old_) {
            mvl_shmem_unmap(old_, ANT_CLUSTER_BYTES, old_id_);
            old_ = nullptr;
        }
        if (sem_cluster_defined(ANT_SEM_CLUSTER)) kill_sem_set(ANT_SEM_CLUSTER);
        ant_detail::reset_state();
        heap_.reset();
        unsetenv("NALO_BIN");
        unsetenv("NALO_CONFIG");
        nftw(root.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 16,
             FTW_DEPTH | FTW_PHYS);
        IpcKeysTest::TearDown();
    }

    // Links a built test program into NALO_BIN under a name.
    void install_program(const std::string& program, const std::string& name) {
        const std::string link = bin + "/" + name;
        ::unlink(link.c_str());
        ASSERT_EQ(symlink((progs_dir() + "/" + program).c_str(), link.c_str()), 0);
    }

    void write_file(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    void write_setup_text(const std::string& text) { write_file(config + "/" + ANT_SETUP_FILE, text); }
    void set_mode(const std::string& name, const std::string& mode) { write_file(bin + "/" + name + ".mode", mode); }

    // Ends the stand-in's daemon and waits until it is gone.
    void end_daemon() {
        const std::string pid_file = keys.path() + "sant.pid";
        int pid = 0;
        std::ifstream(pid_file) >> pid;
        if (pid > 1) {
            kill(pid, SIGTERM);
            nalo_test::wait_until([&] { return kill(pid, 0) != 0; }, 10000);
        }
        ::unlink(pid_file.c_str());
    }

    // The segment as the service leaves it: created, locks free, both setup
    // copies from the file. The test process holds it until the end.
    AntCluster* make_old_segment() {
        void* address = nullptr;
        std::uint32_t size = 0;
        std::uint16_t created = 0;
        EXPECT_EQ(mvl_shmem_map(ANT_CLUSTER_BYTES, ANT_SEGMENT_NAME, 1, &address, &size, &old_id_, &created),
                  STATUS_OK);
        EXPECT_EQ(created, 1);
        old_ = static_cast<AntCluster*>(address);
        EXPECT_EQ(create_sem_set(ANT_CLUSTER_NAME, ANT_LOCKS, ANT_FLAGS, ANT_SEM_CLUSTER), STATUS_OK);
        EXPECT_EQ(init_sem_set(ANT_SEM_CLUSTER), STATUS_OK);
        ant_setup_read(&old_->file_setup);
        old_->setup = old_->file_setup;
        return old_;
    }

    // A zeroed segment-sized buffer the library uses as the given type, with
    // a real cluster for its locks.
    AntCluster* heap_segment(ant_client_type type = ANT_CLI) {
        heap_ = std::make_unique<AntCluster>();
        EXPECT_EQ(create_sem_set(ANT_CLUSTER_NAME, ANT_LOCKS, ANT_FLAGS, ANT_SEM_CLUSTER), STATUS_OK);
        EXPECT_EQ(init_sem_set(ANT_SEM_CLUSTER), STATUS_OK);
        ant_setup_read(&heap_->file_setup);
        heap_->setup = heap_->file_setup;
        ant_detail::use_segment(heap_.get(), type);
        return heap_.get();
    }

    std::string root, bin, config;
    AntCluster* old_ = nullptr;
    int old_id_ = -1;
    std::unique_ptr<AntCluster> heap_;
};

}  // namespace ant_test
