#pragma once

#include <QString>
#include <QStringList>

// The program's packaged files (fonts, icons, data) are named by paths relative to the project
// root, "assets/images/icons/mingcute--check-fill.svg". They are found beside the program
// ("<program folder>/assets/…", or "<program folder>/../share/orlinde/assets/…" when installed)
// and, in a development build, in the source tree the program was built from.
namespace AppAssets {

// The folders searched, in order, each holding an "assets" folder.
QStringList searchRoots();

// The file's absolute path, or an empty string when no root holds it. An absolute path or a
// Qt resource path (":/…") is returned as it is.
QString resolve(const QString& relativePath);

} // namespace AppAssets
