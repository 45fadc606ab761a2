// The main window's stored settings: restore at the first showing, save at the end, the FTP
// Root mode button and the folder check of the folder edit.

#include "app/FormMain.h"

#include "app/LocalPath.h"
#include "app/MessageBoxes.h"
#include "app/StartFailure.h"
#include "app/WindowPlacement.h"
#include "controls/VantButton.h"
#include "controls/VantCheckBox.h"
#include "controls/VantDirectoryEdit.h"
#include "controls/VantEdit.h"
#include "controls/VantPageControl.h"
#include "controls/VantSetColor.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>

namespace app {

namespace {

TScreenFacts currentScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return {};
    return {screen->size(), qRound(screen->logicalDotsPerInch())};
}

// The screens' available areas, the primary first.
QList<QRect> availableAreas() {
    QList<QRect> areas;
    if (const QScreen* primary = QGuiApplication::primaryScreen())
        areas << primary->availableGeometry();
    for (const QScreen* screen : QGuiApplication::screens())
        if (screen != QGuiApplication::primaryScreen())
            areas << screen->availableGeometry();
    return areas;
}

} // namespace

QMargins TFormMain::knownFrame() const {
    const QRect frame = frameGeometry();
    const QRect client = geometry();
    if (frame == client)
        return AssumedFrame;
    return {client.left() - frame.left(), client.top() - frame.top(),
            frame.right() - client.right(), frame.bottom() - client.bottom()};
}

void TFormMain::ConnectSettings() {
    VantSetColor1 = new controls::TVantSetColor(this);
    // The value stored with the window; the display's own depth replaces it.
    VantSetColor1->SetColorDepth(32);

    connect(VantButtonFTPRoot, &QAbstractButton::clicked, this, &TFormMain::VantButtonFTPRootClick);
    // After the focus has settled on the next control, so that the check may take it back.
    connect(VantJvDirectoryEditQX, &controls::TVantDirectoryEdit::Exited, this,
            &TFormMain::VantJvDirectoryEditQXExit, Qt::QueuedConnection);
}

TFormMainValues TFormMain::CurrentValues() const {
    TFormMainValues v = stored_;
    // The client area, the rectangle the restore places: the frame around it is the window
    // manager's and not known before the window is shown. A maximized window keeps its normal
    // rectangle aside.
    const QRect r = isMaximized() || isFullScreen() ? normalGeometry() : geometry();
    v.Left = r.left();
    v.Top = r.top();
    v.Right = r.left() + r.width();
    v.Bottom = r.top() + r.height();
    v.AutoEnable = VantCheckBoxAutoEnable->isChecked();
    v.RunMinimized = VantCheckBoxRunMinimized->isChecked();
    v.Password = VantEditPassword->text();
    v.Username = VantEditUsername->text();
    v.FtpRootImageIndex = VantButtonFTPRoot->ImageIndex();
    v.RootFolder = VantJvDirectoryEditQX->text();
    return v;
}

bool TFormMain::RestoreSettings() {
    TFormMainValues v = CurrentValues();
    if (const std::optional<QString> error = RestoreFormMain(*settings_, currentScreen(), v)) {
        ShowErrorMessage(this, *error);
        return false;
    }
    const QRect placed = PlaceOnScreens(QRect(v.Left, v.Top, v.Right - v.Left, v.Bottom - v.Top),
                                        availableAreas(), knownFrame());
    if (placed.topLeft() != geometry().topLeft())
        setGeometry(QRect(placed.topLeft(), size()));
    v.Right += placed.left() - v.Left;
    v.Bottom += placed.top() - v.Top;
    v.Left = placed.left();
    v.Top = placed.top();
    VantCheckBoxAutoEnable->setChecked(v.AutoEnable);
    VantCheckBoxRunMinimized->setChecked(v.RunMinimized);
    VantEditPassword->setText(v.Password);
    VantEditUsername->setText(v.Username);
    VantButtonFTPRoot->SetImageIndex(v.FtpRootImageIndex);
    VantJvDirectoryEditQX->setText(v.RootFolder);
    stored_ = v;
    return true;
}

void TFormMain::SaveSettings() {
    if (settingsSaved_)
        return;
    settingsSaved_ = true;
    SaveFormMain(*settings_, currentScreen(), CurrentValues());
}

void TFormMain::QueryEndSession() {
    // Not the run's save: should the session go on, the close saves what it holds then.
    if (!settingsSaved_)
        SaveFormMain(*settings_, currentScreen(), CurrentValues());
    settings_->UpdateFile();
}

void TFormMain::EndSession() {
    SaveSettings();
    StopServer();
    settings_->UpdateFile();
}

void TFormMain::VantButtonFTPRootClick() {
    if (VantButtonFTPRoot->ImageIndex() == 2) {
        VantButtonFTPRoot->SetImageIndex(3);
        VantJvDirectoryEditQX->setEnabled(true);
        return;
    }
    VantButtonFTPRoot->SetImageIndex(2);
    VantJvDirectoryEditQX->setText(programDir_);
    VantJvDirectoryEditQX->setEnabled(false);
}

bool TFormMain::RootFolderExists() const {
    return !RootFolderProblem();
}

QString TFormMain::RootFolder() const {
    const QString text = VantJvDirectoryEditQX->text();
    const QString native = ToNativePath(text);
    return native.isEmpty() ? text : ToLocalPath(native);
}

std::optional<QString> TFormMain::RootFolderProblem() const {
    const QString text = VantJvDirectoryEditQX->text();
    const QString shown = QStringLiteral("Directory \"") + text + QStringLiteral("\" ");
    // A share would pass the test below and leave every session without a folder.
    if (const std::optional<std::string> problem =
            app::RootFolderProblem(RootFolder().toStdString()))
        return shown + QString::fromStdString(*problem) + QLatin1Char('.');
    if (text.isEmpty() || !QFileInfo(ToNativePath(text)).isDir())
        return shown + QStringLiteral("not exists!");
    return std::nullopt;
}

void TFormMain::ReportMissingRootFolder() {
    // One box at a time: a click on Enable that takes the focus from the folder edit starts
    // both the folder check and the click's own check.
    if (missingFolderBoxOpen_)
        return;
    missingFolderBoxOpen_ = true;
    ShowErrorMessage(this, RootFolderProblem().value_or(QString()));
    missingFolderBoxOpen_ = false;
}

void TFormMain::VantJvDirectoryEditQXExit() {
    if (RootFolderExists())
        return;
    ReportMissingRootFolder();
    // The focus may have gone to another page (a click on its tab): back to the edit's page.
    VantJvPageControl1->setCurrentWidget(TabSheetSettings);
    VantJvDirectoryEditQX->setFocus(Qt::OtherFocusReason);
}

} // namespace app
