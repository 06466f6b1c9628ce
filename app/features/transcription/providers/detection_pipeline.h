#pragma once

#include "features/stage/models/verse_ref.h"
#include "features/transcription/models/detection_record.h"
#include "features/transcription/models/heard_place.h"
#include "features/transcription/models/heard_words.h"
#include "features/transcription/services/auto_live_rule.h"
#include "scripture/spoken_reference_detector.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <limits>
#include <optional>

class Clock;
class Ref;
class TranscriptionHost;

// Scripture detection on the live words: the words heard so far (with the recogniser's
// confidence in each), the local pass on the newest of them, the service pass with its queue of
// at most two requests, the merged detections list, and auto-fire with its gate and its
// suppression after a spoken command. Detections reach the shared record; nothing else here is
// seen outside.
class DetectionPipeline : public QObject {
public:
    static constexpr int kWordWindow = 25;
    // The service is asked with at most this many words, the local detector sees at most the
    // other many, and no more than two requests are out at once.
    static constexpr int kContextWords = 20;
    static constexpr int kLocalWords = 15;
    static constexpr int kMaxInFlightDetections = 2;
    static constexpr std::chrono::milliseconds kDetectTimeout {10000};
    static constexpr std::chrono::milliseconds kDetectRetryDelay {400};
    // How long a card glows after its verse was sent.
    static constexpr std::chrono::milliseconds kAutoFireMark {1100};

    DetectionPipeline(Ref& ref, TranscriptionHost& host, QObject* parent = nullptr);

    // The words heard: a final line's, the interim text's confidences, the interim text made
    // final by a stop; and all of them forgotten.
    void countWords(const QString& text, const QList<double>& confidences = {});
    void setPartialConfidences(const QList<double>& confidences);
    // An interim text of the line being heard, and how far into the stream's audio it was heard
    // (seconds; absent when not said): once the line is final, what the recogniser heard before
    // it settled is another reading of the final's words.
    void noteInterim(const QString& partial, std::optional<double> heardUntilSecs = std::nullopt);
    void countPartial(const QString& partial);
    // The newest final line, kept whole beside the word window, with the recogniser's other
    // readings of the same audio.
    void keepFinal(const QString& text, const QList<double>& confidences,
        const QList<heard_words::OtherTranscript>& otherReadings = {},
        const QList<heard_words::WordTime>& wordTimes = {});
    void clearWords();
    // A new session begins: nothing the last one heard is read with what this one hears.
    void startSession();
    // The list and the spoken detector's memory of a book forgotten (the record keeps its list
    // until the caller clears it).
    void forgetSpokenReferences();

    int totalWords() const { return m_totalWords; }
    const QStringList& wordWindow() const { return m_wordWindow; }
    // The words of all final lines and the interim text.
    int currentWordCount() const;
    // An interim text of this many words or more since the last pass runs a pass.
    bool interimNeedsPass(const QString& partial) const;

    // A local and a service pass over the newest words.
    void runDetectionPass();
    QCoro::Task<void> sendForDetection();

    // Auto-fire leaves the verse with this key alone until that many words were heard.
    void suppressAutoFire(const QString& referenceKey, int untilWordCount);

    // How the recogniser heard `line` when it is the newest line: its words, the confidence in
    // each and its other readings of them, the interims of the line among them; any other line
    // as its words alone, none doubted.
    heard_words::HeardWords heardLine(const QString& line) const;

    // The place the preacher last named or may have named this session; a reading of words older
    // than the place kept does not replace it.
    const std::optional<HeardPlace>& placeHeard() const { return m_placeHeard; }
    void hearPlace(const HeardPlace& place);

    int inFlightDetections() const { return m_inFlightDetections; }
    // Local passes still reading the words or looking their verse up.
    int localPassesInFlight() const { return m_localPasses; }
    bool detectPending() const { return m_detectPending; }
    std::optional<qint64> kjvVersionId() const { return m_kjvVersionId; }
    void setKjvVersionId(std::optional<qint64> id) { m_kjvVersionId = id; }

    void dispose() { m_disposed = true; }

private:
    // Where in the words heard a reading was read from, as total word counts (the first word
    // heard is 0). Interim words are guesses: their places move when the final that replaces
    // them has words added or dropped, so an interim's reading stands for its whole line.
    struct Said {
        qint64 first = 0;
        qint64 last = 0;
        bool weighed = true; // every word of it is a final's
        qint64 lineStart = 0; // the first word of the interim line it was read from
        int passWords = 0; // the word count of the pass that read it
        qsizetype newest = 0; // of the words sent, how many were new to the pass
        // It ends with the newest interim word, which may go on ("verse twenty" then "eight").
        bool goesOn = false;
    };
    // The words sent or read, `words`, end with the word count `endWord`, the finals' words
    // ending before `finalEnd`; `span` (indices into those words) is where the reading stands,
    // the last `newest` of them (all when 0) when it is not known.
    static Said saidIn(const QStringList& words, int endWord, int finalEnd,
        std::optional<heard_reference::WordSpan> span, qsizetype newest = 0);

    QCoro::Task<void> trySpokenDetection();
    // `heard`: how the words of the reference were heard (a chapter named alone lists its verse
    // 1, a guess).
    QCoro::Task<void> fireSpokenDetection(QString book, int chapter, int verse,
        std::optional<int> lastVerse, QString sourceText, bool inferred, Said said,
        auto_live::Finding heard);
    QCoro::Task<std::optional<QJsonObject>> postDetectGeminiWithRetry(QString context);
    void applyDetectionsFromResponse(
        const QJsonObject& reply, Said sentAt, const heard_words::HeardWords& sent = {});
    void applyDetection(const Detection& record);
    void removeDetection(const QString& book, int chapter, int verse);
    // `record` as its detector rated it; `said`: the words it was read from; `heard`: how they
    // were heard (the record adds whether the verse exists and the detector's confidence).
    void maybeAutoFire(const Detection& record, Said said, auto_live::Finding heard);
    // Whether a reading of `key` from `said` may be staged (`live` or to preview), by what was
    // staged from the words before; a reading that may is remembered.
    bool stagesOnce(const QString& key, const Said& said, bool live, bool verseNamed);
    // A final's reading of `key` from `said` was kept from live: an interim's guess of it from the
    // same words stays where it is.
    void holdGuesses(const QString& key, const Said& said);
    // Whether `key` was staged from a final's words that `said` shares.
    bool stagedFrom(const QString& key, const Said& said) const;
    // The preview guesses of interims whose words are now the final's from finalFirst to
    // finalEnd (total word counts), which that final reads no reference in.
    void withdrawUnreadGuesses(qint64 finalFirst, qint64 finalEnd);
    // Interim readings of a line that has become final stand for that line's words.
    void closeInterimReadings();
    // The recogniser's other readings of a line's `words`: those it sent with it, and the
    // interims of the line, placed by time where `wordTimes` says where each word lies.
    QList<heard_reference::OtherReading> readingsOf(const QStringList& words,
        const QList<heard_words::OtherTranscript>& otherReadings,
        const QList<heard_words::WordTime>& wordTimes = {}) const;
    heard_words::HeardWords heardWords() const;
    // heard_words::lastWords of heardWords(), without splitting a long interim whole again.
    heard_words::HeardWords lastWordsHeard(qsizetype count) const;
    // The words of an interim text, split once however often a pass asks for them.
    const QStringList& interimWords(const QString& partial) const;
    QString nowStamp() const;

    Ref& m_ref;
    TranscriptionHost& m_host;
    Clock& m_clock;
    bool m_disposed = false;
    std::optional<qint64> m_kjvVersionId;

    // The words heard.
    int m_totalWords = 0;
    QStringList m_wordWindow;
    QList<double> m_wordConfidences; // one per word of the window
    QList<double> m_partialConfidences; // one per word of the interim text, or none
    mutable QString m_interimText;
    mutable QStringList m_interimWords; // of m_interimText
    // The newest final's words and their confidences, whole: a reference an interim found may
    // lie further back in it than the word window reaches.
    QStringList m_finalWords;
    QList<double> m_finalConfidences;
    qint64 m_finalFirstWord = 0; // the total word count of the newest final's first word
    // The newest line and how the recogniser heard it.
    QString m_lastLine;
    heard_words::HeardWords m_lastLineWords;
    // The recogniser's other readings of the newest final, each of all its words.
    QList<heard_reference::OtherReading> m_finalOthers;
    // The other readings of the finals still in the word window, by the total word count of
    // their first word.
    struct FinalReadings {
        qint64 firstWord = 0;
        QStringList words; // the final's
        QList<heard_reference::OtherReading> readings; // indices into the final's words
    };
    QList<FinalReadings> m_otherReadings;
    // The distinct interim texts of the line being heard, in order, with how far into the audio
    // each was heard.
    struct LineInterim {
        QStringList words;
        std::optional<double> heardUntilSecs;
    };
    QList<LineInterim> m_lineInterims;

    // The passes.
    int m_lastDetectWordCount = 0; // moved on by the service pass
    int m_inFlightDetections = 0;
    int m_localPasses = 0;
    bool m_detectPending = false;
    QString m_lastDetectContext;
    SpokenReferenceDetector m_spokenDetector;
    struct SpokenRef {
        QString book;
        int chapter = 0;
        bool chapterOnly = false;
        int verse = 0;
        double heard = 1.0;
        bool weighed = true; // read from a final's words
    };
    std::optional<SpokenRef> m_lastSpokenRef;
    std::optional<HeardPlace> m_placeHeard;
    // The place a reference read from `said` names, with how its words were heard.
    void hearReference(
        const SpokenRefResult& found, const Said& said, const auto_live::Finding& heard);
    // Where the newest final reads no reference, a place another of its readings names.
    void hearPlacesOtherReadingsName(const SpokenReferenceDetector& before);

    // Auto-fire. A reference fires once from the words it was said in: what was staged, and from
    // which words, is kept while those words can still be read.
    struct Staged {
        QString key;
        Said said;
        bool open = false; // read from the interim of a line not yet final
        bool live = false;
        bool verseNamed = true;
        // A final's reading of these words was kept from live (an interim's guess it read).
        bool held = false;
        // What an interim's reading put in preview, a guess until its final reads it.
        std::optional<VerseRef> previewGuess;
        qint64 end() const { return open ? std::numeric_limits<qint64>::max() : said.last; }
    };
    QList<Staged> m_staged;
    QHash<QString, int> m_autoFireSuppression; // reference key -> word count it lasts until
};
