#include "bench_screens.h"

#include "core/style/app_fonts.h"

#include <QApplication>
#include <QTemporaryFile>

std::unique_ptr<QTemporaryFile> useLaptopAndProjectorScreens(BenchOptions& options)
{
    auto screens = std::make_unique<QTemporaryFile>();
    screens->open();
    screens->write(R"({"screens": [
        {"name": "Main", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "dpr": 1},
        {"name": "Projector", "x": 1920, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "dpr": 1},
        {"name": "Projector 720p", "x": 3840, "y": 0, "width": 1280, "height": 720, "logicalDpi": 96, "dpr": 1},
        {"name": "Projector 4K", "x": 5120, "y": 0, "width": 3840, "height": 2160, "logicalDpi": 96, "dpr": 1}
    ]})");
    screens->flush();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screens->fileName().toUtf8());
    options.makeApplication = [](int& count, char** values) -> std::unique_ptr<QCoreApplication> {
        return std::make_unique<QApplication>(count, values);
    };
    return screens;
}

void useWidgetsWithAppFonts(BenchOptions& options)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    options.makeApplication = [](int& count, char** values) -> std::unique_ptr<QCoreApplication> {
        return std::make_unique<QApplication>(count, values);
    };
    options.prepare
        = [](const QString&) { return AppFonts::ensureLoaded().missingFiles.isEmpty(); };
}

QString projectorName(int rows)
{
    switch (rows) {
    case 720:
        return QStringLiteral("Projector 720p");
    case 2160:
        return QStringLiteral("Projector 4K");
    default:
        return QStringLiteral("Projector");
    }
}

QString projectorId(const QVariant& displays, int rows)
{
    for (const QVariant& display : displays.toList()) {
        const QVariantMap record = display.toMap();
        if (record.value(QStringLiteral("name")).toString() == projectorName(rows))
            return record.value(QStringLiteral("id")).toString();
    }
    return {};
}
