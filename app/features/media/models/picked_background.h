#pragma once

#include "features/display_settings/models/display_settings.h"

#include <QString>
#include <optional>

// What the background picker hands back: a video (path, optional poster, dim percentage) or an
// image (address and, when it names one, its fit).
struct PickedBackground {
    enum class Kind { image, video };
    Kind kind = Kind::image;
    QString path;
    std::optional<QString> posterPath;
    int dimPct = 35;
    std::optional<BgFitMode> fit;

    bool operator==(const PickedBackground&) const = default;
};

// The settings with the picked background: a video gives mode video with its path, poster (or
// empty) and dim percentage; an image with a non-empty address gives mode image with that
// address and its fit (the old fit when it names none); anything else changes nothing.
DisplaySettings applyPickedBackground(
    const DisplaySettings& settings, const PickedBackground& picked);
