#include "app/Program.h"

#include "app/FormMain.h"
#include "app/IniFile.h"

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
        FormMain.show();
        rc = QApplication::exec();
    }
    // Only an orderly end writes the file; a killed program keeps the file of its last one.
    settings.UpdateFile();
    return rc;
}

} // namespace app
