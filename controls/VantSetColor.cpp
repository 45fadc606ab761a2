/*
 * Reads the display's colour depth and adapts every descendant of a window to it. Tab bars get a
 * new painter at any depth, while TVantEdit and plain QLineEdit colours change only at 8 bits or
 * fewer. The depth is read again on each Show event of the owner window, caught by an event
 * filter, and on SetColorDepth. Each Adapt first seeds the per-user grid colour table, and an
 * exception thrown while adapting on show ends in a message box rather than leaving the filter.
 */
#include "controls/VantSetColor.h"

#include "controls/GridColours.h"
#include "controls/VantEdit.h"
#include "controls/VantPageControl.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QOperatingSystemVersion>
#include <QScreen>
#include <QWidget>

#include <exception>

namespace controls {

namespace {

const QColor white(255, 255, 255);
const QColor navy(0, 0, 128);
const QColor silver(192, 192, 192);
const QColor aqua(0, 255, 255);
const QColor lightGrey(215, 215, 215);
const QColor newerGenerationCaption(106, 36, 10);

// Read from the application palette at each call, so a palette change between adaptations is
// picked up.
QColor buttonFace() {
    return QApplication::palette().color(QPalette::Button);
}

} // namespace

TVantSetColor::TVantSetColor(QWidget* owner, DepthSource depth)
    : QObject(owner), owner_(owner), depthSource_(std::move(depth)) {
    setObjectName(QStringLiteral("VantSetColor1"));
    // Without a given source, each read takes the depth of the screen the owner is on.
    if (!depthSource_)
        depthSource_ = [this] {
            return ScreenDepth(owner_);
        };
    // Read once here so ColorDepth has a value before the first show.
    depth_ = depthSource_();
    // The filter runs ahead of the window's own show handling, which still follows.
    if (owner_ != nullptr && owner_->isWindow())
        owner_->installEventFilter(this);
}

void TVantSetColor::SetColorDepth(int) {
    depth_ = depthSource_();
    if (owner_ != nullptr)
        Adapt(owner_);
}

int TVantSetColor::ScreenDepth(const QWidget* widget) {
    const QScreen* screen = widget != nullptr ? widget->screen() : nullptr;
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    // Falls back to the primary screen, and to 32 when there is no screen at all, which counts as
    // a deep display.
    return screen != nullptr ? screen->depth() : 32;
}

bool TVantSetColor::IsNewerSystemGeneration() {
#ifdef Q_OS_WIN
    // Major version 6 counts directly; otherwise both folders must exist under the ProgramFiles
    // folder.
    if (QOperatingSystemVersion::current().majorVersion() == 6)
        return true;
    const QString programFiles = qEnvironmentVariable("ProgramFiles");
    if (programFiles.isEmpty())
        return false;
    const QDir dir(programFiles);
    return QFileInfo(dir.filePath(QStringLiteral("Windows Defender"))).isDir() &&
           QFileInfo(dir.filePath(QStringLiteral("Windows Sidebar"))).isDir();
#else
    return false;
#endif
}

bool TVantSetColor::eventFilter(QObject* watched, QEvent* event) {
    if (watched == owner_ && event->type() == QEvent::Show) {
        try {
            depth_ = depthSource_();
            Adapt(owner_);
        } catch (const std::exception& e) {
            QMessageBox::critical(owner_, QApplication::applicationDisplayName(),
                                  QString::fromLocal8Bit(e.what()));
        }
    }
    // The event is never consumed, so the window's own show handling still runs.
    return QObject::eventFilter(watched, event);
}

void TVantSetColor::Adapt(QWidget* window) {
    EnsureGridColourTable();
    // findChildren searches recursively, so nested controls are adapted too; the window itself is
    // not in the list.
    for (QObject* object : window->findChildren<QObject*>())
        adaptControl(*object);
}

void TVantSetColor::adaptControl(QObject& object) const {
    // Tab bars are handled before the depth check, so they change at every depth.
    if (auto* bar = qobject_cast<TVantTabBar*>(&object))
        adaptTabBar(*bar);
    if (depth_ > 8)
        return;
    if (auto* edit = qobject_cast<TVantEdit*>(&object)) {
        edit->SetEnteredColor(aqua);
        edit->SetLeftColor(white);
        edit->SetReadOnlyColor(silver);
        edit->SetReadOnly(edit->isReadOnly());
    } else if (object.metaObject() == &QLineEdit::staticMetaObject) {
        auto& plain = static_cast<QLineEdit&>(object);
        QPalette pal = plain.palette();
        pal.setColor(QPalette::Base, white);
        plain.setPalette(pal);
    }
}

void TVantSetColor::adaptTabBar(TVantTabBar& bar) const {
    // A copy of the current painter is changed, so InactiveFontColor and Font carry over
    // unchanged.
    TVantTabPainter p = bar.Painter();
    // The two branches split at 8 bits, the same boundary as the depth check in adaptControl.
    if (depth_ < 9) {
        p.ActiveGradientStart = white;
        p.ActiveGradientEnd = white;
        p.ActiveFontColor = navy;
        // At this depth the component library's own painter colours apply on top.
        p.DisabledGradientStart = silver;
        p.DisabledGradientEnd = silver;
        p.DisabledFontColor = buttonFace();
        p.InactiveGradientStart = buttonFace();
        p.InactiveGradientEnd = buttonFace();
    } else {
        p.ActiveGradientStart = white;
        p.ActiveGradientEnd = buttonFace();
        p.DisabledGradientStart = buttonFace();
        p.DisabledGradientEnd = buttonFace();
        p.InactiveGradientStart = lightGrey;
        p.InactiveGradientEnd = buttonFace();
        // Invalid: the painter draws the system's active-caption colour.
        p.ActiveFontColor = IsNewerSystemGeneration() ? newerGenerationCaption : QColor();
    }
    // SetPainter also resets the bar's font and repaints it.
    bar.SetPainter(p);
}

} // namespace controls
