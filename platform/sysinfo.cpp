/*
 * Answers questions about the host through POSIX calls. Volume sizes come from statvfs block
 * counts times the fragment size, and the file-system name comes from the statfs type number
 * through a switch. Memory sizes are sysconf page counts times the page size, with a file-local
 * helper that scans /proc/meminfo as the second source. Total memory uses sysconf first and reads
 * the file only when sysconf fails. Available memory reads MemAvailable first and uses sysconf's
 * available pages only when that value is missing or zero.
 */
#include "platform/sysinfo.h"

#include <fstream>
#include <sstream>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace platform {
namespace {

// Bytes of a "Name:   123 kB" line of /proc/meminfo; 0 when missing.
uint64_t MemInfo(const std::string& key) {
    std::ifstream in("/proc/meminfo");
    std::string line;
    while (std::getline(in, line)) {
        // The key plus a colon must start the line, so the key "Mem" does not match "MemTotal:",
        // whose fourth character is 'T'.
        if (line.compare(0, key.size() + 1, key + ":") != 0) continue;
        std::istringstream ss(line.substr(key.size() + 1));
        uint64_t v = 0;
        std::string unit;
        ss >> v >> unit;
        // A value without a "kB" unit is returned as read; "MemTotal:  2048 kB" gives 2048 * 1024
        // = 2097152 bytes.
        return unit == "kB" ? v * 1024 : v;
    }
    return 0;
}

}  // namespace

int64_t FreeDiskSpace(const std::string& path) {
    struct statvfs st;
    if (statvfs(path.c_str(), &st) != 0) return -1;
    // f_bavail counts only the blocks free to unprivileged callers, so the result can be less than
    // all free blocks times the block size.
    return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

int64_t DiskSize(const std::string& path) {
    struct statvfs st;
    if (statvfs(path.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.f_blocks) * static_cast<int64_t>(st.f_frsize);
}

std::string FileSystemName(const std::string& path) {
    struct statfs st;
    if (statfs(path.c_str(), &st) != 0) return {};
    switch (static_cast<unsigned long>(st.f_type)) {
        case 0x4d44: return "FAT32";      // msdos / vfat
        case 0x5346544e: return "NTFS";   // ntfs, ntfs-3g
        case 0x7366746e: return "NTFS";   // ntfs3
        case 0x2011BAB0: return "exFAT";
        case 0x9660: return "CDFS";
        case 0x15013346: return "UDF";
        case 0xEF53: return "ext4";
        case 0x9123683E: return "btrfs";
        case 0x58465342: return "xfs";
        case 0x01021994: return "tmpfs";
        case 0x794c7630: return "overlay";
        case 0x6969: return "nfs";
        case 0xFF534D42: return "cifs";
        case 0x65735546: return "fuse";
        case 0x2FC12FC1: return "zfs";
        case 0xF2F52010: return "f2fs";
        // Types not listed give "unknown"; only a failing statfs gives the empty string.
        default: return "unknown";
    }
}

uint64_t TotalPhysicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && size > 0) return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
    return MemInfo("MemTotal");
}

uint64_t AvailablePhysicalMemory() {
    const uint64_t avail = MemInfo("MemAvailable");
    if (avail > 0) return avail;
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long size = sysconf(_SC_PAGESIZE);
    if (pages > 0 && size > 0) return static_cast<uint64_t>(pages) * static_cast<uint64_t>(size);
    return 0;
}

}  // namespace platform
