#pragma once

namespace service {

class ApiRouter;
struct ServiceContext;

// The identity provider's authorization endpoint: the program's installation secret, the
// sign-in page with e-mail and password, and the change of a first password.
inline constexpr auto kInstallationSecretHeader = "X-Orlinde-Installation-Secret";
void registerSignInRoutes(ApiRouter& router, ServiceContext& context);

} // namespace service
