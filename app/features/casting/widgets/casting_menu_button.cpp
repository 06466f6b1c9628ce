/*
 * Draws the casting button and the pop-up menu that switches displays, NDI and the browser page on
 * and off. A click runs showMenu(), which tells the casting notifier that the drop-down opened and
 * puts a fresh CastingMenuContent into a QMenu that is deleted on closing. The content listens to
 * the casting and NDI states and rebuilds its rows when either changes. Tapping a check-box row
 * launches an operation on the casting notifier and leaves the row's own tick alone: the tick
 * follows from the state at the next rebuild.
 */
#include "casting_menu_button.h"

#include "core/async/async.h"
#include "core/style/app_colors.h"
#include "core/style/app_theme.h"
#include "core/ui/app_icon.h"
#include "core/ui/app_notification.h"
#include "core/ui/orlinde_tooltip.h"
#include "core/ui/text_scale.h"
#include "features/casting/providers/casting_notifier.h"
#include "features/follow/widgets/pair_device_dialog.h"
#include "features/ndi/providers/ndi_notifier.h"

#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <cmath>

using namespace AppColors;

namespace {

const QString kMenuSource = QStringLiteral("casting-menu");

// One check-box row: the whole row is the tap target.
class CheckboxRow : public QWidget {
public:
    CheckboxRow(const QString& title, const QString& subtitle, bool checked, bool isDark,
        std::function<void()> onTap, QWidget* parent)
        : QWidget(parent)
        , m_title(title)
        , m_subtitle(subtitle)
        , m_checked(checked)
        , m_isDark(isDark)
        , m_onTap(std::move(onTap))
    {
        // rowWidget() finds rows by this name and casts what it finds to CheckboxRow, so no other
        // kind of widget in the body may carry it.
        setObjectName(QStringLiteral("castingRow"));
        setCursor(Qt::PointingHandCursor);
        // Makes Qt repaint the row when the pointer enters or leaves; paintEvent() reads
        // underMouse() and would otherwise leave an old highlight standing.
        setAttribute(Qt::WA_Hover);
        setFixedHeight(subtitle.isEmpty() ? 36 : 46);
    }

    QString title() const { return m_title; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRgb ink = m_isDark ? white : slate900;
        if (underMouse())
            painter.fillRect(rect(), qcolor(withAlpha(ink, 0.06)));
        // An 18 px square centred in the row: at a height of 46 its top is (46 - 18) / 2 = 14.
        const QRectF box(12, (height() - 18) / 2.0, 18, 18);
        const QRgb muted = CastingMenuContent::mutedColor(m_isDark);
        painter.setPen(QPen(qcolor(m_checked ? green : muted), 1.5));
        painter.setBrush(m_checked ? QBrush(qcolor(green)) : QBrush(Qt::NoBrush));
        // The 1.5 px pen is centred on the outline, so an inset of half that width, 0.75, keeps
        // the stroke inside the square.
        painter.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 4, 4);
        if (m_checked) {
            AppIcon::paintIcon(painter, box.adjusted(2, 2, -2, -2),
                QStringLiteral("assets/images/icons/mingcute--check-line.svg"), white,
                devicePixelRatioF());
        }
        // box.right() is 12 + 18 = 30, so the text starts at 40, the column that the other two row
        // classes write as a constant.
        const double textLeft = box.right() + 10;
        const QFont titleFont = AppTypography::body({.fontSize = 14, .fontWeight = 600}).toFont();
        const QFont subFont = AppTypography::caption({.fontSize = 12}).toFont();
        const double titleHeight = QFontMetricsF(titleFont).height();
        const double subHeight = m_subtitle.isEmpty() ? 0 : QFontMetricsF(subFont).height();
        // Title and subtitle are centred as one block. With font heights of 20 and 16 in a 46 px
        // row, y is (46 - 20 - 16) / 2 = 5 and the subtitle starts at 25. Without a subtitle
        // subHeight is 0 and the title is centred alone.
        double y = (height() - titleHeight - subHeight) / 2;
        painter.setPen(qcolor(ink));
        painter.setFont(titleFont);
        // Keeps 12 px free on the right: a row 260 px wide leaves 260 - 40 - 12 = 208 px, and a
        // longer title is cut with an ellipsis.
        const QRectF titleRect(textLeft, y, width() - textLeft - 12, titleHeight);
        painter.drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetricsF(titleFont).elidedText(m_title, Qt::ElideRight, titleRect.width()));
        if (!m_subtitle.isEmpty()) {
            painter.setPen(qcolor(muted));
            painter.setFont(subFont);
            painter.drawText(QRectF(textLeft, y + titleHeight, titleRect.width(), subHeight),
                Qt::AlignLeft | Qt::AlignVCenter, m_subtitle);
        }
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // A release after dragging off the row is not a tap.
        if (event->button() != Qt::LeftButton || !rect().contains(event->pos()))
            return;
        // The action may rebuild the menu's body, this row with it.
        const std::function<void()> action = m_onTap;
        if (action)
            action();
    }
    // Accepted so that the press ends here; QWidget's default would pass it on to the parent
    // widgets.
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }

private:
    QString m_title;
    QString m_subtitle;
    bool m_checked;
    bool m_isDark;
    std::function<void()> m_onTap;
};

// "Stop all" in red with its stop icon.
class StopAllRow : public QWidget {
public:
    StopAllRow(std::function<void()> onTap, QWidget* parent)
        : QWidget(parent)
        , m_onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("castingStopAll"));
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setFixedHeight(36);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (underMouse())
            painter.fillRect(rect(), qcolor(withAlpha(red, 0.08)));
        AppIcon::paintIcon(painter, QRectF(12, (height() - 18) / 2.0, 18, 18),
            QStringLiteral("assets/images/icons/mingcute--stop-circle-fill.svg"), red,
            devicePixelRatioF());
        painter.setPen(qcolor(red));
        painter.setFont(AppTypography::body({.fontSize = 14, .fontWeight = 600}).toFont());
        // The 52 is the 40 px before the text plus a 12 px margin on the right.
        painter.drawText(QRectF(40, 0, width() - 52, height()), Qt::AlignLeft | Qt::AlignVCenter,
            QStringLiteral("Stop all"));
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->pos()) && m_onTap) {
            // Run from a copy, so the closure stays whole even if the action leads to the removal
            // of this row: when nothing is active any more, the rebuilt menu has no such row.
            const std::function<void()> action = m_onTap;
            action();
        }
    }

private:
    std::function<void()> m_onTap;
};

// A row that opens something: its icon and title, no check box.
class ActionRow : public QWidget {
public:
    ActionRow(const QString& title, const QString& icon, bool isDark, std::function<void()> onTap,
        QWidget* parent)
        : QWidget(parent)
        , m_title(title)
        , m_icon(icon)
        , m_isDark(isDark)
        , m_onTap(std::move(onTap))
    {
        // actionWidget() looks rows up by this name and casts them to ActionRow, so the name
        // belongs to this class alone.
        setObjectName(QStringLiteral("castingAction"));
        setAccessibleName(title);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setFixedHeight(36);
    }

    QString title() const { return m_title; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRgb ink = m_isDark ? white : slate900;
        if (underMouse())
            painter.fillRect(rect(), qcolor(withAlpha(ink, 0.06)));
        AppIcon::paintIcon(painter, QRectF(12, (height() - 18) / 2.0, 18, 18), m_icon,
            CastingMenuContent::mutedColor(m_isDark), devicePixelRatioF());
        painter.setPen(qcolor(ink));
        painter.setFont(AppTypography::body({.fontSize = 14, .fontWeight = 600}).toFont());
        painter.drawText(
            QRectF(40, 0, width() - 52, height()), Qt::AlignLeft | Qt::AlignVCenter, m_title);
    }
    void mousePressEvent(QMouseEvent* event) override { event->accept(); }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->pos()) && m_onTap) {
            // The pairing action closes the menu that this row lives in, so the closure must not
            // depend on the row while it runs.
            const std::function<void()> action = m_onTap;
            action();
        }
    }

private:
    QString m_title;
    QString m_icon;
    bool m_isDark;
    std::function<void()> m_onTap;
};

} // namespace

// ---- CastingMenuContent ----

QRgb CastingMenuContent::mutedColor(bool isDark)
{
    return isDark ? slate400 : slate500;
}

CastingMenuContent::CastingMenuContent(ProviderContainer& container, bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_isDark(isDark)
{
    setObjectName(QStringLiteral("castingMenuContent"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The body takes the viewport's width, so rows stretch across the menu and the horizontal bar
    // can stay off.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(m_scroll);
    // sizeHint() and the row lookups test this pointer, so it has to be null until rebuild() makes
    // the first body.
    m_body = nullptr;
    const auto onChange = [this] { rebuild(); };
    // Both listeners run the same rebuild, because the rows and the "Stop all" decision draw on
    // both states.
    m_subscriptions.push_back(container.listen(castingProvider, this, onChange));
    m_subscriptions.push_back(container.listen(ndiNotifierProvider, this, onChange));
    rebuild();
}

QSize CastingMenuContent::sizeHint() const
{
    // The height is 0 before the first body exists, then the body's own up to kMaxHeight.
    // rebuild() sets the fixed height with the same cap, so the two must change together.
    const int natural = m_body ? m_body->sizeHint().height() : 0;
    return {CastingMenuButton::kMinMenuWidth, std::min(kMaxHeight, natural)};
}

// Like the other helpers that add to the body, this writes into m_body and m_layout, so rebuild()
// must have replaced both before calling it.
void CastingMenuContent::sectionHeader(const QString& text)
{
    auto* label = new QLabel(text, m_body);
    label->setObjectName(QStringLiteral("castingSection"));
    label->setContentsMargins(12, 10, 12, 4);
    TextStyle style = AppTypography::caption(
        {.fontSize = 11, .fontWeight = 700, .color = mutedColor(m_isDark)});
    style.letterSpacing = 1.0;
    TextScale::applyStyle(label, style);
    m_layout->addWidget(label);
}

void CastingMenuContent::divider()
{
    auto* line = new QWidget(m_body);
    line->setFixedHeight(1);
    // A plain QWidget paints no background by itself; with this set, the palette's Window colour
    // becomes the visible line.
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, qcolor(withAlpha(mutedColor(m_isDark), 0.15)));
    line->setPalette(palette);
    auto* box = new QWidget(m_body);
    auto* layout = new QVBoxLayout(box);
    // The margins belong to a box around the line, so a divider takes 6 + 1 + 6 = 13 px while the
    // line itself stays 1 px.
    layout->setContentsMargins(0, 6, 0, 6);
    layout->addWidget(line);
    m_layout->addWidget(box);
}

void CastingMenuContent::disabledRowMessage(const QString& text)
{
    auto* row = new QWidget(m_body);
    row->setObjectName(QStringLiteral("castingNoDisplays"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(8);
    layout->addWidget(
        new AppIcon(QStringLiteral("assets/images/icons/mingcute--information-line.svg"), 16,
            mutedColor(m_isDark)),
        0, Qt::AlignTop);
    auto* label = new QLabel(text);
    label->setWordWrap(true);
    TextStyle style = AppTypography::body({.fontSize = 13, .color = mutedColor(m_isDark)});
    style.italic = true;
    TextScale::applyStyle(label, style);
    layout->addWidget(label, 1);
    m_layout->addWidget(row);
}

void CastingMenuContent::addRow(
    const QString& title, const QString& subtitle, bool checked, std::function<void()> onTap)
{
    // A record of what the check-box rows show, in their order, for rows(); the pairing and "Stop
    // all" rows are not in it.
    m_rows.append({title, subtitle, checked});
    m_layout->addWidget(
        new CheckboxRow(title, subtitle, checked, m_isDark, std::move(onTap), m_body));
}

QList<CastingMenuContent::Row> CastingMenuContent::rows() const
{
    return m_rows;
}

bool CastingMenuContent::showsStopAll() const
{
    return m_stopAll;
}

bool CastingMenuContent::showsNoDisplayMessage() const
{
    return m_noDisplays;
}

// If two rows share a title, such as two displays of the same name, the first one found is
// returned. The NDI row has to be asked for by its current title, which gains " (on)" while NDI is
// active.
QWidget* CastingMenuContent::rowWidget(const QString& title) const
{
    if (!m_body)
        return nullptr;
    for (QWidget* child : m_body->findChildren<QWidget*>(QStringLiteral("castingRow"))) {
        if (static_cast<CheckboxRow*>(child)->title() == title)
            return child;
    }
    return nullptr;
}

void CastingMenuContent::rebuild()
{
    // Both states are copied once at the start, so the rows, the flags and "Stop all" all describe
    // the same moment.
    const CastingState casting = m_container.read(castingProvider).state();
    const NdiState ndi = m_container.read(ndiNotifierProvider).state();
    // The old body goes after this turn: a row's click may be what rebuilds it.
    if (QWidget* old = m_scroll->takeWidget())
        old->deleteLater();
    // The new body has no parent until setWidget() below gives it to the scroll area, which then
    // owns it. The old one was released by takeWidget(), which is why it had to be deleted by
    // hand.
    m_body = new QWidget;
    m_body->setAutoFillBackground(false);
    m_layout = new QVBoxLayout(m_body);
    m_layout->setContentsMargins(0, 4, 0, 4);
    m_layout->setSpacing(0);
    m_rows.clear();

    sectionHeader(QStringLiteral("EXTENDED DISPLAYS"));
    m_noDisplays = casting.displays.isEmpty();
    if (m_noDisplays) {
        disabledRowMessage(
            QStringLiteral("No extended displays connected. Plug in via HDMI/USB-C to cast."));
    }
    for (const DisplayInfo& display : casting.displays) {
        // The closure holds its own copy of the display, because the list belongs to this call and
        // the tap comes later. The tick is decided by id, so displays of the same name are ticked
        // separately.
        addRow(display.name, display.resolutionLabel(),
            casting.activeDisplayIds.contains(display.id), [this, display] {
                launch(m_container.read(castingProvider).toggleDisplay(display), kMenuSource);
            });
    }
    divider();
    sectionHeader(QStringLiteral("NDI BROADCAST"));
    addRow(ndi.isActive ? QStringLiteral("Orlinde Live Verse (on)")
                        : QStringLiteral("Orlinde Live Verse"),
        QString(), ndi.isActive,
        [this] { launch(m_container.read(castingProvider).toggleNdi(), kMenuSource); });
    divider();
    sectionHeader(QStringLiteral("OTHER"));
    addRow(QStringLiteral("Open in another browser window"), QString(), casting.browserTabActive,
        [this] { launch(m_container.read(castingProvider).toggleBrowserTab(), kMenuSource); });
    m_layout->addWidget(new ActionRow(
        QStringLiteral("Pair a device"),
        QStringLiteral("assets/images/icons/mingcute--radar-2-line.svg"), m_isDark,
        [this] { openPairing(); }, m_body));
    // Either state is enough, so NDI running alone also brings up the row.
    m_stopAll = casting.hasAnyActive() || ndi.isActive;
    if (m_stopAll) {
        divider();
        m_layout->addWidget(new StopAllRow(
            [this] { launch(m_container.read(castingProvider).stopAll(), kMenuSource); }, m_body));
    }
    m_scroll->setWidget(m_body);
    const int natural = m_body->sizeHint().height();
    setFixedHeight(std::min(kMaxHeight, natural));
    // The vertical bar is allowed only when the cap really cuts something off; a body exactly
    // kMaxHeight tall gets none.
    m_scroll->setVerticalScrollBarPolicy(
        natural > kMaxHeight ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    updateGeometry();
    // A menu sizes itself to its entry: let it know the entry changed.
    if (auto* menu = qobject_cast<QMenu*>(window()))
        menu->adjustSize();
}

void CastingMenuContent::openPairing()
{
    // Over the main window, once the pop-up (whose body this is) has gone.
    QWidget* anchor = this;
    if (auto* menu = qobject_cast<QMenu*>(window())) {
        // The menu's parent, which is the button when showMenu() made the menu, stays after the
        // pop-up, while this content goes away with it. Outside a menu the content itself remains
        // the anchor.
        if (menu->parentWidget())
            anchor = menu->parentWidget();
        // The menu is set to delete itself on closing, but Qt only schedules that deletion here,
        // so this object still exists for the signal below.
        menu->close();
    }
    emit pairingOpened(PairDeviceDialog::open(anchor, m_container));
}

// The counterpart of rowWidget() for rows without a check box; it gives null when no title
// matches.
QWidget* CastingMenuContent::actionWidget(const QString& title) const
{
    if (!m_body)
        return nullptr;
    for (QWidget* child : m_body->findChildren<QWidget*>(QStringLiteral("castingAction"))) {
        if (static_cast<ActionRow*>(child)->title() == title)
            return child;
    }
    return nullptr;
}

// ---- CastingMenuButton ----

CastingMenuButton::CastingMenuButton(ProviderContainer& container, bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_isDark(isDark)
{
    setObjectName(QStringLiteral("castingMenuButton"));
    setFixedSize(sizeHint());
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    AppTooltip::attach(this, QString(), AppTooltip::kUnconstrained);
    // The tooltip is attached with an empty text and gets its message only after the current state
    // has been stored.
    m_state = container.read(castingProvider).state();
    if (AppTooltip* tooltip = AppTooltip::of(this))
        tooltip->setMessage(currentTooltip());
    m_subscription = container.listen(castingProvider, this, [this](const CastingState& state) {
        m_state = state;
        if (AppTooltip* tooltip = AppTooltip::of(this))
            tooltip->setMessage(currentTooltip());
        update();
        // The browser page did not open: the row stays unticked, and this says why.
        if (state.browserPageError) {
            AppNotification::error(this, *state.browserPageError);
            // Cleared through the notifier after it has been shown, so that a later state change
            // does not show the same message again. This comes last, since clearing may itself
            // change the state and run this listener again.
            m_container.read(castingProvider).clearBrowserPageError();
        }
    });
}

QRgb CastingMenuButton::iconColor(const CastingState& state, bool isDark)
{
    if (state.hasAnyActive())
        return green;
    return withAlpha(isDark ? white : black, 0.45);
}

QString CastingMenuButton::tooltipText(const CastingState& state)
{
    // The same test as in iconColor(), so the green icon and the count appear together; a count of
    // 2 reads "Casting · 2 active".
    if (state.hasAnyActive())
        return QStringLiteral("Casting · %1 active").arg(state.activeCount());
    return QStringLiteral("Cast Go Live to extended display / NDI / browser tab");
}

QSize CastingMenuButton::sizeHint() const
{
    // The icon size is rounded up before the padding is added on both sides, so a fraction is not
    // cut off: an icon of 20.5 with a padding of 8 would give 21 + 16 = 37.
    const int side = int(std::ceil(kIconSize)) + 2 * kPadding;
    return {side, side};
}

CastingMenuContent* CastingMenuButton::content() const
{
    // Null while no menu is open, as the content exists only inside one.
    return m_menu ? m_menu->findChild<CastingMenuContent*>() : nullptr;
}

void CastingMenuButton::showMenu()
{
    // A second call while the menu is open does nothing, so onDropdownOpen() is not sent twice for
    // one menu.
    if (m_menu)
        return;
    CastingNotifier& casting = m_container.read(castingProvider);
    casting.onDropdownOpen();
    if (!isVisible() || width() <= 0 || height() <= 0) {
        // Not laid out: nothing to open beside, but the controller still hears both ends.
        casting.onDropdownClose();
        emit menuClosed();
        return;
    }
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("castingMenu"));
    // Each opening builds a new menu and content, and closing destroys them, which also ends the
    // content's listening to the providers.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setContentsMargins(0, 0, 0, 0);
    const AppThemeData theme = AppTheme::forBrightness(m_isDark);
    menu->setStyleSheet(QStringLiteral("QMenu { background: %1; border: 1px solid %2; "
                                       "border-radius: 10px; padding: 0px; }")
                            .arg(qcolor(theme.card.color).name(QColor::HexArgb),
                                qcolor(theme.card.borderColor).name(QColor::HexArgb)));
    auto* content = new CastingMenuContent(m_container, m_isDark);
    content->setMinimumWidth(kMinMenuWidth);
    content->setMaximumWidth(kMaxMenuWidth);
    auto* entry = new QWidgetAction(menu);
    // The action takes ownership of the content and the menu owns the action, so deleting the menu
    // frees all three.
    entry->setDefaultWidget(content);
    menu->addAction(entry);
    m_menu = menu;
    QPointer<CastingMenuButton> self(this);
    ProviderContainer* container = &m_container;
    // The closure keeps its own pointer to the container, so onDropdownClose() goes out even if
    // the button is already gone; only the signal needs the guarded self. The container must
    // outlive the menu.
    connect(menu, &QMenu::aboutToHide, menu, [self, container] {
        container->read(castingProvider).onDropdownClose();
        if (self)
            emit self->menuClosed();
    });
    // Opens 4 px to the right of the button, level with its top edge. popup() returns at once, so
    // the closing is handled in the aboutToHide connection and not after this line.
    menu->popup(mapToGlobal(QPoint(width() + 4, 0)));
}

void CastingMenuButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_hovered) {
        QPainterPath highlight;
        highlight.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(highlight, qcolor(withAlpha(m_isDark ? white : black, 0.08)));
    }
    AppIcon::paintIcon(painter, QRectF(kPadding, kPadding, kIconSize, kIconSize),
        QString::fromLatin1(kIconAsset), currentIconColor(), devicePixelRatioF());
}

void CastingMenuButton::mouseReleaseEvent(QMouseEvent* event)
{
    // Other buttons, and a release after dragging off the button, go to the default handling and
    // open nothing.
    if (event->button() != Qt::LeftButton || !rect().contains(event->pos())) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    showMenu();
}

void CastingMenuButton::enterEvent(QEnterEvent* event)
{
    // paintEvent() draws the highlight from this flag, so each change of it needs an update().
    m_hovered = true;
    update();
    QWidget::enterEvent(event);
}

void CastingMenuButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QWidget::leaveEvent(event);
}
