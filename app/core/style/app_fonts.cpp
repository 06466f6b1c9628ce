/*
 * Builds the list of font files from a table, registers them with Qt and remembers the outcome for
 * the process. ensureLoaded is the way in: its first call with a QGuiApplication runs load, which
 * resolves the names from fontFiles through AppAssets and passes the paths to QFontDatabase.
 * displayFamilies stands apart: it is a fixed list of names and does not look at what was loaded.
 */
#include "core/style/app_fonts.h"

#include "core/style/app_assets.h"

#include <QDebug>
#include <QFontDatabase>
#include <QGuiApplication>

namespace AppFonts {

QStringList fontFiles()
{
    // File stem and the weights copied for it (tools/fonts/copy_fonts.sh).
    static const struct {
        // The first part of the file name, written without the spaces of the family name:
        // "PTSerif" here is "PT Serif" in displayFamilies.
        const char* stem;
        // Separated by spaces; each word must match the end of a file name exactly, or that file
        // is reported as missing.
        const char* weights;
    } families[] = {
        {"Nunito", "400Regular 500Medium 600SemiBold 700Bold 800ExtraBold 900Black"},
        {"Baloo2", "400Regular 600SemiBold 700Bold 800ExtraBold"},
        {"Inter", "300Light 400Regular 500Medium 600SemiBold 700Bold 800ExtraBold 900Black"},
        {"Pacifico", "400Regular"},
        {"RobotoMono", "400Regular"},
        {"Bitter", "400Regular 600SemiBold 700Bold 800ExtraBold 900Black"},
        {"CrimsonText", "400Regular 600SemiBold 700Bold"},
        {"DMSans", "400Regular 600SemiBold 700Bold 800ExtraBold 900Black"},
        {"EBGaramond", "400Regular 600SemiBold 700Bold 800ExtraBold"},
        {"Lato", "400Regular 700Bold 900Black"},
        {"Lora", "400Regular 600SemiBold 700Bold"},
        {"Manrope", "400Regular 600SemiBold 700Bold 800ExtraBold"},
        {"Merriweather", "400Regular 600SemiBold 700Bold 800ExtraBold 900Black"},
        {"Montserrat", "400Regular 600SemiBold 700Bold 800ExtraBold 900Black"},
        {"OpenSans", "400Regular 600SemiBold 700Bold 800ExtraBold"},
        {"PlayfairDisplay", "400Regular 600SemiBold 700Bold 800ExtraBold 900Black"},
        {"Poppins", "400Regular 600SemiBold 700Bold 800ExtraBold 900Black"},
        {"PTSerif", "400Regular 700Bold"},
        {"Quicksand", "400Regular 600SemiBold 700Bold"},
        {"Raleway", "400Regular 600SemiBold 700Bold 800ExtraBold 900Black"},
        {"Roboto", "400Regular 600SemiBold 700Bold 800ExtraBold 900Black"},
        {"SourceSans3", "400Regular 600SemiBold 700Bold 800ExtraBold 900Black"},
        {"WorkSans", "400Regular 600SemiBold 700Bold 800ExtraBold 900Black"},
    };
    QStringList files;
    for (const auto& family : families) {
        const QString stem = QLatin1String(family.stem);
        // One file per weight: "Lato" gives assets/fonts/Lato_400Regular.ttf, Lato_700Bold.ttf and
        // Lato_900Black.ttf.
        for (const QString& weight :
            QString::fromLatin1(family.weights).split(QLatin1Char(' '), Qt::SkipEmptyParts))
            files << QStringLiteral("assets/fonts/%1_%2.ttf").arg(stem, weight);
    }
    return files;
}

// Fonts are looked up by these names, so a new entry also needs its files in the table above.
// Pacifico and RobotoMono are in that table but are not offered here.
const QStringList& displayFamilies()
{
    static const QStringList families {
        QStringLiteral("Baloo 2"),
        QStringLiteral("Bitter"),
        QStringLiteral("Crimson Text"),
        QStringLiteral("DM Sans"),
        QStringLiteral("EB Garamond"),
        QStringLiteral("Inter"),
        QStringLiteral("Lato"),
        QStringLiteral("Lora"),
        QStringLiteral("Manrope"),
        QStringLiteral("Merriweather"),
        QStringLiteral("Montserrat"),
        QStringLiteral("Nunito"),
        QStringLiteral("Open Sans"),
        QStringLiteral("Playfair Display"),
        QStringLiteral("Poppins"),
        QStringLiteral("PT Serif"),
        QStringLiteral("Quicksand"),
        QStringLiteral("Raleway"),
        QStringLiteral("Roboto"),
        QStringLiteral("Source Sans 3"),
        QStringLiteral("Work Sans"),
    };
    return families;
}

namespace {

LoadResult load()
{
    LoadResult result;
    for (const QString& file : fontFiles()) {
        const QString path = AppAssets::resolve(file);
        // addApplicationFont also returns -1 on failure, so a file that was not found and one that
        // Qt rejects take the same path below.
        const int id = path.isEmpty() ? -1 : QFontDatabase::addApplicationFont(path);
        if (id < 0) {
            result.missingFiles << file;
            // One bad file does not stop the rest from loading.
            continue;
        }
        for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
            // Several weights of a typeface can report the same family name; it is kept once, in
            // the order of first registration.
            if (!result.families.contains(family))
                result.families << family;
        }
    }
    if (!result.missingFiles.isEmpty())
        qWarning().noquote() << "[fonts] not loaded, falling back to the system sans-serif:"
                             << result.missingFiles.join(QStringLiteral(", "));
    return result;
}

} // namespace

const LoadResult& ensureLoaded()
{
    // Without a GUI application the font database cannot take files yet; that answer is not
    // kept, so a later call after the application exists still loads them.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        // Names all the files as missing. This is a separate object from the final result, so a
        // reference taken this early does not change once the fonts are loaded; the caller must
        // ask again.
        static const LoadResult notYet {{}, fontFiles()};
        return notYet;
    }
    // A local static is initialised once, so load runs a single time even if files were missing,
    // and a file added later is not picked up.
    static const LoadResult result = load();
    return result;
}

} // namespace AppFonts
