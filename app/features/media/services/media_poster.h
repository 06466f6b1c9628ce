#pragma once

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

class Clock;

// Poster frames of local videos and their pixel height, read by opening the file in a player
// that shows nothing and plays no sound. Each call owns its player from start to end and
// destroys it on every path; nothing lives on between calls. Neither operation throws: what
// goes wrong gives none.
class MediaPoster {
public:
    // How long to wait for the player to report the video's size, and, once it has, how long
    // to let a decoded frame settle before taking it.
    static constexpr std::chrono::milliseconds kSizeWait {6000};
    static constexpr std::chrono::milliseconds kSettle {150};

    // Reads a video's height in pixels (none when it has no picture or cannot be played).
    using HeightProbe = std::function<QCoro::Task<std::optional<int>>(QString videoPath)>;

    // `postersFolder` is where the JPEGs go (made with its parents on first use). Without a
    // `heightProbe`, heights are read by opening the video in the hidden player.
    explicit MediaPoster(
        Clock& clock, QString postersFolder = defaultFolder(), HeightProbe heightProbe = {});

    // Writes one frame of the video as "<id>.jpg" in the posters folder, replacing an earlier
    // one, and gives its path; none when no frame could be had or written (nothing is then
    // written).
    QCoro::Task<std::optional<QString>> generate(QString videoPath, QString id) const;
    // The video's height in pixels; none for a file without a picture or one that cannot be
    // played.
    QCoro::Task<std::optional<int>> probeHeight(QString videoPath) const;

    // <per-user data directory>/orlinde/posters
    static QString defaultFolder();
    QString postersFolder() const { return m_postersFolder; }

private:
    Clock* m_clock;
    QString m_postersFolder;
    HeightProbe m_heightProbe;
};
