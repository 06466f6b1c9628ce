// The reading of one presentation's bytes, apart from the files around it.
#include "features/songs/services/lyric_text_cleaning.h"
#include "features/songs/services/pp_wire_walker.h"
#include "features/songs/services/propresenter_importer.h"

#include <QDateTime>
#include <QSet>

namespace {

// None means the field is absent; a field that is present but empty gives an empty view, so
// callers test for both.
std::optional<QByteArrayView> firstPayload(
    const PpWireWalker::TopLevelFields& fields, qint64 number)
{
    const auto it = fields.constFind(number);
    if (it == fields.constEnd() || it->isEmpty())
        return std::nullopt;
    return it->first();
}

bool hasSongGroupName(QByteArrayView group)
{
    static const char* const words[] = {"verse", "chorus", "bridge", "pre-chorus", "prechorus",
        "tag", "outro", "intro", "refrain", "hook", "interlude", "ending"};
    // Lowered because the words are in lower case and the comparison is exact; a substring is
    // enough, so "Verse 2" matches "verse".
    const QString name = QString::fromUtf8(group).toLower().trimmed();
    for (const char* word : words) {
        if (name.contains(QLatin1String(word)))
            return true;
    }
    return false;
}

} // namespace

// Tests three top-level fields in an order that matters: a non-empty field 15 rules the song out
// whatever else is there, then an arrangement in field 14 or a known group name in field 12 is
// enough to accept it.
bool ProPresenterImporter::isSongFile(QByteArrayView bytes)
{
    const PpWireWalker::TopLevelFields top = PpWireWalker::scanTopLevel(bytes);
    for (QByteArrayView payload : top.value(15)) {
        if (!payload.isEmpty())
            return false;
    }
    for (QByteArrayView payload : top.value(14)) {
        if (payload.isEmpty())
            continue;
        // A payload is itself a message, so it is scanned again at its own level; one non-empty
        // field 1 or 3 settles it.
        const PpWireWalker::TopLevelFields arrangement = PpWireWalker::scanTopLevel(payload);
        const auto first = firstPayload(arrangement, 1);
        const auto third = firstPayload(arrangement, 3);
        if ((first && !first->isEmpty()) || (third && !third->isEmpty()))
            return true;
    }
    for (QByteArrayView payload : top.value(12)) {
        if (payload.isEmpty())
            continue;
        // The name sits two messages down: field 12 holds field 1, which holds field 2.
        const auto group = firstPayload(PpWireWalker::scanTopLevel(payload), 1);
        if (!group || group->isEmpty())
            continue;
        const auto name = firstPayload(PpWireWalker::scanTopLevel(*group), 2);
        if (!name || name->isEmpty())
            continue;
        if (hasSongGroupName(*name))
            return true;
    }
    return false;
}

std::optional<ParsedSong> ProPresenterImporter::parseProBytes(const QString& path,
    QByteArrayView bytes, const QDateTime& importedAt, const SongImportLimits& limits)
{
    if (!isSongFile(bytes))
        return std::nullopt;
    ParsedSong parsed;
    QSet<QString> seen;
    // Only RTF payloads are decoded, and an oversized one is refused before it is: cleaning
    // works on several copies of it. Its bytes are counted, which for RTF (7-bit by design) are
    // its characters.
    const auto wanted = [&limits](QByteArrayView payload) {
        // "{" read as a tag is 0x7B, wire type 3, which readField() refuses; so a payload accepted
        // here yields nothing more when it is walked as a nested message.
        if (!payload.startsWith("{\\rtf"))
            return false;
        if (payload.size() > limits.maxRtfChars) {
            // Thrown through walk(), so one oversized slide refuses the whole presentation.
            throw SongTooLargeError(QStringLiteral(
                "a slide has %1 characters of RTF, more than the %2 a slide may have")
                                        .arg(payload.size())
                                        .arg(limits.maxRtfChars));
        }
        return true;
    };
    const PpWireWalker walker(
        [&](qint64, const QString& text) {
            const QString plain = stripRtf(text).trimmed();
            // Compared after cleaning, so slides that differ only in formatting count as one; the
            // first keeps its place in the order.
            if (!plain.isEmpty() && !seen.contains(plain)) {
                seen.insert(plain);
                appendSongSection(parsed, {.label = std::nullopt, .text = plain}, limits);
            }
        },
        wanted);
    walker.walk(bytes);
    if (parsed.sections.isEmpty())
        return std::nullopt;

    // Without a "/" lastIndexOf() gives -1, and the whole path is the name.
    QString title = path.mid(path.lastIndexOf(u'/') + 1);
    for (const QLatin1String ext : {QLatin1String(".pro"), QLatin1String(".pro7")}) {
        if (title.endsWith(ext)) {
            title.chop(ext.size());
            // Only one extension is taken off: "A.pro7.pro" becomes "A.pro7", which the next round
            // would shorten again.
            break;
        }
    }
    parsed.song.title = title;
    parsed.song.source = SongSource::propresenter;
    parsed.song.sourcePath = path;
    parsed.song.importedAt = importedAt;
    return parsed;
}
