#pragma once

#include "features/notes/models/note.h"

#include <QJsonArray>
#include <QList>
#include <QString>
#include <exception>
#include <optional>

// Where the open note stands.
enum class NoteLifecycle { idle, loadingContent, loaded, saving, hydrateFailed };

// The notes list as an asynchronous value: loading (still showing the previous items, when there
// were any), the items, or the error of the last load.
struct NotesListValue {
    enum class Status { loading, data, error };

    Status status = Status::loading;
    // The items; while loading, the previous ones (or none).
    std::optional<QList<NoteListItem>> items;
    std::exception_ptr error;

    static NotesListValue loading(std::optional<QList<NoteListItem>> previous = std::nullopt)
    {
        return {Status::loading, std::move(previous), nullptr};
    }
    static NotesListValue data(QList<NoteListItem> items)
    {
        return {Status::data, std::move(items), nullptr};
    }
    static NotesListValue failed(std::exception_ptr error)
    {
        return {Status::error, std::nullopt, std::move(error)};
    }

    bool isLoading() const { return status == Status::loading; }
    bool hasError() const { return status == Status::error; }

    bool operator==(const NotesListValue&) const = default;
};

// Unsaved edits of the open note that came back when it was opened (kept from a save that
// failed, or from the recovery file): the editor opens with them instead of what the service
// holds.
struct RecoveredEdits {
    std::optional<QJsonArray> content;
    bool titleChanged = false;
    std::optional<QString> title;

    bool operator==(const RecoveredEdits&) const = default;
};

struct NotesState {
    static constexpr auto kHydrateFailedMessage
        = "This note couldn\u2019t be opened safely. Editing is disabled to protect its content.";
    static constexpr auto kLoadFailedMessage
        = "Failed to load this note. Check your connection and try again.";
    static constexpr auto kSaveFailedMessage = "Couldn\u2019t save \u2014 will retry.";
    // The service refused to keep the note (past its size limits): its reason, or this when it
    // gave none, followed by where the edits are meanwhile.
    static constexpr auto kTooLargeMessage = "This note is too large to save.";
    static constexpr auto kKeptLocallyMessage
        = "Your changes are kept on this computer until the note can be saved.";

    NotesListValue list;
    QString searchQuery;
    // Set as soon as a note is chosen, before its content arrives.
    std::optional<QString> activeNoteId;
    // As last received from the service.
    std::optional<Note> activeNote;
    // The open note's content as last loaded or saved, validated: what the service holds.
    std::optional<QJsonArray> baselineDelta;
    NoteLifecycle lifecycle = NoteLifecycle::idle;
    bool dirty = false;
    std::optional<QString> errorMessage;
    // Edits restored on opening; kept until they are saved or another note opens.
    std::optional<RecoveredEdits> recovered;

    // The document the editor opens the note with.
    std::optional<QJsonArray> editorDelta() const
    {
        if (recovered && recovered->content)
            return recovered->content;
        return baselineDelta;
    }
    // The title the editor opens the note with.
    std::optional<QString> editorTitle() const
    {
        if (recovered && recovered->titleChanged)
            return recovered->title;
        return activeNote ? activeNote->title : std::nullopt;
    }

    struct Changes {
        std::optional<NotesListValue> list {};
        std::optional<QString> searchQuery {};
        std::optional<QString> activeNoteId {};
        std::optional<Note> activeNote {};
        std::optional<QJsonArray> baselineDelta {};
        std::optional<NoteLifecycle> lifecycle {};
        std::optional<bool> dirty {};
        std::optional<QString> errorMessage {};
        std::optional<RecoveredEdits> recovered {};
        bool clearActiveId = false;
        bool clearActiveNote = false;
        bool clearBaseline = false;
        bool clearError = false;
        bool clearRecovered = false;
    };
    // Absent values keep the old ones; a clear flag wins over a value for the same field.
    NotesState copyWith(Changes changes) const;

    bool operator==(const NotesState&) const = default;
};
