// A server start that fails: the cause stays in the log, and a bind refused on a low port
// says how to allow it.

#include "tests/app/WindowFixture.h"

#include "app/StartFailure.h"
#include "controls/VantRichEdit.h"

#include <QCoreApplication>
#include <QFile>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace windowtest {
namespace {

// The table covers a service name and numeric ports on both sides of 1024, an unknown service
// name, and other errors on port 21. Only the permission refusal on a port below 1024 is expected
// to get a hint.
TEST(LowPortHintTest, OnlyARefusedBindOnALowPortGetsAHint) {
    const std::string refused = "Bind: Permission denied (#10013)";
    struct Row {
        std::string error;
        std::string port;
        bool hint;
    };
    const Row rows[] = {
        {refused, "ftp", true},
        {refused, "21", true},
        {refused, "1023", true},
        {refused, "1024", false},
        {refused, "2121", false},
        {refused, "no-such-service", false},
        {"Bind: Address already in use (#10048)", "21", false},
        {"Listen: No Port Specified", "21", false},
    };
    for (const Row& row : rows) {
        // The third argument is the executable path, which the setcap command in the hint is
        // expected to name in full.
        const auto hint = app::LowPortHint(row.error, row.port, "/opt/tessaro/tessaro-ftp");
        // ASSERT stops the test before the hint is dereferenced when presence and expectation
        // disagree.
        ASSERT_EQ(hint.has_value(), row.hint) << row.error << " / " << row.port;
        if (!hint)
            continue;
        EXPECT_NE(hint->find("sudo setcap cap_net_bind_service=+ep /opt/tessaro/tessaro-ftp"),
                  std::string::npos)
            << *hint;
        EXPECT_NE(hint->find("Port= in section [Tessaroftp]"), std::string::npos) << *hint;
    }
}

// Takes the right to bind ports below 1024 from the calling thread (root has it) for the
// object's life; the thread that binds is the test's own.
class WithoutLowPortPrivilege {
public:
    WithoutLowPortPrivilege() {
        // Version 3 of the capability interface uses two data words (64 capability bits), hence
        // the two-element arrays. A pid of 0 means the calling thread.
        header_.version = _LINUX_CAPABILITY_VERSION_3;
        header_.pid = 0;
        // When capget fails, dropped_ stays false and the test skips.
        if (syscall(SYS_capget, &header_, saved_) != 0)
            return;
        // The drop works on a copy, so saved_ keeps the state the destructor puts back.
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        // Only the effective bit is cleared and the permitted bit stays, which lets the destructor
        // raise it again without privilege.
        lowered[CAP_TO_INDEX(CAP_NET_BIND_SERVICE)].effective &= ~CAP_TO_MASK(CAP_NET_BIND_SERVICE);
        dropped_ = syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~WithoutLowPortPrivilege() {
        if (dropped_)
            syscall(SYS_capset, &header_, saved_);
    }
    bool Dropped() const { return dropped_; }

private:
    __user_cap_header_struct header_{};
    __user_cap_data_struct saved_[2] = {};
    bool dropped_ = false;
};

// The lowest port that needs no privilege on this machine.
int unprivilegedPortStart() {
    QFile f(QStringLiteral("/proc/sys/net/ipv4/ip_unprivileged_port_start"));
    // An unreadable sysctl counts as the kernel's usual 1024. A value that does not parse gives 0,
    // which makes the test skip.
    if (!f.open(QIODevice::ReadOnly))
        return 1024;
    return f.readAll().trimmed().toInt();
}

class StartFailureTest : public WindowTest {};

TEST_F(StartFailureTest, ARefusedLowPortIsLoggedWithHowToAllowIt) {
    // With the unprivileged range starting at or below 21, the bind would succeed and there would
    // be no failure to see.
    if (unprivilegedPortStart() <= 21)
        GTEST_SKIP() << "this machine lets every program bind port 21";
    // The privilege must already be gone when the window binds, so this comes before Start.
    WithoutLowPortPrivilege unprivileged;
    if (!unprivileged.Dropped())
        GTEST_SKIP() << "cannot take the low-port privilege from the test";
    Start();
    // A service name rather than a number; the hint is expected to name it as port 21.
    Form().FtpServerQX().Port = "ftp";
    // The closer must exist before the click, because the error box is modal and click() returns
    // only once it has been closed.
    MessageBoxCloser closer;
    Form().VantButtonStart->click();
    EXPECT_FALSE(Form().FtpServerQX().IsListening());
    ASSERT_EQ(closer.Texts, QStringList{QStringLiteral("Bind: Permission denied (#10013)")});
    const QStringList lines = LogLines();
    // The hint is expected on the line right after the error line.
    const int line = FindLine(closer.Texts[0]);
    ASSERT_GE(line, 0) << lines.join(u'\n').toStdString();
    const QString hint = lines.value(line + 1);
    EXPECT_TRUE(hint.startsWith(QStringLiteral("Port 21 needs a privilege"))) << hint.toStdString();
    EXPECT_TRUE(hint.contains(QStringLiteral("sudo setcap cap_net_bind_service=+ep ") +
                              QCoreApplication::applicationFilePath()))
        << hint.toStdString();
    // Both the error and the hint are expected in black.
    for (int i : {line, line + 1})
        EXPECT_EQ(Form().VantJvRichEditLog->LineColor(i), QColor(0, 0, 0));
}

} // namespace
} // namespace windowtest
