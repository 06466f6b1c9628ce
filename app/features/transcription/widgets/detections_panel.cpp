/*
 * Shows detected scripture references as cards, filtered by a confidence threshold, and swaps the
 * list for a placeholder or a song view. The panel listens to the transcription, detection mode
 * and stage providers, turns their state into rows for a list model, and lets a delegate measure
 * and paint each row from that model. Clicks and slider moves go out to the controllers, and the
 * display follows when the providers report the change. Only the card matching the previewed verse
 * carries real buttons, laid over the painted card as an index widget. Card heights are cached by
 * row number, so the cache must be cleared before the rows change.
 */
#include "features/transcription/widgets/detections_panel.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_notification.h"
#include "core/ui/icon_assets.h"
#include "core/ui/orlinde_tooltip.h"
#include "core/ui/panel_card.h"
#include "core/ui/small_components.h"
#include "core/ui/text_scale.h"
#include "features/stage/providers/stage_controller.h"
#include "features/stage/render/kjv_formatted_text.h"
#include "features/transcription/providers/transcription_controller.h"
#include "features/transcription/providers/transcription_timer.h"
#include "features/transcription/widgets/live_transcript_panel.h"
#include "features/transcription/widgets/song_detection_view.h"
#include "features/transcription/widgets/transcription_header_controls.h"
#include "features/transcription/widgets/transcription_parts.h"
#include "features/verses/providers/passage_search.h"
#include "features/verses/providers/verses_controller.h"
#include "features/verses/widgets/verse_action_buttons.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedWidget>
#include <QStyleOptionSlider>
#include <QVariantAnimation>

using namespace std::chrono_literals;

namespace {

constexpr QRgb kBadgeColor = 0xFF0EA5E9;

// Used both to measure a card and to paint it, like verseStyle and triggerFont; a size changed in
// only one of the two places would make the text overrun or leave a gap.
QFont labelFont()
{
    return AppTypography::label({.fontSize = 14, .fontWeight = 700}).toFont();
}

QFont pillFont()
{
    return AppTypography::label({.fontSize = 12, .fontWeight = 600}).toFont();
}

CanvasTextStyle verseStyle(bool isDark)
{
    CanvasTextStyle style;
    style.family = QString::fromLatin1(AppTypography::kNunito);
    style.fontSize = 14;
    style.color = isDark ? AppColors::slate200 : AppColors::slate700;
    style.height = 1.4;
    return style;
}

QFont triggerFont()
{
    QFont font = AppTypography::body({.fontSize = 13}).toFont();
    font.setItalic(true);
    return font;
}

QString quoted(const QString& text)
{
    return QStringLiteral("\u201C%1\u201D").arg(text);
}

// Height of the tinted trigger box, padding included. The text wraps 8 px in from each side and
// has 6 px above and below, matching the insets in paint: a 300 px box wraps at 284, and two 18 px
// lines give 36 + 12 = 48.
int triggerHeight(const QString& text, int width)
{
    const QFontMetrics metrics(triggerFont());
    // The 10000 px height only leaves room for the wrapped text to grow, and the minimum width of
    // 1 keeps the rectangle valid on a very narrow card.
    return metrics
               .boundingRect(
                   QRect(0, 0, std::max(1, width - 16), 10000), Qt::TextWordWrap, quoted(text))
               .height()
        + 12;
}

// cardHeight and paint both ask this, so room is reserved for the trigger box exactly when it is
// drawn.
bool showsTrigger(const DetectionListModel& model, int row)
{
    return model.showSourceText() && !model.displayAt(row).triggerText.isEmpty();
}

// A sub-header row as wide as its strip lets it be, so the slider takes the free width.
class WideRow : public QWidget {
public:
    QSize sizeHint() const override { return {4096, QWidget::sizeHint().height()}; }
};

// A small fully rounded badge with the shown and total counts.
class CountBadge : public QLabel {
public:
    explicit CountBadge(QWidget* parent = nullptr)
        : QLabel(parent)
    {
        setObjectName(QStringLiteral("detectionsBadge"));
        TextScale::applyStyle(this,
            AppTypography::label({.fontSize = 11, .fontWeight = 700, .color = AppColors::white}));
        setAlignment(Qt::AlignCenter);
        setContentsMargins(8, 1, 8, 1);
    }

protected:
    // The pill goes down first and the base class then draws the text over it.
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppColors::qcolor(kBadgeColor));
        const QRectF box(rect());
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        // The base class opens its own painter on this widget, and only one may be active on it at
        // a time, so this one has to end first.
        painter.end();
        QLabel::paintEvent(event);
    }
};

} // namespace

// ---- DetectionListModel ----

DetectionListModel::DetectionListModel(QObject* parent)
    : QAbstractListModel(parent)
{ }

// The two lists run in parallel: glowing[i] belongs to detections[i], so they must have the same
// length. The reset also makes an attached view drop its index widgets, which is why refresh
// forgets its action row afterwards.
void DetectionListModel::setDetections(QList<DetectionDisplay> detections, QList<bool> glowing)
{
    beginResetModel();
    m_rows = std::move(detections);
    m_glowing = std::move(glowing);
    endResetModel();
}

// Finds the matching row before and after the change and signals only when it moved. If the
// preview goes from row 2 to a verse that is not listed, before is 2 and after is -1, so only row
// 2 is reported.
void DetectionListModel::setPreview(const std::optional<VerseRef>& preview)
{
    const int before = previewRow();
    m_preview = preview;
    const int after = previewRow();
    if (before == after)
        return;
    // Heights change with the action row; the panel lays the list out again.
    for (int row : {before, after}) {
        if (row >= 0)
            emit dataChanged(index(row), index(row));
    }
}

// A full reset, because every card with trigger text gains or loses a box and so changes height.
void DetectionListModel::setShowSourceText(bool show)
{
    if (show == m_showSourceText)
        return;
    beginResetModel();
    m_showSourceText = show;
    endResetModel();
}

// Returns the first matching row, or -1. When the same verse was detected twice, only the first
// card counts as previewed and gets the border and buttons. It scans the rows on each call, also
// from cardHeight and paint.
int DetectionListModel::previewRow() const
{
    for (int row = 0; row < m_rows.size(); ++row) {
        if (m_rows[row].matchesPreview(m_preview))
            return row;
    }
    return -1;
}

int DetectionListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list has no children, so a valid parent must report zero rows.
    return parent.isValid() ? 0 : int(m_rows.size());
}

// Only the label is offered through roles, for display and for accessibility. The delegate reads
// the full record through displayAt instead.
QVariant DetectionListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return m_rows[index.row()].label();
    return {};
}

// ---- DetectionCardDelegate ----

DetectionCardDelegate::DetectionCardDelegate(
    const DetectionListModel& model, bool isDark, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
    , m_isDark(isDark)
{ }

// Painting and button placement both start from this rectangle, and sizeHint adds the same margins
// back, so the three stay aligned.
QRect DetectionCardDelegate::cardRect(const QRect& itemRect)
{
    return itemRect.adjusted(kOuterX, kOuterY, -kOuterX, -kOuterY);
}

// Adds up the same blocks, in the same order and with the same gaps, as paint draws them. A change
// to the spacing in one must be made in the other too, or the text and the buttons will overlap.
int DetectionCardDelegate::cardHeight(int row, int cardWidth) const
{
    const bool preview = m_model.previewRow() == row;
    // Packs the row from bit 33 up, the preview flag in bit 32 and the width in the low 32 bits.
    // Row 2, previewed, at 400 px becomes (2 << 33) | (1 << 32) | 400. The card's text is not part
    // of the key, so a row with new content would get the old height unless clearCache runs first.
    const quint64 key
        = (quint64(quint32(row)) << 33) | (quint64(preview) << 32) | quint32(cardWidth);
    const auto found = m_heights.constFind(key);
    if (found != m_heights.constEnd())
        return found.value();
    const DetectionDisplay& display = m_model.displayAt(row);
    const int inner = std::max(1, cardWidth - 2 * kPadding);
    int height = kPadding + QFontMetrics(labelFont()).height();
    if (!display.text.isEmpty()) {
        const KjvFormattedText verse(display.text, verseStyle(m_isDark), Qt::AlignLeft, true);
        // Rounded up, as paint does, so a fractional line height never cuts off the last pixel
        // row.
        height += kGap + int(std::ceil(verse.layout(inner).height()));
    }
    if (showsTrigger(m_model, row))
        height += kGap + triggerHeight(display.triggerText, inner);
    // The buttons are pinned to the bottom of the card, so the extra 2 px end up as additional
    // space above them.
    if (preview)
        height += kGap + 2 + kActionRowHeight;
    height += kPadding;
    m_heights.insert(key, height);
    return height;
}

// The height depends on the width because the verse and trigger wrap. The horizontal margins come
// off before measuring and the vertical ones are added to the result, the reverse of what cardRect
// does.
QSize DetectionCardDelegate::sizeHint(
    const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int width = std::max(1, option.rect.width());
    return {width, cardHeight(index.row(), width - 2 * kOuterX) + 2 * kOuterY};
}

// Paints from back to front: halo, card, pill and label, verse, trigger box. The y position moves
// down by the same steps that cardHeight adds up. The action row is not painted here; its space is
// simply left empty for the widget. The view shares one painter between items, hence the save and
// restore.
void DetectionCardDelegate::paint(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int row = index.row();
    const DetectionDisplay& display = m_model.displayAt(row);
    const QRect card = cardRect(option.rect);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);

    if (m_model.isGlowing(row)) {
        // A soft amber halo: rings fading out over the blur radius around the spread.
        painter->setPen(Qt::NoPen);
        constexpr int kBlur = 16;
        constexpr int kSpread = 2;
        // Draws eight filled shapes from the outside in; they overlap, so the colour builds up
        // towards the card. At step 8 the shape reaches 10 px out with alpha 0.7 * (1 - 8/9) / 3,
        // about 0.026; at step 1 it reaches 3 px with about 0.207.
        for (int step = kBlur / 2; step >= 1; --step) {
            const double grow = kSpread + step;
            const double alpha = 0.7 * (1.0 - double(step) / (kBlur / 2 + 1)) / 3.0;
            painter->setBrush(AppColors::qcolor(AppColors::withAlpha(kGlowColor, alpha)));
            painter->drawRoundedRect(
                QRectF(card).adjusted(-grow, -grow, grow, grow), kRadius + grow, kRadius + grow);
        }
        // The dense inner edge of the halo. It also fills the area under the card, which the
        // opaque surface drawn next covers.
        painter->setBrush(AppColors::qcolor(AppColors::withAlpha(kGlowColor, 0.7)));
        painter->drawRoundedRect(QRectF(card).adjusted(-kSpread, -kSpread, kSpread, kSpread),
            kRadius + kSpread, kRadius + kSpread);
    }

    const bool preview = m_model.previewRow() == row;
    const QRgb surface = m_isDark ? AppColors::slate800 : AppColors::white;
    const QRgb border = preview
        ? AppColors::sky
        : AppColors::withAlpha(transcription_parts::panelText(m_isDark), m_isDark ? 0.12 : 0.10);
    painter->setPen(QPen(AppColors::qcolor(border), preview ? 1.5 : 1));
    painter->setBrush(AppColors::qcolor(surface));
    // The half-pixel inset puts the centre of a 1 px border in the middle of a pixel, so the line
    // stays sharp and inside the card.
    painter->drawRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);

    const int inner = std::max(1, card.width() - 2 * kPadding);
    const int left = card.x() + kPadding;
    int y = card.y() + kPadding;

    // Reference and confidence pill.
    const QFont pill = pillFont();
    const QFontMetrics pillMetrics(pill);
    const QString percent = QStringLiteral("%1%").arg(display.percent());
    const int pillWidth = pillMetrics.horizontalAdvance(percent) + 14;
    const int labelHeight = QFontMetrics(labelFont()).height();
    // Centres the 20 px pill on the label line: a 24 px line puts it 2 px below y. The pill is
    // placed before the label because its width decides how much room the label has.
    const QRect pillRect(
        card.right() - kPadding - pillWidth, y + (labelHeight - 20) / 2, pillWidth, 20);
    // Keeps the colour lookup between 0 and 1 even if a record holds a value outside that range.
    const double confidence = std::clamp(display.confidence, 0.0, 1.0);
    painter->setPen(Qt::NoPen);
    painter->setBrush(AppColors::qcolor(
        AppColors::withAlpha(AppColors::confidenceGradient(confidence), m_isDark ? 0.20 : 0.15)));
    painter->drawRoundedRect(QRectF(pillRect), 10, 10);
    painter->setFont(pill);
    painter->setPen(AppColors::qcolor(AppColors::confidenceGradientText(confidence, m_isDark)));
    painter->drawText(pillRect, Qt::AlignCenter, percent);

    painter->setFont(labelFont());
    painter->setPen(AppColors::qcolor(transcription_parts::panelText(m_isDark)));
    // The label ends 8 px before the pill and is elided to fit. On a card too narrow for both, the
    // width becomes 0 instead of negative.
    const QRect labelRect(left, y, std::max(0, pillRect.left() - 8 - left), labelHeight);
    painter->drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(labelFont()).elidedText(display.label(), Qt::ElideRight, labelRect.width()));
    y += labelHeight;

    if (!display.text.isEmpty()) {
        y += kGap;
        // Must be built with the same style, alignment and width as in cardHeight, or the lines
        // would wrap differently from the measured height.
        const KjvFormattedText verse(display.text, verseStyle(m_isDark), Qt::AlignLeft, true);
        const CanvasTextBlock block = verse.layout(inner);
        block.paint(*painter, QPointF(left, y));
        y += int(std::ceil(block.height()));
    }

    if (showsTrigger(m_model, row)) {
        y += kGap;
        const int h = triggerHeight(display.triggerText, inner);
        const QRect box(left, y, inner, h);
        painter->setPen(Qt::NoPen);
        painter->setBrush(
            AppColors::qcolor(AppColors::withAlpha(AppColors::sky, m_isDark ? 0.16 : 0.10)));
        painter->drawRoundedRect(QRectF(box), 8, 8);
        painter->setFont(triggerFont());
        painter->setPen(AppColors::qcolor(m_isDark ? AppColors::slate300 : AppColors::slate600));
        painter->drawText(
            box.adjusted(8, 6, -8, -6), Qt::TextWordWrap, quoted(display.triggerText));
        y += h;
    }
    painter->restore();
}

// The view calls this to place the action row. It anchors the row to the bottom of the card, so it
// needs no knowledge of the text height above.
void DetectionCardDelegate::updateEditorGeometry(
    QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const
{
    const QRect card = cardRect(option.rect);
    // QRect::bottom() is the last row inside the rectangle, so 1 is added to reach the edge: a
    // card at y 4 that is 100 px tall has bottom() 103 and its edge at 104.
    editor->setGeometry(card.x() + kPadding, card.bottom() - kPadding - kActionRowHeight + 1,
        std::max(0, card.width() - 2 * kPadding), kActionRowHeight);
}

// ---- DetectionActionRow ----

DetectionActionRow::DetectionActionRow(
    ProviderContainer& container, const DetectionDisplay& display, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("detectionActionRow"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // The button callbacks run long after this constructor, so they hold copies of the verse
    // references and a pointer to the container, which must outlive the row. The display they were
    // taken from may be gone by then.
    ProviderContainer* owner = &container;
    const VerseRef live = display.verseRef();
    const VerseRef deck = display.deckRef();
    layout->addWidget(new PresentButton(
        [owner, live] {
            // The same call and flag as a double tap on the card; a single tap passes false.
            launch(owner->read(versesControllerProvider).stageDetectionRef(live, true),
                QStringLiteral("detection-present"));
        },
        this));
    layout->addWidget(new DeckButton(
        [owner, deck] { owner->read(versesControllerProvider).addRefToDeck(deck); }, this));
    layout->addWidget(CopyButton::verse(container, display.text, display.label(), this));
    layout->addStretch(1);
    setAttribute(Qt::WA_TranslucentBackground);
}

// ---- DetectionCallCounter ----

DetectionCallCounter::DetectionCallCounter(Clock& clock, QRgb color, QWidget* parent)
    : QLabel(parent)
    , m_clock(clock)
{
    setObjectName(QStringLiteral("detectionCallCounter"));
    TextScale::applyStyle(this, AppTypography::caption({.fontSize = 11, .color = color}));
    AppTooltip::attach(this, QStringLiteral("Detection activity this session"));
    rebuildText();
}

DetectionCallCounter::~DetectionCallCounter() = default;

bool DetectionCallCounter::isTicking() const
{
    return m_ticker && m_ticker->isActive();
}

// The ticker exists only while listening with a known last call, since only then does the text
// need to age by itself. An existing ticker is kept across updates, so frequent calls do not keep
// restarting its one-second period.
void DetectionCallCounter::setValues(int count, std::optional<QDateTime> lastCall, bool isListening)
{
    m_count = count;
    m_lastCall = std::move(lastCall);
    if (isListening && m_lastCall) {
        if (!m_ticker) {
            m_ticker = m_clock.createTimer(TimerMode::repeating, [this] { rebuildText(); });
            m_ticker->start(1s);
        }
    } else {
        m_ticker.reset();
    }
    rebuildText();
}

// Reads the clock anew on each call, so a tick can change the text although neither the count nor
// the last call changed.
void DetectionCallCounter::rebuildText()
{
    setText(TranscriptionText::callCounterText(
        m_count, m_lastCall, QDateTime::fromMSecsSinceEpoch(m_clock.wallMs())));
}

// ---- SermonSongsPill ----

SermonSongsPill::SermonSongsPill(ProviderContainer& container, bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_isDark(isDark)
    , m_mode(container.read(detectionModeProvider).state())
{
    setObjectName(QStringLiteral("sermonSongsPill"));
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(sizeHint());
    // Attached with an empty message because mouseMoveEvent only changes the text of a tooltip
    // that is already there.
    AppTooltip::attach(this, QString());
    m_fade = new QVariantAnimation(this);
    m_fade->setDuration(200);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    // Sets the fade to the end that matches the initial mode, so the pill first appears settled: 0
    // selects Sermon and 1 selects Songs.
    m_fade->setCurrentTime(m_mode == DetectionMode::song ? 200 : 0);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this] { update(); });
    // After construction this is the only place that changes m_mode. A click only toggles the
    // provider, and the pill follows from here, so a mode change made elsewhere looks the same.
    m_subscription = container.listen(detectionModeProvider, this, [this](DetectionMode mode) {
        if (mode == m_mode)
            return;
        m_mode = mode;
        // Turning the direction during a running fade makes it go back from where it is: a switch
        // back after 80 ms returns from 0.4 without a jump. Only a stopped fade has to be started.
        m_fade->setDirection(mode == DetectionMode::song ? QAbstractAnimation::Forward
                                                         : QAbstractAnimation::Backward);
        if (m_fade->state() != QAbstractAnimation::Running)
            m_fade->start();
        update();
    });
}

// Both segments take the width of the wider word plus 10 px on each side, and 2 px of margin
// surrounds the pair. Words of 42 and 36 px give segments of 62 and a pill of 128. Measuring in
// the bolder weight leaves room for either word when selected.
QSize SermonSongsPill::sizeHint() const
{
    const QFontMetrics metrics(AppTypography::label({.fontSize = 11, .fontWeight = 700}).toFont());
    const int segment = std::max(metrics.horizontalAdvance(QStringLiteral("Sermon")),
                            metrics.horizontalAdvance(QStringLiteral("Songs")))
        + 20;
    return {2 * segment + 4, 24};
}

// Painting, tooltip and click tests all use this geometry. A 128 px pill has 62 px segments
// starting at x 2 and x 64.
QRect SermonSongsPill::segmentRect(int index) const
{
    const int segment = (width() - 4) / 2;
    return {2 + index * segment, 2, segment, height() - 4};
}

void SermonSongsPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box(rect());
    painter.setPen(QPen(
        AppColors::qcolor(AppColors::withAlpha(transcription_parts::panelText(m_isDark), 0.15)),
        1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), box.height() / 2, box.height() / 2);
    const double t = m_fade->currentValue().toDouble();
    const QRgb muted = m_isDark ? AppColors::slate400 : AppColors::slate500;
    const QStringList labels {QStringLiteral("Sermon"), QStringLiteral("Songs")};
    for (int i = 0; i < 2; ++i) {
        // The two fills cross-fade, their opacities adding up to 1. The text colour follows the
        // same value, while the font weight switches at once with m_mode.
        const double selected = i == 0 ? 1 - t : t;
        const QRectF segment(segmentRect(i));
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppColors::qcolor(AppColors::withAlpha(AppColors::sky, selected)));
        painter.drawRoundedRect(segment, segment.height() / 2, segment.height() / 2);
        const bool on = (i == 0) == (m_mode == DetectionMode::scripture);
        painter.setFont(AppTypography::label({.fontSize = 11, .fontWeight = on ? 700 : 600})
                            .toFont(TextScale::scaleFor(this)));
        painter.setPen(AppColors::qcolor(AppColors::lerp(muted, AppColors::white, selected)));
        painter.drawText(segment, Qt::AlignCenter, labels[i]);
    }
}

void SermonSongsPill::mouseMoveEvent(QMouseEvent* event)
{
    if (AppTooltip* tip = AppTooltip::of(this))
        tip->setMessage(segmentRect(1).contains(event->position().toPoint())
                ? QStringLiteral(
                    "Identify worship songs from your imported library as they're sung")
                : QStringLiteral("Detect KJV scripture references as they're preached"));
}

// Clicking the active segment or the thin margin does nothing. The check is needed because
// toggle() just flips the mode, so without it a click on the selected word would switch away from
// it.
void SermonSongsPill::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint at = event->position().toPoint();
    const DetectionMode mode = m_container.read(detectionModeProvider).state();
    if ((segmentRect(0).contains(at) && mode != DetectionMode::scripture)
        || (segmentRect(1).contains(at) && mode != DetectionMode::song))
        m_container.read(detectionModeProvider).toggle();
}

// ---- ThresholdSlider ----

ThresholdSlider::ThresholdSlider(QWidget* parent)
    : QSlider(Qt::Horizontal, parent)
{
    setObjectName(QStringLiteral("thresholdSlider"));
    setRange(0, kSteps);
    setSingleStep(1);
    setPageStep(1);
    setFocusPolicy(Qt::NoFocus);
    setMinimumWidth(60);
    setFixedHeight(24);
    setCursor(Qt::PointingHandCursor);
}

// The slider holds whole steps of 0.1 above kMin. Rounding to one decimal removes floating-point
// residue (0.1 * 3 alone is 0.30000000000000004), which matters because the panel compares
// thresholds exactly.
double ThresholdSlider::threshold() const
{
    return std::round((kMin + 0.1 * value()) * 10) / 10;
}

// Shows a value that came from the state. Signals are blocked so that valueChanged does not write
// it back to the controller.
void ThresholdSlider::showThreshold(double threshold)
{
    const QSignalBlocker block(this);
    // Rounds to the nearest step, since a difference that computes as 1.9999999 would be cut down
    // to 1 by a plain conversion.
    setValue(int(std::lround((threshold - kMin) * 10)));
    update();
}

void ThresholdSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    constexpr double kThumb = 8;
    constexpr double kTrack = 6;
    // The track is inset by the thumb's radius so the thumb stays inside the widget at both ends.
    // At a width of 216 it runs from 8 to 208, and a value halfway through the range puts the
    // centre at 108.
    const QRectF track(
        kThumb, (height() - kTrack) / 2, std::max(0.0, width() - 2 * kThumb), kTrack);
    QLinearGradient gradient(track.topLeft(), track.topRight());
    gradient.setColorAt(0, AppColors::qcolor(0xFFF87171));
    gradient.setColorAt(0.3, AppColors::qcolor(0xFFFCD34D));
    gradient.setColorAt(0.6, AppColors::qcolor(0xFF10B981));
    gradient.setColorAt(1.0, AppColors::qcolor(0xFF059669));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawRoundedRect(track, kTrack / 2, kTrack / 2);
    const double x
        = track.left() + track.width() * (value() - minimum()) / std::max(1, maximum() - minimum());
    const QPointF centre(x, height() / 2.0);
    if (isSliderDown() || underMouse()) {
        painter.setBrush(AppColors::qcolor(AppColors::withAlpha(AppColors::white, 0.18)));
        painter.drawEllipse(centre, kThumb + 6, kThumb + 6);
    }
    painter.setPen(QPen(AppColors::qcolor(AppColors::withAlpha(AppColors::black, 0.2)), 1));
    painter.setBrush(AppColors::qcolor(AppColors::white));
    painter.drawEllipse(centre, kThumb, kThumb);
}

// ---- DetectionsPanel ----

DetectionsPanel::DetectionsPanel(ProviderContainer& container, bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_clock(container.read(clockProvider))
    , m_isDark(isDark)
{
    setObjectName(QStringLiteral("detectionsPanel"));
    const TranscriptionState& state = container.read(transcriptionControllerProvider).state();

    m_badge = new CountBadge;
    auto* actions = new QWidget;
    auto* row = new QHBoxLayout(actions);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    m_pill = new SermonSongsPill(container, isDark, actions);
    m_eye = new PresenterEyeToggle(
        state.showSourceText,
        [this](bool value) {
            m_container.read(transcriptionControllerProvider).setShowSourceText(value);
        },
        isDark, actions);
    m_copy = new FlashActionSlot(
        QString::fromLatin1(IconAssets::kCopy),
        QStringLiteral("Copy all detections (with trigger text + timestamps)"),
        transcription_parts::panelText(isDark), [this] { copyAll(); }, actions);
    m_clear = new FlashIconAction(
        {.assetPath = QString::fromLatin1(IconAssets::kBroom),
            .tooltip = QStringLiteral("Clear detections"),
            .onTap
            = [this] { m_container.read(transcriptionControllerProvider).clearDetections(); },
            .color = transcription_parts::panelText(isDark)},
        actions);
    row->addWidget(m_pill);
    row->addWidget(m_eye);
    row->addWidget(m_copy);
    row->addWidget(m_clear);

    auto* sub = new WideRow;
    sub->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* subRow = new QHBoxLayout(sub);
    subRow->setContentsMargins(0, 0, 0, 0);
    subRow->setSpacing(8);
    auto* caption = new QLabel(QStringLiteral("Confidence:"), sub);
    TextScale::applyStyle(caption,
        AppTypography::caption({.fontSize = 12, .color = transcription_parts::panelText(isDark)}));
    subRow->addWidget(caption);
    m_percent = new QLabel(sub);
    m_percent->setObjectName(QStringLiteral("thresholdPercent"));
    subRow->addWidget(m_percent);
    m_slider = new ThresholdSlider(sub);
    subRow->addWidget(m_slider, 1);
    m_counter = new DetectionCallCounter(
        m_clock, AppColors::withAlpha(transcription_parts::panelText(isDark), 0.7), sub);
    subRow->addWidget(m_counter);
    // Runs for the operator's moves only, as showThreshold blocks the signal. The percentage label
    // is not touched here; it changes when the new state comes back through refresh.
    connect(m_slider, &QSlider::valueChanged, this, [this] {
        m_container.read(transcriptionControllerProvider).setThreshold(m_slider->threshold());
    });

    m_body = new QStackedWidget;
    m_placeholder = placeholderText(QString(), isDark);
    // The placeholder may be a label itself or a widget that contains one, so both are tried;
    // refreshBody copes with finding neither.
    m_placeholderLabel = qobject_cast<QLabel*>(m_placeholder);
    if (!m_placeholderLabel)
        m_placeholderLabel = m_placeholder->findChild<QLabel*>();
    m_body->addWidget(m_placeholder);
    auto* list = new transcription_parts::PaddedListView;
    m_list = list;
    m_list->setObjectName(QStringLiteral("detectionList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Card heights depend on the width, so the items must be laid out again when the list is
    // resized.
    m_list->setResizeMode(QListView::Adjust);
    m_list->setMouseTracking(true);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    m_list->viewport()->setAutoFillBackground(false);
    list->setViewportMargins(0, 4, 0, 4);
    m_model = new DetectionListModel(m_list);
    m_list->setModel(m_model);
    m_delegate = new DetectionCardDelegate(*m_model, isDark, m_list);
    m_list->setItemDelegate(m_delegate);
    connect(m_list, &QListView::clicked, this,
        [this](const QModelIndex& index) { tapRow(index.row()); });
    // The first click of a double click has already run tapRow, so the verse is staged once before
    // this handler runs.
    connect(m_list, &QListView::doubleClicked, this,
        [this](const QModelIndex& index) { doubleTapRow(index.row()); });
    m_body->addWidget(m_list);

    m_card = new PanelCard({.title = QStringLiteral("Detections"),
                               .badge = m_badge,
                               .trailing = actions,
                               .subheader = sub,
                               .child = m_body,
                               .isDark = isDark,
                               .headerHeight = 44},
        this);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_card);

    // Only the six fields the panel shows rebuild it; interim transcript updates do not.
    m_subscriptions.push_back(container.listen(transcriptionControllerProvider, this,
        [this](const TranscriptionState& previous, const TranscriptionState& next) {
            if (previous.detections != next.detections || previous.threshold != next.threshold
                || previous.showSourceText != next.showSourceText
                || previous.isListening != next.isListening
                || previous.detectCallCount != next.detectCallCount
                || previous.lastDetectCallAt != next.lastDetectCallAt)
                refresh(next);
        }));
    // The mode affects only which page is visible, so the rows are left alone.
    m_subscriptions.push_back(
        container.listen(detectionModeProvider, this, [this](DetectionMode) { refreshBody(); }));
    m_subscriptions.push_back(container.listen(
        stageControllerProvider, this, [this](const StageState& previous, const StageState& next) {
            if (previous.preview.verse == next.preview.verse
                && previous.live.verse == next.live.verse)
                return;
            // The model must know the new preview first: both branches below end up in
            // placeActionRow, which asks the model for the preview row.
            m_model->setPreview(next.preview.verse);
            // A staged verse is shown under any threshold: the list is rebuilt only when staging
            // changes what it shows, so a tap's double tap still finds its card.
            const TranscriptionState& detections
                = m_container.read(transcriptionControllerProvider).state();
            // Filters the same records with the old and the new stage verses and compares the
            // results. If a card was listed only because it was staged, moving the preview
            // elsewhere removes it and needs a refresh; otherwise only the buttons move.
            const QList<QJsonObject> records = detection::toJsonList(detections.detections);
            if (TranscriptionText::shownDetections(
                    records, detections.threshold, previous.preview.verse, previous.live.verse)
                != TranscriptionText::shownDetections(
                    records, detections.threshold, next.preview.verse, next.live.verse))
                refresh(detections);
            else
                placeActionRow();
        }));
    // refresh uses the stage verses to filter but does not pass the preview to the model, so it
    // has to be set here before the first build.
    m_model->setPreview(container.read(stageControllerProvider).state().preview.verse);
    refresh(state);
}

DetectionsPanel::~DetectionsPanel()
{
    // Ends the subscriptions before the members are destroyed, so no provider can call into a
    // half-destroyed panel.
    m_subscriptions.clear();
}

QWidget* DetectionsPanel::currentBody() const
{
    return m_body->currentWidget();
}

// Rebuilds the rows and every header control from one state. The order matters: clear the heights,
// replace the rows, forget the old buttons, place new ones, and last choose the page, which
// depends on the row count.
void DetectionsPanel::refresh(const TranscriptionState& state)
{
    ++m_rebuilds;
    m_listening = state.isListening;
    const StageState& stage = m_container.read(stageControllerProvider).state();
    const QList<QJsonObject> shown
        = TranscriptionText::shownDetections(detection::toJsonList(state.detections),
            state.threshold, stage.preview.verse, stage.live.verse);
    // Taken once, so all cards are judged against the same moment. The glow is decided here and
    // stored with the rows, not worked out while painting.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(m_clock.wallMs());
    QList<DetectionDisplay> rows;
    QList<bool> glowing;
    rows.reserve(shown.size());
    glowing.reserve(shown.size());
    for (const QJsonObject& record : shown) {
        rows.append(DetectionDisplay::fromRecord(record));
        glowing.append(rows.last().isGlowing(now));
    }
    m_delegate->clearCache();
    m_model->setShowSourceText(state.showSourceText);
    m_model->setDetections(std::move(rows), std::move(glowing));
    // The model reset has already made the view release the old action row, so the pointer is
    // dropped, not deleted again. Without this, placeActionRow could take the row for still
    // present and return early.
    m_actionRow = nullptr;
    m_actionRowIndex = -1;
    placeActionRow();

    m_badge->setText(QStringLiteral("%1 / %2").arg(shown.size()).arg(state.detections.size()));
    m_badge->setVisible(!state.detections.isEmpty());
    m_eye->setValue(state.showSourceText);
    // Depends on all detections, not the shown ones, because copyAll ignores the threshold too.
    m_copy->setEnabledAction(!state.detections.isEmpty());
    m_slider->showThreshold(state.threshold);
    m_percent->setText(QStringLiteral("%1%").arg(std::lround(100 * state.threshold)));
    TextScale::applyStyle(m_percent,
        AppTypography::caption({.fontSize = 12,
            .fontWeight = 700,
            .color = AppColors::confidenceGradientText(state.threshold, m_isDark)}));
    m_counter->setValues(state.detectCallCount, state.lastDetectCallAt, state.isListening);
    refreshBody();
}

// Song mode wins over everything, then the cards, then the placeholder. The placeholder also
// appears when detections exist but the threshold hides them all.
void DetectionsPanel::refreshBody()
{
    const DetectionMode mode = m_container.read(detectionModeProvider).state();
    if (mode == DetectionMode::song) {
        // Created on the first switch to song mode and kept afterwards, so later switches return
        // to the same view.
        if (!m_songs) {
            m_songs = new SongDetectionView(m_container, m_isDark, m_listening);
            m_body->addWidget(m_songs);
        }
        m_songs->setListening(m_listening);
        m_body->setCurrentWidget(m_songs);
        return;
    }
    if (m_model->rowCount() > 0) {
        m_body->setCurrentWidget(m_list);
        return;
    }
    if (m_placeholderLabel)
        m_placeholderLabel->setText(m_listening
                ? QStringLiteral("Listening for scripture references...")
                : QStringLiteral("Tap Start to begin detecting."));
    m_body->setCurrentWidget(m_placeholder);
}

// Moves the buttons to the card that is now previewed. It returns early only if they are already
// on the right row; with no widget it carries on, so the list is laid out again even when no row
// matches.
void DetectionsPanel::placeActionRow()
{
    const int row = m_model->previewRow();
    if (row == m_actionRowIndex && m_actionRow)
        return;
    // While the old row number exists, clearing the index widget makes the view dispose of it.
    // Otherwise the widget is deleted directly. Both deletions wait for the event loop, so a
    // button's click handler can finish first.
    if (m_actionRow && m_actionRowIndex >= 0 && m_actionRowIndex < m_model->rowCount())
        m_list->setIndexWidget(m_model->index(m_actionRowIndex), nullptr);
    else if (m_actionRow)
        m_actionRow->deleteLater();
    m_actionRow = nullptr;
    m_actionRowIndex = row;
    // The previewed card has to grow before the buttons arrive, so the heights are dropped and the
    // layout is redone first.
    m_delegate->clearCache();
    m_list->doItemsLayout();
    if (row < 0)
        return;
    // Created without a parent because setIndexWidget hands it to the list, which then owns it.
    m_actionRow = new DetectionActionRow(m_container, m_model->displayAt(row));
    m_list->setIndexWidget(m_model->index(row), m_actionRow);
}

void DetectionsPanel::tapRow(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    // A copy, not a reference: staging can change the stage state, and its listener may refresh
    // the panel and replace the rows during this call.
    const DetectionDisplay display = m_model->displayAt(row);
    m_container.read(passageSearchProvider)
        .setFromDetection(display.book, display.chapter, display.text, display.verseStart);
    launch(m_container.read(versesControllerProvider).stageDetectionRef(display.verseRef(), false),
        QStringLiteral("detection-tap"));
}

// Same steps as tapRow, with the flag that the Present button also passes. The bounds are checked
// again because the first tap may have changed the list.
void DetectionsPanel::doubleTapRow(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    const DetectionDisplay display = m_model->displayAt(row);
    m_container.read(passageSearchProvider)
        .setFromDetection(display.book, display.chapter, display.text, display.verseStart);
    launch(m_container.read(versesControllerProvider).stageDetectionRef(display.verseRef(), true),
        QStringLiteral("detection-double-tap"));
}

// Copies every detection in the state, including those below the threshold, so the text can hold
// more entries than the list shows. The success message appears only once the clipboard has been
// written; without a clipboard nothing happens.
void DetectionsPanel::copyAll()
{
    const QList<QJsonObject> detections = detection::toJsonList(
        m_container.read(transcriptionControllerProvider).state().detections);
    const std::optional<QDateTime> start = m_container.read(transcriptionTimerProvider).state();
    const QString text = TranscriptionText::formatDetectionsForCopy(detections, start);
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    clipboard->setText(text);
    AppNotification::success(this, QStringLiteral("All detections copied to clipboard"),
        {.title = QStringLiteral("Done"), .durationMs = 2000});
}
