/*
 * Builds the tray icon's menu and passes its actions and the icon's activations on as signals. A
 * single click starts a one-shot timer for the double-click interval; a double click stops it and
 * triggers Show. Only a single click with no second click after it emits HideRequested.
 */
#include "app/TrayIcon.h"

#include <QApplication>

namespace app {

TTrayIcon::TTrayIcon(const QIcon& icon, QObject* parent) : QObject(parent), icon_(icon) {
    setObjectName(QStringLiteral("JvTrayIcon1"));
    menu_.setObjectName(QStringLiteral("PopupMenu1"));

    title_ = menu_.addAction(QStringLiteral("Tessaro FTP"));
    title_->setObjectName(QStringLiteral("TessaroFTP1"));
    title_->setEnabled(false);
    menu_.addSeparator()->setObjectName(QStringLiteral("N1"));
    show_ = menu_.addAction(QStringLiteral("Show"));
    show_->setObjectName(QStringLiteral("Show1"));
    QFont bold = show_->font();
    bold.setBold(true);
    show_->setFont(bold);
    menu_.setDefaultAction(show_);
    close_ = menu_.addAction(QStringLiteral("Close"));
    close_->setObjectName(QStringLiteral("Close1"));

    connect(show_, &QAction::triggered, this, &TTrayIcon::ShowRequested);
    connect(close_, &QAction::triggered, this, &TTrayIcon::CloseRequested);

    singleClick_.setSingleShot(true);
    singleClick_.setTimerType(Qt::PreciseTimer);
    connect(&singleClick_, &QTimer::timeout, this, &TTrayIcon::HideRequested);

    icon_.setContextMenu(&menu_);
    connect(&icon_, &QSystemTrayIcon::activated, this, &TTrayIcon::Activate);
    // The icon is shown only if a notification area exists at construction; the override affects
    // Available alone, not this.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        icon_.show();
}

bool TTrayIcon::Available() const {
    // A set override wins over the desktop's answer.
    return availableOverride_.value_or(QSystemTrayIcon::isSystemTrayAvailable());
}

void TTrayIcon::SetHint(const QString& hint) {
    icon_.setToolTip(hint);
}

void TTrayIcon::Activate(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        singleClick_.start(QApplication::doubleClickInterval());
        break;
    case QSystemTrayIcon::DoubleClick:
        singleClick_.stop();
        // trigger emits triggered, which is connected to ShowRequested, so a double click and the
        // menu item take one path.
        show_->trigger();
        break;
    default: // the context menu opens by itself
        break;
    }
}

} // namespace app
