#include "api_client_provider.h"

#include "core/config/app_settings.h"

const ObjectProvider<ApiClient> apiClientProvider {"apiClientProvider",
    [](Ref&) { return std::make_unique<ApiClient>(AppSettings::apiBaseUrl()); }};
