#pragma once

#include "platform/time/clock.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <qcoro/qcorofwd.h>

class NdiRuntimeLoader;
struct NdiBindings;

// The program's one NDI send instance: it loads and initialises the runtime, registers the
// source "Orlinde Live Verse" (or the first free fallback name), sends BGRA frames and lets the
// instance go again. Used on the UI loop only. The instance itself is shared: the video feeder
// sends through it from its own thread, and it is destroyed when the last holder lets go.
class NdiSender {
public:
    static constexpr auto kSourceName = "Orlinde Live Verse";

    explicit NdiSender(NdiRuntimeLoader& loader, Clock& clock = systemClock());
    ~NdiSender();
    NdiSender(const NdiSender&) = delete;
    NdiSender& operator=(const NdiSender&) = delete;

    // Creates the instance; nothing when one exists. Fails with NdiStateError when the runtime
    // is missing, will not initialise or refuses every name.
    QCoro::Task<void> start();
    // Sends one frame of width × height premultiplied BGRA pixels (rows top to bottom, as the
    // capture hands them out) and returns once the runtime has taken it; dropped while stopped.
    // Fails with NdiArgumentError when the sizes are out of range or the length is not
    // width × height × 4.
    void sendFrame(const QByteArray& bgra, int height, int width);
    // Lets the instance go (the runtime destroys it once nobody else holds it); the runtime
    // stays initialised.
    QCoro::Task<void> stop();
    // Stops and shuts the runtime down. The destructor does it too.
    void dispose();

    const std::optional<QString>& activeName() const { return m_activeName; }
    // The native instance, shared with whoever sends through it; null while stopped.
    std::shared_ptr<void> instance() const { return m_instance; }
    bool isStarted() const { return m_instance != nullptr; }

    // The names tried in order when the clock reads `wallMs`.
    static QStringList candidateNames(qint64 wallMs);

    // For tests and the benchmark: how often the native frame buffer was allocated.
    int bufferAllocations() const { return m_bufferAllocations; }

private:
    void startNow();
    void stopNow();

    NdiRuntimeLoader& m_loader;
    Clock& m_clock;
    std::shared_ptr<const NdiBindings> m_bindings;
    std::shared_ptr<void> m_instance;
    bool m_initialised = false;
    std::optional<QString> m_activeName;
    std::unique_ptr<uchar[]> m_buffer;
    qsizetype m_bufferSizeBytes = 0;
    int m_bufferAllocations = 0;
};
