/*
 * Places the transcripts pane and the generation pane next to each other with a grip between them,
 * or stacked when the width is too small. relayout() computes all geometry from the page's size
 * and a split ratio: the one being dragged if there is one, else the one stored in
 * studioLayoutProvider. Ending a drag stores its ratio, and a change of theme replaces the panes
 * and the grip.
 */
#include "features/studio/pages/studio_page.h"

#include "core/ui/app_theme_applier.h"
#include "core/ui/resize_grips.h"
#include "features/studio/models/studio_page_layout.h"
#include "features/studio/providers/studio_layout.h"
#include "features/studio/widgets/generation_pane.h"
#include "features/studio/widgets/transcripts_pane.h"

#include <QEvent>
#include <QTimer>

namespace Layout = StudioPageLayout;

StudioPage::StudioPage(ProviderContainer& container, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("studioPage"));
    m_dark = AppThemeApplier::isDark(this);
    build();
    // relayout() uses the panes unchecked, so build() has to run first.
    m_layoutSubscription = container.listen(studioLayoutProvider, this, [this] { relayout(); });
}

StudioPage::~StudioPage() = default;

void StudioPage::build()
{
    // The panes draw in one palette; a theme change makes them anew (the state lives in the
    // holders, so nothing is lost).
    delete m_transcripts;
    delete m_generation;
    delete m_grip;
    // The grip that would have ended a drag is gone, so its ratio is dropped and the stored split
    // applies again.
    m_drag.reset();
    m_transcripts = new TranscriptsPane(m_container, m_dark, this);
    m_generation = new GenerationPane(m_container, m_dark, this);
    m_grip = new ColumnSplitGrip(
        {.isDark = m_dark,
            .onDrag =
                [this](double delta) {
                    if (delta == 0)
                        return;
                    // Each delta is added to the width of the last relayout, which the call below
                    // updates, so successive deltas accumulate. The width stays an unrounded
                    // double to keep fractions of a pixel.
                    m_drag = Layout::dragRatio(m_transcriptsWidth, delta,
                        width() - 2 * Layout::kMargin - Layout::kGripWidth);
                    relayout();
                },
            .onEnd =
                [this] {
                    // Emptied before storing, so a relayout set off by setSplit() reads the stored
                    // split; without a drag value nothing is stored.
                    if (const std::optional<double> value = std::exchange(m_drag, {}))
                        m_container.read(studioLayoutProvider).setSplit(*value);
                    relayout();
                },
            .showLine = false},
        this);
    // Children added to a parent that is already visible stay hidden until shown, as happens on a
    // rebuild.
    for (QWidget* widget : {static_cast<QWidget*>(m_transcripts),
             static_cast<QWidget*>(m_generation), static_cast<QWidget*>(m_grip)})
        widget->show();
    relayout();
}

void StudioPage::relayout()
{
    const double w = width() - 2 * Layout::kMargin;
    const double h = height() - 2 * Layout::kMargin;
    const int margin = int(Layout::kMargin);
    if (Layout::sideBySide(w)) {
        const double split = m_drag.value_or(m_container.read(studioLayoutProvider).state().split);
        m_transcriptsWidth = Layout::transcriptsWidth(w, split);
        const int left = int(std::round(m_transcriptsWidth));
        m_transcripts->setGeometry(margin, margin, left, int(h));
        m_grip->setGeometry(margin + left, margin, int(Layout::kGripWidth), int(h));
        m_grip->show();
        const int right = left + int(Layout::kGripWidth);
        m_generation->setGeometry(margin + right, margin, std::max(0, int(w) - right), int(h));
    } else {
        m_grip->hide();
        // The upper pane gets two fifths of what remains after the 8 px gap: h = 508 shares 500,
        // giving 200 above and 300 below.
        const double shared = std::max(0.0, h - 8);
        const int top = int(std::round(shared * 2 / 5));
        m_transcripts->setGeometry(margin, margin, int(w), top);
        m_generation->setGeometry(margin, margin + top + 8, int(w), int(shared) - top);
    }
}

void StudioPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void StudioPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange || !m_transcripts)
        return;
    // A theme change reaches every widget of the application from one list Qt made before
    // it started: panes deleted now would still get their turn. Rebuild once it is through.
    if (m_rebuildQueued)
        return;
    m_rebuildQueued = true;
    // The theme is read when the timer fires, so several palette changes in a row cost one rebuild
    // at most, and none if the theme ends where it began.
    QTimer::singleShot(0, this, [this] {
        m_rebuildQueued = false;
        const bool dark = AppThemeApplier::isDark(this);
        if (dark != m_dark) {
            m_dark = dark;
            build();
        }
    });
}
