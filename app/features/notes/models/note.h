#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <stdexcept>

// A note reply the program cannot read: a required member missing, null or of another type, an
// optional member of another type, or a date that is not ISO 8601. The whole reply fails.
class NoteReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One whole note as the service keeps it. Its content is the editor's delta (insert
// operations), carried as JSON.
struct Note {
    QString id;
    std::optional<QString> title;
    std::optional<QJsonArray> content;
    QDateTime createdAt;
    QDateTime updatedAt;

    // Strict: throws NoteReadError.
    static Note fromJson(const QJsonObject& json);

    bool operator==(const Note&) const = default;
};

// One row of the notes list.
struct NoteListItem {
    static constexpr int kPreviewLength = 120;
    static constexpr int kTitleWords = 10;

    QString id;
    std::optional<QString> title;
    std::optional<QString> preview;
    QDateTime createdAt;
    QDateTime updatedAt;

    // Strict: throws NoteReadError.
    static NoteListItem fromJson(const QJsonObject& json);
    // The row of a note the program just created or saved, with its preview worked out here.
    static NoteListItem fromNote(const Note& note);

    // A new title, or none with `clearTitle`; no title without the flag keeps the old one.
    NoteListItem copyWith(
        const std::optional<QString>& title = std::nullopt, bool clearTitle = false) const;

    // The title shown in the list and the editor's title bar: the trimmed title, else the first
    // ten words of the preview (with "…" when that cut anything), else "Untitled".
    QString displayTitle() const;

    // The plain text of a delta, white space collapsed, at most 120 UTF-16 units; none when
    // there is no text.
    static std::optional<QString> previewFromDelta(const std::optional<QJsonArray>& ops);

    bool operator==(const NoteListItem&) const = default;
};

namespace note_json {
// An ISO 8601 date: with a zone designator a UTC time, without one a local time. Throws
// NoteReadError naming the member.
QDateTime parseDate(const QString& text, const char* member);
} // namespace note_json
