/*
 * Checks the disk and memory queries for consistency rather than exact figures: free space is no
 * more than disk size, available memory no more than total, and a missing folder gives -1 and an
 * empty file system name.
 */
#include "platform/sysinfo.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(SysInfo, DiskAndMemoryFiguresArePlausible) {
    platform_test::TempDir dir;
    const int64_t free = FreeDiskSpace(dir.path());
    EXPECT_GE(free, 0);
    EXPECT_GE(DiskSize(dir.path()), free);
    EXPECT_FALSE(FileSystemName(dir.path()).empty());
    EXPECT_EQ(FreeDiskSpace(dir / "no/such/folder"), -1);
    EXPECT_EQ(FileSystemName(dir / "no/such/folder"), "");
    EXPECT_GT(TotalPhysicalMemory(), 0u);
    EXPECT_GT(AvailablePhysicalMemory(), 0u);
    EXPECT_LE(AvailablePhysicalMemory(), TotalPhysicalMemory());
}

}  // namespace
}  // namespace platform
