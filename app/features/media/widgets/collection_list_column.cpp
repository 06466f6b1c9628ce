/*
 * Shows the collections as a scrolling list of self-painted rows above a button for a new one, and
 * runs the prompts that create, rename and delete them. setState rebuilds the rows from the
 * library state, and each row works out its button areas from its width, using the same rectangles
 * for painting, tooltips and clicks. Clicks go out through the actions the owner supplied. The
 * prompt functions stand apart from the widgets: each opens a dialog and, on an accepted answer,
 * launches a coroutine that calls the library and reports by toast.
 */
#include "collection_list_column.h"

#include "core/async/async.h"
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_buttons.h"
#include "core/ui/app_icon.h"
#include "core/ui/app_notification.h"
#include "core/ui/region_tooltip.h"
#include "core/ui/text_scale.h"
#include "features/media/widgets/media_icons.h"
#include "features/media/widgets/media_prompt_dialog.h"
#include "platform/state/provider_container.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

using namespace AppColors;

namespace {

constexpr auto kBinIcon = "assets/images/icons/mingcute--delete-3-fill.svg";
constexpr int kRowButtonSize = 26;

} // namespace

// The theme is fixed here for the divider, the button and every row built later, so switching
// between light and dark takes a new column.
CollectionListColumn::CollectionListColumn(bool isDark, Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_isDark(isDark)
    , m_actions(std::move(actions))
{
    setObjectName(QStringLiteral("collectionListColumn"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_rows = new QWidget(m_scroll);
    m_rows->setAutoFillBackground(false);
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(6, 6, 6, 6);
    m_rowsLayout->setSpacing(2);
    // The stretch stays the last item and pushes the rows to the top. setState relies on it being
    // there.
    m_rowsLayout->addStretch();
    m_scroll->setWidget(m_rows);
    layout->addWidget(m_scroll, 1);

    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    // A plain QWidget paints its palette's window colour only when it fills its own background.
    divider->setAutoFillBackground(true);
    QPalette palette = divider->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(isDark ? slate700 : slate200));
    divider->setPalette(palette);
    layout->addWidget(divider);

    m_create = makeButton(ButtonVariant::text, QStringLiteral("New collection"), this);
    m_create->setObjectName(QStringLiteral("newCollectionButton"));
    m_create->setIcon(tintedMediaIcon(
        QStringLiteral("assets/images/icons/mingcute--add-fill.svg"), 16, isDark ? skyLight : sky));
    setButtonFixedHeight(m_create, 40);
    connect(m_create, &QPushButton::clicked, this, [this] {
        if (m_actions.onCreate)
            m_actions.onCreate();
    });
    layout->addWidget(m_create);
}

// Passes no videos, so the rows count images alone and any video figures from an earlier call
// disappear.
void CollectionListColumn::setState(const BackgroundLibraryState& state)
{
    setState(state, LocalVideos());
}

void CollectionListColumn::setState(const BackgroundLibraryState& state, const LocalVideos& videos)
{
    // Only the collections, the open id and the videos are compared, so a state that differs in
    // anything else keeps the existing rows. m_hasShown lets the first call through whatever it
    // holds.
    if (m_hasShown && m_shown.collections == state.collections
        && m_shown.activeCollectionId == state.activeCollectionId && m_shownVideos == videos)
        return;
    m_shown = state;
    m_shownVideos = videos;
    m_hasShown = true;
    // Removes everything but the trailing stretch. takeAt hands back only the layout item, so the
    // row widget has to be deleted separately.
    while (m_rowsLayout->count() > 1) {
        QLayoutItem* item = m_rowsLayout->takeAt(0);
        delete item->widget();
        delete item;
    }
    // May hold nothing, in which case no row is tinted.
    const auto active = state.activeCollection();
    int index = 0;
    for (const ImageCollection& collection : state.collections) {
        // Unfiled videos count in every row. With 12 images, 2 unfiled videos and 3 filed under
        // this collection the row shows 17; with none filed, value falls back to 0 and it shows
        // 14.
        const int count
            = collection.imageCount + videos.unfiled + videos.byCollection.value(collection.id, 0);
        auto* row = new CollectionRow(
            collection, count, active && active->id == collection.id, m_isDark, m_actions, m_rows);
        // The rising index keeps the library's order and places each row before the stretch.
        m_rowsLayout->insertWidget(index++, row);
    }
}

// Gives null when no row has the id. The next rebuild in setState deletes the rows, so the pointer
// must not be kept across it.
QWidget* CollectionListColumn::rowFor(const QString& collectionId) const
{
    for (CollectionRow* row : m_rows->findChildren<CollectionRow*>())
        if (row->collection().id == collectionId)
            return row;
    return nullptr;
}

// The row keeps its own copies of the collection and the actions, so it doesn't depend on the
// state object it was built from.
CollectionRow::CollectionRow(const ImageCollection& collection, int count, bool active, bool isDark,
    const CollectionListColumn::Actions& actions, QWidget* parent)
    : QWidget(parent)
    , m_collection(collection)
    , m_count(count)
    , m_active(active)
    , m_isDark(isDark)
    , m_actions(actions)
{
    setObjectName(QStringLiteral("collectionRow"));
    setFixedHeight(kHeight);
    setCursor(Qt::PointingHandCursor);
    setMouseTracking(true);
    // The areas are computed on each query, so they follow the row's width. Areas a row doesn't
    // have are empty rectangles, which contain no point, so they need no check of their own.
    RegionTooltip::attach(this, [this](const QPoint& at) -> std::optional<RegionTooltip::Tip> {
        const struct {
            QRectF rect;
            const char* tip;
        } parts[] = {
            {lockRect(), "Built-in collection (read-only)"},
            {renameRect(), "Rename collection"},
            {deleteRect(), "Delete collection"},
        };
        for (const auto& part : parts)
            if (part.rect.contains(at))
                return RegionTooltip::Tip {QString::fromUtf8(part.tip), part.rect.toAlignedRect()};
        return std::nullopt;
    });
}

// In a row 200 wide and 40 high the button covers x 170 to 196 and y 7 to 33. A system collection
// gets an empty rectangle, which takes no clicks and shows no tip.
QRectF CollectionRow::deleteRect() const
{
    if (m_collection.isSystem)
        return {};
    return QRectF(width() - 4 - kRowButtonSize, (height() - kRowButtonSize) / 2.0, kRowButtonSize,
        kRowButtonSize);
}

// Lies directly left of the delete button, at x 144 to 170 in a row 200 wide. The two share an
// edge; a point on it counts as rename, which is tested first for both tips and clicks.
QRectF CollectionRow::renameRect() const
{
    if (m_collection.isSystem)
        return {};
    return deleteRect().translated(-kRowButtonSize, 0);
}

// Takes the place of the delete button. Only a system collection has it, so the two never appear
// together.
QRectF CollectionRow::lockRect() const
{
    if (!m_collection.isSystem)
        return {};
    return QRectF(width() - 4 - kRowButtonSize, (height() - kRowButtonSize) / 2.0, kRowButtonSize,
        kRowButtonSize);
}

// The parts are laid out from the right: icons, then the count, then the name in what is left. The
// open row's tint takes precedence over the hover tint.
void CollectionRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect());
    if (m_active) {
        QColor tint = QColor::fromRgba(sky);
        tint.setAlphaF(m_isDark ? 0.22 : 0.12);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        painter.drawRoundedRect(box, 8, 8);
    } else if (underMouse()) {
        QColor hover = QColor::fromRgba(m_isDark ? slate700 : slate200);
        hover.setAlphaF(0.5);
        painter.setPen(Qt::NoPen);
        painter.setBrush(hover);
        painter.drawRoundedRect(box, 8, 8);
    }
    const double scale = TextScale::scaleFor(this);
    const QRectF trailing = m_collection.isSystem ? lockRect() : renameRect();
    // The count.
    const QFont countFont = AppTypography::caption({.fontSize = 12}).toFont(scale);
    const QString count = QString::number(m_count);
    const int countWidth = QFontMetrics(countFont).horizontalAdvance(count);
    // With the icons starting at 144 and a count 20 wide, the count covers 118 to 138, a gap of 6
    // from the icons.
    const QRectF countRect(trailing.left() - 6 - countWidth, 0, countWidth, height());
    painter.setFont(countFont);
    painter.setPen(QColor::fromRgba(m_isDark ? slate400 : slate500));
    painter.drawText(countRect, Qt::AlignVCenter | Qt::AlignRight, count);
    // The name.
    const QFont nameFont
        = AppTypography::label({.fontSize = 14, .fontWeight = m_active ? 700 : 500}).toFont(scale);
    painter.setFont(nameFont);
    painter.setPen(QColor::fromRgba(m_active ? sky : (m_isDark ? slate200 : slate800)));
    // The 16 taken off is the left margin of 10 plus a gap of 6. With the count at 118 the name is
    // 102 wide and ends at 112; in a very narrow row the width stops at 0 instead of turning
    // negative.
    const QRectF nameRect(10, 0, std::max(0.0, countRect.left() - 16), height());
    painter.drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft,
        QFontMetrics(nameFont).elidedText(
            m_collection.name, Qt::ElideRight, int(nameRect.width())));
    // The trailing icons.
    const QRgb iconColour = m_isDark ? slate400 : slate500;
    const double dpr = devicePixelRatioF();
    if (m_collection.isSystem) {
        // The inset leaves a 16-pixel lock in the 26-pixel area; the pencil and bin below get 14.
        AppIcon::paintIcon(painter, lockRect().adjusted(5, 5, -5, -5),
            QString::fromLatin1(MediaIcons::kLock), iconColour, dpr);
    } else {
        AppIcon::paintIcon(painter, renameRect().adjusted(6, 6, -6, -6),
            QString::fromLatin1(MediaIcons::kPencil), iconColour, dpr);
        AppIcon::paintIcon(painter, deleteRect().adjusted(6, 6, -6, -6),
            QString::fromLatin1(kBinIcon), iconColour, dpr);
    }
}

// Acts on release, so sliding off the row before letting go cancels the click. The buttons are
// tested before selection because they lie inside the row; a click on the lock simply opens the
// collection. A button whose action is unset does nothing, and the click doesn't fall through to
// selection.
void CollectionRow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    const QPointF at = event->position();
    if (renameRect().contains(at)) {
        if (m_actions.onRename)
            m_actions.onRename(m_collection);
    } else if (deleteRect().contains(at)) {
        if (m_actions.onDelete)
            m_actions.onDelete(m_collection);
    } else if (m_actions.onSelect) {
        m_actions.onSelect(m_collection.id);
    }
}

// paintEvent reads underMouse, so the row has to be repainted whenever the pointer enters or
// leaves. The event still goes on to QWidget.
bool CollectionRow::event(QEvent* event)
{
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave)
        update();
    return QWidget::event(event);
}

namespace {

// The parameters are values so that they live in the coroutine's frame across the wait. The
// container is a plain pointer and has to outlive the operation. If the widget goes meanwhile, the
// QPointer turns null and only the toast is lost, not the change. Success shows no toast here,
// unlike rename and delete.
QCoro::Task<void> createCollection(
    QPointer<QWidget> context, ProviderContainer* container, QString name)
{
    try {
        co_await container->read(backgroundLibraryProvider).createCollection(name);
    } catch (...) {
        if (context)
            AppNotification::error(context, QStringLiteral("Couldn't create collection"));
    }
}

QCoro::Task<void> renameCollection(
    QPointer<QWidget> context, ProviderContainer* container, QString id, QString name)
{
    // Both the provider read and the awaited call sit inside the try, so a failure in either ends
    // in the error toast.
    try {
        co_await container->read(backgroundLibraryProvider).renameCollection(id, name);
        if (context)
            AppNotification::success(context, QStringLiteral("Collection renamed"));
    } catch (...) {
        if (context)
            AppNotification::error(context, QStringLiteral("Rename failed"));
    }
}

QCoro::Task<void> deleteCollection(
    QPointer<QWidget> context, ProviderContainer* container, QString id)
{
    try {
        co_await container->read(backgroundLibraryProvider).deleteCollection(id);
        if (context)
            AppNotification::success(context, QStringLiteral("Collection deleted"));
    } catch (...) {
        if (context)
            AppNotification::error(context, QStringLiteral("Delete failed"));
    }
}

} // namespace

// Nothing is created if the context widget is gone by the time the dialog answers. A name typed as
// "  Stage " is sent as "Stage".
void showCreateCollection(QWidget* context, ProviderContainer& container)
{
    QPointer<QWidget> guard(context);
    MediaPromptDialog::open(context,
        {.title = QStringLiteral("New collection"),
            .hasField = true,
            .hint = QStringLiteral("Collection name"),
            .confirmLabel = QStringLiteral("Create"),
            .onDone = [guard, container = &container](std::optional<QString> text) {
                // The dialog gives the text as typed; the blanks go here.
                if (!text || text->trimmed().isEmpty() || !guard)
                    return;
                launch(createCollection(guard, container, text->trimmed()),
                    QStringLiteral("media.createCollection"));
            }});
}

void showRenameCollection(
    QWidget* context, ProviderContainer& container, const ImageCollection& collection)
{
    QPointer<QWidget> guard(context);
    MediaPromptDialog::open(context,
        {.title = QStringLiteral("Rename collection"),
            .hasField = true,
            .hint = QStringLiteral("Collection name"),
            .initialText = collection.name,
            .confirmLabel = QStringLiteral("Save"),
            .onDone = [guard, container = &container, collection](std::optional<QString> text) {
                if (!text || !guard)
                    return;
                const QString name = text->trimmed();
                // An empty or unchanged name sends no request and shows no toast: "Choir " typed
                // for "Choir" trims to the same name and stops here.
                if (name.isEmpty() || name == collection.name)
                    return;
                launch(renameCollection(guard, container, collection.id, name),
                    QStringLiteral("media.renameCollection"));
            }});
}

void showConfirmDeleteCollection(
    QWidget* context, ProviderContainer& container, const ImageCollection& collection)
{
    QPointer<QWidget> guard(context);
    MediaPromptDialog::open(context,
        {.title = QStringLiteral("Delete collection?"),
            .message = QStringLiteral("Delete \"%1\"? Every image in it will be removed too.")
                           .arg(collection.name),
            .confirmLabel = QStringLiteral("Delete"),
            .destructive = true,
            .onDone
            = [guard, container = &container, id = collection.id](std::optional<QString> answer) {
                  // The prompt has no text field, so only the presence of an answer matters; its
                  // text is not read.
                  if (!answer || !guard)
                      return;
                  launch(deleteCollection(guard, container, id),
                      QStringLiteral("media.deleteCollection"));
              }});
}
