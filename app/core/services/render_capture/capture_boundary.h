#pragma once

#include <QByteArray>
#include <QRect>
#include <QSize>
#include <optional>

class QPainter;

// What a capture renders: the one component mounted under a surface's boundary key. The service
// paints it synchronously into a premultiplied ARGB32 image of `captureSize()` at pixel ratio 1.
class CaptureBoundary {
public:
    virtual ~CaptureBoundary() = default;
    virtual QSize captureSize() const = 0;
    // The painter's device is cleared to transparent (outside opaqueCaptureArea()) and sized
    // captureSize().
    virtual void paintCapture(QPainter& painter) = 0;
    // A number that changes whenever what paintCapture() draws may change. While it stays the
    // same, a capture hands out the frame it made last instead of painting it again. Without
    // one (nullopt) every capture paints.
    virtual std::optional<quint64> captureVersion() const { return std::nullopt; }
    // Pixels that paintCapture() covers with opaque paint before it draws anything else: the
    // service need not clear them first. Empty by default (every pixel is cleared).
    virtual QRect opaqueCaptureArea() const { return {}; }

    // The picture as a backdrop (named by a key) with a foreground over it (text, a placeholder),
    // which puts paint nowhere outside `foreground` (in capture pixels; empty when there is
    // none). Two pictures of one non-empty backdrop key differ only inside the union of their
    // foregrounds: a capture then paints and converts those rows alone. Without layers
    // (nullopt) every capture paints everything.
    struct Layers {
        QByteArray backdropKey;
        QRect foreground;
    };
    virtual std::optional<Layers> captureLayers() const { return std::nullopt; }
};
