#include "ndi_sender.h"

#include "features/ndi/services/ndi_errors.h"
#include "features/ndi/services/straight_alpha.h"
#include "platform/ndi/ndi_runtime.h"

#include <QCoroTask>
#include <climits>

NdiSender::NdiSender(NdiRuntimeLoader& loader, Clock& clock)
    : m_loader(loader)
    , m_clock(clock)
{ }

NdiSender::~NdiSender()
{
    dispose();
}

QStringList NdiSender::candidateNames(qint64 wallMs)
{
    const QString base = QString::fromLatin1(kSourceName);
    QStringList names {base};
    for (int number = 2; number <= 5; ++number)
        names << base + QStringLiteral(" (#%1)").arg(number);
    names << base + QStringLiteral(" (%1)").arg(wallMs / 1000);
    return names;
}

QCoro::Task<void> NdiSender::start()
{
    startNow();
    co_return;
}

void NdiSender::startNow()
{
    if (m_instance)
        return;
    std::shared_ptr<const NdiBindings> bindings = m_loader.tryLoad();
    if (!bindings)
        throw NdiStateError(QStringLiteral("libndi.so could not be loaded. Last attempt: ")
            + m_loader.lastFailure());
    m_bindings = std::move(bindings);

    // A runtime left initialised by an earlier start (or another user in the process) is
    // brought down first, so every start meets a freshly initialised runtime.
    m_bindings->destroy();
    m_initialised = false;
    if (!m_bindings->initialize())
        throw NdiStateError(QStringLiteral("NDIlib_initialize() returned false. This usually "
                                           "means the CPU does not support the NDI runtime."));
    m_initialised = true;

    for (const QString& name : candidateNames(m_clock.wallMs())) {
        const QByteArray utf8 = name.toUtf8();
        NdiSendCreateT settings {};
        settings.sourceName = utf8.constData();
        settings.groups = nullptr;
        settings.clockVideo = true;
        settings.clockAudio = false;
        void* created = m_bindings->sendCreate(&settings);
        if (!created)
            continue;
        // The deleter keeps the bindings (and with them the library) for as long as any holder
        // of the instance lives.
        m_instance = std::shared_ptr<void>(
            created, [bindings = m_bindings](void* instance) { bindings->sendDestroy(instance); });
        m_activeName = name;
        return;
    }
    throw NdiStateError(QStringLiteral(
        "NDIlib_send_create returned null even with timestamp-suffixed fallback. libndi may be "
        "unable to bind a port (port exhaustion or kernel state corruption); fully quit Orlinde "
        "+ relaunch."));
}

void NdiSender::sendFrame(const QByteArray& bgra, int height, int width)
{
    // Checked before anything else, in 64 bits: a stride must fit the descriptor's 32 bits and
    // the product may not wrap.
    if (width <= 0 || height <= 0 || width > INT_MAX / 4)
        throw NdiArgumentError(
            QStringLiteral("frame size %1x%2 is out of range").arg(width).arg(height));
    const qint64 expected = qint64(width) * qint64(height) * 4;
    if (qint64(bgra.size()) != expected)
        throw NdiArgumentError(QStringLiteral("bytesRgba length %1 != %2 for %3x%4")
                                   .arg(bgra.size())
                                   .arg(expected)
                                   .arg(width)
                                   .arg(height));
    if (!m_instance || !m_bindings)
        return;

    if (!m_buffer || m_bufferSizeBytes != expected) {
        m_buffer.reset();
        m_buffer = std::make_unique_for_overwrite<uchar[]>(size_t(expected));
        m_bufferSizeBytes = qsizetype(expected);
        ++m_bufferAllocations;
    }
    // The capture's colour is premultiplied; the runtime's BGRA is straight. The runtime takes
    // the capture's byte order, so no byte moves.
    copyAsStraightAlpha(
        reinterpret_cast<const uchar*>(bgra.constData()), m_buffer.get(), qsizetype(expected / 4));

    NdiVideoFrameV2T frame {};
    frame.width = width;
    frame.height = height;
    frame.fourCc = ndi_abi::kFourCcBgra;
    frame.frameRateNumerator = 30;
    frame.frameRateDenominator = 1;
    frame.pictureAspectRatio = 0.0f;
    frame.frameFormat = ndi_abi::kFrameFormatProgressive;
    frame.timecode = ndi_abi::kTimecodeSynthesize;
    frame.data = m_buffer.get();
    frame.lineStrideBytes = width * 4;
    frame.metadata = nullptr;
    frame.timestamp = 0;
    // Synchronous: the buffer is free again as soon as this returns.
    m_bindings->sendVideo(m_instance.get(), &frame);
}

QCoro::Task<void> NdiSender::stop()
{
    stopNow();
    co_return;
}

void NdiSender::stopNow()
{
    m_instance.reset();
    m_buffer.reset();
    m_bufferSizeBytes = 0;
    m_activeName.reset();
}

void NdiSender::dispose()
{
    stopNow();
    if (m_bindings && m_initialised) {
        m_bindings->destroy();
        m_initialised = false;
    }
    m_bindings.reset();
}
