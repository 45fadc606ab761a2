// The account check through the window's edits, and the log entries of a login, with a
// real client against the window's server.

#include "tests/app/WindowFixture.h"

#include "controls/VantDirectoryEdit.h"
#include "controls/VantEdit.h"
#include "controls/VantRichEdit.h"
#include "platform/Machine.h"
#include "tests/support/EventLoop.h"
#include "tests/support/RawFtpClient.h"
#include "tests/support/TestServer.h"

#include <QTemporaryDir>

namespace windowtest {
namespace {

// Fixture for login tests: each test points the window's folder edit at a fresh temporary
// directory, then enables the server and connects a raw client to it.
class AccountTest : public WindowTest {
protected:
    void SetUp() override {
        Start();
        ASSERT_TRUE(root_.isValid());
        // The folder text is set before any Enable, so the server started by the Start button
        // serves this temporary directory.
        Form().VantJvDirectoryEditQX->setText(Local());
    }
    // The temporary folder as a local path, without a trailing backslash.
    QString Local() const {
        return QString::fromStdString(testsupport::localPathOf(root_.path().toStdString()));
    }
    void Enable(const QString& user, const QString& password) {
        Form().VantEditUsername->setText(user);
        Form().VantEditPassword->setText(password);
        Form().FtpServerQX().LoginFailureDelayMs = 0; // refusals need no waiting here
        // The Start button toggles the server: here it enables it, and clicking again disables it,
        // as StartAndClientEntriesAreWritten does.
        Form().VantButtonStart->click();
        ASSERT_TRUE(Form().FtpServerQX().IsListening());
        ASSERT_TRUE(client_.connect(Form().FtpServerQX().ListenPort()));
        // Reading the greeting here keeps the client's replies in step with its commands, so the
        // first cmd reply belongs to USER.
        ASSERT_EQ(client_.readReply(), "220 Tessaro FTP Server ready.");
    }
    // USER and PASS; the PASS reply.
    std::string Login(const std::string& user, const std::string& password) {
        client_.cmd("USER " + user);
        return client_.cmd("PASS " + password);
    }

    QTemporaryDir root_;
    testsupport::RawFtpClient client_;
};

// Case, length and empty fields all count: a login is accepted only on an exact match or on one
// that matches after trimming.
TEST_F(AccountTest, NamesAndPasswordsAreComparedExactly) {
    struct Row {
        const char* configuredUser;
        const char* configuredPassword;
        const char* user;
        const char* password;
        bool accepted;
    };
    const std::vector<Row> rows = {
        {"QX", "zq", "QX", "zq", true},
        {"QX", "zq", "qx", "zq", false},
        {"QX", "zq", "QX", "ZQ", false},
        {"QX", "zq", "QX", "", false},
        {"QX", "zq", "QXX", "zq", false},
        {"", "", "", "", true},
        {"", "", "QX", "", false},
        {"", "", "", "zq", false},
        {"QX", "zq", "  QX  ", "zq  ", true}, // the engine trims before the check
    };
    // Each row gets a fresh window and client, so one row's account or connection never carries
    // into the next; the folder is set again because SetUp does not run for the new window.
    for (const Row& row : rows) {
        form_.reset();
        client_ = {};
        Start();
        Form().VantJvDirectoryEditQX->setText(Local());
        Enable(QString::fromLatin1(row.configuredUser),
               QString::fromLatin1(row.configuredPassword));
        const std::string reply = Login(row.user, row.password);
        // Only the three-digit code is compared; the failure message names the row and the full
        // reply.
        EXPECT_EQ(reply.substr(0, 3), row.accepted ? "230" : "530")
            << "'" << row.user << "'/'" << row.password << "' against '" << row.configuredUser
            << "'/'" << row.configuredPassword << "': " << reply;
    }
}

// The session's home directory is the edit's text unchanged, with no trailing backslash added.
TEST_F(AccountTest, HomeDirIsTheFolderTextVerbatim) {
    Enable(QStringLiteral("QX"), QStringLiteral("zq"));
    ASSERT_EQ(Login("QX", "zq").substr(0, 3), "230");
    ASSERT_EQ(Form().FtpServerQX().ClientCount(), 1);
    // ClientAt(0) is the only session, as the count check above ensures.
    EXPECT_EQ(Form().FtpServerQX().ClientAt(0)->HomeDir, Local().toStdString());
    EXPECT_FALSE(Local().endsWith(QLatin1Char('\\')));
}

// A folder typed with forward slashes is the folder the system reads: clients get it with
// backslashes, not as a name below their previous folder.
TEST_F(AccountTest, AFolderWithForwardSlashesIsServedAsTheSystemReadsIt) {
    QString typed = Local();
    typed.replace(QLatin1Char('\\'), QLatin1Char('/'));
    Form().VantJvDirectoryEditQX->setText(typed);
    Enable(QStringLiteral("QX"), QStringLiteral("zq"));
    ASSERT_EQ(Login("QX", "zq").substr(0, 3), "230");
    ASSERT_EQ(Form().FtpServerQX().ClientCount(), 1);
    EXPECT_EQ(Form().FtpServerQX().ClientAt(0)->Directory(), Local().toStdString() + "\\");
    EXPECT_EQ(client_.cmd("CWD /"),
              "250 CWD command successful. \"" + typed.toStdString() + "/\" is current directory.");
}

// Checks the three entries after the PASS command line, in order, and that the OK line is green
// (0, 128, 0).
TEST_F(AccountTest, ASuccessfulLoginWritesItsEntriesInOrder) {
    Enable(QStringLiteral("QX"), QStringLiteral("zq"));
    const std::string reply = Login("QX", "zq");
    ASSERT_EQ(reply.substr(0, 3), "230");
    const int pass = FindLine(QStringLiteral("Client-Command: PASS zq"));
    ASSERT_GE(pass, 0);
    const QStringList lines = LogLines();
    // The run of spaces before Password: is part of the expected text.
    EXPECT_EQ(lines.value(pass + 1), QStringLiteral("Login Username:QX      Password:zq"));
    EXPECT_EQ(lines.value(pass + 2), QStringLiteral("Authentication OK"));
    EXPECT_EQ(Form().VantJvRichEditLog->LineColor(pass + 2), QColor(0, 128, 0));
    // The full reply, code included, is logged after the verdict.
    EXPECT_EQ(lines.value(pass + 3),
              QStringLiteral("Answer to client: ") + QString::fromStdString(reply));
}

// A refusal logs its failure line once, in red (255, 0, 0), between the login line and the 530
// reply.
TEST_F(AccountTest, AFailedLoginWritesOneRedFailureLine) {
    Enable(QStringLiteral("QX"), QStringLiteral("zq"));
    ASSERT_EQ(Login("QX", "wrong").substr(0, 3), "530");
    const int login = FindLine(QStringLiteral("Login Username:QX      Password:wrong"));
    ASSERT_GE(login, 0);
    const QStringList lines = LogLines();
    EXPECT_EQ(lines.value(login + 1), QStringLiteral("Authentication failed!"));
    EXPECT_EQ(Form().VantJvRichEditLog->LineColor(login + 1), QColor(255, 0, 0));
    // Counting makes sure no second failure line was written anywhere else in the log.
    EXPECT_EQ(lines.count(QStringLiteral("Authentication failed!")), 1);
    EXPECT_EQ(lines.value(login + 2), QStringLiteral("Answer to client: 530 Login incorrect."));
}

// After Enable, the start line is followed by computer, user and workgroup lines filled from the
// platform queries, and the client's connect is logged; disabling then logs the disconnect and the
// stop.
TEST_F(AccountTest, StartAndClientEntriesAreWritten) {
    Enable(QStringLiteral("QX"), QStringLiteral("zq"));
    const QStringList lines = LogLines();
    const int started = FindLine(QStringLiteral("Tessaro FTP-Server V1.2.0.0 started"));
    ASSERT_GE(started, 0);
    EXPECT_EQ(lines.value(started + 1),
              QStringLiteral("Computer name: ") + QString::fromStdString(platform::computerName()));
    EXPECT_EQ(lines.value(started + 2),
              QStringLiteral("Local User name: ") + QString::fromStdString(platform::userName()));
    EXPECT_EQ(lines.value(started + 3),
              QStringLiteral("Workgroup: ") + QString::fromStdString(platform::workgroup()));
    EXPECT_GE(FindLine(QStringLiteral("127.0.0.1 connected")), 0);

    Form().VantButtonStart->click(); // disable: the client is disconnected
    // The disconnect and stop lines arrive through the event loop, so the loop is pumped until
    // each one appears rather than the log being read at once.
    EXPECT_TRUE(testsupport::pumpUntil(
        [&] { return FindLine(QStringLiteral("127.0.0.1 disconnected")) >= 0; }));
    EXPECT_TRUE(testsupport::pumpUntil(
        [&] { return FindLine(QStringLiteral("Tessaro FTP-Server stopped")) >= 0; }));
}

} // namespace
} // namespace windowtest
