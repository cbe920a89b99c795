// Antenna command keywords, setters and command records.
//
// Every antenna command is a short text, a keyword and its arguments.
// AntSet parses it, applies it to the antenna segment through the keyword's
// setter and records the text as the last command of its keyword; the
// antenna link processes collect the recorded texts (AntCollectCommands)
// and forward them. Numbers are formatted and parsed in the "C" convention
// through a per-thread locale; the process's locale is never switched.
//
// The records are written and read under lock 0x50002; event flags 0-7 of
// cluster 5 announce a new record. Commands that wait ("NOISETOG",
// "RSTMODE", "TOGGLE", "WAITRAD", "SIGGENOUT"/"SIGGENVAL" with wait) block
// the caller; the command counter tells other processes one is running.
#pragma once

#include <cstdint>

#include "devices/antenna/ant_cluster.h"
#include "services/angles.h"

// ant_control_bits.
constexpr std::uint32_t ANT_CONT_SERVO = 0x10000;
constexpr std::uint32_t ANT_CONT_RADIATE = 0x20000;
constexpr std::uint32_t ANT_CONT_TRPOWER = 0x40000;
constexpr std::uint32_t ANT_CONT_NALOMODE = 0x80000;
constexpr std::uint32_t ANT_CONT_RESET = 0x100000;
constexpr std::uint32_t ANT_CONT_AUTORAD = 0x200000;
constexpr std::uint32_t ANT_CONT_NOISEGEN = 0x400000;
constexpr std::uint32_t ANT_CONT_SIGGENOUT = 0x800000;
constexpr std::uint32_t ANT_CONT_SIGGENCW = 0x1000000;
constexpr std::uint32_t ANT_CONT_PWBW = 0x2000000;
constexpr std::uint32_t ANT_CONT_NST = 0x4000000;
constexpr std::uint32_t ANT_CONT_POLAR = 0x8000000;
constexpr std::uint32_t ANT_CONT_ALWAYS = 0x10000000;
constexpr std::uint32_t ANT_CONT_PW_UNSET = 0x20000000;

constexpr int ANT_KEYWORDS = 28;
constexpr int ANT_PARSE_MAX = 119;  // characters of a command AntSet parses

// The keyword of a record slot ("AZCMD" ... "BITEUCMD"), or null.
const char* AntKeywordName(int index);

void AntSet(const char* command);

// "%s %.10G" and its two- and three-value forms, then AntSet.
void AntSendValue(const char* keyword, double value);
void AntSendValues2(const char* keyword, double a, double b);
void AntSendValues3(const char* keyword, double a, double b, double c);

void AntSetAutoRad(std::uint16_t on);
void AntSetNaloMode(std::uint16_t value);
void AntSetNoiseGen(std::uint16_t on);
void AntNoiseToggle();
void AntSetNstOut(std::uint32_t value);
void AntSetNstFilter(const char* site, std::uint16_t on);
void AntSetRstMode(const char* mode, std::uint16_t wait);
void AntSetServo(std::uint16_t on);
void AntSetRadiate(std::uint16_t on);
void AntSetToggle(std::int32_t milliseconds);
void AntWaitRadiate(std::int32_t milliseconds);
void AntSetSiggenCw(std::uint16_t on);
void AntSetSiggenOut(std::uint16_t on, std::uint8_t wait);
void AntSetSiggenValue(std::int32_t level, std::uint16_t wait);
void AntSetTrPower(std::uint16_t on);
void AntReset();
void AntSetPwbw(std::uint16_t mode, float first, float second);
void AntSetPolar(std::uint16_t value);
void AntRequestTime();
void AntChatSend(std::uint8_t byte);
void AntSetQmtMode(std::uint16_t value);
void AntSetQmtRlnq(std::uint16_t value);
void AntSetQmtWuse(std::uint16_t value);
void AntAzVelocity(float degrees_per_second);
void AntElVelocity(float degrees_per_second);
void AntAzPosition(bam16 angle);
void AntElPosition(bam16 angle);
void AntAzStop();
void AntElStop();

std::uint32_t AntGetNstOut();
// A "CHAT" client only.
void AntSetChatValue(std::uint32_t value);
// A "CHAT" client only: one word of the chat input, or -1.
int AntChatReceive();

// Writes one record under lock 0x50002 (length clamped to 0..128), then
// sets event flags 0-7 of cluster 5.
void AntRecordCommand(const char* text, int length, std::uint32_t consumers, ant_command_record* record);

// Collection modes.
constexpr int ANT_COLLECT_ALL = 0;
constexpr int ANT_COLLECT_NOT_OWN = 1;      // not written by this process
constexpr int ANT_COLLECT_NOT_RCV0 = 2;     // not written by an "RCV0" client
// Gathers the texts not yet taken by the consumer bit; returns the byte
// count and, when not 0, a buffer from malloc the caller frees.
int AntCollectCommands(std::uint32_t consumer, int mode, std::uint8_t** buffer);

namespace ant_detail {
// How commands wait; tests pass their own (microseconds). Null restores
// the real sleep.
using sleep_fn = void (*)(std::int64_t microseconds);
sleep_fn set_sleep_hook(sleep_fn hook);
void command_sleep_ms(std::int64_t milliseconds);
}  // namespace ant_detail
