#pragma once
// The real main window for tests: created, shown and through its start-up step, with its
// server on a system-chosen port.

#include "app/FormMain.h"
#include "controls/VantButton.h"

#include <QStringList>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace windowtest {

struct StartOptions {
    bool AutoEnable = false;
    bool RunMinimized = false;
    std::optional<bool> TrayAvailable = false; // the offscreen platform has no tray
    std::string Port = "0";
};

class WindowTest : public ::testing::Test {
protected:
    void TearDown() override;
    // Creates the window with the start-up options ticked (as if restored) and runs it up to
    // the end of its start-up step.
    void Start(const StartOptions& options = {});
    app::TFormMain& Form() { return *form_; }
    // The log view's lines.
    QStringList LogLines() const;
    // The first line at or after `from` that equals text; -1 if none.
    int FindLine(const QString& text, int from = 0) const;

    std::unique_ptr<app::TFormMain> form_;
};

// Closes every modal message box as soon as it is shown and keeps its text.
class MessageBoxCloser {
public:
    MessageBoxCloser();
    QStringList Texts;

private:
    QTimer timer_;
};

} // namespace windowtest
