#include "features/presenter/widgets/context_panel.h"

#include "core/style/app_colors.h"
#include "core/style/app_theme.h"
#include "core/style/app_typography.h"
#include "core/ui/context_tab_parts.h"
#include "core/ui/icon_assets.h"
#include "core/ui/panel_card.h"
#include "core/ui/resize_grips.h"
#include "core/ui/text_scale.h"
#include "features/presenter/providers/verse_context_prefs.h"
#include "features/presenter/widgets/bible_versions_column.h"
#include "features/presenter/widgets/context_reader_column.h"
#include "features/presenter/widgets/context_search_column.h"
#include "features/presenter/widgets/strongs_column.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>
#include <utility>

using namespace AppColors;
using namespace context_tab;

namespace {

void place(QWidget* widget, double left, double width, int height)
{
    widget->setGeometry(int(std::round(left)), 0, std::max(0, int(std::round(width))), height);
}

} // namespace

// ---- CollapsedSearchRail ----

CollapsedSearchRail::CollapsedSearchRail(bool isDark, std::function<void()> expand, QWidget* parent)
    : QWidget(parent)
    , m_isDark(isDark)
    , m_expand(std::move(expand))
{
    setObjectName(QStringLiteral("collapsedSearchRail"));
    setCursor(Qt::PointingHandCursor);
    // Takes a click's focus itself, so the click does not hand it to the slot behind.
    setFocusPolicy(Qt::ClickFocus);
    auto* strip = new ContextHeaderStrip(isDark, this);
    auto* row = new QVBoxLayout(strip);
    row->setContentsMargins(0, 0, 0, 0);
    auto* button = new ContextIconButton(
        QString::fromLatin1(IconAssets::kRight), 18, 24, mutedColor(isDark),
        QStringLiteral("Expand search"),
        [this] {
            if (m_expand)
                m_expand();
        },
        strip);
    button->setObjectName(QStringLiteral("expandSearch"));
    row->addWidget(button, 0, Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(strip);
    layout->addStretch(1);
}

void CollapsedSearchRail::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), qcolor(AppTheme::forBrightness(m_isDark).card.color));
    const double scale = TextScale::scaleFor(this);
    painter.setFont(AppTypography::caption({.fontSize = 11, .fontWeight = 600}).toFont(scale));
    painter.setPen(qcolor(mutedColor(m_isDark)));
    const QRectF below(
        0, ContextHeaderStrip::kHeight, width(), height() - ContextHeaderStrip::kHeight);
    painter.translate(below.center());
    // A quarter turn anticlockwise: read from bottom to top.
    painter.rotate(-90);
    const QRectF text(-below.height() / 2, -below.width() / 2, below.height(), below.width());
    painter.drawText(text, Qt::AlignCenter, QStringLiteral("Search"));
}

void CollapsedSearchRail::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())
        && m_expand)
        m_expand();
}

// ---- ContextPanel ----

ContextPanel::ContextPanel(ProviderContainer& container, bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_isDark(isDark)
{
    setObjectName(QStringLiteral("contextPanel"));
    m_body = new QWidget;
    m_body->setObjectName(QStringLiteral("contextPanelBody"));
    auto* card = new PanelCard({.title = QStringLiteral("Verse Context"),
                                   .child = m_body,
                                   .isDark = isDark,
                                   .frameless = true,
                                   .headerHeight = 44},
        this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(card);

    m_highConf = new HighConfidenceColumn(container, isDark, m_body);
    m_highConfGrip = new ColumnSplitGrip(
        {.isDark = isDark,
            .onDrag = [this](double delta) { dragGrip(ContextGripColumn::highConf, delta); },
            .onEnd = [this] { endGripDrag(); },
            .showLine = true},
        m_body);
    m_highConfGrip->setObjectName(QStringLiteral("highConfGrip"));

    m_searchSlot = new QWidget(m_body);
    m_searchSlot->setObjectName(QStringLiteral("contextSearchSlot"));
    // The find shortcut asks this slot (shown while the tab is) whether the search can take
    // focus: the field itself is hidden while its column is folded.
    m_searchSlot->setFocusPolicy(Qt::ClickFocus);
    m_search = new ContextSearchColumn(
        container, isDark, [this] { m_container.read(contextSearchExpandedProvider).set(false); },
        [this] { reveal(); }, m_searchSlot, m_searchSlot);
    m_rail = new CollapsedSearchRail(
        isDark, [this] { m_container.read(contextSearchExpandedProvider).set(true); },
        m_searchSlot);
    m_searchGrip = new ColumnSplitGrip(
        {.isDark = isDark,
            .onDrag = [this](double delta) { dragGrip(ContextGripColumn::search, delta); },
            .onEnd = [this] { endGripDrag(); },
            .showLine = true},
        m_body);
    m_searchGrip->setObjectName(QStringLiteral("searchGrip"));

    m_versions = new BibleVersionsColumn(container, isDark, m_body);
    m_versionsGrip = new ColumnSplitGrip(
        {.isDark = isDark,
            .onDrag = [this](double delta) { dragGrip(ContextGripColumn::versions, delta); },
            .onEnd = [this] { endGripDrag(); },
            .showLine = true},
        m_body);
    m_versionsGrip->setObjectName(QStringLiteral("versionsGrip"));
    m_reader = new ContextReaderColumn(container, isDark, m_body);

    m_body->installEventFilter(this);
    const auto watch = [this](const auto& provider) {
        m_subs.push_back(m_container.listen(provider, this, [this] { relayout(); }));
    };
    watch(highConfWidthProvider);
    watch(highConfThresholdProvider);
    watch(contextSearchWidthProvider);
    watch(contextSearchExpandedProvider);
    watch(versionsColWidthProvider);
    watch(contextRightColSplitProvider);
    watch(strongsModeProvider);
    relayout();
}

ContextPanelInput ContextPanel::input() const
{
    ContextPanelInput in;
    in.width = m_body->width();
    in.strongsOn = m_container.read(strongsModeProvider).state();
    in.searchExpanded = m_container.read(contextSearchExpandedProvider).state();
    in.highConfWidth = m_container.read(highConfWidthProvider).state();
    in.searchWidth = m_container.read(contextSearchWidthProvider).state();
    in.versionsWidth = m_container.read(versionsColWidthProvider).state();
    in.rightRatio = m_container.read(contextRightColSplitProvider).state();
    in.pendingHighConfWidth = m_pendingHighConfWidth;
    in.pendingSearchWidth = m_pendingSearchWidth;
    in.pendingVersionsWidth = m_pendingVersionsWidth;
    in.pendingRightRatio = m_pendingRightRatio;
    in.yieldToReader = m_yieldToReader;
    return in;
}

bool ContextPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_body && event->type() == QEvent::Resize)
        relayout();
    return QWidget::eventFilter(watched, event);
}

std::optional<double>& ContextPanel::pendingOf(ContextGripColumn column)
{
    switch (column) {
    case ContextGripColumn::highConf:
        return m_pendingHighConfWidth;
    case ContextGripColumn::search:
        return m_pendingSearchWidth;
    case ContextGripColumn::versions:
        return m_pendingVersionsWidth;
    case ContextGripColumn::reader:
        break;
    }
    return m_pendingRightRatio;
}

void ContextPanel::dragGrip(ContextGripColumn column, double delta)
{
    if ((column == ContextGripColumn::search && m_widths.rest1 <= 0)
        || (column == ContextGripColumn::reader && m_widths.rest2 <= 0))
        return;
    if (!m_drag || m_drag->column != column)
        m_drag = GripDrag {.column = column, .start = input(), .shown = m_widths};
    // The grip's divider goes where the pointer is, by the whole way the pointer went; the
    // other dividers stay where they were.
    m_drag->moved += delta;
    const ContextPanelInput in
        = draggedContextInput(m_drag->start, m_drag->shown, column, m_drag->moved);
    m_pendingHighConfWidth = in.pendingHighConfWidth;
    m_pendingSearchWidth = in.pendingSearchWidth;
    m_pendingVersionsWidth = in.pendingVersionsWidth;
    m_pendingRightRatio = in.pendingRightRatio;
    m_yieldToReader = false;
    relayout();
}

void ContextPanel::endGripDrag()
{
    const std::optional<GripDrag> drag = std::exchange(m_drag, std::nullopt);
    const ContextPanelWidths shown = m_widths;
    const ContextPanelInput stored = input();
    m_pendingHighConfWidth.reset();
    m_pendingSearchWidth.reset();
    m_pendingVersionsWidth.reset();
    const std::optional<double> ratio = std::exchange(m_pendingRightRatio, std::nullopt);
    m_yieldToReader = true;
    // A pointer back where it started asks for nothing: the stored widths stay as they were
    // (a width worked out again from the shown one would not be quite the stored one, and
    // would be saved and sent to the user's other devices).
    if (!drag || std::abs(drag->moved) < 0.5) {
        relayout();
        return;
    }
    const double panelWidth = m_body->width();
    const auto differs = [](double a, double b) { return std::abs(a - b) >= 0.5; };
    // The widths stay as the drag left them: the dragged column's, and those of the columns
    // the reader had asked room of, which then no longer need to give it.
    const bool dragged[]
        = {drag->column == ContextGripColumn::highConf, drag->column == ContextGripColumn::search};
    if (dragged[0] || (shown.highConfExpanded && differs(shown.highConf, stored.highConfWidth)))
        m_container.read(highConfWidthProvider)
            .set(committedHighConfWidth(shown.highConf, panelWidth));
    if (stored.searchExpanded && (dragged[1] || differs(shown.search, stored.searchWidth)))
        m_container.read(contextSearchWidthProvider).set(shown.search);
    switch (drag->column) {
    case ContextGripColumn::versions:
        m_container.read(versionsColWidthProvider)
            .set(committedVersionsWidth(shown.versions, shown.versionsMax));
        break;
    case ContextGripColumn::reader:
        if (ratio)
            m_container.read(contextRightColSplitProvider).set(*ratio);
        break;
    default:
        break;
    }
    // The reader took what another column gave or took; the Strong's column kept its width.
    if (drag->column != ContextGripColumn::reader && ratio && stored.strongsOn
        && std::abs(*ratio - stored.rightRatio) > 1e-6)
        m_container.read(contextRightColSplitProvider).set(*ratio);
    relayout();
}

void ContextPanel::reveal()
{
    if (!m_container.read(contextSearchExpandedProvider).state())
        m_container.read(contextSearchExpandedProvider).set(true);
}

void ContextPanel::syncStrongsColumn()
{
    const bool on = m_container.read(strongsModeProvider).state();
    if (on && !m_strongs) {
        m_strongsGrip = new ColumnSplitGrip(
            {.isDark = m_isDark,
                .onDrag = [this](double delta) { dragGrip(ContextGripColumn::reader, delta); },
                .onEnd = [this] { endGripDrag(); },
                .showLine = true},
            m_body);
        m_strongsGrip->setObjectName(QStringLiteral("strongsGrip"));
        m_strongs = new StrongsColumn(m_container, m_isDark, m_body);
        m_strongsGrip->show();
        m_strongs->show();
    } else if (!on && m_strongs) {
        // The switch being clicked lives in this column: it goes once its event is over.
        m_strongs->hide();
        m_strongsGrip->hide();
        m_strongs->deleteLater();
        m_strongsGrip->deleteLater();
        m_strongs = nullptr;
        m_strongsGrip = nullptr;
        m_pendingRightRatio.reset();
    }
}

void ContextPanel::relayout()
{
    syncStrongsColumn();
    const ContextPanelInput in = input();
    m_widths = computeContextPanelWidths(in);
    const ContextPanelWidths& w = m_widths;
    const int h = m_body->height();
    const double gap = ContextPanelWidths::kGap;
    double x = 0;

    m_highConf->setState(
        w.highConfExpanded, m_container.read(highConfThresholdProvider).state(),
        [this] {
            HighConfWidthNotifier& holder = m_container.read(highConfWidthProvider);
            holder.set(m_widths.highConfExpanded ? 40 : 220);
        },
        [this](double value) { m_container.read(highConfThresholdProvider).set(value); });
    place(m_highConf, x, w.highConf, h);
    x += w.highConf;
    // A drag that folds the column below 80 px keeps its grip until it ends, so the drag is
    // not cut off under the pointer.
    const bool highConfGrip = w.highConfExpanded || m_highConfGrip->isDragging();
    m_highConfGrip->setVisible(highConfGrip);
    place(m_highConfGrip, x, gap, h);
    x += gap;

    place(m_searchSlot, x, w.search, h);
    const QRect slot(0, 0, int(std::round(w.search)), h);
    m_search->setGeometry(slot);
    m_rail->setGeometry(slot);
    m_search->setVisible(in.searchExpanded);
    m_rail->setVisible(!in.searchExpanded);
    m_rail->raise();
    x += w.search;
    m_searchGrip->setVisible(in.searchExpanded);
    place(m_searchGrip, x, gap, h);
    x += gap;

    place(m_versions, x, w.versions, h);
    x += w.versions;
    place(m_versionsGrip, x, gap, h);
    x += gap;

    place(m_reader, x, w.reader, h);
    x += w.reader;
    if (m_strongs) {
        place(m_strongsGrip, x, gap, h);
        x += gap;
        place(m_strongs, x, w.strongs, h);
    }
}
