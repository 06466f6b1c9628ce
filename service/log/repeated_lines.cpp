/*
 * Thins out repeated log lines: write() passes on the first line of each source and text pair and
 * counts the rest, and summarise() reports the counts and empties the state. The vector holds the
 * counts, the hash finds a pair's slot in it, and both last for one window.
 */
#include "service/log/repeated_lines.h"

#include "platform/time/clock.h"
#include "service/http/client_source.h"

#include <QDebug>

namespace service {

RepeatedLines::RepeatedLines(Clock& clock, std::chrono::milliseconds window, Writer writer)
    : m_clock(clock)
    , m_window(window)
    , m_writer(std::move(writer))
{ }

RepeatedLines::~RepeatedLines()
{
    summarise();
}

void RepeatedLines::emitLine(const QString& line) const
{
    if (m_writer)
        m_writer(line);
    else
        qInfo().noquote() << line;
}

void RepeatedLines::write(const QString& line, const QString& peerAddress)
{
    const QString source = peerAddress.isEmpty() ? QString() : clientSourceOf(peerAddress);
    // The null character marks where the source ends, so "ab" with "c" and "a" with "bc" get
    // different keys.
    const QString key = source + QChar(0) + line;
    if (const auto found = m_kindIndex.constFind(key); found != m_kindIndex.cend()) {
        // A line written three times in a window is emitted once and ends with repeats at 2.
        ++m_kinds[size_t(*found)].repeats;
        return;
    }
    if (!m_timer)
        m_timer = m_clock.createTimer(TimerMode::singleShot, [this] { summarise(); });
    // Only an idle timer is started, so later lines never prolong a running window.
    if (!m_timer->isActive())
        m_timer->start(m_window);
    if (m_kinds.size() >= size_t(maxKinds)) {
        // The key is not stored, so every repeat of such a line counts here again.
        ++m_leftOut;
        return;
    }
    m_kindIndex.insert(key, qsizetype(m_kinds.size()));
    m_kinds.push_back(Kind {.line = line, .source = source, .repeats = 0});
    emitLine(source.isEmpty() ? line : QStringLiteral("%1 (from %2)").arg(line, source));
}

void RepeatedLines::summarise()
{
    if (m_timer)
        m_timer->stop();
    const qint64 seconds = m_window.count() / 1000;
    for (const Kind& kind : m_kinds) {
        if (kind.repeats == 0)
            continue;
        const QString from
            = kind.source.isEmpty() ? QString() : QStringLiteral(" (from %1)").arg(kind.source);
        emitLine(QStringLiteral("%1%2: %3 more time%4 in %5 s")
                     .arg(kind.line, from)
                     .arg(kind.repeats)
                     .arg(kind.repeats == 1 ? "" : "s")
                     .arg(seconds));
    }
    if (m_leftOut > 0)
        emitLine(QStringLiteral("orlinde-service: %1 more line%2 like these, of other kinds or "
                                "sources, were left out in %3 s")
                     .arg(m_leftOut)
                     .arg(m_leftOut == 1 ? "" : "s")
                     .arg(seconds));
    // Cleared together, as the index holds positions in this vector.
    m_kinds.clear();
    m_kindIndex.clear();
    m_leftOut = 0;
}

} // namespace service
