// Login and session commands: USER, PASS, QUIT, NOOP, SYST, FEAT, OPTS, TYPE, MODE, STRU,
// OVER.

#include "ftp/commands/TransferPipelines.h"
#include "ftp/core/FtpServer.h"

#include "platform/RealPath.h"

#include <QTimer>

#include <algorithm>
#include <chrono>
#include <climits>

namespace ftp {

void TFtpServer::CommandUSER(TFtpCtrlSocket& Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    Client.CommandKind = ftpcUSER;
    Client.UserName = Trim(Params);
    Client.FtpState = ftpcWaitingPassword;
    Answer = Format("331 Password required for %s.", Client.UserName);
}

void TFtpServer::CommandPASS(TFtpCtrlSocket& Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    if (Client.FtpState != ftpcWaitingPassword) {
        Answer = "503 Login with USER first.";
        return;
    }
    Client.CommandKind = ftpcPASS;
    Client.PassWord = Trim(Params);
    const bool accepted = CheckPassword(Client, Answer);
    const int64_t delay = LoginAnswerDelayMs(LoginDelayKey(Client.PeerIp), accepted);
    if (delay > 0)
        DelayLoginAnswer(Client, Answer, delay);
}

// True when the password was accepted; Answer holds the reply either way.
bool TFtpServer::CheckPassword(TFtpCtrlSocket& Client, TFtpString& Answer) {
    bool authenticated = true;
    TriggerAuthenticate(Client, Client.UserName, Client.PassWord, authenticated);
    if (!authenticated) {
        Client.FtpState = ftpcWaitingUserCode;
        Answer = "530 Login incorrect.";
        return false;
    }
    // Logged in first: a home directory the directory rules refuse leaves the session
    // logged in with its previous directory, answered as the dispatcher answers errors.
    Client.FtpState = ftpcReady;
    try {
        Client.HomeRealPath = platform::realLocation(Client.HomeDir).value_or("");
        Client.SetDirectory(Client.HomeDir);
        Answer = Format("230 User %s logged in.", Client.UserName);
    } catch (const std::exception& e) {
        Answer = TFtpString("501 ") + e.what();
    }
    return true;
}

namespace {

// Failures older than this are forgotten.
constexpr int64_t FailureMemoryMs = 60 * 1000;
// Beyond this many addresses with failures, the forgotten ones are dropped.
constexpr std::size_t FailureTableTrim = 1024;

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// Refusals are counted per client machine: an IPv4 address, or the /64 network of an IPv6
// one, since a single machine may take any number of addresses of its network (RFC 4941
// temporary addresses, or simply more of them), and its guesses must not escape the delay.
TFtpString TFtpServer::LoginDelayKey(const net::IpAddress& peer) {
    if (!peer.isV6())
        return peer.toString();
    const auto& b = peer.bytes();
    TFtpString key = "v6:";
    static const char hex[] = "0123456789abcdef";
    for (std::size_t i = 0; i < 8; ++i) {
        key += hex[b[i] >> 4];
        key += hex[b[i] & 15];
    }
    return key;
}

int64_t TFtpServer::LoginFailureDelay(int failures) const {
    const int64_t cap = std::max(LoginFailureDelayMaxMs, LoginFailureDelayMs);
    int64_t delay = std::max(LoginFailureDelayMs, 0);
    if (failures <= 0 || delay <= 0)
        return 0;
    for (int i = 1; i < failures && delay < cap; ++i)
        delay *= 2;
    return std::min(delay, cap);
}

// Every answer to a password from an address with recent refusals waits, the right password's
// as long as a wrong one would have, so that a client cannot tell a refusal by its answer not
// coming at once. Each wait is counted from the session's own PASS and never exceeds the cap,
// whatever the address's other sessions do: guesses are slowed, the right password never
// locked out. Passwords from other addresses wait for nothing.
int64_t TFtpServer::LoginAnswerDelayMs(const TFtpString& address, bool accepted) {
    const int64_t now = nowMs();
    if (loginFailures_.size() > FailureTableTrim) {
        std::erase_if(loginFailures_, [now](const auto& entry) {
            return now - entry.second.LastFailureMs > FailureMemoryMs;
        });
    }
    int recent = 0;
    if (const auto it = loginFailures_.find(address); it != loginFailures_.end()) {
        if (now - it->second.LastFailureMs <= FailureMemoryMs)
            recent = it->second.Count;
        if (accepted || recent == 0)
            loginFailures_.erase(it); // the right password clears what its address did before
    }
    if (accepted)
        return LoginFailureDelay(recent);
    TLoginFailures& failures = loginFailures_[address];
    failures.Count = recent < INT_MAX ? recent + 1 : recent;
    failures.LastFailureMs = now;
    return LoginFailureDelay(failures.Count);
}

// The answer goes out later, by a timer; meanwhile this session reads no further command and
// every other session is served as usual.
void TFtpServer::DelayLoginAnswer(TFtpCtrlSocket& Client, TFtpString& Answer, int64_t delayMs) {
    Client.AnswerDelayed = true;
    Client.PauseCommands();
    const int number = Client.ClientNumber;
    TFtpCtrlSocket* client = &Client;
    // Precise: a coarse timer may fire a twentieth of the delay early.
    QTimer::singleShot(static_cast<int>(delayMs), Qt::PreciseTimer, this,
                       [this, client, number, answer = std::move(Answer)] {
                           if (FindClient(client, number) == nullptr)
                               return;
                           SendAnswer(*client, answer);
                           client->ResumeCommands();
                       });
}

// Connections that never log in would hold descriptors and client places for good.
void TFtpServer::ArmLoginTimeout(TFtpCtrlSocket& Client) {
    if (LoginTimeoutMs <= 0)
        return;
    Client.LoginDeadlineMs = nowMs() + LoginTimeoutMs;
    if (!loginSweep_.isActive())
        loginSweep_.start(std::clamp(LoginTimeoutMs / 4, 10, 1000));
}

void TFtpServer::SweepLoginTimeouts() {
    const int64_t now = nowMs();
    bool waiting = false;
    // Closing a session only posts its end, so the list stays as it is during the loop.
    for (const auto& owned : ClientList) {
        TFtpCtrlSocket& client = *owned;
        if (client.LoginDeadlineMs == 0)
            continue;
        if (client.FtpState == ftpcReady) {
            client.LoginDeadlineMs = 0; // logged in: no idle timeout from now on
            continue;
        }
        if (now < client.LoginDeadlineMs) {
            waiting = true;
            continue;
        }
        client.LoginDeadlineMs = 0;
        if (client.state() != net::wsConnected)
            continue;
        if (!client.allSent()) {
            client.close(); // it does not read its replies: the 421 would never go out
            continue;
        }
        SendAnswer(client, "421 Login timeout.");
        PostMsg(MsgCloseRequest(), client);
    }
    if (!waiting)
        loginSweep_.stop();
}

void TFtpServer::CommandQUIT(TFtpCtrlSocket& Client, TFtpString&, TFtpString&, TFtpString& Answer) {
    Client.CommandKind = ftpcQUIT;
    // A transfer still open ends first, with its own final reply; the goodbye follows it
    // (FinishTransfer sends it and closes). An upload succeeds only if its client ended the
    // data before the QUIT (what has arrived is taken first): the part of a file that a
    // client quitting half-way sent must not take the file's place.
    const TTransferState state = Client.Transfer.State;
    const bool upload = Client.Transfer.IsUpload();
    if ((state == TTransferState::Ending && !upload) || (upload && state != TTransferState::None))
        EndTransfer(*this, Client, "QUIT before the client closed the data connection");
    if (Client.Transfer.State == TTransferState::Running) {
        SettleTransfer(*this, Client);
        if (Client.Transfer.State == TTransferState::Running) {
            Client.QuitPending = true;
            Client.AnswerDelayed = true;
            Client.PauseCommands();
            return;
        }
    }
    Answer = "221 Goodbye.";
    PostMsg(MsgCloseRequest(), Client);
}

void TFtpServer::CommandNOOP(TFtpCtrlSocket& Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    Client.CommandKind = ftpcNOOP;
    Answer = Format("200 Ok. Parameter was '%s'.", Params);
}

void TFtpServer::CommandSYST(TFtpCtrlSocket& Client, TFtpString&, TFtpString&, TFtpString& Answer) {
    if (!CheckLoggedIn(Client, Answer))
        return;
    Client.CommandKind = ftpcSYST;
    Answer = "215 UNIX Type: L8 Dozarore Zividovuz Adere";
}

// The same list before the login as after it (RFC 2389): clients ask before they log in and
// choose how to go on by it.
void TFtpServer::CommandFEAT(TFtpCtrlSocket& Client, TFtpString&, TFtpString&, TFtpString& Answer) {
    Client.CommandKind = ftpcFEAT;
    try {
        Answer = "211-Extensions supported:\r\n"
                 "  SIZE\r\n"
                 "  EPRT\r\n"
                 "  EPSV\r\n"
                 "  REST STREAM\r\n"
                 "  MDTM\r\n"
                 "  MDTM YYYYMMDDHHMMSS[+-TZ] filename\r\n"
                 "  MLST size*;type*;perm*;create*;modify*;\r\n"
                 "  MFMT\r\n"
                 "  MD5\r\n"
                 "  TVFS\r\n"
                 "  UTF8\r\n"
                 "211 END";
    } catch (const std::exception&) {
        Answer = "211 No-Features";
    }
}

// Names in UTF-8 for the clients that ask (before or after login); the others keep the
// system's ANSI code page, as consoles expect.
void TFtpServer::CommandOPTS(TFtpCtrlSocket& Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    Client.CommandKind = ftpcOPTS;
    const TFtpString option = UpperCase(Trim(Params));
    if (option == "UTF8 ON" || option == "UTF8") {
        Client.Utf8Names = true;
        Answer = "200 UTF8 set to on";
    } else if (option == "UTF8 OFF") {
        Client.Utf8Names = false;
        Answer = "200 UTF8 set to off";
    } else {
        Answer = Format("501 OPTS: option '%s' not understood.", Params);
    }
}

void TFtpServer::CommandTYPE(TFtpCtrlSocket& Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    if (!CheckLoggedIn(Client, Answer))
        return;
    Client.CommandKind = ftpcTYPE;
    const TFtpString type = UpperCase(Trim(Params));
    if (type == "A" || type == "A N" || type == "I")
        Answer = Format("200 Type set to %s.", Params);
    else
        Answer = Format("500 'TYPE %s': command not understood.", Params);
}

void TFtpServer::CommandMODE(TFtpCtrlSocket& Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    if (!CheckLoggedIn(Client, Answer))
        return;
    if (Params.empty())
        Answer = "501 Missing argument for MODE";
    else if (Params == "S" || Params == "s")
        Answer = "200 MODE Ok";
    else
        Answer = "502 MODE other than S not supported";
}

void TFtpServer::CommandSTRU(TFtpCtrlSocket& Client, TFtpString&, TFtpString& Params,
                             TFtpString& Answer) {
    Client.CommandKind = ftpcSTRU;
    Answer = Format("200 Ok. STRU parameter '%s' ignored.", Params);
}

// Also dispatched by line assembly for a line that does not fit the receive buffer.
void TFtpServer::CommandOVER(TFtpCtrlSocket& Client, TFtpString&, TFtpString&, TFtpString& Answer) {
    Client.shutdown(net::ShutdownReceive);
    char discard[1024];
    while (Client.receive(discard, sizeof discard) > 0) {
    }
    Answer = "500 Command too long";
    PostMsg(MsgCloseRequest(), Client);
}

} // namespace ftp
