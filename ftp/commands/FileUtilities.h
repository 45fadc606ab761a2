#pragma once
// File and time utilities of the file commands, also used by transfers and checksums.
// Time values are date-time numbers: days since 1899-12-30, the time of day as the fraction.

#include "ftp/core/FtpTypes.h"

#include <cstdint>
#include <optional>

namespace ftp {

using TDateTime = double;

// Size of the file a directory search finds for the path (hidden and system files count,
// directories do not), or -1; a path with a wildcard names no file.
int64_t LocalFileSize(const TFtpString& path);

// "YYYYMMDDHHMMSS" (optionally followed by ".mmm" from the 16th character) as a time value;
// 0 for a text too short, a month or day out of range; -1 for a date the calendar refuses
// or a time of day out of range.
TDateTime MdtmTimeToDateTime(const TFtpString& text);

// Blanks, then a sign character run, then decimal digits: "+60" is 60, "-30" is -30.
int ParseSignedInt(const TFtpString& text);

// The file's last-write time in UTC to the second, "YYYYMMDDHHMMSS.000"; empty
// when it cannot be read or lies outside 1980 to 2107.
TFtpString FileUtcTimeText(const TFtpString& path);

// Set the file's last-write time (to the second, years 1980 to 2107 only) from a local time
// of this machine or from a UTC time. False when the file cannot be opened for writing or
// the time cannot be stored.
bool SetFileTimeLocal(const TFtpString& path, TDateTime localTime);
bool SetFileTimeUtc(const TFtpString& path, TDateTime utcTime);

// Blanks, then unsigned decimal digits into 64 bits (wrapping on overflow); 0 if none.
int64_t ParseInt64Text(const TFtpString& text);

// Calendar helpers of the time values; nullopt for a date or time out of range.
std::optional<TDateTime> EncodeDateTime(int year, int month, int day, int hour, int minute,
                                        int second, int millisecond);
struct TDecodedTime {
    int year, month, day, hour, minute, second, millisecond;
};
TDecodedTime DecodeDateTime(TDateTime value); // rounded to the millisecond

} // namespace ftp
