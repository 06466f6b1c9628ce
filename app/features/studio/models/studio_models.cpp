/*
 * Maps panels to their slugs and labels and reads transcripts, content items and generations from
 * JSON. Reading is strict about kinds: members that are not kept are still checked, so a malformed
 * reply fails here and not later. StudioGeneration reads its items through StudioContentItem, and
 * its grouping rests on each item's groupKey().
 */
#include "features/studio/models/studio_models.h"

#include "core/json/json_strict.h"
#include "core/time/iso8601.h"

#include <QJsonArray>

QString StudioPanel::slug() const
{
    switch (m_value) {
    case quotes:
        return QStringLiteral("quotes");
    case application:
        return QStringLiteral("application");
    case devotional:
        return QStringLiteral("devotional");
    case summary:
        return QStringLiteral("summary");
    case bibleStudy:
        return QStringLiteral("bible_study");
    }
    // Reached only by a value outside the enumeration; there is no default case, so a compiler can
    // warn when a new panel is not handled.
    return {};
}

QString StudioPanel::label() const
{
    switch (m_value) {
    case quotes:
    case application:
        return QStringLiteral("Quotes & Application");
    case devotional:
        return QStringLiteral("Devotionals");
    case summary:
        return QStringLiteral("Summary");
    case bibleStudy:
        return QStringLiteral("Bible study");
    }
    return {};
}

std::optional<StudioPanel> StudioPanel::fromSlug(QStringView slug)
{
    // Compares against slug() itself, so the two directions cannot drift apart; a new panel must
    // also be listed in values to be found.
    for (const Value value : values) {
        if (StudioPanel(value).slug() == slug)
            return StudioPanel(value);
    }
    return std::nullopt;
}

namespace {

// A date member of type any: only a non-empty, readable text gives a time.
std::optional<QDateTime> anyDate(const QJsonObject& json, QStringView key)
{
    // A missing, null, numeric or empty date gives no time instead of an exception, unlike the
    // strict members.
    const QJsonValue value = json.value(key);
    if (!value.isString() || value.toString().isEmpty())
        return std::nullopt;
    return iso8601::parseInOwnOffset(value.toString());
}

} // namespace

StudioTranscript StudioTranscript::fromJson(const QJsonObject& json)
{
    using namespace json::strict;
    StudioTranscript transcript;
    transcript.id = requiredText(json, u"id");
    transcript.title = optionalText(json, u"title").value_or(QString());
    transcript.durationSeconds = optionalInt(json, u"duration_seconds").value_or(0);
    // The status is checked but not stored.
    expectKindOrMissing(json, u"status", Kind::text);
    transcript.startedAt = anyDate(json, u"started_at");
    transcript.endedAt = anyDate(json, u"ended_at");
    // "panel_status" is read only when it is an object, and not kept.
    return transcript;
}

QString StudioContentItem::groupKey() const
{
    // Items without a group kind share the key "", whatever their index, and so end up in one
    // group.
    if (!groupKind)
        return QString();
    return *groupKind + QLatin1Char(':')
        + (groupIndex ? QString::number(*groupIndex) : QStringLiteral("null"));
}

StudioContentItem StudioContentItem::fromJson(const QJsonObject& json)
{
    using namespace json::strict;
    StudioContentItem item;
    // The id must be present for the item to be accepted, though it is not kept.
    requiredText(json, u"id");
    item.kind = requiredText(json, u"kind");
    item.groupKind = optionalText(json, u"group_kind");
    item.groupIndex = optionalInt(json, u"group_index");
    item.text = optionalText(json, u"text").value_or(QString());
    item.ref = optionalText(json, u"ref");
    expectKindOrMissing(json, u"chunk_id", Kind::text);
    // None of these numbers is stored; the loop only rejects a reply in which one of them has
    // another kind.
    for (const QStringView key : {u"position", u"start_time", u"end_time", u"score", u"book_id",
             u"chapter", u"verse_start", u"verse_end", u"bible_version_id"}) {
        expectKindOrMissing(json, key, Kind::number);
    }
    return item;
}

QList<StudioContentItem> StudioGeneration::itemsOfKind(QStringView kind) const
{
    QList<StudioContentItem> found;
    for (const StudioContentItem& item : items) {
        if (item.kind == kind)
            found.append(item);
    }
    return found;
}

StudioItemGroups StudioGeneration::itemsGrouped() const
{
    StudioItemGroups groups;
    for (const StudioContentItem& item : items) {
        const QString key = item.groupKey();
        // A linear search over a vector keeps the groups in order of first appearance, which a
        // sorted map would lose. Items keyed point:2, day:1, point:2 give two groups: point:2 with
        // two items, then day:1 with one.
        auto it = std::find_if(
            groups.begin(), groups.end(), [&key](const auto& group) { return group.first == key; });
        if (it == groups.end())
            groups.emplace_back(key, QList<StudioContentItem> {item});
        else
            it->second.append(item);
    }
    return groups;
}

StudioGeneration StudioGeneration::fromJson(const QJsonObject& json)
{
    using namespace json::strict;
    StudioGeneration generation;
    // Checked before the loop below, because toArray() turns a value of another kind into an empty
    // array and would hide the error.
    expectKindOrMissing(json, u"items", Kind::list);
    expectKindOrMissing(json, u"session_ids", Kind::list);
    requiredText(json, u"id");
    generation.panel = requiredText(json, u"panel");
    generation.status = requiredText(json, u"status");
    expectKindOrMissing(json, u"model", Kind::text);
    expectKindOrMissing(json, u"sessions_hash", Kind::text);
    expectKindOrMissing(json, u"stale", Kind::boolean);
    expectKindOrMissing(json, u"error", Kind::text);
    for (const QJsonValue& element : json.value(u"items").toArray()) {
        // A missing list leaves the generation without items, and elements that are not objects
        // are skipped; a bad member inside an item still throws.
        if (element.isObject())
            generation.items.append(StudioContentItem::fromJson(element.toObject()));
    }
    return generation;
}
