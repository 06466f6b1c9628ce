/*
 * Supplies the table that pairs each page of the sign-in feature with a factory for its widget;
 * each factory passes on the parent it receives.
 */
#include "core/ui/page_registry.h"
#include "features/auth/pages/login_page.h"
#include "features/auth/pages/placeholder_pages.h"
#include "features/auth/pages/splash_page.h"

namespace features::auth {

const FeaturePages& pagesModule()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const FeaturePages module {
        .name = QStringLiteral("auth"),
        .pages = {
            {AppPage::splash,
                [](ProviderContainer&, QWidget* parent) -> QWidget* {
                    return new SplashPage(parent);
                }},
            {AppPage::login,
                [](ProviderContainer& container, QWidget* parent) -> QWidget* {
                    return new LoginPage(container, parent);
                }},
            {AppPage::signup, makeSignupPage},
            {AppPage::forgotPassword, makeForgotPasswordPage},
            {AppPage::resetPassword, makeResetPasswordPage},
        },
    };
    return module;
}

} // namespace features::auth
