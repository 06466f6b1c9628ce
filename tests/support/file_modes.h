#pragma once

#include <QFile>
#include <QString>
#include <sys/stat.h>

// The permission bits of a file or folder (0644, 0700, ...); -1 when it does not exist.
inline int fileMode(const QString& path)
{
    struct stat info { };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

inline bool setFileMode(const QString& path, int mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0;
}

// The usual umask, whatever the test runner has, so that a file made with the umask's rights is
// 0644 and the tests see the difference.
class ScopedUmask {
public:
    explicit ScopedUmask(int mask = 022)
        : m_previous(::umask(mode_t(mask)))
    { }
    ~ScopedUmask() { ::umask(m_previous); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t m_previous;
};
