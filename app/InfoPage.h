#pragma once
// The "Info" page: the program's version, the maker's logo and address, and links to the
// maker's mail and web site, opened through the shell.

#include <QWidget>

#include <functional>

class QLabel;

namespace app {

class TInfoPage : public QWidget {
    Q_OBJECT
public:
    explicit TInfoPage(QWidget* parent = nullptr);

    // Appends the program's version text ("1.2.0.0") to the version label; the mail subject
    // carries it too.
    void SetVersion(const QString& version);

    // How a link is opened (ShellRun by default); tests put their own here.
    std::function<bool(const QString& file, const QString& parameters, const QString& dir)>
        OpenLink;

    // The fixed targets of the link handlers.
    QString WebTarget() const;
    QString MailTarget() const;

    void WebLinkClick();
    void LogoClick();
    void MailLinkClick();

private:
    QLabel* versionLabel_;
    QString version_;
};

} // namespace app
