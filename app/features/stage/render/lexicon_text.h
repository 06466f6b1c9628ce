#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

// The text side of the paged lexicon views: entries become a stream of short lines (phrases of
// at most 50 characters, word lists, label and value pairs, flattened HTML lists), which are
// measured and packed into the two columns of each page.

struct LexiconLine {
    enum class Kind { heading, phrase, italicPhrase, labelValue };
    Kind kind = Kind::phrase;
    QString text; // heading and phrase kinds
    QString label; // label-value kind
    QString value;

    static LexiconLine heading(const QString& text) { return {Kind::heading, text, {}, {}}; }
    static LexiconLine phrase(const QString& text) { return {Kind::phrase, text, {}, {}}; }
    static LexiconLine italic(const QString& text) { return {Kind::italicPhrase, text, {}, {}}; }
    static LexiconLine labelValue(const QString& label, const QString& value)
    {
        return {Kind::labelValue, {}, label, value};
    }

    bool operator==(const LexiconLine&) const = default;
};

// One section of an entry: its heading and its lines.
struct LexiconBlock {
    QString heading;
    QList<LexiconLine> lines;
};

// A line and the heading of the block it comes from.
struct LexiconStreamItem {
    LexiconLine line;
    QString heading;

    bool operator==(const LexiconStreamItem&) const = default;
};

// The items of a page's two columns; its heading is the block heading of its first item.
struct LexiconPage {
    QList<LexiconStreamItem> left;
    QList<LexiconStreamItem> right;
    QString heading;
};

namespace LexiconText {

inline constexpr int kMaxPhraseChars = 50;
inline constexpr int kColumnLines = 10;
inline constexpr int kMaxItemLines = 100;

// The dictionary also splits after colons; the Strong's lexicon does not.
enum class PhraseSplit { dictionary, lexicon };

QStringList chunkPhrase(const QString& text, PhraseSplit split);
// Word lists: up to 3 words and 50 characters a line, joined by ", ".
QList<LexiconLine> packTokens(const QStringList& words);
// Lexicon definitions and usage: up to 3 parts and 70 characters a line, joined by blanks.
QList<LexiconLine> splitDefinitionToLines(const QString& text);

// The lexicon's extended definition: its ordered lists become lines with "1.", "a.", "1)",
// "a)" markers by depth; HTML without usable lists becomes its tag-stripped text in phrases.
// The markup is only ever read as text here; it is never rendered as rich text.
QList<LexiconLine> flattenHtmlToLines(const QString& html);
QString stripHtmlTags(const QString& html);
QStringList splitTopLevelLis(const QString& html);
QString olPrefix(int depth, int index);

// Blocks to a stream; with `firstHeadingAsLine` false the first block's heading is left out
// (the lexicon shows it in the page header instead).
QList<LexiconStreamItem> streamOf(const QList<LexiconBlock>& blocks, bool firstHeadingAsLine);

// Fills pages of two columns of 10 lines each, in stream order, an item going left whenever it
// still fits there. Never empty: no items give one empty page.
QList<LexiconPage> packVisually(const QList<LexiconStreamItem>& items,
    const std::function<int(const LexiconStreamItem&)>& height);

} // namespace LexiconText
