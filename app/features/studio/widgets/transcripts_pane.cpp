/*
 * Builds the card that lists saved transcripts and paints its rows. The card body is a stack of
 * four pages (loading, error, empty, list), and refresh() is the one place that picks the page. It
 * reads the transcripts provider and the controller's selected ids, then fills the model, the pill
 * and the two icon buttons. Listeners on both providers call it, so a click only changes the
 * controller and the view follows. The row delegate keeps no row state: it reads title, subtitle
 * and selection from model roles at each paint.
 */
#include "features/studio/widgets/transcripts_pane.h"

#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_buttons.h"
#include "core/ui/app_icon.h"
#include "core/ui/app_notification.h"
#include "core/ui/icon_assets.h"
#include "core/ui/panel_card.h"
#include "core/ui/shown_again.h"
#include "core/ui/small_components.h"
#include "core/ui/text_scale.h"
#include "features/studio/data/studio_repository.h"
#include "features/studio/models/studio_text.h"
#include "features/studio/models/studio_transcripts_model.h"
#include "features/studio/providers/studio_controller.h"
#include "features/studio/widgets/studio_cards.h"
#include "features/studio/widgets/studio_controls.h"
#include "features/studio/widgets/studio_palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace AppColors;

namespace {

constexpr auto kDeleteIcon = "assets/images/icons/mingcute--delete-3-fill.svg";

QLabel* centred(const QString& text, const TextStyle& style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    TextScale::applyStyle(label, style);
    return label;
}

} // namespace

// ---- TranscriptRow ------------------------------------------------------------------------

TranscriptRow::TranscriptRow(bool dark, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_dark(dark)
{ }

QSize TranscriptRow::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const bool hasSubtitle = !index.data(StudioTranscriptsModel::SubtitleRole).toString().isEmpty();
    const double scale = TextScale::instance().windowScale();
    return {200, int(std::round((hasSubtitle ? kHeight : 44) * scale))};
}

// Collects the row's state from the model roles and the hover flag from the view, then leaves the
// drawing to paintRow(). Without a widget in the option both the text scale and the pixel ratio
// fall back to 1.
void TranscriptRow::paint(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* view = option.widget;
    paintRow(*painter, option.rect, index.data(StudioTranscriptsModel::TitleRole).toString(),
        index.data(StudioTranscriptsModel::SubtitleRole).toString(),
        index.data(StudioTranscriptsModel::SelectedRole).toBool(),
        option.state.testFlag(QStyle::State_MouseOver),
        index.row() == index.model()->rowCount() - 1, m_dark,
        view ? TextScale::scaleFor(view) : 1.0, view ? view->devicePixelRatioF() : 1.0);
}

// Draws from back to front: the highlight, the separator, the check box, then the text. It depends
// only on its arguments, so it can draw a row without a view or model. A line break in the title
// is turned into a space, which keeps the title on its one line.
void TranscriptRow::paintRow(QPainter& painter, const QRect& rect, const QString& title,
    const QString& subtitle, bool selected, bool hovered, bool lastRow, bool dark, double textScale,
    double devicePixelRatio)
{
    // The painter is shared with the other rows, so the pens, brushes, fonts and hints set here
    // are undone by the restore() at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The highlight sits inside the row: a row 60 high gets one 54 high, which leaves 6 pixels
    // between the highlights of two neighbours.
    const QRectF row = QRectF(rect).adjusted(6, 3, -6, -3);
    // Selection wins over hover, so a selected row looks the same with the mouse over it.
    if (selected) {
        painter.setPen(QPen(qcolor(sky), 1));
        painter.setBrush(qcolor(withAlpha(sky, dark ? 0.16 : 0.08)));
        // A pen is centred on its path; the half pixel inset keeps the whole 1 pixel outline
        // within the highlight.
        painter.drawRoundedRect(row.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    } else if (hovered) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(qcolor(withAlpha(dark ? white : black, 0.04)));
        painter.drawRoundedRect(row, 10, 10);
    }
    // The line fills the lowest pixel row of the full rectangle, not of the inset one. The last
    // row has nothing below to be parted from, and a selected row already has its outline.
    if (!lastRow && !selected) {
        painter.fillRect(QRectF(rect.left() + 16, rect.bottom(), rect.width() - 32, 1),
            qcolor(StudioPalette::cardBorder(dark)));
    }
    const QRectF box(row.left() + 10, row.center().y() - kCheckBox / 2.0, kCheckBox, kCheckBox);
    if (selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(qcolor(sky));
        painter.drawRoundedRect(box, 6, 6);
        AppIcon::paintIcon(painter, box.adjusted(3, 3, -3, -3),
            QString::fromLatin1(IconAssets::kCheckLine), white, devicePixelRatio);
    } else {
        // The inset of 0.75 is half the pen width, so the empty ring has the same outer size as
        // the filled box and nothing jumps when a row is ticked.
        painter.setPen(QPen(qcolor(dark ? slate500 : slate300), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(0.75, 0.75, -0.75, -0.75), 6, 6);
    }
    // In a row 300 wide starting at 0, the box spans 16 to 36, the text starts at 48 and ends at
    // 284, so it is 236 wide. In a very narrow pane the width stops at zero instead of going
    // negative.
    const double textLeft = box.right() + 12;
    const double textWidth = std::max(0.0, row.right() - 10 - textLeft);
    const QFont titleFont
        = AppTypography::label({.fontSize = 14, .fontWeight = 600}).toFont(textScale);
    const QFont subtitleFont = AppTypography::caption({.fontSize = 12}).toFont(textScale);
    const QFontMetricsF titleMetrics(titleFont);
    const QFontMetricsF subtitleMetrics(subtitleFont);
    const double gap = 2;
    // Title and subtitle are centred as one block; without a subtitle, neither its height nor the
    // gap counts, and the title alone sits in the middle.
    const double block
        = titleMetrics.height() + (subtitle.isEmpty() ? 0 : gap + subtitleMetrics.height());
    double y = row.center().y() - block / 2;
    painter.setFont(titleFont);
    painter.setPen(qcolor(StudioPalette::mainText(dark)));
    // One line each, cut with an ellipsis; the text runs in its own direction.
    painter.drawText(QRectF(textLeft, y, textWidth, titleMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter,
        titleMetrics.elidedText(QString(title).replace(u'\n', u' '), Qt::ElideRight, textWidth));
    y += titleMetrics.height() + gap;
    if (!subtitle.isEmpty()) {
        painter.setFont(subtitleFont);
        painter.setPen(qcolor(StudioPalette::mutedText(dark)));
        painter.drawText(QRectF(textLeft, y, textWidth, subtitleMetrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter,
            subtitleMetrics.elidedText(subtitle, Qt::ElideRight, textWidth));
    }
    painter.restore();
}

// ---- TranscriptsPane ----------------------------------------------------------------------

TranscriptsPane::TranscriptsPane(ProviderContainer& container, bool dark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_dark(dark)
{
    // Made without a parent, like the stack below, because the card that receives both is created
    // only at the end of the constructor.
    auto* trailing = new QWidget;
    auto* actions = new QHBoxLayout(trailing);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(4);
    m_pill = new QLabel(trailing);
    m_pill->setObjectName(QStringLiteral("selectedPill"));
    m_pill->setStyleSheet(
        QStringLiteral("QLabel { background: %1; border-radius: 10px; padding: 2px 10px; }")
            .arg(qcolor(withAlpha(sky, dark ? 0.25 : 0.14)).name(QColor::HexArgb)));
    TextScale::applyStyle(m_pill,
        AppTypography::caption(
            {.fontSize = 12, .fontWeight = 700, .color = StudioPalette::accent(dark)}));
    m_pill->hide();
    actions->addWidget(m_pill);
    // The buttons start with an icon only. Their tooltip, action, colour and size come from
    // setParams() in refresh(), which the constructor calls last.
    m_copy = new StudioIconButton({.iconAsset = QString::fromLatin1(IconAssets::kCopy)}, trailing);
    m_delete = new StudioIconButton({.iconAsset = QString::fromLatin1(kDeleteIcon)}, trailing);
    actions->addWidget(m_copy);
    actions->addWidget(m_delete);

    m_body = new QStackedWidget;
    m_loading = new QWidget(m_body);
    auto* loadingColumn = new QVBoxLayout(m_loading);
    loadingColumn->addStretch(1);
    loadingColumn->addWidget(new BouncingDotsLoader(m_loading), 0, Qt::AlignCenter);
    loadingColumn->addStretch(1);
    // The first page added to a stacked widget becomes the current one, so the pane starts on the
    // loader.
    m_body->addWidget(m_loading);

    m_error = new QWidget(m_body);
    auto* errorColumn = new QVBoxLayout(m_error);
    errorColumn->setSpacing(12);
    errorColumn->addStretch(1);
    errorColumn->addWidget(centred(QStringLiteral("Couldn't load transcripts"),
        AppTypography::body({.fontSize = 14, .fontWeight = 700, .color = red}), m_error));
    auto* retry = makeButton(ButtonVariant::outlined, QStringLiteral("Retry"), m_error);
    retry->setObjectName(QStringLiteral("retryTranscripts"));
    setButtonFixedHeight(retry, 36);
    retry->setMinimumWidth(110);
    retry->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Retry only invalidates the provider; the change of page comes back through the listener and
    // refresh().
    connect(retry, &QPushButton::clicked, this,
        [this] { m_container.invalidate(studioTranscriptsProvider); });
    errorColumn->addWidget(retry, 0, Qt::AlignHCenter);
    errorColumn->addStretch(1);
    m_body->addWidget(m_error);

    m_empty = new QWidget(m_body);
    auto* emptyColumn = new QVBoxLayout(m_empty);
    emptyColumn->addStretch(1);
    // Transcripts are kept only when the operator asked for it in the Live Transcript header,
    // which is off by default; say so, or a finished session seems lost.
    emptyColumn->addWidget(centred(QStringLiteral("No transcripts yet.\n\nTurn on \u201cSave "
                                                  "transcript\u201d (the save icon in the Live "
                                                  "Transcript header) during a Presenter session, "
                                                  "and it appears here when the session ends."),
        AppTypography::body({.fontSize = 14, .color = StudioPalette::mutedText(dark)}), m_empty));
    emptyColumn->addStretch(1);
    m_body->addWidget(m_empty);

    m_list = new QListView(m_body);
    // The view does not take ownership of a model or delegate set on it, so both are made its
    // children and are deleted with it.
    m_model = new StudioTranscriptsModel(m_list);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new TranscriptRow(dark, m_list));
    // The selection lives in the controller and is painted from SelectedRole. Turning the view's
    // own selection off keeps a second, differing one from arising.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setMouseTracking(true);
    m_list->setCursor(Qt::PointingHandCursor);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    m_list->viewport()->setAutoFillBackground(false);
    // The id is passed on rather than the row number, because the controller keeps its selection
    // as session ids, which stay valid when the rows change.
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        toggle(index.data(StudioTranscriptsModel::IdRole).toString());
    });
    m_body->addWidget(m_list);

    auto* card = new PanelCard({.title = QStringLiteral("Transcripts"),
                                   .trailing = trailing,
                                   .child = m_body,
                                   .isDark = dark,
                                   .headerHeight = 44},
        this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(card);

    // Listening starts only after every widget exists, because refresh() uses the stack, the
    // model, the pill and both buttons without checking them.
    m_listSubscription = container.listen(studioTranscriptsProvider, this, [this] { refresh(); });
    m_stateSubscription = container.listen(studioControllerProvider, this, [this] { refresh(); });
    // A session saved in the Presenter since this page was last shown is listed when it is
    // shown again.
    whenShownAgain(this, [this] { m_container.invalidate(studioTranscriptsProvider); });
    refresh();
}

TranscriptsPane::~TranscriptsPane() = default;

// Brings the whole pane in line with the two providers. It works from their current state alone,
// so it can run at any time and any number of times.
void TranscriptsPane::refresh()
{
    const auto& list = m_container.read(studioTranscriptsProvider).state();
    const QStringList selected
        = m_container.read(studioControllerProvider).state().selectedSessionIds;
    // Loading is tested first, so during a fetch neither an old value nor an old error is acted
    // on. The list and the empty page stay as they are, while the error page gives way to the
    // loader, which shows that Retry did something.
    if (list.isLoading()) {
        // Fetching afresh keeps what is shown until the answer is in: no flash of the loader.
        if (m_body->currentWidget() != m_list && m_body->currentWidget() != m_empty)
            m_body->setCurrentWidget(m_loading);
    } else if (list.hasError()) {
        m_body->setCurrentWidget(m_error);
    } else if (list.value().isEmpty()) {
        // The model is emptied too, so that no rows of an earlier answer remain behind the empty
        // page.
        m_model->setTranscripts({});
        m_body->setCurrentWidget(m_empty);
    } else {
        m_model->setTranscripts(list.value());
        m_body->setCurrentWidget(m_list);
    }
    // Set in every state and after the rows, so the ticks follow the controller even while a fetch
    // is running.
    m_model->setSelected(selected);
    // The count is that of the controller's ids, not of the rows ticked in the list.
    m_pill->setVisible(!selected.isEmpty());
    m_pill->setText(QString::number(selected.size()) + QStringLiteral(" selected"));
    const bool any = !selected.isEmpty();
    // With nothing selected the action is null and the tooltip says what is needed first, so both
    // change together with the selection.
    m_copy->setParams({.iconAsset = QString::fromLatin1(IconAssets::kCopy),
        .tooltip = any ? QStringLiteral("Copy selected to clipboard")
                       : QStringLiteral("Copy (select rows first)"),
        .onTap = any ? std::function<void()>([this] { copySelected(); }) : nullptr,
        .color = StudioPalette::mainText(m_dark),
        .iconSize = 16,
        .dark = m_dark});
    m_delete->setParams({.iconAsset = QString::fromLatin1(kDeleteIcon),
        .tooltip = any ? QStringLiteral("Delete selected (coming soon)")
                       : QStringLiteral("Delete (select rows first)"),
        .onTap = any ? std::function<void()>([this] {
            AppNotification::info(this, QStringLiteral("Delete is coming soon."));
        })
                     : nullptr,
        .color = red,
        .iconSize = 16,
        .dark = m_dark});
}

// Changes only the controller; the ticks, pill and buttons are updated by the listener that runs
// refresh().
void TranscriptsPane::toggle(const QString& id)
{
    StudioController& controller = m_container.read(studioControllerProvider);
    // Must be read before the toggle, which changes the list. The hint then shows when a click
    // starts a selection from nothing, and not when a second row is added or the last one is
    // cleared.
    const bool wasEmpty = controller.state().selectedSessionIds.isEmpty();
    controller.toggleSession(id);
    if (wasEmpty)
        AppNotification::info(
            this, QStringLiteral("Pick the panel on the right."), {.durationMs = 2000});
}

// Reads both providers afresh instead of the model, so it copies by the current selection whoever
// calls it.
void TranscriptsPane::copySelected()
{
    const auto& list = m_container.read(studioTranscriptsProvider).state();
    const QStringList selected
        = m_container.read(studioControllerProvider).state().selectedSessionIds;
    // Without a loaded value there is nothing to look the ids up in, so the lines stay empty.
    const QStringList lines
        = list.hasValue() ? StudioText::copyLines(list.value(), selected) : QStringList();
    // When the write reports failure no notice is shown, so the success message below stands only
    // for text that was written. Its number counts the lines copied, not the ids selected.
    if (!StudioClipboard::write(lines.join(u'\n')))
        return;
    AppNotification::success(this,
        QStringLiteral("Copied ") + QString::number(lines.size())
            + QStringLiteral(" transcript(s) to clipboard"));
}
