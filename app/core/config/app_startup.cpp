/*
 * Turns errors that nobody caught into telemetry records, and works out the text scale and version
 * used at start-up. The zone, framework and dispatcher paths all end in safeLogUncaught(), which
 * shortens the error through uncaughtErrorMetadata() and hands it to the container's logger. The
 * framework and dispatcher paths are gated by flags that their install functions set and nothing
 * here clears.
 */
#include "app_startup.h"

#include "core/async/async.h"
#include "core/services/client_event_logger_provider.h"
#include "platform/diagnostics/uncaught_errors.h"
#include "platform/state/provider_container.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFont>
#include <QGuiApplication>
#include <QStringList>
#include <algorithm>
#include <cmath>

#ifndef ORLINDE_VERSION
#define ORLINDE_VERSION ""
#endif
#ifndef ORLINDE_BUILD_NUMBER
#define ORLINDE_BUILD_NUMBER ""
#endif

namespace AppStartup {

namespace {

bool frameworkHookInstalled = false;
bool dispatcherHookInstalled = false;

// The first `limit` characters, without splitting a character made of two UTF-16 units.
QString firstCharacters(const QString& text, int limit)
{
    if (text.size() <= limit)
        return text;
    // With a limit of 500, a pair that starts at index 499 would be cut in half, so the result is
    // then 499 units long. The limit must be at least 1.
    qsizetype cut = limit;
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut);
}

} // namespace

OrderedJson::Object uncaughtErrorMetadata(
    const QString& source, const QString& error, const std::optional<QString>& stack)
{
    QString stackText;
    // A stack of 25 lines keeps its first 20, those at the top.
    if (stack && !stack->isEmpty())
        stackText = stack->split(QLatin1Char('\n')).mid(0, kStackLineLimit).join(QLatin1Char('\n'));
    return {
        {QStringLiteral("source"), source},
        {QStringLiteral("error"), firstCharacters(error, kErrorTextLimit)},
        {QStringLiteral("stack"), stackText},
    };
}

void safeLogUncaught(
    const QString& source, const QString& error, const std::optional<QString>& stack)
{
    try {
        ProviderContainer* container = ProviderContainer::global();
        if (!container)
            return;
        // Reading the provider may build the logger, so it stays inside the try along with the
        // logging itself.
        ClientEventLogger& logger = container->read(clientEventLoggerProvider);
        logger.log(QStringLiteral("client_error"), uncaughtErrorMetadata(source, error, stack),
            QStringLiteral("uncaught_exception"), {.status = QStringLiteral("error")});
    } catch (...) {
        // Reporting an error must never become one.
        UncaughtErrors::logSwallowed("[startup] logging an uncaught error");
    }
}

void installZoneHook()
{
    // The source given to launch() is dropped here: the record carries kZoneSource, and the task's
    // own source appears only in the line reportUncaughtError() prints.
    setUncaughtErrorHook([](const QString&, const QString& error, const QString& stack) {
        safeLogUncaught(QLatin1String(kZoneSource), error,
            stack.isEmpty() ? std::nullopt : std::optional(stack));
    });
}

void installFrameworkHook()
{
    frameworkHookInstalled = true;
    UncaughtErrors::setHandler([](const QString& error, const QString& stack) {
        reportFrameworkError(error, stack.isEmpty() ? std::nullopt : std::optional(stack));
    });
}

void reportFrameworkError(const QString& error, const std::optional<QString>& stack)
{
    // Shown the framework's way first: the details go to the log.
    qWarning().noquote() << "Error in the user interface:" << error
                         << (stack ? "\n" + *stack : QString());
    // Without the hook the error has still been printed above; only the record is left out.
    if (frameworkHookInstalled)
        safeLogUncaught(QLatin1String(kFrameworkSource), error, stack);
}

void installDispatcherHook()
{
    dispatcherHookInstalled = true;
}

bool reportDispatcherError(const QString& error, const std::optional<QString>& stack)
{
    if (!dispatcherHookInstalled)
        return false;
    safeLogUncaught(QLatin1String(kDispatcherSource), error, stack);
    // True means that the hook was installed, not that a record was queued: safeLogUncaught()
    // returns quietly when there is no container.
    return true;
}

double clampTextScale(double scale)
{
    // NaN compares false with both bounds, so std::clamp would hand it back unchanged.
    if (std::isnan(scale))
        return kMinTextScale;
    return std::clamp(scale, kMinTextScale, kMaxTextScale);
}

double systemTextScale()
{
    constexpr double referencePointSize = 10.0;
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return 1.0;
    const double size = QGuiApplication::font().pointSizeF();
    // A 12 pt font gives 1.2. A font sized in pixels reports -1 and counts as 1.0.
    return size > 0 ? size / referencePointSize : 1.0;
}

void ensureApplicationVersion()
{
    if (!QCoreApplication::applicationVersion().isEmpty())
        return;
    const QString version = QStringLiteral(ORLINDE_VERSION);
    const QString build = QStringLiteral(ORLINDE_BUILD_NUMBER);
    // Version "1.2" with build "7" becomes "1.2+7"; a build number without a version is ignored.
    if (!version.isEmpty())
        QCoreApplication::setApplicationVersion(
            build.isEmpty() ? version : version + QLatin1Char('+') + build);
}

} // namespace AppStartup
