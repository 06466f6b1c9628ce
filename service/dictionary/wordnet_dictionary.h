#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <optional>

class QFile;

namespace service {

// One sense of a word: its gloss split into the definition and the quoted examples, the other
// words of its synset and the antonyms the database links to the word.
struct WordNetSense {
    QString definition;
    QStringList examples;
    QStringList synonyms;
    QStringList antonyms;
};

struct WordNetMeaning {
    QString partOfSpeech; // "noun", "verb", "adjective", "adverb"
    QString lemma;
    QList<WordNetSense> senses;
};

struct WordNetEntry {
    QString word; // the base form of the first part of speech found
    QList<WordNetMeaning> meanings;
};

// The local dictionary: WordNet 3.0's database files (Debian's wordnet-base), read in place.
// Index lines are found by binary search over the mapped, sorted files and synsets by their
// byte offset, so a look-up reads a few lines and never loads the database. Inflected words
// are brought to their base form with the exception lists and the suffix rules of WordNet's
// morphology. Const and without shared state: safe to use from any thread.
class WordNetDictionary {
public:
    static QString defaultDirectory();

    explicit WordNetDictionary(const QString& directory = defaultDirectory());
    ~WordNetDictionary();
    WordNetDictionary(const WordNetDictionary&) = delete;
    WordNetDictionary& operator=(const WordNetDictionary&) = delete;

    bool isInstalled() const { return m_installed; }

    // Nothing for a word the database does not know (or any text that is not a word).
    std::optional<WordNetEntry> lookUp(const QString& word) const;

private:
    enum Pos { noun, verb, adjective, adverb, posCount };
    struct Mapped {
        std::unique_ptr<QFile> file;
        QByteArrayView bytes;
    };

    // The index line of the lemma, without its trailing newline.
    QByteArrayView indexLine(Pos pos, QByteArrayView lemma) const;
    QList<QByteArray> exceptionBases(Pos pos, QByteArrayView word) const;
    QByteArray baseForm(Pos pos, const QByteArray& word) const;
    QByteArrayView dataLine(Pos pos, qint64 offset) const;
    static QByteArrayView findLine(QByteArrayView bytes, QByteArrayView key);
    bool map(Mapped& target, const QString& path);

    std::array<Mapped, posCount> m_index;
    std::array<Mapped, posCount> m_data;
    std::array<Mapped, posCount> m_exceptions;
    bool m_installed = false;

    friend struct WordNetSynset;
};

} // namespace service
