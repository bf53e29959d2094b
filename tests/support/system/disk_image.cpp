/*
 * Puts an ext4 file system in a plain file, mounts it through a loop device and copies the file's
 * bytes as a power cut would leave them. A test can ask CanMountImages first, make the image, then
 * hold a MountedImage while it works on the mount point; FreezeImage reads the image file itself
 * and not the mounted files. The external tools are run with RunProgram, and what they say on
 * failure ends up in the problem text.
 */
#include "support/system/disk_image.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include "support/system/ftp_peers.h"

namespace versao::testing {

namespace fs = std::filesystem;

namespace {

// The tools live in sbin, which a test runner's PATH may leave out.
std::string FindProgram(const std::string& name) {
  std::vector<std::string> folders;
  if (const char* path = std::getenv("PATH")) {
    std::istringstream parts(path);
    for (std::string folder; std::getline(parts, folder, ':');) {
      if (!folder.empty()) folders.push_back(folder);
    }
  }
  // These come after PATH, so a tool found there wins; an empty result means that it is nowhere.
  for (const char* folder : {"/usr/sbin", "/sbin", "/usr/bin", "/bin"}) folders.push_back(folder);
  for (const std::string& folder : folders) {
    const std::string candidate = folder + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

// Runs a tool to its end; false, with what it said, when it fails.
bool Run(const std::string& name, const std::vector<std::string>& args, std::string& out,
         std::string& problem) {
  const std::string program = FindProgram(name);
  if (program.empty()) {
    problem = name + " is not installed";
    return false;
  }
  const ProgramRun run = RunProgram(program, args, {});
  out = run.out;
  if (run.exit_code == 0) return true;
  problem = name + " failed (" + std::to_string(run.exit_code) + "): " + run.err;
  return false;
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

bool ReadWhole(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

// Checks what is needed without mounting anything, so a mount can still fail afterwards and
// Problem() then says why. A missing strip is no obstacle, as CopyStripped does without it.
bool CanMountImages(std::string& why_not) {
  if (::geteuid() != 0) {
    why_not = "mounting an image needs root; this runs as uid " + std::to_string(::geteuid());
    return false;
  }
  if (!fs::exists("/dev/loop-control")) {
    why_not = "there are no loop devices here (no /dev/loop-control)";
    return false;
  }
  for (const char* tool : {"losetup", "mkfs.ext4"}) {
    if (FindProgram(tool).empty()) {
      why_not = std::string(tool) + " is not installed";
      return false;
    }
  }
  return true;
}

bool MakeExt4Image(const std::string& path, int mib, std::string& problem) {
  {
    std::ofstream create(path, std::ios::binary | std::ios::trunc);
    if (!create) {
      problem = "cannot create " + path;
      return false;
    }
  }
  // Shifting by 20 turns MiB into bytes: 16 becomes 16777216. mkfs.ext4 is given no size and takes
  // that of the file, so the file must have grown before it runs.
  fs::resize_file(path, static_cast<std::uintmax_t>(mib) << 20);
  // Everything initialised now: no lazy initialisation thread writes to the
  // image while it is frozen.
  std::string out;
  return Run("mkfs.ext4", {"-q", "-F", "-E", "lazy_itable_init=0,lazy_journal_init=0", path}, out,
             problem);
}

MountedImage::MountedImage(const std::string& image, const std::string& mount_point)
    : mount_point_(mount_point) {
  std::string out;
  if (!Run("losetup", {"--find", "--show", image}, out, problem_)) return;
  // losetup prints the name with a newline, which mount would take as part of the path. Set before
  // mounting, device_ lets the destructor detach the loop device even when the mount call below
  // fails.
  device_ = Trimmed(out);
  fs::create_directories(mount_point_);
  if (::mount(device_.c_str(), mount_point_.c_str(), "ext4", 0, nullptr) != 0) {
    problem_ = "mount " + device_ + " on " + mount_point_ + ": " + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

MountedImage::~MountedImage() {
  if (mounted_) {
    // A program started from the image may still be on its way out.
    bool unmounted = false;
    // Up to 50 tries 100 ms apart, about 5 seconds; errors other than EBUSY end the tries at once.
    // MNT_DETACH then takes the mount out of the tree and the kernel finishes when the last user
    // is gone.
    for (int attempt = 0; attempt < 50 && !unmounted; ++attempt) {
      unmounted = ::umount2(mount_point_.c_str(), 0) == 0;
      if (!unmounted && errno != EBUSY) break;
      if (!unmounted) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!unmounted) ::umount2(mount_point_.c_str(), MNT_DETACH);
  }
  // Comes after the unmount, since a mounted file system keeps the loop device in use.
  if (!device_.empty()) {
    std::string out, problem;
    Run("losetup", {"-d", device_}, out, problem);
  }
}

bool SyncFileSystemOf(const std::string& path, std::string& problem) {
  // syncfs accepts a descriptor of any file on the file system, so opening for reading is enough.
  // The message is built before close, which may change errno.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const bool synced = fd >= 0 && ::syncfs(fd) == 0;
  if (!synced) problem = "syncfs " + path + ": " + std::strerror(errno);
  if (fd >= 0) ::close(fd);
  return synced;
}

bool FreezeImage(const std::string& image, const std::string& copy, std::string& problem) {
  std::string previous;
  if (!ReadWhole(image, previous)) {
    problem = "cannot read " + image;
    return false;
  }
  // With reads A, B, B the first round compares A with B and keeps B, the second finds B again and
  // writes it out. An image that differs at each read ends the loop after 101 reads.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string current;
    if (!ReadWhole(image, current)) {
      problem = "cannot read " + image;
      return false;
    }
    if (current == previous) {
      std::ofstream out(copy, std::ios::binary | std::ios::trunc);
      out << current;
      if (!out) problem = "cannot write " + copy;
      return static_cast<bool>(out);
    }
    previous = std::move(current);
  }
  problem = "the image never stood still for two reads";
  return false;
}

bool CopyStripped(const std::string& program, const std::string& copy, std::string& problem) {
  std::string out;
  // The plain copy stands in for a missing strip; a strip that runs and fails is reported as a
  // failure.
  if (!FindProgram("strip").empty()) return Run("strip", {"-o", copy, program}, out, problem);
  std::error_code error;
  fs::copy_file(program, copy, fs::copy_options::overwrite_existing, error);
  if (error) problem = "cannot copy " + program + ": " + error.message();
  return !error;
}

}  // namespace versao::testing
