/*
 * Shows passage-search matches as a list beside the search field, measures and paints its rows,
 * and opens the one that is clicked. The column reads the search provider and picks one page of a
 * stack: message, spinner or results. A search change runs that choice again and refills the
 * list's model, while a change of preview verse only refills the model, to move the tint. Clicks
 * go the other way, through a coroutine that loads the chapter and then drives the verses
 * controller, so the widgets never alter search results themselves.
 */
#include "features/presenter/widgets/context_search_column.h"

#include "core/async/async.h"
#include "core/style/app_colors.h"
#include "core/style/app_theme.h"
#include "core/ui/app_spinner.h"
#include "core/ui/context_tab_parts.h"
#include "core/ui/elided_label.h"
#include "core/ui/text_scale.h"
#include "features/presenter/models/context_search_results_model.h"
#include "features/presenter/widgets/context_canvas_style.h"
#include "features/presenter/widgets/context_passage_search_input.h"
#include "features/stage/providers/stage_controller.h"
#include "features/stage/render/canvas_text_block.h"
#include "features/stage/render/kjv_formatted_text.h"
#include "features/verses/providers/passage_search.h"
#include "features/verses/providers/verses_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <cmath>

using namespace AppColors;
using namespace context_tab;

namespace {

constexpr double kRefSize = 13;

// Shared by sizeHint and paint, so the reference line is drawn at the height it was measured with.
QFont refFont(double scale)
{
    return AppTypography::label({.fontSize = kRefSize, .fontWeight = 700}).toFont(scale);
}

} // namespace

ContextSearchResultDelegate::ContextSearchResultDelegate(bool isDark, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_isDark(isDark)
{ }

// Mirrors the layout in paint: the same paddings, fonts and text width must be used in both, or
// the verse text would be cut off or leave a gap.
QSize ContextSearchResultDelegate::sizeHint(
    const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const double scale = TextScale::scaleFor(option.widget);
    // The rows span the viewport; the option's rectangle is not set while the list lays out.
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    const int width
        = view ? view->viewport()->width() : (option.rect.width() > 0 ? option.rect.width() : 300);
    // The pending row has one line and a fixed height that only follows the text scale: 36 at
    // scale 1, 45 at 1.25.
    if (index.data(ContextSearchResultsModel::pendingRole).toBool())
        return {width, int(36 * scale)};
    // The floor of 40 keeps a usable wrap width in a very narrow view: a width of 50 leaves 26
    // after the paddings, so 40 is used. Paint applies the same floor.
    const double textWidth = std::max(40, width - 2 * kPaddingH);
    const QFontMetricsF ref(refFont(scale));
    // Measured without the highlight words that paint passes, so the height holds as long as
    // highlighting leaves the line breaks alone.
    KjvFormattedText text(index.data(ContextSearchResultsModel::textRole).toString(),
        canvasStyle(AppTypography::verseText(), scale, textColor(m_isDark)));
    const double h = kPaddingV + ref.height() + 2 + text.layout(textWidth).height() + kPaddingV;
    // Rounded up, plus one pixel for the divider on the row's last line. With a reference 17 high
    // and text 40.2 high, the sum is 8 + 17 + 2 + 40.2 + 8 = 75.2, giving a row of 77.
    return {width, int(std::ceil(h)) + 1};
}

void ContextSearchResultDelegate::paint(
    QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const double scale = TextScale::scaleFor(option.widget);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect r = option.rect;
    if (index.data(ContextSearchResultsModel::pendingRole).toBool()) {
        painter->setPen(qcolor(mutedColor(m_isDark)));
        painter->setFont(AppTypography::caption().toFont(scale));
        // Leaves room for the ring: it covers 12 to 26 from the row's left edge, and the text
        // starts at 34, a gap of 8.
        const QRect textRect = r.adjusted(kPaddingH + 22, 0, -kPaddingH, 0);
        painter->drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
            QString::fromUtf8(ContextSearchResultsModel::kPendingText));
        // The kit's ring at rest: the row repaints only when the list changes.
        AppSpinner::paintRing(
            *painter, QRectF(r.left() + kPaddingH, r.center().y() - 7, 14, 14), sky, 2, 0);
        painter->restore();
        return;
    }
    const bool current = index.data(ContextSearchResultsModel::currentRole).toBool();
    // Drawn first so that the divider and the text lie over the tint. The half-pixel insets put
    // the one-pixel outline on whole pixels, which keeps it sharp under antialiasing.
    if (current) {
        painter->setPen(QPen(qcolor(accentBorder(m_isDark)), 1));
        painter->setBrush(qcolor(accentFill(m_isDark)));
        painter->drawRoundedRect(QRectF(r).adjusted(2.5, 1.5, -2.5, -1.5), 6, 6);
    }
    // The divider under every row.
    painter->fillRect(QRect(r.left(), r.bottom(), r.width(), 1), qcolor(dividerColor(m_isDark)));
    const QFont ref = refFont(scale);
    const QFontMetricsF refMetrics(ref);
    painter->setFont(ref);
    painter->setPen(qcolor(textColor(m_isDark)));
    const QRectF refRect(
        r.left() + kPaddingH, r.top() + kPaddingV, r.width() - 2 * kPaddingH, refMetrics.height());
    // A long reference is elided rather than wrapped, because sizeHint reserves a single line for
    // it.
    painter->drawText(refRect, Qt::AlignLeft | Qt::AlignVCenter,
        refMetrics.elidedText(index.data(ContextSearchResultsModel::displayRefRole).toString(),
            Qt::ElideRight, refRect.width()));
    // The cast gives null when the index belongs to another model type, such as a proxy; the text
    // is then drawn without highlights.
    const auto* model = qobject_cast<const ContextSearchResultsModel*>(index.model());
    KjvFormattedText text(index.data(ContextSearchResultsModel::textRole).toString(),
        canvasStyle(AppTypography::verseText(), scale, textColor(m_isDark)), Qt::AlignLeft, true,
        model ? model->highlightWords() : QStringList());
    const CanvasTextBlock block = text.layout(std::max(40.0, double(r.width() - 2 * kPaddingH)));
    block.paintPlain(*painter, QPointF(r.left() + kPaddingH, refRect.bottom() + 2));
    painter->restore();
}

ContextSearchResults::ContextSearchResults(
    ProviderContainer& container, bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_isDark(isDark)
    , m_model(new ContextSearchResultsModel(this))
{
    setObjectName(QStringLiteral("contextSearchResults"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* headerRow = new QWidget(this);
    headerRow->setObjectName(QStringLiteral("resultsHeader"));
    auto* row = new QHBoxLayout(headerRow);
    row->setContentsMargins(12, 6, 6, 6);
    m_header = new ElidedLabel(QString(), headerRow);
    TextScale::applyStyle(m_header, AppTypography::caption().withColor(mutedColor(isDark)));
    row->addWidget(m_header, 1);
    // The button only clears the provider's search; the column changes its page when its own
    // listener hears of it. The container is captured by reference and must outlive the button.
    auto* close = new ContextIconButton(
        QStringLiteral("assets/images/icons/mingcute--close-line.svg"), 16, 24, mutedColor(isDark),
        QStringLiteral("Back to verses"),
        [&container] { container.read(passageSearchProvider).clear(); }, headerRow);
    close->setObjectName(QStringLiteral("resultsClose"));
    row->addWidget(close);
    layout->addWidget(headerRow);
    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette pal = divider->palette();
    pal.setColor(QPalette::Window, qcolor(dividerColor(isDark)));
    divider->setPalette(pal);
    layout->addWidget(divider);

    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("resultsList"));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A scroll bar that appears once the list is long would narrow the rows after their heights
    // were measured, and a wrapped line would spill into the next match.
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Row heights depend on the viewport width through wrapping, so a resize has to lay the rows
    // out again.
    m_list->setResizeMode(QListView::Adjust);
    // The tint comes from the model's current role, which follows the preview, and not from a Qt
    // selection.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setMouseTracking(true);
    // Lets the card colour painted by the column show through behind the rows.
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    m_list->setModel(m_model);
    // The view does not take ownership of a delegate; the parent argument is what frees it.
    m_list->setItemDelegate(new ContextSearchResultDelegate(isDark, m_list));
    layout->addWidget(m_list, 1);
    // A double click emits clicked too, so the match is first opened in preview and then opened
    // again to go live.
    connect(m_list, &QListView::clicked, this,
        [this](const QModelIndex& index) { openMatch(index.row(), false); });
    connect(m_list, &QListView::doubleClicked, this,
        [this](const QModelIndex& index) { openMatch(index.row(), true); });
}

// The count is read after setState so that the header matches the new rows. A missing last query
// is passed on as an empty string.
void ContextSearchResults::refresh()
{
    const PassageSearchState& s = m_container.read(passageSearchProvider).state();
    m_model->setState(s, m_container.read(stageControllerProvider).state().preview.verse);
    const int count = int(m_model->matches().size());
    m_header->setText(contextResultsHeader(count, s.lastQuery.value_or(QString())));
}

void ContextSearchResults::openMatch(int row, bool live)
{
    // Ignores rows with no match behind them: with five matches, rows 0 to 4 open and row 5 does
    // nothing.
    if (row < 0 || row >= m_model->matches().size())
        return;
    // Copied because the model can be refilled while the chapter loads.
    const PassageMatch match = m_model->matches().at(row);
    ProviderContainer* container = &m_container;
    // The values go in as parameters, which a coroutine copies into its frame; captures would be
    // lost with the temporary lambda. The widget is not used inside, so it may be destroyed during
    // the load, but the container must live on.
    launch(
        [](ProviderContainer* container, PassageMatch match, bool live) -> QCoro::Task<void> {
            // The chapter has to be loaded before its verse can be scrolled to and staged, hence
            // the wait.
            co_await container->read(versesControllerProvider)
                .loadChapter(match.book, match.chapter);
            VersesController& verses = container->read(versesControllerProvider);
            verses.scrollToVerse(match.verseStart);
            verses.sendToPreview(match.verseStart);
            if (live)
                verses.sendToLive(match.verseStart);
        }(container, match, live),
        QStringLiteral("context-results"));
}

ContextSearchColumn::ContextSearchColumn(ProviderContainer& container, bool isDark,
    std::function<void()> collapse, std::function<void()> reveal, QWidget* shortcutAnchor,
    QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_isDark(isDark)
{
    setObjectName(QStringLiteral("contextSearchColumn"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* strip = new ContextHeaderStrip(isDark, this);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(4, 4, 8, 4);
    row->setSpacing(4);
    auto* collapseButton
        = new ContextIconButton(QStringLiteral("assets/images/icons/mingcute--left-line.svg"), 18,
            24, mutedColor(isDark), QStringLiteral("Collapse search"), std::move(collapse), strip);
    collapseButton->setObjectName(QStringLiteral("collapseSearch"));
    row->addWidget(collapseButton);
    m_input = new ContextPassageSearchInput(container, std::move(reveal), shortcutAnchor, strip);
    row->addWidget(m_input, 1);
    layout->addWidget(strip);

    auto* body = new QWidget(this);
    m_stack = new QStackedLayout(body);
    auto* spinnerBox = new QWidget(body);
    auto* spinnerLayout = new QVBoxLayout(spinnerBox);
    m_spinner = new AppSpinner(22, sky, 2, spinnerBox);
    spinnerLayout->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_message = new QLabel(body);
    m_message->setObjectName(QStringLiteral("searchMessage"));
    m_message->setWordWrap(true);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setMargin(16);
    TextScale::applyStyle(
        m_message, AppTypography::body({.fontSize = 13}).withColor(mutedColor(isDark)));
    m_results = new ContextSearchResults(container, isDark, body);
    m_stack->addWidget(m_message);
    m_stack->addWidget(spinnerBox);
    m_stack->addWidget(m_results);
    layout->addWidget(body, 1);

    m_searchSub = container.listen(passageSearchProvider, this, [this] { refresh(); });
    // The current match follows the preview.
    m_stageSub = container.listen(
        stageControllerProvider, this, [this](const StageState& a, const StageState& b) {
            if (a.preview.verse != b.preview.verse)
                m_results->refresh();
        });
    // Sets the first page from the state already present. It needs the stack and all its pages, so
    // it comes last.
    refresh();
}

// Picks the page by priority: results, then loading, then error, then the hint. A search that is
// loading and still carries an error but has no results shows the spinner.
void ContextSearchColumn::refresh()
{
    const PassageSearchState& s = m_container.read(passageSearchProvider).state();
    if (s.hasResults()) {
        // Results already shown stay while a new search loads.
        m_body = Body::results;
        m_results->refresh();
        m_stack->setCurrentWidget(m_results);
    } else if (s.loading) {
        m_body = Body::spinner;
        // The page in the stack is the box around the spinner, not the spinner itself.
        m_stack->setCurrentWidget(m_spinner->parentWidget());
    } else if (s.error) {
        m_body = Body::error;
        m_message->setText(*s.error);
        m_stack->setCurrentWidget(m_message);
    } else {
        m_body = Body::hint;
        m_message->setText(QString::fromLatin1(kHint));
        m_stack->setCurrentWidget(m_message);
    }
    // Refills the hidden list as well, so that it does not keep matches from an earlier search.
    // The results branch has already done this.
    if (m_body != Body::results)
        m_results->refresh();
}

// Returns the last message set, even while the spinner or the results are showing, so check body()
// before relying on it.
QString ContextSearchColumn::bodyText() const
{
    return m_message->text();
}

void ContextSearchColumn::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), qcolor(AppTheme::forBrightness(m_isDark).card.color));
}
