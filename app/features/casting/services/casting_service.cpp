/*
 * Asks the executable for its displays over the method channel and turns the answer into
 * DisplayInfo values. The field helpers build on one another, from presence through kind to range,
 * and throw std::invalid_argument; enumerateExtendedDisplays() catches that together with a failed
 * call, so its caller sees a list that may be empty and no std::exception.
 */
#include "casting_service.h"

#include <QVariantMap>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

QVariant field(const QVariantMap& record, const char* key)
{
    const QVariant value = record.value(QString::fromLatin1(key));
    if (!value.isValid() || value.isNull())
        throw std::invalid_argument(std::string("display record without ") + key);
    return value;
}

QString textField(const QVariantMap& record, const char* key)
{
    const QVariant value = field(record, key);
    if (value.typeId() != QMetaType::QString)
        throw std::invalid_argument(std::string("display record field ") + key + " is not text");
    return value.toString();
}

double numberField(const QVariantMap& record, const char* key)
{
    const QVariant value = field(record, key);
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    default:
        throw std::invalid_argument(
            std::string("display record field ") + key + " is not a number");
    }
}

int pixelField(const QVariantMap& record, const char* key)
{
    // Truncating first makes 1919.9 into 1919 and lets 2147483647.5 still fit as 2147483647. NaN,
    // infinity and anything beyond int are refused before the cast, whose result would be
    // undefined for them.
    const double truncated = std::trunc(numberField(record, key));
    if (!std::isfinite(truncated) || truncated < std::numeric_limits<int>::min()
        || truncated > std::numeric_limits<int>::max())
        throw std::invalid_argument(
            std::string("display record field ") + key + " is out of range");
    return int(truncated);
}

} // namespace

CastingService::CastingService(MethodChannel channel, CastingErrorReporter report)
    : m_channel(std::move(channel))
    , m_report(std::move(report))
{ }

QCoro::Task<QList<DisplayInfo>> CastingService::enumerateExtendedDisplays()
{
    // Copied into the coroutine's frame, so that nothing reads the service after the co_await.
    const MethodChannel channel = m_channel;
    const CastingErrorReporter report = m_report;
    try {
        auto call = channel.invokeMethod(QStringLiteral("getDisplays"));
        const QVariant answer = co_await std::move(call);
        // An answer of another kind gives an empty list without a report, unlike a bad record
        // further down.
        if (answer.typeId() != QMetaType::QVariantList)
            co_return QList<DisplayInfo> {};

        QList<DisplayInfo> displays;
        for (const QVariant& entry : answer.toList()) {
            if (entry.typeId() != QMetaType::QVariantMap)
                continue;
            const QVariantMap record = entry.toMap();
            // The primary display is skipped before its fields are read, so an incomplete primary
            // record does not fail the call. A record without a boolean isPrimary counts as
            // extended.
            const QVariant primary = record.value(QStringLiteral("isPrimary"));
            if (primary.typeId() == QMetaType::Bool && primary.toBool())
                continue;
            displays.append(DisplayInfo {
                .id = textField(record, "id"),
                .name = textField(record, "name"),
                .widthPx = pixelField(record, "widthPx"),
                .heightPx = pixelField(record, "heightPx"),
                .x = numberField(record, "x"),
                .y = numberField(record, "y"),
                .visibleWidth = numberField(record, "visibleWidth"),
                .visibleHeight = numberField(record, "visibleHeight"),
                .isPrimary = false,
            });
        }
        co_return displays;
    } catch (const std::exception& error) {
        report(QStringLiteral("presenter-008"), QString::fromUtf8(error.what()),
            QStringLiteral("CastingService.enumerate native invoke"), QString());
    }
    co_return QList<DisplayInfo> {};
}
