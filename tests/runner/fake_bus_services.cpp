/*
 * Records the calls that desktop services receive and keeps enough state to tell whether an idle
 * lock or a screen saver cookie is still held.
 */
#include "fake_bus_services.h"

#include <poll.h>
#include <unistd.h>

FakeLogind::~FakeLogind()
{
    for (int fd : m_readEnds)
        ::close(fd);
}

bool FakeLogind::isHeld(int index) const
{
    // Nothing is written to the pipe, so a poll without waiting returns 0 while a write end is
    // open. Once the last copy is closed the hang-up makes it return 1.
    pollfd watch {m_readEnds.at(size_t(index)), POLLIN, 0};
    return ::poll(&watch, 1, 0) == 0;
}

QDBusUnixFileDescriptor FakeLogind::Inhibit(
    const QString& what, const QString& who, const QString& why, const QString& mode)
{
    calls.append({what, who, why, mode});
    int ends[2];
    if (::pipe(ends) != 0)
        return {};
    m_readEnds.push_back(ends[0]);
    QDBusUnixFileDescriptor writeEnd(ends[1]); // keeps its own duplicate
    ::close(ends[1]);
    return writeEnd;
}

uint FakeScreenSaver::Inhibit(const QString& application, const QString& reason)
{
    const uint cookie = m_nextCookie++;
    calls.append(QStringLiteral("Inhibit %1 %2 -> %3").arg(application, reason).arg(cookie));
    held.append(cookie);
    return cookie;
}

void FakeScreenSaver::UnInhibit(uint cookie)
{
    calls.append(QStringLiteral("UnInhibit %1").arg(cookie));
    // An unknown cookie removes nothing, but the call is still recorded.
    held.removeAll(cookie);
}

void FakeFileManager::ShowItems(const QStringList& uris, const QString& startupId)
{
    Q_UNUSED(startupId);
    shown.append(uris);
}

void UrlRecorder::open(const QUrl& url)
{
    opened.append(url.toString());
}
