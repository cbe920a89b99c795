// The "MSG" packets: the newest records of the shared message ring, newest
// first, behind a 28-byte head.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/times.h"
#include "shared_state/message_sink.h"

// Head of both answers, seven words.
struct msg_reply_head {
    std::uint32_t capacity;   // 200, the ring's records
    std::uint32_t most;       // INDEX: 10; UPDATE: the clamped count, at most 200
    std::uint32_t in_ring;    // records in the ring
    std::uint32_t following;  // records behind the head
    std::uint32_t zero[3];
};
static_assert(sizeof(msg_reply_head) == 28);
static_assert(offsetof(msg_reply_head, most) == 4 && offsetof(msg_reply_head, in_ring) == 8 &&
              offsetof(msg_reply_head, following) == 12 && offsetof(msg_reply_head, zero) == 16);

// One record of an answer; texts packed as packet words within their width.
struct msg_reply_record {
    std::uint32_t sequence;
    std::uint32_t status;
    std::uint32_t repeat;
    std::uint32_t process[MESSAGE_PROCESS_SIZE / 4];
    std::uint32_t text[MESSAGE_TEXT_SIZE / 4];
    std::uint32_t summary[MESSAGE_SUMMARY_SIZE / 4];
    ymd_record time;
    std::uint32_t type;
};
static_assert(sizeof(msg_reply_record) == 244);
static_assert(offsetof(msg_reply_record, status) == 4 && offsetof(msg_reply_record, repeat) == 8 &&
              offsetof(msg_reply_record, process) == 12 && offsetof(msg_reply_record, text) == 28 &&
              offsetof(msg_reply_record, summary) == 188 && offsetof(msg_reply_record, time) == 220 &&
              offsetof(msg_reply_record, type) == 240);

constexpr std::uint32_t MSG_INDEX_MOST = 10;
constexpr std::int32_t MSG_UPDATE_MIN = 10;
// The head and 491 records fit the reply_buffer.
constexpr std::int32_t MSG_UPDATE_MAX = 491;
static_assert(sizeof(msg_reply_head) + MSG_UPDATE_MAX * sizeof(msg_reply_record) <= 120000);

void msg_record_to_reply(msg_reply_record* out, const message_record& record);
