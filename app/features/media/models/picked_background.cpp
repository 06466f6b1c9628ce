#include "picked_background.h"

DisplaySettings applyPickedBackground(
    const DisplaySettings& settings, const PickedBackground& picked)
{
    DisplaySettings next = settings;
    if (picked.kind == PickedBackground::Kind::video) {
        if (picked.path.isEmpty())
            return settings;
        next.bgMode = BackgroundMode::video;
        next.bgVideoPath = picked.path;
        next.bgVideoPosterPath = picked.posterPath.value_or(QString());
        next.bgVideoDimPct = picked.dimPct;
        return next;
    }
    if (picked.path.isEmpty())
        return settings;
    next.bgMode = BackgroundMode::image;
    next.bgImageUrl = picked.path;
    if (picked.fit)
        next.bgFitMode = *picked.fit;
    return next;
}
