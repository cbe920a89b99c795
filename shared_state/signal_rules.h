// The message rules of "SIGNALS.DAT" and the shared table that holds them.
//
// Whichever process of the suite last ran load_signal_rules wrote the
// table in NALO_SHARE (the creating process at start-up, or an operator's
// reload); every process's message sink reads it without a lock. Loading
// publishes the count last, so a reader sees either no rule or whole ones.
#pragma once

#include <cstddef>
#include <cstdint>

#include "services/status.h"

constexpr int SIGNAL_RULES_MAX = 25;
constexpr std::size_t SIGNAL_RULE_TEXT = 160;     // pattern, lower case, NUL-terminated
constexpr std::size_t SIGNAL_RULE_PROCESS = 32;   // process name, lower case, NUL-terminated
constexpr std::size_t SIGNAL_RULE_COMMAND = 120;  // NUL-terminated
constexpr std::size_t SIGNALS_LINE_MAX = 159;     // characters of one rule line

constexpr status_code SIGNALS_ERROR = 0xD7002B;    // "SIGNALS.DAT Error: %s"
constexpr status_code SIGNALS_MISSING = 0xD7002C;  // "SIGNALS.DAT missing, no ruleset loaded "
constexpr status_code SIGNALS_LOADED = 0xD7002D;   // "Loaded %d signal handler rules from SIGNALS.DAT"

// Message types.
constexpr std::int32_t MESSAGE_TYPE_INFO = 1;
constexpr std::int32_t MESSAGE_TYPE_NORMAL = 2;
constexpr std::int32_t MESSAGE_TYPE_SPEAK = 3;
constexpr std::int32_t MESSAGE_TYPE_IGNORE = 4;
// Fault codes of a rule.
constexpr std::int32_t RULE_FAULT_NONE = 1;
constexpr std::int32_t RULE_FAULT_WARNING = 2;
constexpr std::int32_t RULE_FAULT_CRITICAL = 3;
// An integer field of a rule that was not given: any facility or number,
// type unchanged, no fault.
constexpr std::int32_t RULE_ANY = -1;

struct signal_rule {
    char text[SIGNAL_RULE_TEXT];  // empty = any text
    char process[SIGNAL_RULE_PROCESS];  // empty = any process
    std::int32_t facility;
    std::int32_t msgnum;
    std::int32_t new_type;
    std::int32_t set_fault;
    std::int32_t clear_fault;
    char command[SIGNAL_RULE_COMMAND];  // " " cancels an earlier rule's command
    std::uint8_t exec;
    std::uint8_t stdinexec;
    std::uint8_t zero[2];
};
static_assert(sizeof(signal_rule) == 336);
static_assert(offsetof(signal_rule, process) == 160 && offsetof(signal_rule, facility) == 192 &&
              offsetof(signal_rule, msgnum) == 196 && offsetof(signal_rule, new_type) == 200 &&
              offsetof(signal_rule, set_fault) == 204 && offsetof(signal_rule, clear_fault) == 208 &&
              offsetof(signal_rule, command) == 212 && offsetof(signal_rule, exec) == 332 &&
              offsetof(signal_rule, stdinexec) == 333);

struct signal_rule_table {
    std::uint32_t count;
    signal_rule rules[SIGNAL_RULES_MAX];
};
static_assert(sizeof(signal_rule_table) == 8404 && offsetof(signal_rule_table, rules) == 4);

// The shared table; null before the shared state is attached.
signal_rule_table* shared_signal_rules();

// Parses NALO_CONFIG + "SIGNALS.DAT" into the shared table. 0xD7002D when
// loaded (the caller reports it with the count, signal_rule_count()),
// 0xD7002C when there is no such file, 0xD7002B with the error text in
// error (at most size - 1 characters) otherwise; after any error no rule is
// in force. 0xD70016 when the shared state is not attached.
status_code load_signal_rules(char* error, std::size_t size);
std::uint32_t signal_rule_count();

// What the matching rules decide for one message.
struct rule_outcome {
    std::int32_t type;         // the message's type, replaced by the rules' new types
    std::int32_t set_fault;    // RULE_ANY when no rule gave one
    std::int32_t clear_fault;
    char command[SIGNAL_RULE_COMMAND];  // empty: no command
    bool command_reads_text;   // the text goes to the command's standard input
};

// Visits the rules in table order; later matching rules win. A rule
// matches when its facility (status >> 16), number (status & 0x7FF),
// pattern (wildcard over the lower-case text) and process name (case
// ignored) each are unset or agree. The outcome starts from type and no
// fault, no command.
void apply_signal_rules(const signal_rule_table& table, status_code status, const char* text,
                        const char* process, std::int32_t type, rule_outcome* out);
