#include "features/transcription/services/auto_live_rule.h"

#include "features/transcription/models/transcription_state.h"
#include "scripture/sermon_command_classifier.h"
#include "scripture/verse_counts.h"

#include <algorithm>

namespace auto_live {

Staging staging(AutoFireMode mode, const Finding& finding)
{
    switch (mode) {
    case AutoFireMode::manual:
        return Staging::none;
    case AutoFireMode::hybrid:
        return finding.verified && finding.detected >= kHybridThreshold ? Staging::preview
                                                                        : Staging::none;
    case AutoFireMode::autoLive:
        return autoStaging(finding);
    }
    return Staging::none;
}

Staging autoStaging(const Finding& finding, double confidentWords, double contestLimit)
{
    if (!finding.verified || finding.detected < kDetectorCertain)
        return Staging::none;
    if (finding.heardReference && finding.verseNamed && finding.readWhole && finding.fromVerseLive
        && finding.contest < contestLimit && finding.wordsHeard >= confidentWords)
        return Staging::live;
    return Staging::preview;
}

bool heardSurely(const Finding& finding)
{
    return finding.heardReference && finding.readWhole && finding.contest < kContestLimit
        && finding.wordsHeard >= kConfidentWords;
}

Finding heardFinding(const QStringList& words, const QList<double>& confidences,
    const QList<heard_reference::OtherReading>& others, const SpokenRefResult& found,
    const SpokenReferenceDetector& before)
{
    Finding finding {.heardReference = true, .verseNamed = found.verse.has_value()};
    const std::optional<heard_reference::WordSpan> span
        = heard_reference::spanOf(words, found, before);
    if (!span) {
        // Not knowing which words made it, every word is its word, and the reading is a guess.
        finding.readWhole = false;
        finding.wordsHeard = confidences.isEmpty()
            ? 1.0
            : std::clamp(*std::min_element(confidences.cbegin(), confidences.cend()), 0.0, 1.0);
        // Nor which word decides: any other reading counts with the least sure word's doubt.
        if (!others.isEmpty())
            finding.contest = 1.0 - finding.wordsHeard;
        return finding;
    }
    return heardAt(words, confidences, others, found, *span, before);
}

Finding heardAt(const QStringList& words, const QList<double>& confidences,
    const QList<heard_reference::OtherReading>& others, const SpokenRefResult& found,
    heard_reference::WordSpan span, const SpokenReferenceDetector& before)
{
    Finding finding {.heardReference = true, .verseNamed = found.verse.has_value()};
    finding.wordsHeard = heard_reference::spanConfidence(confidences, span);
    // A deciding word right before the reference ("verse john", which may have been "first
    // john") is as much a word of it as its own.
    if (span.first > 0 && span.first < words.size()
        && heard_reference::kindOf(words[span.first - 1]) != heard_reference::WordKind::other)
        finding.wordsHeard = std::min(finding.wordsHeard,
            heard_reference::spanConfidence(confidences, {span.first - 1, span.first - 1}));
    finding.readWhole = !heard_reference::verseLeftUnread(words, span)
        && !heard_reference::bookNumberLeftUnread(words, span)
        && !heard_reference::readsTwoWays(words, span, found, before);
    finding.contest = heard_reference::contest(
        words, confidences, span, others, [&](const QStringList& heard, bool cutShort) {
            return heard_reference::namesAnotherPlace(heard, cutShort, found, before);
        });
    return finding;
}

bool startsFromVerseLive(const SermonCommand& command, const std::optional<HeardPlace>& place,
    const std::optional<ShownVerse>& live, const std::optional<ShownVerse>& preview)
{
    const bool isStep = std::holds_alternative<NextVerseCommand>(command)
        || std::holds_alternative<PreviousVerseCommand>(command);
    const bool isGoto = std::holds_alternative<GotoVerseCommand>(command);
    const auto sameChapter = [](const ShownVerse& a, const std::optional<ShownVerse>& b) {
        return b && a.book == b->book && a.chapter == b->chapter;
    };
    if (!place) {
        if (isStep)
            return !preview || preview == live;
        if (isGoto)
            return !preview || sameChapter(*preview, live);
        return true;
    }
    if (isStep)
        return place->chapterSure && place->verseSure && live && place->book == live->book
            && place->chapter == live->chapter && place->verse == live->verse;
    if (isGoto)
        return place->chapterSure && live && place->book == live->book
            && place->chapter == live->chapter;
    return true;
}

namespace {

// Whether the word to define, read from `words`, has a word of substance right after it ("define
// lord mercy", "define holy spirit"): the recogniser may have put a word of its own before the
// one meant, or the preacher asked for a term of more than one word. Which is a guess. A word that
// only goes on with the sentence ("define grace for us") leaves it as it was; a filler ("define
// hear the grace") is the recogniser's own and goes on with nothing.
bool anotherWordFollows(const QStringList& words, const QString& defined)
{
    static const QStringList goesOn {QStringLiteral("for"), QStringLiteral("to"),
        QStringLiteral("with"), QStringLiteral("in"), QStringLiteral("of"), QStringLiteral("and"),
        QStringLiteral("is"), QStringLiteral("means"), QStringLiteral("mean"),
        QStringLiteral("meaning"), QStringLiteral("as"), QStringLiteral("at"),
        QStringLiteral("here"), QStringLiteral("now"), QStringLiteral("please"),
        QStringLiteral("again"), QStringLiteral("then"), QStringLiteral("so"), QStringLiteral("us"),
        QStringLiteral("me"), QStringLiteral("you")};
    static const QStringList beforeTheWord {
        QStringLiteral("define"), QStringLiteral("to"), QStringLiteral("uh"), QStringLiteral("um")};
    for (qsizetype k = 0; k < words.size(); ++k) {
        const bool asked = words[k].compare(u"define", Qt::CaseInsensitive) == 0
            || (words[k].compare(u"of", Qt::CaseInsensitive) == 0 && k > 0
                && words[k - 1].compare(u"meaning", Qt::CaseInsensitive) == 0);
        if (!asked)
            continue;
        qsizetype at = k + 1;
        while (at < words.size() && beforeTheWord.contains(words[at], Qt::CaseInsensitive))
            ++at;
        if (at < words.size() && words[at].compare(defined, Qt::CaseInsensitive) == 0)
            return at + 1 < words.size() && !goesOn.contains(words[at + 1], Qt::CaseInsensitive);
    }
    return false;
}

} // namespace

Finding commandFinding(const QStringList& words, const QList<double>& confidences,
    const QList<heard_reference::OtherReading>& others, const SermonCommand& command,
    const CommandScene& scene)
{
    Finding finding {.verified = true,
        .detected = kDetectorCertain,
        .wordsHeard = confidences.isEmpty()
            ? 1.0
            : std::clamp(*std::min_element(confidences.cbegin(), confidences.cend()), 0.0, 1.0),
        .fromVerseLive = scene.fromVerseLive};
    if (words.isEmpty())
        return finding;
    // A command's numbers, books and steps decide where it goes, wherever they stand in its line.
    const heard_reference::WordSpan line {0, words.size() - 1};
    const heard_reference::OtherPlace otherPlace = [&](const QStringList& heard, bool cutShort) {
        return commandNamesAnotherPlace(heard, cutShort, command, scene);
    };
    finding.contest = heard_reference::contest(words, confidences, line, others, otherPlace);
    // A step said where another hearing names a place of its own in the line ("verse if next"
    // heard as "verse eight next") reads two ways: it may be no step from the place before, even
    // where the words it hears otherwise decide nothing. It doubts the step as much as the
    // recogniser heard its deciding words (wholly, where it did not weigh them), and an interim
    // placed by time no more than the words it was heard over.
    const bool isStep = std::holds_alternative<NextVerseCommand>(command)
        || std::holds_alternative<PreviousVerseCommand>(command);
    if (isStep) {
        for (const heard_reference::OtherReading& other : others) {
            const qsizetype first = std::clamp<qsizetype>(other.first, 0, words.size());
            const qsizetype last = std::clamp<qsizetype>(other.last, first - 1, words.size() - 1);
            const QStringList heard
                = heard_reference::heardThrough(words, other, first, last, words.size() - 1);
            if (!SermonCommandClassifier::placeNamedIn(heard.join(QLatin1Char(' '))).any()
                || !otherPlace(heard, other.interim))
                continue;
            double weight = other.posteriors.size() == other.words.size() ? 0.0 : 1.0;
            for (qsizetype k = 0; k < other.posteriors.size() && weight < 1.0; ++k) {
                if (heard_reference::kindOf(other.words[k]) != heard_reference::WordKind::other)
                    weight = std::max(weight, std::clamp(other.posteriors[k], 0.0, 1.0));
            }
            if (other.interim && other.wordsBegun >= 0)
                weight
                    = std::min(weight, heard_reference::contest(words, confidences, line, {other}));
            finding.contest = std::max(finding.contest, weight);
        }
    }
    // A word to define and a version are told by words of no deciding kind: a reading of the line
    // that asks for another (an installed version, another word) or, read whole, for nothing of
    // the kind, doubts the words it reads otherwise.
    const auto* define = std::get_if<DefineCommand>(&command);
    const auto* translation = std::get_if<TranslationCommand>(&command);
    if (!define && !translation)
        return finding;
    if (define && anotherWordFollows(words, define->word))
        finding.readWhole = false;
    const SermonCommandClassifier classifier;
    for (const heard_reference::OtherReading& other : others) {
        const qsizetype first = std::clamp<qsizetype>(other.first, 0, words.size());
        const qsizetype last = std::clamp<qsizetype>(other.last, first - 1, words.size() - 1);
        // An interim's last word may be one still being said ("gra" of "grace").
        const QStringList heard
            = other.interim ? other.words.mid(0, other.words.size() - 1) : other.words;
        const QStringList reread = words.mid(0, first) + heard + words.mid(last + 1);
        const std::optional<SermonCommand> asked
            = classifier.classify(reread.join(QLatin1Char(' ')), scene.versions);
        bool otherwise = false;
        if (asked && *asked != command) {
            if (const auto* version = std::get_if<TranslationCommand>(&*asked))
                otherwise = scene.versions.contains(version->abbreviation, Qt::CaseInsensitive);
            else
                otherwise = true;
        } else if (!asked) {
            // An interim that had not got to the command yet asks for nothing.
            otherwise = !other.interim;
        }
        if (!otherwise)
            continue;
        const QStringList said = words.mid(first, last - first + 1);
        for (const heard_reference::AlignedStretch& stretch :
            heard_reference::alignWords(said, other.words, other.interim)) {
            if (stretch.same)
                continue;
            double doubt = stretch.saidBegin == stretch.saidEnd ? 1.0 : 0.0;
            for (qsizetype k = first + stretch.saidBegin; k < first + stretch.saidEnd; ++k)
                doubt = std::max(doubt,
                    k < confidences.size() ? 1.0 - std::clamp(confidences[k], 0.0, 1.0) : 1.0);
            finding.contest = std::max(finding.contest, doubt);
        }
    }
    return finding;
}

namespace {

// Where a command sends the console, in the scene: absent for a word to define or a version.
std::optional<ShownVerse> targetOf(const SermonCommand& command, const CommandScene& scene)
{
    if (const auto* go = std::get_if<GotoVerseCommand>(&command))
        return ShownVerse {scene.book, scene.chapter, go->verse};
    if (std::holds_alternative<NextVerseCommand>(command))
        return ShownVerse {scene.book, scene.chapter, scene.verse + 1};
    if (std::holds_alternative<PreviousVerseCommand>(command))
        return ShownVerse {scene.book, scene.chapter, scene.verse - 1};
    return std::nullopt;
}

bool otherPlaceIn(const QStringList& heard, const SermonCommand& command, const CommandScene& scene)
{
    const std::optional<ShownVerse> target = targetOf(command, scene);
    const auto elsewhere = [&](const QString& book, int chapter, std::optional<int> verse) {
        if (!verse_counts::exists(book, chapter, verse))
            return false;
        return !target || target->book != book || target->chapter != chapter
            || (verse && target->verse != *verse);
    };
    const QString line = heard.join(QLatin1Char(' '));
    static const SermonCommandClassifier classifier;
    if (const std::optional<SermonCommand> asked = classifier.classify(line, scene.versions)) {
        const bool isStep = std::holds_alternative<NextVerseCommand>(*asked)
            || std::holds_alternative<PreviousVerseCommand>(*asked);
        // Without a verse shown, another step goes nobody knows where.
        if (isStep && scene.verse <= 0 && *asked != command)
            return true;
        if (const std::optional<ShownVerse> there = targetOf(*asked, scene);
            there && elsewhere(there->book, there->chapter, there->verse))
            return true;
    }
    SpokenReferenceDetector detector;
    if (const std::optional<SpokenRefResult> named = detector.detect(heard);
        named && elsewhere(named->book, named->chapter, named->verse))
        return true;
    const SermonCommandClassifier::NamedPlace place = SermonCommandClassifier::placeNamedIn(line);
    // A number whose place the line does not say may be a verse of the chapter shown ("we will
    // read eighteen next").
    if (place.bareNumber && !place.verse && !place.chapter && !place.book) {
        for (const int number : heard_reference::numbersIn(heard)) {
            if (elsewhere(scene.book, scene.chapter, number))
                return true;
        }
    }
    const QString book = place.book.value_or(scene.book);
    const bool sameBook = book == scene.book;
    if (place.verse && (place.chapter || sameBook))
        return elsewhere(book, place.chapter.value_or(scene.chapter), place.verse);
    if (place.chapter)
        return elsewhere(book, *place.chapter, std::nullopt);
    return false;
}

} // namespace

bool commandNamesAnotherPlace(const QStringList& heard, bool cutShort, const SermonCommand& command,
    const CommandScene& scene)
{
    const QList<QStringList> readings = heard_reference::placeReadings(heard, cutShort);
    return std::any_of(readings.cbegin(), readings.cend(),
        [&](const QStringList& words) { return otherPlaceIn(words, command, scene); });
}

} // namespace auto_live
