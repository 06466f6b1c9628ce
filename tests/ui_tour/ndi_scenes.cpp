#include "core/async/clock.h"
#include "core/ui/orlinde_tooltip.h"
#include "core/ui/panel_card.h"
#include "features/ndi/providers/ndi_notifier.h"
#include "features/ndi/providers/ndi_providers.h"
#include "features/ndi/services/ndi_sender.h"
#include "features/ndi/widgets/ndi_toggle_button.h"
#include "fixtures/fake_ndi/fake_ndi_control.h"
#include "platform/ndi/ndi_runtime.h"
#include "platform/state/ref.h"
#include "support/task_runner.h"
#include "tour.h"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <stdexcept>

// The NDI switch in its three looks (off, on, failed), in a panel header as the go-live panel
// will hold it, with the tooltip the operator sees on hover.

namespace {

enum class Runtime { none, fake, program };

// Which runtime the tour's sender loads: the fake to show NDI on, the program's own list (where
// no runtime is installed) to show the failure.
void useRuntime(TourStage& stage, Runtime runtime)
{
    static Runtime current = Runtime::none;
    if (current == runtime)
        return;
    current = runtime;
    stage.container.overrideWith(ndiSenderProvider, [runtime](Ref& ref) {
        static NdiRuntimeLoader fakeLoader({FakeNdiControl::libraryPath()});
        auto sender = std::make_unique<NdiSender>(
            runtime == Runtime::fake ? fakeLoader : NdiRuntimeLoader::shared(),
            ref.read(clockProvider));
        NdiSender* raw = sender.get();
        ref.onDispose([raw] { raw->dispose(); });
        return sender;
    });
}

QWidget* panelWithButton(TourStage& stage)
{
    auto* root = new QWidget;
    auto* layout = new QVBoxLayout(root);
    layout->setContentsMargins(24, 24, 24, 24);
    auto* button = new NdiToggleButton(stage.container, stage.dark);
    auto* card = new PanelCard({.title = QStringLiteral("Live"),
        .trailing = button,
        .child = placeholderText(QStringLiteral("The live monitor sits here."), stage.dark),
        .isDark = stage.dark,
        .headerHeight = 44});
    card->setFixedSize(std::min(520, stage.width - 48), 300);
    layout->addWidget(card, 0, Qt::AlignLeft | Qt::AlignTop);
    layout->addStretch();
    return root;
}

// The hover tooltip, drawn inside the window under the button (a real one is a window of its
// own, which the tour's photograph would not show).
void showTooltip(TourStage& stage)
{
    auto* button = stage.window->findChild<NdiToggleButton*>();
    if (!button)
        throw std::runtime_error("no NDI button");
    auto* card = new TooltipPopup(button->currentTooltip(), 320, stage.dark);
    card->setParent(stage.window, Qt::Widget);
    card->adjustSize();
    const QPoint below = button->mapTo(stage.window, QPoint(button->width() / 2, button->height()));
    const int x = std::clamp(
        below.x() - card->width() / 2, 0, std::max(0, stage.window->width() - card->width()));
    card->move(x, below.y() + 4);
    card->show();
    card->raise();
}

NdiNotifier& ndi(TourStage& stage)
{
    return stage.container.read(ndiNotifierProvider);
}

const bool registeredNdi = addTourScenes({
    {"ndi-button", "off",
        [](TourStage& stage) {
            runTask(ndi(stage).stopBroadcast());
            return panelWithButton(stage);
        },
        showTooltip},
    {"ndi-button", "on",
        [](TourStage& stage) {
            useRuntime(stage, Runtime::fake);
            runTask(ndi(stage).startBroadcast());
            if (!ndi(stage).state().isActive)
                throw std::runtime_error("NDI did not start on the fake runtime");
            return panelWithButton(stage);
        },
        showTooltip},
    {"ndi-button", "failed",
        [](TourStage& stage) {
            runTask(ndi(stage).stopBroadcast());
            useRuntime(stage, Runtime::program);
            runTask(ndi(stage).startBroadcast());
            if (!ndi(stage).state().lastError)
                throw std::runtime_error("NDI did not fail without a runtime");
            return panelWithButton(stage);
        },
        showTooltip},
});

} // namespace
