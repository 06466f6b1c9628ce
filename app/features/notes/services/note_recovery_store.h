#pragma once

#include "platform/state/provider.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <optional>

// The edits of one note that the service has not confirmed yet.
struct NoteDraft {
    // The editor's whole document, or none when only the title changed.
    std::optional<QJsonArray> content;
    // A title change waits: `title` is the new title (none clears it).
    bool titleChanged = false;
    std::optional<QString> title;
    // The edit that emptied the note was the operator's own, so the empty document may be saved.
    bool emptied = false;
    // A save of these edits failed, so the editor shows it until a save succeeds.
    bool saveFailed = false;

    bool isEmpty() const { return !content && !titleChanged; }
    QJsonObject toJson() const;
    // None for an entry that is not a draft.
    static std::optional<NoteDraft> fromJson(const QJsonValue& json);

    bool operator==(const NoteDraft&) const = default;
};

// A small file in the user's data folder holding the unsaved edits of notes, per user and note,
// written with every edit until the service has it (and when a save fails, at sign-out and at
// quit), so that edits the service never received, a killed program's included, come back when
// the note is next opened. The file is readable by its owner only.
class NoteRecoveryStore {
public:
    explicit NoteRecoveryStore(QString path)
        : m_path(std::move(path))
    { }

    static QString defaultPath();
    const QString& path() const { return m_path; }

    QHash<QString, NoteDraft> drafts(const QString& userKey) const;
    std::optional<NoteDraft> draft(const QString& userKey, const QString& noteId) const;
    // Puts (or, with an empty draft, removes) one note's entry.
    void put(const QString& userKey, const QString& noteId, const NoteDraft& draft);
    void remove(const QString& userKey, const QString& noteId);

private:
    QJsonObject readAll() const;
    void writeAll(const QJsonObject& root) const;

    QString m_path;
};

// The program's store at its default place; tests override it with one in a temporary folder.
extern const ObjectProvider<NoteRecoveryStore> noteRecoveryStoreProvider;
