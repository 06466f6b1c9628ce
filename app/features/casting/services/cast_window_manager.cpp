/*
 * Sends window and video operations over the method channel as coroutines and hands the calls that
 * come back to two callbacks. Each operation copies the channel, and the reporter where it uses
 * one, into its own frame before the first co_await and reads no member afterwards. A
 * std::exception from the call ends inside the operation as a report or a log line, so the
 * awaiting caller sees false or a plain completion. Incoming arguments go through NativeArguments,
 * whose errors leave handleNativeCall() as exceptions instead.
 */
#include "cast_window_manager.h"

#include "platform/channels/channel_errors.h"

#include <QDebug>
#include <exception>
#include <optional>
#include <utility>

namespace {

constexpr auto windowLogPrefix = "CastWindowManager.";

QString windowErrorText(const std::exception& error)
{
    return QString::fromUtf8(error.what());
}

// Keeps null and false apart in the log; a value that QVariant cannot turn into text, such as a
// map, comes out empty.
QString answerText(const QVariant& answer)
{
    if (!answer.isValid() || answer.isNull())
        return QStringLiteral("null");
    if (answer.typeId() == QMetaType::Bool)
        return answer.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return answer.toString();
}

void windowLogLine(const QString& text)
{
    qDebug().noquote() << QString::fromLatin1(windowLogPrefix) + text;
}

// Reads the executable's argument map; a present value of another kind is an error.
class NativeArguments {
public:
    NativeArguments(const QString& method, const QVariant& arguments)
        : m_method(method)
    {
        // Absent arguments leave the map empty, so each later lookup yields its fallback.
        if (!arguments.isValid() || arguments.isNull())
            return;
        if (arguments.typeId() != QMetaType::QVariantMap)
            fail(QStringLiteral("arguments are not a map"));
        m_map = arguments.toMap();
    }

    QString text(const char* key, const QString& fallback) const
    {
        const QVariant value = m_map.value(QString::fromLatin1(key));
        if (!value.isValid() || value.isNull())
            return fallback;
        // Checked before toString(), which would quietly turn the number 5 into the text "5".
        if (value.typeId() != QMetaType::QString)
            fail(QString::fromLatin1(key) + QStringLiteral(" is not text"));
        return value.toString();
    }

    // A missing or null key reads as 0. Only the three integer kinds listed pass: a double 1500.0
    // or the text "1500" fails with BAD_ARGS instead of being converted.
    qint64 integer(const char* key) const
    {
        const QVariant value = m_map.value(QString::fromLatin1(key));
        if (!value.isValid() || value.isNull())
            return 0;
        switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::LongLong:
            return value.toLongLong();
        default:
            fail(QString::fromLatin1(key) + QStringLiteral(" is not an integer"));
        }
    }

    bool flag(const char* key) const
    {
        const QVariant value = m_map.value(QString::fromLatin1(key));
        if (!value.isValid() || value.isNull())
            return false;
        // toBool() would also accept numbers and text, so a 1 has to be refused here.
        if (value.typeId() != QMetaType::Bool)
            fail(QString::fromLatin1(key) + QStringLiteral(" is not a boolean"));
        return value.toBool();
    }

private:
    // Being noreturn, it lets integer() end in its default case without returning a value.
    [[noreturn]] void fail(const QString& why) const
    {
        throw PlatformException(QStringLiteral("BAD_ARGS"), m_method + QStringLiteral(": ") + why);
    }

    QString m_method;
    QVariantMap m_map;
};

} // namespace

CastWindowManager::CastWindowManager(MethodChannel channel, CastingErrorReporter report)
    : m_channel(std::move(channel))
    , m_report(std::move(report))
{
    // The handler captures this, so it has to be taken off the channel before the manager is
    // destroyed; detach() does that.
    m_channel.setMethodCallHandler([this](MethodCall call) { return handleNativeCall(call); });
}

CastWindowManager::~CastWindowManager()
{
    detach();
}

void CastWindowManager::detach()
{
    // Only the first call clears the handler. Otherwise the destructor, running after an earlier
    // detach(), would remove the handler of a manager that has taken the channel since.
    if (std::exchange(m_detached, true))
        return;
    m_channel.setMethodCallHandler(nullptr);
}

QCoro::Task<bool> CastWindowManager::openOnDisplay(DisplayInfo display)
{
    const MethodChannel channel = m_channel;
    const CastingErrorReporter report = m_report;
    windowLogLine(QStringLiteral("openOnDisplay → invokeMethod openCastWindow displayId=%1 name=%2")
                      .arg(display.id, display.name));
    try {
        auto call = channel.invokeMethod(QStringLiteral("openCastWindow"),
            QVariantMap {{QStringLiteral("displayId"), display.id},
                {QStringLiteral("displayName"), display.name}});
        const QVariant answer = co_await std::move(call);
        windowLogLine(QStringLiteral("openOnDisplay: native returned ") + answerText(answer));
        // The type is checked first because toBool() would also turn a number 1 or the text "true"
        // into true; only a real boolean counts as an opened window.
        co_return answer.typeId() == QMetaType::Bool&& answer.toBool();
    } catch (const std::exception& error) {
        report(QStringLiteral("presenter-005"), windowErrorText(error),
            QStringLiteral("openCastWindow native invoke for ") + display.name, QString());
    }
    co_return false;
}

QCoro::Task<> CastWindowManager::closeForDisplay(QString displayId)
{
    const MethodChannel channel = m_channel;
    const CastingErrorReporter report = m_report;
    try {
        auto call = channel.invokeMethod(QStringLiteral("closeCastWindow"),
            QVariantMap {{QStringLiteral("displayId"), displayId}});
        co_await std::move(call);
    } catch (const std::exception& error) {
        report(QStringLiteral("presenter-006"), windowErrorText(error),
            QStringLiteral("closeCastWindow native invoke"), QString());
    }
}

QCoro::Task<> CastWindowManager::closeAll()
{
    // A QCoro task starts running when it is called, so these copies exist before the provider's
    // dispose hook goes on to detach() and the manager is destroyed.
    const MethodChannel channel = m_channel;
    const CastingErrorReporter report = m_report;
    try {
        auto call = channel.invokeMethod(QStringLiteral("closeAll"));
        co_await std::move(call);
    } catch (const std::exception& error) {
        report(QStringLiteral("presenter-007"), windowErrorText(error),
            QStringLiteral("closeAll cast windows native invoke"), QString());
    }
}

QCoro::Task<> CastWindowManager::pushCastFrame(CastFrame frame)
{
    const MethodChannel channel = m_channel;
    // Read before the frame is emptied below, because the log line in the catch block still needs
    // it.
    const QString displayId = frame.displayId();
    try {
        QVariant arguments = QVariant::fromValue(frame);
        // The call's copy is left as the bytes' one holder on this side.
        frame = CastFrame();
        auto call = channel.invokeMethod(QStringLiteral("pushCastFrame"), std::move(arguments));
        co_await std::move(call);
    } catch (const std::exception& error) {
        windowLogLine(
            QStringLiteral("pushCastFrame(%1) failed: %2").arg(displayId, windowErrorText(error)));
    }
}

QCoro::Task<bool> CastWindowManager::videoGoLive(
    QString displayId, QString path, bool background, int dimPct)
{
    const MethodChannel channel = m_channel;
    const CastingErrorReporter report = m_report;
    try {
        auto call = channel.invokeMethod(QStringLiteral("videoGoLive"),
            QVariantMap {{QStringLiteral("displayId"), displayId}, {QStringLiteral("path"), path},
                {QStringLiteral("background"), background}, {QStringLiteral("dimPct"), dimPct}});
        const QVariant answer = co_await std::move(call);
        // As in openOnDisplay(), an answer other than a boolean true counts as not live, and a
        // failed call ends in false as well.
        co_return answer.typeId() == QMetaType::Bool&& answer.toBool();
    } catch (const std::exception& error) {
        report(QStringLiteral("presenter-008"), windowErrorText(error),
            QStringLiteral("videoGoLive native invoke for ") + displayId, QString());
    }
    co_return false;
}

QCoro::Task<> CastWindowManager::videoStop(QString displayId)
{
    const MethodChannel channel = m_channel;
    const CastingErrorReporter report = m_report;
    try {
        auto call = channel.invokeMethod(
            QStringLiteral("videoStop"), QVariantMap {{QStringLiteral("displayId"), displayId}});
        co_await std::move(call);
    } catch (const std::exception& error) {
        report(QStringLiteral("presenter-009"), windowErrorText(error),
            QStringLiteral("videoStop native invoke for ") + displayId, QString());
    }
}

QCoro::Task<> CastWindowManager::videoBlackout(QString displayId, QString variant)
{
    const MethodChannel channel = m_channel;
    try {
        auto call = channel.invokeMethod(QStringLiteral("videoBlackout"),
            QVariantMap {
                {QStringLiteral("displayId"), displayId}, {QStringLiteral("variant"), variant}});
        co_await std::move(call);
    } catch (const std::exception& error) {
        windowLogLine(
            QStringLiteral("videoBlackout(%1) failed: %2").arg(displayId, windowErrorText(error)));
    }
}

QCoro::Task<> CastWindowManager::bestEffort(QString method, QVariantMap arguments)
{
    const MethodChannel channel = m_channel;
    try {
        // The arguments are moved into the call, but the method name is not, since the log line
        // for a failure uses it afterwards.
        auto call = channel.invokeMethod(method, std::move(arguments));
        co_await std::move(call);
    } catch (const std::exception& error) {
        windowLogLine(QStringLiteral("%1 failed: %2").arg(method, windowErrorText(error)));
    }
}

QCoro::Task<QVariant> CastWindowManager::handleNativeCall(MethodCall call)
{
    // The arguments are checked before the method is looked at. An unknown method with a list as
    // its arguments therefore fails, while with a map or with none it gets an empty answer.
    const NativeArguments args(call.method, call.arguments);
    if (call.method == u"videoError") {
        const QString displayId = args.text("displayId", QString());
        const QString message = args.text("message", QStringLiteral("Unsupported video format"));
        if (onVideoError)
            onVideoError(displayId, message);
    } else if (call.method == u"videoPosition") {
        const QString displayId = args.text("displayId", QString());
        // The values are read before the callback is looked at, so a mistyped one fails the call
        // even when no callback is installed, and a callback never gets a half-read update.
        const qint64 positionMs = args.integer("positionMs");
        const qint64 durationMs = args.integer("durationMs");
        const bool playing = args.flag("playing");
        if (onVideoPosition)
            onVideoPosition(displayId, positionMs, durationMs, playing);
    }
    co_return QVariant {};
}
