/*
 * Builds the notes list column with its header, search field and rows, and the narrow rail that
 * stands in for it when collapsed. Data flows one way: clicks and typing call the notes controller
 * or the owner's callbacks, and the controller's state comes back through refresh(), which picks
 * the page to show and rebuilds the rows. Replaced rows linger as hidden children until the event
 * loop deletes them, so code that walks the rows has to skip those marked stale.
 */
#include "features/notes/widgets/notes_list_column.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/providers/active_search_focus.h"
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_icon.h"
#include "core/ui/app_spinner.h"
#include "core/ui/icon_assets.h"
#include "core/ui/orlinde_input.h"
#include "core/ui/orlinde_tooltip.h"
#include "core/ui/panel_parts.h"
#include "core/ui/text_editing_controller.h"
#include "features/notes/providers/notes_controller.h"
#include "features/notes/widgets/notes_parts.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

using namespace AppColors;

// An icon that acts as a button. The tooltip doubles as the accessible name, and the size is fixed
// from sizeHint(), which reads m_size and so relies on the initialisers having run.
NoteIconAction::NoteIconAction(const QString& asset, double size, QRgb color,
    const QString& tooltip, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent)
    , m_asset(asset)
    , m_size(size)
    , m_color(color)
    , m_tooltip(tooltip)
    , m_onTap(std::move(onTap))
{
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(tooltip);
    if (!tooltip.isEmpty())
        AppTooltip::attach(this, tooltip);
}

void NoteIconAction::setColor(QRgb color)
{
    m_color = color;
    update();
}

// Runs the action without a mouse event; with no callback set it does nothing.
void NoteIconAction::click()
{
    if (m_onTap)
        m_onTap();
}

QSize NoteIconAction::sizeHint() const
{
    // The icon size is rounded up and given 4 pixels on each side, so an icon of 16 makes a widget
    // of 24 and one of 18 makes 26.
    const int side = int(std::ceil(m_size)) + 8;
    return {side, side};
}

void NoteIconAction::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    AppIcon::paintIcon(painter,
        QRectF((width() - m_size) / 2, (height() - m_size) / 2, m_size, m_size), m_asset, m_color,
        devicePixelRatioF());
}

void NoteIconAction::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing outside the widget cancels the click. The event stays accepted either way, so a
    // click on a row's delete icon does not go on to the row and open the note.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        click();
}

NotesSubheader::NotesSubheader(bool dark, QWidget* child, QWidget* parent)
    : QWidget(parent)
    , m_dark(dark)
{
    setFixedHeight(kHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kInset, 0, kInset, 0);
    // Adding the child to this layout also makes the subheader its parent, whatever parent it was
    // created with.
    layout->addWidget(child, 1, Qt::AlignVCenter);
}

void NotesSubheader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), qcolor(subheaderBg(m_dark)));
}

// One note in the list. The full title is kept in a property while the label shows only as much as
// fits, and the delete icon handles its own clicks, apart from the row's.
NoteListRow::NoteListRow(const NoteListItem& item, bool active, const QDateTime& now, bool dark,
    std::function<void()> onOpen, std::function<void()> onDelete, QWidget* parent)
    : QWidget(parent)
    , m_id(item.id)
    , m_active(active)
    , m_dark(dark)
    , m_onOpen(std::move(onOpen))
{
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 8, 6, 8);
    layout->setSpacing(4);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    m_title = panel_parts::styledLabel(QString(),
        AppTypography::body({.fontSize = 14,
            .fontWeight = active ? 700 : 400,
            .color = panel_parts::textColor(dark)}),
        this);
    m_title->setMinimumWidth(20);
    // With its width hint ignored, a long title cannot widen the column; the label takes the room
    // that is left, down to 20 pixels.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_title->setProperty("fullText", item.displayTitle());
    // The age is worked out once against the given time, so it moves on only when the row is built
    // again.
    m_date = panel_parts::styledLabel(NotesListColumn::formatDate(item.updatedAt, now),
        AppTypography::caption({.fontSize = 11, .color = panel_parts::mutedColor(dark)}), this);
    texts->addWidget(m_title);
    texts->addWidget(m_date);
    layout->addLayout(texts, 1);
    m_delete = new NoteIconAction(IconAssets::kFolder + "mingcute--delete-3-fill.svg", 16,
        panel_parts::mutedColor(dark), QStringLiteral("Delete note"), std::move(onDelete), this);
    layout->addWidget(m_delete, 0, Qt::AlignVCenter);
}

QString NoteListRow::titleText() const
{
    // Read from the property, because the label itself may hold a shortened title, or none before
    // the first paint.
    return m_title->property("fullText").toString();
}

QString NoteListRow::dateText() const
{
    return m_date->text();
}

void NoteListRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (m_active) {
        painter.fillRect(rect(), qcolor(withAlpha(sky, m_dark ? 0.16 : 0.10)));
        painter.fillRect(QRect(0, 0, 3, height()), qcolor(sky));
    }
    // The title is cut to the room it has at this moment.
    const QString full = titleText();
    const QString shown = m_title->fontMetrics().elidedText(full, Qt::ElideRight, m_title->width());
    // Setting the text asks for another repaint, so it is done only when the shortened title
    // differs; otherwise each paint would cause the next.
    if (m_title->text() != shown)
        m_title->setText(shown);
}

void NoteListRow::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())
        && m_onOpen)
        m_onOpen();
}

// The widgets are all built before the subscription and the first refresh() at the end, since
// refresh() uses the icons, the message and the rows.
NotesListColumn::NotesListColumn(
    ProviderContainer& container, bool dark, Callbacks callbacks, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_dark(dark)
    , m_callbacks(std::move(callbacks))
    , m_text(new TextEditingController(QString(), this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_collapse = new NoteIconAction(
        IconAssets::kFolder + "mingcute--left-line.svg", 18, notes_parts::iconColor(dark),
        QStringLiteral("Collapse notes list"),
        [this] {
            if (m_callbacks.onCollapse)
                m_callbacks.onCollapse();
        },
        header);
    row->addWidget(m_collapse);
    m_caption = panel_parts::styledLabel(QStringLiteral("Notes"),
        AppTypography::caption(
            {.fontSize = 13, .fontWeight = 700, .color = panel_parts::textColor(dark)}),
        header);
    row->addWidget(m_caption);
    // The field and this column share the m_text controller, so the search timer and the shortcut
    // work on the text the operator sees.
    m_search = new OrlindeInput({.hintText = QString::fromUtf8(kSearchHint),
                                    .controller = m_text,
                                    .textInputAction = TextInputAction::search,
                                    .onChanged = [this](const QString&) { onSearchEdited(); },
                                    .style = AppTypography::body({.fontSize = 13})},
        header);
    m_search->setMinimumWidth(40);
    m_search->setFixedHeight(30);
    row->addWidget(m_search, 1);
    m_reload = new NoteIconAction(
        IconAssets::kFolder + "mingcute--refresh-anticlockwise-1-fill.svg", 16,
        notes_parts::iconColor(dark), QStringLiteral("Reload notes"),
        [this] { launch(m_container.read(notesControllerProvider).loadList(), "notes"); }, header);
    row->addWidget(m_reload);
    // It shares the reload icon's place in the row; refresh() shows exactly one of the two.
    m_reloadSpinner
        = new AppSpinner(16, notes_parts::iconColor(dark), noteSpinnerStroke(16), header);
    // It takes the pointer for its tooltip; a press still goes nowhere.
    m_reloadSpinner->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    AppTooltip::attach(m_reloadSpinner, QStringLiteral("Reloading\u2026"));
    row->addWidget(m_reloadSpinner);
    m_newNote = new NoteIconAction(
        IconAssets::kFolder + "mingcute--add-fill.svg", 18, notes_parts::iconColor(dark),
        QStringLiteral("New note"),
        [this] {
            if (m_callbacks.onNewNote)
                m_callbacks.onNewNote();
        },
        header);
    row->addWidget(m_newNote);
    layout->addWidget(new NotesSubheader(dark, header, this));

    auto* body = new QWidget(this);
    m_body = new QStackedLayout(body);
    m_message = panel_parts::styledLabel(QString(),
        AppTypography::body({.fontSize = 13, .color = panel_parts::mutedColor(dark)}), body);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setContentsMargins(12, 12, 12, 12);
    // The order of the pages matters: message 0, spinner 1, list 2. refresh() and
    // bodyShowsSpinner() use the spinner's index directly.
    m_body->addWidget(m_message);
    auto* spinnerHost = new QWidget(body);
    auto* spinnerLayout = new QVBoxLayout(spinnerHost);
    m_bodySpinner = new AppSpinner(24, sky, noteSpinnerStroke(24), spinnerHost);
    spinnerLayout->addWidget(m_bodySpinner, 0, Qt::AlignCenter);
    m_body->addWidget(spinnerHost);
    m_scroll = new QScrollArea(body);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_rowsHost = new QWidget(m_scroll);
    m_rowsHost->setAutoFillBackground(false);
    m_rowsLayout = new QVBoxLayout(m_rowsHost);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    m_scroll->setWidget(m_rowsHost);
    m_body->addWidget(m_scroll);
    layout->addWidget(body, 1);

    // The text is read when the timer fires, not when it is started, so the search uses the latest
    // input. A column hidden in the meantime sends no search.
    m_searchTimer = m_container.read(clockProvider).createTimer(TimerMode::singleShot, [this] {
        if (isVisible())
            launch(m_container.read(notesControllerProvider).search(m_text->text().trimmed()),
                "notes");
    });
    m_search->lineEdit()->installEventFilter(this);
    m_notesSub = m_container.listen(notesControllerProvider, this, [this] { refresh(); });
    // Fills the column from the state the controller already has, without waiting for its next
    // change.
    refresh();
}

// The line edit still exists here, as child widgets are deleted only after this body has run. The
// call is also made for a column that was never shown and so never registered.
NotesListColumn::~NotesListColumn()
{
    m_container.read(activeSearchFocusProvider)
        .unregisterSearch(BottomTab::notes, m_search->lineEdit());
}

// Each unit is a whole division that rounds down: 90 seconds give "1m ago", 3599 give "59m ago",
// 25 hours give "1d ago". From 7 full days on, the date is written as day/month/year without
// leading zeros. A time ahead of now gives negative seconds and so reads "Just now".
QString NotesListColumn::formatDate(const QDateTime& updatedAt, const QDateTime& now)
{
    const qint64 seconds = updatedAt.secsTo(now);
    if (seconds < 60)
        return QStringLiteral("Just now");
    const qint64 minutes = seconds / 60;
    if (minutes < 60)
        return QStringLiteral("%1m ago").arg(minutes);
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return QStringLiteral("%1h ago").arg(hours);
    const qint64 days = hours / 24;
    if (days < 7)
        return QStringLiteral("%1d ago").arg(days);
    const QDate date = updatedAt.date();
    return QStringLiteral("%1/%2/%3").arg(date.day()).arg(date.month()).arg(date.year());
}

void NotesListColumn::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Below this width the caption gives its room to the search field.
    m_caption->setVisible(width() >= kCaptionMinWidth);
}

GhostLineEdit* NotesListColumn::searchField() const
{
    return m_search->lineEdit();
}

QString NotesListColumn::searchText() const
{
    return m_text->text();
}

QString NotesListColumn::bodyText() const
{
    // Empty while the spinner or the rows are shown, even though the label may still hold an
    // earlier message.
    return m_body->currentWidget() == m_message ? m_message->text() : QString();
}

bool NotesListColumn::bodyShowsSpinner() const
{
    return m_body->currentIndex() == 1;
}

bool NotesListColumn::reloadShowsSpinner() const
{
    // Asks for the spinner's own hidden flag, as isVisible() would also be false whenever the
    // column itself is not on screen.
    return !m_reloadSpinner->isHidden();
}

QList<NoteListRow*> NotesListColumn::rows() const
{
    QList<NoteListRow*> shown;
    // Stale rows are still children until their deferred deletion runs, so they are left out here.
    // The others come in list order, because rows are created in that order.
    for (NoteListRow* row : m_rowsHost->findChildren<NoteListRow*>(Qt::FindDirectChildrenOnly))
        if (!row->property("stale").toBool())
            shown << row;
    return shown;
}

// Each edit restarts the delay, so a search starts only after a pause in typing. The first edit
// after the shortcut also brings the hint back, ready for when the field is emptied again.
void NotesListColumn::onSearchEdited()
{
    if (m_findActivated)
        setHintShown(true);
    m_findActivated = false;
    m_searchTimer->stop();
    m_searchTimer->start(std::chrono::milliseconds(kSearchDelayMs));
}

void NotesListColumn::setHintShown(bool shown)
{
    searchField()->setPlaceholderText(shown ? QString::fromUtf8(kSearchHint) : QString());
}

void NotesListColumn::activateFromShortcut()
{
    if (m_callbacks.onExpandRequest)
        m_callbacks.onExpandRequest();
    // A search still waiting from earlier typing would run a second time on the emptied field, so
    // it is stopped before the direct search below.
    m_searchTimer->stop();
    // Emptying the field is not the operator typing: no search of its own.
    m_text->clear();
    launch(m_container.read(notesControllerProvider).search(QString()), "notes");
    // From here the field is blank, without its hint, until the operator types or the field loses
    // focus; onSearchEdited() and eventFilter() each end this state.
    m_findActivated = true;
    setHintShown(false);
    QPointer<NotesListColumn> self(this);
    // The focus is set on the next pass of the event loop, once the expand callback and the rest
    // of this call are done.
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->searchField()->setFocus(Qt::ShortcutFocusReason);
    });
}

bool NotesListColumn::eventFilter(QObject* watched, QEvent* event)
{
    // Leaving the field without typing ends the shortcut's state and restores the hint. The event
    // is only watched, and the line edit still handles it.
    if (watched == searchField() && event->type() == QEvent::FocusOut && m_findActivated) {
        m_findActivated = false;
        setHintShown(true);
    }
    return QWidget::eventFilter(watched, event);
}

void NotesListColumn::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    registerSearch();
}

void NotesListColumn::registerSearch()
{
    // A column can be shown many times but registers once, at its first showing, and stays
    // registered until it is destroyed.
    if (m_registered)
        return;
    m_registered = true;
    // The guarded pointer turns the registered callback into a no-op if it is called after the
    // column is gone.
    QPointer<NotesListColumn> self(this);
    m_container.read(activeSearchFocusProvider)
        .registerSearch(BottomTab::notes, {searchField(), [self] {
                                               if (self)
                                                   self->activateFromShortcut();
                                           }});
}

// Chooses the body page in a fixed order: loading without items, failure, empty list, rows.
// Loading with items at hand falls through, so a reload leaves the old rows in place and only the
// header's spinner shows it.
void NotesListColumn::refresh()
{
    const NotesState& state = m_container.read(notesControllerProvider).state();
    const NotesListValue& list = state.list;
    m_reload->setVisible(!list.isLoading());
    m_reloadSpinner->setVisible(list.isLoading());
    if (list.isLoading() && !list.items) {
        // A reload keeps showing what was there (the failure text too); only a first load
        // shows the spinner.
        if (!(m_body->currentWidget() == m_message && m_message->property("failed").toBool()))
            m_body->setCurrentIndex(1);
        return;
    }
    // A failure is checked before the items, so its message is shown even if the state still holds
    // a list.
    if (list.hasError()) {
        // The mark lets a later load without items keep this text on screen instead of switching
        // to the spinner.
        m_message->setProperty("failed", true);
        m_message->setText(QStringLiteral("Failed to load notes"));
        m_body->setCurrentWidget(m_message);
        return;
    }
    // Cleared once a load has succeeded; if it stayed set, a later load without items would leave
    // an old message up in place of the spinner.
    m_message->setProperty("failed", false);
    const QList<NoteListItem> items = list.items.value_or(QList<NoteListItem> {});
    if (items.isEmpty()) {
        // The query decides the wording: without one there are no notes at all, with one there is
        // just no match for it.
        m_message->setText(state.searchQuery.isEmpty()
                ? QStringLiteral("No notes yet.\nTap + to create one.")
                : QStringLiteral("No notes match \u201C%1\u201D.").arg(state.searchQuery));
        m_body->setCurrentWidget(m_message);
        return;
    }
    rebuildRows(items, state.activeNoteId);
    m_body->setCurrentWidget(m_scroll);
}

void NotesListColumn::rebuildRows(
    const QList<NoteListItem>& items, const std::optional<QString>& activeId)
{
    // A row may be the one being clicked: it goes once its event is over.
    for (NoteListRow* row : rows()) {
        // Deletion comes later, so the row is hidden now to leave the screen, and marked so that
        // rows() no longer counts it.
        row->hide();
        row->setProperty("stale", true);
        row->deleteLater();
    }
    // Dividers are plain widgets and are known only by their object name. Their deletion is
    // deferred too, so the child list does not change while this loop walks it.
    for (QObject* child : m_rowsHost->children())
        if (auto* divider = qobject_cast<QWidget*>(child);
            divider && divider->objectName() == "divider")
            divider->deleteLater();
    // This deletes the layout's items, the closing stretch among them, and not the widgets they
    // held.
    while (m_rowsLayout->count() > 0)
        delete m_rowsLayout->takeAt(0);
    // One reading of the clock serves all rows, so their ages are measured from the same moment.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(m_container.read(clockProvider).wallMs());
    for (qsizetype i = 0; i < items.size(); ++i) {
        const NoteListItem& item = items[i];
        // Dividers stand only between rows: three notes get two.
        if (i > 0) {
            auto* divider = new QWidget(m_rowsHost);
            divider->setObjectName("divider");
            divider->setFixedHeight(1);
            divider->setAutoFillBackground(true);
            QPalette palette = divider->palette();
            palette.setColor(QPalette::Window, qcolor(panel_parts::borderColor(m_dark)));
            divider->setPalette(palette);
            m_rowsLayout->addWidget(divider);
        }
        auto* row = new NoteListRow(
            item, activeId && *activeId == item.id, now, m_dark,
            [this, item] {
                if (m_callbacks.onOpen)
                    m_callbacks.onOpen(item);
            },
            [this, id = item.id] {
                if (m_callbacks.onDelete)
                    m_callbacks.onDelete(id);
            },
            m_rowsHost);
        m_rowsLayout->addWidget(row);
    }
    // Takes up the spare height, so a short list stays at the top instead of spreading out.
    m_rowsLayout->addStretch(1);
}

// The strip shown in place of the column. The icon at the top and the area below it run the same
// callback.
CollapsedListRail::CollapsedListRail(bool dark, std::function<void()> onExpand, QWidget* parent)
    : QWidget(parent)
    , m_dark(dark)
    , m_onExpand(std::move(onExpand))
{
    setCursor(Qt::PointingHandCursor);
    m_expand = new NoteIconAction(
        IconAssets::kFolder + "mingcute--right-line.svg", 18, notes_parts::iconColor(dark),
        QStringLiteral("Show notes list"),
        [this] {
            if (m_onExpand)
                m_onExpand();
        },
        this);
    // Placed by hand, centred in a width of 40 and in the header's height: an 18 icon is 26 wide
    // with its margin and so starts at x = 7.
    m_expand->move(
        (40 - m_expand->width()) / 2, (NotesSubheader::kHeight - m_expand->height()) / 2);
}

void CollapsedListRail::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, width(), NotesSubheader::kHeight), qcolor(subheaderBg(m_dark)));
    painter.setFont(AppTypography::caption({.fontSize = 13, .fontWeight = 700}).toFont());
    painter.setPen(qcolor(panel_parts::mutedColor(m_dark)));
    const QRect area(0, NotesSubheader::kHeight, width(), height() - NotesSubheader::kHeight);
    // With the origin at the area's centre and the painter turned by -90 degrees, the text runs
    // from bottom to top. Width and height swap in the rectangle: an area 40 wide and 300 high is
    // drawn into (-150, -20, 300, 40).
    painter.translate(area.center());
    painter.rotate(-90);
    painter.drawText(QRect(-area.height() / 2, -area.width() / 2, area.height(), area.width()),
        Qt::AlignCenter, QStringLiteral("Notes"));
}

void CollapsedListRail::mouseReleaseEvent(QMouseEvent* event)
{
    // The band at header height is left to the icon; only a release below it expands the list from
    // here.
    if (event->button() == Qt::LeftButton && event->position().y() >= NotesSubheader::kHeight
        && m_onExpand)
        m_onExpand();
}
