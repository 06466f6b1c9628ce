/*
 * Keeps the studio's selection, tab and results in one state value, and runs the requests that
 * fill it. Results, errors and running requests are keyed by a signature made from a panel and the
 * selected ids, so the getters look up whatever belongs to the present selection. Changes go
 * through a copy of the state passed to setState.
 */
#include "features/studio/providers/studio_controller.h"

#include "core/async/async.h"
#include "features/studio/data/studio_repository.h"
#include "platform/state/ref.h"

#include <QPointer>

StudioController::StudioController(Ref& ref)
    : Notifier(ref, StudioState {})
    , m_repository(ref.read(studioRepositoryProvider))
{ }

// Without a selection there is no key, so the three getters that call this report nothing instead
// of looking up an entry for an empty list.
std::optional<QString> StudioController::currentSignature(StudioPanel panel) const
{
    if (state().selectedSessionIds.isEmpty())
        return std::nullopt;
    return StudioState::signatureFor(panel, state().selectedSessionIds);
}

std::optional<StudioGeneration> StudioController::generationFor(StudioPanel panel) const
{
    const auto signature = currentSignature(panel);
    if (!signature)
        return std::nullopt;
    const auto it = state().generationsBySignature.constFind(*signature);
    if (it == state().generationsBySignature.constEnd())
        return std::nullopt;
    return *it;
}

bool StudioController::isInFlight(StudioPanel panel) const
{
    const auto signature = currentSignature(panel);
    return signature && state().inFlight.contains(*signature);
}

std::optional<QString> StudioController::errorFor(StudioPanel panel) const
{
    const auto signature = currentSignature(panel);
    if (!signature)
        return std::nullopt;
    const auto it = state().errors.constFind(*signature);
    if (it == state().errors.constEnd())
        return std::nullopt;
    return *it;
}

void StudioController::setActiveTab(StudioPanel panel)
{
    if (state().activeTab == panel)
        return;
    StudioState next = state();
    next.activeTab = panel;
    setState(std::move(next));
}

// removeOne reports whether the id was there; if not, it is appended, so the list keeps the order
// of picking.
void StudioController::toggleSession(const QString& id)
{
    StudioState next = state();
    if (!next.selectedSessionIds.removeOne(id))
        next.selectedSessionIds.append(id);
    setState(std::move(next));
}

void StudioController::setDevoDays(int days)
{
    // Clamping comes before the comparison: asking for 9 while 7 is stored changes nothing and
    // sets no state.
    const int clamped = std::clamp(days, StudioState::kMinDevoDays, StudioState::kMaxDevoDays);
    if (clamped == state().devoDays)
        return;
    StudioState next = state();
    next.devoDays = clamped;
    setState(std::move(next));
}

QCoro::Task<void> StudioController::generate(StudioPanel panel)
{
    const QStringList ids = state().selectedSessionIds;
    if (ids.isEmpty())
        co_return;
    // Ids and signature are fixed before the wait, so the reply is filed under the selection it
    // was asked for, even if the user picks others meanwhile.
    const QString signature = StudioState::signatureFor(panel, ids);
    if (state().inFlight.contains(signature))
        co_return;
    // A stored generation that is not complete does not stop here and is requested again.
    if (const auto it = state().generationsBySignature.constFind(signature);
        it != state().generationsBySignature.constEnd() && it->isComplete()) {
        co_return;
    }
    std::optional<StudioParams> params;
    if (panel == StudioPanel::devotional)
        params = StudioParams {{QStringLiteral("days"), state().devoDays}};

    // Marked as running before the first suspension, so a second call for the same signature
    // returns early. The old error goes at the same time.
    StudioState started = state();
    started.inFlight.insert(signature);
    started.errors.remove(signature);
    setState(std::move(started));

    QPointer<StudioController> self(this);
    std::optional<StudioGeneration> generation;
    QString failure;
    try {
        generation = co_await m_repository.generate(panel, std::move(params), ids);
    } catch (...) {
        failure = describeException(std::current_exception());
    }
    // The controller may be destroyed during the wait; state() must not be touched before this
    // check.
    if (!self)
        co_return;
    // Merged into the state as it is now: other requests and selections moved on meanwhile.
    StudioState finished = state();
    finished.inFlight.remove(signature);
    if (generation)
        finished.generationsBySignature.insert(signature, std::move(*generation));
    else
        finished.errors.insert(signature, failure);
    setState(std::move(finished));
}

const NotifierProvider<StudioController> studioControllerProvider {
    "studioControllerProvider", [](Ref& ref) { return std::make_unique<StudioController>(ref); }};
