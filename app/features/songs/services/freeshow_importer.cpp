#include "freeshow_importer.h"

#include "core/async/clock.h"
#include "features/songs/services/lyric_text_cleaning.h"
#include "features/songs/services/song_import_files.h"
#include "platform/async/off_loop.h"

#include <QDateTime>
#include <QDebug>
#include <cmath>
#include <nlohmann/json.hpp>

namespace files = song_import_files;

namespace {

using Json = nlohmann::ordered_json;

// A real show is a handful of levels deep and holds some thousands of values (a few dozen for
// each slide). Past these the file is refused while it is parsed: a JSON document a few megabytes
// long can otherwise become hundreds of megabytes of parsed values, and printing a value nested
// thousands of levels deep would run out of stack.
constexpr int kMaxShowJsonDepth = 64;
constexpr qsizetype kMaxShowJsonValues = 500'000;

// Throws SongTooLargeError when a string of the JSON text is written with more than
// `maxTextBytes` bytes. Checked on the raw bytes before parsing: the parser builds each string
// whole (doubling its buffer as it grows) before anyone may look at it. A string is never longer
// parsed than written, and one longer than a whole song may be is no part of a real show.
void refuseOverlongShowStrings(QByteArrayView bytes, qsizetype maxTextBytes)
{
    qsizetype start = -1;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (start < 0) {
            if (c == '"')
                start = i;
            continue;
        }
        if (c == '\\') {
            ++i;
        } else if (c == '"') {
            start = -1;
            continue;
        }
        if (i - start > maxTextBytes) {
            throw SongTooLargeError(
                QStringLiteral("show holds a text of more than %1 bytes").arg(maxTextBytes));
        }
    }
}

// Parses the show, refusing one past the limits above before it is built whole.
Json parseBoundedShowJson(QByteArrayView bytes, qsizetype maxTextBytes)
{
    refuseOverlongShowStrings(bytes, maxTextBytes);
    qsizetype values = 0;
    const Json::parser_callback_t bound = [&values](int depth, nlohmann::json::parse_event_t event,
                                              Json&) {
        if (depth > kMaxShowJsonDepth) {
            throw SongTooLargeError(
                QStringLiteral("show is nested deeper than %1 levels").arg(kMaxShowJsonDepth));
        }
        if (event == nlohmann::json::parse_event_t::value
            || event == nlohmann::json::parse_event_t::object_start
            || event == nlohmann::json::parse_event_t::array_start) {
            if (++values > kMaxShowJsonValues) {
                throw SongTooLargeError(
                    QStringLiteral("show holds more than %1 values").arg(kMaxShowJsonValues));
            }
        }
        return true;
    };
    return Json::parse(bytes.begin(), bytes.end(), bound);
}

const Json& emptyObject()
{
    static const Json empty = Json::object();
    return empty;
}

// A member that is an object, else an empty object (members tested for their kind are simply
// absent when they are something else).
const Json& objectMember(const Json& object, const char* name)
{
    const auto it = object.find(name);
    return it != object.end() && it->is_object() ? *it : emptyObject();
}

QString toQString(const std::string& text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// A member that must be text: absent or null gives none, another type fails the whole show.
std::optional<QString> showTextMember(const Json& object, const char* name)
{
    const auto it = object.find(name);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string())
        throw SongImportError(QStringLiteral("\"%1\" is %2, not text")
                                  .arg(QLatin1String(name), QLatin1String(it->type_name())));
    return toQString(it->get_ref<const std::string&>());
}

// The text form of any JSON value, numbers in decimal.
QString textForm(const Json& value)
{
    if (value.is_string())
        return toQString(value.get_ref<const std::string&>());
    if (value.is_number_integer() || value.is_number_unsigned())
        return toQString(value.dump());
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::isfinite(number) && number == std::trunc(number) && std::fabs(number) < 1e15)
            return QString::number(qint64(number));
        return QString::number(number, 'g', 17);
    }
    return toQString(value.dump());
}

std::optional<QString> unlessBlank(std::optional<QString> value)
{
    if (!value || value->trimmed().isEmpty())
        return std::nullopt;
    return value;
}

std::optional<QString> ccliNumber(const Json& meta)
{
    const auto upper = meta.find("CCLI");
    if (upper != meta.end() && !upper->is_null()) {
        const QString text = textForm(*upper);
        if (text.trimmed().isEmpty())
            return std::nullopt;
        return text;
    }
    const auto lower = meta.find("ccli");
    if (lower != meta.end() && !lower->is_null())
        return textForm(*lower);
    return std::nullopt;
}

// The text of one slide; throws SongTooLargeError for a slide longer than a whole song may be
// (its runs are each short enough, but there may be any number of them).
QString extractSlideText(const Json& slide, const SongImportLimits& limits)
{
    const auto tooLong = [&limits] {
        return SongTooLargeError(
            QStringLiteral("more than the %1 characters of lyrics a song may have")
                .arg(limits.maxSongTextChars));
    };
    const auto items = slide.find("items");
    if (items == slide.end() || !items->is_array())
        return QString();
    QString text;
    for (const Json& item : *items) {
        if (!item.is_object())
            continue;
        const std::optional<QString> type = showTextMember(item, "type");
        const auto lines = item.find("lines");
        if ((type && *type != QLatin1String("text")) || lines == item.end() || !lines->is_array())
            continue;
        for (const Json& line : *lines) {
            if (!line.is_object())
                continue;
            const auto runs = line.find("text");
            if (runs == line.end() || !runs->is_array())
                continue;
            QString joined;
            for (const Json& run : *runs) {
                if (!run.is_object())
                    continue;
                const auto value = run.find("value");
                if (value != run.end() && value->is_string())
                    joined += toQString(value->get_ref<const std::string&>());
                if (text.size() + joined.size() > limits.maxSongTextChars)
                    throw tooLong();
            }
            joined = joined.trimmed();
            if (joined.isEmpty())
                continue;
            if (!text.isEmpty())
                text += u'\n';
            text += joined;
        }
    }
    return decodeHtmlEntities(text);
}

} // namespace

FreeShowImporter::FreeShowImporter(Clock* clock, SongImportLimits limits)
    : SongFileImporter(clock, &hasExt, &parseShowBytes, QStringLiteral("FreeShow"), limits)
{ }

bool FreeShowImporter::hasExt(const QString& path)
{
    return path.endsWith(QLatin1String(".show"));
}

std::optional<ParsedSong> FreeShowImporter::parseShowBytes(const QString& path,
    QByteArrayView bytes, const QDateTime& importedAt, const SongImportLimits& limits)
{
    const Json document = parseBoundedShowJson(bytes, limits.maxSongTextChars);
    if (!document.is_array() || document.size() < 2 || !document[1].is_object())
        return std::nullopt;
    const Json& show = document[1];

    if (const std::optional<QString> category = showTextMember(show, "category")) {
        const QString normalised = category->toLower().trimmed();
        if (!normalised.isEmpty() && normalised != QLatin1String("song"))
            return std::nullopt;
    }
    const Json& meta = objectMember(show, "meta");
    const Json& settings = objectMember(show, "settings");
    const Json& slides = objectMember(show, "slides");
    const Json& layouts = objectMember(show, "layouts");

    const Json* layout = nullptr;
    if (const std::optional<QString> active = showTextMember(settings, "activeLayout")) {
        const auto named = layouts.find(active->toStdString());
        if (named != layouts.end() && named->is_object())
            layout = &*named;
    }
    if (!layout && !layouts.empty() && layouts.begin()->is_object())
        layout = &*layouts.begin();
    if (!layout)
        return std::nullopt;
    const auto order = layout->find("slides");
    if (order == layout->end() || !order->is_array() || order->empty())
        return std::nullopt;

    ParsedSong parsed;
    Song& song = parsed.song;
    if (const auto title = unlessBlank(showTextMember(meta, "title")))
        song.title = title->trimmed();
    else if (const auto name = unlessBlank(showTextMember(show, "name")))
        song.title = name->trimmed();
    else
        song.title = files::lastSegment(path).remove(QStringLiteral(".show"));
    song.author = unlessBlank(showTextMember(meta, "author"));
    song.copyright = unlessBlank(showTextMember(meta, "copyright"));
    song.ccliNumber = ccliNumber(meta);
    song.source = SongSource::freeshow;
    song.sourcePath = path;
    song.importedAt = importedAt;

    // A layout may name one slide any number of times, and each naming repeats its text: the
    // song's limits stop a layout that names it thousands of times.
    for (const Json& reference : *order) {
        if (!reference.is_object())
            continue;
        const std::optional<QString> id = showTextMember(reference, "id");
        if (!id)
            continue;
        const auto slide = slides.find(id->toStdString());
        if (slide == slides.end() || !slide->is_object())
            continue;
        const QString text = extractSlideText(*slide, limits);
        if (text.isEmpty())
            continue;
        const std::optional<QString> group = unlessBlank(showTextMember(*slide, "group"));
        appendSongSection(parsed, {.label = group, .text = text}, limits);
    }
    if (parsed.sections.isEmpty())
        return std::nullopt;
    return parsed;
}

QCoro::Task<bool> FreeShowImporter::verifyMatch(QString file)
{
    auto checking = offLoop([file] {
        try {
            const QByteArray head = files::readFileHead(file, 1);
            return head.size() == 1 && head.at(0) == '[';
        } catch (...) {
            return false;
        }
    });
    co_return co_await std::move(checking);
}
