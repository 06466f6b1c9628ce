#pragma once

#include <QStringList>

// Registers the program's font files (assets/fonts/) with Qt's font database so that its
// families ("Nunito", "Baloo 2", "Inter" and the typefaces of live text) are found by name.
// Start-up calls it once before the first window is shown; later calls do nothing. A family whose
// files are missing is reported in the log and drawn in the system sans-serif.
namespace AppFonts {

struct LoadResult {
    QStringList families; // the families registered, each once
    QStringList missingFiles; // font files that were not found or not accepted
};

// Needs a QGuiApplication. Returns the result of the first call on every call.
const LoadResult& ensureLoaded();

// The font files, relative to the project root.
QStringList fontFiles();

// The typefaces live text can be set in, in the order the settings offer them.
const QStringList& displayFamilies();

} // namespace AppFonts
