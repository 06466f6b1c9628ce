/*
 * Shows detections filtered by a confidence threshold as cards, in a column that folds to a narrow
 * rail. Transcription changes reach HighConfidenceColumn::refresh(), which filters the detections
 * and passes them to the list. The list turns each record into a row with its staged, glowing and
 * trigger values, the model decides how to tell the view, and the delegate measures and paints the
 * cards. The action buttons are real widgets placed over the staged card in space the delegate
 * leaves for them. Clicks go to the verses controller, and stage changes come back to the list
 * through a subscription.
 */
#include "features/presenter/widgets/high_confidence_column.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/style/app_colors.h"
#include "core/style/app_theme.h"
#include "core/style/app_typography.h"
#include "core/ui/context_tab_parts.h"
#include "core/ui/icon_assets.h"
#include "core/ui/small_components.h"
#include "core/ui/text_scale.h"
#include "features/presenter/models/high_confidence_detections.h"
#include "features/presenter/widgets/context_canvas_style.h"
#include "features/presenter/widgets/strongs_column.h"
#include "features/stage/providers/stage_controller.h"
#include "features/stage/render/kjv_formatted_text.h"
#include "features/transcription/models/detection_trigger_text.h"
#include "features/transcription/providers/transcription_controller.h"
#include "features/verses/providers/passage_search.h"
#include "features/verses/providers/verses_controller.h"
#include "features/verses/widgets/verse_action_buttons.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleHints>
#include <QVBoxLayout>
#include <cmath>

using namespace AppColors;

namespace {

constexpr QRgb kGlow = 0xFFFFC107;

QRgb cardFill(bool isDark)
{
    return AppTheme::forBrightness(isDark).card.color;
}

QRgb cardBorder(bool isDark)
{
    return isDark ? slate700 : slate200;
}

QFont referenceFont(const QWidget* widget)
{
    return AppTypography::verseReference().toFont(widget ? TextScale::scaleFor(widget) : 1.0);
}

QFont scaledPillFont(double scale)
{
    return AppTypography::caption({.fontWeight = 600}).toFont(scale);
}

QFont scaledTriggerFont(double scale)
{
    TextStyle style = AppTypography::caption();
    style.italic = true;
    return style.toFont(scale);
}

// The three steps of the threshold: 0.8, 0.9 and 1.0, on a green track.
class ThresholdStepSlider : public QWidget {
public:
    ThresholdStepSlider(std::function<void(double)> onChange, QWidget* parent)
        : QWidget(parent)
        , m_onChange(std::move(onChange))
    {
        setObjectName(QStringLiteral("highConfSlider"));
        setCursor(Qt::PointingHandCursor);
        // Like the tab's other controls it never takes the focus, which belongs to the search
        // field.
        setFocusPolicy(Qt::NoFocus);
        setMinimumWidth(40);
        setFixedHeight(24);
    }
    void setValue(double value)
    {
        // The step is the distance from 0.8 in tenths, rounded because 0.9 - 0.8 is not exactly
        // 0.1 in binary: 0.9 gives step 1, and 0.5 gives -3, which is clamped to 0. m_onChange is
        // not called, so setting the value from outside cannot loop back.
        m_step = std::clamp(int(std::lround((value - 0.8) * 10)), 0, 2);
        update();
    }
    void setOnChange(std::function<void(double)> onChange) { m_onChange = std::move(onChange); }
    double value() const { return stepValue(m_step); }
    // Dividing whole numbers gives the same double as writing 0.8, 0.9 or 1.0, which matters
    // because HighConfidenceColumn::setState() compares thresholds with !=.
    static double stepValue(int step) { return (8 + step) / 10.0; }

    // Picks the step nearest to x.
    void pickAt(double x)
    {
        // At a width of 116 the track runs from 8 to 108. A press at x = 70 gives t = 0.62 and
        // lround(1.24) = 1, so 0.9. Points beyond the ends are clamped, and a track without width
        // gives step 0.
        const QRectF track = trackRect();
        const double t = track.width() > 0 ? (x - track.left()) / track.width() : 0;
        choose(std::clamp(int(std::lround(t * 2)), 0, 2));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF track = trackRect();
        GreenTrackShape::paint(painter, QRectF(track.left(), height() / 2.0 - 2, track.width(), 4));
        const QPointF thumb(track.left() + track.width() * m_step / 2.0, height() / 2.0);
        if (m_active) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(qcolor(withAlpha(white, 0.18)));
            painter.drawEllipse(thumb, 12, 12);
        }
        painter.setPen(QPen(qcolor(withAlpha(black, 0.15)), 1));
        painter.setBrush(qcolor(white));
        painter.drawEllipse(thumb, 6, 6);
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        m_active = true;
        pickAt(event->position().x());
    }
    // Mouse tracking is off, so moves arrive while a button is held and this handles the drag.
    void mouseMoveEvent(QMouseEvent* event) override { pickAt(event->position().x()); }
    void mouseReleaseEvent(QMouseEvent*) override
    {
        m_active = false;
        update();
    }

private:
    // Eight pixels at each side leave room for the 6 px thumb at the ends; a widget narrower than
    // 16 px gets a zero width, not a negative one.
    QRectF trackRect() const { return QRectF(8, 0, std::max(0, width() - 16), height()); }
    void choose(int step)
    {
        step = std::clamp(step, 0, 2);
        // A drag sends many moves within one step, and just a change of step is reported. m_step
        // is set before the callback, so a setValue() made from inside it meets the new step.
        if (step == m_step)
            return;
        m_step = step;
        update();
        if (m_onChange)
            m_onChange(stepValue(step));
    }

    std::function<void(double)> m_onChange;
    int m_step = 0;
    bool m_active = false;
};

// The rail's tile, the expanded header's box.
class SubheaderBox : public QWidget {
public:
    SubheaderBox(bool isDark, bool rounded, QWidget* parent)
        : QWidget(parent)
        , m_isDark(isDark)
        , m_rounded(rounded)
    { }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(qcolor(subheaderBg(m_isDark)));
        painter.drawRoundedRect(QRectF(rect()), m_rounded ? 8 : 0, m_rounded ? 8 : 0);
    }

private:
    bool m_isDark;
    bool m_rounded;
};

} // namespace

// ---- HighConfidenceModel ----

int HighConfidenceModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant HighConfidenceModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row& row = m_rows[index.row()];
    switch (role) {
    case Qt::DisplayRole:
        return HighConfidenceDetection::from(row.record).referenceLabel();
    case recordRole:
        return row.record;
    case stagedRole:
        return row.staged;
    case glowRole:
        return row.glowing;
    case triggerRole:
        return row.trigger;
    default:
        return {};
    }
}

void HighConfidenceModel::setRows(QList<Row> rows)
{
    // Equal rows cause no signal, which spares the view a new layout when a stage or transcription
    // update changes nothing here. The same count is updated in place, and a different count
    // resets the model, which makes the view drop its indexes.
    if (rows == m_rows)
        return;
    if (rows.size() == m_rows.size()) {
        m_rows = std::move(rows);
        if (!m_rows.isEmpty())
            emit dataChanged(index(0), index(int(m_rows.size()) - 1));
        // Heights may change with the staged buttons.
        emit layoutChanged();
        return;
    }
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

// ---- HighConfidenceDelegate ----

HighConfidenceDelegate::HighConfidenceDelegate(bool isDark, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_isDark(isDark)
{ }

namespace {

// The geometry of one card, relative to the item's top left corner. sizeHint() and paint() both
// get it from layoutCard(), so the height reserved matches what is drawn.
struct CardLayout {
    QRectF card;
    QRectF label;
    QRectF pill;
    QString pillText;
    std::optional<CanvasTextBlock> text;
    QPointF textAt;
    QRectF trigger;
    QString triggerText;
    QRectF actions;
};

// Stacks the parts from top to bottom: y is the running lower edge, and an optional part adds its
// own gap first. The width is an argument because sizeHint() may have to assume one.
CardLayout layoutCard(
    const QStyleOptionViewItem& option, const QModelIndex& index, bool isDark, double width)
{
    const double scale = option.widget ? TextScale::scaleFor(option.widget) : 1.0;
    const QJsonObject record = index.data(HighConfidenceModel::recordRole).toJsonObject();
    const HighConfidenceDetection d = HighConfidenceDetection::from(record);
    const int m = HighConfidenceDelegate::kMargin;
    const int p = HighConfidenceDelegate::kPadding;
    CardLayout out;
    const double inner = std::max(40.0, width - 2 * m - 2 * p);
    double y = m + p;
    const QFontMetricsF pill(scaledPillFont(scale));
    out.pillText = d.confidenceLabel();
    const double pillWidth = pill.horizontalAdvance(out.pillText) + 16;
    const double rowHeight = std::max(QFontMetricsF(referenceFont(option.widget)).height(), 20.0);
    // The pill sits at the right and is 16 px wider than its text. The label gets the rest less an
    // 8 px gap: with inner 240 and a 50 px pill, 182 px.
    out.pill = QRectF(m + p + inner - pillWidth, y + (rowHeight - 20) / 2, pillWidth, 20);
    out.label = QRectF(m + p, y, std::max(0.0, inner - pillWidth - 8), rowHeight);
    y += rowHeight;
    if (!d.text.isEmpty()) {
        y += 6;
        const KjvFormattedText text(d.text,
            context_tab::canvasStyle(
                AppTypography::verseText(), scale, context_tab::textColor(isDark)),
            Qt::AlignLeft, true);
        out.text = text.layout(inner);
        out.textAt = QPointF(m + p, y);
        y += out.text->height();
    }
    out.triggerText = index.data(HighConfidenceModel::triggerRole).toString();
    if (!out.triggerText.isEmpty()) {
        y += 8;
        const QString quoted = QLatin1Char('"') + out.triggerText + QLatin1Char('"');
        out.triggerText = quoted;
        const QFontMetricsF metrics(scaledTriggerFont(scale));
        // Measured at the width left by 8 px of padding at each side; 10000 serves as no real
        // height limit. A text 30 px high gives a box of 42, and paint() takes the 6 px at top and
        // bottom off again.
        const QRectF bounds = metrics.boundingRect(
            QRectF(0, 0, inner - 16, 10000), Qt::TextWordWrap | Qt::AlignLeft, quoted);
        out.trigger = QRectF(m + p, y, inner, bounds.height() + 12);
        y += out.trigger.height();
    }
    if (index.data(HighConfidenceModel::stagedRole).toBool()) {
        // Reserves 8 px of gap and 26 px for the buttons. They are not painted here:
        // HighConfidenceList::placeActions() lays real widgets over this strip and counts back
        // from the card's bottom by the same 26.
        y += 8;
        out.actions = QRectF(m + p, y, inner, 26);
        y += 26;
    }
    y += p;
    out.card = QRectF(m, m, width - 2 * m, y - m);
    return out;
}

} // namespace

QSize HighConfidenceDelegate::sizeHint(
    const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The view may ask for a size before the item has a width; 280 px is then assumed.
    const double width = option.rect.width() > 0 ? option.rect.width() : 280;
    const CardLayout card = layoutCard(option, index, m_isDark, width);
    // The outer margin below the card is added, and the sum is rounded up so a fractional height
    // does not cut the border.
    return {int(width), int(std::ceil(card.card.bottom() + kMargin))};
}

void HighConfidenceDelegate::paint(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    painter->translate(option.rect.topLeft());
    painter->setRenderHint(QPainter::Antialiasing);
    const CardLayout card = layoutCard(option, index, m_isDark, option.rect.width());
    const bool staged = index.data(HighConfidenceModel::stagedRole).toBool();
    const QJsonObject record = index.data(HighConfidenceModel::recordRole).toJsonObject();
    const HighConfidenceDetection d = HighConfidenceDetection::from(record);

    if (index.data(HighConfidenceModel::glowRole).toBool()) {
        // The amber glow: a 16 px blur spread by 2 px, drawn as fading rings.
        painter->setPen(Qt::NoPen);
        constexpr int steps = 8;
        // Goes from the widest ring inwards. Ring 8 grows 10 px with alpha 0.024, ring 1 grows 3
        // px with alpha 0.19; being filled shapes they overlap, so the colour builds up towards
        // the card. The card is painted afterwards and covers the middle.
        for (int i = steps; i >= 1; --i) {
            const double grow = 2 + 8.0 * i / steps;
            const double alpha = 0.7 * (1.0 - double(i - 1) / steps) / steps * 2.2;
            painter->setBrush(qcolor(withAlpha(kGlow, std::min(0.7, alpha))));
            painter->drawRoundedRect(
                card.card.adjusted(-grow, -grow, grow, grow), 10 + grow, 10 + grow);
        }
    }
    const QRgb fill = staged ? over(withAlpha(sky, m_isDark ? 0.16 : 0.10), cardFill(m_isDark))
                             : cardFill(m_isDark);
    painter->setPen(QPen(qcolor(staged ? sky : cardBorder(m_isDark)), staged ? 1.5 : 1));
    painter->setBrush(qcolor(fill));
    painter->drawRoundedRect(card.card.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);

    const double scale = option.widget ? TextScale::scaleFor(option.widget) : 1.0;
    painter->setFont(referenceFont(option.widget));
    painter->setPen(qcolor(context_tab::textColor(m_isDark)));
    // The elision uses the painter's metrics, so the reference font must be set before it. The
    // label's width already leaves out the pill.
    painter->drawText(card.label, Qt::AlignVCenter | Qt::AlignLeft,
        painter->fontMetrics().elidedText(
            d.referenceLabel(), Qt::ElideRight, int(card.label.width())));

    painter->setPen(Qt::NoPen);
    painter->setBrush(qcolor(withAlpha(confidenceGradient(d.confidence), m_isDark ? 0.20 : 0.15)));
    painter->drawRoundedRect(card.pill, card.pill.height() / 2, card.pill.height() / 2);
    painter->setFont(scaledPillFont(scale));
    painter->setPen(qcolor(confidenceGradientText(d.confidence, m_isDark)));
    painter->drawText(card.pill, Qt::AlignCenter, card.pillText);

    if (card.text)
        card.text->paint(*painter, card.textAt);

    if (!card.triggerText.isEmpty()) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(qcolor(withAlpha(sky, m_isDark ? 0.14 : 0.08)));
        painter->drawRoundedRect(card.trigger, 6, 6);
        painter->setFont(scaledTriggerFont(scale));
        painter->setPen(qcolor(context_tab::mutedColor(m_isDark)));
        // The insets mirror the 16 and 12 px that layoutCard() counted; changing one side alone
        // would wrap the text differently from its measured height.
        painter->drawText(card.trigger.adjusted(8, 6, -8, -6), Qt::TextWordWrap | Qt::AlignLeft,
            card.triggerText);
    }
    painter->restore();
}

// ---- HighConfidenceList ----

HighConfidenceList::HighConfidenceList(ProviderContainer& container, bool isDark, QWidget* parent)
    : QListView(parent)
    , m_container(container)
    , m_isDark(isDark)
    , m_model(new HighConfidenceModel(this))
{
    setObjectName(QStringLiteral("highConfList"));
    setModel(m_model);
    setItemDelegate(new HighConfidenceDelegate(isDark, this));
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(false);
    setMouseTracking(false);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    viewport()->setCursor(Qt::PointingHandCursor);

    Clock& clock = container.read(clockProvider);
    // Fires when the double click interval has passed. The row is taken and reset to -1 in one
    // step, so the same tap cannot be acted on twice.
    m_tapTimer = clock.createTimer(TimerMode::singleShot, [this] {
        const int row = std::exchange(m_pendingTapRow, -1);
        if (row >= 0)
            tapRow(row);
    });
    m_glowTimer = clock.createTimer(TimerMode::singleShot, [this] { rebuildRows(); });
    m_stageSub = container.listen(stageControllerProvider, this, [this] { rebuildRows(); });
}

HighConfidenceList::~HighConfidenceList() = default;

void HighConfidenceList::setDetections(const QList<QJsonObject>& detections, bool showSourceText)
{
    // Both inputs are kept, since the glow timer and the stage listener rebuild the rows without
    // the caller.
    m_detections = detections;
    m_showSourceText = showSourceText;
    rebuildRows();
}

void HighConfidenceList::rebuildRows()
{
    const std::optional<VerseRef>& preview
        = m_container.read(stageControllerProvider).state().preview.verse;
    const qint64 now = m_container.read(clockProvider).wallMs();
    std::optional<qint64> nextGlowEnd;
    QList<HighConfidenceModel::Row> rows;
    rows.reserve(m_detections.size());
    for (const QJsonObject& record : m_detections) {
        const HighConfidenceDetection d = HighConfidenceDetection::from(record);
        HighConfidenceModel::Row row;
        row.record = record;
        // Compares book, chapter and first verse. The text and version are left out, so several
        // records of one verse can be staged together.
        row.staged = preview && preview->book == d.book && preview->chapter == d.chapter
            && preview->verse == d.firstVerse;
        row.glowing = isJustAutoFired(record, now);
        if (row.glowing) {
            // Relies on isJustAutoFired() being true just for records with a fire time. The
            // earliest end wins: with ends at 5000 and 7000 and now at 4000, the timer runs 1000
            // ms, and the rebuild it causes then sets it for the other.
            const qint64 end = *autoFiredAtMs(record) + kAutoFireGlowMs;
            nextGlowEnd = nextGlowEnd ? std::min(*nextGlowEnd, end) : end;
        }
        // Left empty when source text is off; layoutCard() then keeps no space for a quote.
        if (m_showSourceText)
            row.trigger = formatTriggerText(record);
        rows.append(std::move(row));
    }
    m_model->setRows(std::move(rows));
    // The transcription removes the mark when the glow is over; the list does not wait on it.
    if (nextGlowEnd)
        m_glowTimer->start(std::chrono::milliseconds(std::max<qint64>(1, *nextGlowEnd - now)));
    else
        m_glowTimer->stop();
    placeActions();
}

void HighConfidenceList::placeActions()
{
    // Just the first staged row gets buttons, even when several records match the previewed verse.
    int staged = -1;
    for (int i = 0; i < m_model->rows().size(); ++i) {
        if (m_model->rows()[i].staged) {
            staged = i;
            break;
        }
    }
    if (staged != m_actionsRow || (staged >= 0 && !m_actions)) {
        if (m_actions) {
            // Hidden at once but deleted later, so that a button stays alive until its own click
            // handler returns if this is reached from inside that click.
            m_actions->hide();
            m_actions->deleteLater();
            m_actions = nullptr;
        }
        m_actionsRow = staged;
        if (staged >= 0) {
            const QJsonObject record = m_model->rows()[staged].record;
            const HighConfidenceDetection d = HighConfidenceDetection::from(record);
            // A child of the viewport, so it is clipped to the visible list and uses the same
            // coordinates as visualRect().
            m_actions = new QWidget(viewport());
            m_actions->setObjectName(QStringLiteral("highConfActions"));
            auto* row = new QHBoxLayout(m_actions);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(8);
            // The present and deck actions capture the container pointer and a copy of the
            // detection, so they do not reach into the model's rows, which may have been replaced
            // by the time of the click.
            ProviderContainer* c = &m_container;
            auto* present = new PresentButton(
                [c, d] {
                    launch(c->read(versesControllerProvider)
                               .presentRef(d.book, d.chapter, d.firstVerse),
                        QStringLiteral("high-confidence"));
                },
                m_actions);
            present->setObjectName(QStringLiteral("highConfPresent"));
            row->addWidget(present);
            auto* deck = new DeckButton(
                [c, d] {
                    c->read(versesControllerProvider)
                        .addRefToDeck(VerseRef {
                            d.book, d.chapter, d.firstVerse, std::nullopt, d.text, d.version});
                },
                m_actions);
            deck->setObjectName(QStringLiteral("highConfDeck"));
            row->addWidget(deck);
            auto* copy = CopyButton::verse(m_container, d.text, d.referenceLabel(), m_actions);
            copy->setObjectName(QStringLiteral("highConfCopy"));
            row->addWidget(copy);
            m_actions->adjustSize();
            m_actions->show();
        }
    }
    if (!m_actions)
        return;
    const QRect item = visualRect(m_model->index(m_actionsRow));
    // This value is the top of the button strip. QRect::bottom() is one less than top plus height,
    // hence the + 1. An item from 0 with height 200 gives 199 + 1 - 26 = 174, less the margin and
    // padding.
    const int bottom = item.bottom() + 1 - HighConfidenceDelegate::kMargin
        - HighConfidenceDelegate::kPadding - 26;
    m_actions->move(
        item.left() + HighConfidenceDelegate::kMargin + HighConfidenceDelegate::kPadding, bottom);
    m_actions->setVisible(item.isValid() && item.intersects(viewport()->rect()));
}

void HighConfidenceList::mirror(const QJsonObject& record)
{
    const HighConfidenceDetection d = HighConfidenceDetection::from(record);
    m_container.read(passageSearchProvider)
        .setFromDetection(d.book, d.chapter, d.text, d.firstVerse);
}

void HighConfidenceList::tapRow(int row)
{
    // The call comes from a timer, and the rows may have become fewer since the tap.
    if (row < 0 || row >= m_model->rows().size())
        return;
    // A copy, because the calls below can lead to a rebuild that replaces the model's rows.
    const QJsonObject record = m_model->rows()[row].record;
    const HighConfidenceDetection d = HighConfidenceDetection::from(record);
    mirror(record);
    launch(m_container.read(versesControllerProvider).previewRef(d.book, d.chapter, d.firstVerse),
        QStringLiteral("high-confidence"));
}

// Differs from tapRow() in the last step: it presents the verse instead of previewing it.
// mouseDoubleClickEvent() has cancelled the pending single tap by then.
void HighConfidenceList::doubleTapRow(int row)
{
    if (row < 0 || row >= m_model->rows().size())
        return;
    const QJsonObject record = m_model->rows()[row].record;
    const HighConfidenceDetection d = HighConfidenceDetection::from(record);
    mirror(record);
    launch(m_container.read(versesControllerProvider).presentRef(d.book, d.chapter, d.firstVerse),
        QStringLiteral("high-confidence"));
}

void HighConfidenceList::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    // Qt sends press, release, double click, release for a double click. The first release starts
    // the tap timer, the double click stops it, and the last release is dropped here, or it would
    // start a new tap.
    if (std::exchange(m_swallowRelease, false))
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid())
        return;
    // A tap counts once a second tap can no longer follow.
    m_pendingTapRow = index.row();
    m_tapTimer->start(
        std::chrono::milliseconds(QGuiApplication::styleHints()->mouseDoubleClickInterval()));
}

void HighConfidenceList::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    m_tapTimer->stop();
    m_pendingTapRow = -1;
    // Set before the index is checked, because a release follows a double click on empty space as
    // well.
    m_swallowRelease = true;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (index.isValid())
        doubleTapRow(index.row());
}

void HighConfidenceList::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    // Card heights follow the width.
    scheduleDelayedItemsLayout();
    placeActions();
}

void HighConfidenceList::scrollContentsBy(int dx, int dy)
{
    QListView::scrollContentsBy(dx, dy);
    placeActions();
}

// Qt calls this when it works out the scroll ranges, for example after a new layout. Cards may
// have changed height by then, so the buttons are placed again.
void HighConfidenceList::updateGeometries()
{
    QListView::updateGeometries();
    placeActions();
}

// ---- HighConfidenceColumn ----

HighConfidenceColumn::HighConfidenceColumn(
    ProviderContainer& container, bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_isDark(isDark)
{
    setObjectName(QStringLiteral("highConfidenceColumn"));
    const QRgb muted = context_tab::mutedColor(isDark);

    // Both the open header and the closed rail tile exist from the start; relayout() shows one of
    // them.
    m_header = new SubheaderBox(isDark, true, this);
    m_header->setObjectName(QStringLiteral("highConfStrip"));
    auto* row = new QHBoxLayout(m_header);
    row->setContentsMargins(2, 0, 2, 0);
    row->setSpacing(4);
    auto* collapse = new ContextIconButton(
        QString::fromLatin1(IconAssets::kLeft), 18, 28, muted,
        QStringLiteral("Hide high-confidence detections"), [this] { toggle(); }, m_header);
    collapse->setObjectName(QStringLiteral("highConfToggle"));
    m_collapse = collapse;
    row->addWidget(collapse);
    m_caption = new QLabel(QStringLiteral("High conf"), m_header);
    TextScale::applyStyle(m_caption,
        AppTypography::caption({.fontWeight = 700}).withColor(context_tab::textColor(isDark)));
    row->addWidget(m_caption);
    m_percent = new QLabel(m_header);
    m_percent->setObjectName(QStringLiteral("highConfPercent"));
    TextScale::applyStyle(m_percent,
        AppTypography::caption({.fontWeight = 700}).withColor(context_tab::textColor(isDark)));
    row->addWidget(m_percent);
    auto* slider = new ThresholdStepSlider({}, m_header);
    m_slider = slider;
    row->addWidget(slider, 1);
    m_broom = new FlashIconAction(
        {.assetPath = QString::fromLatin1(IconAssets::kBroom),
            .tooltip = QStringLiteral("Clear all detections"),
            .onTap
            = [this] { m_container.read(transcriptionControllerProvider).clearDetections(); },
            .color = muted,
            .size = 18,
            .flashDurationMs = 700},
        m_header);
    m_broom->setObjectName(QStringLiteral("highConfBroom"));
    row->addWidget(m_broom);

    m_railTile = new SubheaderBox(isDark, false, this);
    m_railTile->setObjectName(QStringLiteral("highConfRailTile"));
    auto* tileRow = new QVBoxLayout(m_railTile);
    tileRow->setContentsMargins(0, 0, 0, 0);
    auto* expand = new ContextIconButton(
        QString::fromLatin1(IconAssets::kRight), 18, 28, muted,
        QStringLiteral("Show high-confidence detections"), [this] { toggle(); }, m_railTile);
    expand->setObjectName(QStringLiteral("highConfExpand"));
    tileRow->addWidget(expand, 0, Qt::AlignCenter);

    m_list = new HighConfidenceList(container, isDark, this);
    m_emptyLabel = new QLabel(QString::fromLatin1(kEmpty), this);
    m_emptyLabel->setObjectName(QStringLiteral("highConfEmpty"));
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_emptyLabel->setWordWrap(true);
    TextScale::applyStyle(m_emptyLabel, AppTypography::caption().withColor(muted));

    m_transcriptionSub
        = container.listen(transcriptionControllerProvider, this, [this] { refresh(); });
    refresh();
}

void HighConfidenceColumn::setState(bool expanded, double threshold, std::function<void()> toggle,
    std::function<void(double)> onThreshold)
{
    m_toggle = std::move(toggle);
    m_onThreshold = std::move(onThreshold);
    // The slider's class is local to this file, so the member has a more general type. The cast is
    // valid because the constructor stores a ThresholdStepSlider there.
    auto* slider = static_cast<ThresholdStepSlider*>(m_slider);
    slider->setOnChange([this](double value) {
        if (m_onThreshold)
            m_onThreshold(value);
    });
    // Worked out before the members are overwritten. A new threshold changes which detections are
    // listed, so the rows are rebuilt; with the same values the layout alone runs.
    const bool changed = expanded != m_expanded || threshold != m_threshold;
    m_expanded = expanded;
    m_threshold = threshold;
    slider->setValue(threshold);
    if (changed)
        refresh();
    relayout();
}

void HighConfidenceColumn::toggle()
{
    // The column does not flip m_expanded itself; it waits for the owner to answer with
    // setState().
    if (m_toggle)
        m_toggle();
}

QString HighConfidenceColumn::percentLabel() const
{
    return QString::number(std::lround(100 * m_threshold)) + QLatin1Char('%');
}

int HighConfidenceColumn::badgeCount() const
{
    return int(m_listed.size());
}

void HighConfidenceColumn::refresh()
{
    const TranscriptionState& state = m_container.read(transcriptionControllerProvider).state();
    // Filtered first, because the list, the empty label's visibility and the rail's badge depend
    // on the result.
    m_listed = listedDetections(state.detections, m_threshold);
    m_percent->setText(percentLabel());
    m_list->setDetections(m_listed, state.showSourceText);
    relayout();
    update();
}

void HighConfidenceColumn::relayout()
{
    // Places the children by hand. The list and the empty label share one area, and whether
    // something is listed decides which of them is shown.
    const int w = width();
    const int h = height();
    m_header->setVisible(m_expanded);
    m_railTile->setVisible(!m_expanded);
    m_list->setVisible(m_expanded && !m_listed.isEmpty());
    m_emptyLabel->setVisible(m_expanded && m_listed.isEmpty());
    if (m_expanded) {
        m_header->setGeometry(0, 0, w, kHeaderHeight);
        // The caption goes first when the column is too narrow for it.
        m_caption->setVisible(w >= 200);
        // Leaves 4 px below the header; the height stops at zero when the column is shorter than
        // that.
        const QRect body(0, kHeaderHeight + 4, w, std::max(0, h - kHeaderHeight - 4));
        m_list->setGeometry(body);
        m_emptyLabel->setGeometry(body.adjusted(12, 12, -12, -12));
    } else {
        m_railTile->setGeometry(0, 0, w, kHeaderHeight);
    }
}

void HighConfidenceColumn::resizeEvent(QResizeEvent*)
{
    relayout();
}

void HighConfidenceColumn::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), qcolor(AppTheme::forBrightness(m_isDark).card.color));
    // The badge belongs to the closed rail and is left out when its count would be zero.
    if (m_expanded || m_listed.isEmpty())
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF badge(width() / 2.0 - 13, kHeaderHeight + 10, 26, 26);
    painter.setPen(Qt::NoPen);
    painter.setBrush(qcolor(green));
    painter.drawEllipse(badge);
    painter.setPen(qcolor(white));
    painter.setFont(AppTypography::caption({.fontSize = 11, .fontWeight = 700})
                        .toFont(TextScale::scaleFor(this)));
    painter.drawText(badge, Qt::AlignCenter, QString::number(m_listed.size()));
}

void HighConfidenceColumn::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // The whole rail tile opens the column, not only its chevron.
    if (!m_expanded && event->button() == Qt::LeftButton && event->position().y() < kHeaderHeight)
        toggle();
}
