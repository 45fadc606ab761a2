#include "app/Program.h"

#include "app/FormMain.h"
#include "app/IniFile.h"
#include "app/SessionEnd.h"

#include <QApplication>
#include <QDir>

namespace app {

QString SettingsFileName() {
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Tessaroftp.INI"));
}

int RunProgram(const QString& settingsFile, const std::function<void(TFormMain&)>& created) {
    TIniFile settings(settingsFile);
    int rc = 0;
    {
        TFormMain FormMain(settings);
        if (created)
            created(FormMain);
        // A logoff or shutdown ends the process without a close: its end is taken here.
        TSessionEnd sessionEnd([&FormMain] { FormMain.QueryEndSession(); },
                               [&FormMain] { FormMain.EndSession(); });
        QCoreApplication::instance()->installNativeEventFilter(&sessionEnd);
        FormMain.show();
        rc = QApplication::exec();
        QCoreApplication::instance()->removeNativeEventFilter(&sessionEnd);
    }
    // Only an orderly end writes the file; a killed program keeps the file of its last one.
    settings.UpdateFile();
    return rc;
}

} // namespace app
