#pragma once

#include "core/providers/error_reporting_provider.h"
#include "features/notes/providers/notes_state.h"
#include "features/notes/services/note_recovery_store.h"
#include "platform/state/notifier.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonArray>
#include <QPointer>
#include <chrono>
#include <memory>
#include <optional>

class ClockTimer;
class Clock;
class NotesRepository;
class ProviderContainer;

// The one holder of the sermon notes: the list and its query, the open note, its automatic
// saving, and the guards that keep stored content from being overwritten by accident. Edits are
// never dropped: every unsaved edit is in the recovery file as soon as it is made, those a save
// could not deliver stay here per note too until a save succeeds, and they come back with their
// note when it is opened again.
class NotesController : public Notifier<NotesState> {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kAutosaveDelay {5000};

    explicit NotesController(Ref& ref);
    ~NotesController() override;

    QCoro::Task<void> loadList();
    QCoro::Task<void> search(QString query);
    QCoro::Task<void> selectNote(QString id);
    QCoro::Task<void> createNote();
    QCoro::Task<void> deleteNote(QString id);
    void renameTitle(const QString& id, const QString& title);
    // The editor's whole document after every change.
    void updateLocalDelta(const QString& id, const QJsonArray& ops);
    void scheduleSave();
    // Never fails outward.
    QCoro::Task<void> flushSave();

    // Null attribute values dropped, and "attributes" left empty (or not an object) removed.
    static std::optional<QJsonArray> sanitizeDelta(const std::optional<QJsonArray>& ops);
    // Sanitised, the empty document for no content, a final line break added, and loaded into
    // the document model as a test. Throws richtext::DeltaFormatError.
    static QJsonArray validateContent(const std::optional<QJsonArray>& content);
    // Absent, no operations, or only an unformatted line break.
    static bool isEmptyDelta(const std::optional<QJsonArray>& ops);
    static QJsonArray emptyDocument();

    // Whether the recovery file or this controller holds unsaved edits of that note.
    bool hasUnsavedEdits(const QString& noteId) const;

    // What an editor of the open note shows when it is made now: the unsaved edits (typed,
    // restored, or refused by the service), else what the service holds. An editor made anew
    // while edits wait (a page rebuilt for the theme) opens with them, so its next change does
    // not save an older document over them.
    std::optional<QJsonArray> editorDocument() const;
    std::optional<QString> editorTitle() const;

private:
    void resetEditBuffers();
    // The open note's edit buffers as a draft; none when nothing waits.
    std::optional<NoteDraft> currentDraft(bool saveFailed) const;
    // Keeps the open note's unsaved edits before the buffers are reset for another note.
    void keepUnsavedEdits();
    // The edits kept for a note that has just been loaded, less what the service already holds;
    // none when nothing is left (and then its entry leaves the recovery file).
    std::optional<NoteDraft> takeEdits(
        const QString& id, const QJsonArray& baseline, const std::optional<QString>& storedTitle);
    // Puts kept edits into the edit buffers, and into the change that opens the note.
    void restoreEdits(const QString& id, const NoteDraft& draft, NotesState::Changes& changes);
    // Writes the open note's unsaved edits to the recovery file, or takes its entry out when
    // none wait.
    void journalOpenNote();
    // The list with the open note's pending title.
    std::optional<NotesListValue> listWithTitle(const QString& id) const;
    void forgetEdits(const QString& id);
    void persistDraft(const QString& id, const NoteDraft& draft);
    std::optional<QList<NoteListItem>> currentItems() const;
    void report(const QString& code, std::exception_ptr error, const QString& context) const;
    void onDispose();

    NotesRepository& m_repository;
    NoteRecoveryStore& m_recovery;
    ErrorReporting m_reporting;
    ProviderContainer& m_container;
    Clock& m_clock;
    QString m_userKey;
    std::unique_ptr<ClockTimer> m_saveTimer;
    bool m_disposed = false;

    std::optional<QJsonArray> m_pendingDelta;
    std::optional<QString> m_pendingTitle;
    bool m_titleChanged = false;
    bool m_emptied = false;
    // The editor changed the document while a save was on its way.
    bool m_editedDuringSave = false;
    bool m_titleEditedDuringSave = false;
    std::optional<QJsonArray> m_savingCandidate;
    // Unsaved edits of notes that are not open, by note id.
    QHash<QString, NoteDraft> m_drafts;
};

// Whose edits the recovery file keeps: the signed-in user's id, read when the controller is made
// (it is made anew for every user).
extern const ValueProvider<QString> notesUserKeyProvider;

// Lives until sign-out; its dispose hook stops the autosave without saving and keeps the
// unsaved edits in the recovery file.
extern const NotifierProvider<NotesController> notesControllerProvider;
