#pragma once
// PE fields the simulator maps and builds images with beyond those the
// loader reads (pe/pe_layout.h), named the same way: "NT" offsets from the
// NT headers, "OPT" offsets from the optional header.

#include <cstdint>

#include "pe/pe_layout.h"

namespace sim {

constexpr std::uint32_t NT_TIME_STAMP = 8;  // u32, in the file header

constexpr std::uint32_t OPT_ENTRY_POINT = 16;    // u32
constexpr std::uint32_t OPT_SIZE_OF_IMAGE = 56;  // u32
constexpr std::uint32_t OPT_SUBSYSTEM = 68;      // u16

// The optional header's usual size: 16 data directories behind its fields.
constexpr std::uint32_t STANDARD_DIRECTORY_COUNT = 16;
constexpr std::uint16_t PE32_OPTIONAL_SIZE =
    kz::OPT32_DIRECTORIES + STANDARD_DIRECTORY_COUNT * kz::DIRECTORY_ENTRY_SIZE;
constexpr std::uint16_t PE32_PLUS_OPTIONAL_SIZE =
    kz::OPT64_DIRECTORIES + STANDARD_DIRECTORY_COUNT * kz::DIRECTORY_ENTRY_SIZE;

// The export directory (at the export data directory's address) and its tables.
constexpr std::uint32_t EXPORT_DIRECTORY_SIZE = 40;
constexpr std::uint32_t EXPORT_ORDINAL_BASE = 16;    // u32
constexpr std::uint32_t EXPORT_FUNCTION_COUNT = 20;  // u32
constexpr std::uint32_t EXPORT_NAME_COUNT = 24;      // u32
constexpr std::uint32_t EXPORT_FUNCTIONS = 28;       // u32 address of 32-bit function addresses
constexpr std::uint32_t EXPORT_NAMES = 32;           // u32 address of 32-bit name addresses
constexpr std::uint32_t EXPORT_NAME_ORDINALS = 36;   // u32 address of 16-bit function indices

// A base relocation entry: the type in the top 4 bits, the page offset below.
constexpr unsigned RELOCATION_TYPE_SHIFT = 12;
constexpr std::uint16_t RELOCATION_OFFSET_MASK = 0x0FFF;

// A certificate table entry's header: length (header included), revision, type.
constexpr std::uint32_t CERTIFICATE_ENTRY_HEADER = 8;
constexpr std::uint32_t CERTIFICATE_LENGTH = 0;    // u32
constexpr std::uint32_t CERTIFICATE_REVISION = 4;  // u16
constexpr std::uint32_t CERTIFICATE_TYPE = 6;      // u16
constexpr std::uint16_t CERTIFICATE_REVISION_2 = 0x200;
constexpr std::uint16_t CERTIFICATE_SIGNED_DATA = 2;

}  // namespace sim
