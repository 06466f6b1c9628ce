#pragma once

#include "core/json/ordered_json.h"
#include "features/studio/models/studio_models.h"

#include <QJsonValue>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

// What the studio keeps for the run: the selection, the tab, the devotional length and every
// generation received, with the requests in flight and the last failure, all by signature.
struct StudioState {
    static constexpr int kMinDevoDays = 1;
    static constexpr int kMaxDevoDays = 7;

    // In the order of selection, each id once.
    QStringList selectedSessionIds;
    StudioPanel activeTab = StudioPanel::quotes;
    int devoDays = kMaxDevoDays;
    QMap<QString, StudioGeneration> generationsBySignature;
    QSet<QString> inFlight;
    QMap<QString, QString> errors;

    // "slug|a,b": the ids sorted by their UTF-16 code units (not by locale, so every device
    // agrees) and joined with commas. Params are not part of it.
    static QString signatureFor(StudioPanel panel, const QStringList& ids);

    bool operator==(const StudioState&) const = default;
};

// The two split ratios of the studio page; the member "studio" of the preferences document.
struct StudioLayoutState {
    static constexpr double kMinRatio = 0.15;
    static constexpr double kMaxRatio = 0.85;

    double split = 1.0 / 3.0;
    double qaSplit = 0.5;

    // {"split": split, "qaSplit": qaSplit}
    OrderedJson toJson() const;
    // A state only when both members are numbers within 0.15 .. 0.85; nothing otherwise, and the
    // caller falls back to the defaults for both.
    static std::optional<StudioLayoutState> tryParse(const QJsonValue& value);
    static double clampRatio(double value);

    bool operator==(const StudioLayoutState&) const = default;
};
