/*
 * Stacks a header bar, a strip and a body in one column, while the card itself paints the fills
 * and the border line behind them. The constructor settles the layout from the Params, and widgets
 * the chosen mode has no place for go to keepHidden(). When trailing controls share the title row,
 * each resize of that row and each new title runs fitTrailing(), which caps the controls' width so
 * that the title gets room first.
 */
#include "core/ui/panel_card.h"

#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/elided_label.h"
#include "core/ui/text_scale.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <algorithm>

using namespace AppColors;

void PanelCard::keepHidden(std::initializer_list<QWidget*> widgets)
{
    // Pieces a mode ignores stay owned by the card, never shown and never stray windows.
    for (QWidget* w : widgets) {
        if (w) {
            // setParent() comes first: a widget without a parent is a window of its own.
            w->setParent(this);
            w->hide();
        }
    }
}

PanelCard::PanelCard(Params params, QWidget* parent)
    : QWidget(parent)
    , m_params(std::move(params))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    if (!m_params.frameless)
        column->addWidget(buildHeader());
    else
        keepHidden({m_params.badge, m_params.trailing, m_params.header});

    if (m_params.subheader) {
        m_subheaderStrip = new QWidget(this);
        m_subheaderStrip->setFixedHeight(kSubheaderHeight);
        auto* strip = new QHBoxLayout(m_subheaderStrip);
        strip->setContentsMargins(kHorizontalPadding, 0, kHorizontalPadding, 0);
        strip->addWidget(new ScaledText(m_params.subheader), 1, Qt::AlignLeft | Qt::AlignVCenter);
        column->addWidget(m_subheaderStrip);
    }

    // The body alone stretches. Without one, an empty stretch keeps the header and strip at the
    // top instead of letting them spread over the height.
    if (m_params.child)
        column->addWidget(m_params.child, 1);
    else
        column->addStretch(1);
}

QWidget* PanelCard::buildHeader()
{
    m_headerBar = new QWidget(this);
    auto* bar = new QHBoxLayout(m_headerBar);
    // The bottom pixel is the border line the card paints.
    bar->setContentsMargins(kHorizontalPadding, 0, kHorizontalPadding, 1);
    bar->setSpacing(0);

    QWidget* content = m_params.header;
    if (!content) {
        content = new QWidget;
        auto* row = new QHBoxLayout(content);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);

        auto* titleGroup = new QWidget(content);
        // Ignored takes the group's size hint out of the row's width, so a long title cannot push
        // the card wider. The stretch of 1 below still gives the group all the width the trailing
        // controls leave.
        titleGroup->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        auto* group = new QHBoxLayout(titleGroup);
        group->setContentsMargins(0, 0, 0, 0);
        group->setSpacing(0);
        m_title = new ElidedLabel(m_params.title, titleGroup);
        TextScale::applyStyle(
            m_title, AppTypography::heading(16, {.color = m_params.isDark ? white : black}));
        group->addWidget(m_title, 0);
        if (m_params.badge) {
            group->addSpacing(4);
            // A fixed width keeps the badge whole when the group is narrow, so the title is what
            // gives way. The vertical policy stays the caller's.
            m_params.badge->setSizePolicy(
                QSizePolicy::Fixed, m_params.badge->sizePolicy().verticalPolicy());
            group->addWidget(m_params.badge, 0, Qt::AlignVCenter);
        }
        group->addStretch(1);
        row->addWidget(titleGroup, 1);
        if (m_params.trailing) {
            row->addWidget(m_params.trailing, 0, Qt::AlignVCenter);
            // m_titleGroup is set only here, so it also tells the other methods that there are
            // trailing controls to fit. The maximum width is read before fitTrailing() first
            // changes it and stays the upper limit of every later fit.
            m_titleGroup = titleGroup;
            m_trailingMaxWidth = m_params.trailing->maximumWidth();
            content->installEventFilter(this);
        }
    } else {
        // A caller's header replaces the whole title row.
        keepHidden({m_params.badge, m_params.trailing});
    }
    bar->addWidget(new ScaledText(content), 1);
    // The fixed height includes the border pixel at the bottom.
    if (m_params.headerHeight)
        m_headerBar->setFixedHeight(*m_params.headerHeight);
    return m_headerBar;
}

void PanelCard::setTitle(const QString& title)
{
    // Stored even when no title label exists, so params() reports the latest title.
    m_params.title = title;
    if (m_title)
        m_title->setText(title);
    // A longer or shorter title needs another share of the row, and no resize may follow to
    // trigger the fit.
    fitTrailing();
}

bool PanelCard::eventFilter(QObject* watched, QEvent* event)
{
    // The group's parent is the whole title row. Its width does not depend on how title and
    // controls split it, unlike the group's own width.
    if (event->type() == QEvent::Resize && m_titleGroup && watched == m_titleGroup->parent())
        fitTrailing();
    return QWidget::eventFilter(watched, event);
}

// The title keeps its words while the header's controls can give up room (down to their own
// least width, such as a button that drops its word for its icon); only then is it cut. The
// card's own least width stays what it was, so a long title never widens its column.
void PanelCard::fitTrailing()
{
    QWidget* trailing = m_params.trailing;
    if (!m_titleGroup || !trailing)
        return;
    const int least = trailing->minimumSizeHint().width();
    const int wanted = trailing->sizeHint().width();
    // Controls that cannot shrink below their preferred width have nothing to give up, so their
    // maximum is left alone.
    if (least >= wanted)
        return;
    const int available = m_titleGroup->parentWidget()->width();
    const int titleNeeds = m_titleGroup->sizeHint().width();
    // In a row of 300 px with a title of 220, controls that want 120 and need at least 40 are
    // capped at 80. With a title of 280 only 20 would be left, so they keep their 40 and the title
    // is cut.
    const int room = std::max(least, available - titleNeeds);
    // Once everything fits, the cap is lifted back to the caller's maximum rather than set to the
    // present room, so the controls are free to grow later.
    trailing->setMaximumWidth(
        std::min(m_trailingMaxWidth, room >= wanted ? QWIDGETSIZE_MAX : room));
}

QRgb PanelCard::defaultHeaderColor(bool isDark)
{
    return isDark ? lerp(slate800, sky, 0.18) : lerp(slate50, skyLight, 0.18);
}

void PanelCard::paintEvent(QPaintEvent*)
{
    const bool dark = m_params.isDark;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!m_params.frameless) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
        // The clip rounds the corners of all fills below, the strip's included. In frameless mode
        // it is not set, and the strip is a plain rectangle.
        painter.setClipPath(shape);
        painter.fillRect(rect(), qcolor(dark ? slate800 : slate50));
        if (m_headerBar) {
            const QRect header = m_headerBar->geometry();
            painter.fillRect(
                header, qcolor(m_params.headerColor.value_or(defaultHeaderColor(dark))));
            // QRect::bottom() is the last row inside the bar, the one its layout leaves free with
            // a 1 px margin.
            painter.fillRect(QRect(header.left(), header.bottom(), header.width(), 1),
                qcolor(dark ? slate700 : slate200));
        }
    }
    if (m_subheaderStrip)
        painter.fillRect(m_subheaderStrip->geometry(), qcolor(subheaderBg(dark)));
}

QWidget* placeholderText(const QString& text, bool isDark, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setContentsMargins(16, 16, 16, 16);
    TextScale::applyStyle(
        label, AppTypography::body({.fontSize = 14, .color = isDark ? slate400 : slate500}));
    return label;
}
