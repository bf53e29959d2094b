// A small ext4 file system in an image file on a loop device, for the tests
// that cut the power: what the loop device has been given is what the disk
// holds; what the mounted file system still keeps in memory is what a power
// cut loses. Needs root and loop devices.
#pragma once

#include <string>

namespace versao::testing {

// Whether this machine lets a test make, attach and mount an image (root,
// loop devices, losetup and mkfs.ext4), and why not.
bool CanMountImages(std::string& why_not);

// A new image file of `mib` MiB at `path` holding an empty ext4 file system.
bool MakeExt4Image(const std::string& path, int mib, std::string& problem);

// The image at `image` on a free loop device, mounted at `mount_point` (made
// when missing); unmounted and detached when the object goes, also when the
// test fails half-way. Mounting replays the journal, as the next boot after a
// power cut does.
class MountedImage {
 public:
  MountedImage(const std::string& image, const std::string& mount_point);
  ~MountedImage();
  MountedImage(const MountedImage&) = delete;
  MountedImage& operator=(const MountedImage&) = delete;

  bool Mounted() const { return mounted_; }
  // Why it is not mounted.
  const std::string& Problem() const { return problem_; }
  const std::string& Device() const { return device_; }

 private:
  std::string device_;
  std::string mount_point_;
  bool mounted_ = false;
  std::string problem_;
};

// Writes back everything of the file system that holds `path`, as if it had
// been there long before the test: a found application that is on the disk.
bool SyncFileSystemOf(const std::string& path, std::string& problem);

// What a power cut at this instant leaves of the image at `image`, copied to
// `copy`. The image is read whole until two reads in a row agree: then every
// block was the same from its first read to its second, so the copy is the
// disk as it was at one instant between the two, even with the kernel still
// writing to it.
bool FreezeImage(const std::string& image, const std::string& copy, std::string& problem);

// A copy of `program` without its debugging sections (strip), so that it fits
// a small image; a plain copy where strip is not found.
bool CopyStripped(const std::string& program, const std::string& copy, std::string& problem);

}  // namespace versao::testing
