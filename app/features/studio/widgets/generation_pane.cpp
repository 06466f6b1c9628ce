/*
 * Shows the studio's generations as tabs in a card, with export buttons in its header. Changes in
 * the controller or the transcript list lead to one refresh, which updates the tab bar and
 * replaces the export bar or the tab body only when what they depend on has changed. Clicking a
 * tab only sets the controller's active tab; the view follows through the subscription. The header
 * is placed by hand and measured again when its size or its children's hints change. Exports run
 * as coroutines that may outlive the pane.
 */
#include "features/studio/widgets/generation_pane.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/ui/app_notification.h"
#include "core/ui/panel_card.h"
#include "features/studio/data/studio_repository.h"
#include "features/studio/models/studio_text.h"
#include "features/studio/providers/studio_controller.h"
#include "features/studio/providers/studio_export_hooks.h"
#include "features/studio/services/studio_export_service.h"
#include "features/studio/widgets/studio_controls.h"
#include "features/studio/widgets/studio_tabs.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Keeps a reference to the controller and asks it at each call, so the lookup must not outlive it.
StudioText::GenerationLookup lookupIn(const StudioController& controller)
{
    return [&controller](StudioPanel panel) { return controller.generationFor(panel); };
}

// Quotes and application share one tab widget, so both map to quotes here.
StudioPanel tabPanelOf(StudioPanel panel)
{
    return panel == StudioPanel::application ? StudioPanel(StudioPanel::quotes) : panel;
}

} // namespace

GenerationPane::GenerationPane(ProviderContainer& container, bool dark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_dark(dark)
{
    // The tabs and the export bar share one row while both fit; short of room the export bar
    // goes on a row of its own below the tabs, and the tabs wrap when even a row to themselves
    // is too narrow: every tab stays whole and in sight (layoutHeader).
    m_header = new QWidget;
    m_tabBar = new StudioTabBar(
        {.onSelect =
                [this](StudioPanel panel) {
                    m_container.read(studioControllerProvider).setActiveTab(panel);
                },
            .dark = dark},
        m_header);
    m_exportHost = new QWidget(m_header);
    auto* exportRow = new QHBoxLayout(m_exportHost);
    exportRow->setContentsMargins(0, 0, 0, 0);
    // The header's children have no layout of their own; eventFilter places them when it changes.
    m_header->installEventFilter(this);

    m_bodyHost = new QWidget;
    auto* bodyLayout = new QVBoxLayout(m_bodyHost);
    bodyLayout->setContentsMargins(0, 0, 0, 0);

    m_card = new PanelCard(
        {.header = m_header, .child = m_bodyHost, .isDark = dark, .headerHeight = kHeaderHeight},
        this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_card);

    m_stateSubscription = container.listen(studioControllerProvider, this, [this] { refresh(); });
    m_listSubscription = container.listen(studioTranscriptsProvider, this, [this] { refresh(); });
    refresh();
}

GenerationPane::~GenerationPane() = default;

// No value means the list is not loaded, which differs from a loaded list that is empty.
std::optional<QList<StudioTranscript>> GenerationPane::loadedTranscripts() const
{
    const auto& list = m_container.read(studioTranscriptsProvider).state();
    if (!list.hasValue())
        return std::nullopt;
    return list.value();
}

// May run any number of times. The tab bar is updated in place, while the export bar and the tab
// body are kept if their inputs are the same.
void GenerationPane::refresh()
{
    const StudioController& controller = m_container.read(studioControllerProvider);
    const StudioState& state = controller.state();
    const auto lookup = lookupIn(controller);
    const QSet<StudioPanel::Value> ready = StudioText::readyPanels(lookup);
    const bool hasActive = StudioText::activeGeneration(state.activeTab, lookup).has_value();
    m_transcriptSlug = StudioText::transcriptSlug(state.selectedSessionIds, loadedTranscripts());

    // Starts from the current parameters so that the select handler and the theme are carried
    // over.
    StudioTabBar::Params tabs = m_tabBar->params();
    tabs.active = state.activeTab;
    tabs.ready = ready;
    m_tabBar->setParams(tabs);
    rebuildExportBar(hasActive, !ready.isEmpty());
    layoutHeader();

    const StudioPanel panel = tabPanelOf(state.activeTab);
    // Going between quotes and application stops here, so the shared tab keeps its widget and
    // whatever state that holds.
    if (m_tabPanel == panel)
        return;
    m_tabPanel = panel;
    if (m_tab) {
        // deleteLater leaves the old tab alive until the event loop gets to it, so it is hidden at
        // once to keep it from showing beside the new one.
        m_tab->hide();
        m_tab->deleteLater();
    }
    switch (panel) {
    case StudioPanel::devotional:
        m_tab = new DevotionalsTab(m_container, m_dark, m_bodyHost);
        break;
    case StudioPanel::summary:
        m_tab = new SummaryTab(m_container, m_dark, m_bodyHost);
        break;
    case StudioPanel::bibleStudy:
        m_tab = new BibleStudyTab(m_container, m_dark, m_bodyHost);
        break;
    default:
        m_tab = new QuotesApplicationTab(m_container, m_dark, m_bodyHost);
        break;
    }
    m_bodyHost->layout()->addWidget(m_tab);
    m_tab->show();
}

// The two flags decide which handlers the bar gets: the panel exports need an active generation,
// the export of everything needs at least one ready panel. A handler that does not apply stays
// unset.
void GenerationPane::rebuildExportBar(bool hasActive, bool anyReady)
{
    if (m_exportState == std::pair(hasActive, anyReady))
        return;
    m_exportState = std::pair(hasActive, anyReady);
    delete m_exportBar;
    // Makes the click handler for one format and scope; each click launches its own coroutine.
    const auto start = [this](ExportFormat format, ExportScope scope) {
        return [this, format, scope] { launch(runExport(format, scope)); };
    };
    StudioExportBar::Params params {.dark = m_dark};
    if (hasActive) {
        params.onPdf = start(ExportFormat::pdf, ExportScope::panel);
        params.onWord = start(ExportFormat::docx, ExportScope::panel);
    }
    if (anyReady)
        params.onExportAll = start(ExportFormat::pdf, ExportScope::all);
    m_exportBar = new StudioExportBar(params, m_exportHost);
    m_exportHost->layout()->addWidget(m_exportBar);
    m_exportBar->show();
}

// Only watches: the event goes on to the header through the base class. LayoutRequest covers a
// child whose size hint changed while the header kept its width.
bool GenerationPane::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_header
        && (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        layoutHeader();
    return QWidget::eventFilter(watched, event);
}

void GenerationPane::layoutHeader()
{
    // Events can arrive before the card and its header bar exist.
    if (!m_header || !m_card || !m_card->headerBar())
        return;
    constexpr int kPadding = 12;
    constexpr int kRowGap = 8;
    const int available = std::max(0, m_header->width() - 2 * kPadding);
    const QSize tabs = m_tabBar->sizeHint();
    const QSize exports = m_exportHost->sizeHint();
    int height = kHeaderHeight;
    // With tabs 400 and exports 200 wide, one row needs 400 + 12 + 200 = 612, so the header must
    // be at least 612 + 24 = 636 wide.
    if (tabs.width() + kPadding + exports.width() <= available) {
        m_tabBar->setGeometry(kPadding, (height - tabs.height()) / 2, tabs.width(), tabs.height());
        m_exportHost->setGeometry(kPadding + available - exports.width(),
            (height - exports.height()) / 2, exports.width(), exports.height());
    } else {
        const int tabsWidth = std::min(tabs.width(), available);
        const int tabsHeight = m_tabBar->heightForWidth(tabsWidth);
        // The inset that would centre a single row of tabs; used again below the export bar, so
        // top and bottom match.
        const int top = (kHeaderHeight - int(StudioTabBar::kHeight)) / 2;
        m_tabBar->setGeometry(kPadding, top, tabsWidth, tabsHeight);
        const int exportTop = top + tabsHeight + kRowGap;
        m_exportHost->setGeometry(
            kPadding, exportTop, std::min(exports.width(), available), exports.height());
        height = exportTop + exports.height() + top;
    }
    m_wrapped = height != kHeaderHeight;
    // Set only when it differs: a new height resizes the header, which comes back here through the
    // event filter and would otherwise go on without need.
    if (m_card->headerBar()->height() != height || m_card->headerBar()->minimumHeight() != height)
        m_card->headerBar()->setFixedHeight(height);
}

// Everything taken from the pane is read before the wait. After it, the pane may be gone, so only
// self is used, and only once it is checked.
QCoro::Task<> GenerationPane::runExport(ExportFormat format, ExportScope scope)
{
    QPointer<GenerationPane> self(this);
    const StudioController& controller = m_container.read(studioControllerProvider);
    // A copy, so that a change in the controller during the export does not reach this run.
    const StudioState state = controller.state();
    const auto lookup = lookupIn(controller);
    const std::optional<QString> subtitle
        = StudioText::exportSubtitle(state.selectedSessionIds, loadedTranscripts());
    const QString slug = m_transcriptSlug;
    const bool pdf = format == ExportFormat::pdf;
    // Lives in the coroutine's frame and so outlasts the task awaited below.
    StudioExportService service(
        m_container.read(studioExportFoldersProvider), m_container.read(clockProvider));

    std::optional<QCoro::Task<QString>> work;
    if (scope == ExportScope::panel) {
        const std::optional<StudioGeneration> generation
            = StudioText::activeGeneration(state.activeTab, lookup);
        if (!generation)
            co_return;
        // The generation's own slug decides the panel, not the open tab; a slug that names none
        // counts as quotes.
        const StudioPanel panel
            = StudioPanel::fromSlug(generation->panel).value_or(StudioPanel::quotes);
        work = pdf ? service.exportPdfPanel(*generation, panel, subtitle, slug)
                   : service.exportWordPanel(*generation, panel, subtitle, slug);
    } else {
        const QList<StudioGeneration> generations = StudioText::completeGenerations(lookup);
        if (generations.isEmpty())
            co_return;
        work = pdf ? service.exportPdfAll(generations, subtitle, slug)
                   : service.exportWordAll(generations, subtitle, slug);
    }

    QString path;
    QString failure;
    try {
        path = co_await std::move(*work);
    } catch (...) {
        // Only the text is kept, because the notification is shown after the pane has been
        // checked.
        failure = describeException(std::current_exception());
    }
    // The user may have left the page while the document was written.
    if (!self || !self->isVisible())
        co_return;
    // Null means no failure; an empty but non-null message would still be reported as one.
    if (!failure.isNull()) {
        AppNotification::error(self, QStringLiteral("Try again. (") + failure + u')',
            {.title = QStringLiteral("Export failed")});
        co_return;
    }
    // Copied out of the container so that the notification's button works without the pane, which
    // may close during the ten seconds it is shown.
    const RevealInFolder reveal = self->m_container.read(studioRevealInFolderProvider);
    AppNotification::success(self,
        QStringLiteral("Click \"Show in folder\" to see the exported file.\nSaved to ") + path,
        {.title = QStringLiteral("Export complete"),
            .durationMs = 10000,
            .actionLabel = QStringLiteral("Show in folder"),
            .onAction = [reveal, path] { launch(reveal(path)); },
            .keepClear = {self->m_exportHost}});
}
