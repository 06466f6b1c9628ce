/*
 * Keeps drafts as nested JSON objects, from user key to note id to one entry, and converts each
 * entry to and from NoteDraft. Nothing is cached: a lookup reads the whole file, and a change
 * reads it, edits one entry and writes everything back. Conversion and store share one rule, that
 * a draft for which isEmpty() holds has no entry.
 */
#include "features/notes/services/note_recovery_store.h"

#include "platform/files/private_files.h"
#include "platform/files/private_json_file.h"

namespace {
const QString kUsers = QStringLiteral("users");
const QString kContent = QStringLiteral("content");
const QString kTitle = QStringLiteral("title");
const QString kTitleChanged = QStringLiteral("titleChanged");
const QString kEmptied = QStringLiteral("emptied");
const QString kSaveFailed = QStringLiteral("saveFailed");
// Past this the file is not one the program wrote.
constexpr qint64 kMaxFileBytes = 64LL * 1024 * 1024;
} // namespace

QJsonObject NoteDraft::toJson() const
{
    QJsonObject json;
    if (content)
        json.insert(kContent, *content);
    if (titleChanged) {
        json.insert(kTitleChanged, true);
        // A cleared title is written as null beside titleChanged, so fromJson can tell "change to
        // no title" from "title untouched".
        json.insert(kTitle, title ? QJsonValue(*title) : QJsonValue());
    }
    if (emptied)
        json.insert(kEmptied, true);
    if (saveFailed)
        json.insert(kSaveFailed, true);
    return json;
}

std::optional<NoteDraft> NoteDraft::fromJson(const QJsonValue& json)
{
    if (!json.isObject())
        return std::nullopt;
    const QJsonObject object = json.toObject();
    NoteDraft draft;
    const QJsonValue content = object.value(kContent);
    if (content.isArray())
        draft.content = content.toArray();
    draft.titleChanged = object.value(kTitleChanged).toBool();
    if (draft.titleChanged && object.value(kTitle).isString())
        draft.title = object.value(kTitle).toString();
    draft.emptied = object.value(kEmptied).toBool();
    draft.saveFailed = object.value(kSaveFailed).toBool();
    // The flags alone make no draft: an entry with only saveFailed set reads as none. An empty
    // content array does count, since the optional then holds a value.
    if (draft.isEmpty())
        return std::nullopt;
    return draft;
}

QString NoteRecoveryStore::defaultPath()
{
    return programDataFile(QStringLiteral("note-recovery.json"));
}

QJsonObject NoteRecoveryStore::readAll() const
{
    return readPrivateJsonFile(m_path, kMaxFileBytes);
}

void NoteRecoveryStore::writeAll(const QJsonObject& root) const
{
    writePrivateJsonFile(m_path, root, QStringLiteral("[notes] "));
}

QHash<QString, NoteDraft> NoteRecoveryStore::drafts(const QString& userKey) const
{
    QHash<QString, NoteDraft> out;
    // A missing or wrongly typed level turns into an empty object, so an unknown user simply
    // yields no drafts.
    const QJsonObject notes = readAll().value(kUsers).toObject().value(userKey).toObject();
    for (auto it = notes.begin(); it != notes.end(); ++it) {
        if (auto draft = NoteDraft::fromJson(it.value()))
            out.insert(it.key(), std::move(*draft));
    }
    return out;
}

std::optional<NoteDraft> NoteRecoveryStore::draft(
    const QString& userKey, const QString& noteId) const
{
    return NoteDraft::fromJson(
        readAll().value(kUsers).toObject().value(userKey).toObject().value(noteId));
}

void NoteRecoveryStore::put(const QString& userKey, const QString& noteId, const NoteDraft& draft)
{
    QJsonObject root = readAll();
    QJsonObject users = root.value(kUsers).toObject();
    QJsonObject notes = users.value(userKey).toObject();
    // Removing an entry that is not there returns before the write, so the file is left untouched.
    if (draft.isEmpty()) {
        if (!notes.contains(noteId))
            return;
        notes.remove(noteId);
    } else {
        notes.insert(noteId, draft.toJson());
    }
    // A user's object goes with its last note, so no empty users pile up in the file.
    if (notes.isEmpty())
        users.remove(userKey);
    else
        users.insert(userKey, notes);
    root.insert(kUsers, users);
    writeAll(root);
}

void NoteRecoveryStore::remove(const QString& userKey, const QString& noteId)
{
    put(userKey, noteId, NoteDraft {});
}

const ObjectProvider<NoteRecoveryStore> noteRecoveryStoreProvider {"noteRecoveryStoreProvider",
    [](Ref&) { return std::make_unique<NoteRecoveryStore>(NoteRecoveryStore::defaultPath()); }};
