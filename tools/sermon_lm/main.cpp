// sermon_lm: writes the speech stand-in's language model and pronunciation dictionary.
//
// A trigram model of how a sermon sounds (the King James text, spoken references in every form
// preachers use, the console's spoken commands and everyday preaching English), estimated with
// interpolated Witten-Bell smoothing and mixed word by word with the general English model, so
// that ordinary speech is still heard. The vocabulary is the sermon's words and the commonest
// words of the general model, which keeps each decoder's dictionary and search small.
//
//   sermon_lm --kjv kjv.json --phrases sermon_phrases.txt --general en-us.lm.bin
//             --dict cmudict-en-us.dict --pronunciations own.dict --out-lm sermon.lm.bin --out-dict
//             sermon.dict
//             [--weight 0.6] [--general-words 12000] [--references 40]
//
// --weight is the sermon model's share of the mix, --general-words how many of the general
// model's commonest words join the vocabulary, --references how many spoken references of each
// book are written into the corpus. The defaults come from the speech set (bench/speech): a
// larger share for sermons (0.8-0.9) or more references hear robotic voices a little better,
// but start to hear references in plain preaching ("mark my words" as "mark one thirty"); the
// natural voices' word error rate hardly moves between them.

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

extern "C" {
#include <sphinxbase/err.h>
#include <sphinxbase/logmath.h>
#include <sphinxbase/ngram_model.h>
}

namespace {

using Words = std::vector<std::string>;

// The three numbers have defaults and ownDict may stay empty; the other paths must be given.
struct Arguments {
    std::string kjv, phrases, general, dict, ownDict, outLm, outDict;
    double weight = 0.6;
    int generalWords = 12000;
    int references = 40;
};

void usageAndExit()
{
    std::fprintf(stderr,
        "usage: sermon_lm --kjv FILE --phrases FILE --general LM --dict DICT "
        "[--pronunciations DICT] --out-lm FILE "
        "--out-dict FILE [--weight W] [--general-words N] [--references N]\n");
    std::exit(2);
}

Arguments readArguments(int argc, char** argv)
{
    Arguments a;
    // Options are read as pairs of a name and its value, so i moves by two. An unknown name ends
    // the program with the usage text.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--kjv")
            a.kjv = value;
        else if (key == "--phrases")
            a.phrases = value;
        else if (key == "--general")
            a.general = value;
        else if (key == "--dict")
            a.dict = value;
        else if (key == "--pronunciations")
            a.ownDict = value;
        else if (key == "--out-lm")
            a.outLm = value;
        else if (key == "--out-dict")
            a.outDict = value;
        else if (key == "--weight")
            a.weight = std::stod(value);
        else if (key == "--general-words")
            a.generalWords = std::stoi(value);
        else if (key == "--references")
            a.references = std::stoi(value);
        else
            usageAndExit();
    }
    // A weight of 1 leaves the general model out of the probabilities, though its common words
    // still join the vocabulary. A weight of 0 is refused.
    if (a.kjv.empty() || a.phrases.empty() || a.general.empty() || a.dict.empty() || a.outLm.empty()
        || a.outDict.empty() || a.weight <= 0 || a.weight > 1)
        usageAndExit();
    return a;
}

// Lower-case words of a text: letters and inner apostrophes; everything else separates.
Words tokenize(const std::string& text)
{
    // An apostrophe is taken only after a letter, and flush strips those at the end: "prophets'"
    // becomes "prophets" and "'tis" becomes "tis", while "don't" stays whole.
    Words words;
    std::string word;
    const auto flush = [&] {
        while (!word.empty() && word.back() == '\'')
            word.pop_back();
        if (!word.empty())
            words.push_back(word);
        word.clear();
    };
    for (const char raw : text) {
        const char c = char(std::tolower(static_cast<unsigned char>(raw)));
        if (c >= 'a' && c <= 'z')
            word += c;
        else if (c == '\'' && !word.empty())
            word += c;
        else
            flush();
    }
    flush();
    return words;
}

// ---------------------------------------------------------------------------------------------
// Spoken numbers and references

std::string numberWords(int n, bool withAnd = true, bool saysA = false)
{
    // For 119 the forms are "one hundred and nineteen", "one hundred nineteen" without withAnd,
    // and "a hundred and nineteen" with saysA. Since saysA replaces the hundreds digit whatever it
    // is, it suits 100 to 199. Zero gives an empty string.
    static const char* const ones[] = {"", "one", "two", "three", "four", "five", "six", "seven",
        "eight", "nine", "ten", "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen",
        "seventeen", "eighteen", "nineteen"};
    static const char* const tens[]
        = {"", "", "twenty", "thirty", "forty", "fifty", "sixty", "seventy", "eighty", "ninety"};
    std::string out;
    if (n >= 100) {
        out = std::string(saysA ? "a" : ones[n / 100]) + " hundred";
        n %= 100;
        if (n == 0)
            return out;
        out += withAnd ? " and " : " ";
    }
    if (n < 20)
        return out + ones[n];
    out += tens[n / 10];
    if (n % 10)
        out += std::string(" ") + ones[n % 10];
    return out;
}

// How preachers say a book's name; the first is the commonest.
std::vector<std::string> spokenBookNames(const std::string& book)
{
    std::string lower;
    for (const char c : book)
        lower += char(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "psalms")
        return {"psalm", "psalms"};
    if (lower == "song of solomon")
        return {"song of solomon", "song of songs"};
    if (lower == "revelation")
        return {"revelation", "revelations"};
    // "1 John" gives index 0 and so "first john" and "one john". The size check comes first
    // because the tests after it look at the first two characters.
    if (lower.size() > 2 && lower[0] >= '1' && lower[0] <= '3' && lower[1] == ' ') {
        static const char* const ordinals[] = {"first", "second", "third"};
        static const char* const cardinals[] = {"one", "two", "three"};
        const std::string rest = lower.substr(2);
        const int index = lower[0] - '1';
        return {
            std::string(ordinals[index]) + " " + rest, std::string(cardinals[index]) + " " + rest};
    }
    return {lower};
}

// The place in the list is the chapter number less one: verses[2] is the number of verses in
// chapter 3.
struct Book {
    std::string name;
    std::vector<int> verses; // per chapter
};

// Sentences that name references the way they are spoken, with the words around them.
std::vector<std::string> referenceSentences(const std::vector<Book>& books, int perBook)
{
    // The three empty openings among the 24 make about one reference in eight stand without words
    // before it.
    static const char* const openings[] = {"", "", "", "turn with me to", "turn to",
        "let's turn to", "open your bibles to", "let's read", "we read in", "look at",
        "if you have your bibles turn with me to", "the bible says in", "as it says in",
        "go with me to", "it says in", "let's look at", "i want you to look at", "we find in",
        "we're in", "back to", "now look at", "listen to", "he wrote in", "remember"};
    static const char* const ranges[] = {"through", "to", "and"};
    // The seed is fixed, so running the same program again on the same input gives the same
    // sentences and the same model.
    std::mt19937 random(20240521);
    const auto pick = [&random](int from, int to) {
        return std::uniform_int_distribution<int>(from, to)(random);
    };
    const auto number = [&](int n) {
        if (n >= 100) {
            // One in four numbers from 100 up drops the "and" and one in four says "a hundred";
            // the other two forms are the full "one hundred and".
            const int form = pick(0, 3);
            return numberWords(n, form != 1, form == 3);
        }
        return numberWords(n);
    };
    std::vector<std::string> out;
    for (const Book& book : books) {
        const std::vector<std::string> names = spokenBookNames(book.name);
        const int chapters = int(book.verses.size());
        for (int i = 0; i < perBook; ++i) {
            // Takes the last name one time in four and the first otherwise. For a book with a
            // single name both are the same.
            const std::string& name = names[pick(0, 3) == 0 ? names.size() - 1 : 0];
            // Low chapter and verse numbers are said far more often than high ones.
            const int chapter = std::min(chapters,
                1 + int(std::abs(std::normal_distribution<double>(0, chapters / 2.5 + 1)(random))));
            // The chapter is the size of a normal draw cut to a whole number, plus one, and held
            // to the book's last chapter. With 50 chapters the spread is 50 / 2.5 + 1 = 21, so a
            // draw of 30.4 gives chapter 31.
            const int lastVerse = book.verses[chapter - 1];
            const int verse = pick(1, lastVerse);
            // A range ends one to six verses on but not past the chapter: in a chapter of 36
            // verses, 34 plus 6 ends at 36.
            const int verseEnd = std::min(lastVerse, verse + pick(1, 6));
            const std::string c = number(chapter);
            const std::string v = number(verse);
            const std::string e = number(verseEnd);
            const std::string range = ranges[pick(0, 2)];
            std::string reference;
            // Ten equal chances: the two forms with two labels come up two times in ten, the
            // others once.
            switch (pick(0, 9)) {
            case 0:
            case 1:
                reference = name + " chapter " + c + " verse " + v;
                break;
            case 2:
            case 3:
                reference = name + " " + c + " " + v;
                break;
            case 4:
                reference = name + " " + c + " verse " + v;
                break;
            case 5:
                reference = name + " chapter " + c;
                break;
            case 6:
                reference = name + " chapter " + c + " verses " + v + " " + range + " " + e;
                break;
            case 7:
                reference = name + " " + c + " " + v + " " + range + " " + e;
                break;
            case 8:
                reference = name + " " + c + " verses " + v + " " + range + " " + e;
                break;
            default:
                // In a book of one chapter the number after the name is a verse, so it is said as
                // "jude verse five" and not as a chapter.
                reference = chapters == 1 ? name + " verse " + v : name + " " + c;
                break;
            }
            const std::string opening = openings[pick(0, int(std::size(openings)) - 1)];
            out.push_back(opening.empty() ? reference : opening + " " + reference);
        }
    }
    // Every chapter and verse number alone after its keyword, so each is known in place.
    for (int n = 1; n <= 176; ++n) {
        out.push_back("chapter " + numberWords(n));
        out.push_back("verse " + numberWords(n));
        out.push_back("go to verse " + numberWords(n));
        // The lines above say "and" in numbers from 100, so the shorter form is added here, along
        // with both forms after "psalm".
        if (n >= 100) {
            out.push_back("verse " + numberWords(n, false));
            out.push_back("psalm " + numberWords(n, false));
            out.push_back("psalm " + numberWords(n, true));
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Counting and estimation

using Key = std::uint64_t; // up to three word ids of 21 bits, oldest first
// Three ids of 21 bits take 63 of the key's 64 bits. Ids are stored plus one, so the largest that
// fits is 2097150.
constexpr int kIdBits = 21;
constexpr Key kIdMask = (Key(1) << kIdBits) - 1;

Key keyOf(const int* ids, int n)
{
    // Adding one keeps a slot of zero free to mean "no word". Otherwise id 0 alone and id 0 twice
    // would make the same key. The ids 4 and 6 become 5 shifted up by 21 bits, with 7 below.
    Key key = 0;
    for (int i = 0; i < n; ++i)
        key = (key << kIdBits) | Key(ids[i] + 1);
    return key;
}
Key historyOf(Key key)
{
    // Drops the newest word. For a single word that leaves 0, the empty history which the unigrams
    // share.
    return key >> kIdBits;
}
int lastIdOf(Key key)
{
    return int(key & kIdMask) - 1;
}

// Counts are fractions because a sentence adds its weight, which may be 4 or a tenth, instead of
// one.
struct Counts {
    // counts[n-1]: n-gram counts; histories[n-1]: per history, its total and its kinds of follower.
    std::unordered_map<Key, double> grams[3];
    // A follower adds one to kinds when first seen, whatever its weight, while total grows by the
    // weight each time. The smoothing needs both.
    struct History {
        double total = 0;
        double kinds = 0;
    };
    std::unordered_map<Key, History> histories[3];
};

// Gives words dense ids in the order they arrive, starting at 0. id() adds a word it does not
// know, find() answers -1 instead, and word() expects an id already given out.
class Vocabulary {
public:
    int id(const std::string& word)
    {
        const auto found = m_ids.find(word);
        if (found != m_ids.end())
            return found->second;
        m_words.push_back(word);
        return m_ids[word] = int(m_words.size()) - 1;
    }
    int find(const std::string& word) const
    {
        const auto found = m_ids.find(word);
        return found == m_ids.end() ? -1 : found->second;
    }
    const std::string& word(int id) const { return m_words[id]; }
    int size() const { return int(m_words.size()); }

private:
    std::unordered_map<std::string, int> m_ids;
    std::vector<std::string> m_words;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const Arguments args = readArguments(argc, argv);

    // Pronunciations: only words the recogniser can say are modelled.
    // Our own list comes first: it names the books and scripture's words the general
    // dictionary lacks.
    std::unordered_map<std::string, std::vector<std::string>> pronunciations;
    for (const std::string& path : {args.ownDict, args.dict}) {
        if (path.empty())
            continue;
        // Variants are gathered for one file before they join the rest. A word in our own list
        // thus keeps its own variants, with none from the general dictionary mixed in.
        std::unordered_map<std::string, std::vector<std::string>> read;
        std::ifstream dict(path);
        std::string line;
        while (std::getline(dict, line)) {
            const auto blank = line.find(' ');
            if (blank == std::string::npos || line[0] == '#')
                continue;
            std::string word = line.substr(0, blank);
            // A further pronunciation is marked like "read(2)". It is filed under "read", but the
            // line is kept whole, mark included, for the output dictionary.
            const auto variant = word.find('(');
            if (variant != std::string::npos)
                word.resize(variant);
            read[word].push_back(line);
        }
        if (read.empty()) {
            std::fprintf(stderr, "sermon_lm: no pronunciations in %s\n", path.c_str());
            return 1;
        }
        // emplace leaves a word that is already there alone, which is what gives the file read
        // first its priority.
        for (auto& [word, lines] : read)
            pronunciations.emplace(word, std::move(lines));
    }
    // Scripture's "-eth" and "-est" forms are said as their stem and the ending.
    const auto derivePronunciation = [&pronunciations](const std::string& word) {
        if (pronunciations.count(word))
            return true;
        static const std::pair<const char*, const char*> endings[]
            = {{"eth", "IH TH"}, {"est", "IH S T"}};
        for (const auto& [ending, sound] : endings) {
            const std::size_t length = std::strlen(ending);
            // At least two letters must remain before the ending. compare gives 0 for a match, so
            // any other value moves on to the next ending.
            if (word.size() < length + 2 || word.compare(word.size() - length, length, ending))
                continue;
            const std::string stem = word.substr(0, word.size() - length);
            // The stem is tried as it is, then with an "e", then with a doubled last letter made
            // single: "loveth" is found through "love" and "sitteth" through "sit".
            std::vector<std::string> stems {stem, stem + "e"};
            if (stem.size() > 2 && stem.back() == stem[stem.size() - 2])
                stems.push_back(stem.substr(0, stem.size() - 1));
            for (const std::string& candidate : stems) {
                const auto found = pronunciations.find(candidate);
                if (found == pronunciations.end())
                    continue;
                const std::string& line = found->second.front();
                // Takes the stem's first pronunciation, puts the new word in front and the
                // ending's sounds behind: "love L AH V" gives "loveth L AH V IH TH". The reference
                // to the stem's line outlives the insertion, since a rehash moves no elements of
                // an unordered_map.
                pronunciations[word].push_back(word + line.substr(line.find(' ')) + " " + sound);
                return true;
            }
        }
        return false;
    };

    // The corpus.
    std::vector<std::pair<Words, double>> sentences; // words and weight
    // Holds the number of verses per chapter for referenceSentences, which is then able to draw
    // references that exist.
    std::vector<Book> books;
    {
        QFile file(QString::fromStdString(args.kjv));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "sermon_lm: cannot read %s\n", args.kjv.c_str());
            return 1;
        }
        const QJsonObject bible = QJsonDocument::fromJson(file.readAll()).object();
        // Canon order is the file's order, which QJsonObject does not keep; the numbers of
        // chapters and verses are all that is needed here.
        for (auto b = bible.begin(); b != bible.end(); ++b) {
            Book book {b.key().toStdString(), {}};
            const QJsonObject chapters = b.value().toObject();
            // Sized by the number of chapters, which fits chapters numbered from 1 without gaps. A
            // key outside that range, or one that is no number and reads as 0, is passed over
            // below.
            book.verses.assign(chapters.size(), 0);
            for (auto c = chapters.begin(); c != chapters.end(); ++c) {
                const int chapter = c.key().toInt();
                if (chapter < 1 || chapter > int(book.verses.size()))
                    continue;
                const QJsonObject verses = c.value().toObject();
                book.verses[chapter - 1] = int(verses.size());
                for (auto v = verses.begin(); v != verses.end(); ++v) {
                    // A verse is cut into its sentences and clauses, as it is quoted.
                    const QStringList parts = v.value().toString().split(
                        QRegularExpression(QStringLiteral("[.;:?!]")), Qt::SkipEmptyParts);
                    for (const QString& part : parts) {
                        // The square brackets around added words separate like other signs, so
                        // those words go into the corpus as plain text.
                        Words words = tokenize(part.toStdString());
                        if (!words.empty())
                            sentences.push_back({std::move(words), 1.0});
                    }
                }
            }
            books.push_back(std::move(book));
        }
        // Also catches a file that is not valid JSON: it reads as an empty object and so gives 0
        // books.
        if (books.size() != 66) {
            std::fprintf(
                stderr, "sermon_lm: %s holds %zu books, not 66\n", args.kjv.c_str(), books.size());
            return 1;
        }
    }
    // Marks where scripture ends in the list, so that the phrases can be counted by subtraction
    // once they are in.
    const std::size_t kjvSentences = sentences.size();
    {
        std::ifstream phrases(args.phrases);
        if (!phrases) {
            std::fprintf(stderr, "sermon_lm: cannot read %s\n", args.phrases.c_str());
            return 1;
        }
        std::string line;
        while (std::getline(phrases, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            // A weight in front ("3| next verse") counts the line that many times.
            double weight = 1;
            const auto bar = line.find('|');
            // Only a bar among the first five characters ends a weight; one further on belongs to
            // the phrase. "3| next verse" has its bar at 1 and counts three times.
            if (bar != std::string::npos && bar < 5) {
                weight = std::stod(line.substr(0, bar));
                line = line.substr(bar + 1);
            }
            // "{n}" stands for each number from one to 176.
            const auto slot = line.find("{n}");
            if (slot != std::string::npos) {
                for (int n = 1; n <= 176; ++n) {
                    std::string filled = line;
                    filled.replace(slot, 3, numberWords(n));
                    // The 176 filled lines count a tenth each, so a line of weight 1 adds 17.6 in
                    // all and does not drown the lines without a number.
                    sentences.push_back({tokenize(filled), weight / 10});
                }
                continue;
            }
            Words words = tokenize(line);
            if (!words.empty())
                sentences.push_back({std::move(words), weight});
        }
    }
    // Worked out before the references join the list, so the closing message counts the phrases
    // alone.
    const std::size_t phraseSentences = sentences.size() - kjvSentences;
    // References are what the recogniser must never miss: they weigh more than scripture.
    for (const std::string& sentence : referenceSentences(books, args.references))
        sentences.push_back({tokenize(sentence), 4.0});

    // The vocabulary: the corpus's words with a pronunciation, and the general model's commonest.
    err_set_logfp(nullptr);
    // Log probabilities are whole numbers to this base; a base so near 1 keeps the rounding small.
    // Both models read below share this table.
    logmath_t* logmath = logmath_init(1.0001, 0, 0);
    ngram_model_t* general = ngram_model_read(nullptr, args.general.c_str(), NGRAM_AUTO, logmath);
    if (!general) {
        std::fprintf(stderr, "sermon_lm: cannot read the general model %s\n", args.general.c_str());
        return 1;
    }
    Vocabulary vocab;
    // The two sentence marks come first and so get the ids 0 and 1. They are not spoken words,
    // which is why 2 is taken off wherever words are counted.
    const int sentenceStart = vocab.id("<s>");
    const int sentenceEnd = vocab.id("</s>");
    for (const auto& [words, weight] : sentences) {
        for (const std::string& word : words) {
            // Does more than ask: for an "-eth" or "-est" form it also stores the derived
            // pronunciation, which the output dictionary needs at the end.
            if (derivePronunciation(word))
                vocab.id(word);
        }
    }
    // Taken before the general model's words join, so it counts those from the corpus alone.
    const int sermonWords = vocab.size() - 2;
    {
        std::vector<std::pair<double, int>> byProbability;
        const int32 unknown = ngram_unknown_wid(general);
        const int32 generalSize = int32(ngram_model_get_counts(general)[0]);
        for (int32 wid = 0; wid < generalSize; ++wid) {
            if (wid == unknown)
                continue;
            const std::string word = ngram_word(general, wid);
            // Leaves out marks such as "<s>" and words without a pronunciation. No "-eth" form is
            // derived here, but those derived for the corpus are found.
            if (word.empty() || word[0] == '<' || !pronunciations.count(word))
                continue;
            int32 used = 0;
            // With no history this is the score of the word alone. It is a logarithm, so a higher
            // score means a commoner word.
            byProbability.push_back({ngram_ng_score(general, wid, nullptr, 0, &used), wid});
        }
        // Sorting through reverse iterators puts the highest score first.
        std::sort(byProbability.rbegin(), byProbability.rend());
        const int take = std::min(args.generalWords, int(byProbability.size()));
        // A word that the corpus already brought keeps its id but still uses up one of the places,
        // so the vocabulary grows by at most generalWords.
        for (int i = 0; i < take; ++i)
            vocab.id(ngram_word(general, byProbability[i].second));
    }
    // The vocabulary is complete from here on; the counting below uses find(), which adds nothing.
    const int V = vocab.size();

    // Counts of the n-grams that lie wholly within the vocabulary.
    Counts counts;
    for (const auto& [words, weight] : sentences) {
        std::vector<int> ids {sentenceStart};
        // Counts the one, two and three words that end at each place of the run. For "<s> god is",
        // the place of "is" gives "is", "god is" and "<s> god is"; the bound on n stops at the
        // start of the run.
        const auto countRun = [&] {
            for (std::size_t end = 0; end < ids.size(); ++end) {
                for (int n = 1; n <= 3 && int(end) + 1 - n >= 0; ++n) {
                    const int* first = ids.data() + end + 1 - n;
                    // The start mark is never predicted, so it gets no count of its own and serves
                    // only as history.
                    if (n == 1 && *first == sentenceStart)
                        continue;
                    const Key key = keyOf(first, n);
                    double& count = counts.grams[n - 1][key];
                    Counts::History& history = counts.histories[n - 1][historyOf(key)];
                    // A count of 0 means that this follower is new to its history. It has to be
                    // tested before the weight is added.
                    if (count == 0)
                        history.kinds += 1;
                    count += weight;
                    history.total += weight;
                }
            }
        };
        for (const std::string& word : words) {
            const int id = vocab.find(word);
            if (id < 0) {
                // A word the recogniser cannot say breaks the run of n-grams.
                countRun();
                // The words so far are counted first, then dropped. The next run starts without
                // "<s>", so no n-gram reaches over the gap or takes a middle word for a sentence's
                // first.
                ids.clear();
                continue;
            }
            ids.push_back(id);
        }
        // Added after the last word, even when the run was broken before it, so the final words
        // still count as an ending.
        ids.push_back(sentenceEnd);
        countRun();
    }

    // The sermon model: interpolated Witten-Bell, down to a uniform distribution over the words.
    const auto sermonProbability = [&](const int* context, int n, int word) {
        // The floor under the smoothing: a word never counted still gets a share, so the logarithm
        // of its probability stays finite. The start mark is left out of the division.
        double p = 1.0 / (V - 1); // no "<s>"
        for (int order = 1; order <= n + 1; ++order) {
            int ids[3];
            const int used = order - 1;
            // Copies the newest words of the context: with two context words and order 2, that is
            // context[1] alone.
            for (int i = 0; i < used; ++i)
                ids[i] = context[n - used + i];
            ids[used] = word;
            const Key key = keyOf(ids, order);
            const auto history = counts.histories[order - 1].find(historyOf(key));
            // A history never seen stops the climb and leaves the estimate of the shorter one.
            // Longer histories ending in the same words were not seen either, since they are
            // counted together.
            if (history == counts.histories[order - 1].end())
                break;
            const auto gram = counts.grams[order - 1].find(key);
            const double c = gram == counts.grams[order - 1].end() ? 0 : gram->second;
            // The more kinds of follower a history has, the more the shorter estimate weighs. With
            // a count of 3, a total of 10, 4 kinds and a lower estimate of 0.01, this gives (3 +
            // 0.04) / 14, about 0.217.
            p = (c + history->second.kinds * p) / (history->second.total + history->second.kinds);
        }
        return p;
    };
    std::vector<int32> generalIds(V);
    // Translates our ids to the general model's once, as the two number their words differently. A
    // word it lacks gets its id for unknown words.
    for (int id = 0; id < V; ++id)
        generalIds[id] = ngram_wid(general, vocab.word(id).c_str());
    const int32 generalUnknown = ngram_unknown_wid(general);
    const auto generalProbability = [&](const int* context, int n, int word) {
        // A word the general model lacks gets nothing from it, so its mixed probability is the
        // sermon share alone.
        if (generalIds[word] == generalUnknown)
            return 0.0;
        int32 history[2];
        int h = 0;
        // The history goes in with the newest word first, as sphinxbase expects. An unknown word
        // ends it, because older words cannot be used without the one between.
        for (int i = n - 1; i >= 0; --i) {
            if (generalIds[context[i]] == generalUnknown)
                break;
            history[h++] = generalIds[context[i]];
        }
        int32 used = 0;
        return logmath_exp(logmath, ngram_ng_score(general, generalIds[word], history, h, &used));
    };
    const double w = args.weight;
    // A weighted sum for one word after one context: with a weight of 0.6, 0.01 from the sermons
    // and 0.002 from general English give 0.006 + 0.0008 = 0.0068.
    const auto mixed = [&](const int* context, int n, int word) {
        return w * sermonProbability(context, n, word)
            + (1 - w) * generalProbability(context, n, word);
    };

    // The mixed model keeps the sermon corpus's n-grams; everything else backs off.
    std::vector<double> unigram(V, 0);
    {
        double total = 0;
        for (int id = 0; id < V; ++id) {
            if (id == sentenceStart)
                continue;
            unigram[id] = mixed(nullptr, 0, id);
            total += unigram[id];
        }
        // The general model spends part of its probability on words outside this vocabulary, so
        // the sum has to be brought back to 1. The start mark stays at 0.
        for (double& p : unigram)
            p /= total;
    }
    std::unordered_map<Key, double> bigram, trigram; // probability
    std::unordered_map<Key, double> backoff1, backoff2; // by history key
    for (const auto& [key, count] : counts.grams[1]) {
        // Takes the key apart again; the 1 added by keyOf comes off both ids.
        const int ids[2] = {int((key >> kIdBits) & kIdMask) - 1, lastIdOf(key)};
        bigram[key] = mixed(ids, 1, ids[1]);
    }
    for (const auto& [key, count] : counts.grams[2]) {
        const int ids[3] = {int((key >> (2 * kIdBits)) & kIdMask) - 1,
            int((key >> kIdBits) & kIdMask) - 1, lastIdOf(key)};
        trigram[key] = mixed(ids, 2, ids[2]);
    }
    // Back-off weights make each history's distribution whole again.
    {
        std::unordered_map<Key, std::pair<double, double>> sums; // explicit mass, its lower mass
        for (const auto& [key, p] : bigram) {
            // For each history, adds up what its listed followers get and what the same words
            // would get from the unigrams.
            auto& s = sums[historyOf(key)];
            s.first += p;
            s.second += unigram[lastIdOf(key)];
        }
        // The weight is the probability left over, divided by the share of the words not listed:
        // 0.7 listed and 0.2 below give 0.3 / 0.8 = 0.375. The floor of 1e-6 avoids a division by
        // zero and the logarithm of zero.
        for (const auto& [history, s] : sums)
            backoff1[history]
                = std::max(1e-6, 1 - s.first) / std::max(1e-6, 1 - std::min(s.second, 0.999999));
    }
    // Reads the model as a decoder will: the listed value, or else the back-off weight times the
    // unigram. It needs the first back-off weights, so it comes after them.
    const auto bigramProbability = [&](int previous, int word) {
        const int ids[2] = {previous, word};
        const auto found = bigram.find(keyOf(ids, 2));
        if (found != bigram.end())
            return found->second;
        const auto b = backoff1.find(keyOf(ids, 1));
        return (b == backoff1.end() ? 1.0 : b->second) * unigram[word];
    };
    {
        std::unordered_map<Key, std::pair<double, double>> sums;
        for (const auto& [key, p] : trigram) {
            auto& s = sums[historyOf(key)];
            s.first += p;
            // Leaves the oldest word out: for a trigram "a b c" the lower mass is that of "c"
            // after "b".
            s.second += bigramProbability(int((key >> kIdBits) & kIdMask) - 1, lastIdOf(key));
        }
        for (const auto& [history, s] : sums)
            backoff2[history]
                = std::max(1e-6, 1 - s.first) / std::max(1e-6, 1 - std::min(s.second, 0.999999));
    }

    // The ARPA text, then the binary form the decoders load quickly.
    const std::string arpaPath = args.outLm + ".arpa";
    {
        std::FILE* out = std::fopen(arpaPath.c_str(), "w");
        if (!out) {
            std::fprintf(stderr, "sermon_lm: cannot write %s\n", arpaPath.c_str());
            return 1;
        }
        // ARPA files write -99 for the logarithm of zero; the start mark is given the same value
        // below.
        const auto log10Of = [](double p) { return p > 0 ? std::log10(p) : -99.0; };
        const auto sortedKeys = [](const std::unordered_map<Key, double>& map) {
            std::vector<Key> keys;
            keys.reserve(map.size());
            for (const auto& entry : map)
                keys.push_back(entry.first);
            // A hash map has no fixed order, so the keys are sorted. The oldest word sits in the
            // key's highest bits, so n-grams with the same first word stand together, in the order
            // of the unigram list.
            std::sort(keys.begin(), keys.end());
            return keys;
        };
        const auto wordsOf = [&](Key key, int n) {
            std::string text;
            // Goes from the highest slot down, which writes the words in the order they are
            // spoken.
            for (int i = n - 1; i >= 0; --i) {
                if (!text.empty())
                    text += ' ';
                text += vocab.word(int((key >> (kIdBits * i)) & kIdMask) - 1);
            }
            return text;
        };
        // V counts the two sentence marks too, as both have a line among the unigrams.
        std::fprintf(out, "\\data\\\nngram 1=%d\nngram 2=%zu\nngram 3=%zu\n\n\\1-grams:\n", V,
            bigram.size(), trigram.size());
        for (int id = 0; id < V; ++id) {
            const int ids[1] = {id};
            const auto b = backoff1.find(keyOf(ids, 1));
            // A word that was never a history has no back-off weight; 0.0 is the logarithm of 1
            // and changes nothing.
            std::fprintf(out, "%.4f\t%s\t%.4f\n",
                id == sentenceStart ? -99.0 : log10Of(unigram[id]), vocab.word(id).c_str(),
                b == backoff1.end() ? 0.0 : std::log10(b->second));
        }
        std::fprintf(out, "\n\\2-grams:\n");
        for (const Key key : sortedKeys(bigram)) {
            // The bigram's own key is looked up, because it is the history key of the trigrams
            // that begin with these two words.
            const auto b = backoff2.find(key);
            std::fprintf(out, "%.4f\t%s\t%.4f\n", log10Of(bigram[key]), wordsOf(key, 2).c_str(),
                b == backoff2.end() ? 0.0 : std::log10(b->second));
        }
        std::fprintf(out, "\n\\3-grams:\n");
        // Trigrams are the longest n-grams here, so they have no back-off column.
        for (const Key key : sortedKeys(trigram))
            std::fprintf(out, "%.4f\t%s\n", log10Of(trigram[key]), wordsOf(key, 3).c_str());
        std::fprintf(out, "\n\\end\\\n");
        std::fclose(out);
    }
    ngram_model_t* written = ngram_model_read(nullptr, arpaPath.c_str(), NGRAM_ARPA, logmath);
    if (!written || ngram_model_write(written, args.outLm.c_str(), NGRAM_BIN) != 0) {
        std::fprintf(stderr, "sermon_lm: cannot write %s\n", args.outLm.c_str());
        return 1;
    }
    // Both models were read with the log table, so it is released after them.
    ngram_model_free(written);
    ngram_model_free(general);
    logmath_free(logmath);
    std::remove(arpaPath.c_str());

    {
        std::ofstream dict(args.outDict);
        std::vector<std::string> words;
        // The dictionary lists the same words as the model, without the sentence marks, which have
        // no pronunciation.
        for (int id = 0; id < V; ++id) {
            if (id != sentenceStart && id != sentenceEnd)
                words.push_back(vocab.word(id));
        }
        std::sort(words.begin(), words.end());
        for (const std::string& word : words) {
            // Writes a word's variants in the order they were read. Every word here has an entry,
            // for none joined the vocabulary without one.
            for (const std::string& line : pronunciations[word])
                dict << line << '\n';
        }
        // Looks at the stream after the writing, so a file that could not be opened is reported
        // here as well.
        if (!dict) {
            std::fprintf(stderr, "sermon_lm: cannot write %s\n", args.outDict.c_str());
            return 1;
        }
    }
    std::printf("sermon_lm: %zu scripture and %zu phrase sentences; %d words (%d from sermons), "
                "%zu bigrams, %zu trigrams\n",
        kjvSentences, phraseSentences, V - 2, sermonWords, bigram.size(), trigram.size());
    return 0;
}
