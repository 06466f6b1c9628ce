/*
 * Makes study material from a sermon transcript by counting words and filling fixed sentences. The
 * transcript is cut into sentences, each scored by how often its words occur in the whole sermon,
 * and the Bible passages named in them are collected. Build does this analysis once in its
 * constructor; its panel methods then only read the result, choosing sentences by score and mostly
 * putting them back in spoken order. Sentence indexes tie the parts together, leading back to the
 * chunk that gives an item its id and times. Heard text gets its capitals and full stop when an
 * item is made, after the counting in lower case.
 */
#include "service/studio/local_studio_generator.h"

#include "scripture/book_tables.h"
#include "scripture/passage_parser.h"
#include "scripture/spoken_reference_detector.h"

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>

namespace service {

namespace {

// A clock that never moves: the detector reads one sentence at a time and must not remember
// a book from one sentence for the next, so each sentence gets a fresh detector anyway.
class StillClock final : public Clock {
public:
    qint64 steadyMs() const override { return 0; }
    qint64 wallMs() const override { return 0; }
    // No timer is handed out, so nothing using this clock gets a callback from it later.
    std::unique_ptr<ClockTimer> createTimer(TimerMode, std::function<void()>) override
    {
        return nullptr;
    }
};

// One clock with no state of its own serves all detectors and outlives them, since it is static.
StillClock& stillClock()
{
    static StillClock clock;
    return clock;
}

const QSet<QString>& stopWords()
{
    // Built once, on first use. Entries must be in lower case with a straight apostrophe, the form
    // transcriptWordsOf produces, or they never match. A word listed twice is held once. These
    // words add nothing to a sentence's weight, yet they still count towards its length.
    static const QSet<QString> words = [] {
        QSet<QString> set;
        const char* const list[] = {"a", "about", "above", "after", "again", "against", "all",
            "also", "am", "an", "and", "any", "are", "aren't", "as", "at", "be", "because", "been",
            "before", "being", "below", "between", "both", "but", "by", "can", "can't", "cannot",
            "could", "couldn't", "did", "didn't", "do", "does", "doesn't", "doing", "don't", "down",
            "during", "each", "even", "ever", "every", "few", "for", "from", "further", "get",
            "gets", "getting", "go", "goes", "going", "gonna", "got", "had", "hadn't", "has",
            "hasn't", "have", "haven't", "having", "he", "he'd", "he'll", "he's", "her", "here",
            "here's", "hers", "herself", "him", "himself", "his", "how", "how's", "i", "i'd",
            "i'll", "i'm", "i've", "if", "in", "into", "is", "isn't", "it", "it's", "its", "itself",
            "just", "know", "let", "let's", "like", "lot", "many", "may", "me", "might", "more",
            "most", "much", "must", "my", "myself", "no", "nor", "not", "now", "of", "off", "oh",
            "ok", "okay", "on", "once", "one", "only", "or", "other", "ought", "our", "ours",
            "ourselves", "out", "over", "own", "really", "right", "said", "same", "say", "says",
            "see", "shall", "she", "she'd", "she'll", "she's", "should", "shouldn't", "so", "some",
            "such", "than", "that", "that's", "the", "their", "theirs", "them", "themselves",
            "then", "there", "there's", "these", "they", "they'd", "they'll", "they're", "they've",
            "thing", "things", "this", "those", "through", "to", "too", "uh", "um", "under",
            "until", "up", "upon", "us", "very", "want", "was", "wasn't", "way", "we", "we'd",
            "we'll", "we're", "we've", "well", "were", "weren't", "what", "what's", "when",
            "when's", "where", "where's", "which", "while", "who", "who's", "whom", "why", "why's",
            "will", "with", "won't", "would", "wouldn't", "yeah", "yes", "yet", "you", "you'd",
            "you'll", "you're", "you've", "your", "yours", "yourself", "yourselves", "unto", "thee",
            "thou", "thy", "ye", "hath", "shalt", "verse", "chapter", "amen", "come", "came",
            "make", "made", "take", "took", "went", "want", "wanna", "think", "tell", "told",
            "today", "gonna", "something", "anything", "everything", "nothing", "still", "back",
            "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten", "first",
            "second", "third"};
        for (const char* word : list)
            set.insert(QString::fromLatin1(word));
        return set;
    }();
    return words;
}

// Second-person words: a sentence holding one speaks to the listener.
const QSet<QString>& secondPerson()
{
    static const QSet<QString> words {QStringLiteral("you"), QStringLiteral("your"),
        QStringLiteral("yours"), QStringLiteral("yourself"), QStringLiteral("yourselves"),
        QStringLiteral("you're"), QStringLiteral("you'll"), QStringLiteral("you've")};
    return words;
}

// Verbs that open an instruction ("pray for one another", "forgive as you were forgiven");
// "turn" and "read" are left out: from a pulpit they mostly announce a passage.
const QSet<QString>& imperativeOpeners()
{
    // Some of these, such as "be" and "go", are stop words too. That does not matter, because
    // speaksToListener looks at the sentence's full word list, not at its content words.
    static const QSet<QString> words = [] {
        QSet<QString> set;
        for (const char* word :
            {"ask", "be", "believe", "bring", "call", "choose", "come", "consider", "confess", "do",
                "don't", "encourage", "find", "follow", "forgive", "give", "go", "keep", "learn",
                "let's", "listen", "live", "look", "love", "make", "obey", "pray", "put", "rejoice",
                "remember", "repent", "rest", "seek", "serve", "share", "spend", "start", "stop",
                "take", "thank", "trust", "walk", "wait", "worship", "write"}) {
            set.insert(QString::fromLatin1(word));
        }
        return set;
    }();
    return words;
}

// Words that say what the preacher does rather than what the sermon is about: they never
// name a title or fill a template ("turn" of "turn with me" is no theme).
const QSet<QString>& commonVerbs()
{
    // These are kept out of themeWords alone. Unless it is a stop word as well, such a verb still
    // counts as a content word and adds to the weight and score of its sentence.
    static const QSet<QString> words = [] {
        QSet<QString> set;
        for (const char* word : {"turn", "turned", "turning", "turns", "open", "opened", "opens",
                 "read", "reads", "reading", "stand", "stands", "standing", "sit", "sitting",
                 "look", "looks", "looked", "looking", "give", "gives", "gave", "given", "giving",
                 "keep", "keeps", "kept", "need", "needs", "needed", "put", "puts", "use", "uses",
                 "used", "feel", "feels", "felt", "mean", "means", "meant", "find", "finds",
                 "found", "talk", "talks", "talked", "talking", "saying", "start", "starts",
                 "started", "try", "tries", "tried", "trying", "call", "calls", "called", "bring",
                 "brings", "brought", "begin", "begins", "began", "show", "shows", "showed",
                 "shown", "ask", "asks", "asked", "happen", "happens", "happened", "seem", "seems",
                 "seemed", "hear", "hears", "heard", "leave", "leaves", "left", "hold", "holds",
                 "held", "done", "doing", "going", "coming", "getting", "making", "taking", "knows",
                 "knew", "known", "gone", "wants", "wanted", "lets", "become", "becomes", "became",
                 "pray", "let's", "please", "welcome"}) {
            set.insert(QString::fromLatin1(word));
        }
        return set;
    }();
    return words;
}

// What is said from a pulpit to run the service ("turn with me to", "open your bibles", "let us
// pray"): its words are no theme of the sermon either.
const QList<QStringList>& stagePhrases()
{
    // Each phrase is held as a list of words so that it can be compared with a sentence word by
    // word. The apostrophes and lower case must again match what transcriptWordsOf gives.
    static const QList<QStringList> phrases = [] {
        QList<QStringList> list;
        for (const char* phrase : {"turn with me", "turn to", "turn in your bible",
                 "turn in your bibles", "turn your bibles", "open your bible", "open your bibles",
                 "open with me", "open to", "read with me", "read along", "stand with me",
                 "please stand", "stand up", "be seated", "sit down", "let us pray", "let's pray",
                 "bow your heads", "close your eyes", "say amen", "good morning", "good evening",
                 "your neighbour", "your neighbor", "give him a hand", "give the lord a hand"}) {
            list.append(QString::fromLatin1(phrase).split(QLatin1Char(' ')));
        }
        return list;
    }();
    return phrases;
}

// The positions of `words` that belong to a stage phrase.
QSet<qsizetype> stageWordPositions(const QStringList& words)
{
    // Tries every phrase at every place it could start; the set absorbs overlaps. "turn with me to
    // john" gives positions 0, 1 and 2. A phrase longer than the sentence is never compared.
    QSet<qsizetype> positions;
    for (const QStringList& phrase : stagePhrases()) {
        for (qsizetype i = 0; i + phrase.size() <= words.size(); ++i) {
            if (std::equal(phrase.begin(), phrase.end(), words.begin() + i)) {
                for (qsizetype k = 0; k < phrase.size(); ++k)
                    positions.insert(i + k);
            }
        }
    }
    return positions;
}

// A verse or a run of verses within one chapter. A single verse has verseEnd equal to verseStart;
// with a lower verseEnd, text() would still name the first verse, but the loop in verseItem would
// look up no text.
struct FoundRef {
    QString book;
    int chapter = 0;
    int verseStart = 0;
    int verseEnd = 0;

    QString text() const
    {
        // Gives "John 3:16" for one verse and "John 3:16-18" for a run.
        QString ref = QStringLiteral("%1 %2:%3").arg(book).arg(chapter).arg(verseStart);
        if (verseEnd > verseStart)
            ref += QLatin1Char('-') + QString::number(verseEnd);
        return ref;
    }
    // All four fields count, so John 3:16 and John 3:16-18 are kept as two different references.
    bool operator==(const FoundRef&) const = default;
};

// One sentence and what the analysis finds in it. chunk indexes Build's chunk list, and position
// is the sentence's own index in m_sentences, which the rest of Build uses to refer to it.
// wordCount takes in every word, while contentWords leaves out short words, stop words and numbers
// but keeps repeats.
struct Sentence {
    QString text;
    int chunk = 0;
    int position = 0;
    int wordCount = 0;
    QStringList contentWords;
    // The content words that may name a theme: no stage phrase, no common verb.
    QStringList themeWords;
    // Set in a later pass than the words, once the weights of the whole transcript are known.
    qint64 score = 0;
    bool speaksToListener = false;
    QList<FoundRef> refs;
};

QStringList transcriptWordsOf(const QString& text)
{
    // A word is a run of letters or digits, with apostrophes allowed inside: "3:16" gives "3" and
    // "16", and "don't" stays whole. A curly apostrophe is made straight below so that the word
    // lists recognise it.
    static const QRegularExpression word(QStringLiteral("[\\p{L}\\p{N}]+(?:['’][\\p{L}]+)*"));
    QStringList words;
    auto it = word.globalMatch(text);
    while (it.hasNext()) {
        QString w = it.next().captured(0).toLower();
        w.replace(QChar(0x2019), QLatin1Char('\''));
        words.append(w);
    }
    return words;
}

// Looks for references twice, first in digits and then as spoken words, and keeps each once in the
// order found. The written search can find several in a sentence, the spoken one adds at most one.
QList<FoundRef> referencesIn(const QString& text)
{
    QList<FoundRef> found;
    const auto add = [&found](FoundRef ref) {
        // A reference without a chapter and a verse is dropped, so a chapter named alone yields
        // nothing.
        if (ref.chapter > 0 && ref.verseStart > 0 && !found.contains(ref))
            found.append(ref);
    };
    // Written: "John 3:16", "1 Cor 13:4-7", "Song of Solomon 2:4".
    static const QRegularExpression written(QStringLiteral(
        "((?:[1-3]\\s*)?\\p{L}+(?:\\s+of\\s+\\p{L}+)?)\\s+(\\d{1,3})\\s*:\\s*(\\d{1,3})"
        "(?:\\s*[-–]\\s*(\\d{1,3}))?"));
    auto it = written.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // The pattern also fits text such as "at 10:30", so parsePassage decides: a match it
        // returns nothing for is ignored.
        if (const auto ref = parsePassage(match.captured(0)))
            add({ref->book, ref->chapter, ref->verseStart, ref->verseEnd});
    }
    // Spoken: "john three sixteen", "romans chapter eight verse twenty eight".
    const QStringList words
        = text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    SpokenReferenceDetector detector(stillClock());
    // A reference without a verse, or one the detector marks as inferred, is not taken.
    if (const auto spoken = detector.detect(words); spoken && spoken->verse && !spoken->inferred) {
        // A missing end makes a single verse, and the end is held to six verses past the start:
        // verses 1 to 30 become 1 to 7.
        add({spoken->book, spoken->chapter, *spoken->verse,
            std::min(spoken->verseEnd.value_or(*spoken->verse), *spoken->verse + 6)});
    }
    return found;
}

// Speech comes in lower case: the names of God are written with their capitals wherever a
// heard word reaches the text, in a sentence or in a template.
QString withDivineNames(QString text)
{
    // The pattern matches lower case and whole words, so names already capitalised and words like
    // "lordship" stay as they are.
    static const QRegularExpression names(QStringLiteral(
        "\\b(god|lord|jesus|christ|messiah|yahweh|jehovah|emmanuel|immanuel|holy spirit|holy "
        "ghost)\\b"));
    QString out;
    qsizetype from = 0;
    auto it = names.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // The text between two names is copied unchanged; the piece after the last one is added
        // below the loop.
        out += QStringView(text).mid(from, match.capturedStart() - from);
        QString name = match.captured(0);
        for (qsizetype i = 0; i < name.size(); ++i) {
            // Capitalises the first letter of every word in the name, so "holy spirit" becomes
            // "Holy Spirit".
            if (i == 0 || name[i - 1] == QLatin1Char(' '))
                name[i] = name[i].toUpper();
        }
        out += name;
        from = match.capturedEnd();
    }
    out += QStringView(text).mid(from);
    return out;
}

// The canonical name of a book ("Song of Solomon") as a sentence writes it from lower-case
// speech: each word capitalised but "of".
QString bookNameAsWritten(const QString& lowered)
{
    // Expects single spaces between the words, because an empty piece would have no first letter
    // to change. The names matched in withBookNames have that form.
    QStringList words = lowered.split(QLatin1Char(' '));
    for (QString& word : words) {
        if (word != u"of")
            word[0] = word[0].toUpper();
    }
    return words.join(QLatin1Char(' '));
}

// Speech comes in lower case: the books of the Bible are written with their capitals. A name
// that is also an everyday word ("acts", "numbers", "job", "mark") is a book only where a
// chapter follows it ("acts two", "job 38", "mark chapter four") or "book of", "gospel of" or a
// book number ("first kings") comes before it.
QString withBookNames(const QString& text)
{
    static const QSet<QString> everyday {QStringLiteral("numbers"), QStringLiteral("judges"),
        QStringLiteral("job"), QStringLiteral("mark"), QStringLiteral("acts"),
        QStringLiteral("kings"), QStringLiteral("chronicles"), QStringLiteral("proverbs"),
        QStringLiteral("lamentations"), QStringLiteral("revelation")};
    static const QRegularExpression names = [] {
        // The leading number is removed, so "1 kings" and "2 kings" become one alternative,
        // "kings". A number in the text lies outside the match and is copied as heard.
        QStringList alternatives;
        for (const QString& book : bibleBooks) {
            QString name = book.toLower();
            name.remove(QRegularExpression(QStringLiteral("^[1-3] ")));
            if (!alternatives.contains(name))
                alternatives.append(name);
        }
        alternatives.append(QStringLiteral("psalm"));
        // Longest first: "song of solomon" before any shorter name.
        std::stable_sort(alternatives.begin(), alternatives.end(),
            [](const QString& a, const QString& b) { return a.size() > b.size(); });
        return QRegularExpression(
            QStringLiteral("\\b(") + alternatives.join(QLatin1Char('|')) + QStringLiteral(")\\b"),
            QRegularExpression::CaseInsensitiveOption);
    }();
    // Tested on the text to the left of a name; the anchor at the end means the cue must stand
    // directly before it.
    static const QRegularExpression before(
        QStringLiteral("(?:\\bbook of|\\bgospel of|\\bgospel according to|\\b[1-3]|\\bfirst|"
                       "\\bsecond|\\bthird)\\s+$"),
        QRegularExpression::CaseInsensitiveOption);
    // Group 1 is filled when the next word is neither "chapter" nor begins with a digit. An empty
    // group in a match therefore means that a chapter surely follows.
    static const QRegularExpression chapterAfter(
        QStringLiteral("^\\s+(?:chapter\\b|\\d|(\\p{L}+))"),
        QRegularExpression::CaseInsensitiveOption);
    QString out;
    qsizetype from = 0;
    auto it = names.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const QString lowered = match.captured(1).toLower();
        bool isBook = !everyday.contains(lowered);
        if (!isBook) {
            const QString after = text.mid(match.capturedEnd(), 20);
            const QRegularExpressionMatch next = chapterAfter.match(after);
            // "acts two" is a book because "two" is a number word. In "he acts like" the group
            // holds "like", so the words before the name are tried next, and the name stays as
            // heard.
            isBook = next.hasMatch()
                && (next.captured(1).isEmpty() || numberWords.contains(next.captured(1).toLower()));
            if (!isBook)
                isBook = before.match(text.left(match.capturedStart())).hasMatch();
        }
        out += QStringView(text).mid(from, match.capturedStart() - from);
        // A book is written in its standard form whatever its case was; an everyday word goes back
        // exactly as it stood.
        out += isBook ? bookNameAsWritten(lowered) : match.captured(0);
        from = match.capturedEnd();
    }
    out += QStringView(text).mid(from);
    return out;
}

// Makes heard text fit to show: "turn to acts two" becomes "Turn to Acts two." The names are
// handled before the first letter is raised, because the divine names are matched in lower case.
QString tidy(QString text)
{
    text = withBookNames(withDivineNames(text.simplified()));
    // The first and last characters are read below, so an empty text must leave here.
    if (text.isEmpty())
        return text;
    text[0] = text[0].toUpper();
    const QChar last = text.back();
    // Text that already ends in a closing mark or a quotation mark gets no full stop.
    if (!QStringLiteral(".!?\"'”’").contains(last))
        text += QLatin1Char('.');
    return text;
}

QString capitalised(const QString& word)
{
    return word.isEmpty() ? word : word.left(1).toUpper() + word.mid(1);
}

// A keyword as the object of a template's sentence: a name of God that is a title takes its
// article ("about the Lord"), every other word is written as it is ("about grace", "about God").
QString inSentence(const QString& keyword)
{
    // Compares with the capitalised form, so it must be given words from keywords(), which has
    // already passed them through withDivineNames.
    if (keyword == u"Lord" || keyword == u"Messiah")
        return QStringLiteral("the ") + keyword;
    return keyword;
}

// "Grace", "Grace and Faith", "Grace, Faith and Hope".
QString joinedTitle(const QStringList& words)
{
    QStringList titled;
    for (const QString& word : words)
        titled.append(capitalised(word));
    // No words give an empty title and one word stands alone, so takeLast below has at least two
    // to work with.
    if (titled.size() <= 1)
        return titled.value(0);
    const QString last = titled.takeLast();
    return titled.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

// The analysed transcript behind all the panels. It holds references to the chunks and to the
// lookup, so both must outlive it. Lists of int hold indexes into m_sentences, and as those follow
// the order of speech, sorting the indexes restores that order.
class Build {
public:
    // The passes must stay in this order: sentences first, then words and weights, then scores,
    // which need the finished weights, and last the choice of candidates.
    Build(const QList<TranscriptChunk>& chunks, const LocalStudioGenerator::VerseLookup& lookup)
        : m_chunks(chunks)
        , m_lookup(lookup)
    {
        // A chunk is a sentence unless punctuation splits it: speech finals carry none.
        static const QRegularExpression boundary(QStringLiteral("(?<=[.!?])\\s+"));
        for (int c = 0; c < chunks.size(); ++c) {
            for (const QString& piece : chunks[c].content.split(boundary, Qt::SkipEmptyParts)) {
                const QString text = piece.simplified();
                // A piece with no letter or digit, such as a row of dots, is dropped, so every
                // kept sentence has at least one word.
                if (text.isEmpty() || transcriptWordsOf(text).isEmpty())
                    continue;
                Sentence sentence;
                sentence.text = text;
                sentence.chunk = c;
                // Taken just before the append, this equals the index the sentence is about to
                // get.
                sentence.position = int(m_sentences.size());
                m_sentences.append(sentence);
            }
        }
        for (Sentence& sentence : m_sentences) {
            const QStringList words = transcriptWordsOf(sentence.text);
            sentence.wordCount = int(words.size());
            const QSet<qsizetype> staged = stageWordPositions(words);
            for (qsizetype w = 0; w < words.size(); ++w) {
                const QString& word = words[w];
                // "god so loved the world" keeps "god", "loved" and "world": the others are stop
                // words. Words of one or two letters and those that begin with a digit are also
                // left out.
                if (word.size() > 2 && !stopWords().contains(word) && !word.front().isDigit()) {
                    if (!staged.contains(w) && !commonVerbs().contains(word))
                        sentence.themeWords.append(word);
                    sentence.contentWords.append(word);
                    // The weight must be raised after this test, since raising it creates the
                    // entry. The comma makes both calls the body of the if, and their order
                    // matters: the list's size is read as the word's rank before the word is added
                    // to it.
                    if (!m_weight.contains(word))
                        m_firstSeen.insert(word, int(m_keywordOrder.size())),
                            m_keywordOrder.append(word);
                    ++m_weight[word];
                }
            }
            sentence.speaksToListener = speaksToListener(words);
            sentence.refs = referencesIn(sentence.text);
            // m_refs holds the sermon's references once each, in the order they were first found;
            // the panels rely on this when they take the first as the main passage.
            for (const FoundRef& ref : sentence.refs) {
                if (!m_refs.contains(ref))
                    m_refs.append(ref);
            }
        }
        qint64 best = 0;
        for (Sentence& sentence : m_sentences) {
            qint64 sum = 0;
            for (const QString& word : sentence.contentWords)
                sum += m_weight.value(word);
            // Long sentences do not win by length alone.
            sentence.score = sum * 1000 / (sentence.wordCount + 4);
            best = std::max(best, sentence.score);
        }
        m_bestScore = best;
        // Sentences worth showing on their own; a transcript of fragments keeps them all.
        for (const Sentence& sentence : m_sentences) {
            // Candidates are gathered in spoken order, which split() needs to form runs of
            // neighbours.
            if (sentence.wordCount >= 4 && sentence.contentWords.size() >= 2)
                m_candidates.append(sentence.position);
        }
        // After this the list is empty only when the transcript gave no sentence at all, which is
        // the case the panels test for.
        if (m_candidates.isEmpty()) {
            for (const Sentence& sentence : m_sentences)
                m_candidates.append(sentence.position);
        }
    }

    QList<GeneratedItem> quotes() const
    {
        QList<GeneratedItem> items;
        // The eight best are picked by score, then shown in the order they were spoken.
        for (const int index : inOrder(top(m_candidates, 8)))
            items.append(fromSentence(QStringLiteral("quote"), index));
        return items;
    }

    QList<GeneratedItem> application() const
    {
        // Only candidates are looked at, and a sermon with no sentence addressed to the listener
        // gives an empty panel.
        QList<int> cued;
        for (const int index : m_candidates) {
            if (m_sentences[index].speaksToListener)
                cued.append(index);
        }
        QList<GeneratedItem> items;
        for (const int index : inOrder(top(cued, 6)))
            items.append(fromSentence(QStringLiteral("application"), index));
        return items;
    }

    QList<GeneratedItem> summary() const
    {
        QList<GeneratedItem> items;
        if (m_candidates.isEmpty())
            return items;
        // The title comes from theme words, so it is empty if the candidates hold none.
        items.append(plain(QStringLiteral("title"), joinedTitle(keywords(m_candidates, 3))));
        if (!m_refs.isEmpty())
            items.append(verseItem(QStringLiteral("key_scripture"), m_refs.first()));
        QStringList recap;
        for (const int index : inOrder(top(m_candidates, 3)))
            recap.append(tidy(m_sentences[index].text));
        items.append(plain(QStringLiteral("summary"), recap.join(QLatin1Char(' '))));

        // Each section is a stretch of the sermon and becomes one point. split() never returns an
        // empty section, which is why ranked[0] below can be read without a test.
        const QList<QList<int>> sections = split(m_candidates, pointCount());
        for (int p = 0; p < sections.size(); ++p) {
            const QList<int>& section = sections[p];
            const auto group = [p](GeneratedItem item) {
                item.groupKind = QStringLiteral("point");
                item.groupIndex = p + 1;
                return item;
            };
            // Ranks the whole section: the best sentence is the main point, the next two are
            // sub-points in spoken order, and the others may serve as details.
            const QList<int> ranked = top(section, int(section.size()));
            items.append(group(sentenceWithRef(QStringLiteral("main_point"), ranked[0])));
            const QList<int> subs = inOrder(ranked.mid(1, 2));
            const QList<int> rest = ranked.mid(3);
            for (const int sub : subs) {
                items.append(group(sentenceWithRef(QStringLiteral("sub_point"), sub)));
                // The best remaining sentence that follows it in the section, as its detail.
                for (const int detail : rest) {
                    // rest is in score order, so the first fit is the best one. A detail must come
                    // after its sub-point and, for the first of two, before the second, so no
                    // detail is used twice. With ranks 6, 8, 5, 9, 7, 4 the main point is 6 and
                    // the sub-points are 5 and 8; 5 skips 9 and takes 7, and 8 takes 9.
                    if (detail > sub && !subs.contains(detail)
                        && (subs.last() == sub || detail < subs.last())) {
                        items.append(
                            group(sentenceWithRef(QStringLiteral("sub_sub_point"), detail)));
                        break;
                    }
                }
            }
        }
        return items;
    }

    QList<GeneratedItem> bibleStudy() const
    {
        QList<GeneratedItem> items;
        if (m_candidates.isEmpty())
            return items;
        const QStringList words = keywords(m_candidates, 3);
        const QString first = inSentence(words.value(0));
        // With a single keyword the second one falls back to the first, so both aims can still be
        // filled.
        const QString second = inSentence(words.value(1, words.value(0)));
        items.append(plain(QStringLiteral("title"), joinedTitle(words)));
        items.append(plain(QStringLiteral("aim"),
            QStringLiteral("To see what the message teaches about %1.").arg(first)));
        items.append(plain(QStringLiteral("aim"),
            QStringLiteral("To put what we learn about %1 into practice this week.").arg(second)));

        // The opening items share group 0, as do the closing ones under "tail"; the points between
        // them count from 1. The title and the aims belong to no group.
        const auto head = [](GeneratedItem item) {
            item.groupKind = QStringLiteral("head");
            item.groupIndex = 0;
            return item;
        };
        items.append(head(plain(QStringLiteral("prayer_point"),
            QStringLiteral("Pray for open hearts as we study %1 together.").arg(first))));
        if (!m_refs.isEmpty())
            items.append(head(verseItem(QStringLiteral("verse"), m_refs.first())));

        const QList<QList<int>> sections = split(m_candidates, pointCount());
        for (int p = 0; p < sections.size(); ++p) {
            const auto group = [p](GeneratedItem item) {
                item.groupKind = QStringLiteral("point");
                item.groupIndex = p + 1;
                return item;
            };
            // Three sentences at most: the best as the main point, the others as sub-points in
            // spoken order. The verses a sentence names follow directly after it.
            const QList<int> ranked = top(sections[p], 3);
            items.append(group(fromSentence(QStringLiteral("main_point"), ranked[0])));
            for (const FoundRef& ref : m_sentences[ranked[0]].refs)
                items.append(group(verseItem(QStringLiteral("verse"), ref)));
            for (const int sub : inOrder(ranked.mid(1))) {
                items.append(group(fromSentence(QStringLiteral("sub_point"), sub)));
                for (const FoundRef& ref : m_sentences[sub].refs)
                    items.append(group(verseItem(QStringLiteral("verse"), ref)));
            }
        }

        const auto tail = [](GeneratedItem item) {
            item.groupKind = QStringLiteral("tail");
            item.groupIndex = 0;
            return item;
        };
        items.append(tail(plain(QStringLiteral("discussion_question"),
            QStringLiteral("What does this message teach us about %1?").arg(first))));
        items.append(tail(plain(QStringLiteral("discussion_question"),
            QStringLiteral("How could %1 shape the way you live this week?").arg(second))));
        items.append(tail(plain(QStringLiteral("discussion_question"),
            QStringLiteral("Which part of the message spoke to you most, and why?"))));
        items.append(tail(plain(QStringLiteral("closing_prayer"),
            QStringLiteral("Pray that what we heard about %1 would take root in our lives.")
                .arg(first))));
        // The opening took the first reference, so the closing items use the second and, when
        // there are more than two, the last. These tests keep the opening and closing from showing
        // one reference twice.
        if (m_refs.size() > 1)
            items.append(tail(verseItem(QStringLiteral("verse"), m_refs[1])));
        items.append(tail(plain(QStringLiteral("salvation_call"),
            QStringLiteral("If you have never put your trust in Jesus, you can come to him "
                           "today: he welcomes everyone who calls on him."))));
        if (m_refs.size() > 2)
            items.append(tail(verseItem(QStringLiteral("verse"), m_refs.last())));
        return items;
    }

    QList<GeneratedItem> devotional(int days) const
    {
        QList<GeneratedItem> items;
        // About four sentences make a day; a short transcript supports fewer days.
        const int supported = int(std::min<qsizetype>(m_candidates.size() / 4, 7));
        // Ten candidates support 10 / 4 = 2 days, so a request for five gives two. Fewer than four
        // still make one day, and none make no day. The request itself is held between 1 and 7.
        const int count
            = std::min(std::clamp(days, 1, 7), std::max(supported, m_candidates.isEmpty() ? 0 : 1));
        const QList<QList<int>> sections = split(m_candidates, count);
        for (int d = 0; d < sections.size(); ++d) {
            const QList<int>& section = sections[d];
            const auto day = [d](GeneratedItem item) {
                item.groupKind = QStringLiteral("day");
                item.groupIndex = d + 1;
                return item;
            };
            const QStringList words = keywords(section, 2);
            const QString word = inSentence(words.value(0));
            items.append(day(plain(QStringLiteral("title"), joinedTitle(words))));

            // The passages named in this day's stretch, each once, in the order they were found.
            QList<FoundRef> sectionRefs;
            for (const int index : section) {
                for (const FoundRef& ref : m_sentences[index].refs) {
                    if (!sectionRefs.contains(ref))
                        sectionRefs.append(ref);
                }
            }
            // The day's own first passage is preferred, and taking it out of the list keeps it
            // from returning as further reading. A day without one borrows from the whole sermon
            // in turn: with two references, the third day (d = 2) gets the first again.
            std::optional<FoundRef> key;
            if (!sectionRefs.isEmpty())
                key = sectionRefs.takeFirst();
            else if (!m_refs.isEmpty())
                key = m_refs[d % m_refs.size()];
            if (key)
                items.append(day(verseItem(QStringLiteral("key_verse"), *key)));

            // The best sentence is the day's passage and the next two, in spoken order, its
            // reflection. A section of one sentence has no reflection.
            const QList<int> ranked = top(section, int(section.size()));
            items.append(day(fromSentence(QStringLiteral("passage"), ranked[0])));
            QStringList reflection;
            for (const int index : inOrder(ranked.mid(1, 2)))
                reflection.append(tidy(m_sentences[index].text));
            if (!reflection.isEmpty())
                items.append(day(plain(QStringLiteral("reflection"), reflection.join(' '))));
            items.append(day(plain(QStringLiteral("reflection_question"),
                QStringLiteral("Where do you see %1 at work in your own life today?").arg(word))));
            // ranked is in score order, so this finds the strongest sentence that addresses the
            // listener. It may be one already shown as the passage or in the reflection.
            const auto cued = std::find_if(ranked.begin(), ranked.end(),
                [this](int index) { return m_sentences[index].speaksToListener; });
            if (cued != ranked.end()) {
                items.append(day(fromSentence(QStringLiteral("application"), *cued)));
            } else {
                items.append(day(plain(QStringLiteral("application"),
                    QStringLiteral("Take one step today to live out what you read about %1.")
                        .arg(word))));
            }
            // A prayer to the Lord about the Lord would read oddly.
            items.append(day(plain(QStringLiteral("prayer"),
                words.value(0) == u"Lord"
                    ? QStringLiteral("Lord, help me to know you better and to follow you today. "
                                     "Amen.")
                    : QStringLiteral(
                        "Lord, teach me about %1 and help me to live it out today. Amen.")
                          .arg(word))));
            for (const FoundRef& ref : sectionRefs.mid(0, 2))
                items.append(day(verseItem(QStringLiteral("further_reading"), ref)));
        }
        return items;
    }

private:
    // Expects lower-case words. An instruction verb counts only at the start of the sentence,
    // while a second-person word, "let us", "we must" or "we should" counts anywhere in it.
    static bool speaksToListener(const QStringList& words)
    {
        if (words.isEmpty())
            return false;
        if (imperativeOpeners().contains(words.front()))
            return true;
        for (qsizetype i = 0; i < words.size(); ++i) {
            if (secondPerson().contains(words[i]))
                return true;
            if (words[i] == u"let" && i + 1 < words.size() && words[i + 1] == u"us")
                return true;
            if (words[i] == u"we" && i + 1 < words.size()
                && (words[i + 1] == u"must" || words[i + 1] == u"should"))
                return true;
        }
        return false;
    }

    // One point for every three candidates, from one to three: five give 1, six give 2, nine or
    // more give 3.
    int pointCount() const { return int(std::clamp<qsizetype>(m_candidates.size() / 3, 1, 3)); }

    // The best `count` of `pool` by score, position breaking ties.
    QList<int> top(const QList<int>& pool, int count) const
    {
        // The result is in score order, best first, so callers that show several sentences pass it
        // through inOrder. A pool smaller than count is returned whole.
        QList<int> ranked = pool;
        std::stable_sort(ranked.begin(), ranked.end(), [this](int a, int b) {
            if (m_sentences[a].score != m_sentences[b].score)
                return m_sentences[a].score > m_sentences[b].score;
            return a < b;
        });
        return ranked.mid(0, count);
    }

    static QList<int> inOrder(QList<int> indexes)
    {
        std::sort(indexes.begin(), indexes.end());
        return indexes;
    }

    // `count` runs of neighbouring sentences of nearly equal length; none for an empty pool.
    static QList<QList<int>> split(const QList<int>& pool, int count)
    {
        QList<QList<int>> parts;
        // Holding count to the pool's size keeps every part non-empty, and with an empty pool the
        // loop and its division never run. Ten sentences in three parts are cut at 3 and 6, giving
        // lengths 3, 3 and 4.
        count = int(std::min<qsizetype>(count, pool.size()));
        for (int i = 0; i < count; ++i) {
            const qsizetype from = pool.size() * i / count;
            const qsizetype to = pool.size() * (i + 1) / count;
            parts.append(pool.mid(from, to - from));
        }
        return parts;
    }

    // The heaviest words of the sentences, the first heard breaking ties.
    QStringList keywords(const QList<int>& pool, int count) const
    {
        // Counts within the given sentences lead, and the count over the whole sermon decides
        // between equals. A word said twice here and 5 times in all weighs 2005, ahead of one said
        // once here and 40 times in all, at 1040.
        QHash<QString, int> local;
        for (const int index : pool) {
            for (const QString& word : m_sentences[index].themeWords)
                ++local[word];
        }
        QStringList words = local.keys();
        std::sort(words.begin(), words.end(), [&](const QString& a, const QString& b) {
            const qint64 wa = qint64(local.value(a)) * 1000 + m_weight.value(a);
            const qint64 wb = qint64(local.value(b)) * 1000 + m_weight.value(b);
            if (wa != wb)
                return wa > wb;
            // keys() comes in no fixed order, so this last comparison is what makes the result
            // repeatable. No two words share a rank, as each got its own when first heard.
            return m_firstSeen.value(a) < m_firstSeen.value(b);
        });
        words = words.mid(0, count);
        // Capitals are added after the sort because the weights and ranks are stored under the
        // lower-case words.
        for (QString& word : words)
            word = withDivineNames(word);
        return words;
    }

    // For template text: it carries no chunk, times or score of its own, as no single sentence
    // stands behind it.
    GeneratedItem plain(const QString& kind, const QString& text) const
    {
        GeneratedItem item;
        item.kind = kind;
        item.text = text;
        return item;
    }

    GeneratedItem fromSentence(const QString& kind, int index) const
    {
        const Sentence& sentence = m_sentences[index];
        // The id and times are those of the whole chunk, so two sentences cut from one chunk share
        // them.
        const TranscriptChunk& chunk = m_chunks[sentence.chunk];
        GeneratedItem item;
        item.kind = kind;
        item.text = tidy(sentence.text);
        item.chunkId = chunk.id;
        item.startTime = chunk.startTime;
        item.endTime = chunk.endTime;
        // The score relative to the sermon's best, from 0 to 1 with three decimals: 333 against a
        // best of 500 gives 0.666. The best is 0 when no sentence has a content word, and the test
        // avoids dividing by it.
        item.score = m_bestScore > 0
            ? std::round(double(sentence.score) * 1000 / m_bestScore) / 1000
            : 0.0;
        return item;
    }

    // The same, with the first reference the sentence names.
    GeneratedItem sentenceWithRef(const QString& kind, int index) const
    {
        GeneratedItem item = fromSentence(kind, index);
        const Sentence& sentence = m_sentences[index];
        if (!sentence.refs.isEmpty()) {
            const FoundRef& ref = sentence.refs.first();
            item.ref = ref.text();
            setPassage(item, ref);
        }
        return item;
    }

    static void setPassage(GeneratedItem& item, const FoundRef& ref)
    {
        item.book = ref.book;
        item.chapter = ref.chapter;
        item.verseStart = ref.verseStart;
        item.verseEnd = ref.verseEnd;
    }

    // Without a lookup the item still names its passage but has no text. With one, the verses are
    // read one at a time and joined, and a verse it does not return is left out without dropping
    // the others.
    GeneratedItem verseItem(const QString& kind, const FoundRef& ref) const
    {
        GeneratedItem item;
        item.kind = kind;
        item.ref = ref.text();
        setPassage(item, ref);
        if (m_lookup) {
            QStringList texts;
            for (int verse = ref.verseStart; verse <= ref.verseEnd; ++verse) {
                if (const auto text = m_lookup(ref.book, ref.chapter, verse))
                    texts.append(text->trimmed());
            }
            item.text = texts.join(QLatin1Char(' '));
        }
        return item;
    }

    const QList<TranscriptChunk>& m_chunks;
    const LocalStudioGenerator::VerseLookup& m_lookup;
    QList<Sentence> m_sentences;
    QList<int> m_candidates;
    QHash<QString, int> m_weight;
    QHash<QString, int> m_firstSeen;
    // Its length supplies the ranks stored in m_firstSeen.
    QStringList m_keywordOrder;
    QList<FoundRef> m_refs;
    qint64 m_bestScore = 0;
};

} // namespace

LocalStudioGenerator::LocalStudioGenerator(VerseLookup verseText)
    : m_verseText(std::move(verseText))
{ }

// Analyses the whole transcript anew on each call and keeps nothing between calls. Only the
// devotional uses days, and a panel name not listed here gives an empty list.
QList<GeneratedItem> LocalStudioGenerator::generate(
    const QString& panel, const QList<TranscriptChunk>& chunks, int days) const
{
    const Build build(chunks, m_verseText);
    if (panel == u"quotes")
        return build.quotes();
    if (panel == u"application")
        return build.application();
    if (panel == u"summary")
        return build.summary();
    if (panel == u"bible_study")
        return build.bibleStudy();
    if (panel == u"devotional")
        return build.devotional(days);
    return {};
}

} // namespace service
