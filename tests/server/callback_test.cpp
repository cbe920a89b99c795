// A queued call-back is the same bytes the RPC library's own client puts on
// the wire for a one-way call of procedure 1. The library cuts a long record
// into fragments of its buffer size, the queue sends it as one; receivers
// join fragments, so the record bytes are compared.
#include <gtest/gtest.h>
#include <rpc/rpc.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "server/callback.h"
#include "structures/nalo_rpc.h"

namespace {

// The record bytes of a stream of fragments, their marks removed.
std::vector<unsigned char> joined(const std::vector<unsigned char>& wire) {
    std::vector<unsigned char> out;
    for (std::size_t at = 0; at + 4 <= wire.size();) {
        std::size_t len = (std::size_t{wire[at]} & 0x7F) << 24 | std::size_t{wire[at + 1]} << 16 |
                          std::size_t{wire[at + 2]} << 8 | wire[at + 3];
        out.insert(out.end(), wire.begin() + static_cast<long>(at + 4), wire.begin() + static_cast<long>(at + 4 + len));
        at += 4 + len;
    }
    return out;
}

std::vector<unsigned char> library_call(const nalo_data& record, std::uint32_t prognum) {
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    sockaddr_un peer{};
    peer.sun_family = AF_UNIX;
    netbuf address{sizeof peer, sizeof peer, &peer};
    CLIENT* c = clnt_vc_create(sv[0], &address, prognum, 1, 0, 0);
    EXPECT_NE(c, nullptr);
    std::vector<unsigned char> got;
    if (!c) return got;
    timeval zero{0, 0};
    nalo_data copy = record;
    clnt_call(c, 1, reinterpret_cast<xdrproc_t>(xdr_nalo_data), reinterpret_cast<caddr_t>(&copy),
              reinterpret_cast<xdrproc_t>(xdr_void), nullptr, zero);
    clnt_destroy(c);
    close(sv[0]);
    unsigned char buf[1 << 16];
    for (ssize_t n; (n = read(sv[1], buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + n);
    close(sv[1]);
    return got;
}

TEST(CallbackCall, SameBytesAsTheLibraryClient) {
    for (std::uint32_t count : {32u, 33u, 32u + 2500u}) {
        std::vector<std::uint32_t> words(count);
        for (std::uint32_t i = 0; i < count; ++i) words[i] = i * 0x01010101u;
        char host[] = "192.168.10.7";
        nalo_data record{host, 0x40000011, NALO_PACKET_SERVER, count, words.data()};
        auto expect = library_call(record, 0x40000011);
        ASSERT_GE(expect.size(), 8u);
        std::uint32_t xid;
        std::memcpy(&xid, expect.data() + 4, 4);
        std::size_t size = callback_call_size(record);
        std::vector<unsigned char> ours(size);
        ASSERT_TRUE(callback_encode_call(ours.data(), size, ntohl(xid), 0x40000011, record));
        EXPECT_EQ(ours[0], 0x80) << "one fragment, the last";
        EXPECT_TRUE(joined(ours) == joined(expect)) << count << " words";
        EXPECT_EQ(joined(ours).size(), size - 4);
    }
}

TEST(CallbackCall, RecordsThatCannotTravelHaveNoSize) {
    std::string long_name(51, 'h');
    nalo_data named{long_name.data(), 1, 0, 0, nullptr};
    EXPECT_EQ(callback_call_size(named), 0u);
    nalo_data huge{nullptr, 1, 0, 0x20000000u, nullptr};
    EXPECT_EQ(callback_call_size(huge), 0u) << "over 2 GB";
}

}  // namespace
