// The window's pages and controls at their designed places, sizes and fonts.

#include "app/FormMain.h"

#include "app/InfoPage.h"
#include "app/LocalPath.h"
#include "app/Pictures.h"
#include "app/SystemTextValidator.h"
#include "app/TrayIcon.h"
#include "controls/VantButton.h"
#include "controls/VantCheckBox.h"
#include "controls/VantDirectoryEdit.h"
#include "controls/VantEdit.h"
#include "controls/VantLabel.h"
#include "controls/VantPageControl.h"
#include "controls/VantRichEdit.h"

#include <QApplication>
#include <QVBoxLayout>

namespace app {

namespace {

// The texts on the faces of the image buttons, by image index.
struct ButtonFace {
    const char* line1;
    const char* line2;
};
constexpr ButtonFace buttonFaces[] = {
    {"FTP Server", "Disabled"}, // 0: Enable/Disable buttons, server disabled
    {"FTP Server", "Enabled"},  // 1: Enable/Disable buttons, server enabled
    {"FTP Root", "portable"},   // 2: FTP Root, the program's folder is served
    {"FTP Root", "fixed"},      // 3: FTP Root, a folder of the user's choice is served
};

QFont verdana(int points, bool bold = false) {
    QFont f(QStringLiteral("Verdana"), points);
    f.setBold(bold);
    return f;
}

QFont msSansSerif(int points, bool bold = false) {
    QFont f(QStringLiteral("MS Sans Serif"), points);
    f.setBold(bold);
    return f;
}

// The page is created without a parent; addTab then gives it to the page control, which deletes
// it.
QWidget* page(const QString& name) {
    auto* w = new QWidget;
    w->setObjectName(name);
    return w;
}

// The label belongs to parent and is not kept in a member, so only its objectName finds it again.
// Its pixmap is stretched to fill the whole geometry, and its background is translucent.
QLabel* picture(const QString& name, const QRect& geometry, const QPixmap& pixmap,
                QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setGeometry(geometry);
    label->setPixmap(pixmap);
    label->setScaledContents(true);
    label->setAttribute(Qt::WA_TranslucentBackground);
    return label;
}

} // namespace

void TFormMain::CreateComponents() {
    setFont(msSansSerif(8));
    setWindowTitle(QStringLiteral("Tessaro FTP"));
    setWindowIcon(ApplicationIcon());
    setFixedSize(485, 228);
    // A single, thin border that cannot be dragged: the window's layout is fixed.
    setWindowFlags(windowFlags() | Qt::MSWindowsFixedSizeDialogHint);
    // The designed position is the client area's, like the stored one.
    setGeometry(505, 289, 485, 228);

    // The images are drawn before any button is created, so every index a button is given already
    // exists in the list.
    for (const ButtonFace& face : buttonFaces)
        imageList_.Add(controls::DrawButtonImage(imageList_.Size(), QString::fromLatin1(face.line1),
                                                 QString::fromLatin1(face.line2)));

    VantJvPageControl1 = new controls::TVantPageControl(this);
    VantJvPageControl1->setObjectName(QStringLiteral("VantJvPageControl1"));
    VantJvPageControl1->setGeometry(0, 0, 485, 228);
    VantJvPageControl1->TabBar()->SetTabWidth(120);

    TabSheetMain = page(QStringLiteral("TabSheetMain"));
    TabSheetSettings = page(QStringLiteral("TabSheetSettings"));
    TabSheetLog = page(QStringLiteral("TabSheetLog"));
    TabSheetInfo = new TInfoPage;
    VantJvPageControl1->addTab(TabSheetMain, QStringLiteral("Server"));
    VantJvPageControl1->addTab(TabSheetSettings, QStringLiteral("Settings"));
    VantJvPageControl1->addTab(TabSheetLog, QStringLiteral("Log"));
    VantJvPageControl1->addTab(TabSheetInfo, QStringLiteral("Info"));
    CreateServerPage();
    CreateSettingsPage();
    CreateLogPage();
    // Shows Info until the start-up step flips to Log and then to Server.
    VantJvPageControl1->setCurrentWidget(TabSheetInfo); // the designed active page
    // Connected only after all tabs are added and the page is chosen, so those early tab changes
    // do not call PageControlChange.
    connect(VantJvPageControl1, &QTabWidget::currentChanged, this, &TFormMain::PageControlChange);

    // The tray icon is a child of the window. Show and Close go straight to the tray menu
    // handlers. A hide request acts only on a visible window, so a hidden window is not minimized
    // again where no tray exists.
    trayIcon_ = new TTrayIcon(ApplicationIcon(), this);
    connect(trayIcon_, &TTrayIcon::ShowRequested, this, &TFormMain::Show1Click);
    connect(trayIcon_, &TTrayIcon::CloseRequested, this, &TFormMain::Close1Click);
    connect(trayIcon_, &TTrayIcon::HideRequested, this, [this] {
        if (isVisible())
            HideToTray();
    });

    // Key preview for the window's shortcut.
    qApp->installEventFilter(this);
}

void TFormMain::CreateServerPage() {
    picture(QStringLiteral("ImageConsole"), QRect(144, 7, 326, 188),
            ConsolePicture(QSize(326, 188)), TabSheetMain);
    picture(QStringLiteral("ImageProductLogo"), QRect(6, 16, 131, 43), ProductLogo(QSize(131, 43)),
            TabSheetMain);

    VantButtonStart = new controls::TVantButton(TabSheetMain);
    VantButtonStart->setObjectName(QStringLiteral("VantButtonStart"));
    VantButtonStart->setGeometry(7, 151, 120, 40);
    VantButtonStart->setFont(verdana(10));
    // The list is a member of the window, so the pointer stays valid for the buttons' whole life.
    VantButtonStart->SetImages(&imageList_);
    VantButtonStart->SetImageIndex(0);
    // VantButtonStartClick tells the state by comparing this caption with enableCaption, so the
    // two texts must stay identical.
    VantButtonStart->setText(QStringLiteral("&Enable Server"));
    connect(VantButtonStart, &QAbstractButton::clicked, this, &TFormMain::VantButtonStartClick);
}

void TFormMain::CreateSettingsPage() {
    QWidget* p = TabSheetSettings;

    VantButtonFTPRoot = new controls::TVantButton(p);
    VantButtonFTPRoot->setObjectName(QStringLiteral("VantButtonFTPRoot"));
    VantButtonFTPRoot->setGeometry(7, 6, 120, 40);
    VantButtonFTPRoot->setFont(verdana(10));
    VantButtonFTPRoot->SetImages(&imageList_);
    // The fixed mode is the default until the settings say otherwise.
    VantButtonFTPRoot->SetImageIndex(3);
    VantButtonFTPRoot->setText(QStringLiteral("FTP Root"));
    // Its click (the FTP Root mode) belongs to the settings.

    VantJvDirectoryEditQX = new controls::TVantDirectoryEdit(p);
    VantJvDirectoryEditQX->setObjectName(QStringLiteral("VantJvDirectoryEditQX"));
    VantJvDirectoryEditQX->setGeometry(141, 15, 313, 22);
    VantJvDirectoryEditQX->setFont(msSansSerif(10, true));
    // The edit shows local paths and hands native paths to the file system, using these two
    // converters.
    VantJvDirectoryEditQX->TextToFileSystem = &ToNativePath;
    VantJvDirectoryEditQX->FileSystemToText = &ToLocalPath;
    // Each validator is parented to its edit and is deleted with it.
    VantJvDirectoryEditQX->setValidator(new TSystemTextValidator(VantJvDirectoryEditQX));

    struct LabelRow {
        const char* name;
        const char* text;
        int top;
    };
    // Each label's top is a few pixels below its edit's or check box's top (56 against 53, for
    // example), so the text lines up with the control beside it.
    constexpr LabelRow labels[] = {
        {"VantLabelUsername", "FTP Username", 56},
        {"VantLabelPassword", "FTP Password", 80},
        {"VantLabelAutoEnable", "auto enable", 104},
        {"VantLabelRunMinimized", "start minimized", 127},
    };
    for (const LabelRow& row : labels) {
        auto* label = new controls::TVantLabel(QString::fromLatin1(row.text), p);
        label->setObjectName(QString::fromLatin1(row.name));
        label->setFont(verdana(10, true));
        label->move(8, row.top);
        // adjustSize sizes the label to fit its text, since it has no set width.
        label->adjustSize();
    }

    VantEditUsername = new controls::TVantEdit(p);
    VantEditUsername->setObjectName(QStringLiteral("VantEditUsername"));
    VantEditUsername->setGeometry(141, 53, 121, 22);
    VantEditUsername->setFont(msSansSerif(10, true));
    // The same defaults as ConsoleOptions' User and Password.
    VantEditUsername->setText(QStringLiteral("QX"));
    VantEditUsername->setValidator(new TSystemTextValidator(VantEditUsername));

    VantEditPassword = new controls::TVantEdit(p);
    VantEditPassword->setObjectName(QStringLiteral("VantEditPassword"));
    VantEditPassword->setGeometry(141, 77, 121, 22);
    VantEditPassword->setFont(msSansSerif(10, true));
    VantEditPassword->setText(QStringLiteral("zq")); // shown in clear text
    VantEditPassword->setValidator(new TSystemTextValidator(VantEditPassword));

    VantCheckBoxAutoEnable = new controls::TVantCheckBox(p);
    VantCheckBoxAutoEnable->setObjectName(QStringLiteral("VantCheckBoxAutoEnable"));
    VantCheckBoxAutoEnable->setGeometry(140, 102, 18, 20);

    VantCheckBoxRunMinimized = new controls::TVantCheckBox(p);
    VantCheckBoxRunMinimized->setObjectName(QStringLiteral("VantCheckBoxRunMinimized"));
    VantCheckBoxRunMinimized->setGeometry(140, 125, 18, 20);

    // This button has the same geometry as VantButtonStart but sits on the Settings page, so the
    // switch appears in one spot on either page. The click handler updates both buttons' images,
    // but only VantButtonStart's caption.
    VantButtonStart2 = new controls::TVantButton(p);
    VantButtonStart2->setObjectName(QStringLiteral("VantButtonStart2"));
    VantButtonStart2->setGeometry(7, 151, 120, 40);
    VantButtonStart2->setFont(verdana(10));
    VantButtonStart2->SetImages(&imageList_);
    VantButtonStart2->SetImageIndex(0);
    VantButtonStart2->setText(QStringLiteral("&Enable Server"));
    connect(VantButtonStart2, &QAbstractButton::clicked, this, &TFormMain::VantButtonStartClick);
}

void TFormMain::CreateLogPage() {
    VantJvRichEditLog = new controls::TVantRichEdit(TabSheetLog);
    VantJvRichEditLog->setObjectName(QStringLiteral("VantJvRichEditLog"));
    QPalette pal = VantJvRichEditLog->palette();
    pal.setColor(QPalette::Base, QColor(230, 227, 223));
    VantJvRichEditLog->setPalette(pal);
    // A zero-margin layout makes the log fill its page.
    auto* layout = new QVBoxLayout(TabSheetLog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(VantJvRichEditLog);
}

} // namespace app
