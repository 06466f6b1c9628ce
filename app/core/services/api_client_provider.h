#pragma once

#include "core/services/api_client.h"
#include "platform/state/provider.h"

// The one client of the process, built on first use with the base address from the settings.
// It is never rebuilt, not even at sign-out: sign-in only changes its token.
extern const ObjectProvider<ApiClient> apiClientProvider;
