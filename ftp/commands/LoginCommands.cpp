// Login and session commands: USER, PASS, QUIT, NOOP, SYST, FEAT, TYPE, MODE, STRU, OVER.

#include "ftp/commands/TransferPipelines.h"
#include "ftp/core/FtpServer.h"

#include <QTimer>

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
    bool authenticated = true;
    TriggerAuthenticate(Client, Client.UserName, Client.PassWord, authenticated);
    if (authenticated) {
        // Logged in first: a home directory the directory rules refuse leaves the session
        // logged in with its previous directory, and the dispatcher answers 501.
        Client.FtpState = ftpcReady;
        Client.SetDirectory(Client.HomeDir);
        Answer = Format("230 User %s logged in.", Client.UserName);
    } else {
        Client.FtpState = ftpcWaitingUserCode;
        DelayLoginRefusal(Client);
    }
}

// A refused password is answered only after LoginFailureDelayMs, by a timer, so passwords
// cannot be tried at network speed; meanwhile this session reads no further command and
// every other session is served as usual.
void TFtpServer::DelayLoginRefusal(TFtpCtrlSocket& Client) {
    static const TFtpString refusal = "530 Login incorrect.";
    Client.AnswerDelayed = true;
    Client.PauseCommands();
    const int number = Client.ClientNumber;
    TFtpCtrlSocket* client = &Client;
    QTimer::singleShot(LoginFailureDelayMs, this, [this, client, number] {
        if (FindClient(client, number) == nullptr)
            return;
        SendAnswer(*client, refusal);
        client->ResumeCommands();
    });
}

void TFtpServer::CommandQUIT(TFtpCtrlSocket& Client, TFtpString&, TFtpString&, TFtpString& Answer) {
    Client.CommandKind = ftpcQUIT;
    // A transfer whose data is moving ends first, with its own final reply; the goodbye
    // follows it (FinishTransfer sends it and closes).
    const TTransferState state = Client.Transfer.State;
    if (state == TTransferState::Ending && !Client.Transfer.IsUpload())
        EndTransfer(*this, Client, "QUIT before the client closed the data connection");
    if (state == TTransferState::Running ||
        (state == TTransferState::Waiting && Client.Transfer.IsUpload())) {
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

void TFtpServer::CommandFEAT(TFtpCtrlSocket& Client, TFtpString&, TFtpString&, TFtpString& Answer) {
    if (!CheckLoggedIn(Client, Answer))
        return;
    Client.CommandKind = ftpcFEAT;
    try {
        Answer = "211-Extensions supported:\r\n"
                 "  SIZE\r\n"
                 "  REST STREAM\r\n"
                 "  MDTM\r\n"
                 "  MDTM YYYYMMDDHHMMSS[+-TZ] filename\r\n"
                 "  MLST size*;type*;perm*;create*;modify*;\r\n"
                 "  MFMT\r\n"
                 "  MD5\r\n"
                 "  TVFS\r\n"
                 "211 END";
    } catch (const std::exception&) {
        Answer = "211 No-Features";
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
