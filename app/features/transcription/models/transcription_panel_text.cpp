/*
 * Turns detection records, transcript lines, session times and quota figures into the text and
 * values a transcription panel shows or copies. A raw JSON record passes through
 * DetectionDisplay::fromRecord, which gives each member a usable type or its default, and the
 * label, percentage and stage references build on that result. The filter and the clipboard text
 * use it too, but also read some members straight from the record. Functions that depend on the
 * current time take it as an argument instead of reading a clock.
 */
#include "features/transcription/models/transcription_panel_text.h"

#include "core/style/app_colors.h"
#include "features/transcription/models/detection_record.h"
#include "features/transcription/models/detection_trigger_text.h"
#include "platform/accounts/account_quota.h"

#include <QJsonValue>
#include <cmath>
#include <limits>

namespace {

// A JSON number truncated towards zero, or none when it is not a number or out of range.
std::optional<int> truncatedInt(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    // Truncating before the range check lets 2147483647.9 through as 2147483647. The check must
    // come before the cast, because converting an out-of-range double to int is undefined.
    const double number = std::trunc(value.toDouble());
    if (!std::isfinite(number) || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(number);
}

std::optional<QDateTime> parseTime(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString().trimmed();
    // The format with milliseconds is tried first so that fractions of a second survive; the plain
    // ISO format is the fallback. Text that fits neither gives no time, and callers then leave the
    // stamp out.
    QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!time.isValid())
        time = QDateTime::fromString(text, Qt::ISODate);
    if (!time.isValid())
        return std::nullopt;
    return time;
}

// A member as plain text: a string as it is, a whole number without decimals, other numbers
// and booleans in their usual form, anything else (or nothing) empty.
QString plainText(const QJsonValue& value)
{
    if (value.isString())
        return value.toString();
    if (value.isBool())
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isDouble()) {
        const double number = value.toDouble();
        // The bound keeps the cast within qint64 and in the range where a double holds whole
        // numbers exactly. It also turns away infinity, which equals its own truncation.
        if (std::trunc(number) == number && std::abs(number) < 1e15)
            return QString::number(qint64(number));
        return QString::number(number);
    }
    return {};
}

QString twoDigits(qint64 value)
{
    // Two is a minimum width, not a limit: 5 gives "05" and 100 stays "100".
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

} // namespace

DetectionDisplay DetectionDisplay::fromRecord(const QJsonObject& record)
{
    DetectionDisplay display;
    const QJsonValue book = record.value(u"book");
    display.book = book.isString() ? book.toString() : QString();
    display.chapter = truncatedInt(record.value(u"chapter")).value_or(0);
    display.verseStart = truncatedInt(record.value(u"verse_start")).value_or(0);
    // Falling back to the first verse means later code can compare the two ends to tell a range
    // from a single verse, without a separate flag.
    display.verseEnd = truncatedInt(record.value(u"verse_end")).value_or(display.verseStart);
    const QJsonValue confidence = record.value(u"confidence");
    display.confidence = confidence.isDouble() ? confidence.toDouble() : 0.0;
    const QJsonValue verified = record.value(u"verified");
    display.verified = verified.isBool() && verified.toBool();
    const QJsonValue text = record.value(u"text");
    display.text = text.isString() ? text.toString() : QString();
    const QJsonValue version = record.value(u"version");
    // A blank version counts as none, so the label shows no empty brackets. The trimming is only
    // for this test; the stored text keeps its spaces.
    if (version.isString() && !version.toString().trimmed().isEmpty())
        display.version = version.toString();
    display.triggerText = formatTriggerText(record);
    display.firstDetectedAt = parseTime(record.value(u"first_detected_at"));
    display.autoFiredAt = parseTime(record.value(u"auto_fired_at"));
    // Only an explicit false marks a chapter named alone. A record without the member counts as
    // having named its verse.
    display.verseNamed
        = record.value(QLatin1String(detection::kVerseNamedMember)) != QJsonValue(false);
    return display;
}

QString DetectionDisplay::label() const
{
    if (!verseNamed)
        return detection::chapterAloneLabel(book, chapter, version);
    QString label = QStringLiteral("%1 %2:%3").arg(book).arg(chapter).arg(verseStart);
    if (verseEnd != verseStart)
        label += QStringLiteral("-%1").arg(verseEnd);
    if (version)
        label += QStringLiteral(" (%1)").arg(*version);
    return label;
}

int DetectionDisplay::percent() const
{
    const double value = confidence * 100;
    // The check comes before rounding because the result of lround is unspecified when the value
    // does not fit. Such a confidence reads as 0 percent.
    if (!std::isfinite(value) || std::abs(value) > 1e9)
        return 0;
    return int(std::lround(value));
}

VerseRef DetectionDisplay::verseRef() const
{
    // The end is passed on only for a real range, so verses 16 to 16 stage as 16 with no end.
    return VerseRef {.book = book,
        .chapter = chapter,
        .verse = verseStart,
        .verseEnd = verseEnd != verseStart ? std::optional(verseEnd) : std::nullopt,
        .text = text,
        .version = version};
}

VerseRef DetectionDisplay::deckRef() const
{
    // Only the end is cleared. The text still covers the whole range, so it can be longer than the
    // single verse the reference names.
    VerseRef ref = verseRef();
    ref.verseEnd.reset();
    return ref;
}

bool DetectionDisplay::isGlowing(const QDateTime& now) const
{
    if (!autoFiredAt)
        return false;
    // The limit itself is excluded: an age of 1099 ms still glows and 1100 ms does not.
    const qint64 age = autoFiredAt->msecsTo(now);
    return age < TranscriptionText::kGlowMs;
}

bool DetectionDisplay::matchesPreview(const std::optional<VerseRef>& preview) const
{
    // The end, text and version are left out of the comparison, so a card for 16-18 still matches
    // after deckRef has reduced the staged reference to verse 16.
    return preview && preview->book == book && preview->chapter == chapter
        && preview->verse == verseStart;
}

namespace TranscriptionText {

QList<QJsonObject> shownDetections(const QList<QJsonObject>& detections, double threshold,
    const std::optional<VerseRef>& preview, const std::optional<VerseRef>& live)
{
    QList<QJsonObject> shown;
    for (const QJsonObject& record : detections) {
        // This test comes first and has no exception: an unverified record stays hidden even when
        // its verse is staged.
        const QJsonValue verified = record.value(u"verified");
        if (!verified.isBool() || !verified.toBool())
            continue;
        const QJsonValue confidence = record.value(u"confidence");
        const double value = confidence.isDouble() ? confidence.toDouble() : 0.0;
        // The record is parsed into a display only when it falls short of the threshold, since
        // only then does the staged verse matter. With a threshold of 0.5, a record at 0.3 is kept
        // only if it matches preview or live.
        if (value >= threshold)
            shown.append(record);
        else if (const DetectionDisplay display = DetectionDisplay::fromRecord(record);
                 display.matchesPreview(preview) || display.matchesPreview(live))
            shown.append(record);
    }
    return shown;
}

QString formatCopyTimestamp(const QDateTime& time, const std::optional<QDateTime>& sessionStart)
{
    if (sessionStart && sessionStart->isValid() && time >= *sessionStart) {
        // Whole seconds, with the remainder dropped: 3725 s gives "1:02:05". The hour is not
        // padded, which sets a session offset apart from the padded wall-clock form below for
        // hours under ten.
        const qint64 seconds = sessionStart->msecsTo(time) / 1000;
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg(twoDigits(seconds / 60 % 60), twoDigits(seconds % 60));
    }
    return time.toString(QStringLiteral("HH:mm:ss"));
}

QString formatDetectionsForCopy(
    const QList<QJsonObject>& detections, const std::optional<QDateTime>& sessionStart)
{
    QStringList entries;
    // The list arrives newest first, so walking it backwards gives the oldest entry first without
    // copying or sorting.
    for (auto it = detections.crbegin(); it != detections.crend(); ++it) {
        const QJsonObject& record = *it;
        const DetectionDisplay display = DetectionDisplay::fromRecord(record);
        QString head;
        if (display.firstDetectedAt)
            head += QStringLiteral("[%1] ").arg(
                formatCopyTimestamp(*display.firstDetectedAt, sessionStart));
        // The position is taken from the raw record, not from the display's numbers, so a missing
        // verse or chapter is copied as empty text instead of 0.
        const QString start = plainText(record.value(u"verse_start"));
        head += QStringLiteral("%1 %2:%3")
                    .arg(plainText(record.value(u"book")), plainText(record.value(u"chapter")),
                        start);
        // A record without an end names one verse, not an open range.
        const QJsonValue endValue = record.value(u"verse_end");
        if (!endValue.isUndefined() && !endValue.isNull()) {
            const QString end = plainText(endValue);
            // Both ends are compared as text after plainText, so the number 16 and the string "16"
            // count as the same verse and no range is written.
            if (end != start)
                head += QStringLiteral("-") + end;
        }
        const QJsonValue version = record.value(u"version");
        // Only a missing or null version gets the default name; an empty string is copied as it
        // is.
        const QString versionText = version.isUndefined() || version.isNull()
            ? QStringLiteral("KJV")
            : plainText(version);
        head += QStringLiteral(" (%1) · %2%").arg(versionText).arg(display.percent());
        QString entry = head + QLatin1Char('\n');
        const QString verse = display.text.trimmed();
        if (!verse.isEmpty())
            entry += QStringLiteral("\"%1\"\n").arg(verse);
        if (!display.triggerText.isEmpty())
            entry += QStringLiteral("Triggered by: \"%1\"\n").arg(display.triggerText);
        entries.append(entry);
    }
    // Each entry already ends in a line break, so the separator's leading break leaves a blank
    // line above the dashes. Joining puts no separator after the last entry.
    return entries.join(QStringLiteral("\n---\n\n"));
}

QString formatTranscriptForCopy(const QStringList& lines, const QList<QDateTime>& times,
    const std::optional<QDateTime>& sessionStart)
{
    QString text;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        // The times list may be shorter than the lines; a line past its end, or with an invalid
        // time, is still copied but without a stamp.
        if (i < times.size() && times[i].isValid())
            text += QStringLiteral("[%1] ").arg(formatCopyTimestamp(times[i], sessionStart));
        text += lines[i] + QLatin1Char('\n');
    }
    return text;
}

QString callCounterText(int count, const std::optional<QDateTime>& lastCall, const QDateTime& now)
{
    QString text = QStringLiteral("Calls: %1").arg(count);
    if (!lastCall || !lastCall->isValid())
        return text;
    // A call time later than now would give a negative age, so it is held at 0 and reads "0s ago".
    // Units are cut, not rounded: 3599 s reads "59m" and 7199 s reads "1h".
    const qint64 age = std::max<qint64>(0, lastCall->msecsTo(now) / 1000);
    QString ago;
    if (age < 60)
        ago = QStringLiteral("%1s").arg(age);
    else if (age < 3600)
        ago = QStringLiteral("%1m").arg(age / 60);
    else
        ago = QStringLiteral("%1h").arg(age / 3600);
    return text + QStringLiteral(" · %1 ago").arg(ago);
}

QString elapsedText(std::optional<qint64> elapsedSeconds, bool secondsHidden)
{
    // No value and a negative value both become zero. Hours grow past two digits: 360000 s reads
    // "100:00:00".
    const qint64 seconds = std::max<qint64>(0, elapsedSeconds.value_or(0));
    QString text = twoDigits(seconds / 3600) + QLatin1Char(':') + twoDigits(seconds / 60 % 60);
    if (!secondsHidden)
        text += QLatin1Char(':') + twoDigits(seconds % 60);
    return text;
}

QString multiDeviceMessage(const std::optional<QString>& deviceLabel,
    const std::optional<QDateTime>& startedAt, const QDateTime& now)
{
    QString label = deviceLabel.value_or(QString()).trimmed();
    if (label.isEmpty())
        label = QStringLiteral("another device");
    QString started;
    if (startedAt && startedAt->isValid()) {
        // Division drops part minutes, so 59 s reads "just now" and 119 s reads "1 min ago". A
        // start time ahead of now also falls into the "just now" case.
        const qint64 minutes = startedAt->secsTo(now) / 60;
        started = minutes >= 1 ? QStringLiteral(" (started %1 min ago)").arg(minutes)
                               : QStringLiteral(" (started just now)");
    }
    return QStringLiteral("You have a Orlinde session running on \u201C%1\u201D%2.\n\n"
                          "\u2022 Take over here ends that session and starts a new one on this "
                          "device.\n"
                          "\u2022 Follow instead leaves it running and mirrors its live display "
                          "here read-only.")
        .arg(label, started);
}

qsizetype followCount(const QStringList& lines, const QString& partial)
{
    // The sum can fall as well as rise: 5 lines with 20 interim characters give 25, and once that
    // text becomes a final line the result is 6.
    return lines.size() + partial.size();
}

std::optional<UsageBannerLevel> usageBannerLevel(qint64 secondsLeft)
{
    // The levels are tested from the smallest up, so the first match is the tightest one: 300
    // gives the red level, 301 the 30-minute one, and 3601 none. An overdrawn quota counts as 0
    // and stays red.
    const qint64 left = std::max<qint64>(0, secondsLeft);
    if (left <= 300)
        return UsageBannerLevel {300,
            QStringLiteral("Under 5 minutes left \u2014 Orlinde will auto-stop at zero"),
            AppColors::red};
    if (left <= 1800)
        return UsageBannerLevel {
            1800, QStringLiteral("About 30 minutes left this month"), AppColors::amber};
    if (left <= 3600)
        return UsageBannerLevel {
            3600, QStringLiteral("About 1 hour left this month"), AppColors::amber};
    return std::nullopt;
}

QString detectionModeName(AutoFireMode mode)
{
    switch (mode) {
    case AutoFireMode::manual:
        return QStringLiteral("Manual");
    case AutoFireMode::hybrid:
        return QStringLiteral("Hybrid");
    // Auto leaves the switch for the return at the end, which also serves any value outside the
    // enumerators.
    case AutoFireMode::autoLive:
        break;
    }
    return QStringLiteral("Auto");
}

QString detectionModeExplanation(AutoFireMode mode)
{
    switch (mode) {
    case AutoFireMode::manual:
        return QStringLiteral("Manual — detections wait for your tap");
    case AutoFireMode::hybrid:
        return QStringLiteral("Hybrid — detections go to Preview; press Enter to push Live");
    case AutoFireMode::autoLive:
        break;
    }
    return QStringLiteral("Auto — ") + QString::fromUtf8(kAutoLiveRule);
}

QString monthlyLimitMessage(const QDateTime& now)
{
    static const char* const months[] = {"January", "February", "March", "April", "May", "June",
        "July", "August", "September", "October", "November", "December"};
    const QDate next = account_quota::nextPeriodStart(now).date();
    // QDate counts months from 1 and the table from 0, so January reads entry 0. The index needs a
    // valid date, because month() is 0 for an invalid one. The names stay English whatever the
    // system locale.
    return QStringLiteral("This month's transcription hours are used up. They start again on "
                          "1 %1 (UTC); an administrator can raise your limit under Admin → "
                          "People.")
        .arg(QLatin1String(months[next.month() - 1]));
}

} // namespace TranscriptionText
