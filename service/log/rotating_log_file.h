#pragma once

#include <QByteArrayView>
#include <QFile>
#include <QString>
#include <mutex>

namespace service {

// The service's log on disk, kept under a size bound: when a line would take the file past
// `maxBytes`, it becomes "<path>.1" (the older ones move up to "<path>.<keptFiles>", the oldest
// is deleted) and a new file begins. Lines may come from any thread. Owner-only, like the rest
// of the service's data, and only ever a regular file of the service's user: a link or anything
// else at the path is refused. When the file cannot be moved aside it is emptied instead, and
// when it cannot be written any more writing stops; either is said once, on the standard error
// and in the log.
class RotatingLogFile {
public:
    static constexpr qint64 defaultMaxBytes = 8 * 1024 * 1024;
    static constexpr int defaultKeptFiles = 3;

    explicit RotatingLogFile(
        QString path, qint64 maxBytes = defaultMaxBytes, int keptFiles = defaultKeptFiles);

    // False when the file cannot be opened (or no longer can); writing is then a no-op.
    bool isOpen() const;
    QString errorString() const;
    void write(QByteArrayView line);

private:
    bool openFile();
    void rotate();
    // The first trouble with the file goes to the standard error, and into the file while it
    // can still be written; later ones are not repeated.
    void tellOnce(const QString& what);

    mutable std::mutex m_mutex;
    QString m_path;
    qint64 m_maxBytes;
    int m_keptFiles;
    QFile m_file;
    qint64 m_size = 0;
    QString m_error;
    bool m_told = false;
};

// Sends the process's Qt messages (qInfo, qWarning, ...) into `log`, each on a line of its own
// with the date and time; critical and fatal ones go to the standard error as well.
void installServiceLog(RotatingLogFile* log);

} // namespace service
