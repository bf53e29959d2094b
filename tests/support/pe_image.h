// Small Windows executables made on the spot: a PE image of two sections
// (".text" and ".rsrc") whose resources hold a version resource of the given
// FILEVERSION, or only a manifest when there is none.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/pe_version.h"

namespace versao::testing {

enum class PeFormat { kPe32Plus, kPe32 };

// The image's bytes, about 1.5 KiB.
std::string PeImage(std::optional<FileVersion> version, PeFormat format = PeFormat::kPe32Plus);

// Writes PeImage(version, format) to `path`, replacing what is there.
void WritePeImage(const std::string& path, std::optional<FileVersion> version,
                  PeFormat format = PeFormat::kPe32Plus);

// Where the pieces of a PeImage stand, in file offsets, for tests that break
// one of them.
struct PeImageLayout {
  std::size_t size;                // the whole image
  std::size_t pe_header_offset;    // e_lfanew, the 32-bit offset of "PE\0\0"
  std::size_t pe_header;           // "PE\0\0", then the COFF header
  std::size_t section_count;       // NumberOfSections (16 bits)
  std::size_t optional_header;     // its Magic (16 bits) first
  std::size_t directory_count;     // NumberOfRvaAndSizes (32 bits)
  std::size_t resource_directory;  // the resource data directory: RVA, size (32 bits each)
  std::size_t resource_section;    // the ".rsrc" section header (40 bytes)
  std::size_t resources;           // the root resource directory
  std::size_t type_entry;          // the root's one entry: type id, target (32 bits each)
  std::size_t name_directory;      // the directory of the type's names
  std::size_t language_directory;  // the directory of the name's languages
  std::size_t data_entry;          // the resource data entry: RVA, size, code page, reserved
  std::size_t version_block;       // VS_VERSIONINFO: wLength, wValueLength, wType, key
  std::size_t fixed_info;          // VS_FIXEDFILEINFO: signature 0xFEEF04BD first
};

PeImageLayout PeLayout(PeFormat format = PeFormat::kPe32Plus);

}  // namespace versao::testing
