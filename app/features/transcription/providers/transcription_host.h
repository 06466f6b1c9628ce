#pragma once

#include "features/transcription/models/heard_place.h"
#include "features/transcription/models/heard_words.h"
#include "features/transcription/models/transcription_state.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <optional>

class Ref;

// One update of the speech service: interim or final words with where they lie in the audio
// (seconds) and the recogniser's confidence in each word (empty when it gave none).
struct TranscriptUpdate {
    QString text;
    bool isFinal = false;
    std::optional<double> endSecs;
    std::optional<double> startSecs;
    QList<double> confidences;
    // Where each word lies in the audio (empty when it did not say).
    QList<heard_words::WordTime> wordTimes;
    // The recogniser's other readings of the same audio (a final's runners-up), best first, with
    // how likely it found each.
    QList<heard_words::OtherTranscript> otherReadings = {};
};

// What the parts of a transcription (the speech stream, the session, the detection pipeline
// and the sermon commands) ask of the controller that composes them. The parts share one
// record, the one the console reads, and never call each other upward: whatever crosses from
// one part to another goes through here, so the controller alone decides the order.
class TranscriptionHost {
public:
    virtual const TranscriptionState& record() const = 0;
    virtual void setRecord(TranscriptionState next) = 0;

    // The speech stream heard words, or its silence clock ticked.
    virtual void transcriptArrived(const TranscriptUpdate& update) = 0;
    // At a stop whose last final never came: the interim text becomes the last line, its words
    // counted and the line saved with the transcript.
    virtual void closeInterim() = 0;
    // A connection to the speech service is open: the session's first, or one after the service
    // was lost. Its results' times count from its own start, so none of them is the result
    // another connection sent, however alike; and what was still interim on a connection lost
    // will never get its final.
    virtual void streamOpened() = 0;
    virtual void silenceCheckDue() = 0;
    // Stops the session, as Stop does; the stream asks when it cannot go on.
    virtual QCoro::Task<void> stopSession(QString reason) = 0;
    // The session stopped (or was asked to while nothing ran).
    virtual void sessionStopped(const QString& reason) = 0;

    // The detection pipeline ran a pass, or asks whether the newest line was a command (which
    // then runs) before it asks the service about it.
    virtual void detectionPassStarted() = 0;
    virtual bool obeyCommandOnLastLine() = 0;
    // How the recogniser heard the newest line `line`: its words, its confidence in each (none
    // doubted when it gave none) and its other readings of them, the line's interims among them.
    virtual heard_words::HeardWords heardLine(const QString& line) const = 0;

    // A spoken command moved off the verse with this reference key.
    virtual void commandMovedAwayFrom(const QString& referenceKey) = 0;
    // The place the preacher last named or may have named (none before anything was named this
    // session), and a spoken command that moved to another place on the newest line.
    virtual std::optional<HeardPlace> placeLastHeard() const = 0;
    virtual void commandMovedTo(HeardPlace place) = 0;
    // The program itself is putting this verse live (auto mode): any other verse that goes live
    // was put there by the operator, and is where the preacher is.
    virtual void expectLive(const QString& book, int chapter, int verse) = 0;

protected:
    ~TranscriptionHost() = default;
};

// Errors of the transcription parts go to the error reports with their code and context.
void reportTranscriptionError(
    Ref& ref, const char* code, std::exception_ptr error, const char* context);
void reportTranscriptionError(
    Ref& ref, const char* code, const QString& error, const char* context);
