#pragma once
// The three listing formats that FTP clients parse: NLST names, LIST long lines and the
// MLSD/MLST facts. Pure functions over directory entries; the clock comes from the caller,
// so a line depends on nothing but its inputs.

#include "ftp/core/FtpTypes.h"
#include "platform/DirSearch.h"
#include "platform/LocalTime.h"

#include <cstdint>
#include <functional>

namespace ftp {

// The kind of listing the listing routine builds.
enum class ListingKind {
    Names = 0, // NLST
    Long = 1,  // LIST
    Facts = 2, // MLSD
};

// How a file time reads on the clock of the listing, and the year that clock shows now
// (taken once per listing).
struct TListingClock {
    std::function<platform::CivilTime(int64_t unixSeconds)> ToLocal;
    int CurrentYear = 1970;

    // This machine's time zone and today's local year.
    static TListingClock System();
};

// False for a name holding CR or LF: it would split a listing line or a reply, and no client
// could name it in a command anyway.
bool HasListableName(const platform::SearchRec& entry);

// "-rw-rw-rw-" with "d" for directories, the "w" taken away from read-only entries and "x"
// given to names ending in .EXE, .COM or .BAT.
TFtpString PermissionText(const platform::SearchRec& entry);

// The LIST line (without CR LF); empty for a volume label.
TFtpString LongLine(const platform::SearchRec& entry, const platform::CivilTime& localModified,
                    int currentYear);

// A UTC file time as the 14 digits "yyyymmddhhnnss", seconds without fraction.
TFtpString FactsTime(const platform::FileTime& utc);

// The facts of one entry ("size=...;type=...;perm=...;create=...;modify=...; name");
// empty for a volume label.
TFtpString FactsText(const platform::SearchRec& entry);

// The entry's line of a listing of that kind, CR LF included; empty when the entry is left
// out (NLST leaves out "." and "..", which clients would fetch as files).
TFtpString ListingLine(ListingKind kind, const platform::SearchRec& entry,
                       const TListingClock& clock);
// The same line appended to out; false (out unchanged) when the entry is left out.
bool AppendListingLine(TFtpString& out, ListingKind kind, const platform::SearchRec& entry,
                       const TListingClock& clock);

// The argument of LIST, NLST or MLSD split the way ls-minded clients send it ("-a",
// "-la sub"): a first word starting with "-" is a set of ls options, the rest is the path.
// Of the options only "a" and "A" count: they add hidden and system entries, and "a" also
// "." and ".." (ls's almost-all "A" leaves those out). Any other argument is the path.
struct TListingArgument {
    bool AllEntries = false;
    bool DotEntries = false;
    TFtpString Path;
};
TListingArgument ParseListingArgument(const TFtpString& argument);

} // namespace ftp
