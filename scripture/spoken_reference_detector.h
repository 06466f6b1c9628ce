#pragma once

#include "platform/time/clock.h"

#include <QString>
#include <QStringList>
#include <optional>

// A scripture reference heard in the live words.
struct SpokenRefResult {
    // One of the 66 canonical book names ("1 Samuel", "Psalms", "Song of Solomon").
    QString book;
    int chapter = 1;
    std::optional<int> verse;
    // Only together with a verse, and always greater than it.
    std::optional<int> verseEnd;
    // The normalised words from the start of the window through the last word the reference
    // used; for a remembered book just the words the reference used.
    QString sourceText;
    // The book was not named in these words but remembered from a recent match.
    bool inferred = false;

    bool operator==(const SpokenRefResult&) const = default;
};

// Reads the newest transcript words as a spoken reference ("john three sixteen", "first
// corinthians chapter thirteen verse four through seven") by rules alone, without the service.
// It remembers the last book it heard for a short while, so "verse five" right after "john
// three" still finds John. Plain QtCore: the local service reads spoken references with it too.
class SpokenReferenceDetector {
public:
    // A remembered book is used only while it is younger than this.
    static constexpr qint64 kBookMemoryMs = 15'000;

    explicit SpokenReferenceDetector(Clock& clock = systemClock());

    // The last reference in `words`, or nothing. Every book named in the words is remembered,
    // even when no reference follows it; using the memory does not renew it.
    std::optional<SpokenRefResult> detect(const QStringList& words);
    // Forgets the remembered book.
    void reset();

    // Whether `text` names a book the way detect hears one ("first corinthians", "psalm"). Leaves
    // the memory of every detector alone.
    static bool namesBook(const QString& text);
    // The last book `words` name the way detect hears one, with or without a reference after it.
    static std::optional<QString> lastBookNamed(const QStringList& words);
    // Whether `words` begin by naming a verse by its number ("verse five", "verses 12").
    static bool startsWithVerseNumber(const QStringList& words);
    // Whether `words` begin with a number ("sixteen", "four", "12").
    static bool startsWithNumber(const QStringList& words);

private:
    Clock* m_clock;
    std::optional<QString> m_lastBook;
    qint64 m_lastBookAtMs = 0;
};
