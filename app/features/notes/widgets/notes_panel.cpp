/*
 * Draws the small title bar controls and runs the Notes tab, with a list or rail on the left and a
 * column of four stacked pages on the right. Changes in the notes or the layout reach the panel
 * through provider listeners, which resync the editor, choose the page or move the columns.
 * syncEditorController() decides when the open note needs a fresh document controller, and
 * buildController() hands it to the editor, toolbar, alignment row and block operations. Edits
 * flow back through onDocumentChanged(). The column must be built before the listeners are set, as
 * they use its widgets.
 */
#include "features/notes/widgets/notes_panel.h"

#include "core/async/async.h"
#include "core/providers/bottom_tabs_provider.h"
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/style/vertical_align_icon_painter.h"
#include "core/ui/app_buttons.h"
#include "core/ui/app_icon.h"
#include "core/ui/app_spinner.h"
#include "core/ui/icon_assets.h"
#include "core/ui/orlinde_input.h"
#include "core/ui/orlinde_tooltip.h"
#include "core/ui/panel_parts.h"
#include "core/ui/resize_grips.h"
#include "core/ui/sideways_wheel.h"
#include "features/notes/providers/notes_controller.h"
#include "features/notes/providers/notes_panel_layout.h"
#include "features/notes/services/note_block_operations.h"
#include "features/notes/widgets/note_block_view.h"
#include "features/notes/widgets/notes_list_column.h"
#include "features/notes/widgets/notes_parts.h"
#include "features/notes/widgets/notes_toolbar.h"
#include "features/notes/widgets/rich_text_editor_body.h"
#include "platform/richtext/delta_document.h"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

using namespace AppColors;

namespace {

// Goes through the WindowText role, which a QLabel draws its text with, so a label can change
// colour without a new style sheet.
void setTextColor(QWidget* widget, QRgb color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, qcolor(color));
    widget->setPalette(palette);
}

// The row has no button for fill, so fill shares the name "middle". With fill stored the Middle
// button is lit, and a tap on it counts as no change.
QString verticalName(NoteVerticalAlign value)
{
    switch (value) {
    case NoteVerticalAlign::top:
        return QStringLiteral("top");
    case NoteVerticalAlign::lowerThirds:
        return QStringLiteral("lowerThirds");
    case NoteVerticalAlign::middle:
    case NoteVerticalAlign::fill:
        break;
    }
    return QStringLiteral("middle");
}

NoteSegmentRow::Segment verticalSegment(
    const char* value, VerticalAlignSlot slot, const char* tooltip)
{
    return {QString::fromLatin1(value), QString::fromLatin1(tooltip),
        [slot](QPainter& painter, const QRectF& rect, QRgb colour) {
            // The icon painter draws from the origin, so the origin is moved to the icon's corner.
            // Without the restore the shift would carry over to the icons after it.
            painter.save();
            painter.translate(rect.topLeft());
            VerticalAlignIconPainter::paint(painter, slot, rect.width(), colour);
            painter.restore();
        }};
}

// The path is put together once and kept in the lambda, while the pixel ratio is read at paint
// time, so the icon stays sharp after a move to another screen.
NoteSegmentRow::Segment iconSegment(const char* value, const char* asset, const char* tooltip)
{
    return {QString::fromLatin1(value), QString::fromUtf8(tooltip),
        [path = IconAssets::kFolder + QLatin1String(asset)](
            QPainter& painter, const QRectF& rect, QRgb colour) {
            AppIcon::paintIcon(painter, rect, path, colour, painter.device()->devicePixelRatioF());
        }};
}

} // namespace

// --- NoteSwitch -------------------------------------------------------------------------------

NoteSwitch::NoteSwitch(QWidget* parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
}

void NoteSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The knob is 4 px smaller than the track and keeps 2 px from its end. In a 36 by 20 widget
    // the track is 34 by 16 and starts at x = 1, the knob is 12 wide, and it sits at x = 3 when
    // off and x = 21 when on.
    const QRectF track = QRectF(rect()).adjusted(1, 2, -1, -2);
    painter.setPen(Qt::NoPen);
    painter.setBrush(qcolor(isChecked() ? green : slate400));
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const double knob = track.height() - 4;
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(qcolor(white));
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

// --- NoteSegmentRow ---------------------------------------------------------------------------

NoteSegmentRow::NoteSegmentRow(
    QList<Segment> segments, bool dark, std::function<void(const QString&)> onTap, QWidget* parent)
    : QWidget(parent)
    , m_segments(std::move(segments))
    , m_dark(dark)
    , m_onTap(std::move(onTap))
{
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    // Without tracking, move events come only while a button is held, and mouseMoveEvent() could
    // not switch the tooltip on hover.
    setMouseTracking(true);
}

QSize NoteSegmentRow::sizeHint() const
{
    // The 2 extra pixels are the border, one on either side. Painting and hit testing both start
    // the cells at x = 1 and must change together with this.
    return {int(m_segments.size()) * kButton + 2, kButton};
}

void NoteSegmentRow::setHighlighted(std::optional<QString> value)
{
    if (value == m_highlighted)
        return;
    m_highlighted = std::move(value);
    update();
}

// Reports the tap but leaves the highlight alone. The highlight moves when the owner's value has
// changed and setHighlighted() is called from there.
void NoteSegmentRow::tap(const QString& value)
{
    if (m_onTap)
        m_onTap(value);
}

void NoteSegmentRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(qcolor(panel_parts::borderColor(m_dark)), 1));
    painter.setBrush(Qt::NoBrush);
    // The half pixel inset puts the centre of the 1 px pen in the middle of the edge pixels, which
    // keeps the straight sides crisp and inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    for (qsizetype i = 0; i < m_segments.size(); ++i) {
        const QRectF cell(1 + i * kButton, 0, kButton, kButton);
        // An empty optional equals no segment value, so with nothing highlighted the whole row is
        // drawn in the plain colour.
        const bool on = m_highlighted == m_segments[i].value;
        if (on) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(qcolor(withAlpha(sky, m_dark ? 0.28 : 0.16)));
            painter.drawRoundedRect(cell.adjusted(2, 2, -2, -2), 4, 4);
        }
        const QRectF icon(cell.center().x() - 9, cell.center().y() - 9, 18, 18);
        m_segments[i].paintIcon(painter, icon, on ? sky : notes_parts::iconColor(m_dark));
    }
}

void NoteSegmentRow::mouseReleaseEvent(QMouseEvent* event)
{
    // Letting go outside the row cancels the tap.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    // The cast cuts toward zero, so the left border (x = 0 gives -1 / kButton) still counts as the
    // first button. The right border gives an index equal to the segment count, which the bounds
    // check drops.
    const int index = int((event->position().x() - 1) / kButton);
    if (index >= 0 && index < m_segments.size())
        tap(m_segments[index].value);
}

void NoteSegmentRow::mouseMoveEvent(QMouseEvent* event)
{
    const int index = int((event->position().x() - 1) / kButton);
    const QString tip
        = index >= 0 && index < m_segments.size() ? m_segments[index].tooltip : QString();
    // The row has a single tooltip whose text is swapped for the cell under the pointer. The
    // comparison keeps moves within one cell from setting the same text again.
    if (AppTooltip* tooltip = AppTooltip::of(this); tooltip && tooltip->message() != tip)
        tooltip->setMessage(tip);
    QWidget::mouseMoveEvent(event);
}

bool NoteSegmentRow::event(QEvent* event)
{
    // Polish arrives before the widget is first shown, late enough for a subclass constructor to
    // have attached its own tooltip, which the check leaves in place. The first segment's text is
    // just a start, as mouseMoveEvent() replaces it.
    if (event->type() == QEvent::Polish && !AppTooltip::of(this) && !m_segments.isEmpty())
        AppTooltip::attach(this, m_segments.first().tooltip);
    return QWidget::event(event);
}

// --- VerticalAlignDropdown --------------------------------------------------------------------

VerticalAlignDropdown::VerticalAlignDropdown(NoteVerticalAlign value,
    std::function<void(NoteVerticalAlign)> onChanged, bool dark, QWidget* parent)
    : NoteSegmentRow(
        {verticalSegment("top", VerticalAlignSlot::top, "Top"),
            verticalSegment("middle", VerticalAlignSlot::middle, "Middle"),
            verticalSegment("lowerThirds", VerticalAlignSlot::bottom, "Lower thirds")},
        dark,
        [this, onChanged = std::move(onChanged)](const QString& tapped) {
            // The highlighted button is the value already: nothing to do.
            if (tapped == verticalName(m_value) || !onChanged)
                return;
            // Turns the segment's name back into the enum. The names must match those of
            // verticalName(), since a name that is not recognised here ends up as middle.
            onChanged(tapped == u"top"         ? NoteVerticalAlign::top
                    : tapped == u"lowerThirds" ? NoteVerticalAlign::lowerThirds
                                               : NoteVerticalAlign::middle);
        },
        parent)
    , m_value(value)
{
    setHighlighted(verticalName(value));
}

// Does not call onChanged, so the panel's layout listener can pass the stored value in without
// setting off another change. A tap does not touch m_value itself; it is updated through this
// call.
void VerticalAlignDropdown::setValue(NoteVerticalAlign value)
{
    m_value = value;
    setHighlighted(verticalName(value));
}

// --- GlobalHorizontalAlignDropdown ------------------------------------------------------------

GlobalHorizontalAlignDropdown::GlobalHorizontalAlignDropdown(bool dark, QWidget* parent)
    : NoteSegmentRow(
        {iconSegment("left", "mingcute--align-left-line.svg", "Left (whole note)"),
            iconSegment("center", "mingcute--align-center-line.svg", "Centre (whole note)"),
            iconSegment("right", "mingcute--align-right-line.svg", "Right (whole note)")},
        dark,
        [this](const QString& value) {
            // No controller is set while no note is open, and the tap then does nothing. Otherwise
            // a copy of the document is aligned and put back whole, and the documentChanged link
            // moves the highlight.
            if (!m_controller)
                return;
            richtext::DeltaDocument next = m_controller->document();
            richtext::alignWholeDocument(next, value);
            m_controller->setDocument(std::move(next));
        },
        parent)
{
    AppTooltip::attach(this, QStringLiteral("Align the whole note"));
}

void GlobalHorizontalAlignDropdown::setController(richtext::DocumentController* controller)
{
    // Setting the same controller again keeps the live link. A new one, or null, first cuts the
    // old link, so that a replaced controller no longer triggers refresh().
    if (controller == m_controller && m_link)
        return;
    disconnect(m_link);
    m_controller = controller;
    if (controller)
        m_link = connect(controller, &richtext::DocumentController::documentChanged, this,
            &GlobalHorizontalAlignDropdown::refresh);
    refresh();
}

void GlobalHorizontalAlignDropdown::refresh()
{
    // Without a document there is no alignment to show, so a highlight left from the previous note
    // is cleared.
    if (!m_controller) {
        setHighlighted(std::nullopt);
        return;
    }
    setHighlighted(richtext::commonAlignment(m_controller->document().toJson()));
}

// --- NotesPanel -------------------------------------------------------------------------------

NotesPanel::NotesPanel(ProviderContainer& container, bool dark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_dark(dark)
    , m_blocks(new NoteBlockOperations(container, this))
{
    setObjectName(QStringLiteral("notesPanel"));
    m_list = new NotesListColumn(container, dark,
        {.onCollapse = [this] { m_container.read(notesPanelLayoutProvider).toggleExpanded(); },
            .onNewNote = [this] { launch(createNote(), "notes"); },
            .onOpen =
                [this](const NoteListItem& item) {
                    launch(m_container.read(notesControllerProvider).selectNote(item.id), "notes");
                },
            .onDelete =
                [this](const QString& id) {
                    launch(m_container.read(notesControllerProvider).deleteNote(id), "notes");
                },
            .onExpandRequest =
                [this] {
                    // The layout offers a toggle, so the state is checked first. Without that, a
                    // request to expand would close a list that is already open.
                    auto& layout = m_container.read(notesPanelLayoutProvider);
                    if (!layout.state().listExpanded)
                        layout.toggleExpanded();
                }},
        this);
    m_rail = new CollapsedListRail(
        dark, [this] { m_container.read(notesPanelLayoutProvider).toggleExpanded(); }, this);
    m_grip = new ColumnSplitGrip(
        {.isDark = dark,
            .onDrag =
                [this](double delta) {
                    // The delta is added to the width now on screen, which widthsFor() has already
                    // clamped. Pulling far past a limit therefore builds up no excess that would
                    // have to be dragged back.
                    m_dragListWidth = widthsFor(width()).list + delta;
                    relayout();
                },
            .onEnd =
                [this] {
                    // A grip that was pressed and released without moving has set no width, and
                    // the stored one stays.
                    if (!m_dragListWidth)
                        return;
                    // The last drag width may lie past a limit, since onDrag stores it unclamped.
                    // The same bounds as in widthsFor() are applied here, so the stored width is
                    // the one the operator saw.
                    const double widest
                        = panel_parts::clampTolerant(width() * 0.5, kMinListWidth, kMaxListWidth);
                    const double stored
                        = panel_parts::clampTolerant(*m_dragListWidth, kMinListWidth, widest);
                    // Cleared before the store: widthsFor() prefers the drag width, and a layout
                    // notice sent by setListWidth() would otherwise still be laid out with it. The
                    // relayout() after it covers the case where no notice comes.
                    m_dragListWidth.reset();
                    m_container.read(notesPanelLayoutProvider).setListWidth(stored);
                    relayout();
                },
            .showLine = true},
        this);
    // Needed before the listeners below, which reach into m_vertical, m_blockView and the stacked
    // pages made here.
    m_column = buildColumn();

    // Notices also come for changes that leave the open note alone, such as those of the list. The
    // editor is resynced only when the id, lifecycle or recovery state differs from the last sync,
    // while the column is refreshed on each notice.
    m_notesSub = m_container.listen(notesControllerProvider, this, [this] {
        const NotesState state = notes();
        if (state.activeNoteId != m_syncedId || state.lifecycle != m_syncedLifecycle
            || state.recovered != m_syncedRecovered)
            syncEditorController();
        refreshColumn();
    });
    m_layoutSub = m_container.listen(notesPanelLayoutProvider, this, [this] {
        relayout();
        m_vertical->setValue(m_container.read(notesPanelLayoutProvider).state().verticalAlign);
    });
    // Leaving the Notes tab asks for a save at once. Switching between two other tabs, or to
    // Notes, does nothing.
    m_tabsSub = m_container.listen(
        bottomTabsProvider, this, [this](const BottomTab& previous, const BottomTab& next) {
            if (previous == BottomTab::notes && next != BottomTab::notes)
                launch(m_container.read(notesControllerProvider).flushSave(), "notes");
        });
    connect(m_blocks, &NoteBlockOperations::selectedBlockChanged, this,
        [this] { m_blockView->setSelectedBlock(m_blocks->selectedBlock()); });

    // The first sync waits for the event loop, so it runs on a finished panel. A loaded note has
    // no controller until then, and the refreshColumn() below shows the loading page for it.
    QPointer<NotesPanel> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->syncEditorController();
    });
    refreshColumn();
    relayout();
}

// The child widgets and the controller are deleted later, by the base class. Cutting both links
// here keeps a late loss of focus or document change from calling into a panel whose members are
// already gone.
NotesPanel::~NotesPanel()
{
    disconnect(m_changesSub);
    m_titleField->removeEventFilter(this);
}

NotesState NotesPanel::notes() const
{
    return m_container.read(notesControllerProvider).state();
}

// The order in which pages are added is their index: 0 message, 1 error, 2 loading, 3 editing.
// refreshColumn(), columnState() and columnMessage() use these numbers, so a new page belongs at
// the end or all three must change.
QWidget* NotesPanel::buildColumn()
{
    auto* column = new QWidget(this);
    m_columnPages = new QStackedLayout(column);

    m_message = panel_parts::styledLabel(QString::fromUtf8(kNoNoteText),
        AppTypography::body({.fontSize = 14, .color = panel_parts::mutedColor(m_dark)}), column);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_columnPages->addWidget(m_message);

    auto* error = new QWidget(column);
    auto* errorLayout = new QVBoxLayout(error);
    errorLayout->addStretch(1);
    errorLayout->addWidget(
        new AppIcon(IconAssets::kFolder + "mingcute--warning-line.svg", 28, amber, error), 0,
        Qt::AlignHCenter);
    m_errorText = panel_parts::styledLabel(QString(),
        AppTypography::body({.fontSize = 14, .color = panel_parts::textColor(m_dark)}), error);
    m_errorText->setAlignment(Qt::AlignCenter);
    m_errorText->setWordWrap(true);
    errorLayout->addWidget(m_errorText);
    m_retry = makeButton(ButtonVariant::outlined, QStringLiteral("Try again"), error);
    // The id is read at the click, so the retry loads the note that is active then, not the one
    // that was active when the button was made.
    connect(m_retry, &QAbstractButton::clicked, this, [this] {
        if (const auto id = notes().activeNoteId)
            launch(m_container.read(notesControllerProvider).selectNote(*id), "notes");
    });
    errorLayout->addWidget(m_retry, 0, Qt::AlignHCenter);
    errorLayout->addStretch(1);
    m_columnPages->addWidget(error);

    auto* loading = new QWidget(column);
    auto* loadingLayout = new QVBoxLayout(loading);
    // The stroke for 28 px is 28 / 9, about 3.1 px, above the 1.5 px minimum.
    loadingLayout->addWidget(
        new AppSpinner(28, sky, noteSpinnerStroke(28), loading), 0, Qt::AlignCenter);
    m_columnPages->addWidget(loading);

    m_editingPage = new QWidget(column);
    auto* editing = new QVBoxLayout(m_editingPage);
    editing->setContentsMargins(0, 0, 0, 0);
    editing->setSpacing(0);
    // A narrow column scrolls the title bar sideways rather than pile its controls up.
    auto* barScroll = new QScrollArea(m_editingPage);
    barScroll->setFrameShape(QFrame::NoFrame);
    barScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    barScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The bar fills the viewport while there is room and keeps its minimum width when there is
    // not. The part that does not fit is then reached with the wheel, as both scroll bars are off.
    barScroll->setWidgetResizable(true);
    barScroll->setFixedHeight(NotesSubheader::kHeight);
    barScroll->viewport()->setAutoFillBackground(false);
    barScroll->setAutoFillBackground(false);
    QWidget* bar = buildTitleBar();
    bar->setAutoFillBackground(false);
    barScroll->setWidget(bar);
    enableSidewaysWheel(barScroll);
    editing->addWidget(new NotesSubheader(m_dark, barScroll, m_editingPage));
    // Why the service refused the last save, when it gave a reason (the note is too large).
    m_saveRefusal = panel_parts::styledLabel(
        QString(), AppTypography::caption({.fontSize = 12, .color = red}), m_editingPage);
    m_saveRefusal->setWordWrap(true);
    m_saveRefusal->setContentsMargins(12, 6, 12, 6);
    m_saveRefusal->setVisible(false);
    editing->addWidget(m_saveRefusal);
    m_editor = new RichTextEditorBody(m_container, m_editingPage);
    m_toolbar = new NotesToolbar(m_editor, m_dark, m_editingPage);
    editing->addWidget(m_toolbar);
    // Page 0 is the editor and page 1 the block view; refreshColumn() picks between them by
    // m_editing. Adding the editor to the layout below also moves it from m_editingPage into its
    // host.
    m_body = new QStackedWidget(m_editingPage);
    auto* editorHost = new QWidget(m_body);
    auto* editorLayout = new QVBoxLayout(editorHost);
    editorLayout->setContentsMargins(0, 0, 0, 0);
    editorLayout->addWidget(m_editor);
    m_body->addWidget(editorHost);
    // In the block view a click stages a block to the preview, a double click promotes it to live,
    // and keys go to the same block operations object, which holds the selection.
    m_blockView = new NoteBlockView(m_container, m_dark,
        {.onTap = [this](int index) { m_blocks->stageBlockToPreview(index); },
            .onDoubleTap = [this](int index) { m_blocks->promoteToLive(index); },
            .onKey = [this](const QKeyEvent& event) { m_blocks->handleBlockKeyEvent(event); }},
        m_body);
    m_body->addWidget(m_blockView);
    editing->addWidget(m_body, 1);
    m_columnPages->addWidget(m_editingPage);
    return column;
}

QWidget* NotesPanel::buildTitleBar()
{
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);

    m_titleButton = new QWidget(bar);
    m_titleButton->setCursor(Qt::PointingHandCursor);
    // The ignored width hint keeps a long title from widening the bar. The button takes the room
    // that is left, down to its minimum, and refreshTitleBar() shortens the text to fit.
    m_titleButton->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Wide enough to tell notes apart; a narrow column scrolls the bar instead.
    m_titleButton->setMinimumWidth(120);
    auto* titleRow = new QHBoxLayout(m_titleButton);
    titleRow->setContentsMargins(0, 0, 0, 0);
    titleRow->setSpacing(4);
    m_titleLabel = panel_parts::styledLabel(QString(),
        AppTypography::caption(
            {.fontSize = 13, .fontWeight = 700, .color = panel_parts::textColor(m_dark)}),
        m_titleButton);
    m_titleLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titleRow->addWidget(m_titleLabel, 1);
    titleRow->addWidget(new AppIcon(IconAssets::kFolder + "mingcute--pencil-fill.svg", 16,
        panel_parts::mutedColor(m_dark), m_titleButton));
    // The filter turns a click into a title edit and a resize into a new shortening of the title,
    // as a plain QWidget has no signal for either.
    m_titleButton->installEventFilter(this);
    row->addWidget(m_titleButton, 1);

    m_titleField = new GhostLineEdit(bar);
    m_titleField->setFixedWidth(200);
    m_titleField->setFrame(false);
    m_titleField->setGhostText(QStringLiteral("Note title"));
    m_titleField->setGhostColor(panel_parts::mutedColor(m_dark));
    m_titleField->setFont(AppTypography::caption({.fontSize = 13, .fontWeight = 700}).toFont());
    m_titleField->setStyleSheet(QStringLiteral("background: transparent; color: %1;")
                                    .arg(QColor::fromRgba(panel_parts::textColor(m_dark)).name()));
    m_titleField->hide();
    m_titleField->installEventFilter(this);
    // Return is one way to commit, losing focus is the other, through eventFilter(). Both end in
    // commitTitle(), which acts once.
    connect(m_titleField, &QLineEdit::returnPressed, this, &NotesPanel::commitTitle);
    row->addWidget(m_titleField);
    row->addStretch(0);

    row->addWidget(panel_parts::styledLabel(QStringLiteral("Edit"),
        AppTypography::caption({.fontSize = 12, .color = panel_parts::mutedColor(m_dark)}), bar));
    m_editSwitch = new NoteSwitch(bar);
    // clicked comes from the operator, not from setChecked(), so refreshTitleBar() can set the
    // switch without running setEditing() again.
    connect(m_editSwitch, &QAbstractButton::clicked, this, [this](bool on) { setEditing(on); });
    row->addWidget(m_editSwitch);

    m_saveNow = new NoteIconAction(
        IconAssets::kFolder + "mingcute--save-line.svg", 16, green, QStringLiteral("Save now"),
        [this] { launch(m_container.read(notesControllerProvider).flushSave(), "notes"); }, bar);
    row->addWidget(m_saveNow);
    m_status = panel_parts::styledLabel(QString(), AppTypography::caption({.fontSize = 12}), bar);
    row->addWidget(m_status);

    m_chip = panel_parts::styledLabel(
        QString(), AppTypography::caption({.fontSize = 11, .fontWeight = 600}), bar);
    m_chip->setCursor(Qt::PointingHandCursor);
    m_chip->setContentsMargins(6, 0, 6, 0);
    m_chip->setFixedHeight(22);
    m_chip->installEventFilter(this);
    // Attached with no text yet, so that AppTooltip::of() finds a tooltip when refreshTitleBar()
    // fills it in.
    AppTooltip::attach(m_chip, QString());
    row->addWidget(m_chip);

    m_wholeAlign = new GlobalHorizontalAlignDropdown(m_dark, bar);
    row->addWidget(m_wholeAlign);
    m_vertical = new VerticalAlignDropdown(
        m_container.read(notesPanelLayoutProvider).state().verticalAlign,
        [this](NoteVerticalAlign value) {
            // The stored value also comes back through the layout listener, which moves the
            // highlight. The preview is updated after the store, not before.
            m_container.read(notesPanelLayoutProvider).setVerticalAlign(value);
            m_blocks->updatePreviewFromEditor();
        },
        m_dark, bar);
    row->addWidget(m_vertical);
    m_clear = new NoteIconAction(
        IconAssets::kFolder + "mingcute--broom-line.svg", 16, notes_parts::iconColor(m_dark),
        QStringLiteral("Clear from display"), [this] { m_blocks->clearNote(); }, bar);
    row->addWidget(m_clear);
    return bar;
}

// Splits the panel between list and editor. A drag under way wins over the stored width, and the
// list may take up to half the panel within its fixed limits: at 1000 px the half is 500, then
// held between kMinListWidth and kMaxListWidth. The stored width is not changed by a narrow
// window, so it returns when the panel grows.
NotesPanel::Widths NotesPanel::widthsFor(int width) const
{
    const NotesPanelLayout& layout = m_container.read(notesPanelLayoutProvider).state();
    const double widest = panel_parts::clampTolerant(width * 0.5, kMinListWidth, kMaxListWidth);
    int list = kRailWidth;
    if (layout.listExpanded)
        list = int(std::lround(panel_parts::clampTolerant(
            m_dragListWidth.value_or(layout.listWidth), kMinListWidth, widest)));
    // The editor does not go below its minimum. In a very narrow panel the two widths then add up
    // to more than the panel, and the right edge is cut off.
    return {list, std::max(kMinEditorWidth, width - list - kGap)};
}

// The parts are placed by hand, without a layout, so whatever changes the size, the drag width or
// the expanded state must lead here. List and rail share one place and one of them is visible.
void NotesPanel::relayout()
{
    const Widths widths = widthsFor(width());
    const bool expanded = m_container.read(notesPanelLayoutProvider).state().listExpanded;
    const int h = height();
    // The list column stays built while the rail shows: it keeps its search.
    m_list->setGeometry(0, 0, widths.list, h);
    m_list->setVisible(expanded);
    m_rail->setGeometry(0, 0, widths.list, h);
    m_rail->setVisible(!expanded);
    // The grip fills exactly the gap between the columns. With the rail showing it is hidden, but
    // the gap stays.
    m_grip->setGeometry(widths.list, 0, kGap, h);
    m_grip->setVisible(expanded);
    m_column->setGeometry(widths.list + kGap, 0, widths.editor, h);
}

void NotesPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

// Brings the document controller in line with the notes state. After loadingContent then loaded,
// the note counts as opened and its content is taken over. After loaded, saving, loaded it does
// not, so a save in the background leaves the cursor where it is.
void NotesPanel::syncEditorController()
{
    const NotesState state = notes();
    // A note (the same one included) that has just been loaded, or edits that came back for it,
    // are what the editor must show now; saving and saved leave the editor as the operator has it.
    const bool opened = m_syncedId != state.activeNoteId
        || (m_syncedLifecycle != NoteLifecycle::loaded
            && m_syncedLifecycle != NoteLifecycle::saving);
    const bool restored = state.recovered && state.recovered != m_syncedRecovered;
    // Recorded before the early returns below, and after opened and restored were worked out from
    // the old values. Moved further down, a skipped state such as loadingContent would be missed
    // and the next comparison would be wrong.
    m_syncedId = state.activeNoteId;
    m_syncedLifecycle = state.lifecycle;
    m_syncedRecovered = state.recovered;
    if (state.activeNoteId && state.lifecycle != NoteLifecycle::hydrateFailed) {
        // Content is taken over in the loaded state alone. While loading or saving the present
        // controller stays, and refreshColumn() hides it if it belongs to another note.
        if (state.lifecycle != NoteLifecycle::loaded)
            return;
        if (m_controller && m_controllerNoteId == state.activeNoteId && !opened && !restored)
            return;
        const NotesController& controller = m_container.read(notesControllerProvider);
        const std::optional<QJsonArray> ops = controller.editorDocument();
        const std::optional<QString> title = controller.editorTitle();
        // Even a freshly loaded note is compared with what is on screen, title and content.
        // Missing content counts as an empty array and a missing title as an empty string.
        if (m_controller && m_controllerNoteId == state.activeNoteId && !m_editingTitle
            && m_titleField->text() == title.value_or(QString())
            && richtext::deltaEquals(
                m_controller->document().toJson(), ops.value_or(QJsonArray()))) {
            // Already shown: the cursor and the undo history stay.
            return;
        }
        buildController(*state.activeNoteId, ops, title);
        return;
    }
    // Reached with no active note or after a failed load, when there is nothing to edit.
    dropController();
}

// The users of the controller let go of it before it is deleted, and the change link is cut first
// so that detaching is not reported as an edit. The column is refreshed last, when the pointer is
// already null.
void NotesPanel::dropController()
{
    if (!m_controller)
        return;
    disconnect(m_changesSub);
    m_editor->setController(nullptr);
    m_toolbar->setEditor(m_editor);
    m_wholeAlign->setController(nullptr);
    m_blocks->setEditorController(nullptr);
    delete m_controller;
    m_controller = nullptr;
    m_controllerNoteId.reset();
    refreshColumn();
}

// Replaces the controller for a note. The old one is kept until the editor, alignment row and
// block operations hold the new one, so none of them is left with a deleted pointer in between.
void NotesPanel::buildController(const QString& noteId, const std::optional<QJsonArray>& ops,
    const std::optional<QString>& title)
{
    disconnect(m_changesSub);
    richtext::DocumentController* old = m_controller;
    richtext::DeltaDocument document;
    // Missing, empty or unreadable content all give an empty document.
    if (ops && !ops->isEmpty())
        document = richtext::DeltaDocument::tryFromJson(*ops).value_or(richtext::DeltaDocument {});
    m_controller = new richtext::DocumentController(std::move(document), this);
    m_controllerNoteId = noteId;
    // The editor first: it writes the document its own way before anyone listens.
    m_editor->setController(m_controller);
    m_toolbar->setEditor(m_editor);
    m_wholeAlign->setController(m_controller);
    m_blocks->setEditorController(m_controller);
    delete old;
    m_titleField->setText(title.value_or(QString()));
    // A title edit still open belonged to the content that was just replaced, so it ends without a
    // rename.
    m_editingTitle = false;
    // Connected last, so the changes made while the editor takes the document over are not sent
    // back to the notes controller as the operator's edits.
    m_changesSub = connect(m_controller, &richtext::DocumentController::documentChanged, this,
        [this, noteId] { onDocumentChanged(noteId); });
    refreshColumn();
}

void NotesPanel::onDocumentChanged(const QString& noteId)
{
    // The note id was captured when the link was made. A change that does not belong to the
    // controller's present note is dropped rather than written to the wrong note.
    if (!m_controller || m_controllerNoteId != noteId)
        return;
    m_container.read(notesControllerProvider)
        .updateLocalDelta(noteId, m_controller->document().toJson());
    m_blocks->updatePreviewFromEditor();
    // While editing, the block view is hidden and is left as it is. refreshColumn() fills it again
    // when editing ends.
    if (!m_editing)
        refreshBlocks();
}

void NotesPanel::refreshBlocks()
{
    m_blockView->setBlocks(
        m_blocks->extractBlocks(), m_blocks->extractBlockDeltas(), m_blocks->selectedBlock());
}

QString NotesPanel::columnState() const
{
    switch (m_columnPages->currentIndex()) {
    case 0:
        return QStringLiteral("message");
    case 1:
        return QStringLiteral("error");
    case 2:
        return QStringLiteral("loading");
    default:
        return QStringLiteral("editing");
    }
}

QString NotesPanel::columnMessage() const
{
    if (m_columnPages->currentIndex() == 0)
        return m_message->text();
    if (m_columnPages->currentIndex() == 1)
        return m_errorText->text();
    return {};
}

// Chooses the page from the state, and the order of the tests matters: no note or idle first, then
// a failed load, then loading. Saving falls through to the editing page, so the editor stays in
// view during a save.
void NotesPanel::refreshColumn()
{
    const NotesState state = notes();
    // The controller must belong to the active note. When note B is chosen while the controller
    // still holds note A, the loading page shows instead of A's text under B's title.
    const bool ready = m_controller && m_controllerNoteId == state.activeNoteId;
    if (!state.activeNoteId || state.lifecycle == NoteLifecycle::idle) {
        m_columnPages->setCurrentIndex(0);
    } else if (state.lifecycle == NoteLifecycle::hydrateFailed) {
        m_errorText->setText(state.errorMessage.value_or(QString::fromUtf8(kOpenFailedText)));
        m_columnPages->setCurrentIndex(1);
    } else if (state.lifecycle == NoteLifecycle::loadingContent || !ready) {
        m_columnPages->setCurrentIndex(2);
    } else {
        m_columnPages->setCurrentIndex(3);
        refreshTitleBar();
        m_toolbar->setVisible(m_editing);
        m_body->setCurrentIndex(m_editing ? 0 : 1);
        if (!m_editing)
            refreshBlocks();
    }
}

// The title comes from the list entry, not from the title field, so a rename shows once the list
// has it. Before the list is loaded, or when it lacks the note, the fallback is used.
QString NotesPanel::titleText() const
{
    const NotesState state = notes();
    if (state.list.items && state.activeNoteId)
        for (const NoteListItem& item : *state.list.items)
            if (item.id == *state.activeNoteId)
                return item.displayTitle();
    return QStringLiteral("Untitled");
}

QString NotesPanel::statusText() const
{
    return m_status->text();
}

QString NotesPanel::saveRefusalText() const
{
    // isVisibleTo() asks whether the label would show if its page did, so the answer holds even
    // while the panel or the tab is hidden.
    return m_saveRefusal->isVisibleTo(m_editingPage) ? m_saveRefusal->text() : QString();
}

QString NotesPanel::chipText() const
{
    return m_chip->text();
}

void NotesPanel::refreshTitleBar()
{
    const NotesState state = notes();
    const QString title = titleText();
    // The shortening depends on the label's present width, which is why a resize of the title
    // button calls this method again. The floor of 20 px covers a label that has no real width
    // yet.
    m_titleLabel->setText(m_titleLabel->fontMetrics().elidedText(
        title, Qt::ElideRight, std::max(20, m_titleLabel->width())));
    // Keeps the whole title, since text() gives back the shortened one.
    m_titleLabel->setProperty("fullText", title);
    m_titleButton->setVisible(!m_editingTitle);
    m_titleField->setVisible(m_editingTitle);
    m_editSwitch->setChecked(m_editing);

    QString status;
    QRgb colour = panel_parts::mutedColor(m_dark);
    // The order sets which status wins: saving, then an error, then unsaved edits. If a save
    // failed and the operator types on, "Save failed" stays for as long as the state holds the
    // error.
    if (state.lifecycle == NoteLifecycle::saving) {
        status = QStringLiteral("Saving\u2026");
    } else if (state.errorMessage) {
        status = QStringLiteral("Save failed");
        colour = red;
    } else if (state.dirty) {
        status = QStringLiteral("Typing\u2026");
    } else {
        status = QStringLiteral("Saved");
        colour = green;
    }
    m_status->setText(status);
    setTextColor(m_status, colour);
    // The general failure message adds nothing to the "Save failed" status, so the extra line is
    // kept for messages that give a reason of their own.
    const bool refused = state.errorMessage
        && *state.errorMessage != QString::fromUtf8(NotesState::kSaveFailedMessage);
    m_saveRefusal->setText(refused ? *state.errorMessage : QString());
    m_saveRefusal->setVisible(refused);
    m_saveNow->setColor(colour);

    const bool all = m_blocks->previewAll();
    m_chip->setText(all ? QStringLiteral("All") : QStringLiteral("Block"));
    if (AppTooltip* tooltip = AppTooltip::of(m_chip))
        tooltip->setMessage(all ? QStringLiteral("Preview: showing all text")
                                : QStringLiteral("Preview: showing cursor block only"));
    const QColor border = qcolor(all ? sky : panel_parts::borderColor(m_dark));
    const QColor fill = all ? qcolor(withAlpha(sky, 0.18)) : QColor(Qt::transparent);
    // HexArgb carries the alpha into the style sheet. The plain name() leaves it out, which would
    // turn the 18 % fill and the transparent background into solid colours.
    m_chip->setStyleSheet(
        QStringLiteral("QLabel { border: 1px solid %1; border-radius: 8px; "
                       "background: %2; color: %3; }")
            .arg(border.name(QColor::HexArgb), fill.name(QColor::HexArgb),
                QColor::fromRgba(all ? sky : panel_parts::mutedColor(m_dark)).name()));
}

// Turning editing off asks for a save without waiting for it to finish. The flag is set before
// refreshColumn(), which uses it to show the toolbar and pick the page.
void NotesPanel::setEditing(bool editing)
{
    if (!editing)
        launch(m_container.read(notesControllerProvider).flushSave(), "notes");
    m_editing = editing;
    refreshColumn();
    // Focus comes after the refresh, when the editor's page is the one on top.
    if (editing && m_editor->isEnabled())
        m_editor->setFocus(Qt::OtherFocusReason);
}

void NotesPanel::startTitleEdit()
{
    m_editingTitle = true;
    refreshColumn();
    QPointer<NotesPanel> self(this);
    // Focus is given after the current mouse event is done, when the field is already visible. The
    // edit may have ended by then, so the flag is checked again.
    QTimer::singleShot(0, this, [self] {
        if (self && self->m_editingTitle)
            self->m_titleField->setFocus(Qt::OtherFocusReason);
    });
}

// Return leads here first; hiding the field then sends a focus loss, which finds the flag cleared
// and stops. Without an active note the typed title is dropped.
void NotesPanel::commitTitle()
{
    if (!m_editingTitle)
        return;
    // Cleared first: hiding the field takes its focus, which must not commit a second time.
    m_editingTitle = false;
    if (const auto id = notes().activeNoteId)
        m_container.read(notesControllerProvider).renameTitle(*id, m_titleField->text());
    refreshColumn();
}

// The two mouse releases are consumed by returning true. The focus loss and the resize are merely
// observed and go on to their widgets, which still need them.
bool NotesPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_titleButton && event->type() == QEvent::MouseButtonRelease) {
        startTitleEdit();
        return true;
    }
    if (watched == m_chip && event->type() == QEvent::MouseButtonRelease) {
        // Whether all text or one block is previewed is kept in the block operations object, so
        // the chip is redrawn by hand here.
        m_blocks->setPreviewAll(!m_blocks->previewAll());
        refreshTitleBar();
        return true;
    }
    if (watched == m_titleField && event->type() == QEvent::FocusOut && m_editingTitle)
        commitTitle();
    if (watched == m_titleButton && event->type() == QEvent::Resize)
        refreshTitleBar();
    return QWidget::eventFilter(watched, event);
}

QCoro::Task<void> NotesPanel::createNote()
{
    // The panel can be destroyed while the service creates the note. After the wait, members are
    // reached through this pointer, and the coroutine ends if it has become null.
    QPointer<NotesPanel> self(this);
    co_await m_container.read(notesControllerProvider).createNote();
    if (!self)
        co_return;
    // A new note opens ready for writing. The flag is set directly, as the save that setEditing()
    // makes belongs to turning editing off.
    self->m_editing = true;
    self->refreshColumn();
}
