#include "easyworship_importer.h"

#include "core/async/clock.h"
#include "core/db/database_worker.h"
#include "core/log/debug_log.h"
#include "features/songs/data/easyworship_song_database.h"
#include "features/songs/services/lyric_text_cleaning.h"
#include "features/songs/services/song_import_files.h"
#include "platform/async/off_loop.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QRegularExpression>

namespace files = song_import_files;

namespace {

struct EwLibrary {
    QString songsDbPath;
    std::vector<EwSongRow> songs;
    EwWords words;
};

// Reads both databases whole; each is closed when its object goes, also when a read throws.
EwLibrary readLibrary(const QString& songsDb, const QString& wordsDb, qsizetype maxSongWordsBytes)
{
    EwLibrary library;
    library.songsDbPath = songsDb;
    EwSongDatabase songs = EwSongDatabase::open(songsDb);
    std::optional<EwSongDatabase> words;
    if (files::fileExists(wordsDb))
        words.emplace(EwSongDatabase::open(wordsDb));
    library.songs = songs.readSongs();
    if (words)
        library.words = words->readWords(maxSongWordsBytes);
    return library;
}

std::optional<QString> trimmedOrNone(const std::optional<QString>& value)
{
    if (!value)
        return std::nullopt;
    const QString trimmed = value->trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

QString normalizeSectionLabel(const QString& header)
{
    static const QRegularExpression trailing(QStringLiteral("[:.\\-\\s]+$"));
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    QString cleaned = header;
    cleaned.remove(trailing);
    QStringList words = cleaned.trimmed().split(spaces);
    for (QString& word : words) {
        if (!word.isEmpty())
            word = word.left(1).toUpper() + word.mid(1).toLower();
    }
    return words.join(u' ');
}

QList<SongSection> splitEwIntoLabelledSections(const QString& lyrics)
{
    static const QRegularExpression header(
        QStringLiteral("^\\s*(verse|chorus|pre[\\s-]?chorus|bridge|tag|outro|intro|refrain|hook|"
                       "interlude|ending|coda|vamp|prechorus)(\\s+\\d+)?\\s*[:.\\-]?\\s*$"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression lineBreak(QStringLiteral("\\r\\n|\\r|\\n"));

    QList<SongSection> sections;
    QStringList pending;
    std::optional<QString> label;
    int order = 0;
    auto flush = [&] {
        const QString text = pending.join(u'\n').trimmed();
        if (!text.isEmpty())
            sections.append({.label = label, .orderIndex = order++, .text = text});
        pending.clear();
    };
    for (const QString& line : lyrics.split(lineBreak)) {
        const QString trimmed = line.trimmed();
        if (header.match(trimmed).hasMatch()) {
            flush();
            label = normalizeSectionLabel(trimmed);
        } else {
            pending.append(line);
        }
    }
    flush();
    if (sections.isEmpty() && !lyrics.trimmed().isEmpty())
        sections.append({.label = std::nullopt, .orderIndex = 0, .text = lyrics.trimmed()});
    return sections;
}

ParsedSong parseRow(const EwSongRow& row, const QString& words, const QString& songsDbPath,
    const QDateTime& readAt, const SongImportLimits& limits)
{
    ParsedSong parsed;
    const QString lyrics = stripRtf(words);
    if (lyrics.isEmpty())
        return parsed;
    Song& song = parsed.song;
    song.title = row.title.value_or(QString()).trimmed();
    song.author = trimmedOrNone(row.author);
    song.copyright = trimmedOrNone(row.copyright);
    song.ccliNumber = trimmedOrNone(row.referenceNumber);
    song.source = SongSource::easyworship;
    const QString uid = row.songUid.value_or(QString()).trimmed();
    song.sourcePath = songsDbPath + u'#'
        + (uid.isEmpty() ? QStringLiteral("rowid:") + QString::number(row.rowId) : uid);
    song.importedAt = readAt;
    for (SongSection& section : splitEwIntoLabelledSections(lyrics))
        appendSongSection(parsed, std::move(section), limits);
    return parsed;
}

// Step 8 of a folder's parse: each row inside its own guard, a bad one logged and left out.
// A song past the limits is refused under its title, the others share the import's budget.
ScanResult parseRows(
    const EwLibrary& library, const QDateTime& readAt, const SongImportLimits& limits)
{
    ScanResult result;
    result.found = int(library.songs.size());
    SongImportBudget budget(limits);
    for (const EwSongRow& row : library.songs) {
        const QString title = row.title.value_or(QString()).trimmed();
        try {
            if (title.isEmpty())
                continue;
            if (const auto oversized = library.words.oversized.constFind(row.rowId);
                oversized != library.words.oversized.constEnd()) {
                throw SongTooLargeError(
                    QStringLiteral("its words have %1 bytes, more than the %2 a song's words may "
                                   "have")
                        .arg(*oversized)
                        .arg(limits.maxRtfChars));
            }
            const auto words = library.words.bySong.constFind(row.rowId);
            if (words == library.words.bySong.constEnd())
                continue;
            ParsedSong parsed = parseRow(row, *words, library.songsDbPath, readAt, limits);
            if (!parsed.sections.isEmpty())
                addSongWithinBudget(result, std::move(parsed), budget, title);
        } catch (const SongTooLargeError& e) {
            result.refused.append(QStringLiteral("%1: %2").arg(title, QString::fromUtf8(e.what())));
            qDebug().noquote() << QStringLiteral("EW refused song rowid=%1: %2")
                                      .arg(QString::number(row.rowId), QString::fromUtf8(e.what()));
        } catch (const std::exception& e) {
            qDebug().noquote() << QStringLiteral("EW parse failed for song rowid=%1: %2")
                                      .arg(QString::number(row.rowId), QString::fromUtf8(e.what()));
        }
    }
    if (result.songs.isEmpty())
        result.message = QString::fromLatin1(kNoSongsFoundMessage);
    return result;
}

// Where the song database was found: one of the three usual places, or by the search.
struct Located {
    QString folder;
    QString songsDb;
};

} // namespace

EasyWorshipImporter::EasyWorshipImporter(Clock* clock, SongImportLimits limits)
    : m_clock(clock ? clock : &appClock())
    , m_limits(limits)
{ }

bool EasyWorshipImporter::pathMatches(const QString& file)
{
    const QString parent = QFileInfo(file).path().toLower();
    return parent.contains(QLatin1String("easyworship"))
        || parent.contains(QLatin1String("softouch"));
}

std::optional<QString> EasyWorshipImporter::findSongsDbRecursive(
    const QString& folder, const Clock& clock, qint64 startedMs, int depth)
{
    auto timedOut = [&] { return clock.steadyMs() - startedMs > kSearchLimitMs; };
    if (depth > kSearchMaxDepth || timedOut())
        return std::nullopt;
    std::vector<files::Entry> entries;
    try {
        entries = files::listFolder(folder);
    } catch (const std::exception& e) {
        qDebug().noquote() << QStringLiteral("%1EW recursive Songs.db search failed at %2: %3")
                                  .arg(QLatin1String(LogArea::songs), folder,
                                      QString::fromUtf8(e.what()));
        return std::nullopt;
    }
    for (const files::Entry& entry : entries) {
        if (timedOut())
            return std::nullopt;
        if (isSkippedSongWalkName(entry.name))
            continue;
        if (entry.kind == files::EntryKind::folder) {
            if (auto found = findSongsDbRecursive(entry.path, clock, startedMs, depth + 1))
                return found;
        } else if (entry.kind == files::EntryKind::file
            && entry.name.toLower() == QLatin1String("songs.db") && pathMatches(entry.path)) {
            return entry.path;
        }
    }
    return std::nullopt;
}

QCoro::Task<ScanResult> EasyWorshipImporter::parseFromDirectory(QString folder)
{
    const Clock* clock = m_clock;
    auto locating = offLoop([folder, clock]() -> std::optional<Located> {
        if (!files::folderExists(folder))
            throw SongFolderNotFoundError(folder);
        const QStringList places {folder, files::joinPath(folder, QStringLiteral("Data")),
            files::joinPath(
                files::joinPath(folder, QStringLiteral("Databases")), QStringLiteral("Data"))};
        for (const QString& place : places) {
            const QString songsDb = files::joinPath(place, QStringLiteral("Songs.db"));
            if (files::fileExists(songsDb))
                return Located {place, songsDb};
        }
        const std::optional<QString> found
            = findSongsDbRecursive(folder, *clock, clock->steadyMs());
        if (!found)
            return std::nullopt;
        return Located {QFileInfo(*found).path(), *found};
    });
    const std::optional<Located> located = co_await std::move(locating);
    if (!located) {
        co_return ScanResult {.found = 0,
            .songs = {},
            .message = QString::fromLatin1(kSongsDbNotFoundMessage),
            .refused = {}};
    }
    qDebug().noquote() << QStringLiteral("%1EW resolved Songs.db at %2")
                              .arg(QLatin1String(LogArea::songs), located->folder);

    const QString songsDb = located->songsDb;
    const QString wordsDb = files::joinPath(located->folder, QStringLiteral("SongWords.db"));
    const SongImportLimits limits = m_limits;
    auto reading = [songsDb, wordsDb, maxBytes = limits.maxRtfChars] {
        return readLibrary(songsDb, wordsDb, maxBytes);
    };
    const EwLibrary library = co_await DatabaseWorker::instance().submit(std::move(reading));

    const QDateTime readAt = QDateTime::fromMSecsSinceEpoch(clock->wallMs());
    auto parsing
        = offLoop([library, readAt, limits] { return parseRows(library, readAt, limits); });
    co_return co_await std::move(parsing);
}

QCoro::Task<int> EasyWorshipImporter::countFilesAtPath(QString folder)
{
    const QString songsDb = files::joinPath(folder, QStringLiteral("Songs.db"));
    if (!files::fileExists(songsDb))
        co_return 0;
    try {
        auto counting = [songsDb] { return EwSongDatabase::open(songsDb).countSongs(); };
        co_return co_await DatabaseWorker::instance().submit(std::move(counting));
    } catch (const std::exception& e) {
        qDebug().noquote()
            << QStringLiteral("EW Songs.db count failed: %1").arg(QString::fromUtf8(e.what()));
    }
    co_return 1;
}

QCoro::Task<bool> EasyWorshipImporter::verifyMatch(QString file)
{
    co_return pathMatches(file);
}
