#pragma once

#include <QSize>

class QPainter;

// What a capture renders: the one component mounted under a surface's boundary key. The service
// paints it synchronously into a premultiplied RGBA image of `captureSize()` at pixel ratio 1.
class CaptureBoundary {
public:
    virtual ~CaptureBoundary() = default;
    virtual QSize captureSize() const = 0;
    // The painter's device is cleared to transparent and sized captureSize().
    virtual void paintCapture(QPainter& painter) = 0;
};
