/*
 * Shows the list of Bible versions with a sync control and a note under it, and turns taps on a
 * version into a switch of the reader's version. A reload asks the chapter source for its list in
 * a coroutine, and showVersions() replaces the rows with the result or leaves a message in their
 * place. A row tells a tap from a double tap and calls back into switchAndRestage(), which
 * restages to preview or live. The active mark is worked out afresh from the selected and loaded
 * versions whenever either changes. Code that resumes after a wait checks that its widget still
 * exists before touching it.
 */
#include "features/presenter/widgets/bible_versions_column.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/style/app_colors.h"
#include "core/style/app_theme.h"
#include "core/ui/app_spinner.h"
#include "core/ui/context_tab_parts.h"
#include "core/ui/elided_label.h"
#include "core/ui/orlinde_tooltip.h"
#include "core/ui/text_scale.h"
#include "features/bibles/providers/bible_providers.h"
#include "features/bibles/providers/ewb_import_provider.h"
#include "features/bibles/providers/selected_bible_version_notifier.h"
#include "features/stage/providers/stage_controller.h"
#include "features/verses/providers/verses_controller.h"
#include "features/verses/services/verse_chapter_source.h"

#include <QBoxLayout>
#include <QDebug>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

using namespace AppColors;
using namespace context_tab;

// There is no default case, so compilers that check enum switches can point out a source added
// without a label. A value outside the enum gives an empty string.
QString bibleSourceLabel(BibleVersionSource source)
{
    switch (source) {
    case BibleVersionSource::cloud:
        return QStringLiteral("service");
    case BibleVersionSource::bundled:
        return QStringLiteral("built-in");
    case BibleVersionSource::easyworship:
        return QStringLiteral("EasyWorship");
    case BibleVersionSource::freeshow:
        return QStringLiteral("FreeShow");
    case BibleVersionSource::propresenter:
        return QStringLiteral("ProPresenter");
    case BibleVersionSource::manual:
        return QStringLiteral("manual");
    }
    return {};
}

// ---- BibleVersionRow ----

BibleVersionRow::BibleVersionRow(bool isDark, BibleVersion version, bool active,
    std::function<void()> onTap, std::function<void()> onDoubleTap, QWidget* parent)
    : QWidget(parent)
    , m_isDark(isDark)
    , m_version(std::move(version))
    , m_active(active)
    , m_onTap(std::move(onTap))
    , m_onDoubleTap(std::move(onDoubleTap))
{
    setObjectName(QStringLiteral("version:") + m_version.abbreviation);
    setFixedHeight(kHeight);
    setCursor(Qt::PointingHandCursor);
    AppTooltip::attach(this, tooltipFor(m_version));
}

QString BibleVersionRow::tooltipFor(const BibleVersion& v)
{
    // The year is made a string so that all four values go into one arg() call. That call replaces
    // the markers in a single pass, so a "%1" inside a version's name is left as it is.
    return QStringLiteral("%1 \u2014 %2 (%3) \u00b7 %4\nTap: send current verse to Preview\n"
                          "Double-tap: send current verse to Live")
        .arg(v.abbreviation, v.name, QString::number(v.year), bibleSourceLabel(v.source));
}

void BibleVersionRow::setActive(bool active)
{
    // refreshActive() calls this for every row, so only the rows whose mark really changes are
    // repainted.
    if (m_active == active)
        return;
    m_active = active;
    update();
}

// The first tap only starts the timer, and its action waits until the window closes. Taps at 0 and
// 180 ms run the double-tap action alone; taps at 0 and 300 ms are two single taps, acting at 250
// and 550 ms.
void BibleVersionRow::handleTap()
{
    if (m_timer && m_timer->isActive()) {
        // Dropping the timer first cancels the waiting single tap and leaves the row ready for a
        // new one, so a third quick tap starts a fresh window.
        m_timer.reset();
        if (m_onDoubleTap)
            m_onDoubleTap();
        return;
    }
    QPointer<BibleVersionRow> self(this);
    m_timer = appClock().createTimer(TimerMode::singleShot, [self] {
        if (!self)
            return;
        // The row may be rebuilt by what the tap changes: run the action from a copy.
        const auto action = self->m_onTap;
        if (action)
            action();
    });
    m_timer->start(std::chrono::milliseconds(kTapWindowMs));
}

void BibleVersionRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half pixels put the one-pixel outline on pixel centres, where antialiasing keeps it
    // sharp instead of spreading it over two rows of pixels.
    const QRectF box = QRectF(rect()).adjusted(4.5, 2.5, -4.5, -2.5);
    // The active look wins over hover, so pointing at the active row changes nothing.
    if (m_active) {
        painter.setPen(QPen(qcolor(accentBorder(m_isDark)), 1));
        painter.setBrush(qcolor(accentFill(m_isDark)));
        painter.drawRoundedRect(box, 6, 6);
    } else if (m_hovered) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(qcolor(withAlpha(m_isDark ? white : black, 0.05)));
        painter.drawRoundedRect(box, 6, 6);
    }
    const double scale = TextScale::scaleFor(this);
    painter.setFont(
        AppTypography::label({.fontSize = 13, .fontWeight = m_active ? 600 : 400}).toFont(scale));
    painter.setPen(qcolor(m_active ? (m_isDark ? skyLight : sky) : textColor(m_isDark)));
    // Measured after setFont(), since the active row's heavier weight and the text scale both
    // change how much fits. A 70 px row has a 61 px box and 49 px for the text, the same 12 px
    // less in the elision as in the drawing rectangle.
    const QFontMetricsF metrics(painter.font());
    painter.drawText(box.adjusted(6, 0, -6, 0), Qt::AlignCenter,
        metrics.elidedText(m_version.abbreviation, Qt::ElideRight, box.width() - 12));
}

void BibleVersionRow::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // Acting on release lets the user back out by dragging off the row. Qt sends a release for
    // each half of a double click, so both reach handleTap(), which does the pairing itself.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        handleTap();
}

void BibleVersionRow::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void BibleVersionRow::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

// ---- EwbSyncRow ----

EwbSyncRow::EwbSyncRow(ProviderContainer& container, bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_isDark(isDark)
{
    setObjectName(QStringLiteral("ewbSyncRow"));
    // Kept as a QBoxLayout in a member because resizeEvent() turns its direction.
    auto* row = new QBoxLayout(QBoxLayout::LeftToRight, this);
    m_layout = row;
    row->setContentsMargins(8, 6, 6, 6);
    row->setSpacing(4);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // The versions column is often narrower than the two words: they wrap.
    auto* title = new QLabel(QStringLiteral("Sync Bibles"), this);
    title->setWordWrap(true);
    TextScale::applyStyle(title, AppTypography::caption().withColor(textColor(isDark)));
    texts->addWidget(title);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("syncMessage"));
    m_message->setWordWrap(true);
    m_message->setMaximumHeight(64);
    // The text is fitted to the label's own width, which the layout sets and which can change
    // apart from the row's, so the label's events are watched rather than the row's.
    m_message->installEventFilter(this);
    texts->addWidget(m_message);
    row->addLayout(texts, 1);
    // The button callbacks keep this pointer and the row keeps a reference, so the container must
    // outlive them.
    ProviderContainer* c = &container;
    m_sync = new ContextIconButton(
        QStringLiteral("assets/images/icons/mingcute--refresh-2-line.svg"), 16, 22, green,
        QStringLiteral("Sync \u2014 add new Bibles from EasyWorship / FreeShow\nLong-press: full "
                       "disk scan (skips cache)"),
        [c] { launch(c->read(ewbImportProvider).runSync(), QStringLiteral("ewb-sync")); }, this);
    m_sync->setObjectName(QStringLiteral("syncButton"));
    // A long press starts the same run as the override button.
    m_sync->setLongPress(
        [c] { launch(c->read(ewbImportProvider).runOverride(), QStringLiteral("ewb-sync")); });
    m_override = new ContextIconButton(
        QStringLiteral("assets/images/icons/mingcute--refresh-anticlockwise-1-fill.svg"), 16, 22,
        mutedColor(isDark),
        QStringLiteral("Override \u2014 full disk scan + re-import all EasyWorship bibles"),
        [c] { launch(c->read(ewbImportProvider).runOverride(), QStringLiteral("ewb-sync")); },
        this);
    m_override->setObjectName(QStringLiteral("overrideButton"));
    m_spinner = new AppSpinner(16, sky, 2, this);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(4);
    buttons->addWidget(m_spinner, 0, Qt::AlignVCenter);
    buttons->addWidget(m_sync, 0, Qt::AlignVCenter);
    buttons->addWidget(m_override, 0, Qt::AlignVCenter);
    buttons->addStretch(0);
    row->addLayout(buttons, 0);
    // Comes last because refresh() touches the message, the spinner and both buttons. The
    // subscription brings later changes; the direct call shows the state as it is now.
    m_sub = container.listen(ewbImportProvider, this, [this] { refresh(); });
    refresh();
}

void EwbSyncRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The column's default width leaves the texts beside two buttons a dozen pixels, too few for
    // a word: below that the buttons go under the texts.
    const auto direction
        = width() < kButtonsBelowWidth ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight;
    // At 129 px the buttons go below the texts, at 130 px they stand beside them.
    if (m_layout->direction() != direction)
        m_layout->setDirection(direction);
}

// The whole message, before fitMessage() shortens any word of it.
QString EwbSyncRow::messageText() const
{
    return m_fullMessage;
}

QString EwbSyncRow::shownMessageText() const
{
    return m_message->text();
}

bool EwbSyncRow::eventFilter(QObject* watched, QEvent* event)
{
    // A new width or a new font both change which words fit. The event is only observed: it still
    // goes on to the label.
    if (watched == m_message
        && (event->type() == QEvent::Resize || event->type() == QEvent::FontChange))
        fitMessage();
    return QWidget::eventFilter(watched, event);
}

void EwbSyncRow::fitMessage()
{
    // The column is narrow: a word wider than it would be cut at the edge with nothing to say
    // it goes on ("EasyWorsh"); it ends in an ellipsis, and the whole text is the tooltip.
    const int width = m_message->contentsRect().width();
    const QFontMetrics metrics(m_message->font());
    // Starts from the full message, not from what is shown, so words cut in a narrow column come
    // back whole when it widens. Each word is measured alone, since the label wraps between words.
    QStringList words = m_fullMessage.split(QLatin1Char(' '));
    bool elided = false;
    // Before the first layout there may be no width to fit to; the text then stays whole until the
    // label's resize brings another call.
    if (width > 0) {
        for (QString& word : words) {
            if (metrics.horizontalAdvance(word) > width) {
                word = metrics.elidedText(word, Qt::ElideRight, width);
                elided = true;
            }
        }
    }
    const QString shown = words.join(QLatin1Char(' '));
    // Setting the text can resize the label, which leads back here through eventFilter().
    // Comparing first lets that end once the text has settled.
    if (m_message->text() != shown)
        m_message->setText(shown);
    // Clears an earlier tooltip too, once every word fits again.
    m_message->setToolTip(elided ? m_fullMessage : QString());
}

void EwbSyncRow::refresh()
{
    const EwbImportStatus& s = m_container.read(ewbImportProvider).state();
    m_busy = s.phase == EwbImportPhase::scanning || s.phase == EwbImportPhase::importing;
    QString message = s.message.value_or(QString());
    // The hint stands in only for a missing message while idle. A message that is present but
    // empty stays empty, and the label is hidden, as it is when a scan has nothing to say.
    if (!s.message && s.phase == EwbImportPhase::idle)
        message = QStringLiteral("Tap to sync");
    m_fullMessage = message;
    m_message->setVisible(!message.isEmpty());
    TextStyle style = AppTypography::caption({.fontSize = 11});
    if (s.phase == EwbImportPhase::diff)
        style = style.withColor(amber).withWeight(600);
    else if (s.phase == EwbImportPhase::fail)
        style = style.withColor(amber);
    else
        style = style.withColor(mutedColor(m_isDark));
    TextScale::applyStyle(m_message, style);
    // Must follow the styling, because the words are measured in the label's current font.
    fitMessage();
    m_spinner->setVisible(m_busy);
    // The buttons give way to the spinner while a scan or import is going, so neither can be
    // clicked to start another.
    m_sync->setVisible(!m_busy);
    m_override->setVisible(!m_busy);
}

// ---- BibleVersionsColumn ----

BibleVersionsColumn::BibleVersionsColumn(ProviderContainer& container, bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_isDark(isDark)
{
    setObjectName(QStringLiteral("bibleVersionsColumn"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* strip = new ContextHeaderStrip(isDark, this);
    auto* stripRow = new QHBoxLayout(strip);
    stripRow->setContentsMargins(8, 0, 8, 0);
    auto* title = new ElidedLabel(QStringLiteral("Version"), strip);
    TextScale::applyStyle(
        title, AppTypography::caption({.fontWeight = 700}).withColor(textColor(isDark)));
    stripRow->addWidget(title);
    layout->addWidget(strip);

    auto* body = new QWidget(this);
    // Holds three pages, of which one shows at a time: the spinner, a message for a failed or
    // empty list, and the scrolling rows.
    m_stack = new QStackedLayout(body);
    m_spinnerBox = new QWidget(body);
    auto* spinnerLayout = new QVBoxLayout(m_spinnerBox);
    spinnerLayout->addWidget(new AppSpinner(18, sky, 2, m_spinnerBox), 0, Qt::AlignCenter);
    m_message = new QLabel(body);
    m_message->setObjectName(QStringLiteral("versionsMessage"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    TextScale::applyStyle(m_message, AppTypography::caption().withColor(mutedColor(isDark)));
    m_scroll = new QScrollArea(body);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_listBox = new QWidget(m_scroll);
    m_listBox->setAutoFillBackground(false);
    m_listLayout = new QVBoxLayout(m_listBox);
    m_listLayout->setContentsMargins(0, 4, 0, 4);
    m_listLayout->setSpacing(0);
    // The stretch stays last and takes up the spare height, so a short list sits at the top.
    // showVersions() inserts its rows before it.
    m_listLayout->addStretch(1);
    m_scroll->setWidget(m_listBox);
    m_stack->addWidget(m_spinnerBox);
    m_stack->addWidget(m_message);
    m_stack->addWidget(m_scroll);
    layout->addWidget(body, 1);

    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setObjectName(QStringLiteral("versionsDivider"));
    // A plain QWidget paints its palette's Window colour only with this set; without it the line
    // would not be drawn.
    divider->setAutoFillBackground(true);
    QPalette pal = divider->palette();
    pal.setColor(QPalette::Window, qcolor(dividerColor(isDark)));
    divider->setPalette(pal);
    layout->addWidget(divider);
    m_syncRow = new EwbSyncRow(container, isDark, this);
    layout->addWidget(m_syncRow);
    auto* note = new QLabel(
        QStringLiteral("Synced bibles stay on this device \u2014 re-sync on each computer."), this);
    note->setObjectName(QStringLiteral("localOnlyNote"));
    note->setWordWrap(true);
    note->setAlignment(Qt::AlignCenter);
    note->setContentsMargins(6, 2, 6, 8);
    TextScale::applyStyle(
        note, AppTypography::caption({.fontSize = 10}).withColor(mutedColor(isDark)));
    AppTooltip::attach(note,
        QStringLiteral("Bibles synced from EasyWorship and similar apps are saved on this computer "
                       "only. They are not stored in your Orlinde account, so sign in on another "
                       "device and you will need to re-sync from the app installed there."));
    layout->addWidget(note);

    // An import, a refresh of the app's information or a change of the service's versions
    // changes what there is to read: the list is read again whenever it is rebuilt.
    m_versionsSub
        = container.read(verseChapterSourceProvider).onVersionsChanged(this, [this] { reload(); });
    m_selectedSub
        = container.listen(selectedBibleVersionProvider, this, [this] { refreshActive(); });
    m_versesSub = container.listen(
        versesControllerProvider, this, [this](const VersesState& a, const VersesState& b) {
            // The verses state holds much more than the version, so changes that leave the loaded
            // version alone are passed over.
            if (a.loadedVersion != b.loadedVersion)
                refreshActive();
        });
    // The first load waits until the pages and the list layout exist, as it switches between them.
    reload();
}

QString BibleVersionsColumn::bodyText() const
{
    return m_message->text();
}

void BibleVersionsColumn::reload()
{
    // Numbers this load so that only the newest one may fill the column. If load 1 is still
    // waiting when load 2 starts, load 1 later finds the counter at 2 and drops its result,
    // whichever finishes first.
    const int seq = ++m_loadSeq;
    m_body = Body::loading;
    m_stack->setCurrentWidget(m_spinnerBox);
    QPointer<BibleVersionsColumn> self(this);
    // The list the reader loads chapters from, so both always agree.
    auto versions = m_container.read(verseChapterSourceProvider).versions();
    // Everything the coroutine needs is passed as a parameter, not captured. Parameters are copied
    // or moved into the coroutine's frame, while captures live in the lambda object, which is gone
    // once this statement ends.
    launch(
        [](QPointer<BibleVersionsColumn> self, QCoro::Task<QList<BibleVersion>> versions,
            int seq) -> QCoro::Task<void> {
            // Stays unset when the load throws, which keeps a failure apart from a load that
            // succeeded with no versions.
            std::optional<QList<BibleVersion>> list;
            try {
                list = co_await std::move(versions);
            } catch (...) {
                // The column shows that the list failed; the log keeps why.
                qDebug().noquote() << QStringLiteral("bibles: versions list failed: ")
                        + describeException(std::current_exception());
            }
            // The column may have been destroyed or a newer load begun during the wait, so this
            // comes before any use of its members.
            if (!self || self->m_loadSeq != seq)
                co_return;
            if (!list) {
                // Set before showVersions({}), which reads it: the old rows are then cleared but
                // the failure text is kept, where otherwise "No versions" would replace it.
                self->m_body = Body::failed;
                self->m_message->setText(QStringLiteral("Could not load\nversions"));
                self->m_stack->setCurrentWidget(self->m_message);
                self->showVersions({});
                co_return;
            }
            self->showVersions(*list);
        }(self, std::move(versions), seq),
        QStringLiteral("context-versions"));
}

void BibleVersionsColumn::showVersions(const QList<BibleVersion>& versions)
{
    // Stored before the rows are built, because activeAbbreviation() may fall back on the first
    // version of this list.
    m_versions = versions;
    for (BibleVersionRow* row : std::as_const(m_rows)) {
        m_listLayout->removeWidget(row);
        row->hide();
        // Deletion waits for the event loop because a row may still be running its own tap action
        // when the list is rebuilt. Hiding it and taking it out of the layout make it vanish at
        // once.
        row->deleteLater();
    }
    m_rows.clear();
    // reload() has already put up the failure message, so only the clearing above was wanted.
    if (m_body == Body::failed && versions.isEmpty())
        return;
    if (versions.isEmpty()) {
        m_body = Body::empty;
        m_message->setText(QStringLiteral("No versions"));
        m_stack->setCurrentWidget(m_message);
        return;
    }
    m_body = Body::list;
    const QString active = activeAbbreviation();
    int at = 0;
    for (const BibleVersion& v : versions) {
        const QString abbr = v.abbreviation;
        // The callbacks hold a guarded pointer to the column and their own copy of the
        // abbreviation, so they depend on neither the loop variable nor the row.
        QPointer<BibleVersionsColumn> self(this);
        auto* row = new BibleVersionRow(
            m_isDark, v, abbr == active,
            [self, abbr] {
                if (self)
                    launch(self->switchAndRestage(abbr, false), QStringLiteral("context-versions"));
            },
            [self, abbr] {
                if (self)
                    launch(self->switchAndRestage(abbr, true), QStringLiteral("context-versions"));
            },
            m_listBox);
        // Counting up from 0 keeps the list's order and leaves the stretch behind the last row.
        m_listLayout->insertWidget(at++, row);
        m_rows.append(row);
    }
    m_stack->setCurrentWidget(m_scroll);
}

// An explicit selection comes first, then the version of the loaded chapter, then the first in the
// list. With nothing selected and the second version loaded, the second is marked. With no source
// at all the result is empty.
QString BibleVersionsColumn::activeAbbreviation() const
{
    if (auto selected = m_container.read(verseChapterSourceProvider).selectedVersion())
        return *selected;
    if (auto loaded = m_container.read(versesControllerProvider).state().loadedVersion)
        return *loaded;
    return m_versions.isEmpty() ? QString() : m_versions.first().abbreviation;
}

void BibleVersionsColumn::refreshActive()
{
    const QString active = activeAbbreviation();
    for (BibleVersionRow* row : std::as_const(m_rows))
        row->setActive(row->version().abbreviation == active);
}

// The abbreviation is taken by value because the coroutine outlives the call that starts it, and a
// reference could dangle by the time it is used.
QCoro::Task<void> BibleVersionsColumn::switchAndRestage(QString abbreviation, bool goLive)
{
    QPointer<BibleVersionsColumn> self(this);
    auto switching = m_container.read(versesControllerProvider)
                         .switchVersionAndRestage(std::move(abbreviation),
                             goLive ? VersionRestage::toLive : VersionRestage::toPreview);
    co_await std::move(switching);
    // The user may close the column while the chapter loads. If it is still there, the marks are
    // worked out again from the state the switch left behind.
    if (self)
        self->refreshActive();
}

void BibleVersionsColumn::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Qt paints a widget before its children, so this becomes the ground under the header, list
    // and sync row.
    painter.fillRect(rect(), qcolor(AppTheme::forBrightness(m_isDark).card.color));
}
