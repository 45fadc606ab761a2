// Directory listings: LIST, NLST and MLSD send their listing over a data connection like a
// download, each line made as the connection drains; MLST answers with one entry's facts on the
// control connection.

#include "ftp/commands/HiddenEntries.h"
#include "ftp/commands/ListingFormat.h"
#include "ftp/commands/ListingStream.h"
#include "ftp/commands/PathModel.h"
#include "ftp/core/FtpServer.h"
#include "platform/FileSystem.h"
#include "platform/LocalName.h"
#include "platform/WireText.h"

#include <exception>
#include <memory>
#include <optional>

namespace ftp {

namespace {

// What a search without hidden entries returns: plain, read-only and archive files and
// directories; hidden, system and volume-label entries are skipped.
constexpr int VisibleEntries = platform::faReadOnly | platform::faArchive | platform::faDirectory;

// An entry a client can see: one whose name names it (not a name the local paths refuse,
// such as a device name or one with a stream mark) and that is not hidden from clients.
bool Shows(const TFtpServer& server, const THiddenScope& hidden, const platform::SearchRec& entry) {
    const TFtpString& name = entry.Name;
    return (name == "." || name == ".." || platform::isUsableName(name)) &&
           !HidesName(server, hidden, name);
}

bool HasWildcard(const TFtpString& path) {
    return path.find_first_of("*?") != TFtpString::npos;
}

bool IsDotName(const TFtpString& name) {
    return name == "." || name == "..";
}

// What a listing command's argument selects (RFC 959): a folder named by its path is listed by
// its contents, with or without a trailing slash; a file name lists that file, and wildcards
// the entries they match, as the search finds them.
struct TListingSelection {
    TFtpString Pattern; // the search pattern
    TFtpString Named;   // the path the argument names, for the test whether it exists
    // NLST's names begin with the folder part of the argument as the client wrote it
    // ("many/f19*.txt" gives "many/f1900.txt"), so that a client can fetch each name as it
    // stands: the folder named itself, or the part before the last slash.
    TFtpString NamePrefix;
};

TListingSelection SelectEntries(TFtpServer& server, TFtpCtrlSocket& client,
                                const TFtpString& path) {
    TListingSelection selection;
    if (path.empty()) {
        selection.Pattern = selection.Named = client.Directory();
    } else {
        selection.Pattern = selection.Named =
            server.BuildFilePath(client, client.Directory(), path);
        const TFtpString written = BackslashesToSlashes(path);
        if (!HasWildcard(path) && platform::directoryExists(selection.Pattern)) {
            if (selection.Pattern.back() != '\\')
                selection.Pattern += '\\';
            selection.NamePrefix = written.back() == '/' ? written : written + "/";
        } else if (const auto slash = written.find_last_of('/'); slash != TFtpString::npos) {
            selection.NamePrefix = written.substr(0, slash + 1);
        }
    }
    if (!selection.Pattern.empty() && selection.Pattern.back() == '\\')
        selection.Pattern += "*.*";
    return selection;
}

// Whether a listing's path without wildcards names something: a folder when it ends in a
// backslash, else a file or a folder.
bool NamesAnEntry(const TFtpString& path) {
    if (HasWildcard(path))
        return true;
    if (!path.empty() && path.back() == '\\')
        return platform::directoryExists(path);
    return platform::fileExists(path) || platform::directoryExists(path);
}

// The listing of the argument, relative to the session's directory: its lines, made one at a
// time from the sorted names of the search, or the path as the client wrote it when that path,
// free of wildcards, names nothing (no listing but an error, which the caller answers), or
// Busy when the running listings hold all the memory listings may hold.
struct TListing {
    TListingStream::LineSource Lines;
    std::optional<TFtpString> Missing;
    bool Busy = false;
};

TListing BuildListing(TFtpServer& server, TFtpCtrlSocket& client, const TFtpString& argument,
                      ListingKind kind, const TListingClock& clock) {
    const TListingArgument parsed = ParseListingArgument(argument);
    const int filter = parsed.AllEntries ? platform::faAnyFile : VisibleEntries;
    const TListingSelection selection = SelectEntries(server, client, parsed.Path);
    // "." and ".." are no entries a user looks for: LIST shows them with "-a" (like ls), MLSD
    // as the typed cdir and pdir lines clients skip, and NLST never (clients fetch its names).
    const bool dots =
        kind == ListingKind::Facts || (kind == ListingKind::Long && parsed.DotEntries);
    const TFtpString prefix = kind == ListingKind::Names ? selection.NamePrefix : TFtpString();

    TListingMemory& memory = server.ListingMemory();
    if (memory.Full(server.ListingMemoryMaxBytes))
        return {nullptr, std::nullopt, true};
    auto names = std::make_shared<platform::DirNames>();
    const bool found = names->open(selection.Pattern, filter) && names->size() > 0;
    if (!found && !NamesAnEntry(selection.Named))
        return {nullptr, BackslashesToSlashes(parsed.Path)};
    // The names' share of listing memory, given back as they are sent.
    auto held = std::make_shared<TListingMemory::Share>(
        memory.Take(names->heldBytes(), server.ListingMemoryMaxBytes));
    if (!*held)
        return {nullptr, std::nullopt, true};
    const TFtpString folder = selection.Pattern.substr(0, selection.Pattern.find_last_of('\\') + 1);
    const THiddenScope hidden = HiddenScopeOf(server, client, folder);
    // The session's encoding as it is now: a later OPTS does not change a listing under way.
    const bool utf8 = client.Utf8Names;
    auto lines = [&server, &client, names, held, kind, clock, hidden, folder, utf8, dots, prefix,
                  more = found, entry = platform::SearchRec()](std::string& text) mutable {
        // Names alone need no look at each entry where the folder tells its type.
        while (more &&
               (more = kind == ListingKind::Names ? names->nextName(entry) : names->next(entry))) {
            if (!dots && IsDotName(entry.Name))
                continue;
            if (!Shows(server, hidden, entry))
                continue;
            std::optional<std::string> wire = platform::nameToWire(entry.Name, utf8);
            if (!wire) {
                server.ReportNameLeftOut(client, folder + entry.Name);
                continue;
            }
            entry.Name = std::move(*wire);
            const std::size_t mark = text.size();
            text += prefix;
            if (AppendListingLine(text, kind, entry, clock)) {
                held->Shrink(names->heldBytes());
                return true;
            }
            text.resize(mark);
        }
        held->Shrink(0);
        return false;
    };
    return {lines, std::nullopt};
}

} // namespace

void TFtpServer::ListDirectory(TFtpCtrlSocket& Client, TFtpString& Params, TFtpString& Answer,
                               ListingKind Kind) {
    // A running transfer owns the session's stream and data connection; a listing now would
    // break it, so it is refused and the transfer left alone.
    const TTransferKind kind = Kind == ListingKind::Names  ? TTransferKind::Nlst
                               : Kind == ListingKind::Long ? TTransferKind::List
                                                           : TTransferKind::Mlsd;
    if (!BeginTransfer(Client, kind)) {
        Answer = Format("451 Failed: %s.", "Data connection is busy");
        return;
    }
    const bool detailed = Kind != ListingKind::Names;
    std::optional<TFtpString> missing;
    bool busy = false;
    try {
        Params = SlashesToBackslashes(Params);
        TriggerBuildDirectory(Client, Params, detailed);
        if (!Client.TransferStream) {
            TListing listing = BuildListing(*this, Client, Params, Kind, ListingClock());
            if (listing.Missing) {
                missing = listing.Missing;
            } else if (listing.Busy) {
                busy = true;
            } else {
                Client.TransferStream = std::make_unique<TListingStream>(std::move(listing.Lines));
                Client.StreamOpened = true;
                TriggerAlterDirectory(Client, Params, detailed);
                Client.TransferStream->Seek(0);
            }
        }
        if (missing || busy) {
            // A path that names nothing, or no memory for another listing now: refused at
            // once, and no data connection is opened.
            Client.TransferStream.reset();
            Client.StreamOpened = false;
            Answer = missing
                         ? Format("550 '%s': no such file or directory.", *missing)
                         : TFtpString("450 Too many large listings in progress; try again later.");
        } else {
            Client.FilePath.clear();
            Answer = "150 Opening data connection for directory list.";
            Client.Transfer.State = TTransferState::Waiting;
            PrepareSendConnection(Client);
        }
    } catch (const std::exception& e) {
        Answer = Format("451 Failed: %s.", e.what());
        Client.Transfer.State = TTransferState::None;
        Client.TransferStream.reset();
        Client.StreamOpened = false;
    }
    if (Client.PassiveMode && Answer.compare(0, 2, "15") != 0)
        DiscardPassiveConnection(Client, TransferDirection::Send);
}

TListingClock TFtpServer::ListingClock() const {
    return TListingClock::System();
}

void TFtpServer::CommandLIST(TFtpCtrlSocket& Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    if (!CheckLoggedIn(Client, Answer))
        return;
    Client.CommandKind = ftpcLIST;
    ListDirectory(Client, Params, Answer, ListingKind::Long);
}

void TFtpServer::CommandNLST(TFtpCtrlSocket& Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    if (!CheckLoggedIn(Client, Answer))
        return;
    Client.CommandKind = ftpcNLST;
    ListDirectory(Client, Params, Answer, ListingKind::Names);
}

void TFtpServer::CommandMLSD(TFtpCtrlSocket& Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    if (!CheckLoggedIn(Client, Answer))
        return;
    Client.CommandKind = ftpcMLSD;
    ListDirectory(Client, Params, Answer, ListingKind::Facts);
}

// Errors of the path builder are left to the dispatcher, which answers 501 with them.
void TFtpServer::CommandMLST(TFtpCtrlSocket& Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    if (!CheckLoggedIn(Client, Answer))
        return;
    Client.CommandKind = ftpcMLST;
    if (Params.empty())
        Params = "*.*";
    const TFtpString path = BuildFilePath(Client, Client.Directory(), Params);
    platform::DirSearch search;
    TFtpString facts;
    // One entry, named as it is: a wildcard here would let a name stand for another.
    const bool pattern = HasWildcard(Params) && Params != "*.*";
    const THiddenScope hidden =
        HiddenScopeOf(*this, Client, path.substr(0, path.find_last_of('\\') + 1));
    for (bool found = !pattern && search.findFirst(path, VisibleEntries); found && facts.empty();
         found = search.findNext()) {
        // The reply is put in the session's encoding as a whole; the name must go exactly.
        const platform::SearchRec& entry = search.current();
        if (HasListableName(entry) && Shows(*this, hidden, entry) &&
            platform::nameToWire(entry.Name, Client.Utf8Names))
            facts = FactsText(entry);
    }
    search.close();
    if (facts.empty())
        Answer = Format("550 '%s': no such file or directory.", Params);
    else
        Answer = "250-Listing " + Params + "\r\n " + facts + "\r\n250 END";
}

} // namespace ftp
