/*
 * Asks the admin repository, built on the shared API client, for the system information and offers
 * the answer as an asynchronous provider.
 */
#include "features/admin/providers/admin_system_info.h"

#include "core/services/api_client_provider.h"
#include "features/admin/data/admin_repository.h"

namespace {

QCoro::Task<SystemInfo> loadSystemInfo(Ref& ref)
{
    AdminRepository repository(ref.read(apiClientProvider));
    co_return co_await repository.getSystem();
}

} // namespace

const AsyncProvider<SystemInfo> adminSystemInfoProvider {
    "adminSystemInfoProvider", asyncRecipe(&loadSystemInfo)};
