// Fuzz entry point of the packet-record decoder: each input is the XDR form
// of a nalo_data as a client's call carries it. A record that decodes is
// encoded and decoded again and must come back the same; every record,
// whole or half decoded, is freed by the filter.
#include <rpc/rpc.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "structures/nalo_rpc.h"

namespace {

bool same(const nalo_data& a, const nalo_data& b) {
    return std::strcmp(a.name, b.name) == 0 && a.prognum == b.prognum && a.type == b.type && a.count == b.count &&
           (a.count == 0 || std::memcmp(a.data, b.data, a.count * sizeof *a.data) == 0);
}

void release(nalo_data* r) { xdr_free(reinterpret_cast<xdrproc_t>(xdr_nalo_data), reinterpret_cast<char*>(r)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    std::vector<char> bytes(data, data + size);
    XDR in;
    xdrmem_create(&in, bytes.data(), static_cast<u_int>(bytes.size()), XDR_DECODE);
    nalo_data record{};
    const bool decoded = xdr_nalo_data(&in, &record);
    xdr_destroy(&in);
    if (decoded) {
        // The encoded form is never longer than what was read.
        std::vector<char> again(size + 8);
        XDR out;
        xdrmem_create(&out, again.data(), static_cast<u_int>(again.size()), XDR_ENCODE);
        if (!xdr_nalo_data(&out, &record)) std::abort();
        const u_int used = xdr_getpos(&out);
        xdr_destroy(&out);
        XDR back;
        xdrmem_create(&back, again.data(), used, XDR_DECODE);
        nalo_data copy{};
        if (!xdr_nalo_data(&back, &copy) || !same(record, copy)) std::abort();
        xdr_destroy(&back);
        release(&copy);
    }
    release(&record);
    return 0;
}
