#pragma once

#include "features/bibles/models/bible_version.h"
#include "features/stage/models/verse_ref.h"
#include "features/transcription/models/heard_words.h"
#include "scripture/sermon_command.h"

#include <QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <optional>

class Clock;
class Ref;
class TranscriptionHost;

// The preacher's spoken commands on the newest transcript line: next and previous verse, go to
// a verse, another translation and a dictionary define, each once however often the line is
// read again, and not twice within a second. A command that moves off a verse tells the host,
// so auto-fire does not bring it back.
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
    QCoro::Task<void> swapVersionAndRestageLive(QString abbreviation, bool live);
    void defineSpokenWord(const QString& word, bool live);
    QList<BibleVersion> installedVersions() const;

    Ref& m_ref;
    TranscriptionHost& m_host;
    Clock& m_clock;
    bool m_disposed = false;
    std::optional<QString> m_lastCommandLine; // normalised
    QHash<QString, qint64> m_lastCommandAt;
    struct PendingDefine {
        bool live = false;
        QString word;
    };
    std::optional<PendingDefine> m_pendingDefine;
};
