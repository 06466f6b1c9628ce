/*
 * Makes the files the media tests work on and the temporary folder they live in. The writers check
 * their work with ASSERT, which marks the test as failed but returns only from the helper, so the
 * calling test runs on.
 */
#include "media_test_files.h"

#include <QFile>
#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace media_test {

QByteArray patternBytes(qint64 size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    // The seed changes the starting state, and the same size and seed give the same bytes on every
    // run.
    quint32 state = 2166136261u ^ quint32(seed * 16777619);
    for (qint64 i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        // Takes the top byte, since the low bits of such a generator repeat after a few steps.
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void writeImage(const QString& path, Qt::GlobalColor colour)
{
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(path)) << path.toStdString();
}

void writeVideo(const QString& path)
{
    // Static, so ffmpeg runs once per test program and the folder is removed when the program
    // ends.
    static QTemporaryDir cache;
    const QString made = cache.filePath(QStringLiteral("clip.mp4"));
    if (!QFile::exists(made)) {
        ASSERT_FALSE(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty())
            << "ffmpeg is needed to make test clips";
        const int exit = QProcess::execute(QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("testsrc=size=320x180:rate=10:duration=1"),
                QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), QStringLiteral("-y"), made});
        ASSERT_EQ(exit, 0);
    }
    // QFile::copy refuses to overwrite, so an older file must go first.
    QFile::remove(path);
    ASSERT_TRUE(QFile::copy(made, path));
}

QStringList displayNames(const QList<MediaItem>& items)
{
    QStringList out;
    for (const MediaItem& item : items)
        out.append(item.displayName);
    return out;
}

// The temporary folder is declared before the location, so it exists when the database path is
// built and outlives the location.
Sandbox::Sandbox()
    : m_location(std::make_unique<MediaDb::Location>(m_dir.filePath(QStringLiteral("media.db"))))
{
    QDir().mkpath(folder());
}

Sandbox::~Sandbox() = default;

} // namespace media_test
