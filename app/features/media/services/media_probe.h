#pragma once

#include "features/media/models/media_item.h"

#include <QCoroTask>
#include <QString>
#include <optional>

class QIODevice;

// Stateless operations on media files, shared by the reconciler and the importer so that a file
// imported by the program and one dropped into the folder by hand are described alike.
class MediaProbe {
public:
    MediaProbe() = delete;

    // Head and tail are this many bytes each; the middle of a large file is never read.
    static constexpr qint64 kSampleBytes = 65536;

    // By the extension of the last path component, lower-cased; none for anything else.
    static std::optional<MediaType> typeForPath(const QString& path);
    // An import still being copied ("….part", any case).
    static bool isPartFile(const QString& name);
    // The name without its extension, trimmed; the whole name when that leaves nothing.
    static QString displayNameFromFileName(const QString& fileName);
    // A random version-4 UUID in lower-case text, from the system's secure random source.
    static QString newId();

    // "<size>-<sha256 hex of head + tail>", read off the UI loop. Throws when the file cannot
    // be measured, opened or read; the file is closed on every path.
    static QCoro::Task<QString> fingerprint(QString path);
    // The same, synchronously, for work that is already off the UI loop.
    static QString fingerprintNow(const QString& path);
    // The fingerprint of `size` bytes behind an open, seekable device (positions it itself).
    static QString fingerprintDevice(QIODevice& device, qint64 size);
};
