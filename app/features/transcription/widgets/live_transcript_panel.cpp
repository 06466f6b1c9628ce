#include "features/transcription/widgets/live_transcript_panel.h"

#include "core/async/clock.h"
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_notification.h"
#include "core/ui/icon_assets.h"
#include "core/ui/panel_card.h"
#include "core/ui/small_components.h"
#include "features/transcription/models/transcription_panel_text.h"
#include "features/transcription/providers/transcription_controller.h"
#include "features/transcription/providers/transcription_timer.h"
#include "features/transcription/widgets/session_control_button.h"
#include "features/transcription/widgets/transcription_header_controls.h"
#include "features/transcription/widgets/transcription_parts.h"

#include <QClipboard>
#include <QEasingCurve>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTextLayout>

namespace {

TextStyle lineStyle(bool isDark, bool partial)
{
    if (partial) {
        TextStyle style
            = AppTypography::transcript(isDark ? AppColors::slate400 : AppColors::slate500);
        style.italic = true;
        return style;
    }
    return AppTypography::transcript(isDark ? AppColors::slate200 : AppColors::slate700);
}

// Lays the text out at the width with the style's line height; returns the lines' total height.
double layoutText(QTextLayout& layout, double width, double lineHeight)
{
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    double y = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(std::max(1.0, width));
        line.setPosition(QPointF(0, y + (lineHeight - line.height()) / 2));
        y += lineHeight;
    }
    layout.endLayout();
    return std::max(y, lineHeight);
}

} // namespace

// ---- FlashActionSlot ----

FlashActionSlot::FlashActionSlot(
    QString assetPath, QString tooltip, QRgb color, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent)
    , m_assetPath(std::move(assetPath))
    , m_tooltip(std::move(tooltip))
    , m_color(color)
    , m_onTap(std::move(onTap))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

void FlashActionSlot::setEnabledAction(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    rebuild();
}

void FlashActionSlot::rebuild()
{
    if (m_action)
        m_action->deleteLater();
    m_action = new FlashIconAction({.assetPath = m_assetPath,
                                       .tooltip = m_tooltip,
                                       .onTap = m_enabled ? m_onTap : std::function<void()>(),
                                       .color = m_color},
        this);
    layout()->addWidget(m_action);
}

// ---- TranscriptListModel ----

TranscriptListModel::TranscriptListModel(QObject* parent)
    : QAbstractListModel(parent)
{ }

int TranscriptListModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return int(m_lines.size()) + (m_partial.isEmpty() ? 0 : 1);
}

QVariant TranscriptListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const bool partial = index.row() >= m_lines.size();
    if (role == Qt::DisplayRole)
        return partial ? m_partial : m_lines.at(index.row());
    if (role == kIsPartialRole)
        return partial;
    return {};
}

void TranscriptListModel::setContent(const QStringList& lines, const QString& partial)
{
    const qsizetype oldLines = m_lines.size();
    const bool hadPartial = !m_partial.isEmpty();
    // Lines only ever grow at the end between clears; anything else starts over.
    bool appended = lines.size() >= oldLines;
    for (qsizetype i = 0; appended && i < oldLines; ++i)
        appended = lines[i].constData() == m_lines[i].constData() || lines[i] == m_lines[i];
    if (appended && lines.size() == oldLines && hadPartial && !partial.isEmpty() && m_sameHeight
        && m_sameHeight(m_partial, partial)) {
        m_partial = partial;
        emit partialRowChanged(int(m_lines.size()));
        return;
    }
    if (!appended) {
        beginResetModel();
        m_lines = lines;
        m_partial = partial;
        endResetModel();
        return;
    }
    if (hadPartial) {
        // The interim row goes; the new lines and interim text follow as inserts.
        beginRemoveRows({}, int(oldLines), int(oldLines));
        m_partial.clear();
        endRemoveRows();
    }
    if (lines.size() > oldLines) {
        beginInsertRows({}, int(oldLines), int(lines.size() - 1));
        m_lines = lines;
        endInsertRows();
    }
    if (!partial.isEmpty()) {
        const int row = int(m_lines.size());
        beginInsertRows({}, row, row);
        m_partial = partial;
        endInsertRows();
    }
}

// ---- TranscriptLineDelegate ----

struct TranscriptLineDelegate::LaidOutRow {
    QTextLayout layout;
    int height = 0;
};

TranscriptLineDelegate::TranscriptLineDelegate(bool isDark, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_isDark(isDark)
{
    for (const bool partial : {false, true}) {
        const TextStyle style = lineStyle(isDark, partial);
        m_fonts[partial] = style.toFont();
        m_lineHeights[partial] = style.lineHeightPx().value_or(24);
        m_rows[partial]
            = std::make_unique<QCache<QString, LaidOutRow>>(partial ? kKeptPartials : kKeptLines);
    }
}

TranscriptLineDelegate::~TranscriptLineDelegate() = default;

int TranscriptLineDelegate::rowWidth(const QStyleOptionViewItem& option) const
{
    if (option.rect.width() > 0)
        return option.rect.width();
    // The list asks for a size without a rect when it steps its scroll bars; its rows are as
    // wide as its viewport.
    if (const auto* view = qobject_cast<const QAbstractScrollArea*>(option.widget))
        return std::max(1, view->viewport()->width());
    return m_cachedWidth > 0 ? m_cachedWidth : 1;
}

void TranscriptLineDelegate::useWidth(int width) const
{
    if (width == m_cachedWidth)
        return;
    m_cachedWidth = width;
    m_heights.clear();
    m_rows[0]->clear();
    m_rows[1]->clear();
}

TranscriptLineDelegate::LaidOutRow* TranscriptLineDelegate::laidOut(
    const QString& text, bool partial) const
{
    QCache<QString, LaidOutRow>& rows = *m_rows[partial];
    if (LaidOutRow* row = rows.object(text))
        return row;
    auto* row = new LaidOutRow;
    row->layout.setText(text);
    row->layout.setFont(m_fonts[partial]);
    row->layout.setCacheEnabled(true);
    row->height = int(std::ceil(layoutText(row->layout, m_cachedWidth, m_lineHeights[partial])));
    ++m_layoutCount;
    if (!partial)
        m_heights.insert(text, row->height);
    rows.insert(text, row);
    return row;
}

int TranscriptLineDelegate::textHeight(const QString& text, bool partial, int width) const
{
    useWidth(width);
    if (!partial) {
        const auto found = m_heights.constFind(text);
        if (found != m_heights.constEnd())
            return found.value();
    }
    return laidOut(text, partial)->height;
}

int TranscriptLineDelegate::partialHeight(const QString& text) const
{
    return m_cachedWidth > 0 ? textHeight(text, true, m_cachedWidth) : -1;
}

QSize TranscriptLineDelegate::sizeHint(
    const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int width = rowWidth(option);
    const bool partial = index.data(TranscriptListModel::kIsPartialRole).toBool();
    return {width, textHeight(index.data().toString(), partial, width) + kItemGap};
}

void TranscriptLineDelegate::paint(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const bool partial = index.data(TranscriptListModel::kIsPartialRole).toBool();
    useWidth(rowWidth(option));
    const LaidOutRow* row = laidOut(index.data().toString(), partial);
    const TextStyle style = lineStyle(m_isDark, partial);
    painter->save();
    painter->setPen(AppColors::qcolor(style.color.value_or(AppColors::slate700)));
    row->layout.draw(painter, option.rect.topLeft());
    painter->restore();
}

// ---- LiveTranscriptPanel ----

LiveTranscriptPanel::LiveTranscriptPanel(ProviderContainer& container, bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_isDark(isDark)
{
    setObjectName(QStringLiteral("liveTranscriptPanel"));
    TranscriptionController& controller = container.read(transcriptionControllerProvider);
    const TranscriptionState& state = controller.state();

    auto* actions = new QWidget;
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_session = new SessionControlButton(container, isDark, actions);
    m_save = new SaveTranscriptToggle(
        state.saveTranscript,
        [this](bool value) {
            m_container.read(transcriptionControllerProvider).setSaveTranscript(value);
        },
        isDark, actions);
    m_copy = new FlashActionSlot(
        QString::fromLatin1(IconAssets::kCopy), QStringLiteral("Copy transcript"),
        transcription_parts::panelText(isDark), [this] { copyTranscript(); }, actions);
    m_clear = new FlashIconAction(
        {.assetPath = QString::fromLatin1(IconAssets::kBroom),
            .tooltip = QStringLiteral("Clear transcript"),
            .onTap
            = [this] { m_container.read(transcriptionControllerProvider).clearTranscript(); },
            .color = transcription_parts::panelText(isDark)},
        actions);
    row->addWidget(m_session);
    row->addWidget(m_save);
    row->addWidget(m_copy);
    row->addWidget(m_clear);

    m_mic = new MicPickerSubHeader(container, isDark);

    m_body = new QStackedWidget;
    m_placeholder = placeholderText(QString(), isDark);
    m_placeholderLabel = qobject_cast<QLabel*>(m_placeholder);
    if (!m_placeholderLabel)
        m_placeholderLabel = m_placeholder->findChild<QLabel*>();
    m_body->addWidget(m_placeholder);
    auto* list = new transcription_parts::PaddedListView;
    m_list = list;
    m_list->setObjectName(QStringLiteral("transcriptList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setResizeMode(QListView::Adjust);
    m_list->setUniformItemSizes(false);
    // Rows wrap their text, so a new width lays them out again (the list alone would keep
    // the heights of the old width).
    m_list->setWordWrap(true);
    list->setViewportMargins(12, 12, 12, 32);
    m_list->setAutoFillBackground(false);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    m_model = new TranscriptListModel(m_list);
    m_list->setModel(m_model);
    auto* delegate = new TranscriptLineDelegate(isDark, m_list);
    m_list->setItemDelegate(delegate);
    connect(m_model, &TranscriptListModel::partialRowChanged, this,
        [this](int row) { m_list->viewport()->update(m_list->visualRect(m_model->index(row))); });
    m_model->setSameHeight([delegate](const QString& before, const QString& after) {
        const int height = delegate->partialHeight(before);
        return height > 0 && height == delegate->partialHeight(after);
    });
    m_body->addWidget(m_list);

    m_card = new PanelCard({.title = QStringLiteral("Live Transcript"),
                               .trailing = actions,
                               .subheader = m_mic,
                               .child = m_body,
                               .isDark = isDark,
                               .headerHeight = 44},
        this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_card);

    // Program-driven scrolling never counts as the operator's: only the scroll bar's actions
    // and the wheel on the list do.
    m_scroll = new QPropertyAnimation(m_list->verticalScrollBar(), "value", this);
    m_scroll->setEasingCurve(QEasingCurve::OutCubic);
    connect(
        m_list->verticalScrollBar(), &QAbstractSlider::actionTriggered, this, [this](int action) {
            if (action != QAbstractSlider::SliderNoAction)
                operatorScrolled();
        });
    m_list->viewport()->installEventFilter(this);
    m_resumeTimer
        = container.read(clockProvider).createTimer(TimerMode::singleShot, [this] { resume(); });

    m_subscriptions.push_back(container.listen(transcriptionControllerProvider, this,
        [this](const TranscriptionState& previous, const TranscriptionState& next) {
            if (previous.transcriptLines != next.transcriptLines
                || previous.currentPartial != next.currentPartial
                || previous.isListening != next.isListening
                || previous.reconnecting != next.reconnecting
                || previous.saveTranscript != next.saveTranscript)
                refresh(next);
            onFollowCount(
                TranscriptionText::followCount(next.transcriptLines, next.currentPartial));
        }));
    m_followCount = TranscriptionText::followCount(state.transcriptLines, state.currentPartial);
    refresh(state);
}

LiveTranscriptPanel::~LiveTranscriptPanel()
{
    m_subscriptions.clear();
    m_scroll->stop();
}

bool LiveTranscriptPanel::showsList() const
{
    return m_body->currentWidget() == m_list;
}

void LiveTranscriptPanel::refresh(const TranscriptionState& state)
{
    m_model->setContent(state.transcriptLines, state.currentPartial);
    m_save->setValue(state.saveTranscript);
    m_copy->setEnabledAction(!state.transcriptLines.isEmpty());
    const bool hasText = !state.transcriptLines.isEmpty() || !state.currentPartial.isEmpty();
    if (m_placeholderLabel)
        m_placeholderLabel->setText(!state.isListening
                ? QStringLiteral("Tap Start to begin streaming.")
                : state.reconnecting
                ? QStringLiteral("Not hearing: waiting for the speech service...")
                : QStringLiteral("Listening..."));
    m_body->setCurrentWidget(hasText ? static_cast<QWidget*>(m_list) : m_placeholder);
}

void LiveTranscriptPanel::onFollowCount(qsizetype count)
{
    const qsizetype previous = std::exchange(m_followCount, count);
    if (count > previous && !m_operatorScrolling)
        scheduleFollow();
}

void LiveTranscriptPanel::scheduleFollow()
{
    if (m_followPending)
        return;
    m_followPending = true;
    // After the view has laid the new rows out, so the end includes them.
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_followPending = false;
            if (!m_operatorScrolling)
                animateToEnd(kFollowMs);
        },
        Qt::QueuedConnection);
}

void LiveTranscriptPanel::animateToEnd(int durationMs)
{
    if (!m_list->isVisible())
        return;
    // Only a pending layout runs: the rows already laid out keep their places.
    static_cast<transcription_parts::PaddedListView*>(m_list)->executeDelayedItemsLayout();
    QScrollBar* bar = m_list->verticalScrollBar();
    m_scroll->stop();
    if (bar->value() == bar->maximum())
        return;
    m_scroll->setDuration(durationMs);
    m_scroll->setStartValue(bar->value());
    m_scroll->setEndValue(bar->maximum());
    m_scroll->start();
}

void LiveTranscriptPanel::operatorScrolled()
{
    m_operatorScrolling = true;
    m_scroll->stop();
    m_resumeTimer->start(std::chrono::milliseconds(kResumeMs));
}

void LiveTranscriptPanel::resume()
{
    if (!isVisible()) {
        m_operatorScrolling = false;
        return;
    }
    if (m_container.read(transcriptionControllerProvider).state().isListening)
        animateToEnd(kResumeScrollMs);
    m_operatorScrolling = false;
}

bool LiveTranscriptPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list->viewport() && event->type() == QEvent::Wheel)
        operatorScrolled();
    return QWidget::eventFilter(watched, event);
}

void LiveTranscriptPanel::copyTranscript()
{
    const TranscriptionState& state = m_container.read(transcriptionControllerProvider).state();
    const std::optional<QDateTime> start = m_container.read(transcriptionTimerProvider).state();
    const QString text = TranscriptionText::formatTranscriptForCopy(
        state.transcriptLines, state.transcriptLineTimes, start);
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    clipboard->setText(text);
    AppNotification::success(this, QStringLiteral("Transcript copied to clipboard"),
        {.title = QStringLiteral("Done"), .durationMs = 2000});
}
