// Login and session commands: USER, PASS, QUIT, NOOP, SYST, FEAT, OPTS, TYPE, MODE, STRU,
// OVER.

#include "ftp/commands/TransferPipelines.h"
#include "ftp/core/FtpServer.h"

#include "platform/RealPath.h"

#include <QTimer>

#include <algorithm>
#include <chrono>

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
    const int64_t wait = LoginWaitMs(LoginDelayKey(Client.PeerIp));
    if (wait <= 0) {
        Client.AnswerDelayed = !CheckPassword(Client, Answer);
        return;
    }
    // A refusal for this address is still due: the password is checked after it, so that
    // many sessions from one address cannot try passwords side by side.
    Client.AnswerDelayed = true;
    Client.PauseCommands();
    const int number = Client.ClientNumber;
    TFtpCtrlSocket* client = &Client;
    QTimer::singleShot(static_cast<int>(wait), this, [this, client, number] {
        if (FindClient(client, number) == nullptr)
            return;
        TFtpString answer;
        try {
            if (!CheckPassword(*client, answer))
                return; // the refusal's own timer answers and resumes
        } catch (const std::exception& e) {
            answer = TFtpString("501 ") + e.what();
        }
        SendAnswer(*client, answer);
        client->ResumeCommands();
    });
}

// True when Answer holds the reply; false when a refusal is to be sent later.
bool TFtpServer::CheckPassword(TFtpCtrlSocket& Client, TFtpString& Answer) {
    bool authenticated = true;
    TriggerAuthenticate(Client, Client.UserName, Client.PassWord, authenticated);
    if (!authenticated) {
        Client.FtpState = ftpcWaitingUserCode;
        DelayLoginRefusal(Client);
        return false;
    }
    // Logged in first: a home directory the directory rules refuse leaves the session
    // logged in with its previous directory, and the dispatcher answers 501.
    Client.FtpState = ftpcReady;
    Client.HomeRealPath = platform::realLocation(Client.HomeDir).value_or("");
    Client.SetDirectory(Client.HomeDir);
    Answer = Format("230 User %s logged in.", Client.UserName);
    return true;
}

namespace {

// Failures older than this, with their refusals sent, are forgotten.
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

int64_t TFtpServer::LoginWaitMs(const TFtpString& address) const {
    const auto it = loginFailures_.find(address);
    return it == loginFailures_.end() ? 0 : it->second.ReleaseAtMs - nowMs();
}

// A refused password is answered only later, by a timer, so passwords cannot be tried at
// network speed; meanwhile this session reads no further command and every other session is
// served as usual.
void TFtpServer::DelayLoginRefusal(TFtpCtrlSocket& Client) {
    static const TFtpString refusal = "530 Login incorrect.";
    const int64_t now = nowMs();
    if (loginFailures_.size() > FailureTableTrim) {
        std::erase_if(loginFailures_, [now](const auto& entry) {
            return entry.second.ReleaseAtMs <= now &&
                   now - entry.second.LastFailureMs > FailureMemoryMs;
        });
    }
    TLoginFailures& failures = loginFailures_[LoginDelayKey(Client.PeerIp)];
    if (now - failures.LastFailureMs > FailureMemoryMs && failures.ReleaseAtMs <= now)
        failures = {};
    ++failures.Count;
    failures.LastFailureMs = now;
    const int64_t cap = std::max(LoginFailureDelayMaxMs, LoginFailureDelayMs);
    int64_t delay = std::max(LoginFailureDelayMs, 0);
    for (int i = 1; i < failures.Count && delay < cap; ++i)
        delay *= 2;
    delay = std::min(delay, cap);
    failures.ReleaseAtMs = std::max(failures.ReleaseAtMs, now) + delay;

    Client.PauseCommands();
    const int number = Client.ClientNumber;
    TFtpCtrlSocket* client = &Client;
    QTimer::singleShot(static_cast<int>(failures.ReleaseAtMs - now), this, [this, client, number] {
        if (FindClient(client, number) == nullptr)
            return;
        SendAnswer(*client, refusal);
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
