#include "bench_screens.h"

#include <QApplication>
#include <QTemporaryFile>

std::unique_ptr<QTemporaryFile> useLaptopAndProjectorScreens(BenchOptions& options)
{
    auto screens = std::make_unique<QTemporaryFile>();
    screens->open();
    screens->write(R"({"screens": [
        {"name": "Main", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "dpr": 1},
        {"name": "Projector", "x": 1920, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "dpr": 1}
    ]})");
    screens->flush();
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + screens->fileName().toUtf8());
    options.makeApplication = [](int& count, char** values) -> std::unique_ptr<QCoreApplication> {
        return std::make_unique<QApplication>(count, values);
    };
    return screens;
}
