// The wire form of a task configuration: how a task_configuration travels
// between the server and an operator client in "TCF" packets, as 354
// 32-bit words (1,416 bytes) of which words 174-353 stay zero.
//
// One table (tcf_wire.cpp) says for every word which field of the 2,612-byte
// record it carries; both directions walk the same rows, so a field can't
// be carried one way and forgotten the other. Words hold values, not bytes:
// texts sit four characters to a word, the first in the low byte.
//
// The trigger-mode rule ties the record's PRF to the signal processor's
// custom triggers; it is applied by the handler after the conversion.
// No state, no lock.
#pragma once

#include <cstdint>

struct task_configuration;
struct dsp_manual_setup;

constexpr int TCF_WIRE_WORDS = 354;
constexpr int TCF_WIRE_BYTES = TCF_WIRE_WORDS * 4;
constexpr int TCF_WIRE_CARRIED_WORDS = 174;  // a SAVE payload needs at least these

// Word numbers the trigger-mode rule reads and changes.
constexpr int TCF_WORD_PROCESSING_MODE = 12;
constexpr int TCF_WORD_PRF = 36;
constexpr int TCF_WORD_PULSE_WIDTH = 37;
constexpr int TCF_WORD_TRIGGER_MODE = 38;
constexpr int TCF_WORD_SCAN_MODE = 83;

// Zeroes the 354 words and fills them from the record.
void tcf_config_to_wire(const task_configuration* config, std::uint32_t* wire);
// Zeroes the record and fills it from words 0-173 of the wire form.
void tcf_wire_to_config(const std::uint32_t* wire, task_configuration* config);

// Trigger modes 4..7 name custom trigger mode - 4. A trigger without
// periods (or whose first period is not positive) can't set the PRF, so
// the task falls back to trigger mode 0 and the minimum PRF of its pulse
// width. LOAD applies it to the wire words, SAVE to the record, where a
// usable trigger sets PRF := round(1e9 / first period in ns). A null setup
// changes nothing.
void tcf_trigger_on_load(std::uint32_t* wire, const dsp_manual_setup* setup);
void tcf_trigger_on_save(task_configuration* config, const dsp_manual_setup* setup);
