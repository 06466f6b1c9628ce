#include "media_poster.h"

#include "core/async/async.h"
#include "features/media/services/hidden_player.h"
#include "platform/async/off_loop.h"
#include "platform/files/private_files.h"
#include "platform/time/clock.h"

#include <QCoreApplication>
#include <QCoroSignal>
#include <QDir>
#include <QImageWriter>
#include <QSaveFile>
#include <QtDebug>
#include <coroutine>
#include <functional>
#include <memory>
#include <stdexcept>
#include <unistd.h>

namespace {

struct LaterDelete {
    void operator()(QObject* object) const { object->deleteLater(); }
};
using PlayerPtr = std::unique_ptr<HiddenPlayer, LaterDelete>;

// Resumes once `done` holds after one of the player's reports, or once `limit` has passed on
// the clock, whichever comes first. The resumption is queued, so the player is never deleted
// from inside its own signal.
class ReportOrTimeout {
public:
    ReportOrTimeout(Clock& clock, std::chrono::milliseconds limit, HiddenPlayer* player,
        std::function<bool()> done)
        : m_clock(clock)
        , m_limit(limit)
        , m_player(player)
        , m_done(std::move(done))
    { }

    bool await_ready() const { return m_done(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        auto state = std::make_shared<State>();
        state->handle = handle;
        auto finish = [weak = std::weak_ptr<State>(state)] {
            const auto state = weak.lock();
            if (!state || state->finished)
                return;
            state->finished = true;
            QObject::disconnect(state->connection);
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [state] {
                    state->timer.reset();
                    state->handle.resume();
                },
                Qt::QueuedConnection);
        };
        state->connection
            = QObject::connect(m_player, &HiddenPlayer::changed, m_player, [finish, done = m_done] {
                  if (done())
                      finish();
              });
        state->timer = m_clock.createTimer(TimerMode::singleShot, finish);
        state->timer->start(m_limit);
        // Kept alive by the queued resumption once finished; until then by this link.
        m_state = state;
        state->self = state;
    }
    void await_resume() const { }

private:
    struct State {
        std::coroutine_handle<> handle;
        bool finished = false;
        std::unique_ptr<ClockTimer> timer;
        QMetaObject::Connection connection;
        std::shared_ptr<State> self;
    };

    Clock& m_clock;
    std::chrono::milliseconds m_limit;
    HiddenPlayer* m_player;
    std::function<bool()> m_done;
    std::shared_ptr<State> m_state;
};

void writeJpeg(const QImage& frame, const QString& target)
{
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(
            QStringLiteral("cannot write %1: %2").arg(target, file.errorString()).toStdString());
    QImageWriter writer(&file, "jpeg");
    writer.setQuality(88);
    if (!writer.write(frame))
        throw std::runtime_error(
            QStringLiteral("JPEG encoding failed: %1").arg(writer.errorString()).toStdString());
    // On disk before it takes the poster's name, so a crash leaves the old poster or the new.
    if (!file.flush() || ::fsync(file.handle()) != 0)
        throw std::runtime_error(QStringLiteral("cannot flush %1").arg(target).toStdString());
    if (!file.commit())
        throw std::runtime_error(
            QStringLiteral("cannot write %1: %2").arg(target, file.errorString()).toStdString());
}

// Ids come from the database; one that is not a plain file name never names a file.
bool isPlainFileName(const QString& name)
{
    return !name.isEmpty() && !name.startsWith(QLatin1Char('.')) && !name.contains(QLatin1Char('/'))
        && !name.contains(QChar(0));
}

} // namespace

MediaPoster::MediaPoster(Clock& clock, QString postersFolder, HeightProbe heightProbe)
    : m_clock(&clock)
    , m_postersFolder(std::move(postersFolder))
    , m_heightProbe(std::move(heightProbe))
{ }

QString MediaPoster::defaultFolder()
{
    return programDataFile(QStringLiteral("posters"));
}

QCoro::Task<std::optional<QString>> MediaPoster::generate(QString videoPath, QString id) const
{
    Clock& clock = *m_clock;
    const QString folder = m_postersFolder;
    try {
        if (!isPlainFileName(id))
            throw std::invalid_argument("the row id is not a plain file name");
        if (!makePrivateFolder(folder))
            throw std::runtime_error(
                QStringLiteral("cannot make the posters folder %1").arg(folder).toStdString());
        const QString target = QDir(folder).filePath(id + QStringLiteral(".jpg"));

        const PlayerPtr player(new HiddenPlayer);
        player->open(videoPath);
        HiddenPlayer* raw = player.get();
        const qint64 sizeDeadlineMs = clock.steadyMs() + kSizeWait.count();
        const auto sized = [raw] { return raw->width() > 0 || raw->hasFailed(); };
        co_await ReportOrTimeout(clock, kSizeWait, raw, sized);
        if (!player->hasFailed()) {
            // The size is known once the first frame is decoded; playback starts (the frame is
            // on the output) a little later, mostly within the settle, so the settle runs from
            // the size and only what is left of the start is waited for after it.
            co_await clock.delay(kSettle);
            if (raw->width() > 0 && !raw->hasStarted()) {
                const auto left = std::chrono::milliseconds(
                    std::max<qint64>(0, sizeDeadlineMs - clock.steadyMs()));
                const auto started = [raw] { return raw->hasStarted() || raw->hasFailed(); };
                co_await ReportOrTimeout(clock, left, raw, started);
            }
        }
        if (player->hasFailed()) {
            qDebug().noquote() << QStringLiteral("MediaPoster.generate failed for %1: %2")
                                      .arg(videoPath, QStringLiteral("the file cannot be played"));
            co_return std::nullopt;
        }
        auto taking = qCoro(raw, &HiddenPlayer::frameTaken);
        player->takeFrame();
        const QImage frame = co_await std::move(taking);
        player->pause();
        if (frame.isNull())
            co_return std::nullopt;
        auto writing = offLoop([frame, target] { writeJpeg(frame, target); });
        co_await std::move(writing);
        co_return target;
    } catch (...) {
        qDebug().noquote() << QStringLiteral("MediaPoster.generate failed for %1: %2")
                                  .arg(videoPath, describeException(std::current_exception()));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<int>> MediaPoster::probeHeight(QString videoPath) const
{
    // Copied into this frame: the caller may let the poster service go while the probe runs.
    if (const HeightProbe probe = m_heightProbe) {
        std::optional<int> height;
        try {
            height = co_await probe(videoPath);
        } catch (...) {
            qDebug().noquote() << QStringLiteral("MediaPoster.probeHeight failed for %1: %2")
                                      .arg(videoPath, describeException(std::current_exception()));
        }
        co_return height;
    }
    Clock& clock = *m_clock;
    try {
        const PlayerPtr player(new HiddenPlayer);
        player->open(videoPath);
        HiddenPlayer* raw = player.get();
        const auto sized = [raw] { return raw->height() > 0 || raw->hasFailed(); };
        co_await ReportOrTimeout(clock, kSizeWait, raw, sized);
        player->pause();
        if (player->height() > 0)
            co_return player->height();
    } catch (...) {
        qDebug().noquote() << QStringLiteral("MediaPoster.probeHeight failed for %1: %2")
                                  .arg(videoPath, describeException(std::current_exception()));
    }
    co_return std::nullopt;
}
