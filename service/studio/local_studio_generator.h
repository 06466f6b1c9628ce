#pragma once

#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace service {

// One saved piece of a transcript, in transcript order.
struct TranscriptChunk {
    QString id;
    QString content;
    double startTime = 0;
    double endTime = 0;
};

// One piece of generated study material, shaped like the reply's item.
struct GeneratedItem {
    QString kind;
    std::optional<QString> groupKind;
    std::optional<int> groupIndex;
    QString text;
    std::optional<QString> ref;
    // The chunk a piece was taken from, when it was taken from one.
    std::optional<QString> chunkId;
    std::optional<double> startTime;
    std::optional<double> endTime;
    std::optional<double> score;
    // The passage a reference names (book by its canonical name).
    std::optional<QString> book;
    std::optional<int> chapter;
    std::optional<int> verseStart;
    std::optional<int> verseEnd;

    bool operator==(const GeneratedItem&) const = default;
};

// The service's local stand-in for study material: extractive, rule-based and deterministic
// (no clock, no randomness), so the same transcript always gives the same material. It picks
// sentences of the transcript by the weight of their words, and reads the Bible references
// said or written in it; the verse text comes from the lookup it is given.
class LocalStudioGenerator {
public:
    static constexpr auto kModel = "local-extractive";
    static constexpr int kMaxDays = 7;

    // The text of one verse, or none (an unknown verse, or no Bible text at hand).
    using VerseLookup
        = std::function<std::optional<QString>(const QString& book, int chapter, int verse)>;

    explicit LocalStudioGenerator(VerseLookup verseText = {});

    // The panel by its slug ("quotes", "application", "devotional", "summary", "bible_study");
    // days is used by the devotional only (1 .. 7, fewer when the transcript is short). An
    // unknown panel gives no items.
    QList<GeneratedItem> generate(
        const QString& panel, const QList<TranscriptChunk>& chunks, int days = kMaxDays) const;

private:
    VerseLookup m_verseText;
};

} // namespace service
