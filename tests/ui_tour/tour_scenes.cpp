/*
 * Keeps one list of tour scenes, which scene files fill through addTourScenes and a reader gets
 * through tourScenes. It also gives a stage two helpers for preparing a scene: one builds a
 * feature's page, the other gives the signed-in user chosen quota figures. Both helpers throw
 * std::runtime_error when they can't deliver.
 */
#include "core/ui/page_registry.h"
#include "features/auth/providers/auth_providers.h"
#include "fixtures/local_service_fixture.h"
#include "platform/state/provider_container.h"
#include "service/store/service_store.h"
#include "support/task_runner.h"
#include "tour.h"

#include <stdexcept>

namespace {

std::vector<TourScene>& scenes()
{
    // A function-local static is built on the first call, so a scene file may register during
    // static initialisation whatever order the files are initialised in.
    static std::vector<TourScene> list;
    return list;
}

} // namespace

bool addTourScenes(std::vector<TourScene> added)
{
    for (TourScene& scene : added)
        scenes().push_back(std::move(scene));
    // The result lets a namespace-scope constant be initialised by the call, which is how scenes
    // get registered.
    return true;
}

const std::vector<TourScene>& tourScenes()
{
    return scenes();
}

QWidget* TourStage::buildPage(AppPage page) const
{
    const auto factories = pageFactories(featurePagesModules());
    const auto factory = factories.find(page);
    if (factory == factories.end())
        throw std::runtime_error("no feature provides the page " + pageName(page).toStdString());
    QWidget* widget = factory->second(container, window);
    if (!widget)
        throw std::runtime_error("the page " + pageName(page).toStdString() + " was not built");
    return widget;
}

void TourStage::setQuotas(const TourQuotas& quotas) const
{
    AuthNotifier& auth = container.read(authNotifierProvider);
    if (!auth.state().user)
        throw std::runtime_error("nobody is signed in");
    service.localService().store().database().execute(
        QStringLiteral("UPDATE users SET monthly_seconds_used = ?, monthly_seconds_limit = ?, "
                       "image_storage_used_bytes = ?, image_storage_limit_bytes = ?, "
                       "current_period_start = ? WHERE id = ?"),
        quotas.secondsUsed, quotas.secondsLimit, quotas.storageUsedBytes, quotas.storageLimitBytes,
        quotas.periodStart, service.user().id);
    // The UPDATE went straight to the service's table, so the notifier holds the old figures until
    // this refresh has finished.
    runTask(auth.refreshUser());
    const auto& user = auth.state().user;
    if (!user || user->monthlySecondsUsed != quotas.secondsUsed
        || user->imageStorageUsedBytes != quotas.storageUsedBytes
        || user->currentPeriodStart.has_value() != quotas.periodStart.has_value())
        throw std::runtime_error("the signed-in user did not take the new figures");
}
