// The settings across two runs of the program: changed in the first run, closed from the tray
// menu, back in the second one, which then enables the server and hides by itself.

#include "app/FormMain.h"
#include "app/LocalPath.h"
#include "app/Program.h"
#include "app/TrayIcon.h"
#include "controls/VantButton.h"
#include "controls/VantCheckBox.h"
#include "controls/VantDirectoryEdit.h"
#include "controls/VantEdit.h"
#include "tests/support/EventLoop.h"
#include "tests/support/RawFtpClient.h"
#include "tests/support/RawSocket.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <random>

namespace {

struct SecondRun {
    QString Username, Password;
    bool AutoEnable = false, RunMinimized = false;
    int FtpRootImageIndex = -1;
    bool Listening = false;
    bool HiddenOrMinimized = false;
};

// Runs the program over the file; `act` runs once the start-up step is done, and then the
// tray menu's "Close" ends the run.
int runProgram(const QString& ini, const std::function<void(app::TFormMain&)>& act) {
    return app::RunProgram(ini, [&act](app::TFormMain& form) {
        form.FtpServerQX().Port = "0";
        auto* poll = new QTimer(&form);
        QObject::connect(poll, &QTimer::timeout, &form, [&form, &act, poll] {
            if (!form.StartupDone())
                return;
            poll->stop();
            act(form);
            form.JvTrayIcon1().CloseItem().trigger();
        });
        poll->start(10);
    });
}

TEST(SettingsRoundTripTest, SettingsComeBackAndTheSecondRunStartsByItself) {
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("Tessaroftp.INI"));

    EXPECT_EQ(runProgram(ini,
                         [](app::TFormMain& form) {
                             form.VantEditUsername->setText(QStringLiteral("console"));
                             form.VantEditPassword->setText(QStringLiteral("secret"));
                             form.VantCheckBoxAutoEnable->setChecked(true);
                             form.VantCheckBoxRunMinimized->setChecked(true);
                             form.VantButtonFTPRoot->click();
                             // Start-up options act only at the next start.
                             EXPECT_FALSE(form.FtpServerQX().IsListening());
                         }),
              0);
    ASSERT_TRUE(QFile::exists(ini));

    SecondRun second;
    EXPECT_EQ(runProgram(ini,
                         [&second](app::TFormMain& form) {
                             second.Username = form.VantEditUsername->text();
                             second.Password = form.VantEditPassword->text();
                             second.AutoEnable = form.VantCheckBoxAutoEnable->isChecked();
                             second.RunMinimized = form.VantCheckBoxRunMinimized->isChecked();
                             second.FtpRootImageIndex = form.VantButtonFTPRoot->ImageIndex();
                             second.Listening = form.FtpServerQX().IsListening();
                             second.HiddenOrMinimized = !form.isVisible() || form.isMinimized();
                         }),
              0);
    EXPECT_EQ(second.Username, "console");
    EXPECT_EQ(second.Password, "secret");
    EXPECT_TRUE(second.AutoEnable);
    EXPECT_TRUE(second.RunMinimized);
    EXPECT_EQ(second.FtpRootImageIndex, 2);
    EXPECT_TRUE(second.Listening);
    EXPECT_TRUE(second.HiddenOrMinimized);
}

// A copy of the executable in a folder of its own, so that its settings file is there, run on
// the offscreen platform with the per-user colour table in that folder too.
class ProgramCopy {
public:
    explicit ProgramCopy(const QTemporaryDir& dir)
        : exe_(dir.filePath(QStringLiteral("tessaro-ftp"))) {
        copied_ = QFile::copy(QStringLiteral(TESSARO_FTP_EXECUTABLE), exe_);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
        process_.setProcessEnvironment(env);
        process_.setWorkingDirectory(QDir::tempPath()); // the current directory plays no part
    }
    bool Copied() const { return copied_; }
    bool Start() {
        process_.start(exe_, {});
        return process_.waitForStarted();
    }
    // Ends it as the tray's "Close" does; true when it ended in order with code 0.
    bool End() {
        process_.terminate();
        return process_.waitForFinished(15000) && process_.exitStatus() == QProcess::NormalExit &&
               process_.exitCode() == 0;
    }

private:
    QString exe_;
    bool copied_ = false;
    QProcess process_;
};

// A port the program can listen on a moment later: one below the systems' ranges of ports
// for outgoing connections (from 32768 on Linux, 49152 on Windows), so that no connection of
// a test running beside this one is given it meanwhile.
int freePort() {
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> below(20000, 32000);
    for (int attempt = 0; attempt < 100; ++attempt) {
        testsupport::RawSocket probe;
        const int port = below(random);
        if (probe.listenOn("0.0.0.0", port) == port)
            return port;
    }
    return -1;
}

QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The folder and the account chosen in the window in one run are what the executable serves
// in the next, with auto enable; the name and the password hold characters outside Latin-1.
TEST(SettingsRoundTripTest, TheChosenFolderAndAccountAreServedAfterARestart) {
    QTemporaryDir dir;
    ProgramCopy program(dir);
    ASSERT_TRUE(program.Copied());
    const int port = freePort();
    ASSERT_GT(port, 0);
    const QString ini = dir.filePath(QStringLiteral("Tessaroftp.INI"));
    {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Tessaroftp]\r\nPort=" + QByteArray::number(port) + "\r\n");
    }
    const QString shows = dir.filePath(QStringLiteral("Shows €"));
    ASSERT_TRUE(QDir().mkpath(shows));
    {
        QFile f(QDir(shows).filePath(QStringLiteral("cue.txt")));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("hello");
    }
    const QString user = QStringLiteral("Jürgen€");
    const QString password = QStringLiteral("Ω-zq");
    const QString folder = app::ToLocalPath(shows);

    EXPECT_EQ(runProgram(ini,
                         [&](app::TFormMain& form) {
                             form.VantEditUsername->setText(user);
                             form.VantEditPassword->setText(password);
                             form.VantJvDirectoryEditQX->setText(folder);
                             form.VantCheckBoxAutoEnable->setChecked(true);
                         }),
              0);

    ASSERT_TRUE(program.Start());
    testsupport::RawFtpClient client;
    const bool connected = testsupport::pumpUntil(
        [&] {
            client = testsupport::RawFtpClient();
            return client.connect(port);
        },
        15000);
    ASSERT_TRUE(connected);
    EXPECT_EQ(client.readReply(), "220 Tessaro FTP Server ready.");
    EXPECT_TRUE(client.login(user.toStdString(), password.toStdString()));
    EXPECT_EQ(client.cmd("SIZE cue.txt"), "213 5");
    client.cmd("QUIT");
    EXPECT_TRUE(program.End());

    // The program's own write keeps them too.
    const QByteArray content = readFile(ini);
    EXPECT_TRUE(content.contains("\r\nVantEditUsername_Text=" + user.toUtf8() + "\r\n"));
    EXPECT_TRUE(content.contains("\r\nVantEditPassword_Text=" + password.toUtf8() + "\r\n"));
    EXPECT_TRUE(content.contains("\r\nVantJvDirectoryEditQX_Text=" + folder.toUtf8() + "\r\n"));
}

// The executable itself, copied into a folder of its own so that its settings file is there.
TEST(SettingsRoundTripTest, TheProgramListensOnTheConfiguredPortAndKeepsTheKey) {
    QTemporaryDir dir;
    const QString exe = dir.filePath(QStringLiteral("tessaro-ftp"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(TESSARO_FTP_EXECUTABLE), exe));
    const int port = freePort();
    ASSERT_GT(port, 0);
    const QString ini = dir.filePath(QStringLiteral("Tessaroftp.INI"));
    {
        QFile f(ini);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Tessaroftp]\r\nPort=" + QByteArray::number(port) +
                "\r\n\r\n[FormMain]\r\nVantCheckBoxAutoEnable_Checked=TRUE\r\n"
                "VantCheckBoxRunMinimized_Checked=TRUE\r\nVantEditUsername_Text=console\r\n");
    }

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The per-user colour table goes into the test's folder, not the home folder.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.filePath(QStringLiteral("config")));
    program.setProcessEnvironment(env);
    program.setWorkingDirectory(QDir::tempPath()); // the current directory plays no part
    program.start(exe, {});
    ASSERT_TRUE(program.waitForStarted());

    testsupport::RawSocket client;
    const bool connected = testsupport::pumpUntil(
        [&] {
            client = testsupport::RawSocket();
            return client.connectTo("127.0.0.1", port, "", 200);
        },
        15000);
    ASSERT_TRUE(connected);
    EXPECT_EQ(client.readSome(), "220 Tessaro FTP Server ready.\r\n");
    client.close();

    program.terminate(); // ends the program as the tray's "Close" does
    ASSERT_TRUE(program.waitForFinished(15000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);

    QFile f(ini);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray content = f.readAll();
    EXPECT_TRUE(content.startsWith("[Tessaroftp]\r\nPort=" + QByteArray::number(port) +
                                   "\r\n\r\n[FormMain]\r\n"));
    EXPECT_TRUE(content.contains("\r\nVantEditUsername_Text=console\r\n"));
    EXPECT_TRUE(content.contains("\r\nVantCheckBoxAutoEnable_Checked=TRUE\r\n"));
    EXPECT_TRUE(content.contains("\r\nFormVersion=0\r\n"));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("config/VANT/GridFarben.conf"))));
}

} // namespace
