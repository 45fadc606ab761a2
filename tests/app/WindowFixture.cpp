/*
 * Creates the real main window for each test, tears it down afterwards and reads back its log
 * view. Start applies the options to a new form before showing it, then pumps events until the
 * form reports its start-up done. TearDown destroys the form and runs the events that leaves
 * queued. MessageBoxCloser polls every 10 ms for a modal message box, records its text and
 * dismisses it.
 */
#include "tests/app/WindowFixture.h"

#include "app/TrayIcon.h"
#include "controls/VantCheckBox.h"
#include "controls/VantRichEdit.h"
#include "tests/support/EventLoop.h"

#include <QApplication>
#include <QMessageBox>

namespace windowtest {

void WindowTest::Start(const StartOptions& options) {
    form_ = std::make_unique<app::TFormMain>();
    form_->FtpServerQX().Port = options.Port;
    form_->JvTrayIcon1().SetAvailableOverride(options.TrayAvailable);
    form_->VantCheckBoxAutoEnable->setChecked(options.AutoEnable);
    form_->VantCheckBoxRunMinimized->setChecked(options.RunMinimized);
    form_->show();
    // A failed ASSERT here returns only from Start, so the calling test goes on running against a
    // half-started window.
    ASSERT_TRUE(testsupport::pumpUntil([this] { return form_->StartupDone(); }));
}

void WindowTest::TearDown() {
    form_.reset();
    // Runs the events the window's destruction left queued, so they do not reach the next test's
    // window.
    testsupport::pumpPending();
}

QStringList WindowTest::LogLines() const {
    QStringList lines;
    const controls::TVantRichEdit& view = *form_->VantJvRichEditLog;
    for (int i = 0; i < view.LineCount(); ++i)
        lines << view.LineText(i);
    return lines;
}

int WindowTest::FindLine(const QString& text, int from) const {
    // QStringList::indexOf gives a qsizetype, and -1 when no line matches.
    return static_cast<int>(LogLines().indexOf(text, from));
}

MessageBoxCloser::MessageBoxCloser() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
        // A box is closed only while it is the active modal widget, so code blocked in the box's
        // own event loop returns with Ok.
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            Texts << box->text();
            box->done(QMessageBox::Ok);
        }
    });
    timer_.start();
}

} // namespace windowtest
