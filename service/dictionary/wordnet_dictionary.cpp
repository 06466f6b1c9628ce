/*
 * Answers a word look-up from twelve memory-mapped files: an index, a data and an exception file
 * for each part of speech. lookUp normalises the text; then, for each part of speech, baseForm
 * finds a lemma the index holds, its index line gives byte offsets, dataLine cuts out the line at
 * each offset and WordNetSynset::parse splits it. Lines and fields are views into the mappings, so
 * they are valid only while the dictionary lives, whereas the returned entry holds copied text.
 * Lines that do not parse are skipped, not reported.
 */
#include "service/dictionary/wordnet_dictionary.h"

#include <QFile>
#include <QRegularExpression>
#include <span>
#include <string_view>

namespace service {

namespace {

// Indexed by WordNetDictionary::Pos, like kPosName below, so the order must follow that enum.
constexpr std::array<const char*, 4> kFileSuffix {"noun", "verb", "adj", "adv"};
constexpr std::array<const char*, 4> kPosName {"noun", "verb", "adjective", "adverb"};

// Replaces a trailing suffix by ending: {"ies", "y"} turns "ponies" into "pony".
struct Rule {
    std::string_view suffix;
    std::string_view ending;
};
// WordNet's detachment rules, tried in this order.
constexpr Rule kNounRules[] {{"s", ""}, {"ses", "s"}, {"xes", "x"}, {"zes", "z"}, {"ches", "ch"},
    {"shes", "sh"}, {"men", "man"}, {"ies", "y"}};
// The order decides between candidates that both exist: "hoping" is tried as "hope" before "hop".
constexpr Rule kVerbRules[] {{"s", ""}, {"ies", "y"}, {"es", "e"}, {"es", ""}, {"ed", "e"},
    {"ed", ""}, {"ing", "e"}, {"ing", ""}};
constexpr Rule kAdjectiveRules[] {{"er", ""}, {"est", ""}, {"er", "e"}, {"est", "e"}};

// Shares the bytes without copying. string_view compares them as unsigned bytes, the order
// findLine depends on.
std::string_view view(QByteArrayView bytes)
{
    return {bytes.data(), size_t(bytes.size())};
}

// Drops empty fields, so a run of blanks does not shift the positions callers count on. The
// results are views into line.
QList<QByteArrayView> fields(QByteArrayView line)
{
    QList<QByteArrayView> out;
    qsizetype start = 0;
    // Runs one step past the last byte so that the final field is closed too; the size test comes
    // first to keep line[i] in range.
    for (qsizetype i = 0; i <= line.size(); ++i) {
        if (i == line.size() || line[i] == ' ') {
            if (i > start)
                out.append(line.sliced(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// "ice_cream(a)" -> "ice cream": underscores stand for blanks, adjectives carry a marker.
QString readableWord(QByteArrayView word)
{
    QByteArray text = word.toByteArray();
    if (const qsizetype marker = text.indexOf('('); marker > 0)
        text.truncate(marker);
    text.replace('_', ' ');
    return QString::fromUtf8(text);
}

// Returns -1 for text that is not a number: lookUp and parse reject a negative count, dataLine a
// negative offset.
qint64 parseDecimal(QByteArrayView text)
{
    bool ok = false;
    const qint64 value = text.toByteArray().toLongLong(&ok);
    return ok ? value : -1;
}

// Word counts and source/target fields are hexadecimal in the data files: "0a" is 10.
int parseHex(QByteArrayView text)
{
    bool ok = false;
    const int value = text.toByteArray().toInt(&ok, 16);
    return ok ? value : -1;
}

void addUnique(QStringList& list, const QString& value)
{
    if (!value.isEmpty() && !list.contains(value))
        list.append(value);
}

// `definition; "example one"; "example two"`: the text before the first quote, and every
// quoted piece.
void splitGloss(const QString& gloss, WordNetSense& sense)
{
    static const QRegularExpression quoted(QStringLiteral("\"([^\"]*)\""));
    const qsizetype firstQuote = gloss.indexOf(QLatin1Char('"'));
    QString definition = firstQuote < 0 ? gloss : gloss.left(firstQuote);
    definition = definition.trimmed();
    // Strips the separator left before the first example: the gloss a pet; "my dog" is cut to "a
    // pet; " and ends up as "a pet".
    while (definition.endsWith(QLatin1Char(';')) || definition.endsWith(QLatin1Char(':')))
        definition = definition.chopped(1).trimmed();
    sense.definition = definition;
    if (firstQuote < 0)
        return;
    auto matches = quoted.globalMatch(gloss, firstQuote);
    while (matches.hasNext()) {
        const QString example = matches.next().captured(1).trimmed();
        if (!example.isEmpty())
            sense.examples.append(example);
    }
}

} // namespace

// One data line, read.
struct WordNetSynset {
    // A link to another synset. source and target number the words of their synsets from 1; 0
    // stands for the whole synset.
    struct Pointer {
        QByteArrayView symbol;
        qint64 offset = 0;
        char pos = 'n';
        int source = 0;
        int target = 0;
    };
    QList<QByteArrayView> words;
    QList<Pointer> pointers;
    QString gloss;

    // Expects offset, file number, type and word count, then two fields per word, the pointer
    // count and four fields per pointer. Verb lines carry more fields after the pointers, which
    // are left unread. Returns nothing when a count does not fit the fields present; an empty line
    // already fails the first size test.
    static std::optional<WordNetSynset> parse(QByteArrayView line)
    {
        // The gloss is cut off first because its free text would otherwise be split into fields.
        const qsizetype bar = line.indexOf(QByteArrayView(" | "));
        const QList<QByteArrayView> parts = fields(bar < 0 ? line : line.first(bar));
        if (parts.size() < 4)
            return std::nullopt;
        WordNetSynset synset;
        const int wordCount = parseHex(parts[3]);
        qsizetype at = 4;
        // The >= keeps one field in reserve for the pointer count read next: with two words, 4 + 2
        // * 2 = 8, so parts[8] must exist.
        if (wordCount < 0 || at + 2 * wordCount >= parts.size())
            return std::nullopt;
        for (int i = 0; i < wordCount; ++i, at += 2)
            synset.words.append(parts[at]);
        const qint64 pointerCount = parseDecimal(parts[at++]);
        if (pointerCount < 0 || at + 4 * pointerCount > parts.size())
            return std::nullopt;
        for (qint64 i = 0; i < pointerCount; ++i, at += 4) {
            // One number packs both word positions: "0102" means source word 1 and target word 2.
            const int sourceTarget = parseHex(parts[at + 3]);
            synset.pointers.append({parts[at], parseDecimal(parts[at + 1]),
                parts[at + 2].isEmpty() ? 'n' : parts[at + 2][0], sourceTarget >> 8,
                sourceTarget & 0xFF});
        }
        if (bar >= 0)
            synset.gloss = QString::fromUtf8(line.sliced(bar + 3)).trimmed();
        return synset;
    }
};

QString WordNetDictionary::defaultDirectory()
{
    return QStringLiteral("/usr/share/wordnet");
}

WordNetDictionary::WordNetDictionary(const QString& directory)
{
    // map stands to the left of && below so that it runs for every file, even after one has
    // failed. Only the eight index and data files decide m_installed.
    bool all = true;
    for (int pos = 0; pos < posCount; ++pos) {
        const QString suffix = QString::fromLatin1(kFileSuffix[pos]);
        all = map(m_index[pos], directory + QStringLiteral("/index.") + suffix) && all;
        all = map(m_data[pos], directory + QStringLiteral("/data.") + suffix) && all;
        // Adverbs have exceptions too, but they may be missing without harm.
        map(m_exceptions[pos], directory + QLatin1Char('/') + suffix + QStringLiteral(".exc"));
    }
    m_installed = all;
}

// Defined here because the header only declares QFile, and unique_ptr needs the complete type to
// delete it.
WordNetDictionary::~WordNetDictionary() = default;

// On failure target stays empty, and a search in it finds nothing.
bool WordNetDictionary::map(Mapped& target, const QString& path)
{
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::ReadOnly) || file->size() == 0)
        return false;
    // The mapping ends when its QFile is destroyed, so target keeps the file beside the view.
    // Moving the unique_ptr does not move the QFile itself.
    uchar* bytes = file->map(0, file->size());
    if (!bytes)
        return false;
    target.bytes = QByteArrayView(reinterpret_cast<const char*>(bytes), file->size());
    target.file = std::move(file);
    return true;
}

// Binary search by byte position over lines sorted by their first field. Inside the loop lo is a
// line start and hi a line start or the end of the file. Each round backs up from the middle to
// the start of its line and discards that line with the half it rules out, so the range keeps
// shrinking. Returns an empty view when the key is absent.
QByteArrayView WordNetDictionary::findLine(QByteArrayView bytes, QByteArrayView key)
{
    qsizetype lo = 0;
    qsizetype hi = bytes.size();
    const std::string_view wanted = view(key);
    while (lo < hi) {
        qsizetype start = lo + (hi - lo) / 2;
        while (start > lo && bytes[start - 1] != '\n')
            --start;
        qsizetype end = bytes.indexOf('\n', start);
        if (end < 0)
            end = bytes.size();
        const QByteArrayView line = bytes.sliced(start, end - start);
        // A line that begins with a blank has an empty key, which sorts before any real word, so
        // the search moves on past it.
        qsizetype blank = line.indexOf(' ');
        const std::string_view lineKey = view(blank < 0 ? line : line.first(blank));
        const int order = lineKey.compare(wanted);
        if (order == 0)
            return line;
        if (order < 0)
            lo = end + 1;
        else
            hi = start;
    }
    return {};
}

QByteArrayView WordNetDictionary::indexLine(Pos pos, QByteArrayView lemma) const
{
    return findLine(m_index[pos].bytes, lemma);
}

// The line holds the inflected form first and its base forms after it, hence the loop from 1.
QList<QByteArray> WordNetDictionary::exceptionBases(Pos pos, QByteArrayView word) const
{
    QList<QByteArray> out;
    const QList<QByteArrayView> parts = fields(findLine(m_exceptions[pos].bytes, word));
    for (qsizetype i = 1; i < parts.size(); ++i)
        out.append(parts[i].toByteArray());
    return out;
}

// Returns the first form the index knows: the word as given, then its listed exceptions, then the
// results of the suffix rules. Each candidate is checked against the index, so a wrong guess such
// as "boxe" for "boxes" is passed over before "box" is reached. Empty when nothing fits.
QByteArray WordNetDictionary::baseForm(Pos pos, const QByteArray& word) const
{
    if (!indexLine(pos, word).isEmpty())
        return word;
    for (const QByteArray& base : exceptionBases(pos, word)) {
        if (!indexLine(pos, base).isEmpty())
            return base;
    }
    // Adverbs have no suffix rules; their span stays empty.
    std::span<const Rule> rules;
    if (pos == noun)
        rules = kNounRules;
    else if (pos == verb)
        rules = kVerbRules;
    else if (pos == adjective)
        rules = kAdjectiveRules;
    const std::string_view text = view(word);
    for (const Rule& rule : rules) {
        // At least one character must remain in front of the suffix, so "men" alone does not
        // become "man" by rule.
        if (text.size() <= rule.suffix.size() || !text.ends_with(rule.suffix))
            continue;
        QByteArray candidate = word.first(word.size() - qsizetype(rule.suffix.size()));
        candidate.append(rule.ending.data(), qsizetype(rule.ending.size()));
        if (!indexLine(pos, candidate).isEmpty())
            return candidate;
    }
    return {};
}

// An offset counts only when it is in range and at the start of a line. Anything else gives an
// empty line, which parse turns into nothing.
QByteArrayView WordNetDictionary::dataLine(Pos pos, qint64 offset) const
{
    const QByteArrayView bytes = m_data[pos].bytes;
    if (offset < 0 || offset >= bytes.size() || (offset > 0 && bytes[offset - 1] != '\n'))
        return {};
    qsizetype end = bytes.indexOf('\n', offset);
    if (end < 0)
        end = bytes.size();
    return bytes.sliced(offset, end - offset);
}

std::optional<WordNetEntry> WordNetDictionary::lookUp(const QString& word) const
{
    // The same answer as for an unknown word; isInstalled tells the two apart.
    if (!m_installed)
        return std::nullopt;
    // Brings the text to the form of the index keys: " Ice Cream " becomes "ice_cream".
    QString text = word.trimmed().toLower();
    text.replace(QLatin1Char(' '), QLatin1Char('_'));
    // The database is ASCII; anything else (and blanks, control characters) is not a lemma.
    static const QRegularExpression lemmaText(QStringLiteral("^[a-z0-9_'.\\-/]+$"));
    if (text.isEmpty() || text.size() > 80 || !lemmaText.match(text).hasMatch())
        return std::nullopt;
    const QByteArray key = text.toLatin1();

    WordNetEntry entry;
    for (int p = 0; p < posCount; ++p) {
        const Pos pos = Pos(p);
        const QByteArray lemma = baseForm(pos, key);
        if (lemma.isEmpty())
            continue;
        const QList<QByteArrayView> index = fields(indexLine(pos, lemma));
        // lemma pos synset_cnt p_cnt [ptr_symbol...] sense_cnt tagsense_cnt offsets...
        if (index.size() < 4)
            continue;
        const qint64 synsets = parseDecimal(index[2]);
        const qint64 pointerKinds = parseDecimal(index[3]);
        // Skips the four leading fields, the pointer symbols and the two sense counts: with 5
        // symbols the offsets start at field 11.
        const qsizetype firstOffset = 4 + pointerKinds + 2;
        if (synsets <= 0 || pointerKinds < 0 || firstOffset + synsets > index.size())
            continue;
        WordNetMeaning meaning {QString::fromLatin1(kPosName[pos]), readableWord(lemma), {}};
        for (qint64 i = 0; i < synsets; ++i) {
            const auto synset
                = WordNetSynset::parse(dataLine(pos, parseDecimal(index[firstOffset + i])));
            if (!synset)
                continue;
            WordNetSense sense;
            splitGloss(synset->gloss, sense);
            // The looked-up word's position in this synset, counted from 1 as pointers do; 0 if it
            // is not found.
            int own = 0;
            for (qsizetype w = 0; w < synset->words.size(); ++w) {
                const QString name = readableWord(synset->words[w]);
                if (name.compare(meaning.lemma, Qt::CaseInsensitive) == 0)
                    own = int(w) + 1;
                else
                    addUnique(sense.synonyms, name);
            }
            // Takes only antonym links, marked "!", that start from the looked-up word or from the
            // whole synset. A link belonging to one of its synonyms is skipped.
            for (const WordNetSynset::Pointer& pointer : synset->pointers) {
                if (pointer.symbol != QByteArrayView("!")
                    || (pointer.source && pointer.source != own))
                    continue;
                // Whatever is not v, r or n falls to the adjectives, which covers the satellite
                // adjectives marked 's' in the same file.
                const Pos targetPos = pointer.pos == 'v' ? verb
                    : pointer.pos == 'r'                 ? adverb
                    : pointer.pos == 'n'                 ? noun
                                                         : adjective;
                const auto target = WordNetSynset::parse(dataLine(targetPos, pointer.offset));
                if (!target)
                    continue;
                // A target of 0, or one beyond the synset's words, takes every word of the target
                // synset.
                if (pointer.target > 0 && pointer.target <= target->words.size()) {
                    addUnique(sense.antonyms, readableWord(target->words[pointer.target - 1]));
                } else {
                    for (QByteArrayView other : target->words)
                        addUnique(sense.antonyms, readableWord(other));
                }
            }
            meaning.senses.append(std::move(sense));
        }
        // A part of speech without a readable synset is left out, so each meaning returned has at
        // least one sense.
        if (meaning.senses.isEmpty())
            continue;
        if (entry.meanings.isEmpty())
            entry.word = meaning.lemma;
        entry.meanings.append(std::move(meaning));
    }
    if (entry.meanings.isEmpty())
        return std::nullopt;
    return entry;
}

} // namespace service
