#include "ftp/commands/ListingFormat.h"

#include <cstdio>
#include <ctime>
#include <optional>

namespace ftp {

namespace {

// English month names whatever the machine's language, as clients parse them.
const char* const MonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsExecutableName(const TFtpString& name) {
    const auto dot = name.find_last_of('.');
    if (dot == TFtpString::npos)
        return false;
    const TFtpString ext = UpperCase(name.substr(dot));
    return ext == ".EXE" || ext == ".COM" || ext == ".BAT";
}

bool IsDirectory(const platform::SearchRec& entry) {
    return (entry.Attr & platform::faDirectory) != 0;
}

bool IsVolumeLabel(const platform::SearchRec& entry) {
    return (entry.Attr & platform::faVolumeID) != 0;
}

} // namespace

TListingClock TListingClock::System() {
    TListingClock clock;
    // The entries of a folder often share their time to the second: the zone's conversion is
    // made once for a run of them.
    clock.ToLocal = [known = int64_t{0},
                     local = std::optional<platform::CivilTime>{}](int64_t seconds) mutable {
        if (!local || seconds != known) {
            local = platform::localCivilTime(seconds);
            known = seconds;
        }
        return *local;
    };
    clock.CurrentYear = platform::localCivilTime(static_cast<int64_t>(std::time(nullptr))).year;
    return clock;
}

bool HasListableName(const platform::SearchRec& entry) {
    return entry.Name.find_first_of("\r\n") == TFtpString::npos;
}

TFtpString PermissionText(const platform::SearchRec& entry) {
    TFtpString perm = "-rw-rw-rw-";
    if (IsDirectory(entry))
        perm[0] = 'd';
    if ((entry.Attr & platform::faReadOnly) != 0)
        perm[2] = perm[5] = perm[8] = '-';
    if (IsExecutableName(entry.Name))
        perm[3] = perm[6] = perm[9] = 'x';
    return perm;
}

TFtpString LongLine(const platform::SearchRec& entry, const platform::CivilTime& localModified,
                    int currentYear) {
    if (IsVolumeLabel(entry))
        return TFtpString();
    char timeOrYear[16];
    if (localModified.year == currentYear)
        std::snprintf(timeOrYear, sizeof timeOrYear, "%2.2d:%2.2d", localModified.hour,
                      localModified.minute);
    else
        std::snprintf(timeOrYear, sizeof timeOrYear, "%5d", localModified.year);
    const int month =
        localModified.month >= 1 && localModified.month <= 12 ? localModified.month : 1;
    const TFtpString size = std::to_string(IsDirectory(entry) ? 0 : entry.Size);
    char columns[96];
    std::snprintf(columns, sizeof columns, "%11s %s %2.2d %5s ", size.c_str(),
                  MonthNames[month - 1], localModified.day, timeOrYear);
    TFtpString line;
    line.reserve(64 + entry.Name.size()); // with room for the CR LF that ends it
    line += PermissionText(entry);
    line += "   1 ftp      ftp  ";
    line += columns;
    line += entry.Name;
    return line;
}

TFtpString FactsTime(const platform::FileTime& utc) {
    const platform::CivilTime t = platform::utcCivilTime(utc.seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return text;
}

TFtpString FactsText(const platform::SearchRec& entry) {
    if (IsVolumeLabel(entry))
        return TFtpString();
    TFtpString facts;
    // "type" comes first: lftp tells a facts line from a long line by its start.
    if (IsDirectory(entry)) {
        const char* type = entry.Name == "." ? "cdir" : entry.Name == ".." ? "pdir" : "dir";
        facts = TFtpString("type=") + type + ";size=0;perm=fdelcmp;";
    } else {
        const bool readOnly = (entry.Attr & platform::faReadOnly) != 0;
        facts = "type=file;size=" + std::to_string(entry.Size) +
                ";perm=" + (readOnly ? "rw;" : "fdrwa;");
    }
    return facts + "create=" + FactsTime(entry.CreationTime) +
           ";modify=" + FactsTime(entry.LastWriteTime) + "; " + entry.Name;
}

TFtpString ListingLine(ListingKind kind, const platform::SearchRec& entry,
                       const TListingClock& clock) {
    if (!HasListableName(entry))
        return TFtpString();
    TFtpString line;
    switch (kind) {
    case ListingKind::Names:
        if (entry.Name != "." && entry.Name != "..")
            line = entry.Name;
        break;
    case ListingKind::Long:
        line = LongLine(entry, clock.ToLocal(entry.LastWriteTime.seconds), clock.CurrentYear);
        break;
    case ListingKind::Facts:
        line = FactsText(entry);
        break;
    }
    if (!line.empty())
        line += "\r\n";
    return line;
}

TListingArgument ParseListingArgument(const TFtpString& argument) {
    TListingArgument parsed;
    if (argument.empty() || argument[0] != '-') {
        parsed.Path = argument;
        return parsed;
    }
    size_t end = argument.find_first_of(" \t");
    if (end == TFtpString::npos)
        end = argument.size();
    parsed.AllEntries = argument.find_first_of("aA", 1) < end;
    const size_t path = argument.find_first_not_of(" \t", end);
    if (path != TFtpString::npos)
        parsed.Path = argument.substr(path);
    return parsed;
}

} // namespace ftp
