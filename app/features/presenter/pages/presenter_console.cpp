#include "features/presenter/pages/presenter_console.h"

#include "core/ui/panel_card.h"
#include "core/ui/resize_grips.h"
#include "core/ui/text_scale.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/presenter/providers/presenter_layout.h"
#include "features/presenter/widgets/bottom_tabs_panel.h"
#include "features/presenter/widgets/deck_panel.h"
#include "features/presenter/widgets/go_live_panel.h"
#include "features/presenter/widgets/preview_panel.h"
#include "features/presenter/widgets/resizable_column.h"
#include "features/songs/providers/song_chunk_slots.h"
#include "features/songs/providers/songs_panel_providers.h"
#include "features/stage/providers/stage_controller.h"
#include "features/transcription/providers/session_usage_notifier.h"
#include "features/transcription/providers/transcription_controller.h"
#include "features/transcription/widgets/detections_panel.h"
#include "features/transcription/widgets/live_transcript_panel.h"
#include "features/transcription/widgets/usage_banner.h"
#include "features/verses/providers/verses_controller.h"

#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

using namespace PresenterColumns;

namespace {

// Rounded edges of a run of widths starting at `left`, so neighbours share their edge.
int edge(double x)
{
    return int(std::lround(x));
}

} // namespace

// ---- PresenterRightGroup ----

PresenterRightGroup::PresenterRightGroup(
    ProviderContainer& container, Params params, QWidget* parent)
    : QWidget(parent)
    , m_params(std::move(params))
{
    const bool dark = m_params.isDark;
    m_deck = new DeckPanel(container, dark);
    m_deckBox = new ScaledText(m_deck, this);
    m_deckPreviewGrip = new ColumnSplitGrip(
        {.isDark = dark, .onDrag = m_params.onDeckPreviewDrag, .onEnd = m_params.onResizeEnd},
        this);
    m_preview = new PreviewPanel(container, dark, this);
    m_previewLiveGrip = new ColumnSplitGrip(
        {.isDark = dark, .onDrag = m_params.onPreviewLiveDrag, .onEnd = m_params.onResizeEnd},
        this);
    ProviderContainer* owner = &container;
    m_live = new GoLivePanel(container,
        {.isDark = dark,
            .onLiveBgChanged
            = [owner](LiveBg value) { owner->read(versesControllerProvider).setLiveBg(value); }},
        this);
    m_splitGrip = new HorizontalResizeGrip({
                                               .isDark = dark,
                                               .onDrag =
                                                   [this](double dy) {
                                                       m_dragRatio = PresenterColumns::dragRatio(
                                                           height(), m_topHeight, dy);
                                                       place();
                                                   },
                                               .onEnd =
                                                   [this] {
                                                       if (!m_dragRatio)
                                                           return;
                                                       const double ratio = *m_dragRatio;
                                                       if (m_params.onSplitChanged)
                                                           m_params.onSplitChanged(ratio);
                                                       m_dragRatio.reset();
                                                       place();
                                                   },
                                           },
        this);
    m_bottomTabs = new BottomTabsPanel(container, dark);
    m_bottomBox = new ScaledText(m_bottomTabs, this);
}

void PresenterRightGroup::setColumnWidths(double deck, double preview, double live)
{
    const std::array<double, 3> next {deck, preview, live};
    if (next == m_widths)
        return;
    m_widths = next;
    place();
}

void PresenterRightGroup::setSplit(double split)
{
    if (split == m_params.split)
        return;
    m_params.split = split;
    place();
}

void PresenterRightGroup::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void PresenterRightGroup::place()
{
    m_topHeight = PresenterColumns::topHeight(height(), m_dragRatio.value_or(m_params.split));
    const int top = std::clamp(
        int(std::lround(m_topHeight)), 0, std::max(0, height() - ResizeGrip::kThickness));
    const double grip = kGripWidth;
    double x = 0;
    const auto column = [&](QWidget* widget, double w) {
        const int left = edge(x);
        x += w;
        widget->setGeometry(left, 0, std::max(0, edge(x) - left), top);
    };
    column(m_deckBox, m_widths[0]);
    column(m_deckPreviewGrip, grip);
    column(m_preview, m_widths[1]);
    column(m_previewLiveGrip, grip);
    // The go-live panel takes what rounding left, so the row always ends at the group's edge.
    m_live->setGeometry(edge(x), 0, std::max(0, width() - edge(x)), top);
    m_splitGrip->setGeometry(0, top, width(), ResizeGrip::kThickness);
    const int below = top + ResizeGrip::kThickness;
    m_bottomBox->setGeometry(0, below, width(), std::max(0, height() - below));
}

// ---- PresenterCanvas ----

PresenterCanvas::PresenterCanvas(ProviderContainer& container, bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_layout(container.read(presenterLayoutProvider).state())
{
    setObjectName(QStringLiteral("presenterCanvas"));
    setMinimumSize(kMinWidth, kMinHeight);

    m_column = new ResizableColumn({
        .isDark = isDark,
        .top = new LiveTranscriptPanel(container, isDark),
        .bottom = new DetectionsPanel(container, isDark),
        .split = m_layout.colSplit[0],
        .onSplitChanged
        = [this](double ratio) { m_container.read(presenterLayoutProvider).setColSplit(0, ratio); },
    });
    m_columnBox = new ScaledText(m_column, this);
    m_outerGrip = new ColumnSplitGrip({.isDark = isDark,
                                          .onDrag = [this](double dx) { resizeOuterGrip(dx); },
                                          .onEnd = [this] { commitColFlex(); }},
        this);
    m_right = new PresenterRightGroup(container,
        {
            .isDark = isDark,
            .split = m_layout.colSplit[1],
            .onSplitChanged =
                [this](double ratio) {
                    m_container.read(presenterLayoutProvider).setColSplit(1, ratio);
                },
            .onDeckPreviewDrag = [this](double dx) { resizeColumn(1, dx); },
            .onPreviewLiveDrag = [this](double dx) { resizeColumn(2, dx); },
            .onResizeEnd = [this] { commitColFlex(); },
        },
        this);
}

void PresenterCanvas::setLayoutState(const PresenterLayoutState& state)
{
    m_layout = state;
    m_column->setSplit(state.colSplit[0]);
    m_right->setSplit(state.colSplit[1]);
    place();
}

Widths PresenterCanvas::currentWidths() const
{
    return m_dragWidths ? *m_dragWidths : widthsFromFlex(m_layout.colFlex, innerWidth());
}

Widths PresenterCanvas::columnWidths() const
{
    const Flex flex = m_dragWidths ? flexFromWidths(*m_dragWidths) : m_layout.colFlex;
    return widthsFromFlex(flex, innerWidth());
}

void PresenterCanvas::resizeOuterGrip(double delta)
{
    if (!(innerWidth() > 0))
        return;
    if (const auto next = PresenterColumns::resizeOuterGrip(currentWidths(), delta)) {
        m_dragWidths = next;
        place();
    }
}

void PresenterCanvas::resizeColumn(int index, double delta)
{
    if (!(innerWidth() > 0))
        return;
    if (const auto next = PresenterColumns::resizeColumn(currentWidths(), index, delta)) {
        m_dragWidths = next;
        place();
    }
}

void PresenterCanvas::commitColFlex()
{
    if (!m_dragWidths)
        return;
    const Flex flex = flexFromWidths(*m_dragWidths);
    m_dragWidths.reset();
    // The holder's change comes back through setLayoutState; until then the weights written
    // are also the ones laid out.
    m_layout.colFlex = flex;
    m_container.read(presenterLayoutProvider).setColFlex(QList<int>(flex.begin(), flex.end()));
    place();
}

void PresenterCanvas::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void PresenterCanvas::place()
{
    const Widths widths = columnWidths();
    double x = kPadding;
    const int top = int(kPadding);
    const int h = std::max(0, height() - 2 * top);
    const int left = edge(x);
    x += widths[0];
    m_columnBox->setGeometry(left, top, std::max(0, edge(x) - left), h);
    m_outerGrip->setGeometry(edge(x), top, ResizeGrip::kThickness, h);
    x += kGripWidth;
    const int rightLeft = edge(x);
    m_right->setColumnWidths(widths[1], widths[2], widths[3]);
    m_right->setGeometry(rightLeft, top, std::max(0, width() - int(kPadding) - rightLeft), h);
}

// ---- PresenterConsole ----

PresenterConsole::PresenterConsole(ProviderContainer& container, bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_isDark(isDark)
{
    setObjectName(QStringLiteral("presenterConsole"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(new UsageBanner(container, this));

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_canvas = new PresenterCanvas(container, isDark);
    m_scroll->setWidget(m_canvas);
    layout->addWidget(m_scroll, 1);

    installListeners();
}

void PresenterConsole::installListeners()
{
    auto& subs = m_subscriptions;
    // 1: the live slots that go out with the broadcast.
    subs.push_back(m_container.listen(
        stageControllerProvider, this, [this](const StageState& previous, const StageState& next) {
            if (previous.live.verse != next.live.verse || previous.live.word != next.live.word
                || previous.live.wordPage != next.live.wordPage || previous.liveBg != next.liveBg)
                emit broadcastWanted();
        }));
    // 2: the live song chunk.
    subs.push_back(m_container.listen(liveSongChunkProvider, this,
        [this](
            const std::optional<SongChunkRef>& previous, const std::optional<SongChunkRef>& next) {
            if (previous != next)
                emit broadcastWanted();
        }));
    // 3: how song chunks are cut and placed.
    subs.push_back(m_container.listen(songsPanelLayoutProvider, this,
        [this](const SongsPanelLayout& previous, const SongsPanelLayout& next) {
            if (previous.chunkLines != next.chunkLines
                || previous.chunkAlignment != next.chunkAlignment)
                emit broadcastWanted();
        }));
    // 4: whatever puts a verse, word, Strong's entry or library image live takes the song
    // chunk off the outputs; a change of the live background alone does not.
    subs.push_back(m_container.listen(
        stageControllerProvider, this, [this](const StageState& previous, const StageState& next) {
            const StageSlots& was = previous.live;
            const StageSlots& is = next.live;
            const bool changed = was.verse != is.verse || was.word != is.word
                || was.strongs != is.strongs || was.libraryImage != is.libraryImage;
            const bool somethingLive = is.verse || is.word || is.strongs || is.libraryImage;
            if (changed && somethingLive)
                m_container.read(liveSongChunkProvider).set(std::nullopt);
        }));
    // 5: the display settings.
    subs.push_back(m_container.listen(displaySettingsNotifierProvider, this,
        [this](const DisplaySettings& previous, const DisplaySettings& next) {
            if (!(previous == next))
                emit broadcastWanted();
        }));
    // 6: the idle warning's rising edge (listening also brings the controller into being).
    subs.push_back(m_container.listen(transcriptionControllerProvider, this,
        [this](const TranscriptionState& previous, const TranscriptionState& next) {
            if (next.idleWarning && !previous.idleWarning)
                emit idleWarningRaised();
        }));
    // 7: another device took the session over.
    subs.push_back(m_container.listen(sessionUsageProvider, this,
        [this](const SessionUsageState& previous, const SessionUsageState& next) {
            if (next.sessionEndedElsewhere && !previous.sessionEndedElsewhere)
                emit endedElsewhere();
        }));
    subs.push_back(m_container.listen(presenterLayoutProvider, this,
        [this](const PresenterLayoutState& state) { m_canvas->setLayoutState(state); }));
}
