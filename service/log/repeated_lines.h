#pragma once

#include <QHash>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <vector>

class Clock;
class ClockTimer;

namespace service {

// Lines that anyone who reaches the service can make it write again and again (a refused
// sign-in, a route that fails). The first line of its kind from one source in a window is
// written at once; the same line again is only counted, and the count written as one line when
// the window ends. However fast the requests come, a kind and source add two lines a window.
class RepeatedLines {
public:
    using Writer = std::function<void(const QString& line)>;
    static constexpr std::chrono::milliseconds defaultWindow {60'000};
    // Kinds and sources told apart in one window; lines beyond them are counted together.
    static constexpr int maxKinds = 64;

    // An empty writer writes with qInfo.
    explicit RepeatedLines(
        Clock& clock, std::chrono::milliseconds window = defaultWindow, Writer writer = {});
    // Writes the counts still open.
    ~RepeatedLines();
    RepeatedLines(const RepeatedLines&) = delete;
    RepeatedLines& operator=(const RepeatedLines&) = delete;

    // `source` is a peer address, grouped the way the limits group clients; empty: none.
    void write(const QString& line, const QString& peerAddress = {});

private:
    struct Kind {
        QString line;
        QString source;
        qint64 repeats = 0;
    };

    void summarise();
    void emitLine(const QString& line) const;

    Clock& m_clock;
    std::chrono::milliseconds m_window;
    Writer m_writer;
    std::vector<Kind> m_kinds;
    QHash<QString, qsizetype> m_kindIndex;
    qint64 m_leftOut = 0;
    std::unique_ptr<ClockTimer> m_timer;
};

} // namespace service
