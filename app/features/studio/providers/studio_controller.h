#pragma once

#include "features/studio/models/studio_state.h"
#include "platform/state/notifier.h"

#include <QCoroTask>
#include <optional>

class StudioRepository;

// The studio's state for the whole run; it does not depend on the signed-in user, and leaving
// the page keeps the selection, the tab and every generation.
class StudioController : public Notifier<StudioState> {
    Q_OBJECT
public:
    explicit StudioController(Ref& ref);

    // Nothing while no transcript is selected; else what is stored for the current selection,
    // whatever its status.
    std::optional<StudioGeneration> generationFor(StudioPanel panel) const;
    bool isInFlight(StudioPanel panel) const;
    std::optional<QString> errorFor(StudioPanel panel) const;

    void setActiveTab(StudioPanel panel);
    void toggleSession(const QString& id);
    // Clamped to 1 .. 7.
    void setDevoDays(int days);

    // Asks the service for the panel's material for the current selection, unless a request
    // for it is running or a complete one is stored. Finishes when the request has; never
    // throws: a failure is kept under the request's signature.
    QCoro::Task<void> generate(StudioPanel panel);

private:
    std::optional<QString> currentSignature(StudioPanel panel) const;

    StudioRepository& m_repository;
};

extern const NotifierProvider<StudioController> studioControllerProvider;
