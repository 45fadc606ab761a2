// The window program's dealings with Windows itself: the version from the executable's
// version record, the shell's result codes, and no Linux advice on a refused port.

#include "tests/app/WindowFixture.h"

#include "app/ServerEvents.h"
#include "app/ShellRun.h"
#include "app/StartFailure.h"

#include <QDir>
#include <QTemporaryDir>

namespace windowtest {
namespace {

TEST(WindowsProgramTest, TheVersionIsTheExecutablesFileVersion) {
    // This test program carries the same version record as tessaro-ftp.exe.
    EXPECT_EQ(app::ServerEvents::Version(), "1.2.0.0");
}

TEST(WindowsProgramTest, TheShellsResultCodesReachTheMessages) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString missingFile = QDir::toNativeSeparators(dir.filePath(QStringLiteral("none.txt")));
    const QString missingFolder =
        QDir::toNativeSeparators(dir.filePath(QStringLiteral("no-folder/none.txt")));
    struct Row {
        QString file;
        int code;
    };
    // A missing folder is "path not found" or, as Wine has it, "file not found".
    const Row rows[] = {{missingFile, 2}, {missingFolder, 3}};
    for (const Row& row : rows) {
        const int code = app::ShellOpen(row.file, QString(), QString());
        EXPECT_TRUE(code == row.code || code == 2) << row.file.toStdString() << ": " << code;
        const auto message = app::ShellRunMessageFor(code, row.file);
        ASSERT_TRUE(message.has_value());
        EXPECT_TRUE(message->Text.startsWith(QStringLiteral("Fehler bei Shellrun ! - ")));
    }
    // A program the shell can start, with parameters and a working directory.
    const int started = app::ShellOpen(QStringLiteral("cmd.exe"), QStringLiteral("/c exit 0"),
                                       QDir::toNativeSeparators(dir.path()));
    EXPECT_GT(started, 32);
    EXPECT_FALSE(app::ShellRunMessageFor(started, QStringLiteral("cmd.exe")).has_value());
}

TEST(WindowsProgramTest, ARefusedPortGetsNoLinuxAdvice) {
    EXPECT_FALSE(app::LowPortHint("Bind: Permission denied (#10013)", "21", "tessaro-ftp.exe"));
}

} // namespace
} // namespace windowtest
