/*
 * Turns a generation's items into a flat list of typed lines that a document writer can style
 * without knowing the item kinds. outlineLines picks the builder for the panel; the builders take
 * the items grouped under keys such as \"day:2\" or \"point:1\", order the keys by number and
 * write headings, numbering and indents. Quotes and application have no outline, and their items
 * are shown through kindLabel and itemText. The functions keep no state beyond constant lookup
 * tables.
 */
#include "features/studio/services/studio_outline.h"

#include "features/studio/models/studio_text.h"

#include <algorithm>

namespace studio_outline {

namespace {

// Gives a pointer into the groups passed in, so they must outlive its use, or null when the key is
// absent. Callers that take keys from sortedKeys on the same groups can dereference it directly.
const QList<StudioContentItem>* groupOf(const StudioItemGroups& groups, const QString& key)
{
    for (const auto& [k, items] : groups) {
        if (k == key)
            return &items;
    }
    return nullptr;
}

// Writes the reference and the text as separate lines and leaves out whichever is missing; an item
// with neither adds nothing.
void addVerse(QList<Line>& lines, const StudioContentItem& item, double indent = 0)
{
    if (item.hasRef())
        lines.append({K::verseRef, *item.ref + QStringLiteral(" KJV"), indent});
    if (!item.text.isEmpty())
        lines.append({K::verseText, item.text, indent});
}

} // namespace

QString panelLabel(StudioPanel panel)
{
    return panel.label();
}

// The slug stored in the generation decides, and the panel argument counts only when that slug is
// unknown. A generation without items has no note, so the result is empty.
QString disclaimer(StudioPanel panel, const StudioGeneration& generation)
{
    if (generation.items.isEmpty())
        return QString();
    return StudioText::disclaimer(StudioPanel::fromSlug(generation.panel).value_or(panel))
        .document();
}

// An unknown kind comes back unchanged, so a new one shows its raw name and not a blank. The
// captions do not always mirror the kind: prayer_point reads \"Pray to begin\" and closing_prayer
// \"Prayer point\", in line with the headings in bibleStudyLines.
QString kindLabel(const QString& kind)
{
    static const QHash<QString, QString> labels {
        {QStringLiteral("quote"), QStringLiteral("Quote")},
        {QStringLiteral("application"), QStringLiteral("Application")},
        {QStringLiteral("summary"), QStringLiteral("Recap")},
        {QStringLiteral("main_point"), QStringLiteral("Main point")},
        {QStringLiteral("teaching_point"), QStringLiteral("Teaching point")},
        {QStringLiteral("discussion_question"), QStringLiteral("Discussion")},
        {QStringLiteral("reflection"), QStringLiteral("Reflection")},
        {QStringLiteral("title"), QStringLiteral("Title")},
        {QStringLiteral("passage"), QStringLiteral("Passage")},
        {QStringLiteral("reflection_question"), QStringLiteral("Reflect")},
        {QStringLiteral("key_verse"), QStringLiteral("Key verse")},
        {QStringLiteral("further_reading"), QStringLiteral("Further reading")},
        {QStringLiteral("key_scripture"), QStringLiteral("Key scripture")},
        {QStringLiteral("aim"), QStringLiteral("Aim")},
        {QStringLiteral("prayer_point"), QStringLiteral("Pray to begin")},
        {QStringLiteral("closing_prayer"), QStringLiteral("Prayer point")},
        {QStringLiteral("salvation_call"), QStringLiteral("Call to salvation")},
        {QStringLiteral("verse"), QStringLiteral("Scripture")},
        {QStringLiteral("sub_point"), QStringLiteral("Sub-point")},
        {QStringLiteral("sub_sub_point"), QStringLiteral("Sub-sub-point")},
        {QStringLiteral("prayer"), QStringLiteral("Prayer")},
    };
    return labels.value(kind, kind);
}

QString itemText(const StudioContentItem& item)
{
    // For these kinds the reference leads and the passage follows on its own line; for the others
    // the reference trails the text in brackets, as in \"text (John 3:16)\".
    static const QStringList verseLike {QStringLiteral("key_verse"),
        QStringLiteral("further_reading"), QStringLiteral("key_scripture"),
        QStringLiteral("verse")};
    if (verseLike.contains(item.kind)) {
        QString text = item.ref.value_or(QString());
        if (!item.text.isEmpty())
            text += QLatin1Char('\n') + item.text;
        return text;
    }
    if (item.hasRef())
        return item.text + QStringLiteral(" (") + *item.ref + QLatin1Char(')');
    return item.text;
}

// Reads the number after the last colon: \"point:12\" gives 12. Without a colon lastIndexOf gives
// -1, so the whole key is read, and \"7\" gives 7. Anything that is not a number gives 0 and so
// sorts ahead of the positive ones.
int groupNumber(const QString& key)
{
    const qsizetype colon = key.lastIndexOf(QLatin1Char(':'));
    bool ok = false;
    const int number = key.mid(colon + 1).toInt(&ok, 10);
    return ok ? number : 0;
}

// Sorts by the number and not by the text, so \"day:10\" comes after \"day:2\".
QStringList sortedKeys(const StudioItemGroups& groups, const QString& prefix)
{
    QStringList keys;
    for (const auto& group : groups) {
        if (group.first.startsWith(prefix))
            keys.append(group.first);
    }
    // Stable, so keys of equal number keep the order they came in.
    std::stable_sort(keys.begin(), keys.end(),
        [](const QString& a, const QString& b) { return groupNumber(a) < groupNumber(b); });
    return keys;
}

QString letterFor(int index)
{
    // 97 is the code of \"a\" and the index counts from zero: 0 gives \"a\", 2 gives \"c\" and 25
    // gives \"z\".
    return QString(QChar(char16_t(97 + index)));
}

// Counts from one, unlike letterFor. Outside 1 to 10 the number is written in digits, so 11 gives
// \"11\".
QString romanFor(int number)
{
    static const QStringList numerals {QStringLiteral("i"), QStringLiteral("ii"),
        QStringLiteral("iii"), QStringLiteral("iv"), QStringLiteral("v"), QStringLiteral("vi"),
        QStringLiteral("vii"), QStringLiteral("viii"), QStringLiteral("ix"), QStringLiteral("x")};
    if (number >= 1 && number <= 10)
        return numerals[number - 1];
    return QString::number(number);
}

// Writes one block per day, closed by a gap, the last day included. Within a day the items keep
// their order, and kinds without a branch are left out.
QList<Line> devotionalLines(const StudioGeneration& generation)
{
    QList<Line> lines;
    const StudioItemGroups groups = generation.itemsGrouped();
    for (const QString& key : sortedKeys(groups, QStringLiteral("day:"))) {
        const QList<StudioContentItem>& items = *groupOf(groups, key);
        const QString day = QStringLiteral("Day ") + QString::number(groupNumber(key));
        // The title is looked up first because it belongs in the heading, wherever it stands among
        // the items: \"Day 3: \" and the title, or just \"Day 3\". The loop below has no branch
        // for it, so it is not repeated.
        const auto title = std::find_if(items.begin(), items.end(),
            [](const StudioContentItem& item) { return item.kind == u"title"; });
        lines.append(
            {K::heading, title != items.end() ? day + QStringLiteral(": ") + title->text : day});
        bool furtherReading = false;
        for (const StudioContentItem& item : items) {
            if (item.kind == u"key_verse") {
                lines.append({K::label, QStringLiteral("KEY VERSE")});
                addVerse(lines, item);
            } else if (item.kind == u"passage" || item.kind == u"reflection_question"
                || item.kind == u"reflection" || item.kind == u"application"
                || item.kind == u"prayer") {
                // The keys must cover the kinds tested in the condition above; a kind added there
                // alone would get an empty label.
                static const QHash<QString, QString> labels {
                    {QStringLiteral("passage"), QStringLiteral("PASSAGE")},
                    {QStringLiteral("reflection_question"), QStringLiteral("REFLECT")},
                    {QStringLiteral("reflection"), QStringLiteral("REFLECTION")},
                    {QStringLiteral("application"), QStringLiteral("APPLICATION")},
                    {QStringLiteral("prayer"), QStringLiteral("PRAYER")},
                };
                lines.append({K::label, labels.value(item.kind)});
                lines.append({K::body, item.text});
            } else if (item.kind == u"further_reading") {
                // The flag starts afresh for each day, so several readings in a day share one
                // label.
                if (!furtherReading)
                    lines.append({K::label, QStringLiteral("FURTHER READING")});
                furtherReading = true;
                if (item.hasRef())
                    lines.append({K::verseRef, *item.ref});
                if (!item.text.isEmpty())
                    lines.append({K::body, item.text});
            }
        }
        lines.append({K::gap, QString()});
    }
    return lines;
}

// Title, key scripture and recap are taken from the first item of their kind, and further ones are
// not shown. A part without items gets no heading.
QList<Line> summaryLines(const StudioGeneration& generation)
{
    QList<Line> lines;
    if (const auto titles = generation.itemsOfKind(u"title"); !titles.isEmpty())
        lines.append({K::docTitle, titles.first().text});
    if (const auto keys = generation.itemsOfKind(u"key_scripture"); !keys.isEmpty()) {
        lines.append({K::heading, QStringLiteral("Key scripture")});
        addVerse(lines, keys.first());
    }
    if (const auto recaps = generation.itemsOfKind(u"summary"); !recaps.isEmpty()) {
        lines.append({K::heading, QStringLiteral("Recap")});
        lines.append({K::body, recaps.first().text});
    }
    const StudioItemGroups groups = generation.itemsGrouped();
    const QStringList points = sortedKeys(groups, QStringLiteral("point:"));
    if (!points.isEmpty())
        lines.append({K::heading, QStringLiteral("Main points")});
    for (const QString& key : points) {
        const QString n = QString::number(groupNumber(key));
        // Both counters restart with each main point. In point 1, the items main, sub, sub-sub,
        // sub-sub, sub come out as \"1.\", \"a.\", \"i.\", \"ii.\" and \"b.\".
        int subs = 0;
        int subSubs = 0;
        for (const StudioContentItem& item : *groupOf(groups, key)) {
            // Set anew for each item, so a reference lines up with the line it belongs to: 0 for a
            // main point, 14 for a sub-point, 28 for a sub-sub-point.
            double refIndent = 0;
            if (item.kind == u"main_point") {
                lines.append({K::bodyBold, n + QStringLiteral(". ") + item.text});
            } else if (item.kind == u"sub_point") {
                lines.append({K::body, letterFor(subs) + QStringLiteral(". ") + item.text, 14});
                ++subs;
                // A new sub-point starts its own numerals, so the next sub-sub-point is \"i.\"
                // again.
                subSubs = 0;
                refIndent = 14;
            } else if (item.kind == u"sub_sub_point") {
                const int k = subSubs + 1;
                lines.append({K::body, romanFor(k) + QStringLiteral(". ") + item.text, 28});
                subSubs = k;
                refIndent = 28;
            }
            // Stands outside the branches, so an item of a kind not printed above still shows its
            // reference, without indent.
            if (item.hasRef())
                lines.append({K::verseRef, *item.ref, refIndent});
        }
    }
    return lines;
}

// Builds the meeting's plan in a fixed order: title, aims, opening prayer, teaching points, then
// the closing parts from the tail group. Headings appear only when something stands under them.
QList<Line> bibleStudyLines(const StudioGeneration& generation)
{
    QList<Line> lines;
    if (const auto titles = generation.itemsOfKind(u"title"); !titles.isEmpty())
        lines.append({K::docTitle, titles.first().text});
    if (const auto aims = generation.itemsOfKind(u"aim"); !aims.isEmpty()) {
        lines.append({K::heading, QStringLiteral("Aim of the fellowship meeting")});
        for (qsizetype i = 0; i < aims.size(); ++i)
            lines.append({K::body, QString::number(i + 1) + QStringLiteral(". ") + aims[i].text});
    }
    const StudioItemGroups groups = generation.itemsGrouped();

    // Filtered before the heading is written, so a head group holding only other kinds, such as
    // the title, does not leave an empty \"Pray to begin\".
    QList<StudioContentItem> opening;
    if (const auto* head = groupOf(groups, QStringLiteral("head:0"))) {
        for (const StudioContentItem& item : *head) {
            if (item.kind == u"prayer_point" || item.kind == u"verse")
                opening.append(item);
        }
    }
    if (!opening.isEmpty()) {
        lines.append({K::heading, QStringLiteral("Pray to begin")});
        for (const StudioContentItem& item : opening) {
            if (item.kind == u"prayer_point")
                lines.append({K::body, item.text});
            else
                addVerse(lines, item);
        }
    }

    const QStringList points = sortedKeys(groups, QStringLiteral("point:"));
    if (!points.isEmpty())
        lines.append({K::heading, QStringLiteral("Today's teaching")});
    for (const QString& key : points) {
        const QString n = QString::number(groupNumber(key));
        int subs = 0;
        for (const StudioContentItem& item : *groupOf(groups, key)) {
            if (item.kind == u"main_point") {
                lines.append({K::bodyBold, n + QStringLiteral(". ") + item.text});
            } else if (item.kind == u"sub_point") {
                lines.append({K::body, letterFor(subs) + QStringLiteral(". ") + item.text, 14});
                ++subs;
            } else if (item.kind == u"verse") {
                // A verse before the first sub-point belongs to the main point and is not
                // indented; later ones line up with the sub-points at 14.
                addVerse(lines, item, subs == 0 ? 0 : 14);
            }
        }
        lines.append({K::gap, QString()});
    }

    if (const auto* tail = groupOf(groups, QStringLiteral("tail:0"))) {
        QList<StudioContentItem> questions;
        QList<StudioContentItem> prayer;
        QList<StudioContentItem> salvation;
        // Verses in the tail carry no mark of what they support, so their position decides. Once a
        // salvation call has been seen the flag stays set, and later verses go with the call;
        // earlier ones go with the prayers. For prayer, verse A, call, verse B, the prayers get A
        // and the call gets B.
        bool calling = false;
        for (const StudioContentItem& item : *tail) {
            if (item.kind == u"discussion_question") {
                questions.append(item);
            } else if (item.kind == u"salvation_call") {
                calling = true;
                salvation.append(item);
            } else if (item.kind == u"closing_prayer") {
                prayer.append(item);
            } else if (item.kind == u"verse") {
                (calling ? salvation : prayer).append(item);
            }
        }
        // The three lists are written in this order, whatever order the items had in the tail.
        if (!questions.isEmpty()) {
            lines.append({K::heading, QStringLiteral("Discussion")});
            for (const StudioContentItem& item : questions)
                lines.append({K::body, QStringLiteral("- ") + item.text});
        }
        if (!prayer.isEmpty()) {
            lines.append({K::heading, QStringLiteral("Prayer points")});
            for (const StudioContentItem& item : prayer) {
                if (item.kind == u"closing_prayer")
                    lines.append({K::body, QStringLiteral("- ") + item.text});
                else
                    addVerse(lines, item, 14);
            }
        }
        if (!salvation.isEmpty()) {
            lines.append({K::heading, QStringLiteral("Call to salvation")});
            for (const StudioContentItem& item : salvation) {
                if (item.kind == u"salvation_call")
                    lines.append({K::body, item.text});
                else
                    addVerse(lines, item);
            }
        }
    }
    return lines;
}

// No value means the panel has no outline and the caller should list the items itself. That
// differs from an empty list, which is an outline with nothing in it; sectionForPanel in the Word
// export relies on the difference.
std::optional<QList<Line>> outlineLines(StudioPanel panel, const StudioGeneration& generation)
{
    switch (panel) {
    case StudioPanel::devotional:
        return devotionalLines(generation);
    case StudioPanel::summary:
        return summaryLines(generation);
    case StudioPanel::bibleStudy:
        return bibleStudyLines(generation);
    case StudioPanel::quotes:
    case StudioPanel::application:
        return std::nullopt;
    }
    return std::nullopt;
}

} // namespace studio_outline
