// The handlers of the packet prefixes, one source each. A handler answers
// with reply_to_client / request_to_client using the reply text it was
// given (appending its status words), or sends nothing.
#pragma once

#include <cstdint>

#define NALO_HANDLER(name)                                                                   \
    void name(int slot, const char* const* words, char* reply, const std::uint32_t* payload, \
              int length, unsigned char* reply_buffer)

NALO_HANDLER(handle_ams_packet);
NALO_HANDLER(handle_dbg_packet);
NALO_HANDLER(handle_ism_packet);
NALO_HANDLER(handle_msg_packet);
NALO_HANDLER(handle_nst_packet);
NALO_HANDLER(handle_ovr_packet);
NALO_HANDLER(handle_pcf_packet);
NALO_HANDLER(handle_prj_packet);
NALO_HANDLER(handle_psc_packet);
NALO_HANDLER(handle_pom_packet);
NALO_HANDLER(handle_qpe_packet);
NALO_HANDLER(handle_rss_packet);
NALO_HANDLER(handle_rst_packet);
NALO_HANDLER(handle_site_packet);
NALO_HANDLER(handle_tap_packet);
NALO_HANDLER(handle_tcf_packet);
NALO_HANDLER(handle_ted_packet);
NALO_HANDLER(handle_tsc_packet);
NALO_HANDLER(handle_win_packet);
// The task-monitor handler takes no payload.
void handle_tmo_packet(int slot, const char* const* words, char* reply, unsigned char* reply_buffer);
