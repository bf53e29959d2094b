/*
 * Finds the file version of a PE image by walking its headers, section table and three-level
 * resource tree, over bytes that come from memory or from an open file. PeReader does the walk and
 * gets its bytes through Source alone, so both origins pass the same checks. ReadHeaders has to
 * run first, because it sets the section table position and the resource address that FileRange
 * works from; the range found then bounds each read inside the tree. A step that fails ends the
 * walk with an empty result.
 */
#include "platform/pe_version.h"

#include <cstring>

#include "platform/read_only_file.h"

namespace versao {

namespace {

// Where the pieces of a PE image are, as Microsoft documents the PE/COFF format.
constexpr std::uint16_t kDosMagic = 0x5A4D;         // "MZ"
constexpr std::uint64_t kNewHeaderOffsetAt = 0x3C;  // e_lfanew
constexpr std::uint32_t kPeSignature = 0x00004550;  // "PE\0\0"
constexpr std::uint64_t kCoffHeaderBytes = 20;
constexpr std::uint64_t kSectionCountAt = 2;         // in the COFF header
constexpr std::uint64_t kOptionalHeaderSizeAt = 16;  // in the COFF header
constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint16_t kPe32PlusMagic = 0x20B;
// NumberOfRvaAndSizes in the optional header; the data directories follow it.
constexpr std::uint64_t kPe32DirectoryCountAt = 92;
constexpr std::uint64_t kPe32PlusDirectoryCountAt = 108;
constexpr std::uint64_t kSectionHeaderBytes = 40;
constexpr std::uint64_t kResourceDirectory = 2;  // index among the data directories
constexpr std::uint64_t kDataDirectoryBytes = 8;

// The resource tree: type, then name, then language.
constexpr std::uint64_t kDirectoryHeaderBytes = 16;
constexpr std::uint64_t kDirectoryEntryBytes = 8;
constexpr std::uint32_t kSubdirectoryBit = 0x80000000;
constexpr std::uint32_t kRtVersion = 16;

// VS_VERSIONINFO up to the end of its VS_FIXEDFILEINFO: three WORDs, the key
// "VS_VERSION_INFO" with its NUL in UTF-16, padding to 32 bits, 52 bytes.
constexpr std::uint64_t kKeyAt = 6;
// The key takes 16 UTF-16 units with its NUL: 6 + 32 = 38, padded to 40.
constexpr std::uint64_t kFixedInfoAt = 40;
constexpr std::uint64_t kFixedInfoBytes = 52;
constexpr std::uint64_t kVersionBlockBytes = kFixedInfoAt + kFixedInfoBytes;
constexpr std::uint32_t kFixedInfoSignature = 0xFEEF04BD;
constexpr char kVersionKey[] = "VS_VERSION_INFO";

// Assembled byte by byte, so neither the host's byte order nor the alignment of the pointer
// matters. The casts come before the shifts because a promoted int could not hold a top byte of
// 0x80 or more shifted by 24.
std::uint32_t Le32(const unsigned char* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::uint16_t Le16(const unsigned char* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

// Bytes of the image, read wherever they are.
class Source {
 public:
  virtual ~Source() = default;
  // Exactly `size` bytes at `offset`, or false.
  virtual bool Read(std::uint64_t offset, void* out, std::size_t size) = 0;

  // On failure `value` keeps what it held, here and in U32.
  bool U16(std::uint64_t offset, std::uint16_t& value) {
    unsigned char bytes[2];
    if (!Read(offset, bytes, sizeof bytes)) return false;
    value = Le16(bytes);
    return true;
  }
  bool U32(std::uint64_t offset, std::uint32_t& value) {
    unsigned char bytes[4];
    if (!Read(offset, bytes, sizeof bytes)) return false;
    value = Le32(bytes);
    return true;
  }
};

class MemorySource : public Source {
 public:
  // Keeps a view, not a copy: the bytes must outlive this object.
  explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}
  bool Read(std::uint64_t offset, void* out, std::size_t size) override {
    // Subtracting after the first test avoids `offset + size`, which could wrap around and let a
    // huge offset through.
    if (offset > bytes_.size() || size > bytes_.size() - offset) return false;
    // An empty view may have a null data pointer, which memcpy must not get even for zero bytes.
    if (size > 0) std::memcpy(out, bytes_.data() + offset, size);
    return true;
  }

 private:
  std::string_view bytes_;
};

class FileSource : public Source {
 public:
  explicit FileSource(ReadOnlyFile& file) : file_(file) {}
  bool Read(std::uint64_t offset, void* out, std::size_t size) override {
    return file_.ReadAt(offset, out, size);
  }

 private:
  ReadOnlyFile& file_;
};

class PeReader {
 public:
  explicit PeReader(Source& source) : source_(source) {}

  // Runs the whole walk once: headers, resource range, type, name, language, data entry, version
  // block.
  std::optional<FileVersion> Version() {
    if (!ReadHeaders()) return std::nullopt;
    std::uint64_t resources = 0;
    std::uint64_t resources_end = 0;
    // Size 0 asks only that the address falls inside a section's file data. The tree is then
    // bounded by the end of that section, not by the size in the data directory.
    if (!FileRange(resource_rva_, 0, resources, resources_end)) return std::nullopt;
    resources_ = resources;
    resources_size_ = resources_end - resources;
    // Three levels and no more: a directory that leads back to itself ends
    // at the third, where a data entry must be.
    std::uint32_t names = 0;
    if (!TypeEntry(kRtVersion, names)) return std::nullopt;
    // Of several names or languages the first listed one is taken.
    std::uint32_t languages = 0;
    if (!FirstEntry(names, true, languages)) return std::nullopt;
    std::uint32_t data_entry = 0;
    if (!FirstEntry(languages, false, data_entry)) return std::nullopt;
    std::uint32_t data_rva = 0;
    std::uint32_t data_size = 0;
    if (!ResourceU32(data_entry, data_rva) ||
        !ResourceU32(std::uint64_t{data_entry} + 4, data_size)) {
      return std::nullopt;
    }
    // Unlike the offsets inside the tree, which count from its start, the data entry holds an
    // image address, so it goes through the section table again.
    return FixedFileVersion(data_rva, data_size);
  }

 private:
  bool ReadHeaders() {
    std::uint16_t magic = 0;
    std::uint32_t pe_at = 0;
    std::uint32_t signature = 0;
    if (!source_.U16(0, magic) || magic != kDosMagic) return false;
    if (!source_.U32(kNewHeaderOffsetAt, pe_at)) return false;
    if (!source_.U32(pe_at, signature) || signature != kPeSignature) return false;
    // Widened before the addition: an offset close to 0xFFFFFFFF would wrap in 32 bits.
    const std::uint64_t coff = std::uint64_t{pe_at} + 4;
    std::uint16_t optional_size = 0;
    if (!source_.U16(coff + kSectionCountAt, section_count_) ||
        !source_.U16(coff + kOptionalHeaderSizeAt, optional_size)) {
      return false;
    }
    const std::uint64_t optional = coff + kCoffHeaderBytes;
    // The section table starts where the optional header ends by its declared size, whichever kind
    // of header it is.
    sections_ = optional + optional_size;
    std::uint16_t kind = 0;
    if (!source_.U16(optional, kind)) return false;
    std::uint64_t count_at = 0;
    if (kind == kPe32Magic) {
      count_at = kPe32DirectoryCountAt;
    } else if (kind == kPe32PlusMagic) {
      count_at = kPe32PlusDirectoryCountAt;
    } else {
      return false;
    }
    const std::uint64_t directories = count_at + 4;
    std::uint32_t directory_count = 0;
    if (!source_.U32(optional + count_at, directory_count)) return false;
    // The resource directory has index 2, so at least three directories must be declared.
    if (directory_count <= kResourceDirectory) return false;
    // For PE32 this is 96 + 2 * 8 = 112, so the optional header must be at least 120 bytes long;
    // for PE32+ it is 128.
    const std::uint64_t resource_at = directories + kResourceDirectory * kDataDirectoryBytes;
    // The directory must lie inside the optional header the file declares.
    if (resource_at + kDataDirectoryBytes > optional_size) return false;
    std::uint32_t resource_size = 0;
    if (!source_.U32(optional + resource_at, resource_rva_) ||
        !source_.U32(optional + resource_at + 4, resource_size)) {
      return false;
    }
    return resource_rva_ != 0 && resource_size != 0;
  }

  // The file offsets [begin, end) from `rva` to the end of the section's
  // data in the file, provided that at least `size` bytes are there.
  bool FileRange(std::uint32_t rva, std::uint64_t size, std::uint64_t& begin, std::uint64_t& end) {
    for (std::uint32_t index = 0; index < section_count_; ++index) {
      unsigned char header[kSectionHeaderBytes];
      if (!source_.Read(sections_ + index * kSectionHeaderBytes, header, sizeof header)) {
        return false;
      }
      const std::uint64_t virtual_address = Le32(header + 12);
      const std::uint64_t raw_size = Le32(header + 16);
      const std::uint64_t raw_offset = Le32(header + 20);
      // Compared with the raw size, because an address beyond it has no bytes in the file to read.
      if (rva < virtual_address || rva - virtual_address >= raw_size) continue;
      const std::uint64_t into = rva - virtual_address;
      // `into` is below `raw_size` here, so the subtraction cannot wrap.
      if (size > raw_size - into) return false;
      begin = raw_offset + into;
      end = raw_offset + raw_size;
      return true;
    }
    return false;
  }

  // Reads within the resource section only.
  bool ResourceRead(std::uint64_t offset, void* out, std::size_t size) {
    // Offsets count from the start of the resource tree. The same wrap-free test as in
    // MemorySource keeps a forged offset from reaching the rest of the file.
    if (offset > resources_size_ || size > resources_size_ - offset) return false;
    return source_.Read(resources_ + offset, out, size);
  }
  bool ResourceU32(std::uint64_t offset, std::uint32_t& value) {
    unsigned char bytes[4];
    if (!ResourceRead(offset, bytes, sizeof bytes)) return false;
    value = Le32(bytes);
    return true;
  }
  bool EntryCounts(std::uint32_t directory, std::uint32_t& named, std::uint32_t& ids) {
    unsigned char header[kDirectoryHeaderBytes];
    if (!ResourceRead(directory, header, sizeof header)) return false;
    named = Le16(header + 12);
    ids = Le16(header + 14);
    return true;
  }

  // The sub-directory of the root's entry with this type id.
  bool TypeEntry(std::uint32_t type, std::uint32_t& subdirectory) {
    std::uint32_t named = 0;
    std::uint32_t ids = 0;
    if (!EntryCounts(0, named, ids)) return false;
    // Entries with an id follow those with a name.
    for (std::uint32_t index = named; index < named + ids; ++index) {
      unsigned char entry[kDirectoryEntryBytes];
      if (!ResourceRead(kDirectoryHeaderBytes + std::uint64_t{index} * kDirectoryEntryBytes, entry,
                        sizeof entry)) {
        return false;
      }
      if (Le32(entry) != type) continue;
      const std::uint32_t target = Le32(entry + 4);
      // At the root a type must lead to a directory of names; one pointing straight at data ends
      // the search as malformed.
      if ((target & kSubdirectoryBit) == 0) return false;
      subdirectory = target & ~kSubdirectoryBit;
      return true;
    }
    return false;
  }

  // The target of a directory's first entry, which must be a sub-directory
  // or, for `want_directory` false, a data entry.
  bool FirstEntry(std::uint32_t directory, bool want_directory, std::uint32_t& target) {
    std::uint32_t named = 0;
    std::uint32_t ids = 0;
    // Without the test for zero entries, whatever follows an empty directory's header would be
    // taken for an entry.
    if (!EntryCounts(directory, named, ids) || named + ids == 0) return false;
    // The extra 4 skips the entry's name or id and lands on its target, 20 bytes into the
    // directory.
    if (!ResourceU32(std::uint64_t{directory} + kDirectoryHeaderBytes + 4, target)) return false;
    const bool is_directory = (target & kSubdirectoryBit) != 0;
    if (is_directory != want_directory) return false;
    // The top bit is only a marker; the remaining 31 bits are the offset.
    target &= ~kSubdirectoryBit;
    return true;
  }

  // Checks the block's own lengths, key and signature before it trusts the numbers.
  std::optional<FileVersion> FixedFileVersion(std::uint32_t rva, std::uint32_t size) {
    if (size < kVersionBlockBytes) return std::nullopt;
    std::uint64_t begin = 0;
    std::uint64_t end = 0;
    if (!FileRange(rva, kVersionBlockBytes, begin, end)) return std::nullopt;
    unsigned char block[kVersionBlockBytes];
    if (!source_.Read(begin, block, sizeof block)) return std::nullopt;
    const std::uint16_t length = Le16(block);
    const std::uint16_t value_length = Le16(block + 2);
    // The block's stated length must cover the fixed part yet stay within the size the data entry
    // gave.
    if (length < kVersionBlockBytes || length > size || value_length < kFixedInfoBytes) {
      return std::nullopt;
    }
    // sizeof counts the NUL too, so a longer key that merely begins with this text is refused.
    for (std::size_t i = 0; i < sizeof kVersionKey; ++i) {
      if (Le16(block + kKeyAt + 2 * i) != static_cast<unsigned char>(kVersionKey[i])) {
        return std::nullopt;
      }
    }
    const unsigned char* fixed = block + kFixedInfoAt;
    if (Le32(fixed) != kFixedInfoSignature) return std::nullopt;
    const std::uint32_t most = Le32(fixed + 8);
    const std::uint32_t least = Le32(fixed + 12);
    return FileVersion{{static_cast<std::uint16_t>(most >> 16), static_cast<std::uint16_t>(most),
                        static_cast<std::uint16_t>(least >> 16),
                        static_cast<std::uint16_t>(least)}};
  }

  Source& source_;
  std::uint16_t section_count_ = 0;
  // File offset of the section table, set by ReadHeaders.
  std::uint64_t sections_ = 0;
  std::uint32_t resource_rva_ = 0;
  std::uint64_t resources_ = 0;
  // Until Version sets it, the zero makes ResourceRead refuse any read of one byte or more.
  std::uint64_t resources_size_ = 0;
};

}  // namespace

std::string FileVersion::ToString() const {
  return std::to_string(parts[0]) + "." + std::to_string(parts[1]) + "." +
         std::to_string(parts[2]) + "." + std::to_string(parts[3]);
}

std::ostream& operator<<(std::ostream& out, const FileVersion& version) {
  return out << version.ToString();
}

std::optional<FileVersion> PeFileVersion(std::string_view image) {
  MemorySource source(image);
  return PeReader(source).Version();
}

std::optional<FileVersion> PeFileVersionOfFile(const std::string& path) {
  ReadOnlyFile file(path);
  return PeFileVersionOfOpenFile(file);
}

// The file is only borrowed: it must stay open during the call, and this function does not close
// it.
std::optional<FileVersion> PeFileVersionOfOpenFile(ReadOnlyFile& file) {
  if (!file.IsOpen()) return std::nullopt;
  FileSource source(file);
  return PeReader(source).Version();
}

}  // namespace versao
