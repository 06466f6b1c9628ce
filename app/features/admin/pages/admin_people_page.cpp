/*
 * Shows the people held by adminPeopleProvider as a sortable table in a wide window and as cards
 * in a narrow one, with search, filter chips and dialogs to add or edit. User actions go to the
 * provider; its changes come back through refresh(), which picks the pane to show, and showRows(),
 * which fills the model of the current layout. Both delegates then paint straight from the
 * AdminUser stored under UserRole. Search and filter live in the provider's state, while sort
 * column and direction belong to the page. Styling depends on the chips' checked state, so
 * refresh() restyles last.
 */
#include "features/admin/pages/admin_people_page.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/services/network_image_loader.h"
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/style/icon_renderer.h"
#include "core/ui/app_buttons.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/orlinde_input.h"
#include "core/ui/panel_parts.h"
#include "core/ui/shown_again.h"
#include "core/ui/small_components.h"
#include "core/ui/text_editing_controller.h"
#include "core/ui/text_scale.h"
#include "features/admin/models/admin_format.h"
#include "features/admin/models/admin_users_table_model.h"
#include "features/admin/pages/admin_events_page_parts.h"
#include "features/admin/providers/admin_people.h"
#include "features/admin/widgets/admin_shell.h"
#include "features/admin/widgets/edit_admin_user_dialog.h"

#include <QEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

using namespace AppColors;

namespace {

constexpr QRgb kOrange = 0xFFFFA500; // the toolkit's standard orange
// Used for the table's default section size and for the delegate's size hint, so both agree on the
// height the cells are laid out for.
constexpr int kRowHeight = 56;
// Height of the card without the gap below it. The card delegate reports 112 + 8 = 120 px per item
// and leaves the last 8 px unpainted.
constexpr int kCardHeight = 112;
constexpr int kCardGap = 8;

QRgb mainText(bool dark)
{
    return dark ? slate200 : slate800;
}

// Red past 85 %, orange past 60 %, else the accent blue.
QRgb quotaColor(double fraction)
{
    // Both limits are exclusive: exactly 0.85 is still orange and exactly 0.6 still blue. The
    // caller passes the unclamped fraction, so usage above the limit, such as 1.2, comes out red.
    if (fraction > 0.85)
        return red;
    if (fraction > 0.6)
        return kOrange;
    return sky;
}

// Measuring and drawing must both use this font. It includes the widget's text scale, so sizes
// taken from an unscaled font would not fit the painted text.
QFont scaledCaptionFont(const QWidget* widget, double size, int weight)
{
    return AppTypography::caption({.fontSize = size, .fontWeight = weight})
        .toFont(TextScale::scaleFor(widget));
}

void paintAvatar(QPainter& painter, const QRectF& circle, const AdminUser& user,
    NetworkImageLoader* images, const QWidget* widget, double fontSize)
{
    QImage picture;
    // A null picture means there is nothing to draw yet or at all, and the initial is painted
    // instead. The page repaints both views on imageFinished, which gives a picture that arrives
    // later its chance.
    if (user.avatar && images)
        picture = images->image(*user.avatar);
    // The clip path set below would otherwise cut off whatever the delegate paints next in the
    // same cell or card.
    painter.save();
    QPainterPath clip;
    clip.addEllipse(circle);
    if (!picture.isNull()) {
        painter.setClipPath(clip);
        // Scales the picture to cover the circle and centres it, leaving the overflow to the clip.
        // A 200 × 100 picture in a 32 px circle becomes 64 × 32 and loses 16 px on the left and on
        // the right.
        const QSizeF scaled
            = QSizeF(picture.size()).scaled(circle.size(), Qt::KeepAspectRatioByExpanding);
        const QRectF target(circle.center().x() - scaled.width() / 2,
            circle.center().y() - scaled.height() / 2, scaled.width(), scaled.height());
        painter.drawImage(target, picture);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(qcolor(sky));
        painter.drawEllipse(circle);
        painter.setPen(qcolor(white));
        painter.setFont(scaledCaptionFont(widget, fontSize, 700));
        painter.drawText(circle, Qt::AlignCenter, user.initial());
    }
    painter.restore();
}

// "Blocked"/"Active" or "Admin"/"User": a rounded pill of the text's colour on a faint fill.
void paintBadge(QPainter& painter, const QPointF& topLeft, const QString& text, QRgb color,
    const QWidget* widget)
{
    const QFont font = scaledCaptionFont(widget, 11, 700);
    const QFontMetricsF metrics(font);
    // Adds 8 px at either side of the text and 3 px above and below. badgeSize() repeats this sum,
    // so a change to the padding or font has to be made in both places.
    const QRectF pill(topLeft, QSizeF(metrics.horizontalAdvance(text) + 16, metrics.height() + 6));
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(qcolor(withAlpha(color, 0.14)));
    // A radius of half the height turns the short sides into half circles at any text scale.
    painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    painter.setFont(font);
    painter.setPen(qcolor(color));
    painter.drawText(pill, Qt::AlignCenter, text);
    painter.restore();
}

// Gives the size paintBadge() will use, so that callers can right-align or centre a badge and keep
// text clear of it before it is drawn.
QSizeF badgeSize(const QString& text, const QWidget* widget)
{
    const QFontMetricsF metrics(scaledCaptionFont(widget, 11, 700));
    return {metrics.horizontalAdvance(text) + 16, metrics.height() + 6};
}

void paintStatus(QPainter& painter, const QPointF& at, bool blocked, const QWidget* widget)
{
    paintBadge(painter, at, blocked ? QStringLiteral("Blocked") : QStringLiteral("Active"),
        blocked ? red : green, widget);
}

void paintAdmin(QPainter& painter, const QPointF& at, bool admin, bool dark, const QWidget* widget)
{
    paintBadge(painter, at, admin ? QStringLiteral("Admin") : QStringLiteral("User"),
        admin ? sky : panel_parts::mutedColor(dark), widget);
}

// Used text " / " limit text, a 90 × 4 bar below, and "unused" when nothing is used.
void paintQuota(QPainter& painter, const QRectF& area, const QString& used, const QString& limit,
    double fraction, bool dark, const QWidget* widget)
{
    const QFont font = scaledCaptionFont(widget, 12, 400);
    const QFontMetricsF metrics(font);
    // Tests for exactly zero: a tiny but positive usage gets a sliver of bar and no label.
    const bool unused = fraction == 0;
    // Laid out as if "unused" were always there, so the figures line up from row to row.
    const double small = QFontMetricsF(scaledCaptionFont(widget, 10, 400)).height();
    // Text, a 4 px gap, the 4 px bar and the label's height. With a 15 px text and a 12 px label
    // that is 35, so in a 56 px row the text starts 10.5 px from the top.
    const double total = metrics.height() + 4 + 4 + small;
    double y = area.top() + (area.height() - total) / 2;
    painter.save();
    painter.setFont(font);
    painter.setPen(qcolor(mainText(dark)));
    painter.drawText(QRectF(area.left(), y, area.width(), metrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter,
        metrics.elidedText(used + QStringLiteral(" / ") + limit, Qt::ElideRight, area.width()));
    y += metrics.height() + 4;
    const QRectF bar(area.left(), y, 90, 4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(qcolor(dark ? slate700 : slate200));
    painter.drawRoundedRect(bar, 2, 2);
    // The clamp keeps the fill inside the 90 px track. A fraction of 0.7 fills 63 px in orange;
    // 1.2 fills the full 90 px, and its colour still comes from the raw value.
    const double filled = std::clamp(fraction, 0.0, 1.0);
    if (filled > 0) {
        painter.setBrush(qcolor(quotaColor(fraction)));
        painter.drawRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * filled, 4), 2, 2);
    }
    if (unused) {
        painter.setFont(scaledCaptionFont(widget, 10, 400));
        painter.setPen(qcolor(panel_parts::mutedColor(dark)));
        // y is the top of the bar here, so the label begins 2 px below the bar's lower edge.
        painter.drawText(QRectF(area.left(), y + 6, area.width(), small),
            Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("unused"));
    }
    painter.restore();
}

// Serves both layouts, since the table and the cards use the same model class. It returns a copy,
// which stays valid if the model is refilled while a dialog is being opened. An index without such
// a value yields a default-constructed user.
AdminUser userAt(const QModelIndex& index)
{
    return index.data(AdminUsersTableModel::UserRole).value<AdminUser>();
}

} // namespace

// Draws every cell of the wide table from the row's user.
class AdminPeoplePage::WideTableDelegate : public QStyledItemDelegate {
public:
    // The loader is borrowed and not deleted here; it has to outlive the delegate. The parent owns
    // the delegate itself.
    WideTableDelegate(NetworkImageLoader* images, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_images(images)
    { }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
        const QModelIndex& index) const override
    {
        const QWidget* widget = option.widget;
        // Read from the painted widget on each call, so a theme change needs a repaint but no new
        // delegate.
        const bool dark = AppThemeApplier::isDark(widget);
        const AdminUser user = userAt(index);
        // The 12 px on the left match the header sections' padding in restyle(), which keeps cell
        // contents under their headings.
        const QRectF cell = QRectF(option.rect).adjusted(12, 0, -8, 0);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The hover state reaches the delegate because the constructor turns on mouse tracking for
        // the table.
        if (option.state & QStyle::State_MouseOver)
            painter->fillRect(option.rect, qcolor(withAlpha(sky, dark ? 0.08 : 0.05)));
        painter->setPen(qcolor(panel_parts::borderColor(dark)));
        // Stands in for the table's own grid, which is switched off, so that rows get a separator
        // and columns do not.
        painter->drawLine(option.rect.bottomLeft(), option.rect.bottomRight());
        // Any badge text would do for the measurement, because the height depends on the font
        // alone. The pill is centred vertically in the cell.
        const double badgeTop = cell.center().y() - badgeSize("User", widget).height() / 2;
        // The column number is cast straight to the enum, so the model's column order and the enum
        // values have to stay the same.
        switch (AdminUserColumn(index.column())) {
        case AdminUserColumn::name: {
            const QRectF circle(cell.left(), cell.center().y() - 16, 32, 32);
            // The text begins 44 px in: the 32 px avatar plus a 12 px gap.
            paintAvatar(*painter, circle, user, m_images, widget, 13);
            drawText(
                painter, cell.adjusted(44, 0, 0, 0), index.data().toString(), dark, widget, 600);
            break;
        }
        case AdminUserColumn::email:
        case AdminUserColumn::joined:
            // These columns show the model's display text, whereas the quota and badge columns are
            // formatted from the user's fields.
            drawText(painter, cell, index.data().toString(), dark, widget, 400);
            break;
        case AdminUserColumn::transcription:
            paintQuota(*painter, cell, admin_format::minutes(user.monthlySecondsUsed),
                admin_format::minutes(user.monthlySecondsLimit), user.transcriptionUsageFraction(),
                dark, widget);
            break;
        case AdminUserColumn::storage:
            paintQuota(*painter, cell, admin_format::bytes(user.imageStorageUsedBytes),
                admin_format::bytes(user.imageStorageLimitBytes), user.storageUsageFraction(), dark,
                widget);
            break;
        case AdminUserColumn::status:
            paintStatus(*painter, QPointF(cell.left(), badgeTop), user.isBlocked, widget);
            break;
        case AdminUserColumn::admin:
            paintAdmin(*painter, QPointF(cell.left(), badgeTop), user.isAdmin, dark, widget);
            break;
        case AdminUserColumn::edit: {
            const QRectF icon(option.rect.center().x() - 9, option.rect.center().y() - 9, 18, 18);
            // Only a picture, not a button: the table's clicked handler opens the editor for this
            // column.
            drawPencil(*painter, icon, panel_parts::mutedColor(dark));
            break;
        }
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        // The base class supplies the width; its height, which follows the text, is replaced so
        // that the two-line quota cells fit.
        size.setHeight(kRowHeight);
        return size;
    }

private:
    static void drawText(QPainter* painter, const QRectF& area, const QString& text, bool dark,
        const QWidget* widget, int weight)
    {
        const QFont font = scaledCaptionFont(widget, 14, weight);
        painter->setFont(font);
        painter->setPen(qcolor(mainText(dark)));
        painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetricsF(font).elidedText(text, Qt::ElideRight, area.width()));
    }
    static void drawPencil(QPainter& painter, const QRectF& box, QRgb color)
    {
        // Rendered at the paint device's pixel ratio so that the icon stays sharp on high-density
        // screens; without a device the ratio falls back to 1.
        const QImage icon
            = IconRenderer::render(QStringLiteral("assets/images/icons/mingcute--pencil-fill.svg"),
                box.width(), color, painter.device() ? painter.device()->devicePixelRatioF() : 1.0);
        painter.drawImage(box, icon);
    }

    NetworkImageLoader* m_images;
};

// Draws one user as a card of the narrow list.
class AdminPeoplePage::UserCardDelegate : public QStyledItemDelegate {
public:
    UserCardDelegate(NetworkImageLoader* images, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_images(images)
    { }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
        const QModelIndex& index) const override
    {
        const QWidget* widget = option.widget;
        const bool dark = AppThemeApplier::isDark(widget);
        const AdminUser user = userAt(index);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset puts the 1 px outline on pixel centres. At the bottom the gap is
        // taken off as well, so a 120 px item holds a card 111 px high.
        const QRectF card = QRectF(option.rect).adjusted(0.5, 0.5, -0.5, -kCardGap - 0.5);
        painter->setPen(QPen(qcolor(panel_parts::borderColor(dark)), 1));
        painter->setBrush(qcolor(dark ? withAlpha(slate800, 0.5) : white));
        painter->drawRoundedRect(card, 12, 12);

        // From the 111 px card 87 px remain in height: 36 for the avatar row, 12 for the gap and
        // 39 for the quotas and status.
        const QRectF inner = card.adjusted(14, 12, -14, -12);
        const QRectF circle(inner.left(), inner.top(), 36, 36);
        paintAvatar(*painter, circle, user, m_images, widget, 14);
        const QSizeF adminBadge = badgeSize(user.isAdmin ? "Admin" : "User", widget);
        const double textLeft = circle.right() + 12;
        // What is left between the avatar and the right-hand badge, less an 8 px gap. With 300 px
        // inside and a 50 px badge, the name and address get 300 - 50 - 8 - 48 = 194 px before
        // they are elided.
        const double textWidth = inner.right() - adminBadge.width() - 8 - textLeft;
        const QFont nameFont = scaledCaptionFont(widget, 15, 700);
        const QFont mailFont = scaledCaptionFont(widget, 12, 400);
        const QFontMetricsF nameMetrics(nameFont);
        const QFontMetricsF mailMetrics(mailFont);
        painter->setFont(nameFont);
        painter->setPen(qcolor(mainText(dark)));
        const QString name = user.fullName().isEmpty() ? QStringLiteral("—") : user.fullName();
        painter->drawText(QRectF(textLeft, inner.top(), textWidth, nameMetrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter,
            nameMetrics.elidedText(name, Qt::ElideRight, textWidth));
        painter->setFont(mailFont);
        painter->setPen(qcolor(panel_parts::mutedColor(dark)));
        painter->drawText(
            QRectF(textLeft, inner.top() + nameMetrics.height(), textWidth, mailMetrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter,
            mailMetrics.elidedText(user.email, Qt::ElideRight, textWidth));
        paintAdmin(*painter, QPointF(inner.right() - adminBadge.width(), inner.top() + 6),
            user.isAdmin, dark, widget);

        const double rowTop = inner.top() + 36 + 12;
        const QRectF second(inner.left(), rowTop, inner.width(), inner.bottom() - rowTop);
        const QSizeF status = badgeSize(user.isBlocked ? "Blocked" : "Active", widget);
        // The status badge is measured first and the quotas share the rest, with two 8 px gaps. At
        // 300 px and a 60 px badge each quota gets 112 px: they start at 0 and 120, and the badge
        // at 240.
        const double quotaWidth = (second.width() - status.width() - 16) / 2;
        paintQuota(*painter, QRectF(second.left(), second.top(), quotaWidth, second.height()),
            admin_format::minutes(user.monthlySecondsUsed),
            admin_format::minutes(user.monthlySecondsLimit), user.transcriptionUsageFraction(),
            dark, widget);
        paintQuota(*painter,
            QRectF(second.left() + quotaWidth + 8, second.top(), quotaWidth, second.height()),
            admin_format::bytes(user.imageStorageUsedBytes),
            admin_format::bytes(user.imageStorageLimitBytes), user.storageUsageFraction(), dark,
            widget);
        paintStatus(*painter,
            QPointF(second.right() - status.width(), second.center().y() - status.height() / 2),
            user.isBlocked, widget);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // The gap is part of the item, so a click on the strip below a card still counts for that
        // card.
        return {option.rect.width(), kCardHeight + kCardGap};
    }

private:
    NetworkImageLoader* m_images;
};

// Builds the toolbar and the four panes of the stack, then subscribes and shows the state the
// provider already holds. The container is kept by reference and must outlive the page.
AdminPeoplePage::AdminPeoplePage(ProviderContainer& container, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_searchText(std::make_unique<TextEditingController>())
{
    setObjectName(QStringLiteral("adminPeoplePage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->setSpacing(12);

    m_strip = new SystemInfoStrip(container, this);
    layout->addWidget(m_strip);

    m_toolbar = new QWidget(this);
    auto* flow = new admin_events_page::FlowLayout(m_toolbar, 8, 8);
    // Created before the rest of the toolbar because its size hint sets the height of the chips,
    // the count badge and the add button.
    m_search = new OrlindeInput(
        OrlindeInput::Params {.hintText = QStringLiteral("Search by name or email"),
            .controller = m_searchText.get(),
            .textInputAction = TextInputAction::search,
            .prefixIconAsset = QStringLiteral("assets/images/icons/mingcute--search-2-fill.svg"),
            .onChanged = [this](const QString& text) { onSearchChanged(text); },
            .width = 280},
        m_toolbar);
    flow->addWidget(m_search);
    // The position in this list is cast to AdminFilter, and refresh() compares it with the current
    // filter, so the order must follow the enum's values.
    const char* const labels[] = {"All", "Active", "Blocked", "Admins"};
    for (int i = 0; i < 4; ++i) {
        auto* chip = new QPushButton(QString::fromLatin1(labels[i]), m_toolbar);
        chip->setCheckable(true);
        chip->setCursor(Qt::PointingHandCursor);
        chip->setFixedHeight(m_search->sizeHint().height());
        connect(chip, &QPushButton::clicked, this, [this, i] {
            m_container.read(adminPeopleProvider).setFilter(AdminFilter(i));
            // A checkable button flips its own state on a click, so pressing the chip already
            // chosen would uncheck it. Refreshing sets the chips back to match the provider's
            // filter.
            refresh();
        });
        flow->addWidget(chip);
        m_chips[i] = chip;
    }
    m_badge = new QLabel(m_toolbar);
    m_badge->setAlignment(Qt::AlignCenter);
    m_badge->setFixedHeight(m_search->sizeHint().height());
    flow->addWidget(m_badge);
    m_add = makeButton(ButtonVariant::filled, QStringLiteral("Add person"), m_toolbar);
    setButtonFixedHeight(m_add, m_search->sizeHint().height());
    connect(m_add, &QPushButton::clicked, this, &AdminPeoplePage::openAdd);
    flow->addWidget(m_add);
    layout->addWidget(m_toolbar);

    m_stack = new QStackedWidget(this);
    layout->addWidget(m_stack, 1);

    m_loading = new QWidget(m_stack);
    auto* loadingLayout = new QVBoxLayout(m_loading);
    loadingLayout->addStretch(1);
    loadingLayout->addWidget(new BouncingDotsLoader(m_loading), 0, Qt::AlignCenter);
    loadingLayout->addStretch(1);
    m_stack->addWidget(m_loading);

    m_messagePane = new QWidget(m_stack);
    auto* messageLayout = new QVBoxLayout(m_messagePane);
    messageLayout->addStretch(1);
    m_message = new QLabel(m_messagePane);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    messageLayout->addWidget(m_message);
    messageLayout->addSpacing(12);
    m_retry = makeButton(ButtonVariant::filled, QStringLiteral("Retry"), m_messagePane);
    m_retry->setFixedWidth(120);
    connect(m_retry, &QPushButton::clicked, this, [this] {
        launch(m_container.read(adminPeopleProvider).load(), QStringLiteral("AdminPeople.load"));
    });
    messageLayout->addWidget(m_retry, 0, Qt::AlignHCenter);
    messageLayout->addStretch(1);
    m_stack->addWidget(m_messagePane);

    // Both delegates keep this pointer to the container's loader, and the page listens to it
    // further down to repaint when pictures arrive.
    NetworkImageLoader* images = &container.read(networkImageLoaderProvider);
    m_table = new QTableView(m_stack);
    m_tableModel = new AdminUsersTableModel(m_table);
    m_table->setModel(m_tableModel);
    // A view does not take ownership of its delegate, hence the table as the parent.
    m_table->setItemDelegate(new WideTableDelegate(images, m_table));
    m_table->setShowGrid(false);
    m_table->setMouseTracking(true);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setFocusPolicy(Qt::NoFocus);
    m_table->verticalHeader()->hide();
    m_table->verticalHeader()->setDefaultSectionSize(kRowHeight);
    m_table->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_table->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    QHeaderView* header = m_table->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setHighlightSections(false);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setMinimumSectionSize(48);
    // One width for each column in AdminUserColumn order. The loop below runs to
    // kAdminUserColumnCount, so a new column needs an entry here or the read goes past the array.
    const int widths[] = {220, 240, 120, 150, 150, 100, 90, 52};
    for (int i = 0; i < kAdminUserColumnCount; ++i)
        header->resizeSection(i, widths[i]);
    // The email column takes up the spare width, which overrides its 240 px above.
    header->setSectionResizeMode(int(AdminUserColumn::email), QHeaderView::Stretch);
    connect(header, &QHeaderView::sectionClicked, this, [this](int column) {
        // The header moves its sort indicator by itself before this signal arrives. For a column
        // that cannot be sorted the indicator is put back on the one that still orders the rows.
        if (!isSortableAdminUserColumn(column)) {
            m_table->horizontalHeader()->setSortIndicator(
                m_sortColumn, m_sortDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
            return;
        }
        // The column already sorted turns round; any other starts ascending.
        onSort(column, column == m_sortColumn ? !m_sortDescending : false);
    });
    connect(m_table, &QTableView::clicked, this, [this](const QModelIndex& index) {
        // In the table only the pencil column opens the editor; in the card list a click anywhere
        // on the item does.
        if (index.column() == int(AdminUserColumn::edit))
            openEdit(userAt(index));
    });
    m_stack->addWidget(m_table);

    m_cards = new QListView(m_stack);
    // A model of its own, because the cards keep the order of the filtered list while the table's
    // rows are sorted.
    m_cardModel = new AdminUsersTableModel(m_cards);
    m_cards->setModel(m_cardModel);
    m_cards->setItemDelegate(new UserCardDelegate(images, m_cards));
    m_cards->setSelectionMode(QAbstractItemView::NoSelection);
    m_cards->setFocusPolicy(Qt::NoFocus);
    m_cards->setFrameShape(QFrame::NoFrame);
    m_cards->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Holds because the card delegate returns the same height for every user; a card of variable
    // height would need this removed.
    m_cards->setUniformItemSizes(true);
    m_cards->setCursor(Qt::PointingHandCursor);
    connect(m_cards, &QListView::clicked, this,
        [this](const QModelIndex& index) { openEdit(userAt(index)); });
    m_stack->addWidget(m_cards);

    // Either view may be the visible one, so both are repainted and the delegates ask the loader
    // again.
    connect(images, &NetworkImageLoader::imageFinished, this, [this] {
        m_table->viewport()->update();
        m_cards->viewport()->update();
    });

    m_subscription = container.listen(adminPeopleProvider, this, [this] { refresh(); });
    // pagesModule() builds the page without a parent, so this may measure the page itself rather
    // than the real window. The first resize that finds a different answer switches the layout.
    m_wasNarrow = isNarrow();
    // People changed on another page or device since it was last shown (a limit raised, a
    // new account) are listed when it is shown again.
    whenShownAgain(this, [this] {
        launch(m_container.read(adminPeopleProvider).load(), QStringLiteral("AdminPeople.load"));
    });
    // Fills the page from the current state instead of waiting for the provider's next change.
    refresh();
    restyle();
    AppThemeApplier::onThemeApplied(this, [this] { restyle(); });
}

AdminPeoplePage::~AdminPeoplePage() = default;

// With equal numbers the total stands alone: 1 gives "1 user", 0 gives "0 users". When a search or
// filter hides some, 3 out of 10 gives "3 of 10".
QString AdminPeoplePage::countText(qsizetype shown, qsizetype total)
{
    if (shown == total)
        return QString::number(total)
            + (total == 1 ? QStringLiteral(" user") : QStringLiteral(" users"));
    return QStringLiteral("%1 of %2").arg(shown).arg(total);
}

// Measures the whole window rather than the page, so anything placed beside the page does not
// affect the choice. A width of exactly kNarrowBelow counts as wide.
bool AdminPeoplePage::isNarrow() const
{
    const QWidget* frame = window();
    return (frame ? frame->width() : width()) < kNarrowBelow;
}

QWidget* AdminPeoplePage::currentContent() const
{
    return m_stack->currentWidget();
}

void AdminPeoplePage::onSearchChanged(const QString& text)
{
    // Only the last text of a burst of typing reaches the list.
    m_debounce = m_container.read(clockProvider).createTimer(TimerMode::singleShot, [this, text] {
        // The lambda holds its own copy of the text, as the reference may be gone when the timer
        // fires. Trimming makes a search of nothing but spaces the same as an empty one.
        m_container.read(adminPeopleProvider).setSearch(text.trimmed());
    });
    m_debounce->start(kSearchDebounce);
}

// Sorting is unknown to the provider, so no notification follows and the rows are rebuilt
// directly.
void AdminPeoplePage::onSort(int column, bool descending)
{
    m_sortColumn = column;
    m_sortDescending = descending;
    showRows();
}

// The first case that applies wins: a first load, then an error, then rows, then an empty message.
// An error therefore hides a list that was already loaded, until the state no longer carries it.
void AdminPeoplePage::refresh()
{
    const AdminPeopleState& state = m_container.read(adminPeopleProvider).state();
    for (int i = 0; i < 4; ++i)
        m_chips[i]->setChecked(int(state.query.filter) == i);
    const QList<AdminUser> filtered = state.filtered();
    m_badge->setText(countText(filtered.size(), state.users.size()));
    // A load over a list already shown keeps the list until the answer is in.
    if (state.loading && state.users.isEmpty()) {
        m_stack->setCurrentWidget(m_loading);
    } else if (state.error) {
        m_message->setText(*state.error);
        m_retry->show();
        m_stack->setCurrentWidget(m_messagePane);
    } else if (!filtered.isEmpty()) {
        showRows();
    } else {
        // Tells an empty list from one where the search or filter hides everybody. Retry is hidden
        // because nothing failed; the error case above shows it again.
        m_message->setText(state.users.isEmpty()
                ? QStringLiteral("No users yet.")
                : QStringLiteral("No users match the current filter."));
        m_retry->hide();
        m_stack->setCurrentWidget(m_messagePane);
    }
    // Has to come after the chips are checked, since their colours and weight are derived from
    // that state.
    restyle();
}

void AdminPeoplePage::showRows()
{
    const AdminPeopleState& state = m_container.read(adminPeopleProvider).state();
    const QList<AdminUser> filtered = state.filtered();
    // Repeats the conditions of refresh() because onSort() calls this directly; without them a
    // sort could replace the loading or message pane with a table.
    if ((state.loading && state.users.isEmpty()) || state.error || filtered.isEmpty())
        return;
    if (isNarrow()) {
        // Only the visible layout's model is filled, so the other one goes stale. That does no
        // harm because resizeEvent() refreshes whenever the layout changes.
        m_cardModel->setUsers(filtered);
        m_stack->setCurrentWidget(m_cards);
        return;
    }
    m_tableModel->setUsers(sortedAdminUsers(filtered, m_sortColumn, m_sortDescending));
    // Needed after a reset in resizeEvent() and on the first showing, when no header click has
    // placed the indicator.
    m_table->horizontalHeader()->setSortIndicator(
        m_sortColumn, m_sortDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
    m_stack->setCurrentWidget(m_table);
}

void AdminPeoplePage::openEdit(const AdminUser& user)
{
    m_editor = EditAdminUserDialog::open(m_container, this, user);
}

void AdminPeoplePage::openAdd()
{
    m_adder = AddAdminUserDialog::open(m_container, this);
}

void AdminPeoplePage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The margins follow every resize, but the rows are rebuilt only when the window crosses the
    // limit, not on each step of a drag.
    const bool narrow = isNarrow();
    const int side = narrow ? 12 : 24;
    layout()->setContentsMargins(side, 16, side, 16);
    if (narrow != m_wasNarrow) {
        // A table made anew starts newest first again.
        if (!narrow) {
            // Runs on the way from cards to table, so an order chosen before the window was
            // narrowed is dropped. It must precede refresh(), which sorts with these values.
            m_sortColumn = 2;
            m_sortDescending = true;
        }
        m_wasNarrow = narrow;
        refresh();
    }
}

void AdminPeoplePage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // restyle() puts its style sheets on child widgets, not on the page, so the style changes it
    // causes there do not come back through this handler.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        restyle();
}

void AdminPeoplePage::restyle()
{
    const bool dark = AppThemeApplier::isDark(this);
    const QRgb main = mainText(dark);
    const QRgb muted = panel_parts::mutedColor(dark);
    for (QPushButton* chip : m_chips) {
        const bool selected = chip->isChecked();
        // The first arg() call fills %1 to %4 together and the second fills the remaining %5. The
        // radius is half the chip's fixed height, so a 40 px chip gets 20 px and fully round ends.
        chip->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; "
                           "border-radius: %5px; padding: 0 14px; font-weight: %4; }")
                .arg(qcolor(selected ? withAlpha(sky, dark ? 0.28 : 0.14) : transparent)
                         .name(QColor::HexArgb),
                    qcolor(selected ? (dark ? skyLight : sky) : main).name(),
                    qcolor(selected ? sky : (dark ? slate600 : slate300)).name(),
                    selected ? "700" : "500")
                .arg(chip->height() / 2));
        TextScale::applyStyle(
            chip, AppTypography::label({.fontSize = 13, .fontWeight = selected ? 700 : 500}));
    }
    m_badge->setStyleSheet(QStringLiteral("QLabel { background: %1; border-radius: %2px; "
                                          "padding: 0 12px; }")
                               .arg(qcolor(dark ? slate800 : slate50).name())
                               .arg(m_badge->height() / 2));
    TextScale::applyStyle(
        m_badge, AppTypography::caption({.fontSize = 12, .fontWeight = 600, .color = muted}));
    TextScale::applyStyle(m_message, AppTypography::body({.fontSize = 15, .color = muted}));
    const QString border = qcolor(panel_parts::borderColor(dark)).name();
    // %2 is used twice, for the outer frame and for the line under the header. The sections' 12 px
    // padding belongs with the left inset in WideTableDelegate::paint().
    m_table->setStyleSheet(
        QStringLiteral("QTableView { background: %1; border: 1px solid %2; border-radius: 12px; }"
                       "QHeaderView::section { background: %3; color: %4; border: none; "
                       "border-bottom: 1px solid %2; padding: 0 12px; height: 40px; "
                       "font-weight: 600; }")
            .arg(qcolor(dark ? withAlpha(slate900, 1) : white).name(), border,
                qcolor(dark ? slate800 : slate50).name(), qcolor(muted).name()));
    // Lets the page show through in the gaps that the card delegate leaves unpainted.
    m_cards->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
}
