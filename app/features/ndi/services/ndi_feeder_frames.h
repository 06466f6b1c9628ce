#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <memory>
#include <mpv/render.h>

struct MpvApi;
struct NdiBindings;
struct NdiVideoFrameV2T;

// The NDI video feeder's pixel memory and the steps of one frame. Five 1920 × 1080 × 4 buffers
// (the rendered video, the dim layer, the live text, the text over the dim, and the composite
// of that over the video) and one frame descriptor, all allocated once and zeroed; nothing is
// allocated per frame. Used on the feeder's worker thread only.
class NdiFeederFrames {
public:
    NdiFeederFrames();
    ~NdiFeederFrames();
    NdiFeederFrames(const NdiFeederFrames&) = delete;
    NdiFeederFrames& operator=(const NdiFeederFrames&) = delete;

    // Black at the dim percentage's alpha (clamped to 0…100) in every pixel.
    void fillDim(int dimPct);
    // Takes a live text frame of exactly 1920 × 1080 premultiplied RGBA pixels; anything else
    // is ignored (false).
    bool setText(const QByteArray& rgba);
    // The overlay: the text over the dim layer once a text frame has arrived, else the dim
    // layer alone.
    void recomposeOverlay();

    // Renders the video's current picture into the video buffer with libmpv's software
    // renderer ("rgb0", never waiting for the frame's display time); libmpv's result.
    int renderSw(const MpvApi& api, mpv_render_context* context);
    // The pixels to send: for a background video the overlay blended over the video into the
    // composite, else the video as rendered.
    const uchar* compose(bool background);
    // Sends 1920 × 1080 pixels as RGBX (the receiver ignores the fourth byte) and returns when
    // the runtime has taken them.
    void send(const NdiBindings& ndi, void* instance, const uchar* pixels);

    const uchar* video() const;
    const uchar* overlay() const;

private:
    struct Buffers;
    std::unique_ptr<Buffers> m_buffers;
    std::unique_ptr<NdiVideoFrameV2T> m_descriptor;
    bool m_hasText = false;
};
