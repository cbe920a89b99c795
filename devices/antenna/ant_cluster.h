// AntCluster: the layout of the antenna segment "nalo_antenna".
//
// Every process of the suite that deals with the antenna attaches this one
// segment (ant_lib.cpp): the antenna service creates and fills it, the link
// processes write what the antenna reports and take the recorded commands,
// clients read status and record commands. The layout is shared with
// programs outside this library, so every offset is pinned below. Host byte
// order. Single words are read and written without a lock; the histories,
// the command records, the heartbeat table and the log queue have their
// locks in cluster 5 (ant_lib.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/ant_setup.h"
#include "config/bitex_setup.h"
#include "services/bfifo.h"
#include "services/times.h"
#include "services/tseries.h"

constexpr std::uint32_t ANT_CLUSTER_BYTES = 128616;
constexpr std::size_t ANT_TEXT_MAX = 128;  // bytes of one command record's text

// The last command of one keyword, or a record another program wrote.
struct ant_command_record {
    std::uint32_t client_type;  // ant_client_type of the writer
    std::int32_t pid;           // writer's process id
    std::uint32_t consumers;    // bits of the consumers that took the text
    std::int32_t length;        // 0..128, 0 = no command
    char text[ANT_TEXT_MAX];    // not NUL-terminated when 128 long
};
static_assert(sizeof(ant_command_record) == 144);
static_assert(offsetof(ant_command_record, consumers) == 8 && offsetof(ant_command_record, length) == 12 &&
              offsetof(ant_command_record, text) == 16);

struct ant_heartbeat {
    std::uint32_t id;     // client id, 0 = empty
    std::uint32_t clock;  // msec_clock of the last beat
};
static_assert(sizeof(ant_heartbeat) == 8);

// One BITE unit's exchange area.
struct ant_bite_unit {
    std::uint8_t received[128];  // last packet from the unit
    std::uint8_t send[128];      // packet to send
    std::uint32_t count1;
    std::uint32_t count2;
    std::uint32_t clock;  // msec_clock of the last packet
    std::uint8_t cmd_m;   // 268
    std::uint8_t spare269;
    std::uint8_t cmd_d;  // 270
    std::uint8_t cmd_f;  // 271
    std::uint8_t cmd_c;  // 272
    std::uint8_t send_pending;
    std::uint8_t spare274[2];
};
static_assert(sizeof(ant_bite_unit) == 276);
static_assert(offsetof(ant_bite_unit, count1) == 256 && offsetof(ant_bite_unit, clock) == 264 &&
              offsetof(ant_bite_unit, cmd_m) == 268 && offsetof(ant_bite_unit, cmd_d) == 270 &&
              offsetof(ant_bite_unit, cmd_c) == 272 && offsetof(ant_bite_unit, send_pending) == 273);

constexpr std::size_t ANT_BITE_UNITS = 16;
constexpr std::size_t ANT_BITE_FIELDS = 256;
constexpr std::size_t ANT_BITE_WORDS = 8;  // u32 words of one bit per field

// Built-in test state (ant_bite.cpp).
struct ant_bite_state {
    std::uint8_t sys_m;  // system command 'M' requested
    std::uint8_t sys_f;
    std::uint8_t sys_d;
    std::uint8_t sys_c;
    std::uint16_t sys_m2;   // second flag of 'M'
    std::uint16_t changed;  // set by every change
    std::uint32_t value_bits[ANT_BITE_WORDS];
    std::uint32_t warning_bits[ANT_BITE_WORDS];
    std::uint32_t critical_bits[ANT_BITE_WORDS];
    std::uint32_t evaluated_bits[ANT_BITE_WORDS];
    std::uint32_t latches[ANT_BITE_WORDS];
    float analog[ANT_BITE_FIELDS];
    std::uint32_t summary;  // 0 none, 1 warning, 2 critical
    std::uint32_t summary_field;
    ant_bite_unit units[ANT_BITE_UNITS];
    std::uint32_t generation;  // raised whenever the setup below changes
};
static_assert(sizeof(ant_bite_state) == 5620);

constexpr std::size_t ANT_ANGLE_SLOTS = 200;
constexpr std::size_t ANT_ANGLE_VALUES = 6;
constexpr std::size_t ANT_INU_VALUES = 12;

// Link start record of one channel: which processes the service expects,
// their ids, and the start status each reports (0 until it does, 1 ok).
struct ant_link_start {
    std::uint16_t xmt_expected;
    std::uint16_t rcv_expected;
    std::int32_t xmt_pid;
    std::int32_t rcv_pid;
    std::int32_t xmt_start;
    std::int32_t rcv_start;
};
static_assert(sizeof(ant_link_start) == 20);

struct alignas(8) AntCluster {
    ant_link_start channel1;  // "XMT0" and "RCV0"
    char message_a[60];
    std::int32_t message_a_length;
    char message_b[60];
    std::int32_t message_b_length;  // cleared when read
    std::uint32_t counters1[4];
    ant_link_start channel2;  // "XMT1" and "RCV1"
    std::uint8_t spare184[128];
    std::uint32_t counters2[4];
    std::uint8_t shut_down;        // set by a "STOP" client
    std::uint8_t service_running;
    std::uint8_t spare330[2];
    std::int32_t simx_pid;
    std::int32_t simr_pid;
    std::int32_t logd_start;
    std::int32_t log_pid;
    std::int32_t chat_pid;
    std::uint32_t chat_value;
    std::uint16_t az_mode;  // 0 stop, 1 velocity, 2 position
    std::uint16_t el_mode;
    std::uint16_t az_position;  // bam16
    std::uint16_t el_position;  // bam16
    float az_velocity;          // degrees per second
    float el_velocity;
    std::uint32_t controls;  // requested ant_control_bits
    std::uint32_t status;    // reported ant_status_bits
    std::uint16_t reported_pwbw;
    std::uint16_t pwbw_mode;  // 0..3
    float pwbw_a;
    float pwbw_b;
    std::uint16_t reported_polar;
    std::uint16_t polar;
    std::uint32_t link_word1;
    std::int32_t siggen_level;
    char rst_mode[20];
    std::uint32_t rst_index;      // 1..7 among the setup's report modes, 0 none
    std::uint32_t reported_mode;  // report mode in use by the radar
    std::uint32_t site_filter;    // bits 0..3
    std::uint32_t site_filter_clock[4];
    std::uint32_t nstout;
    std::uint32_t packet_clock;  // msec_clock of the last packet from the antenna
    std::uint32_t angle_clock;
    std::uint32_t inu_clock;
    std::uint32_t access_count;
    std::uint32_t command_count;
    ant_heartbeat heartbeats[5];  // under lock 0x50003
    std::uint32_t control_mask;   // controls offered
    std::uint32_t status_mask;    // status bits reported
    std::uint32_t status2;        // critical mask
    std::uint16_t link_word2;
    std::uint16_t toggle_running;
    ymds_time toggle_start;
    ymds_time radiate_on;
    std::uint32_t time_mode;   // 1: the antenna supplies time
    std::uint32_t time_fault;  // 0 for valid time
    std::uint32_t time_request;
    std::uint32_t time_word;
    std::int32_t time_offset;  // ms
    std::uint32_t time_clock;  // msec_clock of the last time packet
    ymds_time time_packet;
    std::uint8_t spare592[4];
    std::uint8_t rss_record[72];  // f64[9], not aligned for f64: copied out
    std::uint16_t qmt_mode;
    std::uint8_t qmt_wuse;
    std::uint8_t qmt_rlnq;
    std::uint8_t spare672[1036];
    ant_manual_setup file_setup;  // as read from "setup_ant.conf" by the service
    ant_manual_setup setup;       // in force
    std::uint8_t link_log[128];
    std::int32_t link_log_length;
    ant_bite_state bite;
    bitex_setup bitex;  // in force
    std::uint8_t angle_history[tseries_bytes(ANT_ANGLE_SLOTS, ANT_ANGLE_VALUES)];
    std::uint8_t inu_history[tseries_bytes(ANT_ANGLE_SLOTS, ANT_INU_VALUES)];
    ant_command_record keyword_commands[28];
    ant_command_record further_commands[16];
    ant_command_record first_command;
    std::uint8_t chat_in[40008];   // bfifo
    std::uint8_t chat_out[168];    // bfifo
    std::uint8_t sim_to_link[808]; // bfifo: the simulator writes, a link process reads
    std::uint8_t link_to_sim[208]; // bfifo: a link process writes, the simulator reads
    ymds_time log_time;            // of the last queued log line, under lock 0x50004
    std::uint8_t log_queue[24008]; // bfifo of log bytes
    std::uint8_t spare128612[4];
};

#define ANT_AT(field, offset) static_assert(offsetof(AntCluster, field) == (offset), #field)
ANT_AT(channel1.rcv_expected, 2); ANT_AT(channel1.xmt_pid, 4); ANT_AT(channel1.rcv_pid, 8);
ANT_AT(channel1.xmt_start, 12); ANT_AT(channel1.rcv_start, 16); ANT_AT(message_a, 20); ANT_AT(message_a_length, 80); ANT_AT(message_b, 84);
ANT_AT(message_b_length, 144); ANT_AT(counters1, 148); ANT_AT(channel2, 164); ANT_AT(channel2.rcv_expected, 166);
ANT_AT(channel2.xmt_pid, 168); ANT_AT(channel2.rcv_pid, 172); ANT_AT(channel2.xmt_start, 176);
ANT_AT(channel2.rcv_start, 180);
ANT_AT(counters2, 312); ANT_AT(shut_down, 328); ANT_AT(service_running, 329); ANT_AT(simx_pid, 332);
ANT_AT(simr_pid, 336); ANT_AT(logd_start, 340); ANT_AT(log_pid, 344); ANT_AT(chat_pid, 348);
ANT_AT(chat_value, 352); ANT_AT(az_mode, 356); ANT_AT(el_mode, 358); ANT_AT(az_position, 360);
ANT_AT(el_position, 362); ANT_AT(az_velocity, 364); ANT_AT(el_velocity, 368); ANT_AT(controls, 372);
ANT_AT(status, 376); ANT_AT(reported_pwbw, 380); ANT_AT(pwbw_mode, 382); ANT_AT(pwbw_a, 384);
ANT_AT(pwbw_b, 388); ANT_AT(reported_polar, 392); ANT_AT(polar, 394); ANT_AT(link_word1, 396);
ANT_AT(siggen_level, 400); ANT_AT(rst_mode, 404); ANT_AT(rst_index, 424); ANT_AT(reported_mode, 428);
ANT_AT(site_filter, 432); ANT_AT(site_filter_clock, 436); ANT_AT(nstout, 452); ANT_AT(packet_clock, 456);
ANT_AT(angle_clock, 460); ANT_AT(inu_clock, 464); ANT_AT(access_count, 468); ANT_AT(command_count, 472);
ANT_AT(heartbeats, 476); ANT_AT(control_mask, 516); ANT_AT(status_mask, 520); ANT_AT(status2, 524);
ANT_AT(link_word2, 528); ANT_AT(toggle_running, 530); ANT_AT(toggle_start, 532); ANT_AT(radiate_on, 544);
ANT_AT(time_mode, 556); ANT_AT(time_fault, 560); ANT_AT(time_request, 564); ANT_AT(time_word, 568);
ANT_AT(time_offset, 572); ANT_AT(time_clock, 576); ANT_AT(time_packet, 580); ANT_AT(rss_record, 596);
ANT_AT(qmt_mode, 668); ANT_AT(qmt_wuse, 670); ANT_AT(qmt_rlnq, 671); ANT_AT(file_setup, 1708);
ANT_AT(setup, 2528); ANT_AT(link_log, 3348); ANT_AT(link_log_length, 3476); ANT_AT(bite, 3480);
ANT_AT(bite.summary, 4672); ANT_AT(bite.units, 4680); ANT_AT(bite.generation, 9096); ANT_AT(bitex, 9100);
ANT_AT(angle_history, 24856); ANT_AT(inu_history, 36088); ANT_AT(keyword_commands, 56920);
ANT_AT(further_commands, 60952); ANT_AT(first_command, 63256); ANT_AT(chat_in, 63400); ANT_AT(chat_out, 103408);
ANT_AT(sim_to_link, 103576); ANT_AT(link_to_sim, 104384); ANT_AT(log_time, 104592); ANT_AT(log_queue, 104604);
#undef ANT_AT
static_assert(sizeof(AntCluster) == ANT_CLUSTER_BYTES);
static_assert(sizeof(AntCluster::angle_history) == 11232 && sizeof(AntCluster::inu_history) == 20832);

// The four bfifo queues of the segment.
inline bfifo* ant_fifo(std::uint8_t* area) { return reinterpret_cast<bfifo*>(area); }
inline tseries* ant_history(std::uint8_t* area) { return reinterpret_cast<tseries*>(area); }
