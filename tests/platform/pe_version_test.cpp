/*
 * Checks how a file version is read out of PE images, given as bytes or as a file. The broken
 * images start from a well-formed one built by PeImage; PeLayout gives the offsets of its fields
 * for the same format, and a small change there spoils one step on the way to the version. A
 * damaged image must give no version rather than a wrong one. Further tests cut the image short,
 * vary the four parts, put other things in the file's place, and check the order and text of
 * FileVersion.
 */
#include "platform/pe_version.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/own_path.h"
#include "platform/scratch_folder.h"
#include "support/pe_image.h"

namespace versao {
namespace {

using testing::PeFormat;
using testing::PeImage;
using testing::PeImageLayout;
using testing::PeLayout;
using testing::ScratchFolder;

const FileVersion kVersion{{2, 0, 0, 1}};

// PE fields are little-endian, so the low byte goes first: 0x107 is stored as 07 01. Bits above
// the sixteenth are dropped, and both bytes must already lie inside the image.
void Put16(std::string& image, std::size_t at, std::uint32_t value) {
  image[at] = static_cast<char>(value);
  image[at + 1] = static_cast<char>(value >> 8);
}

void Put32(std::string& image, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) image[at + i] = static_cast<char>(value >> (8 * i));
}

// The bytes go through unsigned char because a plain char of 0x80 or more may be negative, and its
// sign would spoil the upper bits.
std::size_t Get16(const std::string& image, std::size_t at) {
  return static_cast<unsigned char>(image[at]) | static_cast<unsigned char>(image[at + 1]) << 8;
}

// Puts the whole version block at `moved` (after the image when it runs
// past it) and points the data entry there.
void MoveVersionBlock(std::string& image, const PeImageLayout& at, std::size_t moved) {
  // The block's first word is its own length, which tells how much to copy. The copy is taken
  // before the image changes, as the new place may overlap the old one.
  const std::string block = image.substr(at.version_block, Get16(image, at.version_block));
  if (moved + block.size() > image.size()) image.resize(moved + block.size(), '\0');
  image.replace(moved, block.size(), block);
  // The data entry holds an address in the loaded image, not a file offset. The resource section
  // is loaded at 0x2000 and begins in the file at `at.resources`, so a block placed 0x100 bytes
  // after that beginning gets 0x2100.
  Put32(image, at.data_entry, static_cast<std::uint32_t>(0x2000 + moved - at.resources));
}

struct ImageRow {
  const char* name;
  // Changes the image of version 2.0.0.1 that PeImage makes.
  std::function<void(std::string& image, const PeImageLayout& at)> change;
  std::optional<FileVersion> expected;
};

// The rows follow the path to the version: headers, sections, the directories for type, name and
// language, the data entry, then the version block. A directory has a 16-byte header, with the
// count of named entries at +12 and of numbered ones at +14; entries of 8 bytes follow, so the
// first one's target is at +20. The fixed part ends 92 bytes into the block (40 for lengths, key
// and padding, then 52), which makes 91 one byte too few.
const ImageRow kImageRows[] = {
    {"as made", [](std::string&, const PeImageLayout&) {}, kVersion},
    {"data appended after the image",
     [](std::string& image, const PeImageLayout&) { image += std::string(100000, '\0'); },
     kVersion},
    {"no MZ", [](std::string& image, const PeImageLayout&) { image[1] = 'Y'; }, std::nullopt},
    {"PE header offset past the end",
     [](std::string& image, const PeImageLayout& at) {
       Put32(image, at.pe_header_offset, 0xFFFFFFF0);
     },
     std::nullopt},
    {"PE header offset at the very end",
     [](std::string& image, const PeImageLayout& at) {
       // Only two bytes are left here, so the offset itself is inside the file but the four-byte
       // signature is not.
       Put32(image, at.pe_header_offset, static_cast<std::uint32_t>(image.size() - 2));
     },
     std::nullopt},
    {"no PE signature",
     [](std::string& image, const PeImageLayout& at) { image[at.pe_header] = 'N'; }, std::nullopt},
    {"optional header of a ROM image",
     [](std::string& image, const PeImageLayout& at) { Put16(image, at.optional_header, 0x107); },
     std::nullopt},
    {"only two data directories",
     [](std::string& image, const PeImageLayout& at) { Put32(image, at.directory_count, 2); },
     std::nullopt},
    {"optional header declared too short for the resource directory",
     [](std::string& image, const PeImageLayout& at) {
       // The declared header size sits 16 bytes into the file header, which follows the four-byte
       // signature. The new size ends exactly where the resource directory's entry begins, though
       // the entry's bytes are still in the file.
       Put16(image, at.pe_header + 4 + 16,
             static_cast<std::uint32_t>(at.resource_directory - at.optional_header));
     },
     std::nullopt},
    {"no resource directory",
     [](std::string& image, const PeImageLayout& at) {
       Put32(image, at.resource_directory, 0);
       Put32(image, at.resource_directory + 4, 0);
     },
     std::nullopt},
    {"resources at an address no section holds",
     [](std::string& image, const PeImageLayout& at) {
       Put32(image, at.resource_directory, 0x90000);
     },
     std::nullopt},
    {"no sections",
     [](std::string& image, const PeImageLayout& at) { Put16(image, at.section_count, 0); },
     std::nullopt},
    {"only the first section counted",
     [](std::string& image, const PeImageLayout& at) { Put16(image, at.section_count, 1); },
     std::nullopt},
    {"section table running off the file",
     [](std::string& image, const PeImageLayout& at) {
       // With the true header out of the way, the search has to go on through the counted headers:
       // 65535 of 40 bytes each are far more than the file holds.
       Put16(image, at.section_count, 0xFFFF);
       // The ".rsrc" header is no longer found where it was.
       image[at.resource_section + 12] = 0;
       image[at.resource_section + 13] = 0;
     },
     std::nullopt},
    {"resource section data past the end of the file",
     [](std::string& image, const PeImageLayout& at) {
       Put32(image, at.resource_section + 20, 0x7FFFFF00);
     },
     std::nullopt},
    {"resource section data at the largest offset",
     [](std::string& image, const PeImageLayout& at) {
       // In 32-bit arithmetic 0xFFFFFFFF plus 1 wraps to 0, so a bounds check that adds offset and
       // size in that width could take this section for one inside the file.
       Put32(image, at.resource_section + 16, 0xFFFFFFFF);
       Put32(image, at.resource_section + 20, 0xFFFFFFFF);
     },
     std::nullopt},
    {"resource section of one byte",
     [](std::string& image, const PeImageLayout& at) { Put32(image, at.resource_section + 16, 1); },
     std::nullopt},
    {"type entries counted past the section",
     [](std::string& image, const PeImageLayout& at) { Put16(image, at.resources + 12, 0xFFFF); },
     std::nullopt},
    {"type entry not marked as a directory",
     [](std::string& image, const PeImageLayout& at) {
       // The top bit of an entry's target marks a directory, and the rest is an offset from the
       // start of the resources. Here the offset stays right and only the mark is gone.
       Put32(image, at.type_entry + 4,
             static_cast<std::uint32_t>(at.name_directory - at.resources));
     },
     std::nullopt},
    {"version data filed under another type",
     [](std::string& image, const PeImageLayout& at) { Put32(image, at.type_entry, 3); },
     std::nullopt},
    {"type entry counted among the named ones",
     [](std::string& image, const PeImageLayout& at) {
       // Named entries come before numbered ones, so moving the count from one field to the other
       // makes the same eight bytes a named entry. Its number must then no longer count as a type.
       Put16(image, at.resources + 12, 1);
       Put16(image, at.resources + 14, 0);
     },
     std::nullopt},
    {"type entry pointing far outside",
     [](std::string& image, const PeImageLayout& at) {
       // The directory mark is set, so what remains is an offset of 0x7FFFFFFF.
       Put32(image, at.type_entry + 4, 0xFFFFFFFF);
     },
     std::nullopt},
    {"type entry pointing back at the root",
     [](std::string& image, const PeImageLayout& at) {
       // Offset 0 with the directory mark is the root itself. The walk must end all the same: the
       // root's entry stays marked as a directory at the level where data is due.
       Put32(image, at.type_entry + 4, 0x80000000);
     },
     std::nullopt},
    {"name directory pointing at itself",
     [](std::string& image, const PeImageLayout& at) {
       // The language level then reads the name directory again and finds a directory where the
       // data entry should be.
       Put32(image, at.name_directory + 20,
             0x80000000 | static_cast<std::uint32_t>(at.name_directory - at.resources));
     },
     std::nullopt},
    {"name directory without entries",
     [](std::string& image, const PeImageLayout& at) { Put16(image, at.name_directory + 14, 0); },
     std::nullopt},
    {"name entry not marked as a directory",
     [](std::string& image, const PeImageLayout& at) {
       Put32(image, at.name_directory + 20,
             static_cast<std::uint32_t>(at.language_directory - at.resources));
     },
     std::nullopt},
    {"language entry marked as a directory",
     [](std::string& image, const PeImageLayout& at) {
       // The offset is the right one; only the mark contradicts what the last level must hold.
       Put32(image, at.language_directory + 20,
             0x80000000 | static_cast<std::uint32_t>(at.data_entry - at.resources));
     },
     std::nullopt},
    {"language directory without entries",
     [](std::string& image, const PeImageLayout& at) {
       Put16(image, at.language_directory + 14, 0);
     },
     std::nullopt},
    {"data entry outside the section",
     [](std::string& image, const PeImageLayout& at) {
       Put32(image, at.language_directory + 20, 0x7FFFFFF0);
     },
     std::nullopt},
    {"version data at an address no section holds",
     [](std::string& image, const PeImageLayout& at) { Put32(image, at.data_entry, 0x500); },
     std::nullopt},
    {"version data running past the section",
     [](std::string& image, const PeImageLayout& at) {
       // The section ends 0x200 bytes after its start, so 60 bytes remain from here, fewer than
       // the 92 needed up to the end of the fixed part.
       Put32(image, at.data_entry, 0x2000 + 0x200 - 60);
     },
     std::nullopt},
    {"version data running past the section into bytes appended to the file",
     [](std::string& image, const PeImageLayout& at) { MoveVersionBlock(image, at, at.size - 60); },
     std::nullopt},
    {"version block moved to the section's last bytes",
     [](std::string& image, const PeImageLayout& at) {
       // The counterpart of the row above: a block ending exactly at the section's end is still
       // whole, so the limit itself is allowed.
       MoveVersionBlock(image, at, at.size - Get16(image, at.version_block));
     },
     kVersion},
    {"version data shorter than its fixed part",
     [](std::string& image, const PeImageLayout& at) { Put32(image, at.data_entry + 4, 91); },
     std::nullopt},
    {"version block longer than its data",
     [](std::string& image, const PeImageLayout& at) { Put32(image, at.data_entry + 4, 100); },
     std::nullopt},
    {"version block length too short",
     [](std::string& image, const PeImageLayout& at) { Put16(image, at.version_block, 91); },
     std::nullopt},
    {"version block without its fixed part",
     [](std::string& image, const PeImageLayout& at) { Put16(image, at.version_block + 2, 0); },
     std::nullopt},
    {"another key than VS_VERSION_INFO",
     [](std::string& image, const PeImageLayout& at) { image[at.version_block + 6] = 'W'; },
     std::nullopt},
    {"wrong fixed-part signature",
     [](std::string& image, const PeImageLayout& at) { Put32(image, at.fixed_info, 0xFEEF04BC); },
     std::nullopt},
};

// Every row read from memory and from a file, in both formats: the file is
// read in pieces and must give what the whole bytes give.
TEST(PeVersion, ImagesAsMadeAndBroken) {
  ScratchFolder folder;
  for (PeFormat format : {PeFormat::kPe32Plus, PeFormat::kPe32}) {
    for (const ImageRow& row : kImageRows) {
      SCOPED_TRACE(std::string(format == PeFormat::kPe32Plus ? "PE32+: " : "PE32: ") + row.name);
      std::string image = PeImage(kVersion, format);
      // The offsets must come from the same format as the image, since the optional header of
      // PE32+ is laid out differently from that of PE32.
      row.change(image, PeLayout(format));
      EXPECT_EQ(PeFileVersion(image), row.expected);
      folder.Write("kestrune.exe", image);
      EXPECT_EQ(PeFileVersionOfFile(folder / "kestrune.exe"), row.expected);
    }
  }
}

// Cut anywhere before the end of its fixed part, an image carries no version;
// after it, the rest is not needed.
TEST(PeVersion, TruncatedImages) {
  for (PeFormat format : {PeFormat::kPe32Plus, PeFormat::kPe32}) {
    const std::string image = PeImage(kVersion, format);
    // The fixed part is 52 bytes long, so this is the first length that holds all of it.
    const std::size_t needed = PeLayout(format).fixed_info + 52;
    // Length 0 and the full size are both included, so the empty input and the uncut image are
    // tried too.
    for (std::size_t length = 0; length <= image.size(); ++length) {
      SCOPED_TRACE(length);
      const std::optional<FileVersion> expected =
          length >= needed ? std::optional<FileVersion>(kVersion) : std::nullopt;
      EXPECT_EQ(PeFileVersion(std::string_view(image).substr(0, length)), expected);
    }
  }
}

TEST(PeVersion, EachPartInItsPlace) {
  const FileVersion versions[] = {
      {{0, 9, 0, 0}}, {{1, 0, 0, 0}}, {{65535, 1, 2, 65534}}, {{3, 65535, 0, 7}}, {{0, 0, 0, 0}}};
  for (const FileVersion& version : versions) {
    SCOPED_TRACE(version.ToString());
    for (PeFormat format : {PeFormat::kPe32Plus, PeFormat::kPe32}) {
      EXPECT_EQ(PeFileVersion(PeImage(version, format)), version);
    }
  }
}

TEST(PeVersion, NoVersionResource) {
  for (PeFormat format : {PeFormat::kPe32Plus, PeFormat::kPe32}) {
    EXPECT_EQ(PeFileVersion(PeImage(std::nullopt, format)), std::nullopt);
  }
}

// An ELF header: what the Linux stand-ins are.
std::string ElfHeader() {
  std::string elf(64, '\0');
  // The literal is split because a hex escape takes every hex digit that follows: in one piece,
  // the E would be read as part of the escape.
  elf.replace(0, 4,
              "\x7f"
              "ELF");
  elf[4] = 2;   // 64-bit
  elf[5] = 1;   // little-endian
  elf[6] = 1;   // version
  elf[16] = 2;  // executable
  elf[18] = 0x3E;
  return elf;
}

struct FileRow {
  const char* name;
  std::function<void(ScratchFolder&)> arrange;
  // The name asked for, which may differ from the one `arrange` wrote: the second row looks up
  // KESTRUNE.EXE and must find kestrune.exe on every platform.
  std::string path;  // in the folder
  std::optional<FileVersion> expected;
};

TEST(PeVersion, Files) {
  const FileRow rows[] = {
      {"a PE image", [](ScratchFolder& f) { f.Write("kestrune.exe", PeImage(kVersion)); },
       "kestrune.exe", kVersion},
      {"a name spelt in other case",
       [](ScratchFolder& f) { f.Write("kestrune.exe", PeImage(kVersion)); }, "KESTRUNE.EXE",
       kVersion},
      {"an ELF executable", [](ScratchFolder& f) { f.Write("kestrune.exe", ElfHeader()); },
       "kestrune.exe", std::nullopt},
      {"an empty file", [](ScratchFolder& f) { f.Write("kestrune.exe", ""); }, "kestrune.exe",
       std::nullopt},
      {"no file", [](ScratchFolder&) {}, "kestrune.exe", std::nullopt},
      {"a folder", [](ScratchFolder& f) { f.MakeFolder("kestrune.exe"); }, "kestrune.exe",
       std::nullopt},
  };
  for (const FileRow& row : rows) {
    SCOPED_TRACE(row.name);
    // A new folder for each row keeps one row's file from being found by the next, which "no file"
    // relies on.
    ScratchFolder folder;
    row.arrange(folder);
    EXPECT_EQ(PeFileVersionOfFile(folder / row.path), row.expected);
  }
  EXPECT_EQ(PeFileVersion(ElfHeader()), std::nullopt);
}

// This test program carries no version resource, whatever the platform.
TEST(PeVersion, OwnExecutableHasNone) {
  EXPECT_EQ(PeFileVersionOfFile(OwnExecutablePath()), std::nullopt);
}

TEST(FileVersion, OrderAndText) {
  struct Row {
    FileVersion lower, higher;
  };
  // Earlier parts outweigh later ones: 1.65535.65535.65535 is still below 2.0.0.0. The last two
  // rows differ only in the third and fourth parts.
  const Row rows[] = {
      {{{0, 9, 0, 0}}, {{1, 0, 0, 0}}},
      {{{1, 0, 0, 0}}, {{2, 0, 0, 0}}},
      {{{1, 65535, 65535, 65535}}, {{2, 0, 0, 0}}},
      {{{2, 0, 0, 1}}, {{2, 0, 1, 0}}},
      {{{2, 0, 0, 0}}, {{2, 0, 0, 1}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.lower.ToString() + " < " + row.higher.ToString());
    EXPECT_LT(row.lower, row.higher);
    // Asked the other way round as well, so that an order calling both versions lower than each
    // other would fail.
    EXPECT_FALSE(row.higher < row.lower);
    EXPECT_NE(row.lower, row.higher);
  }
  EXPECT_EQ((FileVersion{{2, 0, 0, 1}}.ToString()), "2.0.0.1");
  EXPECT_EQ((FileVersion{{65535, 0, 10, 300}}.ToString()), "65535.0.10.300");
}

}  // namespace
}  // namespace versao
