// The main window's stored settings: restore at the first showing, save at the end, the FTP
// Root mode button and the folder check of the folder edit.

#include "app/FormMain.h"

#include "app/LocalPath.h"
#include "app/MessageBoxes.h"
#include "controls/VantButton.h"
#include "controls/VantCheckBox.h"
#include "controls/VantDirectoryEdit.h"
#include "controls/VantEdit.h"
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

} // namespace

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
    // A maximized window keeps its normal rectangle aside; otherwise the frame is it.
    const QRect r = isMaximized() || isFullScreen() ? normalGeometry() : frameGeometry();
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
    if (QPoint(v.Left, v.Top) != frameGeometry().topLeft())
        move(v.Left, v.Top);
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

void TFormMain::VantJvDirectoryEditQXExit() {
    const QString text = VantJvDirectoryEditQX->text();
    if (!text.isEmpty() && QFileInfo(ToNativePath(text)).isDir())
        return;
    ShowErrorMessage(this,
                     QStringLiteral("Directory \"") + text + QStringLiteral("\" not exists!"));
    VantJvDirectoryEditQX->setFocus(Qt::OtherFocusReason);
}

} // namespace app
