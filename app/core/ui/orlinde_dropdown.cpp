/*
 * Shows the current choice in a button and opens a menu of rows below it. toggle() creates a
 * DropdownPopover, a layer over the whole window that holds the panel and closes the menu when
 * pressed outside it. A released click on a row goes to choose(), which reports the value through
 * onChanged and then closes the menu. The dropdown does not change its own value on a choice: the
 * owner calls setValue(), which rebuilds the displayed widget. The popover is a child of the
 * window, so the dropdown has to delete it itself.
 */
#include "core/ui/orlinde_dropdown.h"

#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/style/dropdown_metrics.h"
#include "core/ui/app_icon.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/elided_label.h"
#include "core/ui/icon_assets.h"
#include "core/ui/text_scale.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

using namespace AppColors;

namespace {

constexpr double kPanelRadius = 12;
constexpr int kPanelGap = 4;
constexpr int kMenuRowPadH = 12, kCheckGap = 8, kCheckSlot = 16, kCheckIcon = 14, kArrowIcon = 14;

// Serves both the menu rows and the closed button, so an item looks the same in either. A factory
// replaces the text label entirely and chooses its own colours.
QWidget* makeItemWidget(
    const DropdownItem& item, const WidgetFactory& factory, bool dark, QWidget* parent)
{
    if (factory)
        return factory(parent);
    auto* label = new ElidedLabel(item.text, parent);
    TextScale::applyStyle(label, AppTypography::formInput(dark ? slate200 : slate800));
    return label;
}

QPainterPath panelShape(const QRectF& rect)
{
    QPainterPath path;
    // The half-pixel inset centres a 1 px pen on whole pixels: in a box 100 wide the edges lie at
    // 0.5 and 99.5, so the outline covers 0 to 1 and 99 to 100 and stays sharp.
    path.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), kPanelRadius, kPanelRadius);
    return path;
}

// One 40 px row of the open menu. Its selected background is cut to the panel's rounded shape.
class DropdownRow : public QWidget {
public:
    // The panel is passed apart from the parent, because the row sits in the scrolled list while
    // its background is cut to the panel's shape.
    DropdownRow(
        QWidget* panel, bool selected, bool dark, std::function<void()> onClick, QWidget* parent)
        : QWidget(parent)
        , m_panel(panel)
        , m_selected(selected)
        , m_dark(dark)
        , m_onClick(std::move(onClick))
    {
        setFixedHeight(DropdownMetrics::kRowHeight);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Other rows paint nothing and let the panel's fill show through.
        if (!m_selected)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The offset moves the panel's shape into the row's coordinates and follows the scrolling.
        // For a row 80 px down the panel, the shape shifts up by 80, so its top corners lie far
        // above the row and cut nothing.
        const QPoint offset = mapTo(m_panel, QPoint(0, 0));
        QPainterPath row;
        row.addRect(QRectF(rect()));
        const QPainterPath cut
            = row.intersected(panelShape(QRectF(m_panel->rect())).translated(-offset));
        painter.fillPath(cut, qcolor(m_dark ? withAlpha(sky, 0.22) : withAlpha(skyPale, 0.55)));
    }
    // Presses inside the panel must not reach the layer behind it, which closes the menu.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Letting go outside the row cancels the choice.
        if (event->button() == Qt::LeftButton && rect().contains(event->pos()))
            m_onClick();
    }

private:
    QWidget* m_panel;
    bool m_selected;
    bool m_dark;
    std::function<void()> m_onClick;
};

// The panel: fill below the rows, outline above them.
class PanelFrame : public QWidget {
public:
    PanelFrame(bool dark, QWidget* parent)
        : QWidget(parent)
        , m_dark(dark)
    { }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(panelShape(QRectF(rect())), qcolor(m_dark ? slate800 : slate50));
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }

private:
    bool m_dark;
};

// A widget of its own, because a parent paints before its children and the rows would cover an
// outline drawn by the panel. It lets the mouse through to them.
class PanelOutline : public QWidget {
public:
    PanelOutline(bool dark, QWidget* parent)
        : QWidget(parent)
        , m_dark(dark)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(qcolor(m_dark ? slate600 : slate300), 1));
        painter.drawPath(panelShape(QRectF(rect())));
    }

private:
    bool m_dark;
};

} // namespace

// --- DropdownPopover -------------------------------------------------------------------------

DropdownPopover::DropdownPopover(OrlindeDropdown* dropdown, QWidget* window)
    : QWidget(window)
    , m_dropdown(dropdown)
{
    const bool dark = dropdown->isDark();
    const auto& items = dropdown->params().items;
    const int selected = dropdown->selectedIndex();

    m_panel = new PanelFrame(dark, this);
    m_scroll = new QScrollArea(m_panel);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    // The scroll area and the list must stay see-through, or they would hide the panel's rounded
    // fill.
    m_scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    m_scroll->viewport()->setAutoFillBackground(false);

    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    for (int i = 0; i < items.size(); ++i) {
        // Each row remembers its index from the moment the menu opened; later calls to setItems()
        // or setValue() do not change an open menu.
        auto* row = new DropdownRow(
            m_panel, i == selected, dark, [this, i] { m_dropdown->choose(i); }, list);
        auto* rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(kMenuRowPadH, 0, kMenuRowPadH, 0);
        rowLayout->setSpacing(0);
        QWidget* content = makeItemWidget(items[i], items[i].build, dark, row);
        // The content's own width is ignored, so long text is shortened to the row instead of
        // widening it.
        content->setSizePolicy(QSizePolicy::Ignored, content->sizePolicy().verticalPolicy());
        // Clicks pass through to the row, so a control made by an item's factory does not react to
        // the mouse here.
        content->setAttribute(Qt::WA_TransparentForMouseEvents);
        rowLayout->addWidget(content, 1, Qt::AlignVCenter);
        rowLayout->addSpacing(kCheckGap);
        // Every row gets the slot, with or without a check mark, so the contents end at the same
        // x.
        auto* slot = new QWidget(row);
        slot->setFixedSize(kCheckSlot, kCheckSlot);
        slot->setAttribute(Qt::WA_TransparentForMouseEvents);
        if (i == selected) {
            auto* check = new AppIcon(QString::fromLatin1(IconAssets::kCheck), kCheckIcon,
                dark ? slate200 : slate800, slot);
            check->move((kCheckSlot - kCheckIcon) / 2, (kCheckSlot - kCheckIcon) / 2);
            m_checked = i;
        }
        rowLayout->addWidget(slot, 0, Qt::AlignVCenter);
        column->addWidget(row);
        m_rows << row;
    }
    m_scroll->setWidget(list);
    new PanelOutline(dark, m_panel);

    window->installEventFilter(this);
    // The panel gets its size before the scroll position is set below, since a scroll bar limits
    // its value to a range that depends on that size.
    place();
    show();
    raise();
    // Each opening starts with the selected row in the middle of the visible rows.
    m_scroll->verticalScrollBar()->setValue(static_cast<int>(std::lround(
        DropdownMetrics::initialScrollOffset(static_cast<int>(items.size()), selected))));
}

void DropdownPopover::place()
{
    QWidget* window = parentWidget();
    // Covering the whole window is what lets this layer catch presses outside the panel.
    setGeometry(window->rect());
    // A button that is not on screen gives the menu nowhere to go.
    if (!m_dropdown->isVisible()) {
        // Only the panel is hidden; the layer stays until something closes the menu.
        m_panel->hide();
        return;
    }
    const QPoint buttonTopLeft = m_dropdown->mapTo(window, QPoint(0, 0));
    const int height
        = DropdownMetrics::panelHeight(static_cast<int>(m_dropdown->params().items.size()));
    const int width = std::max(m_dropdown->width(), m_dropdown->params().menuMinWidth);
    // A menu wider than its button that would leave the window lines up with the button's right.
    int x = buttonTopLeft.x();
    // In a window 800 wide, a button at x 700 and 80 wide with a 200 px menu would end at 900, so
    // the menu moves to 580 and ends at 780 with the button. The lower limit of 0 keeps its left
    // edge inside a narrow window.
    if (x + width > window->width())
        x = std::max(0, buttonTopLeft.x() + m_dropdown->width() - width);
    m_panel->setGeometry(x, buttonTopLeft.y() + m_dropdown->height() + kPanelGap, width, height);
    m_scroll->setGeometry(m_panel->rect());
    for (QObject* child : m_panel->children()) {
        // PanelOutline has no Q_OBJECT, so qobject_cast could not find it. Raising it keeps it
        // above the scroll area.
        if (auto* outline = dynamic_cast<PanelOutline*>(child)) {
            outline->setGeometry(m_panel->rect());
            outline->raise();
        }
    }
    m_panel->show();
}

void DropdownPopover::mousePressEvent(QMouseEvent* event)
{
    // Anywhere outside the panel, the button included.
    event->accept();
    m_dropdown->closeMenu();
}

bool DropdownPopover::eventFilter(QObject* watched, QEvent* event)
{
    // The layer has to follow the window's size by itself, as no layout manages it. The event is
    // still passed on.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return false;
}

// --- OrlindeDropdown -------------------------------------------------------------------------

OrlindeDropdown::OrlindeDropdown(Params params, QWidget* parent)
    : QWidget(parent)
    , m_params(std::move(params))
    , m_displaySlot(new QWidget(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(m_params.padding);
    row->setSpacing(4);
    auto* slotLayout = new QHBoxLayout(m_displaySlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    // The slot takes whatever width the arrow leaves, so a long choice is cut instead of pushing
    // the arrow out.
    m_displaySlot->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Lets clicks on the shown item reach the dropdown, which opens the menu.
    m_displaySlot->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_displaySlot, 1);
    m_arrow = new AppIcon(QString::fromLatin1(IconAssets::kDown), kArrowIcon, std::nullopt, this);
    m_arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_arrow, 0, Qt::AlignVCenter);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    rebuildDisplay();
}

OrlindeDropdown::~OrlindeDropdown()
{
    // The popover keeps a plain pointer to this dropdown, so it must not outlive it.
    if (m_popover)
        delete m_popover.data();
}

// Does not call onChanged, so an owner can set the value from inside that callback without a loop.
void OrlindeDropdown::setValue(const QVariant& value)
{
    m_params.value = value;
    rebuildDisplay();
}

void OrlindeDropdown::setItems(const QList<DropdownItem>& items)
{
    m_params.items = items;
    rebuildDisplay();
}

int OrlindeDropdown::selectedIndex() const
{
    for (int i = 0; i < m_params.items.size(); ++i) {
        // With duplicate values the first match wins.
        if (m_params.items[i].value == m_params.value)
            return i;
    }
    return -1;
}

// Without a selectedItemBuilder, a value that matches no item shows the first one, though
// selectedIndex() stays -1 and the menu marks no row. With a builder, nothing is shown in that
// case.
int OrlindeDropdown::displayedIndex() const
{
    const int selected = selectedIndex();
    if (m_params.selectedItemBuilder)
        return selected;
    if (selected >= 0)
        return selected;
    return m_params.items.isEmpty() ? -1 : 0;
}

bool OrlindeDropdown::isDark() const
{
    return AppThemeApplier::isDark(this);
}

void OrlindeDropdown::rebuildDisplay()
{
    if (m_display) {
        // Hidden at once so that the layout skips it, and deleted later because a rebuild can
        // happen while an event is still being handled.
        m_display->hide();
        m_display->deleteLater();
        m_display = nullptr;
    }
    const bool dark = isDark();
    // The unchecked cast relies on the constructor, which creates m_arrow as an AppIcon.
    static_cast<AppIcon*>(m_arrow)->setColor(dark ? slate200 : slate800);
    const int index = displayedIndex();
    if (index < 0)
        return;
    if (m_params.selectedItemBuilder) {
        // The builder returns a list of factories matched to the items by position.
        const QList<WidgetFactory> built = m_params.selectedItemBuilder();
        // A list shorter than the items has nothing to show for this one.
        if (index >= built.size() || !built[index])
            return;
        m_display = built[index](m_displaySlot);
    } else {
        const DropdownItem& item = m_params.items[index];
        m_display = makeItemWidget(item, item.build, dark, m_displaySlot);
    }
    m_display->setSizePolicy(QSizePolicy::Ignored, m_display->sizePolicy().verticalPolicy());
    m_displaySlot->layout()->addWidget(m_display);
    updateGeometry();
}

QSize OrlindeDropdown::sizeHint() const
{
    // The font's line height sets a floor, so the button does not collapse when nothing is
    // displayed. Its width is then 40 + 4 + 14 = 58 plus the padding, where 4 is the row's
    // spacing.
    const int contentHeight = std::max({kArrowIcon, m_display ? m_display->sizeHint().height() : 0,
        QFontMetrics(AppTypography::formInput().toFont()).height()});
    const QMargins& pad = m_params.padding;
    const int width = (m_display ? m_display->sizeHint().width() : 40) + 4 + kArrowIcon + pad.left()
        + pad.right();
    return {width, contentHeight + pad.top() + pad.bottom()};
}

void OrlindeDropdown::toggle()
{
    if (m_popover) {
        closeMenu();
        return;
    }
    if (m_params.items.isEmpty())
        return;
    // The window, not the dropdown, is the parent, so that the menu can extend past the dropdown's
    // own rectangle.
    m_popover = new DropdownPopover(this, window());
}

void OrlindeDropdown::closeMenu()
{
    if (!m_popover)
        return;
    DropdownPopover* popover = m_popover;
    // Cleared before hiding, so the dropdown already counts as closed and toggle() could open a
    // new menu while the old one waits for deletion.
    m_popover = nullptr;
    popover->hide();
    // It may be handling the click that closes it.
    popover->deleteLater();
}

void OrlindeDropdown::choose(int index)
{
    // setItems() may have shortened the list since the rows were built, so an index from an open
    // menu is checked again.
    if (index < 0 || index >= m_params.items.size())
        return;
    // Copied out, because the callback may replace the items while the value is in use.
    const QVariant value = m_params.items[index].value;
    // A row without a value cannot be chosen; the menu stays open.
    if (!value.isValid())
        return;
    // The callback may delete this dropdown; the guard keeps closeMenu() from running on a dead
    // object. Choosing the row already selected calls it as well.
    QPointer<OrlindeDropdown> alive(this);
    if (m_params.onChanged)
        m_params.onChanged(value);
    if (alive)
        closeMenu();
}

void OrlindeDropdown::paintEvent(QPaintEvent*)
{
    const bool dark = isDark();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Shares the menu panel's shape, so the button and the open menu have the same corners and
    // outline.
    const QPainterPath path = panelShape(QRectF(rect()));
    painter.fillPath(path, qcolor(dark ? slate800 : slate50));
    painter.setPen(QPen(qcolor(dark ? slate600 : slate300), 1));
    painter.drawPath(path);
}

void OrlindeDropdown::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->pos()))
        toggle();
    else
        QWidget::mouseReleaseEvent(event);
}

bool OrlindeDropdown::event(QEvent* event)
{
    // The colours follow the theme where the dropdown lands and every switch of it.
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::ParentChange:
    case QEvent::Polish:
        // The label's colour is fixed when it is made, so a new theme needs a new widget, not just
        // a repaint.
        rebuildDisplay();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}
