#pragma once

#include "features/studio/models/studio_models.h"

#include <QDate>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTime>
#include <functional>
#include <optional>

// What the studio page shows and copies, computed from the records alone. Names of days and
// months are English whatever the system's language: the texts go into documents and chats.
namespace StudioText {

// "Mon" .. "Sun" for Qt's day of the week 1..7; "Jan" .. "Dec" for 1..12; "" out of range.
QString weekday(int dayOfWeek);
QString month(int month);
// "Sun 5 Jan"
QString dayMonth(const QDate& date);
// 9:05am, 12:30pm: a 12-hour clock without a space before am or pm.
QString hm(const QTime& time);
// Whole minutes, halves rounded away from zero.
qint64 roundedMinutes(qint64 seconds);
// "2 min" from 60 s, "45 sec" from 1 to 59 s, "" otherwise.
QString duration(qint64 seconds);

// "Sermon " and the first 8 characters of the id (the whole id when shorter).
QString untitledName(const QString& id);
// The row's title: the transcript's, else "Sermon · Sun 5 Jan", else "Untitled sermon".
QString transcriptTitle(const StudioTranscript& transcript);
// Date, duration and time range joined with " · "; empty when there is nothing to say.
QString transcriptSubtitle(const StudioTranscript& transcript);

// One line of the pane's copy: "Easter (2 min) — a1".
QString copyLine(const StudioTranscript& transcript);
// The selected transcripts of the list, in list order, one line each.
QStringList copyLines(const QList<StudioTranscript>& transcripts, const QStringList& selectedIds);

// The sermon's part of an exported file's name; `transcripts` is none while the list is not
// loaded.
QString transcriptSlug(
    const QStringList& selectedIds, const std::optional<QList<StudioTranscript>>& transcripts);
// "Sermon: Sun 5 Jan 2025" from the latest start among the selected, loaded transcripts.
std::optional<QString> exportSubtitle(
    const QStringList& selectedIds, const std::optional<QList<StudioTranscript>>& transcripts);

// What each panel's material was made from, in words the studio's cards and the exported
// documents share. The screen adds a word to the operator (review, then share); a document,
// read by people who never saw the screen, says instead that the transcript was heard by a
// machine.
struct Disclaimer {
    // How the material was made ("These quotes are sentences taken from the transcript …").
    QString made;
    // To the operator: what to check before sharing, and how to share.
    QString review;
    QString share;

    // The card's paragraph after its "Disclaimer: " lead-in.
    QString screen() const;
    // The paragraph an exported document carries above the panel's material, with its lead-in.
    QString document() const;
};
Disclaimer disclaimer(StudioPanel panel);

using GenerationLookup = std::function<std::optional<StudioGeneration>(StudioPanel)>;

// The tabs with a complete generation; quotes also when only the application is complete.
// Holds the tab panels only (never application).
QSet<StudioPanel::Value> readyPanels(const GenerationLookup& generationFor);
// The generation the export buttons act on for the active tab, of any status.
std::optional<StudioGeneration> activeGeneration(
    StudioPanel activeTab, const GenerationLookup& generationFor);
// The complete generations of every panel, in the panels' order.
QList<StudioGeneration> completeGenerations(const GenerationLookup& generationFor);

// The number after a group key's last colon, 0 when it is not one.
int groupNumber(const QString& key);
// The groups whose key starts with `prefix`, sorted by number (ties keep their order).
StudioItemGroups numberedGroups(const StudioGeneration& generation, const QString& prefix);

// Devotional days: the "day:" groups by number.
struct DevotionalDay {
    int number = 0;
    QList<StudioContentItem> items;
};
QList<DevotionalDay> devotionalDays(const StudioGeneration& generation);
// The first title's text, else "Day 3".
QString dayTitle(int number, const QList<StudioContentItem>& items);
// The section label of a kind on a day card ("KEY VERSE", "REFLECT", any other kind upper-cased).
QString daySectionLabel(const QString& kind);
QString dayCopyText(int number, const QList<StudioContentItem>& items);
// "This sermon supports 5 days." when fewer days exist than are wanted.
std::optional<QString> supportsNote(int available, int wanted);
// "1 day", "7 days".
QString dayCount(int days);

// The summary's outline entries: "1.", "a.", "i." with their item and depth (0, 1, 2).
struct NumberedEntry {
    QString label;
    StudioContentItem item;
    int depth = 0;
};
// "i" .. "x", then the decimal number.
QString romanNumeral(int k);
QList<NumberedEntry> summaryEntries(const StudioGeneration& generation);
QString summaryCopyText(const StudioGeneration& generation);

// The Bible study's parts.
struct StudyOutline {
    std::optional<StudioContentItem> title;
    QList<StudioContentItem> aims;
    QList<StudioContentItem> opening;
    // Per point group in order: its number and its main points, sub-points and verses.
    QList<DevotionalDay> teaching;
    bool hasTeaching = false;
    QList<StudioContentItem> discussion;
    QList<StudioContentItem> prayerPoints;
    QList<StudioContentItem> salvation;
};
StudyOutline studyOutline(const StudioGeneration& generation);
// A verse as copied: its reference and, below it, its text.
QString verseCopy(const StudioContentItem& item);
QString studyCopyText(const StudioGeneration& generation);

} // namespace StudioText
