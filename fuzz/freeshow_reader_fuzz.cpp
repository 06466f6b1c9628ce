// FreeShow shows on any bytes: a show is read, refused as too large or as malformed, and never
// crashes; a song read stays within the import limits.
#include "core/async/clock.h"
#include "features/songs/services/freeshow_importer.h"
#include "features/songs/services/song_importer.h"

#include <QByteArrayView>
#include <cstdint>
#include <cstdlib>

// Reading a show's bytes needs neither the program's clock nor the folder walk, which live in the
// program's core: the target is built without it.
Clock& appClock()
{
    std::abort();
}

bool isSkippedSongWalkName(const QString&)
{
    std::abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    SongImportLimits limits;
    limits.maxSongSections = 50;
    limits.maxSongTextChars = 20'000;
    try {
        const auto song = FreeShowImporter::parseShowBytes(
            QStringLiteral("/fuzz/input.show"), bytes, {}, limits);
        if (song
            && (song->sections.size() > limits.maxSongSections
                || songTextChars(*song) > limits.maxSongTextChars))
            std::abort();
    } catch (const std::exception&) {
        // Malformed JSON, a member of the wrong kind, or a show past the limits.
    }
    return 0;
}
