#include "features/studio/widgets/generation_pane.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/ui/app_notification.h"
#include "core/ui/panel_card.h"
#include "core/ui/sideways_wheel.h"
#include "features/studio/data/studio_repository.h"
#include "features/studio/models/studio_text.h"
#include "features/studio/providers/studio_controller.h"
#include "features/studio/providers/studio_export_hooks.h"
#include "features/studio/services/studio_export_service.h"
#include "features/studio/widgets/studio_controls.h"
#include "features/studio/widgets/studio_tabs.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {

StudioText::GenerationLookup lookupIn(const StudioController& controller)
{
    return [&controller](StudioPanel panel) { return controller.generationFor(panel); };
}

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
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(12);
    m_tabScroll = new QScrollArea(header);
    m_tabScroll->setFrameShape(QFrame::NoFrame);
    m_tabScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tabScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tabScroll->setWidgetResizable(false);
    m_tabScroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_tabScroll->viewport()->setAutoFillBackground(false);
    m_tabScroll->setFixedHeight(int(StudioTabBar::kHeight));
    m_tabBar
        = new StudioTabBar({.onSelect =
                                [this](StudioPanel panel) {
                                    m_container.read(studioControllerProvider).setActiveTab(panel);
                                },
            .dark = dark});
    m_tabScroll->setWidget(m_tabBar);
    enableSidewaysWheel(m_tabScroll);
    row->addWidget(m_tabScroll, 1);
    m_exportHost = new QWidget(header);
    auto* exportRow = new QHBoxLayout(m_exportHost);
    exportRow->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_exportHost, 0);

    m_bodyHost = new QWidget;
    auto* bodyLayout = new QVBoxLayout(m_bodyHost);
    bodyLayout->setContentsMargins(0, 0, 0, 0);

    auto* card = new PanelCard(
        {.header = header, .child = m_bodyHost, .isDark = dark, .headerHeight = 52}, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(card);

    m_stateSubscription = container.listen(studioControllerProvider, this, [this] { refresh(); });
    m_listSubscription = container.listen(studioTranscriptsProvider, this, [this] { refresh(); });
    refresh();
}

GenerationPane::~GenerationPane() = default;

std::optional<QList<StudioTranscript>> GenerationPane::loadedTranscripts() const
{
    const auto& list = m_container.read(studioTranscriptsProvider).state();
    if (!list.hasValue())
        return std::nullopt;
    return list.value();
}

void GenerationPane::refresh()
{
    const StudioController& controller = m_container.read(studioControllerProvider);
    const StudioState& state = controller.state();
    const auto lookup = lookupIn(controller);
    const QSet<StudioPanel::Value> ready = StudioText::readyPanels(lookup);
    const bool hasActive = StudioText::activeGeneration(state.activeTab, lookup).has_value();
    m_transcriptSlug = StudioText::transcriptSlug(state.selectedSessionIds, loadedTranscripts());

    StudioTabBar::Params tabs = m_tabBar->params();
    tabs.active = state.activeTab;
    tabs.ready = ready;
    m_tabBar->setParams(tabs);
    m_tabBar->resize(m_tabBar->sizeHint());
    rebuildExportBar(hasActive, !ready.isEmpty());

    const StudioPanel panel = tabPanelOf(state.activeTab);
    if (m_tabPanel == panel)
        return;
    m_tabPanel = panel;
    if (m_tab) {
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

void GenerationPane::rebuildExportBar(bool hasActive, bool anyReady)
{
    if (m_exportState == std::pair(hasActive, anyReady))
        return;
    m_exportState = std::pair(hasActive, anyReady);
    delete m_exportBar;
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

QCoro::Task<> GenerationPane::runExport(ExportFormat format, ExportScope scope)
{
    QPointer<GenerationPane> self(this);
    const StudioController& controller = m_container.read(studioControllerProvider);
    const StudioState state = controller.state();
    const auto lookup = lookupIn(controller);
    const std::optional<QString> subtitle
        = StudioText::exportSubtitle(state.selectedSessionIds, loadedTranscripts());
    const QString slug = m_transcriptSlug;
    const bool pdf = format == ExportFormat::pdf;
    StudioExportService service(
        m_container.read(studioExportFoldersProvider), m_container.read(clockProvider));

    std::optional<QCoro::Task<QString>> work;
    if (scope == ExportScope::panel) {
        const std::optional<StudioGeneration> generation
            = StudioText::activeGeneration(state.activeTab, lookup);
        if (!generation)
            co_return;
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
        failure = describeException(std::current_exception());
    }
    // The user may have left the page while the document was written.
    if (!self || !self->isVisible())
        co_return;
    if (!failure.isNull()) {
        AppNotification::error(self, QStringLiteral("Try again. (") + failure + u')',
            {.title = QStringLiteral("Export failed")});
        co_return;
    }
    const RevealInFolder reveal = self->m_container.read(studioRevealInFolderProvider);
    AppNotification::success(self,
        QStringLiteral("Click \"Show in folder\" to see the exported file.\nSaved to ") + path,
        {.title = QStringLiteral("Export complete"),
            .durationMs = 10000,
            .actionLabel = QStringLiteral("Show in folder"),
            .onAction = [reveal, path] { launch(reveal(path)); },
            .keepClear = {self->m_exportHost}});
}
