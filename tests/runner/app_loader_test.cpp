#include "core/services/persistent_store.h"
#include "platform/channels/channel_messenger.h"
#include "runner/app_loader.h"
#include "runner/main_window.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSettings>
#include <QTextStream>
#include <gtest/gtest.h>

namespace {

class AppLoaderTest : public ::testing::Test {
protected:
    ChannelMessenger messenger;
    MainWindow window {messenger, [] { return std::optional<QRect>(); }};
    QString errorText;
    QTextStream errors {&errorText};
};

TEST_F(AppLoaderTest, BothChannelsExistBeforeTheEntryRuns)
{
    bool castingReady = false;
    bool powerReady = false;
    QWidget* givenArea = nullptr;
    const AppEntryLookup lookup {
        [&](ChannelMessenger* given, QWidget* contentArea) {
            castingReady = given->hasHandler("orlinde.casting", ChannelSide::host);
            powerReady = given->hasHandler("orlinde.power_activity", ChannelSide::host);
            givenArea = contentArea;
            return 0;
        },
        {}};

    EXPECT_EQ(startApp(lookup, messenger, window, errors), 0);
    EXPECT_TRUE(castingReady);
    EXPECT_TRUE(powerReady);
    EXPECT_EQ(givenArea, window.contentArea());
    EXPECT_TRUE(errorText.isEmpty());
}

TEST_F(AppLoaderTest, AFailingEntryEndsTheStartWithItsStatus)
{
    const AppEntryLookup lookup {[](ChannelMessenger*, QWidget*) { return 3; }, {}};
    EXPECT_EQ(startApp(lookup, messenger, window, errors), 3);
    EXPECT_TRUE(errorText.contains("status 3")) << errorText.toStdString();
}

struct LoadFailureCase {
    const char* name;
    QString (*path)();
    const char* expectedInError;
};

void PrintTo(const LoadFailureCase& row, std::ostream* out)
{
    *out << row.name;
}

class AppLoaderFailure : public AppLoaderTest,
                         public ::testing::WithParamInterface<LoadFailureCase> { };

TEST_P(AppLoaderFailure, ReportsWhyAndExitsNonZero)
{
    const LoadFailureCase& row = GetParam();
    AppLibrary library(row.path());

    const AppEntryLookup lookup = library.resolveEntry();
    EXPECT_FALSE(lookup.entry);
    EXPECT_TRUE(lookup.error.contains(row.expectedInError)) << lookup.error.toStdString();

    EXPECT_NE(startApp(lookup, messenger, window, errors), 0);
    EXPECT_TRUE(errorText.contains(lookup.error)) << errorText.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Cases, AppLoaderFailure,
    ::testing::Values(LoadFailureCase {"missingLibrary",
                          [] { return QStringLiteral("/nonexistent/orlinde/libapp.so"); },
                          "/nonexistent/orlinde/libapp.so"},
        // The program's folder holds the platform library, which has no application entry.
        LoadFailureCase {"libraryWithoutEntry",
            [] {
                return QDir(QCoreApplication::applicationDirPath())
                    .filePath("liborlinde_platform.so");
            },
            "orlinde_app_main"},
        // A bare name would be searched for, the working directory included.
        LoadFailureCase {
            "relativePath", [] { return QStringLiteral("libapp.so"); }, "absolute path"},
        LoadFailureCase {"noPath", [] { return QString(); }, "absolute path"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AppLoaderTest, FindsTheApplicationBesideTheProgram)
{
    EXPECT_EQ(AppLibrary::defaultPath(),
        QDir(QCoreApplication::applicationDirPath()).filePath("libapp.so"));

    AppLibrary library;
    const AppEntryLookup lookup = library.resolveEntry();
    EXPECT_TRUE(lookup.entry) << lookup.error.toStdString();
}

// The tests name their own organisation; this one starts from a bare application, as main()
// does, and names it through the program's own start-up.
TEST(ProgramStartUp, PreferencesAreWrittenWithoutErrorAndEarlierOnesAreKept)
{
    const QString testOrganisation = QCoreApplication::organizationName();
    const QString testApplication = QCoreApplication::applicationName();
    const QString testVersion = QCoreApplication::applicationVersion();
    QStringList files;
    const auto restore = qScopeGuard([&] {
        QCoreApplication::setOrganizationName(testOrganisation);
        QCoreApplication::setApplicationName(testApplication);
        QCoreApplication::setApplicationVersion(testVersion);
        for (const QString& file : files)
            QFile::remove(file);
    });
    QCoreApplication::setOrganizationName({});

    // What a build without an organisation left behind: the value lands, the write "fails".
    QCoreApplication::setApplicationName(QStringLiteral("Orlinde"));
    {
        QSettings earlier;
        earlier.setValue(QStringLiteral("orlinde_font_scale"), 1.2);
        earlier.sync();
        EXPECT_EQ(earlier.status(), QSettings::AccessError);
        files << earlier.fileName();
    }
    QCoreApplication::setApplicationName({});

    configureApplication(*qApp);
    files << QSettings().fileName();

    const PersistentStore store;
    EXPECT_NO_THROW(
        store.writeJson(QStringLiteral("orlinde_probe"), QJsonObject {{"written", true}}));
    QSettings settings;
    settings.setValue(QStringLiteral("orlinde_theme_mode"), QStringLiteral("dark"));
    settings.sync();
    EXPECT_EQ(settings.status(), QSettings::NoError);
    EXPECT_EQ(settings.value(QStringLiteral("orlinde_font_scale")).toDouble(), 1.2);
    EXPECT_NE(settings.fileName(), files.first());
    EXPECT_TRUE(QSettings(files.first(), QSettings::NativeFormat).allKeys().isEmpty());
}

} // namespace
