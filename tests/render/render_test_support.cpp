#include "render_test_support.h"

#include "core/style/app_fonts.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace render_test {

// ---- manual scheduler ----

class ManualTimer final : public RenderCaptureScheduler::Timer {
public:
    ManualTimer(ManualScheduler& scheduler, int id)
        : m_scheduler(scheduler)
        , m_id(id)
    { }
    ~ManualTimer() override { m_scheduler.m_timers.erase(m_id); }

private:
    ManualScheduler& m_scheduler;
    int m_id;
};

std::unique_ptr<RenderCaptureScheduler::Timer> ManualScheduler::start(
    int intervalMs, bool repeating, std::function<void()> fire)
{
    const int id = m_nextId++;
    m_timers.emplace(
        id, Entry {m_nowUs + qint64(intervalMs) * 1000, intervalMs, repeating, std::move(fire)});
    return std::make_unique<ManualTimer>(*this, id);
}

void ManualScheduler::afterNextFrame(std::function<void()> callback)
{
    m_frameCallbacks.push_back(std::move(callback));
}

void ManualScheduler::advanceMs(qint64 ms)
{
    advanceUs(ms * 1000);
}

void ManualScheduler::advanceUs(qint64 us)
{
    const qint64 target = m_nowUs + us;
    while (true) {
        int nextId = 0;
        qint64 nextDue = target + 1;
        for (const auto& [id, entry] : m_timers) {
            if (entry.dueUs < nextDue) {
                nextDue = entry.dueUs;
                nextId = id;
            }
        }
        if (nextId == 0)
            break;
        m_nowUs = nextDue;
        Entry& entry = m_timers.at(nextId);
        const auto fire = entry.fire; // the callback may stop (destroy) its own timer
        if (entry.repeating)
            entry.dueUs += qint64(std::max(entry.intervalMs, 1)) * 1000;
        else
            entry.dueUs = std::numeric_limits<qint64>::max(); // spent; its handle removes it
        fire();
    }
    m_nowUs = target;
}

int ManualScheduler::drawFrame()
{
    auto callbacks = std::exchange(m_frameCallbacks, {});
    for (auto& callback : callbacks)
        callback();
    return int(callbacks.size());
}

std::vector<int> ManualScheduler::activeIntervalsMs() const
{
    std::vector<int> out;
    for (const auto& [id, entry] : m_timers) {
        if (entry.dueUs != std::numeric_limits<qint64>::max())
            out.push_back(entry.intervalMs);
    }
    return out;
}

// ---- pictures ----

void ensureFonts()
{
    AppFonts::ensureLoaded();
}

double differingShare(const QImage& a, const QImage& b, int tolerance)
{
    if (a.size() != b.size())
        return 1.0;
    const QImage x = a.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    qsizetype differing = 0;
    for (int row = 0; row < x.height(); ++row) {
        const uchar* p = x.constScanLine(row);
        const uchar* q = y.constScanLine(row);
        for (int i = 0; i < x.width(); ++i) {
            for (int c = 0; c < 4; ++c) {
                if (std::abs(int(p[i * 4 + c]) - int(q[i * 4 + c])) > tolerance) {
                    ++differing;
                    break;
                }
            }
        }
    }
    return double(differing) / (qsizetype(x.width()) * x.height());
}

::testing::AssertionResult matchesReference(const QImage& image, const QString& name)
{
    // <build>/render-pictures, beside bin/, whatever folder the test runs in.
    const QString outDir = QDir::cleanPath(
        QCoreApplication::applicationDirPath() + QStringLiteral("/../render-pictures"));
    QDir().mkpath(outDir);
    image.save(outDir + QLatin1Char('/') + name + QStringLiteral(".png"));

    const QString referencePath
        = QStringLiteral(ORLINDE_RENDER_REFERENCE_DIR "/") + name + QStringLiteral(".png");
    const QImage reference(referencePath);
    if (reference.isNull()) {
        if (qEnvironmentVariableIsSet("ORLINDE_UPDATE_REFERENCES")) {
            image.save(referencePath);
            return ::testing::AssertionSuccess() << "wrote " << referencePath.toStdString();
        }
        return ::testing::AssertionFailure()
            << "no reference picture " << referencePath.toStdString();
    }
    // Antialiasing and blur rounding differ a little between machines; a changed layout does not
    // hide under this.
    const double share = differingShare(image, reference, 24);
    if (share <= 0.002)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
        << name.toStdString() << " differs from its reference in " << share * 100
        << "% of its pixels; see " << (outDir + QLatin1Char('/') + name).toStdString() << ".png";
}

} // namespace render_test
