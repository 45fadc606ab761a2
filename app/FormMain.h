#pragma once
// TFormMain: the program's one window. It owns the FTP server object for its whole life,
// enables and disables it from its two buttons, shows the activity log and wires the tray
// icon. The decisions taken in the server's events and every log text live in ServerEvents;
// this window is the log's sink.

#include "app/FormMainSettings.h"
#include "app/ServerEvents.h"
#include "controls/ButtonImages.h"

#include <QEvent>
#include <QWidget>

#include <memory>

class QLabel;

namespace controls {
class TVantButton;
class TVantCheckBox;
class TVantDirectoryEdit;
class TVantEdit;
class TVantPageControl;
class TVantRichEdit;
class TVantSetColor;
} // namespace controls

namespace app {

class TInfoPage;
class TTrayIcon;

class TFormMain : public QWidget {
    Q_OBJECT
public:
    // The private start-up message the window posts to itself at creation.
    static constexpr QEvent::Type WM_STARTUP = static_cast<QEvent::Type>(1025);

    // A window without a settings file: nothing is restored, nothing is written.
    explicit TFormMain(QWidget* parent = nullptr);
    // A window over the settings file's image: restored at the first showing, saved into the
    // image when closed or destroyed. Writing the file is the program's last step.
    explicit TFormMain(TIniFile& settings, QWidget* parent = nullptr);
    ~TFormMain() override;

    // --- the window's components (objectName is the component's name) ---
    controls::TVantPageControl* VantJvPageControl1 = nullptr;
    QWidget* TabSheetMain = nullptr;
    QWidget* TabSheetSettings = nullptr;
    QWidget* TabSheetLog = nullptr;
    TInfoPage* TabSheetInfo = nullptr;
    controls::TVantButton* VantButtonStart = nullptr;
    controls::TVantButton* VantButtonFTPRoot = nullptr;
    controls::TVantDirectoryEdit* VantJvDirectoryEditQX = nullptr;
    controls::TVantEdit* VantEditUsername = nullptr;
    controls::TVantEdit* VantEditPassword = nullptr;
    controls::TVantCheckBox* VantCheckBoxAutoEnable = nullptr;
    controls::TVantCheckBox* VantCheckBoxRunMinimized = nullptr;
    controls::TVantButton* VantButtonStart2 = nullptr;
    controls::TVantRichEdit* VantJvRichEditLog = nullptr;
    controls::TVantSetColor* VantSetColor1 = nullptr;
    ftp::TFtpServer& FtpServerQX() { return *ftpServer_; }
    TTrayIcon& JvTrayIcon1() { return *trayIcon_; }

    bool Verbose() const { return events_->Verbose; }
    // The executable's folder as a local path, with its trailing backslash.
    const QString& ProgramDir() const { return programDir_; }
    // True once the deferred start-up step has run.
    bool StartupDone() const { return startupDone_; }

    // The activity log's one entry point.
    void AddLogLine(const QString& text, LogColour colour);

    // Shared click handler of both Enable/Disable buttons; the state is VantButtonStart's
    // caption.
    void VantButtonStartClick();
    bool StartServer();
    bool StopServer();
    // Tray menu "Close": ends the message loop; the window is destroyed after it.
    void Close1Click();
    // The user's session is ending (logoff, shutdown): the system may end the program without
    // a close, so the settings file is written now (the end may still be called off).
    void QueryEndSession();
    // The user's session ends: the system ends the program as soon as this returns, so this
    // is its orderly end: the settings saved and written, the server stopped in order.
    void EndSession();
    // Tray menu "Show" and the tray's double click.
    void Show1Click();
    // Minimizing, "start minimized" and the tray's single click: hide to the tray, or
    // minimize normally where the desktop has no tray to come back from.
    void HideToTray();

    // FTP Root mode: image 2 serves the program folder, image 3 the folder of the edit.
    void VantButtonFTPRootClick();
    // The folder check when the focus leaves the folder edit.
    void VantJvDirectoryEditQXExit();
    // The folder edit names an existing directory.
    bool RootFolderExists() const;
    // The folder edit's folder as the system reads it (forward slashes as backslashes), as a
    // local path; what clients are given.
    QString RootFolder() const;

protected:
    bool event(QEvent* event) override;
    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    TFormMain(TIniFile* settings, QWidget* parent);
    void CreateComponents(); // the pages and controls at their designed places
    void CreateServerPage();
    void CreateSettingsPage();
    void CreateLogPage();
    void FormCreate();
    void FormShow();
    void WMStartup();
    void FormDestroy();
    void PageControlChange();
    void SetAccountControlsEnabled(bool enabled);
    Account CurrentAccount() const;
    void ConnectSettings();
    bool RestoreSettings();
    void SaveSettings();
    TFormMainValues CurrentValues() const;
    void ReportMissingRootFolder();                   // the folder check's message box
    std::optional<QString> RootFolderProblem() const; // the folder check's message, if any
    QMargins knownFrame() const; // the window manager's frame, or an assumed one

    controls::TVantImageList imageList_{QSize(120, 40)};
    std::unique_ptr<ftp::TFtpServer> ftpServer_;
    std::unique_ptr<ServerEvents> events_;
    TTrayIcon* trayIcon_ = nullptr;
    QString programDir_;
    std::unique_ptr<TIniFile> ownSettings_; // the image of a window without a file
    TIniFile* settings_;
    TFormMainValues stored_; // what the restore found, for the parts the window does not show
    bool settingsRestored_ = false;
    bool settingsSaved_ = false;
    bool shownOnce_ = false;
    bool startupPending_ = false;
    bool startupDone_ = false;
    bool missingFolderBoxOpen_ = false;
};

} // namespace app
