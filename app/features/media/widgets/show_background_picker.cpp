/*
 * Turns the callback of the background picker dialog into a value that a coroutine can await. The
 * dialog's answer is stored in a shared PickOutcome, whose signal wakes the waiting coroutine.
 */
#include "show_background_picker.h"

#include "features/media/widgets/background_picker_dialog.h"
#include "platform/state/provider_container.h"

#include <QCoroSignal>
#include <QPointer>
#include <memory>

namespace {

// The picker's answer, kept where the waiting coroutine can read it after the dialog is gone.
struct PickOutcome : QObject {
    Q_OBJECT
public:
    std::optional<PickedBackground> picked;
    bool finished = false;
signals:
    void done();
};

} // namespace

QCoro::Task<std::optional<PickedBackground>> showBackgroundPicker(QWidget* context)
{
    ProviderContainer* container = ProviderContainer::global();
    if (!context || !container)
        co_return std::nullopt;
    co_return co_await showBackgroundPicker(context, *container);
}

QCoro::Task<std::optional<PickedBackground>> showBackgroundPicker(
    QWidget* context, ProviderContainer& container)
{
    if (!context)
        co_return std::nullopt;
    // Shared by this coroutine and the dialog's callback, so it lives until both have let go of
    // it.
    auto outcome = std::make_shared<PickOutcome>();
    BackgroundPickerDialog::open(
        context, container, [outcome](std::optional<PickedBackground> picked) {
            // The answer is stored before the signal, because the coroutine reads it once woken.
            outcome->picked = std::move(picked);
            outcome->finished = true;
            emit outcome->done();
        });
    // If the callback has already run inside open(), done() is past and waiting for it would never
    // end.
    if (!outcome->finished)
        co_await qCoro(outcome.get(), &PickOutcome::done);
    co_return outcome->picked;
}

#include "show_background_picker.moc"
