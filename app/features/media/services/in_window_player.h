#pragma once

#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class PlayerWorker;

// A libmpv player for a video inside the application window, drawn by our own widget through
// the software renderer. Every libmpv call runs on the process's player worker; libmpv's
// events arrive through its wakeup callback, so nothing waits and nothing polls. Position,
// duration and pause state are reported as libmpv changes them; a file that cannot be opened
// is reported once through `failed`.
class InWindowPlayer : public QObject {
    Q_OBJECT
public:
    explicit InWindowPlayer(QObject* parent = nullptr);
    // Frees the player on the worker; nothing is reported afterwards.
    ~InWindowPlayer() override;

    // Opens `path` and starts playing it; a player already open switches to the new file.
    void open(const QString& path);
    void play();
    void pause();
    void seek(qint64 positionMs, bool exact = true);
    // Volume 0 or 100.
    void setMuted(bool muted);
    void setLoop(bool loop);
    // The size in pixels pictures are rendered at (aspect kept, black around).
    void setTargetSize(QSize pixels);

    QString path() const { return m_path; }
    bool isLoaded() const { return m_loaded; }
    bool hasFailed() const { return m_failed; }
    qint64 positionMs() const { return m_positionMs; }
    qint64 durationMs() const { return m_durationMs; }
    bool playing() const { return m_playing; }
    const QImage& frame() const { return m_frame; }
    // When libmpv announced the current frame, on the steady clock in nanoseconds.
    qint64 frameAnnouncedNs() const { return m_frameAnnouncedNs; }

signals:
    // The file was opened and plays (once per file).
    void loaded();
    void failed(const QString& message);
    void frameChanged();
    void positionChanged(qint64 positionMs);
    void durationChanged(qint64 durationMs);
    void playingChanged(bool playing);

private:
    struct Core;
    void post(std::function<void(Core&)> job);
    void fail(const QString& message);
    void onEvent(int kind, double value, const QString& text, quint64 generation);

    std::shared_ptr<PlayerWorker> m_worker;
    std::shared_ptr<Core> m_core;
    QString m_path;
    quint64 m_generation = 0;
    bool m_loaded = false;
    bool m_failed = false;
    bool m_muted = false;
    bool m_loop = false;
    qint64 m_positionMs = 0;
    qint64 m_durationMs = 0;
    bool m_playing = false;
    QImage m_frame;
    qint64 m_frameAnnouncedNs = 0;
};
