// The wire form of a product configuration: the 444-byte payload of a
// "PCF" LOAD answer and of a SAVE packet, 111 32-bit words of which bytes
// 328-443 stay zero.
//
// Rows of data (pcf_wire.cpp) name each field once, with its kind, wire
// offset and record offset, and both directions walk them: the common
// fields, then the 112-byte type part chosen by product type. Only DWELL's
// two layouts, COMP's sixteen short texts and NDOP's LOAD fallback are hand
// code. Words hold values: texts sit four characters to a word, the first
// in the low byte, so the form reads the same on every host.
//
// Record bytes the form does not carry (the first time stamp, +56 to +61,
// +116 to +127, +150, +151 and the colour scale) come back zero from a
// SAVE. No state, no lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "structures/product_types.h"

struct product_configuration;

constexpr std::size_t PCF_WIRE_BYTES = 444;
constexpr std::size_t PCF_WIRE_WORDS = PCF_WIRE_BYTES / 4;
constexpr std::size_t PCF_WIRE_FILLED_BYTES = 328;  // a SAVE payload needs at least these
constexpr std::size_t PCF_TYPE_PART_OFFSET = 188;
constexpr std::size_t PCF_TYPE_PART_BYTES = 112;

// The type part of LOAD from the record's 80-byte product-specific part,
// by the record's product type (28 words, zeroed first).
void pcf_psi_to_wire(product_type type, const void* part, std::uint32_t* type_part);
// Its inverse for SAVE: the 80-byte part (zeroed first) from the type part.
void pcf_wire_to_psi(product_type type, const std::uint32_t* type_part, void* part);

// Zeroes the 111 words and fills them from the record.
void pcf_record_to_wire(const product_configuration* record, std::uint32_t* wire);
// Zeroes the record and fills it from the first 328 bytes of the wire form;
// the type part follows the wire's product type.
void pcf_wire_to_record(const std::uint32_t* wire, product_configuration* record);
