#include "ndi_feeder_frames.h"

#include "features/ndi/render/premultiplied_blend.h"
#include "features/ndi/services/ndi_feeder_worker.h"
#include "platform/ndi/ndi_runtime.h"
#include "platform/video/mpv_api.h"

#include <cstdlib>
#include <cstring>
#include <new>

using namespace ndi_feeder;

namespace {

// One zeroed buffer, aligned for vector loads.
struct PixelBuffer {
    PixelBuffer()
        : bytes(static_cast<uchar*>(std::aligned_alloc(64, size_t(kFrameBytes))))
    {
        if (!bytes)
            throw std::bad_alloc();
        std::memset(bytes, 0, size_t(kFrameBytes));
    }
    ~PixelBuffer() { std::free(bytes); }
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    uchar* bytes;
};

} // namespace

struct NdiFeederFrames::Buffers {
    PixelBuffer video;
    PixelBuffer dim;
    PixelBuffer text;
    PixelBuffer overlay;
    PixelBuffer composite;
};

NdiFeederFrames::NdiFeederFrames()
    : m_buffers(std::make_unique<Buffers>())
    , m_descriptor(std::make_unique<NdiVideoFrameV2T>())
{ }

NdiFeederFrames::~NdiFeederFrames() = default;

void NdiFeederFrames::fillDim(int dimPct)
{
    fillDimLayer(m_buffers->dim.bytes, kFramePixels, dimPct);
}

bool NdiFeederFrames::setText(const QByteArray& rgba)
{
    if (rgba.size() != kFrameBytes)
        return false;
    std::memcpy(m_buffers->text.bytes, rgba.constData(), size_t(kFrameBytes));
    m_hasText = true;
    return true;
}

void NdiFeederFrames::recomposeOverlay()
{
    if (m_hasText)
        blendPremultipliedOver(
            m_buffers->text.bytes, m_buffers->dim.bytes, m_buffers->overlay.bytes, kFramePixels);
    else
        std::memcpy(m_buffers->overlay.bytes, m_buffers->dim.bytes, size_t(kFrameBytes));
}

int NdiFeederFrames::renderSw(const MpvApi& api, mpv_render_context* context)
{
    int size[2] = {kFrameWidth, kFrameHeight};
    size_t stride = size_t(kFrameStrideBytes);
    int noBlocking = 0;
    mpv_render_param params[] = {
        {MPV_RENDER_PARAM_SW_SIZE, size},
        {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>("rgb0")},
        {MPV_RENDER_PARAM_SW_STRIDE, &stride},
        {MPV_RENDER_PARAM_SW_POINTER, m_buffers->video.bytes},
        {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &noBlocking},
        {MPV_RENDER_PARAM_INVALID, nullptr},
    };
    return api.renderContextRender(context, params);
}

const uchar* NdiFeederFrames::compose(bool background)
{
    if (!background)
        return m_buffers->video.bytes;
    blendPremultipliedOver(
        m_buffers->overlay.bytes, m_buffers->video.bytes, m_buffers->composite.bytes, kFramePixels);
    return m_buffers->composite.bytes;
}

void NdiFeederFrames::send(const NdiBindings& ndi, void* instance, const uchar* pixels)
{
    NdiVideoFrameV2T& frame = *m_descriptor;
    frame = NdiVideoFrameV2T {};
    frame.width = kFrameWidth;
    frame.height = kFrameHeight;
    frame.fourCc = ndi_abi::kFourCcRgbx;
    frame.frameRateNumerator = 30;
    frame.frameRateDenominator = 1;
    frame.pictureAspectRatio = 0.0f;
    frame.frameFormat = ndi_abi::kFrameFormatProgressive;
    frame.timecode = ndi_abi::kTimecodeSynthesize;
    frame.data = const_cast<uchar*>(pixels);
    frame.lineStrideBytes = kFrameStrideBytes;
    frame.metadata = nullptr;
    frame.timestamp = 0;
    ndi.sendVideo(instance, &frame);
}

const uchar* NdiFeederFrames::video() const
{
    return m_buffers->video.bytes;
}

const uchar* NdiFeederFrames::overlay() const
{
    return m_buffers->overlay.bytes;
}
