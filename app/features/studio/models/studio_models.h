#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringView>
#include <array>
#include <optional>
#include <utility>
#include <vector>

// The kinds of study material the service makes from saved transcripts. A class around the
// enumeration so that each value carries its slug and label and can still be switched on.
class StudioPanel {
public:
    // The order is fixed: tabs and exports dispatch on it.
    enum Value { quotes, application, devotional, summary, bibleStudy };
    static constexpr std::array<Value, 5> values {
        quotes, application, devotional, summary, bibleStudy};

    constexpr StudioPanel(Value value) noexcept
        : m_value(value)
    { }
    constexpr operator Value() const noexcept { return m_value; }

    // What the service calls it: "quotes", "application", "devotional", "summary",
    // "bible_study".
    QString slug() const;
    // Quotes and application share "Quotes & Application": one tab shows both side by side.
    QString label() const;

    // Exact, case-sensitive match of a slug; anything else gives none.
    static std::optional<StudioPanel> fromSlug(QStringView slug);

private:
    Value m_value;
};

// One saved transcript of a finished session as the service lists it.
struct StudioTranscript {
    QString id;
    QString title;
    int durationSeconds = 0;
    // Kept in the offset the service wrote them in: the page shows their calendar fields as
    // they are.
    std::optional<QDateTime> startedAt;
    std::optional<QDateTime> endedAt;

    // Throws json::strict::MemberException (a JsonFormatException) for a missing "id" or a
    // member of the wrong type.
    static StudioTranscript fromJson(const QJsonObject& json);

    bool operator==(const StudioTranscript&) const = default;
};

// One generated piece of study material.
struct StudioContentItem {
    QString kind;
    std::optional<QString> groupKind;
    std::optional<int> groupIndex;
    QString text;
    std::optional<QString> ref;

    // "" without a group kind, else "kind:index" ("point:2"; "point:null" without an index).
    QString groupKey() const;
    // The reference when present and not empty.
    bool hasRef() const { return ref && !ref->isEmpty(); }

    static StudioContentItem fromJson(const QJsonObject& json);

    bool operator==(const StudioContentItem&) const = default;
};

// Items by group key, keys in the order of their first item, each list in item order.
using StudioItemGroups = std::vector<std::pair<QString, QList<StudioContentItem>>>;

// The study material of one panel for one set of sessions.
struct StudioGeneration {
    static constexpr auto kComplete = "complete";

    // The panel's slug; an unknown one is kept as sent.
    QString panel;
    // "complete" when ready; anything else is not ready.
    QString status;
    QList<StudioContentItem> items;

    bool isComplete() const { return status == QLatin1String(kComplete); }

    QList<StudioContentItem> itemsOfKind(QStringView kind) const;
    StudioItemGroups itemsGrouped() const;

    static StudioGeneration fromJson(const QJsonObject& json);

    bool operator==(const StudioGeneration&) const = default;
};
