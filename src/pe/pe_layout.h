#pragma once
// Fixed places and values of the PE headers, for every reader of them. "NT"
// offsets count from the NT headers (the "PE\0\0" signature), whose own
// offset is the 32-bit field at NT_HEADERS_OFFSET_FIELD.

#include "bridge/types.h"

namespace kz {

constexpr u16 DOS_MAGIC = 0x5A4D;  // "MZ"
constexpr u32 DOS_HEADER_SIZE = 64;
constexpr u32 NT_HEADERS_OFFSET_FIELD = 0x3C;  // e_lfanew

constexpr u32 NT_SIGNATURE = 0x00004550;  // "PE\0\0"
constexpr u32 NT_MACHINE = 4;             // u16, in the file header
constexpr u16 MACHINE_I386 = 0x14C;
constexpr u32 NT_SECTION_COUNT = 6;                        // u16, in the file header
constexpr u32 NT_OPTIONAL_SIZE = 20;                       // u16, size of the optional header
constexpr u32 NT_OPTIONAL_HEADER = 24;                     // the optional header starts here
constexpr u32 OPTIONAL_MAGIC_OFFSET = NT_OPTIONAL_HEADER;  // u16, from the NT headers

// Optional header fields, from its start.
constexpr u16 PE32_MAGIC = 0x10B;
constexpr u16 PE32_PLUS_MAGIC = 0x20B;
constexpr u32 OPT_MAGIC = 0;                // u16
constexpr u32 OPT_IMAGE_BASE = 28;          // u32 (PE32)
constexpr u32 OPT_SIZE_OF_HEADERS = 60;     // u32
constexpr u32 OPT_CHECKSUM = 64;            // u32
constexpr u32 OPT32_DIRECTORY_COUNT = 92;   // u32 NumberOfRvaAndSizes (PE32)
constexpr u32 OPT32_DIRECTORIES = 96;       // data directories (PE32)
constexpr u32 OPT64_DIRECTORY_COUNT = 108;  // (PE32+)
constexpr u32 OPT64_DIRECTORIES = 112;      // (PE32+)
constexpr u32 DIRECTORY_ENTRY_SIZE = 8;     // address (or file offset), size

// Data directory indices.
constexpr u32 DIRECTORY_EXPORT = 0;
constexpr u32 DIRECTORY_RESOURCE = 2;
constexpr u32 DIRECTORY_CERTIFICATE = 4;  // holds a file offset, not an address
constexpr u32 DIRECTORY_RELOCATION = 5;

// Section headers, 40 bytes each, behind the optional header.
constexpr u32 SECTION_HEADER_SIZE = 40;
constexpr u32 SECTION_VIRTUAL_SIZE = 8;
constexpr u32 SECTION_ADDRESS = 12;
constexpr u32 SECTION_RAW_SIZE = 16;
constexpr u32 SECTION_RAW_OFFSET = 20;
constexpr u32 SECTION_CHARACTERISTICS = 36;
constexpr u32 SECTION_DISCARDABLE = 0x02000000;
constexpr u32 MAX_SECTIONS = 96;

// Base relocation blocks: page address, block size, then 16-bit entries
// (type in the top 4 bits, offset in the page below).
constexpr u32 RELOCATION_BLOCK_HEADER = 8;
constexpr u32 RELOCATION_PAGE = 0x1000;
constexpr u16 RELOCATION_ABSOLUTE = 0;
constexpr u16 RELOCATION_HIGHLOW = 3;

}  // namespace kz
