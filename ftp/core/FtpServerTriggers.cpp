/*
 * Forwards server events to optional callback members. Each Trigger method calls its matching On
 * handler, passing the server itself first, then the client control socket and the event data; it
 * does nothing when no handler is set. Reference parameters such as Authenticated, Allowed,
 * Answer, Directory and FilePath are passed through untouched, so a handler may overwrite them.
 * When no handler is assigned, the value the caller stored beforehand stands as the outcome.
 * ReportNameLeftOut differs in that it returns early once the client's NamesLeftOutReported flag
 * is set.
 */
#include "ftp/core/FtpServer.h"

namespace ftp {

// Event triggers: each raises its event when a handler is assigned.

void TFtpServer::TriggerServerStart() {
    // Start and stop carry only the server reference, with no client or result parameters.
    if (OnStart)
        OnStart(*this);
}
void TFtpServer::TriggerServerStop() {
    if (OnStop)
        OnStop(*this);
}
// Authenticated is not reset here, so with no handler it keeps the caller's initial value.
void TFtpServer::TriggerAuthenticate(TFtpCtrlSocket& Client, const TFtpString& UserName,
                                     const TFtpString& Password, bool& Authenticated) {
    if (OnAuthenticate)
        OnAuthenticate(*this, Client, UserName, Password, Authenticated);
}
void TFtpServer::TriggerChangeDirectory(TFtpCtrlSocket& Client, const TFtpString& Directory,
                                        bool& Allowed) {
    if (OnChangeDirectory)
        OnChangeDirectory(*this, Client, Directory, Allowed);
}
void TFtpServer::TriggerMakeDirectory(TFtpCtrlSocket& Client, const TFtpString& Directory,
                                      bool& Allowed) {
    if (OnMakeDirectory)
        OnMakeDirectory(*this, Client, Directory, Allowed);
}
// Directory is a mutable reference, so the handler can replace or extend the listing text;
// Detailed is passed by value and is read-only to the handler.
void TFtpServer::TriggerBuildDirectory(TFtpCtrlSocket& Client, TFtpString& Directory,
                                       bool Detailed) {
    if (OnBuildDirectory)
        OnBuildDirectory(*this, Client, Directory, Detailed);
}
void TFtpServer::TriggerAlterDirectory(TFtpCtrlSocket& Client, TFtpString& Directory,
                                       bool Detailed) {
    if (OnAlterDirectory)
        OnAlterDirectory(*this, Client, Directory, Detailed);
}
// Answer is passed by reference, so the handler can rewrite the reply before it goes to the
// client.
void TFtpServer::TriggerSendAnswer(TFtpCtrlSocket& Client, TFtpString& Answer) {
    if (OnAnswerToClient)
        OnAnswerToClient(*this, Client, Answer);
}
void TFtpServer::TriggerClientConnect(TFtpCtrlSocket& Client, int AError) {
    if (OnClientConnect)
        OnClientConnect(*this, Client, AError);
}
void TFtpServer::TriggerClientDisconnect(TFtpCtrlSocket& Client, int AError) {
    if (OnClientDisconnect)
        OnClientDisconnect(*this, Client, AError);
}
// Keyword, Params and Answer are all mutable, letting a handler rewrite the command or supply a
// reply.
void TFtpServer::TriggerClientCommand(TFtpCtrlSocket& Client, TFtpString& Keyword,
                                      TFtpString& Params, TFtpString& Answer) {
    if (OnClientCommand)
        OnClientCommand(*this, Client, Keyword, Params, Answer);
}
// Store and retrieve session hooks pass the data socket and an error code; AError is forwarded as
// received and is not checked here.
void TFtpServer::TriggerStorSessionConnected(TFtpCtrlSocket& Client, net::Socket& Data,
                                             int AError) {
    if (OnStorSessionConnected)
        OnStorSessionConnected(*this, Client, Data, AError);
}
void TFtpServer::TriggerStorSessionClosed(TFtpCtrlSocket& Client, net::Socket& Data, int AError) {
    if (OnStorSessionClosed)
        OnStorSessionClosed(*this, Client, Data, AError);
}
// The Validate triggers share one shape: FilePath is mutable and Allowed is left as the caller
// preset it unless the handler changes it.
void TFtpServer::TriggerValidatePut(TFtpCtrlSocket& Client, TFtpString& FilePath, bool& Allowed) {
    if (OnValidatePut)
        OnValidatePut(*this, Client, FilePath, Allowed);
}
void TFtpServer::TriggerValidateSize(TFtpCtrlSocket& Client, TFtpString& FilePath, bool& Allowed) {
    if (OnValidateSize)
        OnValidateSize(*this, Client, FilePath, Allowed);
}
void TFtpServer::TriggerValidateDele(TFtpCtrlSocket& Client, TFtpString& FilePath, bool& Allowed) {
    if (OnValidateDele)
        OnValidateDele(*this, Client, FilePath, Allowed);
}
void TFtpServer::TriggerValidateRmd(TFtpCtrlSocket& Client, TFtpString& FilePath, bool& Allowed) {
    if (OnValidateRmd)
        OnValidateRmd(*this, Client, FilePath, Allowed);
}
void TFtpServer::TriggerValidateRnFr(TFtpCtrlSocket& Client, TFtpString& FilePath, bool& Allowed) {
    if (OnValidateRnFr)
        OnValidateRnFr(*this, Client, FilePath, Allowed);
}
void TFtpServer::TriggerValidateRnTo(TFtpCtrlSocket& Client, TFtpString& FilePath, bool& Allowed) {
    if (OnValidateRnTo)
        OnValidateRnTo(*this, Client, FilePath, Allowed);
}
void TFtpServer::TriggerRetrSessionConnected(TFtpCtrlSocket& Client, net::Socket& Data,
                                             int AError) {
    if (OnRetrSessionConnected)
        OnRetrSessionConnected(*this, Client, Data, AError);
}
void TFtpServer::TriggerRetrSessionClosed(TFtpCtrlSocket& Client, net::Socket& Data, int AError) {
    if (OnRetrSessionClosed)
        OnRetrSessionClosed(*this, Client, Data, AError);
}
void TFtpServer::TriggerValidateGet(TFtpCtrlSocket& Client, TFtpString& FilePath, bool& Allowed) {
    if (OnValidateGet)
        OnValidateGet(*this, Client, FilePath, Allowed);
}
// Buf and Len are forwarded without any length check or copy; the handler sees exactly the
// caller's buffer.
void TFtpServer::TriggerStorDataAvailable(TFtpCtrlSocket& Client, net::Socket& Data,
                                          const char* Buf, int Len, int AError) {
    if (OnStorDataAvailable)
        OnStorDataAvailable(*this, Client, Data, Buf, Len, AError);
}
void TFtpServer::TriggerRetrDataSent(TFtpCtrlSocket& Client, net::Socket& Data, int AError) {
    if (OnRetrDataSent)
        OnRetrDataSent(*this, Client, Data, AError);
}
// FileName is both input and output, and is left as given when no handler is assigned.
void TFtpServer::TriggerGetUniqueFileName(TFtpCtrlSocket& Client, TFtpString& FileName) {
    if (OnGetUniqueFileName)
        OnGetUniqueFileName(*this, Client, FileName);
}
// The result goes only into NewFileName; with no handler that string keeps whatever the caller put
// in it.
void TFtpServer::TriggerBuildFilePath(TFtpCtrlSocket& Client, const TFtpString& Directory,
                                      const TFtpString& FileName, TFtpString& NewFileName) {
    if (OnBuildFilePath)
        OnBuildFilePath(*this, Client, Directory, FileName, NewFileName);
}
void TFtpServer::TriggerValidateMfmt(TFtpCtrlSocket& Client, TFtpString& FilePath, bool& Allowed) {
    if (OnValidateMfmt)
        OnValidateMfmt(*this, Client, FilePath, Allowed);
}
// Md5Sum and Allowed are outputs the handler may fill; they are not cleared beforehand.
void TFtpServer::TriggerCalculateMd5(TFtpCtrlSocket& Client, TFtpString& FilePath,
                                     TFtpString& Md5Sum, bool& Allowed) {
    if (OnCalculateMd5)
        OnCalculateMd5(*this, Client, FilePath, Md5Sum, Allowed);
}
void TFtpServer::TriggerMd5Calculated(TFtpCtrlSocket& Client, const TFtpString& FilePath,
                                      const TFtpString& Md5Sum) {
    if (OnMd5Calculated)
        OnMd5Calculated(*this, Client, FilePath, Md5Sum);
}
void TFtpServer::ReportNameLeftOut(TFtpCtrlSocket& Client, const TFtpString& LocalPath) {
    // Once the flag is set, every later call for this client returns here, so the event fires at
    // most once until something clears the flag.
    if (Client.NamesLeftOutReported)
        return;
    // The flag is set before the handler check, so the one report is used up even when no handler
    // is assigned, and a handler that calls back in returns early.
    Client.NamesLeftOutReported = true;
    if (OnNameLeftOut)
        OnNameLeftOut(*this, Client, LocalPath);
}

} // namespace ftp
