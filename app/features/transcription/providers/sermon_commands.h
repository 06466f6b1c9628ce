#pragma once

#include "features/bibles/models/bible_version.h"
#include "features/stage/models/verse_ref.h"
#include "features/transcription/models/heard_words.h"
#include "scripture/sermon_command.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <optional>

class Clock;
class Ref;
class TranscriptionHost;

// The preacher's spoken commands on the newest transcript line: next and previous verse, go to
// a verse, another translation and a dictionary define, each once however often the same line is
// read again (said again after other words, it is obeyed again), and not twice within a second.
// A line that names a reference is that reference, not a command, and a step in a line that
// names a book, chapter or verse is that place. A step or verse number is taken from the place
// the preacher last named, which it moves on. A command that moves off a
// verse tells the host, so auto-fire does not bring it back.
class SermonCommands : public QObject {
public:
    // The same command is obeyed once a second at most.
    static constexpr qint64 kCommandDebounceMs = 1000;

    SermonCommands(Ref& ref, TranscriptionHost& host, QObject* parent = nullptr);

    // Runs the newest line's command; true when that line is a command (new or already run).
    bool tryCommandRegex();
    // A spoken define waits for the first dictionary source that loads.
    void completePendingDefine();

    void dispose() { m_disposed = true; }

private:
    // `heard`: how the recogniser heard the line that said it.
    void dispatchCommand(const SermonCommand& command, const heard_words::HeardWords& heard);
    void gotoVerse(int verse, bool live, const std::optional<VerseRef>& from);
    // A line that names a book, chapter or verse beside a step: the place it names, with what it
    // leaves out taken from the place before, heard (never surely) and held in preview.
    void hearNamedPlace(
        const std::optional<QString>& book, std::optional<int> chapter, std::optional<int> verse);
    // A step that waits in preview, taken from the place heard where it names a verse.
    void stepInPreview(int delta, const std::optional<HeardPlace>& place);
    QCoro::Task<void> swapVersionAndRestageLive(QString abbreviation, bool live);
    void defineSpokenWord(const QString& word, bool live);
    QList<BibleVersion> installedVersions() const;

    Ref& m_ref;
    TranscriptionHost& m_host;
    Clock& m_clock;
    bool m_disposed = false;
    // The line last obeyed: how many lines there were, when it came and its normalised text.
    struct LineRead {
        qsizetype lines = 0;
        QDateTime at;
        QString text;
        bool operator==(const LineRead&) const = default;
    };
    std::optional<LineRead> m_lastCommandLine;
    QHash<QString, qint64> m_lastCommandAt;
    struct PendingDefine {
        bool live = false;
        QString word;
    };
    std::optional<PendingDefine> m_pendingDefine;
};
