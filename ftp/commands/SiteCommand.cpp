// SITE: the one site command there is, CHMOD, and SITE HELP naming it.
//
// File managers (KIO, Midnight Commander) send SITE CHMOD after every upload. The served files
// have no Unix modes to change, so CHMOD of an entry inside the home succeeds and changes
// nothing; a name that is not there fails like any file command.

#include "ftp/commands/PathModel.h"
#include "ftp/core/FtpServer.h"
#include "platform/FileSystem.h"

namespace ftp {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// "644", "0755": three or four octal digits.
bool IsOctalMode(const TFtpString& mode) {
    return (mode.size() == 3 || mode.size() == 4) &&
           mode.find_first_not_of("01234567") == TFtpString::npos;
}

} // namespace

// Errors of the path builder (a name outside the home) are left to the dispatcher, which
// answers 501 with them.
void TFtpServer::CommandSITE(TFtpCtrlSocket& Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    if (!CheckLoggedIn(Client, Answer))
        return;
    Client.CommandKind = ftpcSITE;
    std::size_t pos = 0;
    const auto word = [&] {
        while (pos < Params.size() && IsBlank(Params[pos]))
            ++pos;
        const std::size_t start = pos;
        while (pos < Params.size() && !IsBlank(Params[pos]))
            ++pos;
        return Params.substr(start, pos - start);
    };
    const TFtpString command = UpperCase(word());
    if (command == "HELP") {
        Answer = "214 Syntax: SITE CHMOD <mode> <file>";
        return;
    }
    if (command != "CHMOD") {
        Answer = Format("500 'SITE %s': command not understood.", Params);
        return;
    }
    const TFtpString mode = word();
    while (pos < Params.size() && IsBlank(Params[pos]))
        ++pos;
    const TFtpString name = Params.substr(pos);
    if (!IsOctalMode(mode) || name.empty()) {
        Answer = "501 Syntax error in parameter.";
        return;
    }
    const TFtpString path = BuildFilePath(Client, Client.Directory(), name);
    if (platform::fileExists(path) || PathExists(path))
        Answer = "200 SITE CHMOD command ok.";
    else
        Answer = Format("550 '%s': no such file or directory.", path);
}

} // namespace ftp
