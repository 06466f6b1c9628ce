/*
 * Builds the process's ApiClient from the configured base address and the clock that clockProvider
 * supplies.
 */
#include "api_client_provider.h"

#include "core/async/clock.h"
#include "core/config/app_settings.h"
#include "platform/state/ref.h"

const ObjectProvider<ApiClient> apiClientProvider {
    "apiClientProvider", [](Ref& ref) {
        return std::make_unique<ApiClient>(AppSettings::apiBaseUrl(), ref.read(clockProvider));
    }};
