#pragma once
// One run of the window program, from reading the settings file to writing it.

#include <QString>

#include <functional>

namespace app {

class TFormMain;

// "Tessaroftp.INI" in the folder of the executable; the current directory plays no part.
QString SettingsFileName();

// Reads the settings file, creates and shows the window, runs the message loop until it ends,
// destroys the window (which saves the settings) and writes the file. `created` runs once the
// window exists, before the loop. Returns the loop's exit code.
int RunProgram(const QString& settingsFile, const std::function<void(TFormMain&)>& created = {});

} // namespace app
