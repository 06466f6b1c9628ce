#include "support/bench_console.h"

#include "core/style/app_theme.h"
#include "core/ui/app_theme_applier.h"
#include "features/auth/providers/auth_providers.h"
#include "features/presenter/pages/presenter_page.h"
#include "platform/credentials/in_memory_secure_store.h"
#include "platform/state/ref.h"

#include <QApplication>
#include <QVBoxLayout>

void prepareSignedOutConsole(ProviderContainer& container)
{
    container.overrideWith(secureStoreProvider, [](Ref&) -> std::unique_ptr<SecureStore> {
        return std::make_unique<InMemorySecureStore>();
    });
    AppThemeApplier::apply(*qApp, AppTheme::dark());
}

void settleEvents()
{
    for (int turn = 0; turn < 10; ++turn) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

void showAtBenchSize(QWidget& window)
{
    window.resize(1600, 1000);
    window.show();
    settleEvents();
}

PresenterBenchWindow::PresenterBenchWindow()
{
    prepareSignedOutConsole(container);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    page = new PresenterPage(container, &window);
    layout->addWidget(page);
    showAtBenchSize(window);
}
