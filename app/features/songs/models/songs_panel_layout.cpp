#include "features/songs/models/songs_panel_layout.h"

QString songChunkAlignmentCode(SongChunkAlignment alignment)
{
    switch (alignment) {
    case SongChunkAlignment::top:
        return QStringLiteral("top");
    case SongChunkAlignment::middle:
        return QStringLiteral("middle");
    case SongChunkAlignment::lowerThirds:
        return QStringLiteral("lowerThirds");
    case SongChunkAlignment::fill:
        return QStringLiteral("fill");
    }
    return QStringLiteral("middle");
}
