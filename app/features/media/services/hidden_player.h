#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class PlayerWorker;

// A libmpv player with no window and no sound, for looking into a video file: its pixel size
// and one still frame. Files come from anywhere, so the player reads no configuration, runs no
// scripts, never hands an address to a downloader and binds no keys. Every libmpv call runs on
// the process's player worker; libmpv's events come in through its wakeup callback, and what
// they say reaches this object on the thread that made it.
class HiddenPlayer : public QObject {
    Q_OBJECT
public:
    explicit HiddenPlayer(QObject* parent = nullptr);
    // The libmpv player is destroyed on the worker; nothing is reported afterwards.
    ~HiddenPlayer() override;

    // Opens the file (made absolute, and passed to libmpv as a path of its own) and plays it
    // at volume 0.
    void open(const QString& path);
    void pause();
    // Takes the frame shown now; `frameTaken` carries it, a null image when there is none.
    void takeFrame();

    int width() const { return m_width; }
    int height() const { return m_height; }
    bool hasFailed() const { return m_failed; }
    // Playback of the file has started: a first frame (if it has pictures) reached the output.
    bool hasStarted() const { return m_started; }

    // libmpv players of this kind alive in the process right now, made and not yet destroyed.
    static int liveCount();

signals:
    // After every change of the size, the started flag or the failed flag.
    void changed();
    void sizeChanged();
    // The file cannot be played (libmpv ended it with an error, or refused to start).
    void failed(const QString& message);
    void frameTaken(const QImage& frame);

private:
    struct Core;
    void onReport(int kind, qint64 value, const QString& text);

    std::shared_ptr<PlayerWorker> m_worker;
    std::shared_ptr<Core> m_core;
    int m_width = 0;
    int m_height = 0;
    bool m_failed = false;
    bool m_started = false;
};
