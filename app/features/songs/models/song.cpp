/*
 * Converts between SongSource and the text kept in the songs table's source column; the two
 * functions must list the same codes, or a stored song would come back as manual.
 */
#include "features/songs/models/song.h"

QString songSourceCode(SongSource source)
{
    switch (source) {
    case SongSource::propresenter:
        return QStringLiteral("propresenter");
    case SongSource::easyworship:
        return QStringLiteral("easyworship");
    case SongSource::freeshow:
        return QStringLiteral("freeshow");
    case SongSource::manual:
        // Leaves the switch for the shared return below, which also covers a value outside the
        // enumerators.
        break;
    }
    return QStringLiteral("manual");
}

SongSource songSourceFromCode(const std::optional<QString>& code)
{
    if (!code)
        return SongSource::manual;
    if (*code == QLatin1String("propresenter"))
        return SongSource::propresenter;
    if (*code == QLatin1String("easyworship"))
        return SongSource::easyworship;
    if (*code == QLatin1String("freeshow"))
        return SongSource::freeshow;
    return SongSource::manual;
}
