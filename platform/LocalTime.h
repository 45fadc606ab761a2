#pragma once
// The machine's time zone: the current offset from UTC and conversions of broken-down times.

#include <cstdint>
#include <optional>

namespace platform {

// A calendar date and time of day without a zone.
struct CivilTime {
    int year = 1970;
    int month = 1; // 1..12
    int day = 1;   // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool operator==(const CivilTime&) const = default;
};

// Minutes to add to the local time now in effect to get UTC (the Windows "bias": -60 in
// Central European winter time).
int currentUtcBiasMinutes();

// Unix seconds to broken-down time and back, in UTC and in the machine's local time (each
// date with the rules in effect on it).
CivilTime utcCivilTime(int64_t unixSeconds);
CivilTime localCivilTime(int64_t unixSeconds);
int64_t unixSecondsFromUtc(const CivilTime& utc);
std::optional<int64_t> unixSecondsFromLocal(const CivilTime& local);

} // namespace platform
