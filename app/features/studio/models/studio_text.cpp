/*
 * Turns transcripts and generations into the titles, numbered lists and copy texts of the studio,
 * keeping no state between calls. Generations reach the panel functions through a lookup by panel.
 * numberedGroups() sorts a generation's item groups by number, and the devotional days, summary
 * entries and study outline are all built on it. The copy texts of the summary and the study are
 * rendered from those structures, so their order and numbering come from there.
 */
#include "features/studio/models/studio_text.h"

#include <QRegularExpression>
#include <algorithm>
#include <cstdlib>

namespace StudioText {

namespace {

const QString kDot = QStringLiteral(" · ");

// An id shorter than eight characters comes back whole.
QString first8(const QString& id)
{
    return id.left(8);
}

// Folds "no generation" and "not complete yet" into one empty result, so callers need a single
// test.
std::optional<StudioGeneration> completeOf(const GenerationLookup& generationFor, StudioPanel panel)
{
    std::optional<StudioGeneration> generation = generationFor(panel);
    if (generation && generation->isComplete())
        return generation;
    return std::nullopt;
}

} // namespace

// Days count from 1 for Monday to 7 for Sunday, as in QDate; an invalid date reports 0 and gives
// an empty text.
QString weekday(int dayOfWeek)
{
    static const char* const names[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    return dayOfWeek >= 1 && dayOfWeek <= 7 ? QString::fromLatin1(names[dayOfWeek - 1]) : QString();
}

QString month(int month)
{
    static const char* const names[]
        = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    return month >= 1 && month <= 12 ? QString::fromLatin1(names[month - 1]) : QString();
}

// The names come from the fixed English tables above and not from the locale, for instance "Sun 5
// Jan".
QString dayMonth(const QDate& date)
{
    return weekday(date.dayOfWeek()) + u' ' + QString::number(date.day()) + u' '
        + month(date.month());
}

QString hm(const QTime& time)
{
    // Hours 0 and 12 both leave 0 and must read as 12: 00:05 gives "12:05am", 12:05 gives
    // "12:05pm" and 13:30 gives "1:30pm".
    const int hour = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    return QString::number(hour) + u':'
        + QStringLiteral("%1").arg(time.minute(), 2, 10, QChar(u'0'))
        + (time.hour() < 12 ? QStringLiteral("am") : QStringLiteral("pm"));
}

qint64 roundedMinutes(qint64 seconds)
{
    // Halves round away from zero. Division truncates towards zero and the remainder keeps the
    // sign, so 90 gives 1 and 30, hence 2, while -90 gives -1 and -30, hence -2.
    const qint64 whole = seconds / 60;
    const qint64 rest = seconds % 60;
    if (rest >= 30)
        return whole + 1;
    if (rest <= -30)
        return whole - 1;
    return whole;
}

// Minutes start at a full 60 seconds, so 59 stays "59 sec" and 89 becomes "1 min". Zero and
// negative lengths give an empty text, which callers use to leave the length out.
QString duration(qint64 seconds)
{
    if (seconds >= 60)
        return QString::number(roundedMinutes(seconds)) + QStringLiteral(" min");
    if (seconds >= 1)
        return QString::number(seconds) + QStringLiteral(" sec");
    return {};
}

QString untitledName(const QString& id)
{
    return QStringLiteral("Sermon ") + first8(id);
}

// Falls back from the title to the start date, and to a fixed text when there is no date either.
QString transcriptTitle(const StudioTranscript& transcript)
{
    if (!transcript.title.isEmpty())
        return transcript.title;
    if (!transcript.startedAt)
        return QStringLiteral("Untitled sermon");
    return QStringLiteral("Sermon · ") + dayMonth(transcript.startedAt->date());
}

QString transcriptSubtitle(const StudioTranscript& transcript)
{
    QStringList parts;
    if (transcript.startedAt)
        parts.append(dayMonth(transcript.startedAt->date()));
    // May add an empty text for a transcript without a length; it is taken out again before
    // joining, so no separator is doubled.
    parts.append(duration(transcript.durationSeconds));
    if (transcript.startedAt) {
        QString range = hm(transcript.startedAt->time());
        // An end is shown only behind a start. With both, the line reads like "Sun 5 Jan · 42 min
        // · 10:00am-10:42am".
        if (transcript.endedAt)
            range += u'-' + hm(transcript.endedAt->time());
        parts.append(range);
    }
    parts.removeAll(QString());
    return parts.join(kDot);
}

QString copyLine(const StudioTranscript& transcript)
{
    // An untitled transcript is named by its id here, not by its date as in transcriptTitle().
    QString line = transcript.title.isEmpty() ? untitledName(transcript.id) : transcript.title;
    const QString length = duration(transcript.durationSeconds);
    if (!length.isEmpty())
        line += QStringLiteral(" (") + length + u')';
    return line + QStringLiteral(" — ") + transcript.id;
}

QStringList copyLines(const QList<StudioTranscript>& transcripts, const QStringList& selectedIds)
{
    QStringList lines;
    // Walks the transcripts and not the selection, so lines follow the list's order and a selected
    // id that is not listed adds nothing.
    for (const StudioTranscript& transcript : transcripts) {
        if (selectedIds.contains(transcript.id))
            lines.append(copyLine(transcript));
    }
    return lines;
}

QString transcriptSlug(
    const QStringList& selectedIds, const std::optional<QList<StudioTranscript>>& transcripts)
{
    if (selectedIds.isEmpty())
        return QStringLiteral("unknown");
    // The smallest id is used, so the same selection gives the same slug in whatever order it was
    // made.
    QStringList sorted = selectedIds;
    std::sort(sorted.begin(), sorted.end());
    // Without a list there is no title to use, and the start of the id has to do.
    if (!transcripts || transcripts->isEmpty())
        return first8(sorted.first());
    const auto found = std::find_if(transcripts->begin(), transcripts->end(),
        [&](const StudioTranscript& t) { return t.id == sorted.first(); });
    // When the smallest id is not listed, the first listed transcript provides the name; the list
    // is known not to be empty here.
    const StudioTranscript& chosen = found != transcripts->end() ? *found : transcripts->first();
    QString base
        = chosen.title.isEmpty() ? QStringLiteral("sermon-") + first8(chosen.id) : chosen.title;
    static const QRegularExpression others(QStringLiteral("[^a-z0-9]+"));
    // Lower case comes first because the pattern keeps only a-z and digits. "Grace & Truth!"
    // becomes "grace-truth-", and the loops below trim the hyphens at the ends to leave
    // "grace-truth".
    QString slug = base.toLower().replace(others, QStringLiteral("-"));
    while (slug.startsWith(u'-'))
        slug.remove(0, 1);
    while (slug.endsWith(u'-'))
        slug.chop(1);
    // A title without a single Latin letter or digit shrinks to one hyphen and then to nothing, so
    // a fixed word takes its place.
    return slug.isEmpty() ? QStringLiteral("sermon") : slug;
}

std::optional<QString> exportSubtitle(
    const QStringList& selectedIds, const std::optional<QList<StudioTranscript>>& transcripts)
{
    if (!transcripts)
        return std::nullopt;
    std::optional<QDateTime> latest;
    for (const StudioTranscript& transcript : *transcripts) {
        if (!selectedIds.contains(transcript.id) || !transcript.startedAt)
            continue;
        // Compares points in time, so starts written in different offsets rank correctly; the date
        // printed below is still the one in the transcript's own offset.
        if (!latest || *transcript.startedAt > *latest)
            latest = transcript.startedAt;
    }
    if (!latest)
        return std::nullopt;
    const QDate date = latest->date();
    return QStringLiteral("Sermon: ") + dayMonth(date) + u' ' + QString::number(date.year());
}

QSet<StudioPanel::Value> readyPanels(const GenerationLookup& generationFor)
{
    QSet<StudioPanel::Value> ready;
    for (const StudioPanel::Value panel : StudioPanel::values) {
        // Application is reported as quotes because the two share a tab. The result therefore
        // never holds application, and the set absorbs the duplicate when both are complete.
        if (completeOf(generationFor, panel))
            ready.insert(panel == StudioPanel::application ? StudioPanel::quotes : panel);
    }
    return ready;
}

std::optional<StudioGeneration> activeGeneration(
    StudioPanel activeTab, const GenerationLookup& generationFor)
{
    if (activeTab == StudioPanel::quotes || activeTab == StudioPanel::application) {
        // Presence decides here, not status: a quotes generation is returned even when it is not
        // complete, and application is asked for only when there is none.
        if (std::optional<StudioGeneration> quotes = generationFor(StudioPanel::quotes))
            return quotes;
        return generationFor(StudioPanel::application);
    }
    return generationFor(activeTab);
}

QList<StudioGeneration> completeGenerations(const GenerationLookup& generationFor)
{
    QList<StudioGeneration> complete;
    // The result follows the fixed order of the panels. Quotes and application stay separate
    // entries here, unlike in readyPanels().
    for (const StudioPanel::Value panel : StudioPanel::values) {
        if (std::optional<StudioGeneration> generation = completeOf(generationFor, panel))
            complete.append(std::move(*generation));
    }
    return complete;
}

// Reads the digits behind the last colon: "day:3" gives 3. "point:null" and other keys without a
// readable number give 0, the same as a real index of 0.
int groupNumber(const QString& key)
{
    bool ok = false;
    const int number = key.mid(key.lastIndexOf(u':') + 1).toInt(&ok);
    return ok ? number : 0;
}

StudioItemGroups numberedGroups(const StudioGeneration& generation, const QString& prefix)
{
    StudioItemGroups groups;
    for (auto& group : generation.itemsGrouped()) {
        // Callers include the colon in the prefix, so "day:" cannot match a longer kind that
        // merely starts with the same letters.
        if (group.first.startsWith(prefix))
            groups.push_back(group);
    }
    // Sorts by number and not by text, which would put "day:10" before "day:2". Being stable, it
    // leaves groups with equal numbers in order of first appearance.
    std::stable_sort(groups.begin(), groups.end(),
        [](const auto& a, const auto& b) { return groupNumber(a.first) < groupNumber(b.first); });
    return groups;
}

QList<DevotionalDay> devotionalDays(const StudioGeneration& generation)
{
    QList<DevotionalDay> days;
    for (const auto& [key, items] : numberedGroups(generation, QStringLiteral("day:")))
        days.append({groupNumber(key), items});
    return days;
}

QString dayTitle(int number, const QList<StudioContentItem>& items)
{
    for (const StudioContentItem& item : items) {
        // The first title item settles it: if its text is empty the numbered name is used, even
        // when another title follows.
        if (item.kind == u"title")
            return item.text.isEmpty() ? QStringLiteral("Day %1").arg(number) : item.text;
    }
    return QStringLiteral("Day %1").arg(number);
}

QString daySectionLabel(const QString& kind)
{
    if (kind == u"key_verse")
        return QStringLiteral("KEY VERSE");
    if (kind == u"reflection_question")
        return QStringLiteral("REFLECT");
    if (kind == u"further_reading")
        return QStringLiteral("FURTHER READING");
    // Other kinds are shown as their own name in capitals, with any underscores kept.
    return kind.toUpper();
}

namespace {

// The copied lead: the card label with only its first letter in upper case.
QString copyLead(const QString& kind)
{
    // Goes through the card label, so "key_verse" becomes "KEY VERSE" and then "Key verse", and
    // "reflection_question" becomes "Reflect".
    const QString label = daySectionLabel(kind).toLower();
    return label.isEmpty() ? label : label.left(1).toUpper() + label.mid(1);
}

// Puts the reference behind the lead and the text on a line of its own. A missing reference leaves
// the lead standing alone, so callers decide beforehand whether the item is worth a block.
QString referenceBlock(const QString& lead, const StudioContentItem& item)
{
    QString block = lead + item.ref.value_or(QString());
    if (!item.text.isEmpty())
        block += u'\n' + item.text;
    return block;
}

} // namespace

QString dayCopyText(int number, const QList<StudioContentItem>& items)
{
    QString head = QStringLiteral("Day %1").arg(number);
    // Looks at the first title only, as dayTitle() does, but keeps the day number in front: "Day
    // 2: Hope", or "Day 2" when that title is empty.
    for (const StudioContentItem& item : items) {
        if (item.kind == u"title") {
            if (!item.text.isEmpty())
                head += QStringLiteral(": ") + item.text;
            break;
        }
    }
    QStringList blocks;
    for (const StudioContentItem& item : items) {
        // Every title is left out of the body, as the heading has already dealt with them.
        if (item.kind == u"title")
            continue;
        if (item.kind == u"key_verse") {
            // A key verse is copied with either a reference or a text.
            if (item.hasRef() || !item.text.isEmpty())
                blocks.append(referenceBlock(QStringLiteral("Key verse: "), item));
        } else if (item.kind == u"further_reading") {
            // Further reading needs a reference; a text alone does not get it copied.
            if (item.hasRef())
                blocks.append(referenceBlock(QStringLiteral("Further reading: "), item));
        } else if (!item.text.isEmpty()) {
            blocks.append(copyLead(item.kind) + QStringLiteral(": ") + item.text);
        }
    }
    return head + QStringLiteral("\n\n") + blocks.join(QStringLiteral("\n\n"));
}

// Gives a note only when there are fewer days than wanted: 5 of 7 reads "This sermon supports 5
// days.", and 7 of 7 gives none.
std::optional<QString> supportsNote(int available, int wanted)
{
    if (available >= wanted)
        return std::nullopt;
    return QStringLiteral("This sermon supports %1 %2.")
        .arg(available)
        .arg(available == 1 ? QStringLiteral("day") : QStringLiteral("days"));
}

QString dayCount(int days)
{
    return days == 1 ? QStringLiteral("1 day") : QStringLiteral("%1 days").arg(days);
}

QString romanNumeral(int k)
{
    static const char* const numerals[]
        = {"i", "ii", "iii", "iv", "v", "vi", "vii", "viii", "ix", "x"};
    // The table ends at ten; numbers outside 1 to 10 are written in digits, so 11 gives "11".
    return k >= 1 && k <= 10 ? QString::fromLatin1(numerals[k - 1]) : QString::number(k);
}

namespace {

// 97 is the code of "a" and the counter starts at zero: 0 gives "a", 1 gives "b" and 25 gives "z",
// the end of the range that yields letters.
QString letter(int counter)
{
    return QString(QChar(char16_t(97 + counter)));
}

std::optional<StudioContentItem> firstOfKind(const StudioGeneration& generation, QStringView kind)
{
    // Collects all items of the kind and takes the first, so later ones are ignored where a single
    // title or recap is expected.
    const QList<StudioContentItem> items = generation.itemsOfKind(kind);
    return items.isEmpty() ? std::nullopt : std::optional(items.first());
}

} // namespace

// Labels the points at three depths. In group 1, a main point, a sub point with two points below
// it and another sub point with one give "1.", "a.", "i.", "ii.", "b.", "i.". Items of other kinds
// are left out and do not advance a counter.
QList<NumberedEntry> summaryEntries(const StudioGeneration& generation)
{
    QList<NumberedEntry> entries;
    for (const auto& [key, items] : numberedGroups(generation, QStringLiteral("point:"))) {
        const int number = groupNumber(key);
        // Declared inside the loop so that letters and numerals start over with each group.
        int letters = 0;
        int romans = 0;
        for (const StudioContentItem& item : items) {
            if (item.kind == u"main_point") {
                entries.append({QString::number(number) + u'.', item, 0});
            } else if (item.kind == u"sub_point") {
                entries.append({letter(letters) + u'.', item, 1});
                ++letters;
                // Each sub point opens a fresh run of numerals; without the reset, those under
                // "b." would go on from "a.".
                romans = 0;
            } else if (item.kind == u"sub_sub_point") {
                // Raised before use because numerals count from 1, whereas the letter counter is
                // used first and raised afterwards.
                ++romans;
                entries.append({romanNumeral(romans) + u'.', item, 2});
            }
        }
    }
    return entries;
}

QString summaryCopyText(const StudioGeneration& generation)
{
    QStringList blocks;
    // Each of the three leading parts adds a block only when its item exists, so a missing one
    // leaves no gap in the text.
    if (const auto title = firstOfKind(generation, u"title"))
        blocks.append(title->text);
    if (const auto scripture = firstOfKind(generation, u"key_scripture"))
        blocks.append(referenceBlock(QStringLiteral("Key scripture: "), *scripture));
    if (const auto recap = firstOfKind(generation, u"summary"))
        blocks.append(QStringLiteral("Recap: ") + recap->text);
    QStringList lines;
    for (const NumberedEntry& entry : summaryEntries(generation)) {
        // Two spaces for each depth: main points start at the margin, sub points after two spaces
        // and the points below them after four.
        QString line = QString(entry.depth * 2, u' ') + entry.label + u' ' + entry.item.text;
        if (entry.item.hasRef())
            line += QStringLiteral(" (") + *entry.item.ref + u')';
        lines.append(line);
    }
    // An empty list must not become a block, since the join would then leave blank lines at the
    // end.
    if (!lines.isEmpty())
        blocks.append(lines.join(u'\n'));
    return blocks.join(QStringLiteral("\n\n"));
}

// Sorts a generation's items into the sections of a Bible study. Titles and aims are picked by
// kind from all items, the opening from group "head:0", the teaching from the "point:" groups and
// the closing sections from "tail:0". Kinds that a section does not name are dropped.
StudyOutline studyOutline(const StudioGeneration& generation)
{
    StudyOutline outline;
    outline.title = firstOfKind(generation, u"title");
    outline.aims = generation.itemsOfKind(u"aim");
    const StudioItemGroups groups = generation.itemsGrouped();
    // Looks a group up by its exact key and returns a copy; a group that does not exist gives an
    // empty list, so the loops below need no check.
    const auto groupItems = [&](const QString& key) {
        for (const auto& group : groups) {
            if (group.first == key)
                return group.second;
        }
        return QList<StudioContentItem>();
    };
    for (const StudioContentItem& item : groupItems(QStringLiteral("head:0"))) {
        if (item.kind == u"prayer_point" || item.kind == u"verse")
            outline.opening.append(item);
    }
    const StudioItemGroups points = numberedGroups(generation, QStringLiteral("point:"));
    // Set by the presence of point groups, before their items are filtered by kind.
    outline.hasTeaching = !points.empty();
    for (const auto& [key, items] : points) {
        // The day structure serves here as a plain pair of a number and its items.
        DevotionalDay group {groupNumber(key), {}};
        for (const StudioContentItem& item : items) {
            if (item.kind == u"main_point" || item.kind == u"sub_point" || item.kind == u"verse")
                group.items.append(item);
        }
        outline.teaching.append(group);
    }
    // A verse has no section of its own, so its position decides. In the order closing prayer,
    // verse, salvation call, verse, the first verse joins the prayer points and the second the
    // salvation part. The flag is not cleared again, so verses stay with salvation from the first
    // call on.
    bool afterCall = false;
    for (const StudioContentItem& item : groupItems(QStringLiteral("tail:0"))) {
        if (item.kind == u"discussion_question") {
            outline.discussion.append(item);
        } else if (item.kind == u"closing_prayer") {
            outline.prayerPoints.append(item);
        } else if (item.kind == u"salvation_call") {
            afterCall = true;
            outline.salvation.append(item);
        } else if (item.kind == u"verse") {
            (afterCall ? outline.salvation : outline.prayerPoints).append(item);
        }
    }
    return outline;
}

QString verseCopy(const StudioContentItem& item)
{
    return referenceBlock(QString(), item);
}

// Renders the outline as plain text, one block per section with a blank line between blocks.
// Sections without items are left out together with their headings.
QString studyCopyText(const StudioGeneration& generation)
{
    const StudyOutline outline = studyOutline(generation);
    QStringList blocks;
    if (outline.title)
        blocks.append(outline.title->text);
    if (!outline.aims.isEmpty()) {
        QStringList aims;
        // Aims are numbered by position from 1, not by any index they carry.
        for (qsizetype i = 0; i < outline.aims.size(); ++i)
            aims.append(QString::number(i + 1) + QStringLiteral(". ") + outline.aims[i].text);
        blocks.append(QStringLiteral("Aim of the fellowship meeting:\n") + aims.join(u'\n'));
    }
    if (!outline.opening.isEmpty()) {
        QStringList entries;
        for (const StudioContentItem& item : outline.opening)
            entries.append(item.kind == u"verse" ? verseCopy(item) : item.text);
        // Blank lines separate the entries because a verse may itself take two lines, its
        // reference and its text.
        blocks.append(QStringLiteral("Pray to begin:\n") + entries.join(QStringLiteral("\n\n")));
    }
    if (outline.hasTeaching) {
        QStringList lines;
        for (const DevotionalDay& group : outline.teaching) {
            // Letters start over for each group, as in summaryEntries().
            int letters = 0;
            for (const StudioContentItem& item : group.items) {
                if (item.kind == u"main_point") {
                    lines.append(QString::number(group.number) + QStringLiteral(". ") + item.text);
                } else if (item.kind == u"sub_point") {
                    lines.append(
                        QStringLiteral("  ") + letter(letters) + QStringLiteral(". ") + item.text);
                    ++letters;
                } else {
                    // Only verses can get here, as studyOutline() lets no other kinds into a
                    // teaching group.
                    lines.append(verseCopy(item));
                }
            }
            // The empty entry makes a blank line between groups once the lines are joined.
            lines.append(QString());
        }
        QString block = lines.join(u'\n');
        // The last group adds its blank line too; it is cut off here so that the gap before the
        // next block stays at one blank line.
        while (!block.isEmpty() && block.back().isSpace())
            block.chop(1);
        blocks.append(block);
    }
    if (!outline.discussion.isEmpty()) {
        QStringList questions;
        for (const StudioContentItem& item : outline.discussion)
            questions.append(QStringLiteral("- ") + item.text);
        blocks.append(QStringLiteral("Discussion:\n") + questions.join(u'\n'));
    }
    if (!outline.prayerPoints.isEmpty()) {
        QStringList entries;
        // Prayers get a dash, while a verse is copied bare so that it stands apart from them.
        for (const StudioContentItem& item : outline.prayerPoints)
            entries.append(
                item.kind == u"verse" ? verseCopy(item) : QStringLiteral("- ") + item.text);
        blocks.append(QStringLiteral("Prayer points:\n") + entries.join(u'\n'));
    }
    if (!outline.salvation.isEmpty()) {
        QStringList entries;
        for (const StudioContentItem& item : outline.salvation)
            entries.append(item.kind == u"verse" ? verseCopy(item) : item.text);
        blocks.append(QStringLiteral("Call to salvation:\n") + entries.join(u'\n'));
    }
    return blocks.join(QStringLiteral("\n\n"));
}

QString Disclaimer::screen() const
{
    return made + QLatin1Char(' ') + review + QLatin1Char(' ') + share;
}

// Leaves out the advice to review and share that screen() shows, and explains instead how the
// transcript was made.
QString Disclaimer::document() const
{
    return QStringLiteral("Disclaimer: ") + made
        + QStringLiteral(" The transcript was written down by speech recognition as the sermon "
                         "was heard, so a sentence may hold a misheard word.");
}

Disclaimer disclaimer(StudioPanel panel)
{
    // Fills in what may be copied: "any quote" gives "You can copy any quote and share it" and the
    // rest of the sentence.
    const auto shareIt = [](const char* what) {
        return QStringLiteral("You can copy %1 and share it in your church WhatsApp or Telegram "
                              "groups and chats.")
            .arg(QLatin1String(what));
    };
    // The common end of the review sentence for four of the panels; quotes has a wording of its
    // own.
    const QString reflects = QStringLiteral("to be sure it reflects what was actually preached.");
    switch (panel) {
    case StudioPanel::quotes:
        return {QStringLiteral("These quotes are sentences taken from the transcript as it was "
                               "heard, picked by the words the sermon used most."),
            QStringLiteral("Review each one to be sure it is consistent with the sermon."),
            shareIt("any quote")};
    case StudioPanel::application:
        return {QStringLiteral("These application points are sentences of the transcript that "
                               "speak to the listener, picked by the words the sermon used "
                               "most."),
            QStringLiteral("Review each one ") + reflects, shareIt("any point")};
    case StudioPanel::devotional:
        return {QStringLiteral("This devotional plan is put together from sentences of the "
                               "transcript, with questions and prayers written from a template "
                               "around its main words."),
            QStringLiteral("Review each day ") + reflects, shareIt("any day")};
    case StudioPanel::summary:
        return {QStringLiteral("This summary is put together from sentences of the transcript, "
                               "with its title and main points written from a template around "
                               "the words the sermon used most."),
            QStringLiteral("Review it ") + reflects, shareIt("it")};
    case StudioPanel::bibleStudy:
        return {QStringLiteral("This Bible study is put together from sentences and scriptures "
                               "of the transcript, with its aims, prayers and questions written "
                               "from a template around the words the sermon used most."),
            QStringLiteral("Review it ") + reflects, shareIt("it")};
    }
    // Reached only by a value outside the enumeration, as each panel returns from its own case.
    return {};
}

} // namespace StudioText
