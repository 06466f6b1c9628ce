#pragma once

#include <QString>
#include <QtGlobal>

// One extended display as the executable lists it. `id` keys every per-display call on the
// casting channel; the position and visible size are in desktop points as the executable
// reports them.
struct DisplayInfo {
    QString id;
    QString name;
    int widthPx = 0;
    int heightPx = 0;
    double x = 0;
    double y = 0;
    double visibleWidth = 0;
    double visibleHeight = 0;
    bool isPrimary = false;

    // "1920×1080".
    QString resolutionLabel() const;

    bool operator==(const DisplayInfo&) const = default;
};

size_t qHash(const DisplayInfo& display, size_t seed = 0) noexcept;
