/*
 * Builds the Info page's widgets at fixed designed positions: a version label, a clickable logo
 * picture, the address label and two link labels. The logo and the web link both call OpenLink
 * with WebTarget, and the mail link calls it with MailTarget, which carries the text last given to
 * SetVersion. OpenLink starts as ShellRun and can be replaced by assignment before any click.
 */
#include "app/InfoPage.h"

#include "app/Pictures.h"
#include "app/ShellRun.h"
#include "controls/VantLabel.h"

#include <QFontMetrics>
#include <QMouseEvent>

#include <algorithm>

namespace app {

namespace {

// The maker.
const QString makerAddress = QStringLiteral("Vant Licht GmbH\n"
                                            "Bühnenweg 12\n"
                                            "12345 Lichtstadt\n"
                                            "Germany");
const QString makerMail = QStringLiteral("info@vant-licht.example");
const QString makerWeb = QStringLiteral("https://www.vant-licht.example/");
const QString makerWebShown = QStringLiteral("www.vant-licht.example");

// A picture that reports a click.
class TClickImage : public QLabel {
public:
    // The callback is stored and runs on release; the pointing-hand cursor marks the picture as
    // clickable.
    TClickImage(std::function<void()> onClick, QWidget* parent)
        : QLabel(parent), onClick_(std::move(onClick)) {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    // The click counts only when the left button is released inside the picture, so pressing and
    // then dragging off it does nothing.
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            onClick_();
    }

private:
    std::function<void()> onClick_;
};

// The shown text is HTML-escaped inside a fixed placeholder href; external links are not opened
// automatically, so the href itself is never used and the caller's linkActivated handler chooses
// the target.
QLabel* linkLabel(const QString& shown, const QString& name, QWidget* parent) {
    auto* label = new controls::TVantLabel(QStringLiteral("<a href=\"link\">") +
                                               shown.toHtmlEscaped() + QStringLiteral("</a>"),
                                           parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    label->setOpenExternalLinks(false);
    label->adjustSize();
    return label;
}

} // namespace

TInfoPage::TInfoPage(QWidget* parent) : QWidget(parent) {
    // Every link handler calls OpenLink with an empty parameters and directory text.
    OpenLink = &ShellRun;
    setObjectName(QStringLiteral("TabSheetInfo"));
    const QFont verdana(QStringLiteral("Verdana"), 10);
    setFont(verdana);

    // The label starts with the fixed prefix, and SetVersion appends to whatever text it holds at
    // that time.
    versionLabel_ = new controls::TVantLabel(QStringLiteral("Tessaro FTP Version "), this);
    versionLabel_->setObjectName(QStringLiteral("VantLabelVersion"));
    versionLabel_->move(96, 5);
    versionLabel_->adjustSize();

    auto* logo = new TClickImage([this] { LogoClick(); }, this);
    logo->setObjectName(QStringLiteral("ImageMakerLogo"));
    logo->setGeometry(96, 32, 291, 84);
    logo->setPixmap(MakerLogo(QSize(291, 84)));

    auto* address = new controls::TVantLabel(makerAddress, this);
    address->setObjectName(QStringLiteral("VantLabelAddress"));
    address->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Four lines in the designed 64 pixels of height, whatever font stands in for Verdana: a
    // substitute with a taller line is drawn smaller until the fourth fits; the label is at
    // least the designed 141 pixels wide, and as wide as its longest line.
    QFont font = address->font();
    // Steps down by half a point from the current size: if a 10-point line spacing were 17 pixels,
    // 4 × 17 = 68 exceeds 64, so 9.5 is tried next; if nothing fits, the loop ends with the font
    // at 6.5 points.
    for (qreal points = font.pointSizeF(); points > 6; points -= 0.5) {
        font.setPointSizeF(points);
        if (QFontMetrics(font).lineSpacing() * 4 <= 64)
            break;
    }
    address->setFont(font);
    const QFontMetrics metrics(font);
    int widest = 0;
    // The width is measured with the final font, after any shrinking, and taken from the widest of
    // the four lines.
    for (const QString& line : makerAddress.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    address->setGeometry(96, 128, std::max(141, widest), 64);

    QLabel* mail = linkLabel(makerMail, QStringLiteral("JvLinkLabelMail"), this);
    mail->move(250, 160);
    // The link's href is ignored; the lambda sends every activation to the mail handler.
    connect(mail, &QLabel::linkActivated, this, [this] { MailLinkClick(); });
    QLabel* web = linkLabel(makerWebShown, QStringLiteral("JvLinkLabelWeb"), this);
    web->move(231, 176);
    connect(web, &QLabel::linkActivated, this, [this] { WebLinkClick(); });
}

void TInfoPage::SetVersion(const QString& version) {
    version_ = version;
    // Each call appends to the label's current text, so a second call leaves both versions in the
    // label, while version_ keeps only the last one.
    versionLabel_->setText(versionLabel_->text() + version);
    versionLabel_->adjustSize();
}

QString TInfoPage::WebTarget() const {
    return makerWeb;
}

QString TInfoPage::MailTarget() const {
    // The subject goes verbatim, blanks included.
    return QStringLiteral("mailto:") + makerMail + QStringLiteral("?subject=Tessaro FTP Version ") +
           version_;
}

void TInfoPage::WebLinkClick() {
    OpenLink(WebTarget(), QString(), QString());
}

// The logo opens the same web target as the web link.
void TInfoPage::LogoClick() {
    OpenLink(WebTarget(), QString(), QString());
}

void TInfoPage::MailLinkClick() {
    OpenLink(MailTarget(), QString(), QString());
}

} // namespace app
