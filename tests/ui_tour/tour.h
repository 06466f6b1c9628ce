#pragma once

// The picture tour: every page in its states, light and dark, at 1600 and 599 px wide (the
// pages whose columns run short in between at 1280 and 1100 too), written as
// <page>-<state>-<light|dark>-<width>.png. A feature adds its scenes in a file of its own here (see
// profile_scenes.cpp). The tour's files are compiled together in batches, so the flag and the
// file's helpers take names no other scene file uses:
//
//   static const bool registeredProfile = addTourScenes({
//       {"profile", "green", [](TourStage& stage) {
//            stage.setQuotas({.secondsUsed = 600});
//            return stage.buildPage(AppPage::profile);
//        }},
//   });

#include "core/config/routes.h"

#include <QString>
#include <functional>
#include <optional>
#include <vector>

class FakeClock;
class LocalServiceFixture;
class ProviderContainer;
class QWidget;

// The signed-in user's quota figures as the service keeps them.
struct TourQuotas {
    qint64 secondsUsed = 0;
    qint64 secondsLimit = 43200;
    qint64 storageUsedBytes = 0;
    qint64 storageLimitBytes = 104857600;
    // ISO-8601 text as the service sends it; none: no period has started.
    std::optional<QString> periodStart = QStringLiteral("2025-06-01T09:00:00-05:00");
};

// What a scene works with: the program's container, signed in to the in-process service
// through its identity provider, the tour's fixed clock, and the window being photographed.
class TourStage {
public:
    ProviderContainer& container;
    LocalServiceFixture& service;
    FakeClock& clock;
    QWidget* window = nullptr;
    bool dark = false;
    int width = 0;

    // The registered page of a location, built as the root view builds it; throws when no
    // feature provides it or building it fails.
    QWidget* buildPage(AppPage page) const;
    // Stores the figures on the service and reloads the signed-in user from it; throws when the
    // reload does not bring them.
    void setQuotas(const TourQuotas& quotas) const;
};

struct TourScene {
    QString page;
    QString state;
    // Builds what fills the window (the stage lays it out); throws when it cannot.
    std::function<QWidget*(TourStage&)> build;
    // Runs once the window is shown (to open a dialog, say); may be empty.
    std::function<void(TourStage&)> shown = {};
};

// Adds scenes to the tour (from a static initialiser); returns true.
bool addTourScenes(std::vector<TourScene> scenes);
const std::vector<TourScene>& tourScenes();
