#pragma once

#include "features/transcription/models/detection_record.h"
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
    void countPartial(const QString& partial);
    // The newest final line, kept whole beside the word window, with the recogniser's other
    // readings of the same audio.
    void keepFinal(const QString& text, const QList<double>& confidences,
        const QStringList& otherReadings = {});
    void clearWords();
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

    int inFlightDetections() const { return m_inFlightDetections; }
    bool detectPending() const { return m_detectPending; }
    std::optional<qint64> kjvVersionId() const { return m_kjvVersionId; }
    void setKjvVersionId(std::optional<qint64> id) { m_kjvVersionId = id; }

    void dispose() { m_disposed = true; }

private:
    QCoro::Task<void> trySpokenDetection();
    // `heard`: how the words of the reference were heard (a chapter named alone lists its verse
    // 1, a guess).
    QCoro::Task<void> fireSpokenDetection(QString book, int chapter, int verse,
        std::optional<int> lastVerse, QString sourceText, bool inferred, int wordCount,
        auto_live::Finding heard);
    QCoro::Task<std::optional<QJsonObject>> postDetectGeminiWithRetry(QString context);
    void applyDetectionsFromResponse(
        const QJsonObject& reply, int wordCount, const heard_words::HeardWords& sent = {});
    void applyDetection(const Detection& record);
    void removeDetection(const QString& book, int chapter, int verse);
    // `record` as its detector rated it; `heard`: how the words it was read from were heard
    // (the record adds whether the verse exists and the detector's confidence).
    void maybeAutoFire(const Detection& record, int wordCount, auto_live::Finding heard);
    heard_words::HeardWords heardWords() const;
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
    // The newest final's words and their confidences, whole: a reference an interim found may
    // lie further back in it than the word window reaches.
    QStringList m_finalWords;
    QList<double> m_finalConfidences;
    QList<QStringList> m_finalOthers; // the recogniser's other readings of the newest final
    // The other readings of the finals still in the word window, by the total word count of
    // their first word.
    struct FinalReadings {
        qint64 firstWord = 0;
        qsizetype wordCount = 0;
        QList<QStringList> readings;
    };
    QList<FinalReadings> m_otherReadings;

    // The passes.
    int m_lastDetectWordCount = 0; // moved on by the service pass
    int m_inFlightDetections = 0;
    bool m_detectPending = false;
    QString m_lastDetectContext;
    SpokenReferenceDetector m_spokenDetector;
    struct SpokenRef {
        QString book;
        int chapter = 0;
        bool chapterOnly = false;
        int verse = 0;
        double heard = 1.0;
    };
    std::optional<SpokenRef> m_lastSpokenRef;

    // Auto-fire.
    int m_lastAutoFireWordCount = -1;
    bool m_lastAutoFireWasLive = false;
    QHash<QString, int> m_autoFireSuppression; // reference key -> word count it lasts until
};
