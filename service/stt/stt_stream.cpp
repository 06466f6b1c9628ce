/*
 * Turns recognition results into reply frames and plays scripted results against the audio a
 * connection sends. A result frame can be made in two ways, as a QJsonObject or straight as text,
 * and the two must change together to stay identical. Script steps are built by static makers and
 * refined by chained calls, then the stream sorts them into those played as audio arrives and
 * those kept for the close. The count of samples received is the stream's clock, and one closed
 * flag stops both kinds of step.
 */
#include "service/stt/stt_stream.h"

#include <QJsonArray>
#include <QStringList>
#include <QUuid>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace service {

namespace {

QJsonObject sttWordJson(const SttWord& word)
{
    return QJsonObject {
        {QStringLiteral("word"), word.word},
        {QStringLiteral("start"), word.start},
        {QStringLiteral("end"), word.end},
        {QStringLiteral("confidence"), word.confidence},
    };
}

// A scripted transcript's words, one after the other over the stretch.
QList<SttWord> spreadTranscriptWords(const SttResult& result, double confidence)
{
    // With no words the step is 0, which avoids a division by zero. "grace and peace" starting at
    // 2 s and lasting 3 s gets a step of 1: the words run 2 to 3, 3 to 4 and 4 to 5, all with the
    // same confidence.
    const QStringList pieces = result.transcript.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QList<SttWord> words;
    const double step = pieces.isEmpty() ? 0 : result.duration / double(pieces.size());
    for (qsizetype i = 0; i < pieces.size(); ++i)
        words.append({pieces[i], result.start + step * double(i),
            result.start + step * double(i + 1), confidence});
    return words;
}

// The writing below puts out exactly what QJsonDocument's compact form of sttResultsFrame does:
// members in the order of their names, numbers as QJsonValue writes them (below), and strings
// escaped as Qt escapes them.

// A frame's text, written piece by piece straight into one buffer: a long line's frame is tens of
// thousands of small pieces.
class FrameText {
public:
    // The floor of 64 means the doubling in room() starts from a size above zero. The buffer
    // begins uninitialized, so what lies past m_used must not be read.
    explicit FrameText(qsizetype capacity)
        : m_text(std::max<qsizetype>(capacity, 64), Qt::Uninitialized)
    { }
    // The cast through uchar keeps a byte of 0x80 or more from being sign-extended into a wrong
    // UTF-16 unit.
    void append(QLatin1StringView piece)
    {
        char16_t* at = room(piece.size());
        for (const char c : piece)
            *at++ = uchar(c);
    }
    void append(QLatin1Char c) { *room(1) = c.unicode(); }
    void append(QStringView piece) { std::copy_n(piece.utf16(), piece.size(), room(piece.size())); }
    void appendRepeated(char c, qsizetype count) { std::fill_n(room(count), count, char16_t(c)); }
    // Cuts off the part that was never written before handing the buffer over. The text is moved
    // out, so take() is the last call on the object.
    QString take()
    {
        m_text.truncate(m_used);
        return std::move(m_text);
    }

private:
    // Reserves count units and returns where they start; the caller must fill them all. The
    // pointer holds until the next call, which may move the buffer. With 60 of 64 units used, a
    // request for 10 grows it to max(128, 70) = 128.
    char16_t* room(qsizetype count)
    {
        if (m_used + count > m_text.size())
            m_text.resize(std::max(m_text.size() * 2, m_used + count));
        char16_t* const at = reinterpret_cast<char16_t*>(m_text.data()) + m_used;
        m_used += count;
        return at;
    }

    QString m_text;
    qsizetype m_used = 0;
};

// A whole number a double holds exactly (2^53 and below) as an integer, one that is not finite as
// null, and any other in the fewest digits that read back as the same double, in decimal notation
// unless the exponent form is shorter ("0.00015", "1e-05", "150000", "1e+16").
void appendJsonNumber(FrameText& out, double value)
{
    // JSON has no form for infinity or NaN.
    if (!std::isfinite(value)) {
        out.append(QLatin1StringView("null"));
        return;
    }
    char text[48];
    constexpr double kExactWhole = 9007199254740992.0; // 2^53
    // The size test comes first so that the cast to qint64 stays in range. Negative zero also
    // takes this way and is written as 0.
    if (std::fabs(value) <= kExactWhole && std::trunc(value) == value) {
        const char* end = std::to_chars(text, text + sizeof text, qint64(value)).ptr;
        out.append(QLatin1StringView(text, end));
        return;
    }
    // "-d.ddde-XX": the shortest digits, and the power of ten of the first.
    const char* const end
        = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific).ptr;
    const char* at = text;
    const bool negative = *at == '-';
    if (negative)
        ++at;
    char digits[24];
    int count = 0;
    // Collects the digits without their point: 1.5e-04 leaves "15" and a count of 2. The shortest
    // form of a double has at most 17 digits, so they fit the array.
    for (; *at != 'e'; ++at) {
        if (*at != '.')
            digits[count++] = *at;
    }
    int exponent = 0;
    // std::from_chars takes a minus sign but no plus sign, so a plus is stepped over.
    std::from_chars(at + 1 + (at[1] == '+'), end, exponent);
    const int exponentDigits = std::abs(exponent) >= 100 ? 3 : 2;
    // Both lengths leave out the sign of the number, as it costs the same either way. For 0.00015
    // (digits "15", exponent -4) the exponent form takes 2 + 1 + 2 + 2 = 7 characters and the
    // decimal form 2 + 1 + 4 = 7. For 0.00001 they take 5 and 7.
    const int exponentLength = count + (count > 1 ? 1 : 0) + 2 + exponentDigits;
    const int decimalLength = exponent >= 0 ? std::max(exponent + 1, count + (exponent + 1 < count))
                                            : count + 1 - exponent;
    if (negative)
        out.append(QLatin1Char('-'));
    // A tie goes to the decimal form, so 0.00015 is written out while 0.00001 becomes 1e-05.
    if (decimalLength <= exponentLength) {
        if (exponent < 0) {
            out.append(QLatin1StringView("0."));
            out.appendRepeated('0', -exponent - 1);
            out.append(QLatin1StringView(digits, count));
        } else if (exponent + 1 >= count) {
            // A whole number too large for the integer branch above: its digits, then zeros up to
            // the units place.
            out.append(QLatin1StringView(digits, count));
            out.appendRepeated('0', exponent + 1 - count);
        } else {
            // The point falls inside the digits: "125" with exponent 1 gives "12", the point and
            // "5".
            out.append(QLatin1StringView(digits, exponent + 1));
            out.append(QLatin1Char('.'));
            out.append(QLatin1StringView(digits + exponent + 1, count - exponent - 1));
        }
        return;
    }
    out.append(QLatin1Char(digits[0]));
    if (count > 1) {
        out.append(QLatin1Char('.'));
        out.append(QLatin1StringView(digits + 1, count - 1));
    }
    out.append(QLatin1StringView(exponent < 0 ? "e-" : "e+"));
    const int magnitude = std::abs(exponent);
    // The exponent has at least two digits, as exponentDigits assumed: 5 is written as 05.
    if (magnitude < 10)
        out.append(QLatin1Char('0'));
    const char* magnitudeEnd = std::to_chars(text, text + sizeof text, magnitude).ptr;
    out.append(QLatin1StringView(text, magnitudeEnd));
}

// Copies runs of ordinary characters in one piece and breaks a run only where something must be
// escaped. For a"b it writes a, then the escaped quote, then b from the final append.
void appendJsonString(FrameText& out, QStringView text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    const auto escaped = [&out](char16_t u) {
        out.append(QLatin1StringView("\\u"));
        for (int shift = 12; shift >= 0; shift -= 4)
            out.append(QLatin1Char(kHex[(u >> shift) & 0xf]));
    };
    out.append(QLatin1Char('"'));
    const qsizetype size = text.size();
    qsizetype plain = 0; // the start of the characters that go as they are
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t u = text[i].unicode();
        const bool special = u < 0x20 || u == u'"' || u == u'\\' || QChar::isSurrogate(u);
        if (!special)
            continue;
        // A proper surrogate pair stays in the current run. Its low half is skipped here, or the
        // next round would take it for a lone one and escape it.
        if (QChar::isHighSurrogate(u) && i + 1 < size && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        // The run before the character goes out first, and the next run begins after it.
        out.append(text.sliced(plain, i - plain));
        plain = i + 1;
        switch (u) {
        case u'"':
            out.append(QLatin1StringView("\\\""));
            break;
        case u'\\':
            out.append(QLatin1StringView("\\\\"));
            break;
        case u'\b':
            out.append(QLatin1StringView("\\b"));
            break;
        case u'\f':
            out.append(QLatin1StringView("\\f"));
            break;
        case u'\n':
            out.append(QLatin1StringView("\\n"));
            break;
        case u'\r':
            out.append(QLatin1StringView("\\r"));
            break;
        case u'\t':
            out.append(QLatin1StringView("\\t"));
            break;
        default:
            escaped(u); // a control character, or half a surrogate pair, which has no UTF-8
        }
    }
    out.append(text.sliced(plain));
    out.append(QLatin1Char('"'));
}

void appendJsonWords(FrameText& out, const QList<SttWord>& words)
{
    out.append(QLatin1Char('['));
    for (qsizetype i = 0; i < words.size(); ++i) {
        const SttWord& word = words[i];
        out.append(QLatin1StringView(i == 0 ? R"({"confidence":)" : R"(,{"confidence":)"));
        appendJsonNumber(out, word.confidence);
        out.append(QLatin1StringView(R"(,"end":)"));
        appendJsonNumber(out, word.end);
        out.append(QLatin1StringView(R"(,"start":)"));
        appendJsonNumber(out, word.start);
        out.append(QLatin1StringView(R"(,"word":)"));
        appendJsonString(out, word.word);
        out.append(QLatin1Char('}'));
    }
    out.append(QLatin1Char(']'));
}

} // namespace

QString sttResultsText(const SttResult& result)
{
    // An empty transcript has confidence 0 whatever the result says; otherwise an absent
    // confidence counts as 1.
    const double confidence = result.transcript.isEmpty() ? 0.0 : result.confidence.value_or(1.0);
    const QList<SttWord> listed
        = result.words.isEmpty() ? spreadTranscriptWords(result, confidence) : result.words;
    // An estimate of the frame's length that saves regrowing the buffer. A low guess costs time
    // but not correctness, since room() still grows it.
    qsizetype guess = 200 + result.transcript.size() * 2;
    for (const SttWord& word : listed)
        guess += word.word.size() + 100;
    for (const SttReading& other : result.otherReadings) {
        guess += other.transcript.size() + 40;
        for (const SttWord& word : other.words)
            guess += word.word.size() + 100;
    }
    FrameText out(guess);
    out.append(QLatin1StringView(R"({"channel":{"alternatives":[{"confidence":)"));
    appendJsonNumber(out, confidence);
    out.append(QLatin1StringView(R"(,"transcript":)"));
    appendJsonString(out, result.transcript);
    out.append(QLatin1StringView(R"(,"words":)"));
    appendJsonWords(out, listed);
    out.append(QLatin1Char('}'));
    for (const SttReading& other : result.otherReadings) {
        out.append(QLatin1StringView(",{"));
        // An unweighed reading leaves the member out altogether instead of writing a default, and
        // a weighed one is held within 0 to 1.
        if (other.confidence) {
            out.append(QLatin1StringView(R"("confidence":)"));
            appendJsonNumber(out, std::clamp(*other.confidence, 0.0, 1.0));
            out.append(QLatin1Char(','));
        }
        out.append(QLatin1StringView(R"("transcript":)"));
        appendJsonString(out, other.transcript);
        if (!other.words.isEmpty()) {
            out.append(QLatin1StringView(R"(,"words":)"));
            appendJsonWords(out, other.words);
        }
        out.append(QLatin1Char('}'));
    }
    out.append(QLatin1StringView(R"(]},"channel_index":[0,1],"duration":)"));
    appendJsonNumber(out, result.duration);
    // Both flags carry the same value: a final result is also reported as the end of the speech.
    const QLatin1StringView isFinal(result.isFinal ? "true" : "false");
    out.append(QLatin1StringView(R"(,"is_final":)"));
    out.append(isFinal);
    out.append(QLatin1StringView(R"(,"speech_final":)"));
    out.append(isFinal);
    out.append(QLatin1StringView(R"(,"start":)"));
    appendJsonNumber(out, result.start);
    out.append(QLatin1StringView(R"(,"type":"Results"})"));
    return out.take();
}

// The frame as a document, which sttResultsText must match. QJsonObject keeps its members sorted
// by name, so the order of insertion here does not matter, while the order of the appends there
// does.
QJsonObject sttResultsFrame(const SttResult& result)
{
    const double confidence = result.transcript.isEmpty() ? 0.0 : result.confidence.value_or(1.0);
    QJsonArray words;
    const QList<SttWord> listed
        = result.words.isEmpty() ? spreadTranscriptWords(result, confidence) : result.words;
    for (const SttWord& word : listed)
        words.append(sttWordJson(word));
    const QJsonObject alternative {
        {QStringLiteral("transcript"), result.transcript},
        {QStringLiteral("confidence"), confidence},
        {QStringLiteral("words"), words},
    };
    QJsonArray alternatives {alternative};
    for (const SttReading& other : result.otherReadings) {
        QJsonObject reading {{QStringLiteral("transcript"), other.transcript}};
        if (other.confidence)
            reading.insert(QStringLiteral("confidence"), std::clamp(*other.confidence, 0.0, 1.0));
        if (!other.words.isEmpty()) {
            QJsonArray otherWords;
            for (const SttWord& word : other.words)
                otherWords.append(sttWordJson(word));
            reading.insert(QStringLiteral("words"), otherWords);
        }
        alternatives.append(reading);
    }
    return QJsonObject {
        {QStringLiteral("type"), QStringLiteral("Results")},
        {QStringLiteral("channel_index"), QJsonArray {0, 1}},
        {QStringLiteral("duration"), result.duration},
        {QStringLiteral("start"), result.start},
        {QStringLiteral("is_final"), result.isFinal},
        {QStringLiteral("speech_final"), result.isFinal},
        {QStringLiteral("channel"), QJsonObject {{QStringLiteral("alternatives"), alternatives}}},
    };
}

// Each call makes a new request_id, so a metadata step in a script and the frame sent at the close
// carry different ones.
QJsonObject sttMetadataFrame(double durationSecs, qint64 samples)
{
    return QJsonObject {
        {QStringLiteral("type"), QStringLiteral("Metadata")},
        {QStringLiteral("request_id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
        {QStringLiteral("duration"), durationSecs},
        {QStringLiteral("channels"), 1},
        {QStringLiteral("samples"), samples},
    };
}

SttScriptStep SttScriptStep::sayWords(qint64 atMs, const QList<std::pair<QString, double>>& words,
    bool isFinal, double start, double duration)
{
    SttResult result {.isFinal = isFinal, .start = start, .duration = duration};
    QStringList transcript;
    double lowest = 1.0;
    const double step = words.isEmpty() ? 0 : duration / double(words.size());
    for (qsizetype i = 0; i < words.size(); ++i) {
        transcript.append(words[i].first);
        lowest = std::min(lowest, words[i].second);
        result.words.append({words[i].first, start + step * double(i), start + step * double(i + 1),
            words[i].second});
    }
    result.transcript = transcript.join(QLatin1Char(' '));
    result.confidence = lowest;
    return {.kind = Kind::result, .atAudioMs = atMs, .result = std::move(result)};
}

// Replaces readings set earlier. The times come from this step's own start and duration, so those
// must be set first. Each reading is spread by its own word count: over 3 s, two words get 1.5 s
// each and three get 1 s.
SttScriptStep SttScriptStep::orElseScored(const QList<ScoredReading>& otherReadings) &&
{
    result.otherReadings.clear();
    for (const ScoredReading& scored : otherReadings) {
        SttReading reading {.transcript = {}, .confidence = scored.likely};
        QStringList transcript;
        const double step
            = scored.words.isEmpty() ? 0 : result.duration / double(scored.words.size());
        for (qsizetype i = 0; i < scored.words.size(); ++i) {
            transcript.append(scored.words[i].first);
            reading.words.append({scored.words[i].first, result.start + step * double(i),
                result.start + step * double(i + 1), scored.words[i].second});
        }
        reading.transcript = transcript.join(QLatin1Char(' '));
        result.otherReadings.append(std::move(reading));
    }
    return std::move(*this);
}

// Sorts the steps into two queues by atClose, keeping the script's order within each.
ScriptedSttStream::ScriptedSttStream(QList<SttScriptStep> steps, Outlet outlet, QObject* parent)
    : SttStream(std::move(outlet), parent)
{
    for (SttScriptStep& step : steps)
        (step.atClose ? m_closeSteps : m_steps).append(std::move(step));
}

void ScriptedSttStream::audio(const QByteArray& samples)
{
    // Two bytes make one sample.
    m_samples += samples.size() / 2;
    play();
}

// Plays the steps that are due, in script order: 8000 samples make 500 ms. It stops at the first
// step not yet due, so a later step with an earlier time waits behind it. The closed flag is
// tested each round because a step can set it.
void ScriptedSttStream::play()
{
    const qint64 receivedMs = m_samples * 1000 / 16000;
    // m_next moves on before the step runs, so a callback that feeds in more audio cannot play the
    // same step twice.
    while (!m_closed && m_next < m_steps.size() && m_steps[m_next].atAudioMs <= receivedMs)
        playStep(m_steps[m_next++]);
}

void ScriptedSttStream::playStep(const SttScriptStep& step)
{
    switch (step.kind) {
    case SttScriptStep::Kind::result:
        m_outlet.sendText(sttResultsText(step.result));
        break;
    case SttScriptStep::Kind::rawText:
        m_outlet.sendText(step.text);
        break;
    case SttScriptStep::Kind::metadata:
        m_outlet.sendJson(sttMetadataFrame(m_samples / 16000.0, m_samples));
        break;
    // Here and in closeWith the flag is set before the callback, so a call that comes back into
    // the stream finds it closed. A hang sets the flag and sends nothing, which leaves the
    // connection open and silent.
    case SttScriptStep::Kind::abort:
        m_closed = true;
        m_outlet.abort();
        break;
    case SttScriptStep::Kind::closeWith:
        m_closed = true;
        m_outlet.close(step.closeCode, QStringLiteral("scripted close"));
        break;
    case SttScriptStep::Kind::hang:
        m_closed = true;
        break;
    }
}

// Unlike play(), this skips a step that is not due and goes on to the next. Steps still waiting in
// m_steps are not played. If a close step aborts, closes or hangs, the usual Metadata frame and
// normal close are not sent; a second call finds the flag set and does nothing.
void ScriptedSttStream::closeStream()
{
    const qint64 receivedMs = m_samples * 1000 / 16000;
    for (const SttScriptStep& step : std::as_const(m_closeSteps)) {
        if (m_closed)
            return;
        if (step.atAudioMs <= receivedMs)
            playStep(step);
    }
    if (m_closed)
        return;
    m_closed = true;
    m_outlet.sendJson(sttMetadataFrame(m_samples / 16000.0, m_samples));
    m_outlet.close(1000, QString());
}

} // namespace service
