/*
 * Builds the songs panel: a library column of import sources, a search column and a sections
 * column, set side by side with draggable grips between them. Shared state lives in providers
 * reached through one ProviderContainer; widgets listen to import status, sync figures, song
 * count, source filter and layout, and redraw from what they read. A tap on a row's sync or
 * override button resolves the source's folder, falls back to a dialog and a folder picker, and
 * passes the folder to the import notifier. Drags are held in the panel as temporary values and go
 * to the layout provider when they end.
 */
#include "features/songs/widgets/songs_panel.h"

#include "core/async/async.h"
#include "core/providers/bottom_tabs_provider.h"
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_buttons.h"
#include "core/ui/app_icon.h"
#include "core/ui/app_spinner.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/icon_assets.h"
#include "core/ui/orlinde_tooltip.h"
#include "core/ui/panel_card.h"
#include "core/ui/panel_parts.h"
#include "core/ui/resize_grips.h"
#include "core/ui/text_scale.h"
#include "features/songs/providers/songs_panel_providers.h"
#include "features/songs/providers/songs_providers.h"
#include "features/songs/services/song_source_discovery.h"

#include <QApplication>
#include <QCoroSignal>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleHints>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

using namespace AppColors;

namespace {

// Used by both the source rows and the All row, so a selection looks the same wherever it falls.
QRgb highlightColor(bool dark)
{
    return withAlpha(dark ? sky : 0xFF7DD3FC, 0.18);
}

// Edits a copy of the label's own palette, so the roles other than WindowText keep their values.
void setLabelColor(QLabel* label, QRgb color)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, qcolor(color));
    label->setPalette(palette);
}

// The program's picker: the platform's folder dialog, opened without a nested loop.
class DialogFolderPicker final : public SongFolderPicker {
public:
    // Returns the chosen folder, or nullopt when the dialog is cancelled, disappears or reports no
    // selection. Callers need not tell these cases apart.
    QCoro::Task<std::optional<QString>> chooseFolder(QWidget* context) override
    {
        // The dialog deletes itself on close and can also go with its parent window, so it is held
        // weakly and tested again after the wait.
        QPointer<QFileDialog> dialog = new QFileDialog(context ? context->window() : nullptr);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
        dialog->open();
        // Suspends here and leaves the event loop running until the dialog reports its result
        // code.
        const auto result = co_await qCoro(dialog.data(), &QFileDialog::finished);
        if (!dialog || result != QDialog::Accepted)
            co_return std::nullopt;
        const QStringList chosen = dialog->selectedFiles();
        if (chosen.isEmpty())
            co_return std::nullopt;
        co_return chosen.first();
    }
};

} // namespace

// SongSourceRow::handleTap gets its picker from here and knows only the SongFolderPicker
// interface, so another implementation can be put in without touching the row.
const ObjectProvider<SongFolderPicker> songFolderPickerProvider {
    "songFolderPickerProvider", [](Ref&) { return std::make_unique<DialogFolderPicker>(); }};

// --- SourceNotFoundDialog ----------------------------------------------------------------------

SourceNotFoundDialog* SourceNotFoundDialog::open(QWidget* context, SongSource source)
{
    // With no widget there is no window to cover. The null result must be handled by the caller;
    // showSourceNotFoundDialog turns it into a "no".
    if (!context)
        return nullptr;
    // The parent is the top-level window, not the widget that asked, so the dialog stays up if
    // that widget is destroyed.
    auto* dialog = new SourceNotFoundDialog(context->window(), source);
    dialog->showOverWindow();
    dialog->setFocus(Qt::PopupFocusReason);
    return dialog;
}

// Builds the card from top to bottom: title, the folder that was tried, the question, then the two
// buttons. Both buttons and a dismissal end in answer(), which makes it the single way out.
SourceNotFoundDialog::SourceNotFoundDialog(QWidget* window, SongSource source)
    : ScrimCard(window, 440)
{
    setObjectName(QStringLiteral("sourceNotFoundDialog"));
    dismissWith([this] { answer(false); });
    const QString label = songSourceLabel(source);
    QFrame* const box = card();
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(kPadding, kPadding, kPadding, 16);
    layout->setSpacing(0);
    m_title = new QLabel(label + QStringLiteral(" library not found"), box);
    m_title->setWordWrap(true);
    layout->addWidget(m_title);
    layout->addSpacing(12);
    // Empty when the source has no default location on this system; the body then says so instead
    // of naming a folder.
    const std::optional<QString> folder = SongSourcePaths::defaultPathFor(source);
    m_body = new QLabel(folder ? QStringLiteral("We looked in:\n") + *folder
                               : QStringLiteral("We don't have a default install path for ") + label
                + QStringLiteral(" on this OS."),
        box);
    m_body->setWordWrap(true);
    // The body can contain a file path, and plain text keeps characters such as < or & in it from
    // being read as markup.
    m_body->setTextFormat(Qt::PlainText);
    m_body->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_body);
    layout->addSpacing(12);
    m_ask = new QLabel(QStringLiteral("Want to point us at the folder manually?"), box);
    m_ask->setWordWrap(true);
    layout->addWidget(m_ask);
    layout->addSpacing(20);
    auto* actions = new QHBoxLayout();
    actions->setSpacing(8);
    actions->addStretch();
    m_cancel = makeButton(ButtonVariant::text, QStringLiteral("Cancel"), box);
    m_choose = makeButton(ButtonVariant::filled, QStringLiteral("Choose folder\u2026"), box);
    connect(m_cancel, &QPushButton::clicked, this, [this] { answer(false); });
    connect(m_choose, &QPushButton::clicked, this, [this] { answer(true); });
    actions->addWidget(m_cancel);
    actions->addWidget(m_choose);
    layout->addLayout(actions);
    // Styling comes after all labels are built, because restyle() writes to each of them without a
    // null test.
    restyleNow();
    reposition();
}

// Closes the dialog with the first answer and ignores later ones, so answered is emitted at most
// once per dialog.
void SourceNotFoundDialog::answer(bool choose)
{
    if (m_answered)
        return;
    // Set before the steps below, so that a dismissal or click arriving while the dialog is
    // leaving returns early.
    m_answered = true;
    leaveWindow();
    emit answered(choose);
    // Deletion waits for the event loop because this can run inside the clicked handler of a
    // button that the dialog owns.
    deleteLater();
}

// Reads the theme from the parent widget on each call instead of keeping a flag, so running it
// again is enough to follow a theme change.
void SourceNotFoundDialog::restyle()
{
    const bool dark = AppThemeApplier::isDark(parentWidget());
    TextScale::applyStyle(
        m_title, AppTypography::heading(18, {.color = dark ? slate200 : slate800}));
    TextScale::applyStyle(
        m_body, AppTypography::body({.fontSize = 14, .color = dark ? slate200 : slate800}));
    TextScale::applyStyle(
        m_ask, AppTypography::body({.fontSize = 14, .color = panel_parts::mutedColor(dark)}));
}

// Wraps the dialog's answered signal as an awaitable bool. False means cancelled, dismissed or
// never opened; true means the user wants to choose a folder.
QCoro::Task<bool> showSourceNotFoundDialog(QWidget* context, SongSource source)
{
    QPointer<SourceNotFoundDialog> dialog = SourceNotFoundDialog::open(context, source);
    if (!dialog)
        co_return false;
    const auto answer = co_await qCoro(dialog.data(), &SourceNotFoundDialog::answered);
    co_return answer;
}

// --- small parts -------------------------------------------------------------------------------

SongsSubheader::SongsSubheader(bool dark, QWidget* parent)
    : QWidget(parent)
    , m_dark(dark)
{
    setFixedHeight(kHeight);
}

void SongsSubheader::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), qcolor(subheaderBg(m_dark)));
}

// Stacks three pages of which one shows at a time: the list, a spinner and a line of text. The
// owner switches between them with the show methods and supplies the list's contents.
SongsColumnBody::SongsColumnBody(bool dark, QWidget* parent)
    : QStackedWidget(parent)
    , m_list(new QListView(this))
    , m_progress(new QWidget(this))
    , m_placeholder(qobject_cast<QLabel*>(placeholderText(QString(), dark, this)))
{
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Items may differ in height, so the view has to ask for each one's size instead of reusing
    // the first.
    m_list->setUniformItemSizes(false);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setAutoFillBackground(false);
    // The viewport is a widget of its own, so its fill must be switched off as well for the panel
    // behind to show through.
    m_list->viewport()->setAutoFillBackground(false);
    m_list->viewport()->setCursor(Qt::PointingHandCursor);
    auto* progressLayout = new QVBoxLayout(m_progress);
    progressLayout->setContentsMargins(24, 24, 24, 24);
    progressLayout->addWidget(
        new AppSpinner(24, sky, 2, m_progress), 0, Qt::AlignHCenter | Qt::AlignTop);
    progressLayout->addStretch(1);
    // QStackedWidget makes the first page added the current one, so a new body starts on the empty
    // placeholder.
    addWidget(m_placeholder);
    addWidget(m_progress);
    addWidget(m_list);
}

void SongsColumnBody::showList()
{
    setCurrentWidget(m_list);
}

void SongsColumnBody::showProgress()
{
    setCurrentWidget(m_progress);
}

void SongsColumnBody::showPlaceholder(const QString& text)
{
    m_placeholder->setText(text);
    setCurrentWidget(m_placeholder);
}

bool SongsColumnBody::showsList() const
{
    return currentWidget() == m_list;
}

QString SongsColumnBody::state() const
{
    if (currentWidget() == m_list)
        return QStringLiteral("list");
    if (currentWidget() == m_progress)
        return QStringLiteral("progress");
    return QStringLiteral("placeholder");
}

QString SongsColumnBody::placeholder() const
{
    // The label keeps its last text while another page is showing, so the text is returned only
    // when it is really on screen.
    return currentWidget() == m_placeholder ? m_placeholder->text() : QString();
}

// Tells a tap from a long press with a one-shot timer that starts on press. Whichever comes first,
// the timer or the release, decides which callback runs.
SongsIconButton::SongsIconButton(
    const QString& asset, int box, int icon, QRgb color, QWidget* parent)
    : QWidget(parent)
    , m_asset(asset)
    , m_icon(icon)
    , m_color(color)
    , m_hold(new QTimer(this))
{
    setFixedSize(box, box);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    m_hold->setSingleShot(true);
    connect(m_hold, &QTimer::timeout, this, [this] {
        // Recorded before the callback so that the release which follows does not count as a tap
        // too.
        m_longPressed = true;
        if (onLongPress)
            onLongPress();
    });
}

void SongsIconButton::setColor(QRgb color)
{
    // Rows set the colour on every refresh, so an unchanged one is dropped here to avoid a
    // needless repaint.
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void SongsIconButton::setTooltip(const QString& text)
{
    m_tooltip = text;
    // Reuses the tooltip already attached to the button, since the text changes with the figures
    // and a second tooltip must not pile up.
    if (AppTooltip* tooltip = AppTooltip::of(this))
        tooltip->setMessage(text);
    else
        AppTooltip::attach(this, text);
}

void SongsIconButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_hovered) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(qcolor(withAlpha(m_color, 0.14)));
        painter.drawEllipse(QRectF(rect()));
    }
    // Centres the icon in the button: a 16 pixel icon in a 28 pixel box starts at (28 - 16) / 2 =
    // 6 on both axes.
    const QRectF box((width() - m_icon) / 2.0, (height() - m_icon) / 2.0, m_icon, m_icon);
    AppIcon::paintIcon(painter, box, IconAssets::kFolder + m_asset, m_color, devicePixelRatioF());
}

void SongsIconButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    m_longPressed = false;
    // The timer runs only when a long-press handler is set. Without one, holding the button for
    // any length of time still ends as a tap.
    if (onLongPress)
        m_hold->start(QGuiApplication::styleHints()->mousePressAndHoldInterval());
    event->accept();
}

void SongsIconButton::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // Stopped before the tap is judged, so a quick release cannot be followed by a late long
    // press.
    m_hold->stop();
    // Letting go outside the button cancels the tap.
    if (!m_longPressed && rect().contains(event->position().toPoint()) && onTap)
        onTap();
    m_longPressed = false;
    event->accept();
}

void SongsIconButton::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void SongsIconButton::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

// --- SongSourceRow -----------------------------------------------------------------------------

SongSourceRow::SongSourceRow(
    ProviderContainer& container, SongSource source, bool dark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_source(source)
    , m_dark(dark)
{
    setObjectName(QStringLiteral("songSourceRow_") + songSourceCode(source));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 6, 6);
    row->setSpacing(0);
    m_tapArea = new QWidget(this);
    m_tapArea->setCursor(Qt::PointingHandCursor);
    // The text area ignores its preferred width and takes what the buttons leave, so a long
    // caption cannot push the row wider than the column.
    m_tapArea->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The area is a plain QWidget without handlers of its own; its clicks and resizes are handled
    // in eventFilter().
    m_tapArea->installEventFilter(this);
    auto* texts = new QVBoxLayout(m_tapArea);
    texts->setContentsMargins(0, 0, 6, 0);
    texts->setSpacing(1);
    m_label = panel_parts::styledLabel(songSourceLabel(source),
        AppTypography::body({.fontSize = 13, .color = panel_parts::textColor(dark)}), m_tapArea);
    m_caption
        = panel_parts::styledLabel(QString(), AppTypography::caption({.fontSize = 11}), m_tapArea);
    m_caption->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    texts->addWidget(m_label);
    texts->addWidget(m_caption);
    row->addWidget(m_tapArea, 1);

    m_sync
        = new SongsIconButton(QStringLiteral("mingcute--refresh-2-line.svg"), 28, 16, green, this);
    // The coroutine is started and not waited for, so the click handler returns at once.
    m_sync->onTap = [this] { launch(handleTap(SyncMode::add), QStringLiteral("songs")); };
    // A long press runs the same add mode but asks for a full scan through the second argument.
    m_sync->onLongPress
        = [this] { launch(handleTap(SyncMode::add, true), QStringLiteral("songs")); };
    m_spinner = new AppSpinner(16, sky, 2, this);
    // The same 28 pixel box as the sync button, whose place it takes during an import. refresh()
    // hides this box through the spinner's parent, not the spinner alone.
    auto* spinnerBox = new QWidget(this);
    spinnerBox->setFixedSize(28, 28);
    auto* spinnerLayout = new QHBoxLayout(spinnerBox);
    spinnerLayout->setContentsMargins(0, 0, 0, 0);
    spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_spinner->setParent(spinnerBox);
    m_gap = new QWidget(this);
    m_gap->setFixedWidth(4);
    m_override = new SongsIconButton(QStringLiteral("mingcute--refresh-anticlockwise-1-fill.svg"),
        28, 16, withAlpha(panel_parts::textColor(dark), 0.7), this);
    m_override->onTap = [this] { launch(handleTap(SyncMode::override), QStringLiteral("songs")); };
    m_override->setTooltip(overrideTooltip());
    row->addWidget(m_sync);
    row->addWidget(spinnerBox);
    row->addWidget(m_gap);
    row->addWidget(m_override);

    m_statusSub = m_container.listen(songImportProvider(source), this, [this] { refresh(); });
    // Figures take their own path because readFigures() first decides whether the cached copy is
    // replaced, kept or dropped.
    m_figuresSub
        = m_container.listen(sourceSyncStatusProvider(source), this, [this] { readFigures(); });
    m_filterSub = m_container.listen(selectedSongSourceFilterProvider, this, [this] { refresh(); });
    // Fills the row straight away instead of waiting for the first provider change.
    readFigures();
}

QString SongSourceRow::pluralSongs(int count)
{
    return count == 1 ? QStringLiteral("1 song") : QStringLiteral("%1 songs").arg(count);
}

// Counts songs at the source that could still be imported. With 120 at the source, 5 skipped and
// 100 in the library the result is 15. Nullopt means the source count is unknown, while 0 means
// nothing is left to add; a library larger than the usable count also gives 0.
std::optional<int> SongSourceRow::pendingFor(const std::optional<SourceSyncStatus>& figures)
{
    if (!figures || !figures->atSource)
        return std::nullopt;
    // Held at zero for the case where more songs were skipped than the source now reports.
    const int usable = std::max(0, *figures->atSource - figures->skipped);
    return usable > figures->inLibrary ? usable - figures->inLibrary : 0;
}

QString SongSourceRow::captionFor(
    const SongImportStatus& status, const std::optional<SourceSyncStatus>& figures)
{
    // A known pending count wins over the import phase, so the phase texts below appear only when
    // nothing is pending or the number is unknown.
    if (const auto pending = pendingFor(figures); pending && *pending > 0)
        return QStringLiteral("+") + pluralSongs(*pending) + QStringLiteral(" on disk");
    switch (status.phase) {
    case SongImportPhase::scanning:
        return status.message.value_or(QStringLiteral("Scanning\u2026"));
    case SongImportPhase::importing:
        // The counter needs both numbers; with either one absent the plain text below is used.
        if (status.done && status.total)
            return QStringLiteral("Syncing %1/%2\u2026").arg(*status.done).arg(*status.total);
        return QStringLiteral("Syncing\u2026");
    case SongImportPhase::fail:
        return status.message.value_or(QStringLiteral("Sync failed \u2014 tap to retry"));
    case SongImportPhase::success:
        // Success without a message gives an empty caption, which refresh() hides.
        return status.message.value_or(QString());
    case SongImportPhase::idle:
        break;
    }
    // Only the idle phase gets this far; each of the other phases has returned its own text.
    if (figures && figures->inLibrary >= 1)
        return QStringLiteral("In sync \u00b7 ") + pluralSongs(figures->inLibrary);
    if (!figures || !figures->atSource)
        return QStringLiteral("Not synced yet");
    if (figures->inLibrary == 0 && *figures->atSource == 0)
        return QStringLiteral("No songs found");
    // Reached, for example, when 4 songs are at the source, all 4 are skipped and none is in the
    // library: nothing is pending, yet "No songs found" would be untrue.
    return QString();
}

QString SongSourceRow::caption() const
{
    return captionFor(m_container.read(songImportProvider(m_source)).state(), m_figures);
}

QRgb SongSourceRow::captionColor() const
{
    const auto pending = pendingFor(m_figures);
    // The same test as for the sync icon in refresh(), so caption and icon turn amber together.
    return pending && *pending > 0 ? amber : panel_parts::mutedColor(m_dark);
}

QString SongSourceRow::syncTooltip() const
{
    const QString second = QStringLiteral("\nLong-press: full disk scan (skips cache)");
    if (const auto pending = pendingFor(m_figures); pending && *pending > 0)
        return QStringLiteral("Tap to sync \u2014 ") + pluralSongs(*pending)
            + QStringLiteral(" on disk not in library yet") + second;
    return QStringLiteral("Sync \u2014 add new songs from ") + songSourceLabel(m_source) + second;
}

QString SongSourceRow::overrideTooltip() const
{
    return QStringLiteral("Override \u2014 wipe and re-sync all ") + songSourceLabel(m_source)
        + QStringLiteral(" songs");
}

bool SongSourceRow::isBusy() const
{
    return m_container.read(songImportProvider(m_source)).state().isBusy();
}

void SongSourceRow::readFigures()
{
    const SourceSyncStatusHolder& holder = m_container.read(sourceSyncStatusProvider(m_source));
    const AsyncValue<SourceSyncStatus>& value = holder.state();
    // While new figures are computed the last ones stay; a failed computation drops them.
    if (value.hasValue())
        m_figures = value.value();
    else if (value.hasError())
        m_figures.reset();
    refresh();
}

// Brings the whole row in line with the import status, cached figures and filter. It works from
// current state and not from what changed, so each listener and a resize can call it at any time.
void SongSourceRow::refresh()
{
    const bool busy = isBusy();
    const QString text = caption();
    // Shortened to the width the label has now. The floor of 20 covers a label that has not been
    // laid out yet; the resize that follows runs this again with the real width.
    m_caption->setText(m_caption->fontMetrics().elidedText(
        text, Qt::ElideRight, std::max(20, m_caption->width())));
    // Keeps the complete caption, since the label's own text may be cut.
    m_caption->setProperty("fullText", text);
    m_caption->setVisible(!text.isEmpty());
    setLabelColor(m_caption, captionColor());
    const auto pending = pendingFor(m_figures);
    m_sync->setColor(pending && *pending > 0 ? amber : green);
    m_sync->setTooltip(syncTooltip());
    // While busy, both buttons give way to the spinner, so an import cannot be started again from
    // this row.
    m_sync->setVisible(!busy);
    m_spinner->parentWidget()->setVisible(busy);
    m_override->setVisible(!busy);
    // An empty filter equals no source, so choosing All clears the highlight of every row.
    const bool highlighted = m_container.read(selectedSongSourceFilterProvider).state() == m_source;
    if (highlighted != m_highlighted) {
        m_highlighted = highlighted;
        update();
    }
}

void SongSourceRow::paintEvent(QPaintEvent*)
{
    if (!m_highlighted)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(qcolor(highlightColor(m_dark)));
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

bool SongSourceRow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_tapArea && event->type() == QEvent::MouseButtonRelease) {
        // Selecting the row only sets the shared filter; the highlight comes back through the
        // filter listener.
        m_container.read(selectedSongSourceFilterProvider).set(m_source);
        return true;
    }
    // The caption was cut for the old width, so it has to be cut again.
    if (watched == m_tapArea && event->type() == QEvent::Resize)
        refresh();
    return QWidget::eventFilter(watched, event);
}

// Finds the source folder, asking the user if it cannot be resolved, then runs the import. The
// row, the notifier or both may be gone after any co_await, so each is tested before its next use.
QCoro::Task<void> SongSourceRow::handleTap(SyncMode mode, bool forceFull)
{
    QPointer<SongImportNotifier> notifier(&m_container.read(songImportProvider(m_source)));
    // Resolving, the dialog and the picker come before the busy phase: the start flag keeps a
    // second tap of this source out meanwhile.
    if (!notifier->tryBeginStart())
        co_return;
    // Clears the start flag on every way out, including early returns and exceptions. It lives
    // until the coroutine ends, so the flag also covers the import run itself.
    struct EndStart {
        QPointer<SongImportNotifier> notifier;
        ~EndStart()
        {
            if (notifier)
                notifier->endStart();
        }
    } endStart {notifier};
    // The container pointer and the source are copied to locals so that later steps need not go
    // through the row. The container itself must outlive the coroutine.
    QPointer<SongSourceRow> self(this);
    ProviderContainer* container = &m_container;
    const SongSource source = m_source;

    // forceFull matters only for this lookup; the import calls below do not receive it.
    const std::optional<QString> folder = co_await notifier->resolveDirectory(forceFull);
    // With the folder known, the row is no longer needed, so the import goes ahead even if the row
    // has been destroyed.
    if (folder) {
        if (!notifier)
            co_return;
        if (mode == SyncMode::override)
            co_await notifier->runOverride(*folder);
        else
            co_await notifier->runSync(*folder);
        co_return;
    }
    // From here on the row is needed as the anchor for the dialog and the picker, so without it
    // the request ends quietly.
    if (!self)
        co_return;
    const bool choose = co_await showSourceNotFoundDialog(self->window(), source);
    if (!choose || !self)
        co_return;
    const std::optional<QString> picked
        = co_await container->read(songFolderPickerProvider).chooseFolder(self);
    // Only the notifier has to be alive now. An empty pick means the user backed out, and nothing
    // is imported.
    if (!picked || !notifier)
        co_return;
    if (mode == SyncMode::override)
        co_await notifier->runOverride(*picked);
    else
        co_await notifier->runSync(*picked);
}

// --- SongLibraryColumn -------------------------------------------------------------------------

SongLibraryColumn::SongLibraryColumn(ProviderContainer& container, bool dark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_dark(dark)
{
    setObjectName(QStringLiteral("songLibraryColumn"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // One action for both the hide and the show button; the layout provider holds the state and
    // the panel then calls setExpanded().
    const auto toggle = [this] { m_container.read(songsPanelLayoutProvider).toggleExpanded(); };

    m_expanded = new QWidget(this);
    auto* column = new QVBoxLayout(m_expanded);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new SongsSubheader(dark, m_expanded);
    auto* headerRow = new QHBoxLayout(header);
    // The hide button is 28 wide with an 18 pixel icon, leaving (28 - 18) / 2 = 5 on each side.
    // Taking 5 off the margin lines the icon itself up with the inset.
    headerRow->setContentsMargins(SongsSubheader::kInset - 5, 0, SongsSubheader::kInset, 0);
    headerRow->setSpacing(4);
    m_hide = new SongsIconButton(
        QStringLiteral("mingcute--left-line.svg"), 28, 18, dark ? white : black, header);
    m_hide->setTooltip(QStringLiteral("Hide song library"));
    m_hide->onTap = toggle;
    headerRow->addWidget(m_hide);
    headerRow->addWidget(panel_parts::styledLabel(QStringLiteral("Library"),
        AppTypography::caption({.fontWeight = 700, .color = panel_parts::textColor(dark)}),
        header));
    headerRow->addStretch(1);
    column->addWidget(header);

    auto* rows = new QVBoxLayout();
    rows->setContentsMargins(12, 12, 12, 12);
    rows->setSpacing(6);
    m_allRow = new QWidget(m_expanded);
    m_allRow->setObjectName(QStringLiteral("songAllSourcesRow"));
    m_allRow->setCursor(Qt::PointingHandCursor);
    m_allRow->setAutoFillBackground(false);
    // The All row is a plain widget too, so both its click and its highlight are handled in
    // eventFilter().
    m_allRow->installEventFilter(this);
    auto* allLayout = new QHBoxLayout(m_allRow);
    allLayout->setContentsMargins(10, 8, 10, 8);
    allLayout->setSpacing(0);
    allLayout->addWidget(panel_parts::styledLabel(QStringLiteral("All"),
        AppTypography::body({.fontSize = 13, .color = panel_parts::textColor(dark)}), m_allRow));
    m_allCount = panel_parts::styledLabel(
        QString(), AppTypography::caption({.color = panel_parts::mutedColor(dark)}), m_allRow);
    m_allCount->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    allLayout->addWidget(m_allCount, 1);
    rows->addWidget(m_allRow);
    for (const SongSource source : kSyncedSongSources) {
        auto* row = new SongSourceRow(container, source, dark, m_expanded);
        m_rows.append(row);
        rows->addWidget(row);
    }
    rows->addStretch(1);
    column->addLayout(rows, 1);
    outer->addWidget(m_expanded);

    m_collapsed = new SongsSubheader(dark, this);
    auto* rail = new QHBoxLayout(m_collapsed);
    rail->setContentsMargins(0, 0, 0, 0);
    m_show = new SongsIconButton(
        QStringLiteral("mingcute--right-line.svg"), 32, 18, dark ? white : black, m_collapsed);
    m_show->setTooltip(QStringLiteral("Show song library"));
    m_show->onTap = toggle;
    rail->addWidget(m_show, 0, Qt::AlignCenter);
    outer->addWidget(m_collapsed);
    // This stretch is item 2 of the outer layout, after the expanded and collapsed parts.
    // setExpanded() addresses it by that index, so adding or moving items here means changing it
    // there.
    outer->addStretch(0);

    // The last count stays on show while a new one is loading; an error clears it.
    m_countSub = m_container.listen(songsCountProvider, this, [this] {
        const AsyncValue<int>& value = m_container.read(songsCountProvider).state();
        if (value.hasValue())
            m_count = value.value();
        else if (value.hasError())
            m_count.reset();
        refreshAll();
    });
    m_filterSub
        = m_container.listen(selectedSongSourceFilterProvider, this, [this] { refreshAll(); });
    // The count may already be known when the column is built, so it is read once here.
    const AsyncValue<int>& count = m_container.read(songsCountProvider).state();
    if (count.hasValue())
        m_count = count.value();
    setExpanded(m_container.read(songsPanelLayoutProvider).state().libraryExpanded);
    refreshAll();
}

QString SongLibraryColumn::countText(const std::optional<int>& count)
{
    // Unknown and zero both give no text, so the row then reads just "All".
    if (!count || *count <= 0)
        return QString();
    return QStringLiteral(" \u00b7 ") + SongSourceRow::pluralSongs(*count);
}

// Returns null for a source that has no row, that is, one outside kSyncedSongSources.
SongSourceRow* SongLibraryColumn::row(SongSource source) const
{
    for (SongSourceRow* row : m_rows) {
        if (row->source() == source)
            return row;
    }
    return nullptr;
}

QString SongLibraryColumn::allCountText() const
{
    return countText(m_count);
}

bool SongLibraryColumn::isAllHighlighted() const
{
    // An empty filter stands for all sources.
    return !m_container.read(selectedSongSourceFilterProvider).state().has_value();
}

void SongLibraryColumn::setExpanded(bool expanded)
{
    m_expanded->setVisible(expanded);
    m_collapsed->setVisible(!expanded);
    // When collapsed, the trailing stretch takes the spare height and keeps the small header at
    // the top. When expanded it gets none, leaving the height to the library.
    if (auto* layout = qobject_cast<QVBoxLayout*>(this->layout()))
        layout->setStretch(2, expanded ? 0 : 1);
}

void SongLibraryColumn::refreshAll()
{
    m_allCount->setText(allCountText());
    // The highlight is drawn during the row's paint event, so a filter change needs a repaint to
    // show.
    m_allRow->update();
}

bool SongLibraryColumn::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_allRow) {
        if (event->type() == QEvent::MouseButtonRelease) {
            m_container.read(selectedSongSourceFilterProvider).set(std::nullopt);
            return true;
        }
        // Draws the highlight before the row handles its own paint event. Returning false lets
        // that event continue, so the row is still painted as usual.
        if (event->type() == QEvent::Paint && isAllHighlighted()) {
            QPainter painter(m_allRow);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(qcolor(highlightColor(m_dark)));
            painter.drawRoundedRect(QRectF(m_allRow->rect()), 8, 8);
            return false;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// --- SongsPanel --------------------------------------------------------------------------------

SongsPanel::SongsPanel(ProviderContainer& container, bool dark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_dark(dark)
{
    setObjectName(QStringLiteral("songsPanel"));
    m_library = new SongLibraryColumn(container, dark, this);
    m_search = new SongSearchColumn(container, dark, this);
    m_sections = new SongSectionsColumn(container, dark, this);
    m_libraryGrip = new ColumnSplitGrip(
        {.isDark = dark,
            .onDrag =
                [this](double dx) {
                    // widthsFor() already includes the drag so far, so dx is added as a step to
                    // the width now shown. That width is clamped, so pulling past a limit does not
                    // build up distance that must be dragged back.
                    m_dragLibraryWidth = widthsFor(width()).library + dx;
                    relayout();
                },
            .onEnd =
                [this] {
                    // A press without movement leaves no drag value, and the stored width stays as
                    // it was.
                    if (!m_dragLibraryWidth)
                        return;
                    // The last step may have gone past a limit that only widthsFor() applied, so
                    // the value is clamped again before it is stored.
                    const double stored = panel_parts::clampTolerant(
                        *m_dragLibraryWidth, kMinLibraryWidth, maxLibraryWidth(width()));
                    // Dropped before storing, so layouts from here on use the provider's width
                    // again.
                    m_dragLibraryWidth.reset();
                    m_container.read(songsPanelLayoutProvider).setLibraryWidth(stored);
                    relayout();
                },
            .showLine = true},
        this);
    m_middleGrip = new ColumnSplitGrip(
        {.isDark = dark,
            .onDrag =
                [this](double dx) {
                    const Widths widths = widthsFor(width());
                    // What the search and sections columns share once the library and the two gaps
                    // are taken off.
                    const double rest = width() - widths.library - 2 * kGap;
                    if (rest <= 0)
                        return;
                    // The limits are column widths turned into shares: if the minimum were 200 and
                    // rest 800, the ratio would stay within 0.25 and 0.75. When rest is below two
                    // minimums the lower limit exceeds the upper, a case std::clamp leaves
                    // undefined.
                    m_dragSearchRatio = panel_parts::clampTolerant((widths.search + dx) / rest,
                        kMinColumnWidth / rest, 1 - kMinColumnWidth / rest);
                    relayout();
                },
            .onEnd =
                [this] {
                    if (!m_dragSearchRatio)
                        return;
                    // Copied first because the reset below empties the optional.
                    const double ratio = *m_dragSearchRatio;
                    m_dragSearchRatio.reset();
                    m_container.read(songsPanelLayoutProvider).setDetectionsRatio(ratio);
                    relayout();
                },
            .showLine = true},
        this);

    m_layoutSub = m_container.listen(songsPanelLayoutProvider, this, [this] {
        m_library->setExpanded(m_container.read(songsPanelLayoutProvider).state().libraryExpanded);
        relayout();
    });
    m_tabsSub = m_container.listen(
        bottomTabsProvider, this, [this](const BottomTab& previous, const BottomTab& next) {
            // Figures are recomputed on entering the songs tab, not on each tab change.
            if (next == BottomTab::songs && previous != BottomTab::songs)
                refreshFigures();
        });
    QPointer<SongsPanel> self(this);
    // The first refresh waits for the event loop, so it runs after this constructor has finished.
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->refreshFigures();
    });
    relayout();
}

// Half the panel, held between the two constants. In a narrow panel this equals the minimum, which
// pins the library to a single width.
double SongsPanel::maxLibraryWidth(double width) const
{
    return std::clamp(width * 0.5, kMinLibraryWidth, kMaxLibraryWidth);
}

// Works out the three column widths for a panel width without changing anything. A drag in
// progress takes the place of the stored value, so the same code serves live dragging and normal
// layout.
SongsPanel::Widths SongsPanel::widthsFor(double width) const
{
    const SongsPanelLayout& layout = m_container.read(songsPanelLayoutProvider).state();
    Widths widths;
    widths.library = layout.libraryExpanded
        ? panel_parts::clampTolerant(m_dragLibraryWidth.value_or(layout.libraryWidth),
            kMinLibraryWidth, maxLibraryWidth(width))
        : kRailWidth;
    double rest = width - widths.library - 2 * kGap;
    if (rest <= 2 * kMinColumnWidth) {
        // Too narrow for both minimums (a small window): the library gives way down to its own
        // minimum, then the sections column keeps what its header needs and search the rest.
        if (layout.libraryExpanded) {
            // The widest library that still leaves two minimum columns, but not below its own
            // minimum.
            widths.library = std::max(kMinLibraryWidth, width - 2 * kGap - 2 * kMinColumnWidth);
            // Room left over must not make the library wider than the user set it, so the wanted
            // width remains the upper limit.
            widths.library = std::min(widths.library,
                panel_parts::clampTolerant(m_dragLibraryWidth.value_or(layout.libraryWidth),
                    kMinLibraryWidth, maxLibraryWidth(width)));
            rest = width - widths.library - 2 * kGap;
        }
        // Checked again because shrinking the library may not free enough. In this branch the
        // search ratio is not used.
        if (rest <= 2 * kMinColumnWidth) {
            // Sections gets half of rest or kNarrowSectionsWidth, whichever is larger, but no more
            // than rest. Search takes what remains, and a negative rest gives both columns zero.
            widths.sections
                = std::max(0.0, std::min(rest, std::max(rest / 2, kNarrowSectionsWidth)));
            widths.search = std::max(0.0, rest - widths.sections);
            return widths;
        }
    }
    // Here rest is more than two minimums, so the lower limit is below one half and the two limits
    // cannot cross.
    const double share
        = panel_parts::clampTolerant(m_dragSearchRatio.value_or(layout.detectionsRatio),
            kMinColumnWidth / rest, 1 - kMinColumnWidth / rest);
    widths.search = share * rest;
    widths.sections = rest - widths.search;
    return widths;
}

// Places the columns and grips by hand, with no QLayout involved. Anything that changes a width, a
// drag value or the expanded state has to call this afterwards.
void SongsPanel::relayout()
{
    const Widths widths = widthsFor(width());
    const bool expanded = m_container.read(songsPanelLayoutProvider).state().libraryExpanded;
    const int h = height();
    // Widths are rounded to whole pixels one by one, and each later position is built from the
    // rounded values, so neighbours neither overlap nor leave a gap.
    const int library = int(std::lround(widths.library));
    const int search = int(std::lround(widths.search));
    const int searchLeft = library + int(kGap);
    m_library->setGeometry(0, 0, library, h);
    m_libraryGrip->setGeometry(library, 0, int(kGap), h);
    // The collapsed rail has a fixed width, so there is nothing to drag.
    m_libraryGrip->setVisible(expanded);
    m_search->setGeometry(searchLeft, 0, search, h);
    m_middleGrip->setGeometry(searchLeft + search, 0, int(kGap), h);
    // Takes all that is left instead of its own rounded width. If search goes from 380.6 to 381,
    // this column absorbs the difference and still ends at the panel's right edge.
    m_sections->setGeometry(searchLeft + search + int(kGap), 0,
        std::max(0, width() - (searchLeft + search + int(kGap))), h);
}

void SongsPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    relayout();
}

// Marks the per-source figures and the total as out of date. Rows and the All count keep their
// last numbers until new ones arrive through their listeners.
void SongsPanel::refreshFigures()
{
    for (const SongSource source : kSyncedSongSources)
        m_container.invalidate(sourceSyncStatusProvider(source));
    m_container.invalidate(songsCountProvider);
}
