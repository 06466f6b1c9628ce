#pragma once

#include "core/async/clock.h"
#include "features/media/data/media_db.h"
#include "features/media/models/media_item.h"

#include <QByteArray>
#include <QDir>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

// Media made at test time: bytes, pictures and tiny lavfi clips, never files from elsewhere.
namespace media_test {

// `size` bytes in which every position differs from its neighbours, seeded so that files of
// one size but another seed differ everywhere.
QByteArray patternBytes(qint64 size, int seed = 0);
void writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path);
// A 64×36 PNG or JPEG (by the extension), filled with `colour`.
void writeImage(const QString& path, Qt::GlobalColor colour = Qt::darkBlue);
// A one-second 320×180 clip from ffmpeg's lavfi test source; made once and copied after that.
void writeVideo(const QString& path);
QStringList displayNames(const QList<MediaItem>& items);

// A temporary folder holding media.db (opened through MediaDb while this lives) and a media
// folder beside it.
class Sandbox {
public:
    Sandbox();
    ~Sandbox();

    QString dbPath() const { return m_dir.filePath(QStringLiteral("media.db")); }
    QString folder() const { return m_dir.filePath(QStringLiteral("Media")); }
    QString file(const QString& name) const { return QDir(folder()).filePath(name); }
    QString outside(const QString& name) const { return m_dir.filePath(name); }

private:
    QTemporaryDir m_dir;
    std::unique_ptr<MediaDb::Location> m_location;
};

} // namespace media_test
