// Writes a picture of each page of the window, for the documentation:
//   tessaro-screenshots <output folder>
// Run it on a real display server (docs/screenshots.sh uses Xvfb).

#include "app/FormMain.h"
#include "controls/VantButton.h"
#include "controls/VantPageControl.h"
#include "controls/VantRichEdit.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>

#include <cstdio>

namespace {

void settle(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    QDir().mkpath(out);

    app::TFormMain form;
    form.FtpServerQX().Port = "0"; // no privileged port needed for a picture
    form.show();
    while (!form.StartupDone())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    // The settings as the user edits them, then the server enabled with its first entries.
    struct Shot {
        int page;
        const char* file;
    };
    const Shot before[] = {{1, "page-settings.png"}, {3, "page-info.png"}};
    const Shot after[] = {{0, "page-server.png"}, {2, "page-log.png"}};
    const auto take = [&](const Shot& shot) {
        form.VantJvPageControl1->setCurrentIndex(shot.page);
        settle(300);
        const QString file = out + QLatin1Char('/') + QString::fromLatin1(shot.file);
        if (form.grab().save(file))
            return true;
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return false;
    };
    for (const Shot& shot : before)
        if (!take(shot))
            return 1;
    form.VantButtonStart->click();
    for (const Shot& shot : after)
        if (!take(shot))
            return 1;
    return 0;
}
