// Facts about the machine used to size caches and container parts.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Bytes free for the calling user on the volume that holds path; -1 when unknown.
int64_t FreeDiskSpace(const std::string& path);
// Total size in bytes of that volume; -1 when unknown.
int64_t DiskSize(const std::string& path);
// Windows-style file system name of the volume that holds path: "NTFS",
// "FAT32", "CDFS", "UDF" for those kinds, else the Linux name ("ext4",
// "btrfs", "tmpfs", ...); empty when unknown.
std::string FileSystemName(const std::string& path);

// Physical memory in bytes: installed, and available to new allocations.
uint64_t TotalPhysicalMemory();
uint64_t AvailablePhysicalMemory();

}  // namespace platform
