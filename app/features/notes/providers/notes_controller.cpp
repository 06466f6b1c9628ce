/*
 * Keeps the notes list and one open note, and saves that note's edits after a delay. Opening goes
 * through loading to loaded, and a save moves loaded to saving and back. Edits wait in the pending
 * buffers until the service confirms them; those of a note that is left are kept in memory and in
 * the recovery store, where its next opening finds them. Coroutines that touch state after a wait
 * first check that the controller still lives and, where it matters, that the same note is still
 * open.
 */
#include "features/notes/providers/notes_controller.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/providers/error_reporting_provider.h"
#include "core/services/api_exception.h"
#include "features/auth/providers/auth_notifier.h"
#include "features/auth/providers/auth_providers.h"
#include "features/notes/data/notes_repository.h"
#include "features/notes/providers/note_text_slots.h"
#include "platform/richtext/delta_document.h"
#include "platform/state/provider_container.h"
#include "platform/state/ref.h"

#include <QScopeGuard>
#include <algorithm>

namespace {

const QString kInsert = QStringLiteral("insert");
const QString kAttributes = QStringLiteral("attributes");

// What the editor says of a save that failed. A note the service refuses to keep (past its size
// limits) is not retried into the same refusal unnoticed: the service's reason is shown, and
// the edits stay on this computer meanwhile.
QString saveFailureMessage(const std::exception_ptr& error)
{
    // The error is rethrown to learn its type. Only an ApiException with status 413 gets its own
    // message; one with another status leaves the try block and reaches the general message at the
    // end.
    try {
        std::rethrow_exception(error);
    } catch (const ApiException& refused) {
        if (refused.statusCode == 413) {
            // An answer without a message text leaves the reason empty, and the fixed wording
            // takes its place.
            const QString reason
                = refused.body.toObject().value(QLatin1String("message")).toString();
            return (reason.isEmpty() ? QString::fromUtf8(NotesState::kTooLargeMessage) : reason)
                + QLatin1Char(' ') + QString::fromUtf8(NotesState::kKeptLocallyMessage);
        }
    } catch (...) {
        return QString::fromUtf8(NotesState::kSaveFailedMessage);
    }
    return QString::fromUtf8(NotesState::kSaveFailedMessage);
}

} // namespace

const ValueProvider<QString> notesUserKeyProvider {"notesUserKeyProvider", [](Ref& ref) {
                                                       const auto& auth
                                                           = ref.read(authNotifierProvider).state();
                                                       return auth.user ? auth.user->id : QString();
                                                   }};

// The user key is read once and kept, so drafts are written and removed under the user this
// controller was made for, also while it is being disposed of.
NotesController::NotesController(Ref& ref)
    : Notifier(ref, NotesState {})
    , m_repository(ref.watch(notesRepositoryProvider))
    , m_recovery(ref.read(noteRecoveryStoreProvider))
    , m_reporting(ref.read(errorReportingProvider))
    , m_container(ref.container())
    , m_clock(ref.read(clockProvider))
    , m_userKey(ref.read(notesUserKeyProvider))
{
    ref.onDispose([this] { onDispose(); });
    launch(loadList(), QStringLiteral("notes"));
}

NotesController::~NotesController() = default;

QJsonArray NotesController::emptyDocument()
{
    // The smallest document is a lone line break and not an empty list, because a document has to
    // end in a line break.
    return QJsonArray {QJsonObject {{kInsert, QStringLiteral("\n")}}};
}

// Judges by shape: no delta, no operations, or one bare "\n". A lone line break with attributes,
// such as a centred one, counts as content, and so does "\n\n".
bool NotesController::isEmptyDelta(const std::optional<QJsonArray>& ops)
{
    if (!ops || ops->isEmpty())
        return true;
    if (ops->size() != 1 || !ops->at(0).isObject())
        return false;
    const QJsonObject op = ops->at(0).toObject();
    const QJsonValue attributes = op.value(kAttributes);
    return op.value(kInsert) == QJsonValue(QStringLiteral("\n"))
        && (attributes.isUndefined() || attributes.isNull());
}

// Removes attributes whose value is null, and the whole member when none remain:
// {"insert":"a","attributes":{"bold":null}} becomes {"insert":"a"}. This keeps such leftovers from
// counting as a difference in later comparisons. Elements that are not objects pass through for
// the parse in validateContent to judge.
std::optional<QJsonArray> NotesController::sanitizeDelta(const std::optional<QJsonArray>& ops)
{
    if (!ops)
        return std::nullopt;
    QJsonArray out;
    for (const QJsonValue& element : *ops) {
        if (!element.isObject()) {
            out.append(element);
            continue;
        }
        QJsonObject op = element.toObject();
        const auto found = op.find(kAttributes);
        if (found != op.end()) {
            const QJsonValue attributes = found.value();
            QJsonObject cleaned;
            if (attributes.isObject()) {
                const QJsonObject given = attributes.toObject();
                for (auto it = given.begin(); it != given.end(); ++it) {
                    if (!it.value().isNull())
                        cleaned.insert(it.key(), it.value());
                }
            }
            if (cleaned.isEmpty())
                op.remove(kAttributes);
            else
                op.insert(kAttributes, cleaned);
        }
        out.append(op);
    }
    return out;
}

// Brings a delta into the form the editor opens, or throws. The callers choose what a failure
// means: selectNote gives up the opening, takeEdits drops only the kept text.
QJsonArray NotesController::validateContent(const std::optional<QJsonArray>& content)
{
    std::optional<QJsonArray> ops = sanitizeDelta(content);
    if (!ops || ops->isEmpty())
        return emptyDocument();
    const QJsonValue last = ops->last();
    const QJsonValue insert = last.toObject().value(kInsert);
    // A last operation that is not text, such as an embed, gets a new line-break operation after
    // it. Text gets the break inside its own operation, so {"insert":"end"} becomes
    // {"insert":"end\n"} and keeps its attributes.
    if (!last.isObject() || !insert.isString()) {
        ops->append(QJsonObject {{kInsert, QStringLiteral("\n")}});
    } else if (!insert.toString().endsWith(QLatin1Char('\n'))) {
        QJsonObject copy = last.toObject();
        copy.insert(kInsert, insert.toString() + QLatin1Char('\n'));
        (*ops)[ops->size() - 1] = copy;
    }
    // The parsed document is not used; the call is here for the exception it raises on operations
    // that cannot be read.
    richtext::DeltaDocument::fromJson(*ops);
    return *ops;
}

std::optional<QList<NoteListItem>> NotesController::currentItems() const
{
    return state().list.items;
}

void NotesController::report(
    const QString& code, std::exception_ptr error, const QString& context) const
{
    if (m_reporting.report)
        m_reporting.report(code, std::move(error), context, QString());
}

// Discards the edits, so keepUnsavedEdits must come first unless the note itself is gone.
// m_savingCandidate is left alone, because the save under way clears it.
void NotesController::resetEditBuffers()
{
    if (m_saveTimer)
        m_saveTimer->stop();
    m_pendingDelta.reset();
    m_pendingTitle.reset();
    m_titleChanged = false;
    m_emptied = false;
    m_editedDuringSave = false;
    m_titleEditedDuringSave = false;
}

// The open note's edits as a draft, or none when the note is clean or nothing differs. Text is
// included only where it differs from the baseline, so a rename alone gives a draft without
// content. An error message still showing marks the draft as failed too.
std::optional<NoteDraft> NotesController::currentDraft(bool saveFailed) const
{
    const NotesState& s = state();
    if (!s.activeNoteId || !s.dirty)
        return std::nullopt;
    NoteDraft draft;
    if (m_pendingDelta
        && !richtext::deltaEquals(*m_pendingDelta, s.baselineDelta.value_or(QJsonArray()))) {
        // An empty document that no edit of the operator's made is never kept: it would open
        // as the note's content and be saved over it.
        const bool refused
            = isEmptyDelta(m_pendingDelta) && !isEmptyDelta(s.baselineDelta) && !m_emptied;
        if (!refused)
            draft.content = m_pendingDelta;
    }
    draft.titleChanged = m_titleChanged;
    draft.title = m_titleChanged ? m_pendingTitle : std::nullopt;
    draft.emptied = m_emptied;
    draft.saveFailed = saveFailed || s.errorMessage.has_value();
    if (draft.isEmpty())
        return std::nullopt;
    return draft;
}

// Sets the open note's edits aside before another note takes its place. It must run while the
// state still names the old note and the buffers still hold its edits.
void NotesController::keepUnsavedEdits()
{
    const NotesState& s = state();
    if (!s.activeNoteId
        || (s.lifecycle != NoteLifecycle::loaded && s.lifecycle != NoteLifecycle::saving))
        return;
    if (std::optional<NoteDraft> draft = currentDraft(false)) {
        m_drafts.insert(*s.activeNoteId, *draft);
        persistDraft(*s.activeNoteId, *draft);
    }
}

// Brings the recovery store in line with the open note: the current draft is written, or the entry
// removed once no edit is left. An entry stays while m_drafts still holds edits for the same note,
// since those are not delivered yet.
void NotesController::journalOpenNote()
{
    const NotesState& s = state();
    if (!s.activeNoteId
        || (s.lifecycle != NoteLifecycle::loaded && s.lifecycle != NoteLifecycle::saving))
        return;
    if (std::optional<NoteDraft> draft = currentDraft(false))
        persistDraft(*s.activeNoteId, *draft);
    else if (!m_drafts.contains(*s.activeNoteId))
        m_recovery.remove(m_userKey, *s.activeNoteId);
}

// Pending text comes before the document in the state, so an editor built in the middle of an edit
// shows what the next save sends. During loading the buffers are passed over.
std::optional<QJsonArray> NotesController::editorDocument() const
{
    if (m_pendingDelta && state().lifecycle != NoteLifecycle::loadingContent)
        return m_pendingDelta;
    return state().editorDelta();
}

std::optional<QString> NotesController::editorTitle() const
{
    if (m_titleChanged && state().lifecycle != NoteLifecycle::loadingContent)
        return m_pendingTitle;
    return state().editorTitle();
}

void NotesController::persistDraft(const QString& id, const NoteDraft& draft)
{
    m_recovery.put(m_userKey, id, draft);
}

void NotesController::forgetEdits(const QString& id)
{
    m_drafts.remove(id);
    m_recovery.remove(m_userKey, id);
}

// Both places are asked, because edits left by an earlier run of the program exist only in the
// recovery store.
bool NotesController::hasUnsavedEdits(const QString& noteId) const
{
    return m_drafts.contains(noteId) || m_recovery.draft(m_userKey, noteId).has_value();
}

// Fetches the edits kept for a note being opened and strips what the stored note already holds.
// The draft in memory wins over the one in the recovery store and leaves m_drafts here. The
// recovery entry stays until nothing is left to save, so a program that ends before the next save
// still has it.
std::optional<NoteDraft> NotesController::takeEdits(
    const QString& id, const QJsonArray& baseline, const std::optional<QString>& storedTitle)
{
    std::optional<NoteDraft> draft;
    if (m_drafts.contains(id))
        draft = m_drafts.take(id);
    else
        draft = m_recovery.draft(m_userKey, id);
    if (!draft)
        return std::nullopt;
    if (draft->content) {
        try {
            draft->content = validateContent(draft->content);
        } catch (const std::exception&) {
            // Text that cannot be read is dropped alone; a title change kept with it survives.
            draft->content.reset();
        }
    }
    const bool contentChanged = draft->content && !richtext::deltaEquals(*draft->content, baseline);
    // Stored content is never replaced by an empty document that no edit of the operator's made.
    const bool refusedEmpty = draft->content && isEmptyDelta(draft->content)
        && !isEmptyDelta(baseline) && !draft->emptied;
    if (!contentChanged || refusedEmpty)
        draft->content.reset();
    // A kept title equal to the stored one is no longer a change, for instance when a save went
    // through after the draft was written.
    if (draft->titleChanged && draft->title == storedTitle)
        draft->titleChanged = false;
    if (draft->isEmpty()) {
        m_recovery.remove(m_userKey, id);
        return std::nullopt;
    }
    return draft;
}

// Puts a draft back into the edit buffers and adds it to a state change the caller has yet to
// apply. The buffers are filled first, because listWithTitle reads the pending title from them.
void NotesController::restoreEdits(
    const QString& id, const NoteDraft& draft, NotesState::Changes& changes)
{
    m_pendingDelta = draft.content;
    m_titleChanged = draft.titleChanged;
    m_pendingTitle = draft.titleChanged ? draft.title : std::nullopt;
    m_emptied = draft.emptied;
    changes.dirty = true;
    changes.recovered = RecoveredEdits {draft.content, draft.titleChanged, m_pendingTitle};
    if (draft.saveFailed)
        changes.errorMessage = QString::fromUtf8(NotesState::kSaveFailedMessage);
    if (draft.titleChanged)
        changes.list = listWithTitle(id);
}

std::optional<NotesListValue> NotesController::listWithTitle(const QString& id) const
{
    std::optional<QList<NoteListItem>> items = currentItems();
    if (!items)
        return std::nullopt;
    for (NoteListItem& item : *items) {
        // No pending title means the title was cleared, so the clear flag goes with it; without
        // the flag the row would keep its old title.
        if (item.id == id)
            item = item.copyWith(m_pendingTitle, !m_pendingTitle);
    }
    return NotesListValue {state().list.status, std::move(items), state().list.error};
}

QCoro::Task<void> NotesController::loadList()
{
    QPointer<NotesController> self(this);
    const QString query = state().searchQuery;
    // The present items go along into the loading value, so they are not given up for the time of
    // the request.
    setState(state().copyWith({.list = NotesListValue::loading(state().list.items)}));
    try {
        // g++ 12 mishandles temporaries of a conditional inside co_await: name the argument.
        std::optional<QString> asked;
        if (!query.isEmpty())
            asked = query;
        QList<NoteListItem> items = co_await m_repository.list(asked);
        // The pointer is null once the object is destroyed, and m_disposed covers an object that
        // was disposed of but still exists. Both are checked before state is touched again.
        if (!self || m_disposed)
            co_return;
        // The open note's title waiting to be saved stays what its row and title bar show.
        const NoteLifecycle lifecycle = state().lifecycle;
        if (m_titleChanged && state().activeNoteId
            && (lifecycle == NoteLifecycle::loaded || lifecycle == NoteLifecycle::saving)) {
            for (NoteListItem& item : items) {
                if (item.id == *state().activeNoteId)
                    item = item.copyWith(m_pendingTitle, !m_pendingTitle);
            }
        }
        setState(state().copyWith({.list = NotesListValue::data(std::move(items))}));
    } catch (...) {
        if (!self || m_disposed)
            co_return;
        report(QStringLiteral("notes-list"), std::current_exception(),
            QStringLiteral("load notes list"));
        setState(state().copyWith({.list = NotesListValue::failed(std::current_exception())}));
    }
}

QCoro::Task<void> NotesController::search(QString query)
{
    // The query goes into the state first, because loadList reads it from there.
    setState(state().copyWith({.searchQuery = query}));
    co_await loadList();
}

// Opens a note in a fixed order: save the old note, set aside what was not delivered, clear the
// buffers, fetch, validate, and take over kept edits. Choosing another note meanwhile changes
// activeNoteId, and this run then stops at its next check.
QCoro::Task<void> NotesController::selectNote(QString id)
{
    QPointer<NotesController> self(this);
    // A note whose save is already on its way is not flushed again; keepUnsavedEdits below holds
    // its edits until that save is answered.
    if (state().lifecycle == NoteLifecycle::loaded && state().dirty) {
        co_await flushSave();
        if (!self || m_disposed)
            co_return;
    }
    // After a failed flush the note is still dirty, and its edits are set aside here before the
    // next call empties the buffers.
    keepUnsavedEdits();
    resetEditBuffers();
    setState(state().copyWith({
        .activeNoteId = id,
        .lifecycle = NoteLifecycle::loadingContent,
        .dirty = false,
        .clearActiveNote = true,
        .clearBaseline = true,
        .clearError = true,
        .clearRecovered = true,
    }));
    Note note;
    try {
        note = co_await m_repository.get(id);
    } catch (...) {
        // A failure for a note that is no longer the chosen one is dropped, since the state now
        // belongs to the newer choice.
        if (!self || m_disposed || state().activeNoteId != id)
            co_return;
        report(QStringLiteral("notes-load"), std::current_exception(),
            QStringLiteral("load note ") + id);
        setState(state().copyWith({
            .lifecycle = NoteLifecycle::hydrateFailed,
            .errorMessage = QString::fromUtf8(NotesState::kLoadFailedMessage),
        }));
        co_return;
    }
    if (!self || m_disposed || state().activeNoteId != id)
        co_return;
    QJsonArray content;
    // A note that arrives but cannot be read never becomes loaded in this run. Edits and saves
    // need that lifecycle, so the stored content is not overwritten from here.
    try {
        content = validateContent(note.content);
    } catch (...) {
        report(QStringLiteral("notes-hydrate"), std::current_exception(),
            QStringLiteral("parse note ") + id);
        setState(state().copyWith({
            .lifecycle = NoteLifecycle::hydrateFailed,
            .errorMessage = QString::fromUtf8(NotesState::kHydrateFailedMessage),
            .clearBaseline = true,
        }));
        co_return;
    }
    // The kept edits come in the same change that opens the note: whoever builds an editor
    // for it sees them at once, and what the editor shows is what the next save sends.
    NotesState::Changes changes {
        .activeNote = note,
        .baselineDelta = content,
        .lifecycle = NoteLifecycle::loaded,
        .dirty = false,
    };
    const std::optional<NoteDraft> draft = takeEdits(id, content, note.title);
    if (draft)
        restoreEdits(id, *draft, changes);
    setState(state().copyWith(std::move(changes)));
    // Restored edits are not confirmed by the service yet, so they are journalled and go out with
    // the autosave. Both calls need the loaded lifecycle set just above.
    if (draft) {
        journalOpenNote();
        scheduleSave();
    }
}

QCoro::Task<void> NotesController::createNote()
{
    QPointer<NotesController> self(this);
    if (state().lifecycle == NoteLifecycle::loaded && state().dirty) {
        co_await flushSave();
        if (!self || m_disposed)
            co_return;
    }
    Note note;
    try {
        note = co_await m_repository.create(emptyDocument());
    } catch (...) {
        if (!self || m_disposed)
            co_return;
        // The state has not been changed for the new note yet, so the note open before stays open.
        report(QStringLiteral("notes-create"), std::current_exception(),
            QStringLiteral("create note"));
        co_return;
    }
    if (!self || m_disposed)
        co_return;
    // The note open until now (whichever it is by this time) gives way to the new one; its
    // unsaved edits are kept for its next opening.
    keepUnsavedEdits();
    resetEditBuffers();
    // The new note leads the list; when no list has been loaded it is the only row.
    QList<NoteListItem> items {NoteListItem::fromNote(note)};
    if (const auto current = currentItems())
        items.append(*current);
    setState(state().copyWith({
        .list = NotesListValue::data(std::move(items)),
        .activeNoteId = note.id,
        .activeNote = note,
        .baselineDelta = emptyDocument(),
        .lifecycle = NoteLifecycle::loaded,
        .dirty = false,
        .clearError = true,
        .clearRecovered = true,
    }));
}

// The service is asked first. Kept edits, the row and the open note are given up only once it has
// removed the note, so after a failure they are still there.
QCoro::Task<void> NotesController::deleteNote(QString id)
{
    QPointer<NotesController> self(this);
    try {
        co_await m_repository.remove(id);
    } catch (...) {
        if (!self || m_disposed)
            co_return;
        report(QStringLiteral("notes-delete"), std::current_exception(),
            QStringLiteral("delete note ") + id);
        co_return;
    }
    if (!self || m_disposed)
        co_return;
    forgetEdits(id);
    // Taken after the wait, so rows that changed during the request are not undone.
    std::optional<QList<NoteListItem>> remaining = currentItems();
    if (remaining) {
        remaining->removeIf([&id](const NoteListItem& item) { return item.id == id; });
    }
    if (state().activeNoteId == id) {
        // The buffers are cleared without keepUnsavedEdits, as a draft of a deleted note could
        // never be saved.
        resetEditBuffers();
        m_container.read(previewNoteTextProvider).set(std::nullopt);
        m_container.read(liveNoteTextProvider).set(std::nullopt);
        NotesState::Changes changes {
            .lifecycle = NoteLifecycle::idle,
            .dirty = false,
            .clearActiveId = true,
            .clearActiveNote = true,
            .clearBaseline = true,
            .clearError = true,
            .clearRecovered = true,
        };
        if (remaining)
            changes.list = NotesListValue::data(std::move(*remaining));
        setState(state().copyWith(std::move(changes)));
    } else if (remaining) {
        setState(state().copyWith({.list = NotesListValue::data(std::move(*remaining))}));
    }
}

void NotesController::renameTitle(const QString& id, const QString& title)
{
    const NoteLifecycle lifecycle = state().lifecycle;
    if (state().activeNoteId != id
        || (lifecycle != NoteLifecycle::loaded && lifecycle != NoteLifecycle::saving))
        return;
    // A rename while a save is on its way is saved once that save is answered.
    if (lifecycle == NoteLifecycle::saving)
        m_titleEditedDuringSave = true;
    const QString trimmed = title.trimmed();
    // Two members tell three cases apart: m_titleChanged false is an untouched title, true with a
    // value a new one, true without a value a cleared one. " Psalm 23 " is kept as "Psalm 23", and
    // a title of blanks clears it.
    m_pendingTitle = trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
    m_titleChanged = true;
    // The note must be dirty before journalOpenNote runs, because currentDraft gives nothing for a
    // clean note.
    setState(state().copyWith({.list = listWithTitle(id), .dirty = true}));
    journalOpenNote();
    // Does nothing while a save is on its way; flushSave schedules the next one when it sees
    // m_titleEditedDuringSave.
    scheduleSave();
}

void NotesController::updateLocalDelta(const QString& id, const QJsonArray& ops)
{
    const NoteLifecycle lifecycle = state().lifecycle;
    if (state().activeNoteId != id
        || (lifecycle != NoteLifecycle::loaded && lifecycle != NoteLifecycle::saving))
        return;
    m_pendingDelta = ops;
    const bool empty = isEmptyDelta(ops);
    // While a save is on its way the document it carries is what the edit changed.
    const bool baselineEmpty = lifecycle == NoteLifecycle::saving && m_savingCandidate
        ? isEmptyDelta(m_savingCandidate)
        : isEmptyDelta(state().baselineDelta);
    // Remembers that an edit emptied a note that had content. Without this mark currentDraft,
    // takeEdits and flushSave refuse an empty document over stored text. Typing anything again
    // lowers it.
    if (empty && !baselineEmpty)
        m_emptied = true;
    else if (!empty)
        m_emptied = false;
    // Typing while a save is on its way is kept, and saved once that save is answered.
    if (lifecycle == NoteLifecycle::saving) {
        // The baseline is about to change, so no comparison is made here; flushSave makes it when
        // the answer comes.
        m_editedDuringSave = true;
        journalOpenNote();
        return;
    }
    const bool changed = !richtext::deltaEquals(ops, state().baselineDelta.value_or(QJsonArray()));
    // Typing back to the baseline text makes the note clean again, unless a title change is still
    // waiting.
    const bool dirty = changed || m_titleChanged;
    if (dirty != state().dirty)
        setState(state().copyWith({.dirty = dirty}));
    // Every change reaches the recovery file before the next one is typed: a program killed
    // before its autosave loses nothing.
    journalOpenNote();
    if (changed)
        scheduleSave();
}

void NotesController::scheduleSave()
{
    if (state().lifecycle != NoteLifecycle::loaded)
        return;
    // The timer is made at first need and used again for later edits.
    if (!m_saveTimer) {
        m_saveTimer = m_clock.createTimer(
            TimerMode::singleShot, [this] { launch(flushSave(), QStringLiteral("notes")); });
    }
    m_saveTimer->start(kAutosaveDelay);
}

// Sends what differs from the baseline: the text, the title or both. It runs only from the loaded
// lifecycle and sets saving before the request, so a second call during a save returns at once.
QCoro::Task<void> NotesController::flushSave()
{
    QPointer<NotesController> self(this);
    const NotesState& s = state();
    if (s.lifecycle != NoteLifecycle::loaded || !s.activeNoteId)
        co_return;
    if (!m_pendingDelta && !s.baselineDelta)
        co_return;
    const QJsonArray candidate = m_pendingDelta ? *m_pendingDelta : *s.baselineDelta;
    const bool changed = !s.baselineDelta || !richtext::deltaEquals(candidate, *s.baselineDelta);
    if (!changed && !m_titleChanged) {
        // An edit that was undone can leave the dirty mark behind; it is cleared without a
        // request.
        if (s.dirty)
            setState(s.copyWith({.dirty = false}));
        co_return;
    }
    // Returns with the note still dirty, because nothing was confirmed.
    if (changed && isEmptyDelta(candidate) && !isEmptyDelta(s.baselineDelta) && !m_emptied)
        co_return;

    if (m_saveTimer)
        m_saveTimer->stop();
    // These copies record what the request carries. The buffers can change while it is on its way,
    // and the answer is measured against the copies.
    const QString id = *s.activeNoteId;
    const bool titleSent = m_titleChanged;
    const std::optional<QString> title = m_pendingTitle;
    // Lowered before the request, so that they mark only edits made after the candidate was taken.
    m_editedDuringSave = false;
    m_titleEditedDuringSave = false;
    m_savingCandidate = candidate;
    setState(s.copyWith({.lifecycle = NoteLifecycle::saving}));

    Note saved;
    try {
        // Clears the candidate on success and failure alike, through the guarded pointer because
        // the controller may be gone by then.
        const auto clearCandidate = qScopeGuard([self] {
            if (self)
                self->m_savingCandidate.reset();
        });
        std::optional<QJsonArray> content;
        if (changed)
            content = candidate;
        // Without a text change the content is left out. The last argument tells an untouched
        // title from a cleared one, as `title` is empty in both cases.
        saved = co_await m_repository.update(id, content, title, !titleSent);
    } catch (...) {
        if (!self || m_disposed)
            co_return;
        const std::exception_ptr error = std::current_exception();
        report(QStringLiteral("notes-001"), error, QStringLiteral("save note ") + id);
        // The note is still the open one of the same opening (not chosen again meanwhile).
        if (state().activeNoteId == id && state().lifecycle == NoteLifecycle::saving) {
            // The buffers are left as they are, so the note stays dirty. No retry is scheduled;
            // the next edit or leaving the note tries again.
            setState(state().copyWith({
                .lifecycle = NoteLifecycle::loaded,
                .errorMessage = saveFailureMessage(error),
            }));
            if (std::optional<NoteDraft> draft = currentDraft(true))
                persistDraft(id, *draft);
        } else if (m_drafts.contains(id)) {
            // The note was left during the save and keepUnsavedEdits set its draft aside. The mark
            // makes the next opening show that the save failed.
            m_drafts[id].saveFailed = true;
            persistDraft(id, m_drafts[id]);
        }
        co_return;
    }
    if (!self || m_disposed)
        co_return;

    // Edits kept for this note that the save has now delivered are done with.
    if (m_drafts.contains(id)) {
        NoteDraft& draft = m_drafts[id];
        // Compared with what was sent, not with the latest text: words typed after the candidate
        // was taken differ from it and stay in the draft.
        if (changed && draft.content && richtext::deltaEquals(*draft.content, candidate))
            draft.content.reset();
        if (titleSent && draft.titleChanged && draft.title == title)
            draft.titleChanged = false;
        if (draft.isEmpty())
            m_drafts.remove(id);
        else
            persistDraft(id, draft);
    }

    NotesState::Changes changes;
    if (std::optional<QList<NoteListItem>> items = currentItems()) {
        items->removeIf([&id](const NoteListItem& item) { return item.id == id; });
        // Placed first before a stable sort, so the saved note also leads rows with the same
        // update time. The sort puts the latest first: rows of 10:05, 9:30 and 10:00 become 10:05,
        // 10:00, 9:30.
        items->prepend(NoteListItem::fromNote(saved));
        std::stable_sort(items->begin(), items->end(),
            [](const NoteListItem& a, const NoteListItem& b) { return a.updatedAt > b.updatedAt; });
        // Status and error are carried over, so a list request still under way is not shown as
        // finished.
        changes.list = NotesListValue {state().list.status, std::move(items), state().list.error};
    }
    bool saveAgain = false;
    // When the note was left meanwhile, the buffers belong to another opening, and only the list
    // row is updated.
    const bool stillOpen = state().activeNoteId == id && state().lifecycle == NoteLifecycle::saving;
    if (stillOpen) {
        // Reads the flag and lowers it. Without later edits the pending text is what was just
        // saved and can go. With them it is compared with the new baseline: "ab" sent and "abc"
        // typed since means another save, while text typed back to "ab" means none.
        const bool editedSince = std::exchange(m_editedDuringSave, false);
        if (changed && !editedSince)
            m_pendingDelta.reset();
        const bool titleEditedSince = std::exchange(m_titleEditedDuringSave, false);
        if (titleSent && !titleEditedSince) {
            // Cleared only when the title that was sent is still the latest; a newer one waits for
            // the next save.
            m_titleChanged = false;
            m_pendingTitle.reset();
        }
        if (!editedSince)
            m_emptied = false;
        // The baseline as it will be after this answer, worked out here because the state does not
        // hold it yet.
        const QJsonArray baseline
            = changed ? candidate : state().baselineDelta.value_or(QJsonArray());
        const bool contentAgain
            = editedSince && m_pendingDelta && !richtext::deltaEquals(*m_pendingDelta, baseline);
        if (editedSince && !contentAgain)
            m_pendingDelta.reset();
        saveAgain = contentAgain || (titleEditedSince && m_titleChanged);
        changes.activeNote = saved;
        // The text that was sent becomes the baseline, not the service's copy, so later
        // comparisons are against what the editor produced.
        if (changed)
            changes.baselineDelta = candidate;
        changes.lifecycle = NoteLifecycle::loaded;
        changes.dirty = saveAgain;
        changes.clearError = true;
        changes.clearRecovered = true;
    }
    setState(state().copyWith(std::move(changes)));
    // Runs after the state change because the draft is measured against the new baseline. Edits
    // made since are written again; with none left the recovery entry can go.
    if (stillOpen)
        journalOpenNote();
    if (saveAgain)
        scheduleSave();
}

// Needs the state and the buffers as they were, so m_disposed is set last. From then on coroutines
// still waiting for an answer stop at their checks.
void NotesController::onDispose()
{
    if (m_disposed)
        return;
    if (m_saveTimer)
        m_saveTimer->stop();
    // Sign-out and quit: whatever the service has not confirmed goes to the recovery file.
    keepUnsavedEdits();
    // Covers notes left earlier whose edits were not delivered, besides the open one.
    for (auto it = m_drafts.cbegin(); it != m_drafts.cend(); ++it)
        persistDraft(it.key(), it.value());
    m_disposed = true;
}

const NotifierProvider<NotesController> notesControllerProvider {
    "notesControllerProvider", [](Ref& ref) { return std::make_unique<NotesController>(ref); }};
