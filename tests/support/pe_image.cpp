/*
 * Fills a zeroed string with the headers, section table and resource tree of a minimal PE image,
 * so a field that is not written stands as zero. PeLayout works out the file offsets and PeImage
 * writes at those same offsets, which keeps the two in step. The resource's bytes go in before the
 * data entry, the section header and the data directory, because these record its length. File
 * offsets and memory addresses (RVAs) differ: ".rsrc" stands at 0x400 in the file and at 0x2000
 * once loaded.
 */
#include "support/pe_image.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace versao::testing {

namespace {

// The section offsets below must stay multiples of this. The headers have to end before 0x200:
// with PE32+ they take 64 + 4 + 20 + 240 + 2 * 40 = 408 bytes.
constexpr std::size_t kFileAlignment = 0x200;
constexpr std::uint32_t kSectionAlignment = 0x1000;
constexpr std::uint32_t kTextRva = 0x1000;
constexpr std::uint32_t kResourceRva = 0x2000;
constexpr std::size_t kTextOffset = 0x200;
constexpr std::size_t kResourceOffset = 0x400;
constexpr std::size_t kSectionBytes = 0x200;
constexpr std::size_t kPeHeader = 0x40;

// Offsets inside ".rsrc": three directories of one entry each, the data
// entry, then the resource's bytes.
constexpr std::size_t kNameDirectory = 24;
// Each directory is a 16-byte header and one 8-byte entry, hence 24, 48 and 72; the data entry
// takes 16 more, which gives 88.
constexpr std::size_t kLanguageDirectory = 48;
constexpr std::size_t kDataEntry = 72;
constexpr std::size_t kResourceData = 88;

constexpr std::uint32_t kRtVersion = 16;
constexpr std::uint32_t kRtManifest = 24;
// Set in an entry's target, this high bit says that the offset leads to another directory; clear,
// it leads to a data entry.
constexpr std::uint32_t kSubdirectory = 0x80000000;

std::size_t OptionalHeaderSize(PeFormat format) {
  // The fixed part, then 16 data directories of 8 bytes.
  return (format == PeFormat::kPe32Plus ? 112 : 96) + 16 * 8;
}

// Writes little-endian values into a string it does not own. The string must have its full size
// beforehand: Put assigns to existing bytes and does not grow it.
class Writer {
 public:
  explicit Writer(std::string& bytes) : bytes_(bytes) {}
  void U16(std::size_t at, std::uint32_t value) { Put(at, value, 2); }
  void U32(std::size_t at, std::uint32_t value) { Put(at, value, 4); }
  void U64(std::size_t at, std::uint64_t value) { Put(at, value, 8); }
  void Text(std::size_t at, const std::string& text) { bytes_.replace(at, text.size(), text); }
  // UTF-16LE with its terminating NUL; returns the bytes written.
  std::size_t Wide(std::size_t at, const std::string& ascii) {
    for (std::size_t i = 0; i <= ascii.size(); ++i) {
      U16(at + 2 * i, i < ascii.size() ? static_cast<unsigned char>(ascii[i]) : 0);
    }
    return 2 * (ascii.size() + 1);
  }

 private:
  void Put(std::size_t at, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) bytes_[at + i] = static_cast<char>(value >> (8 * i));
  }
  std::string& bytes_;
};

std::size_t Aligned4(std::size_t offset) {
  // Rounds up to a multiple of 4: 1150 becomes 1152, and 1152 stays. Rounding file offsets suits
  // the version block because the block itself starts on a multiple of 4, at 0x400 + 88 = 1112.
  return (offset + 3) & ~std::size_t{3};
}

// VS_VERSIONINFO as windres writes it: the fixed part, then a VarFileInfo
// block with one Translation value. Returns its length.
std::size_t WriteVersionInfo(Writer& out, std::size_t at, const FileVersion& version) {
  const auto& p = version.parts;
  // Three 16-bit fields precede the key. This key takes 32 bytes, so 6 + 32 = 38 is rounded to 40,
  // the distance PeLayout uses for fixed_info; the two must change together.
  std::size_t next = Aligned4(at + 6 + out.Wide(at + 6, "VS_VERSION_INFO"));
  const std::size_t fixed = next;
  out.U32(fixed + 0, 0xFEEF04BD);
  out.U32(fixed + 4, 0x00010000);  // structure version 1.0
  out.U32(fixed + 8, std::uint32_t{p[0]} << 16 | p[1]);
  out.U32(fixed + 12, std::uint32_t{p[2]} << 16 | p[3]);
  out.U32(fixed + 16, std::uint32_t{p[0]} << 16 | p[1]);  // product version alike
  out.U32(fixed + 20, std::uint32_t{p[2]} << 16 | p[3]);
  out.U32(fixed + 24, 0x3F);     // VS_FFI_FILEFLAGSMASK
  out.U32(fixed + 32, 0x40004);  // VOS_NT_WINDOWS32
  out.U32(fixed + 36, 1);        // VFT_APP
  next = fixed + 52;

  const std::size_t var_file_info = next;
  std::size_t child = Aligned4(var_file_info + 6 + out.Wide(var_file_info + 6, "VarFileInfo"));
  const std::size_t translation = child;
  std::size_t value = Aligned4(translation + 6 + out.Wide(translation + 6, "Translation"));
  out.U16(value, 0x0409);
  out.U16(value + 2, 1252);
  // The lengths can be written once the end is known. Counted from `at`, VarFileInfo starts at 92,
  // Translation at 124, its value at 156 and the end is 160, so the lengths are 68, 36 and 160 for
  // the whole.
  const std::size_t end = value + 4;
  out.U16(translation, static_cast<std::uint32_t>(end - translation));
  out.U16(translation + 2, 4);
  out.U16(translation + 4, 0);  // binary
  out.U16(var_file_info, static_cast<std::uint32_t>(end - var_file_info));
  out.U16(var_file_info + 2, 0);
  out.U16(var_file_info + 4, 1);  // text

  out.U16(at, static_cast<std::uint32_t>(end - at));
  out.U16(at + 2, 52);
  out.U16(at + 4, 0);
  return end - at;
}

std::size_t WriteManifest(Writer& out, std::size_t at) {
  const std::string manifest =
      "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\"/>";
  out.Text(at, manifest);
  return manifest.size();
}

}  // namespace

PeImageLayout PeLayout(PeFormat format) {
  PeImageLayout layout{};
  layout.size = kResourceOffset + kSectionBytes;
  layout.pe_header_offset = 0x3C;
  layout.pe_header = kPeHeader;
  layout.section_count = kPeHeader + 4 + 2;
  layout.optional_header = kPeHeader + 4 + 20;
  const std::size_t fixed_part = format == PeFormat::kPe32Plus ? 112 : 96;
  // The directory count is the last field of the fixed part, and the resource entry is the third
  // of the 8-byte directories behind it. For PE32+ they stand at 88 + 112 - 4 = 196 and 88 + 112 +
  // 16 = 216; for PE32 at 180 and 200.
  layout.directory_count = layout.optional_header + fixed_part - 4;
  layout.resource_directory = layout.optional_header + fixed_part + 2 * 8;
  layout.resource_section = layout.optional_header + OptionalHeaderSize(format) + 40;
  layout.resources = kResourceOffset;
  layout.type_entry = kResourceOffset + 16;
  layout.name_directory = kResourceOffset + kNameDirectory;
  layout.language_directory = kResourceOffset + kLanguageDirectory;
  layout.data_entry = kResourceOffset + kDataEntry;
  layout.version_block = kResourceOffset + kResourceData;
  layout.fixed_info = layout.version_block + 40;
  return layout;
}

std::string PeImage(std::optional<FileVersion> version, PeFormat format) {
  const PeImageLayout layout = PeLayout(format);
  const bool plus = format == PeFormat::kPe32Plus;
  std::string image(layout.size, '\0');
  Writer out(image);

  // DOS header: only the magic and the offset of the PE header matter.
  out.Text(0, "MZ");
  out.U32(layout.pe_header_offset, kPeHeader);

  out.Text(layout.pe_header, std::string("PE\0\0", 4));
  const std::size_t coff = layout.pe_header + 4;
  out.U16(coff, plus ? 0x8664 : 0x14C);  // x64 or i386
  out.U16(coff + 2, 2);                  // sections
  out.U16(coff + 16, static_cast<std::uint32_t>(OptionalHeaderSize(format)));
  out.U16(coff + 18, plus ? 0x0022 : 0x0102);  // executable; large addresses or 32-bit

  const std::size_t optional = layout.optional_header;
  out.U16(optional, plus ? 0x20B : 0x10B);
  out.U32(optional + 16, kTextRva);  // entry point
  out.U32(optional + 20, kTextRva);  // base of code
  // PE32+ uses all 8 bytes from 24 for the image base; PE32 has another field there, left zero,
  // and a 32-bit base at 28. From 32 to 68 the fields written below have the same offsets in both
  // formats.
  if (plus) {
    out.U64(optional + 24, 0x140000000);
  } else {
    out.U32(optional + 28, 0x400000);
  }
  out.U32(optional + 32, kSectionAlignment);
  out.U32(optional + 36, kFileAlignment);
  out.U16(optional + 40, 6);                                 // operating system 6.0
  out.U16(optional + 48, 6);                                 // subsystem 6.0
  out.U32(optional + 56, kResourceRva + kSectionAlignment);  // size of image
  out.U32(optional + 60, kTextOffset);                       // size of headers
  out.U16(optional + 68, 2);                                 // Windows GUI
  out.U32(layout.directory_count, 16);

  // Section headers: ".text" (one "ret"), then ".rsrc".
  const std::size_t text_section = layout.resource_section - 40;
  out.Text(text_section, ".text");
  out.U32(text_section + 8, 1);
  out.U32(text_section + 12, kTextRva);
  out.U32(text_section + 16, kSectionBytes);
  out.U32(text_section + 20, kTextOffset);
  out.U32(text_section + 36, 0x60000020);  // code, execute, read
  image[kTextOffset] = static_cast<char>(0xC3);

  // The resource tree: type, name 1, language 0x409, data.
  const std::size_t rsrc = layout.resources;
  // Offset 14 of a directory holds its count of entries with numeric ids; the count of named
  // entries at 12 stays zero. Targets inside the tree are relative to the start of ".rsrc", not to
  // the file.
  out.U16(rsrc + 14, 1);
  out.U32(layout.type_entry, version ? kRtVersion : kRtManifest);
  out.U32(layout.type_entry + 4, kSubdirectory | kNameDirectory);
  out.U16(layout.name_directory + 14, 1);
  out.U32(layout.name_directory + 16, 1);
  out.U32(layout.name_directory + 20, kSubdirectory | kLanguageDirectory);
  out.U16(layout.language_directory + 14, 1);
  out.U32(layout.language_directory + 16, 0x409);
  out.U32(layout.language_directory + 20, kDataEntry);
  const std::size_t data_size = version ? WriteVersionInfo(out, layout.version_block, *version)
                                        : WriteManifest(out, layout.version_block);
  // Unlike the targets above, this is an RVA: 0x2000 + 88 = 0x2058.
  out.U32(layout.data_entry, kResourceRva + kResourceData);
  out.U32(layout.data_entry + 4, static_cast<std::uint32_t>(data_size));
  // For a version resource this is 88 + 160 = 248 bytes, within the section's 0x200 in the file.
  const std::uint32_t resource_size = static_cast<std::uint32_t>(kResourceData + data_size);

  out.Text(layout.resource_section, ".rsrc");
  out.U32(layout.resource_section + 8, resource_size);
  out.U32(layout.resource_section + 12, kResourceRva);
  out.U32(layout.resource_section + 16, kSectionBytes);
  out.U32(layout.resource_section + 20, kResourceOffset);
  out.U32(layout.resource_section + 36, 0x40000040);  // initialized data, read
  out.U32(layout.resource_directory, kResourceRva);
  out.U32(layout.resource_directory + 4, resource_size);
  return image;
}

void WritePeImage(const std::string& path, std::optional<FileVersion> version, PeFormat format) {
  std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
  out << PeImage(version, format);
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace versao::testing
