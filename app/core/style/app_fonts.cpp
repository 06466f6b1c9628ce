#include "core/style/app_fonts.h"

#include "core/style/app_assets.h"

#include <QDebug>
#include <QFontDatabase>
#include <QGuiApplication>

namespace AppFonts {

QStringList fontFiles()
{
    static const char* const names[] = {
        "Nunito_400Regular.ttf",
        "Nunito_500Medium.ttf",
        "Nunito_600SemiBold.ttf",
        "Nunito_700Bold.ttf",
        "Baloo2_600SemiBold.ttf",
        "Baloo2_700Bold.ttf",
        "Baloo2_800ExtraBold.ttf",
        "Inter_300Light.ttf",
        "Inter_400Regular.ttf",
        "Inter_500Medium.ttf",
        "Inter_600SemiBold.ttf",
        "Inter_700Bold.ttf",
        "Pacifico_400Regular.ttf",
        "RobotoMono_400Regular.ttf",
    };
    QStringList files;
    for (const char* name : names)
        files << QStringLiteral("assets/fonts/") + QLatin1String(name);
    return files;
}

namespace {

LoadResult load()
{
    LoadResult result;
    for (const QString& file : fontFiles()) {
        const QString path = AppAssets::resolve(file);
        const int id = path.isEmpty() ? -1 : QFontDatabase::addApplicationFont(path);
        if (id < 0) {
            result.missingFiles << file;
            continue;
        }
        for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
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
        static const LoadResult notYet {{}, fontFiles()};
        return notYet;
    }
    static const LoadResult result = load();
    return result;
}

} // namespace AppFonts
