#pragma once
// A point in time as the file system keeps it: UTC, counted from the Unix epoch.

#include <cstdint>

namespace platform {

struct FileTime {
    int64_t seconds = 0;     // since 1970-01-01 00:00:00 UTC
    int32_t nanoseconds = 0; // 0 .. 999999999
    bool operator==(const FileTime&) const = default;
};

} // namespace platform
