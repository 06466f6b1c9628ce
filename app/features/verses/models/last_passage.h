#pragma once

#include <QJsonObject>
#include <QString>
#include <optional>

// The chapter (and verse) the operator last opened.
struct LastPassage {
    QString book;
    int chapter = 0;
    std::optional<int> verse;

    // "book", "chapter", and "verse" only when set.
    QJsonObject toJson() const;
    // None unless "book" is non-empty text and "chapter" a number of at least 1; "verse",
    // when present, must be a number too. Numbers are truncated; the verse is not
    // range-checked.
    static std::optional<LastPassage> fromJson(const QJsonObject& object);

    bool operator==(const LastPassage&) const = default;
};
