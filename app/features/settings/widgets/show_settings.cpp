/*
 * Opens the settings window and lets a coroutine wait until it closes.
 */
#include "features/settings/widgets/show_settings.h"

#include "features/settings/widgets/settings_modal.h"
#include "platform/state/provider_container.h"

#include <QCoroSignal>
#include <QPointer>

QCoro::Task<void> showSettings(QWidget* context, bool autoOpenBgColorPicker)
{
    ProviderContainer* container = ProviderContainer::global();
    if (!context || !container)
        co_return;
    QPointer<SettingsModal> modal = SettingsModal::open(context, *container, autoOpenBgColorPicker);
    // The signal is emitted once, so waiting on a window that has already closed would never
    // finish.
    if (!modal || modal->isClosed())
        co_return;
    co_await qCoro(modal.data(), &SettingsModal::closed);
}
