#include "app/FormMain.h"

#include "app/CaptionAddress.h"
#include "app/InfoPage.h"
#include "app/LocalPath.h"
#include "app/MessageBoxes.h"
#include "app/Pictures.h"
#include "app/StartFailure.h"
#include "app/TrayIcon.h"
#include "controls/VantButton.h"
#include "controls/VantCheckBox.h"
#include "controls/VantDirectoryEdit.h"
#include "controls/VantEdit.h"
#include "controls/VantPageControl.h"
#include "controls/VantRichEdit.h"
#include "platform/Instance.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>

#include <exception>

namespace app {

namespace {

const QString enableCaption = QStringLiteral("&Enable Server");
const QString disableCaption = QStringLiteral("&Disable Server");

QColor rgbOf(LogColour colour) {
    switch (colour) {
    case LogColour::Red:
        return {255, 0, 0};
    case LogColour::Green:
        return {0, 128, 0};
    case LogColour::Blue:
        return {0, 0, 255};
    case LogColour::Black:
        break;
    }
    return {0, 0, 0};
}

// The engine's texts are UTF-8 (on the wire each session's own encoding), so the account a
// client sends compares byte for byte with the edits' texts.
QString fromFtp(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
std::string toFtp(const QString& s) {
    return s.toStdString();
}

} // namespace

TFormMain::TFormMain(QWidget* parent) : TFormMain(nullptr, parent) {}

TFormMain::TFormMain(TIniFile& settings, QWidget* parent) : TFormMain(&settings, parent) {}

TFormMain::TFormMain(TIniFile* settings, QWidget* parent)
    : QWidget(parent),
      ownSettings_(settings != nullptr ? nullptr : std::make_unique<TIniFile>(QString())),
      settings_(settings != nullptr ? settings : ownSettings_.get()) {
    setObjectName(QStringLiteral("FormMain"));
    // The server object comes with its configured values, as a component of the window.
    ftpServer_ = std::make_unique<ftp::TFtpServer>();
    ftpServer_->setObjectName(QStringLiteral("FtpServerQX"));
    ApplyHostConfiguration(*ftpServer_);
    if (const std::optional<int> port = ConfiguredPort(*settings_))
        ftpServer_->Port = std::to_string(*port);
    CreateComponents();
    ConnectSettings();
    events_ = std::make_unique<ServerEvents>(
        *ftpServer_,
        [this](const std::string& text, LogColour colour) { AddLogLine(fromFtp(text), colour); },
        [this] { return CurrentAccount(); });
    FormCreate();
}

TFormMain::~TFormMain() {
    // A window destroyed without having been closed saves here, while the server still runs.
    SaveSettings();
    FormDestroy();
    // The server goes first: while it closes it may still raise events into the handlers.
    ftpServer_.reset();
    events_.reset();
}

void TFormMain::FormCreate() {
    events_->Verbose = true;

    programDir_ = ToLocalPath(QCoreApplication::applicationDirPath() + QLatin1Char('/'));

    // Not the program's folder itself: a client given it could replace what the program
    // runs; its "Shows" folder keeps show files beside a portable program all the same.
    if (VantJvDirectoryEditQX->InitialDir().isEmpty())
        VantJvDirectoryEditQX->SetInitialDir(programDir_ + QStringLiteral("Shows\\"));

    const QString caption =
        QStringLiteral("Tessaro FTP   IP:") + QString::fromStdString(MachineCaptionAddress());
    setWindowTitle(caption);

    QGuiApplication::setApplicationDisplayName(caption);
    trayIcon_->SetHint(caption);

    TabSheetInfo->SetVersion(fromFtp(ServerEvents::Version()));

    QCoreApplication::postEvent(this, new QEvent(WM_STARTUP));
}

void TFormMain::FormShow() {
    // Once per run; a restore that failed is tried again at the next showing.
    if (!settingsRestored_)
        settingsRestored_ = RestoreSettings();
}

void TFormMain::WMStartup() {
    VantJvPageControl1->setCurrentWidget(TabSheetLog);
    VantJvPageControl1->repaint();
    VantJvPageControl1->setCurrentWidget(TabSheetMain);

    // Portable mode serves the program folder. Fixed mode keeps the folder restored from the
    // settings; only when none was stored does it start at the initial directory, which is
    // still the program's "Shows" folder here (only the folder dialog changes it), made now.
    if (VantButtonFTPRoot->ImageIndex() == 2) {
        VantJvDirectoryEditQX->setText(programDir_);
    } else if (VantJvDirectoryEditQX->text().isEmpty()) {
        const QString offered = VantJvDirectoryEditQX->InitialDir();
        QDir().mkpath(ToNativePath(offered));
        VantJvDirectoryEditQX->setText(offered);
    }

    if (VantCheckBoxAutoEnable->isChecked())
        VantButtonStart->Click();

    if (VantCheckBoxRunMinimized->isChecked())
        HideToTray();
    startupDone_ = true;
}

void TFormMain::FormDestroy() {
    // The settings have been saved before this (their storage runs ahead of the window's
    // destruction), so they are saved while the server still runs.
    StopServer();
}

bool TFormMain::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
    // A second start of the program asks this window to come to the front.
    if (eventType == "windows_generic_MSG" && platform::isShowRequest(message)) {
        Show1Click();
        *result = 0;
        return true;
    }
    return QWidget::nativeEvent(eventType, message, result);
}

bool TFormMain::event(QEvent* e) {
    if (e->type() == WM_STARTUP) {
        // The step needs a shown window (its button press does nothing on a hidden one).
        if (shownOnce_)
            WMStartup();
        else
            startupPending_ = true;
        return true;
    }
    return QWidget::event(e);
}

void TFormMain::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // The colour adaptation has run already: VantSetColor1 watches every showing. The window
    // counts as "not shown" while FormShow runs: a start-up message arriving during its
    // message box waits for the end of the first showing.
    FormShow();
    if (shownOnce_)
        return;
    shownOnce_ = true;
    if (startupPending_) {
        startupPending_ = false;
        QCoreApplication::postEvent(this, new QEvent(WM_STARTUP));
    }
}

// ---- server control ----

void TFormMain::VantButtonStartClick() {
    if (VantButtonStart->text() == enableCaption) {
        // Clients would land in a folder that is not there; the folder check says so instead.
        if (!RootFolderExists()) {
            ReportMissingRootFolder();
            return;
        }
        if (!StartServer())
            return;
        SetAccountControlsEnabled(false);
        VantButtonStart->SetImageIndex(1);
        VantButtonStart2->SetImageIndex(1);
        VantButtonStart->setText(disableCaption);
    } else {
        StopServer();
        SetAccountControlsEnabled(true);
        VantButtonStart->SetImageIndex(0);
        VantButtonStart2->SetImageIndex(0);
        VantButtonStart->setText(enableCaption);
    }
}

void TFormMain::SetAccountControlsEnabled(bool enabled) {
    VantButtonFTPRoot->setEnabled(enabled);
    VantJvDirectoryEditQX->setEnabled(enabled);
    VantEditUsername->setEnabled(enabled);
    VantEditPassword->setEnabled(enabled);
}

bool TFormMain::StartServer() {
    try {
        ftpServer_->Start();
        return ftpServer_->IsListening();
    } catch (const std::exception& e) {
        // The log keeps the cause once the box is closed.
        AddLogLine(fromFtp(e.what()), LogColour::Black);
        const std::string text = StartFailureText(e.what(), ftpServer_->Port);
        if (text != e.what())
            AddLogLine(fromFtp(text), LogColour::Black);
        if (const std::optional<std::string> hint = LowPortHint(
                e.what(), ftpServer_->Port, toFtp(QCoreApplication::applicationFilePath())))
            AddLogLine(fromFtp(*hint), LogColour::Black);
        ShowMessage(this, fromFtp(text));
        return false;
    }
}

bool TFormMain::StopServer() {
    try {
        ftpServer_->Stop();
        ftpServer_->DisconnectAll();
        return true;
    } catch (const std::exception& e) {
        ShowMessage(this, QString::fromUtf8(e.what()));
        return false;
    }
}

Account TFormMain::CurrentAccount() const {
    return Account{toFtp(VantEditUsername->text()), toFtp(VantEditPassword->text()),
                   toFtp(RootFolder())};
}

void TFormMain::Close1Click() {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

void TFormMain::closeEvent(QCloseEvent* e) {
    // Closing the window ends the program like the tray's "Close"; the settings are saved
    // where a granted close is handled.
    e->accept();
    SaveSettings();
    Close1Click();
}

// ---- activity log ----

void TFormMain::AddLogLine(const QString& text, LogColour colour) {
    controls::TVantRichEdit& view = *VantJvRichEditLog;
    if (view.LineCount() > 1000)
        view.DeleteFirstLine();

    QTextCharFormat format;
    format.setFontFamilies({QStringLiteral("Arial")});
    format.setFontWeight(QFont::Normal);
    format.setFontItalic(false);
    format.setFontUnderline(false);
    format.setFontStrikeOut(false);
    format.setForeground(rgbOf(colour));
    view.AppendFormatted(text + QLatin1Char('\n'), format);

    if (VantJvPageControl1->currentWidget() == TabSheetLog)
        view.setFocus(Qt::OtherFocusReason);
    view.CaretToEnd();
    view.ScrollCaret();
    view.viewport()->repaint();
}

void TFormMain::PageControlChange() {
    if (VantJvPageControl1->currentWidget() != TabSheetLog)
        return;
    VantJvRichEditLog->ScrollCaret();
    VantJvRichEditLog->viewport()->repaint();
}

bool TFormMain::eventFilter(QObject* watched, QEvent* e) {
    // Key preview: the window sees key presses before its controls.
    if (e->type() == QEvent::KeyPress) {
        auto* widget = qobject_cast<QWidget*>(watched);
        const auto* key = static_cast<QKeyEvent*>(e);
        const Qt::KeyboardModifiers held =
            key->modifiers() &
            (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier);
        if (widget != nullptr && widget->window() == this && key->key() == Qt::Key_F12 &&
            held == (Qt::ControlModifier | Qt::AltModifier)) {
            AddLogLine(QStringLiteral("42"), LogColour::Blue);
            return true;
        }
    }
    return QWidget::eventFilter(watched, e);
}

// ---- tray ----

void TFormMain::HideToTray() {
    if (trayIcon_->Available())
        hide();
    else
        showMinimized();
}

void TFormMain::Show1Click() {
    showNormal();
    raise();
    activateWindow();
}

void TFormMain::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    if (e->type() == QEvent::WindowStateChange && isMinimized() && trayIcon_->Available()) {
        // Hiding inside the state change would confuse the window manager; do it just after.
        QTimer::singleShot(0, this, [this] {
            if (isMinimized())
                hide();
        });
    }
}

} // namespace app
