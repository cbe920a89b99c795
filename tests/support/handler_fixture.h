// Fixture for packet-handler tests: the suite's shared set in the test's own
// NALO_KEYS (made by the code of "nalo_suite run"), a temporary menu
// directory as NALO_MENU and g_menu_dir, one client slot without a
// call-back channel, and a record of every packet composed for a client
// (outgoing_words() keeps only the last).
//
// HandlerWorld is the same set-up without the test framework's checks, for
// programs that are no tests (the packet-handler fuzz target).
//
// Not part of nalo_test_support: it links the server and the suite's
// creating code (library nalo_handler_fixture).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/ipc_fixture.h"
#include "tools/suite_state.h"

namespace nalo_test {

struct sent_packet {
    int slot = -1;
    std::string text;                    // the sent text, version word included
    std::vector<unsigned char> payload;  // the bytes from 128 on (whole words)
};

// One process has at most one world open at a time: the client table, the
// menu directory and the packet record are the server's globals.
class HandlerWorld {
public:
    // Makes the set in keys (which must be fresh) from suite. Empty on
    // success, else what failed; close() removes what was made either way.
    std::string open(IpcKeysDir& keys, const suite_options& suite);
    // Removes the set, the menu directory and the server's client state;
    // answers what had to be swept out of keys (nothing when the set was
    // removed as made).
    std::vector<std::string> close(IpcKeysDir& keys);

    // As HandlerTest::route.
    void route(const std::string& text, const std::string& reply = "R", const void* payload = nullptr,
               int length = 0);
    const std::vector<sent_packet>& sent() const;
    void clear_sent();

    std::string menu_dir;  // with its trailing '/'
    int slot = -1;

private:
    std::string old_menu_;
    bool had_menu_ = false;
};

class HandlerTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Routes a packet as the dispatcher hands it over: packet text, reply
    // text, payload bytes. A negative length is passed on as it stands.
    void route(const std::string& text, const std::string& reply = "R", const void* payload = nullptr,
               int length = 0);
    // Packets sent since the set-up or the last clear.
    const std::vector<sent_packet>& sent() const;
    void clear_sent();
    // Writes a file into the menu directory; returns its path.
    std::string write_menu_file(const std::string& name, const std::string& content);
    // True when lock n of the server's cluster is taken by any process
    // (the semaphore itself, not this process's held mark).
    bool lock_taken(unsigned n) const;

    // Set before SetUp (in a derived fixture's constructor) to change the set.
    suite_options suite;
    IpcKeysDir keys;
    std::string menu_dir;  // with its trailing '/'
    int slot = -1;

private:
    HandlerWorld world_;
};

}  // namespace nalo_test

using nalo_test::HandlerTest;
using nalo_test::HandlerWorld;
using nalo_test::sent_packet;
