/*
 * Shows the study material for the selected transcripts and keeps it in step with the studio
 * controller. A change of state leads to refresh, which takes a StudioPanelView snapshot and
 * rebuilds the body only when it differs from the last one. Finished items become rich text
 * through CardHtml inside copyable cards. Quotes and application points share one tab whose two
 * columns sit side by side or stacked by width; the other tabs build on StudioSinglePanelTab and
 * must call start from their own constructors. Buttons just set the controller to work, and what
 * it makes of that returns through refresh.
 */
#include "features/studio/widgets/studio_tabs.h"

#include "core/async/async.h"
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/resize_grips.h"
#include "core/ui/text_scale.h"
#include "features/stage/render/kjv_formatted_text.h"
#include "features/studio/models/studio_page_layout.h"
#include "features/studio/models/studio_text.h"
#include "features/studio/providers/studio_controller.h"
#include "features/studio/providers/studio_layout.h"
#include "features/studio/widgets/studio_controls.h"
#include "features/studio/widgets/studio_palette.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <functional>
#include <utility>

using namespace AppColors;
namespace Layout = StudioPageLayout;

namespace {

QString cssColor(QRgb color)
{
    // name() writes #RRGGBB and drops the alpha, so this suits opaque colours. The translucent
    // badge fill further down asks for HexArgb instead.
    return qcolor(color).name();
}

// The rich text of the studio's cards; sizes follow the window's text scale.
class CardHtml {
public:
    // The scale is read once, so all paragraphs of one card are sized alike. At a scale of 1.1 a
    // 13 px size gives 14.3 and is written as 14px.
    explicit CardHtml(bool dark)
        : m_dark(dark)
        , m_scale(TextScale::instance().windowScale())
    { }

    // Whole pixels: the rich-text reader ignores a fractional size.
    QString px(double size) const { return QString::number(qRound(size * m_scale)) + "px"; }

    void heading(const QString& text)
    {
        // The four strings go in with a single arg call, which fills the places in one pass; a
        // percent sign and digit in the text are therefore not taken for a placeholder. The text
        // is escaped, so its angle brackets and ampersands show as written.
        m_html += QStringLiteral("<p style=\"margin:0; font-family:'%1'; font-size:%2; "
                                 "font-weight:700; color:%3;\">%4</p>")
                      .arg(QString::fromLatin1(AppTypography::kBaloo2), px(20),
                          cssColor(StudioPalette::mainText(m_dark)), text.toHtmlEscaped());
    }
    void section(const QString& label, double above)
    {
        // The margin above goes in as given, while the font size passes through px() and follows
        // the text scale. The label is in the last arg call, so nothing replaces placeholders
        // inside it.
        m_html += QStringLiteral("<p style=\"margin-top:%1px; margin-bottom:2px; font-size:%2; "
                                 "font-weight:800; color:%3;\">%4</p>")
                      .arg(above)
                      .arg(px(11), cssColor(StudioPalette::accent(m_dark)), label.toHtmlEscaped());
    }
    // The defaults are plain body text with no indent. Callers name just the fields that differ.
    struct Para {
        double above = 0;
        double indent = 0;
        int weight = 400;
        bool muted = false;
        bool accent = false;
        double size = 14;
    };
    // Takes finished markup, so plain text has to be escaped first, as text() does. The markup
    // goes in with the last arg call, and a "%3" inside it stays as it is.
    void para(const QString& innerHtml, const Para& p)
    {
        // Accent wins over muted when both are set.
        const QRgb color = p.accent ? StudioPalette::accent(m_dark)
            : p.muted               ? StudioPalette::mutedText(m_dark)
                                    : StudioPalette::mainText(m_dark);
        m_html += QStringLiteral("<p style=\"margin-top:%1px; margin-bottom:0; margin-left:%2px; "
                                 "font-size:%3; font-weight:%4; color:%5; line-height:135%;\">"
                                 "%6</p>")
                      .arg(p.above)
                      .arg(p.indent)
                      .arg(px(p.size))
                      .arg(p.weight)
                      .arg(cssColor(color), innerHtml);
    }
    void text(const QString& plain, const Para& p) { para(plain.toHtmlEscaped(), p); }
    // A King James text: brackets gone, their words in italics, LORD and GOD in small capitals.
    static QString kjv(const QString& text)
    {
        QString html;
        // Each run is escaped separately and wrapped in tags of its own, so the tags themselves
        // are never escaped.
        for (const KjvRun& run : KjvText::buildRuns(text, true, {})) {
            QString part = run.text.toHtmlEscaped();
            // Small capitals are drawn from lower-case letters; without toLower the capitals would
            // stay at full size.
            if (run.smallCaps)
                part = QStringLiteral("<span style=\"font-variant:small-caps;\">%1</span>")
                           .arg(run.text.toLower().toHtmlEscaped());
            // Wraps the part as already built, so a run can be in italics and small capitals at
            // once.
            if (run.italic)
                part = QStringLiteral("<i>") + part + QStringLiteral("</i>");
            html += part;
        }
        return html;
    }
    // A verse: its reference with " KJV" in accent, then its text in the muted colour.
    void verse(const StudioContentItem& item, double indent, double above, bool kjvSuffix)
    {
        // An item with neither reference nor text adds nothing at all.
        if (item.hasRef())
            para((*item.ref + (kjvSuffix ? QStringLiteral(" KJV") : QString())).toHtmlEscaped(),
                {.above = above, .indent = indent, .weight = 700, .accent = true, .size = 12});
        // The gap above belongs to whichever paragraph comes first: with above = 4 and a
        // reference, the reference gets 4 and the text 0; without a reference the text gets the 4.
        // The text is muted together with the " KJV" suffix and keeps the main colour without it.
        if (!item.text.isEmpty())
            para(kjv(item.text),
                {.above = item.hasRef() ? 0 : above, .indent = indent, .muted = kjvSuffix});
    }
    QString html() const { return m_html; }
    bool isEmpty() const { return m_html.isEmpty(); }

private:
    bool m_dark;
    double m_scale;
    QString m_html;
};

QLabel* selectableHtml(const QString& html, bool dark, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // The format is set outright, so the label does not guess from the content whether it is
    // markup.
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    TextScale::applyStyle(
        label, AppTypography::body({.fontSize = 14, .color = StudioPalette::mainText(dark)}));
    label->setText(html);
    return label;
}

QScrollArea* scrollArea(QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    // The content is kept as wide as the viewport, so its wrapped text and cards reflow on a
    // resize. With that no horizontal scroll bar is needed.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The pane's own fill shows through the area, its viewport and the content.
    scroll->setStyleSheet(
        QStringLiteral("QScrollArea { background: transparent; border: none; }"
                       "QScrollArea > QWidget#qt_scrollarea_viewport { background: transparent; }"
                       "QScrollArea > QWidget > QWidget { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    return scroll;
}

QWidget* transparentContent(QWidget* parent)
{
    auto* content = new QWidget(parent);
    content->setAutoFillBackground(false);
    return content;
}

// Cards side by side, wrapping: each 400 px wide from a content width of 440, else as wide as
// the content; 12 px between and below them.
class CardFlowLayout : public QLayout {
public:
    explicit CardFlowLayout(QWidget* parent)
        : QLayout(parent)
    {
        setContentsMargins(0, 0, 0, 0);
    }
    ~CardFlowLayout() override
    {
        // A layout owns its items, and QLayout does not delete them for a subclass. takeAt gives
        // null once the list is empty, which ends the loop. The widgets themselves belong to their
        // parent widget.
        while (QLayoutItem* item = takeAt(0))
            delete item;
    }
    void addItem(QLayoutItem* item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    // value() returns null past the end, which is how Qt's walk over a layout's items knows to
    // stop.
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override
    {
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    // The measuring pass and the placing pass share arrange, so the height asked for is the height
    // used.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }
    // A nominal size, one card wide; the real height comes from heightForWidth.
    QSize sizeHint() const override { return {int(Layout::kDayCardWidth), 100}; }
    QSize minimumSize() const override { return {0, 0}; }

private:
    int arrange(const QRect& rect, bool apply) const
    {
        constexpr int kGap = 12;
        // All cards get the same width, computed from the width of the whole flow.
        const int cardWidth = int(Layout::dayCardWidth(rect.width()));
        int x = rect.x();
        int y = rect.y();
        int lineHeight = 0;
        for (QLayoutItem* item : m_items) {
            // The height is asked for at the card's width, since its text wraps; an item whose
            // height does not depend on its width gives its hint.
            const int height = item->hasHeightForWidth() ? item->heightForWidth(cardWidth)
                                                         : item->sizeHint().height();
            // The first card of a row stays even when it is too wide. QRect::right() is one less
            // than left plus width, hence the + 1. With cards of 400 in a width of 812 the second
            // ends at 412 + 400 = 812 and still fits; at 811 it wraps.
            if (x > rect.x() && x + cardWidth > rect.right() + 1) {
                x = rect.x();
                y += lineHeight + kGap;
                lineHeight = 0;
            }
            if (apply)
                item->setGeometry(QRect(x, y, cardWidth, height));
            x += cardWidth + kGap;
            // A row is as high as its tallest card, and the next row starts below that.
            lineHeight = std::max(lineHeight, height);
        }
        // The 12 px gap is also kept below the last row: one row with cards of 200 and 150 gives
        // 212. An empty flow takes no height. Subtracting rect.y() makes the result a height and
        // not a position.
        return m_items.isEmpty() ? 0 : y + lineHeight + kGap - rect.y();
    }

    QList<QLayoutItem*> m_items;
};

QWidget* skeletons(const QList<int>& lines, bool dark, QWidget* parent)
{
    auto* box = transparentContent(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    // One card per entry, with the entry as its number of bars: {3, 3, 3} makes three cards of
    // three bars.
    for (const int count : lines)
        column->addWidget(new StudioSkeletonCard(dark, count, box));
    return box;
}

QString panelLabel(StudioPanel panel)
{
    // Meant for the two columns of the quotes tab; a panel other than quotes gets the application
    // label.
    return panel == StudioPanel::quotes ? QStringLiteral("Quotes")
                                        : QStringLiteral("Application points");
}

QString disclaimerFor(StudioPanel panel)
{
    return StudioText::disclaimer(panel).screen();
}

// A generated card under the paragraph that says what it was made from.
QWidget* withDisclaimer(
    const QString& text, const std::function<QWidget*(QWidget*)>& card, bool dark, QWidget* parent)
{
    auto* box = transparentContent(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new StudioDisclaimer(dark, text, box));
    column->addSpacing(8);
    // The card is built here, before the function returns, so a caller's lambda may capture its
    // locals by reference. The box is handed over to be the card's parent.
    column->addWidget(card(box));
    return box;
}

StudioController& controllerOf(ProviderContainer& container)
{
    return container.read(studioControllerProvider);
}

void generateIn(ProviderContainer& container, StudioPanel panel)
{
    // The outcome is not awaited here. It reaches the screen when the controller's state changes
    // and the listeners refresh.
    launch(controllerOf(container).generate(panel));
}

// The round sky badge with the day's number.
class DayBadge : public QWidget {
public:
    DayBadge(int day, QWidget* parent)
        : QWidget(parent)
        , m_day(day)
    {
        setFixedSize(24, 24);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(qcolor(StudioPalette::kDayBadge));
        painter.drawEllipse(QRectF(rect()));
        painter.setPen(qcolor(white));
        painter.setFont(AppTypography::label({.fontSize = 12, .fontWeight = 800})
                            .toFont(TextScale::scaleFor(this)));
        painter.drawText(rect(), Qt::AlignCenter, QString::number(m_day));
    }

private:
    int m_day;
};

} // namespace

// ---- StudioPanelView ----------------------------------------------------------------------

StudioPanelView StudioPanelView::of(const StudioController& controller, StudioPanel panel)
{
    StudioPanelView view;
    // Filled in for the devotional alone, so a change of length does not make the views of other
    // panels differ and rebuild. It comes before the early returns because the Length selector is
    // shown in the other cases too.
    if (panel == StudioPanel::devotional)
        view.devoDays = controller.state().devoDays;
    // The tests run from strongest to weakest: an empty selection hides everything else, a running
    // generation hides an earlier error or result, and an error hides a result.
    if (controller.state().selectedSessionIds.isEmpty())
        return view;
    if (controller.isInFlight(panel)) {
        view.kind = Case::inFlight;
        return view;
    }
    if (const std::optional<QString> error = controller.errorFor(panel)) {
        view.kind = Case::failed;
        view.error = *error;
        return view;
    }
    view.generation = controller.generationFor(panel);
    // A generation that is missing or not complete leads back to the prompt. Complete therefore
    // guarantees a generation, and the code that builds the finished cards reads the pointer on
    // the strength of that.
    view.kind = view.generation && view.generation->isComplete() ? Case::complete : Case::prompt;
    return view;
}

// ---- Cards --------------------------------------------------------------------------------

StudioDayCard::StudioDayCard(
    int day, const QList<StudioContentItem>& items, bool dark, QWidget* parent)
    : StudioCard({.dark = dark,
                     .copyText = [day, items] { return StudioText::dayCopyText(day, items); },
                     .copyTooltip = QStringLiteral("Copy day")},
        parent)
{
    // The copy text is made from the items at the time of copying, out of the lambda's own copy of
    // them, so it does not depend on the caller's list.
    auto* head = new QHBoxLayout;
    head->setSpacing(8);
    // Aligned to the top, so the badge stays beside the first line when the title wraps.
    head->addWidget(new DayBadge(day, this), 0, Qt::AlignTop);
    auto* title = new QLabel(StudioText::dayTitle(day, items), this);
    title->setTextFormat(Qt::PlainText);
    title->setWordWrap(true);
    title->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    TextScale::applyStyle(title,
        AppTypography::label(
            {.fontSize = 15, .fontWeight = 700, .color = StudioPalette::mainText(dark)}));
    head->addWidget(title, 1);
    content()->addLayout(head);

    CardHtml html(dark);
    for (const StudioContentItem& item : items) {
        // The title already stands in the head, and further reading is gathered below, after the
        // other sections.
        if (item.kind == u"title" || item.kind == u"further_reading")
            continue;
        if (item.kind == u"key_verse") {
            // Without a reference and a text there would be a section label with nothing under it.
            if (!item.hasRef() && item.text.isEmpty())
                continue;
            html.section(StudioText::daySectionLabel(item.kind), 10);
            html.verse(item, 0, 0, false);
        } else if (!item.text.isEmpty()) {
            html.section(StudioText::daySectionLabel(item.kind), 10);
            html.text(item.text, {});
        }
    }
    // Collected before anything is written, so the heading appears just when there is a reading
    // with a reference. It also puts the readings last, wherever they stood among the items.
    QList<StudioContentItem> reading;
    for (const StudioContentItem& item : items) {
        if (item.kind == u"further_reading" && item.hasRef())
            reading.append(item);
    }
    if (!reading.isEmpty()) {
        html.section(QStringLiteral("FURTHER READING"), 10);
        for (const StudioContentItem& item : reading) {
            html.text(*item.ref, {.above = 2, .weight = 700, .accent = true, .size = 13});
            if (!item.text.isEmpty())
                html.text(item.text, {.muted = true, .size = 13});
        }
    }
    m_html = html.html();
    // A day with nothing but a title gets no text label and shows its head alone.
    if (!m_html.isEmpty())
        content()->addWidget(selectableHtml(m_html, dark, this));
}

SummaryCard::SummaryCard(const StudioGeneration& generation, bool dark, QWidget* parent)
    : StudioCard({.dark = dark,
                     .copyText = [generation] { return StudioText::summaryCopyText(generation); },
                     .copyTooltip = QStringLiteral("Copy summary")},
        parent)
{
    CardHtml html(dark);
    // Title, key scripture and recap are single by design of the card: the first item of the kind
    // is shown and further ones are passed over.
    const QList<StudioContentItem> titles = generation.itemsOfKind(u"title");
    if (!titles.isEmpty())
        html.heading(titles.first().text);
    const QList<StudioContentItem> scriptures = generation.itemsOfKind(u"key_scripture");
    if (!scriptures.isEmpty()) {
        html.section(QStringLiteral("KEY SCRIPTURE"), 10);
        html.verse(scriptures.first(), 0, 0, false);
    }
    const QList<StudioContentItem> recaps = generation.itemsOfKind(u"summary");
    if (!recaps.isEmpty()) {
        html.section(QStringLiteral("RECAP"), 10);
        html.text(recaps.first().text, {});
    }
    // The heading depends on there being numbered points, so the lines below it are never written
    // without one.
    if (!StudioText::numberedGroups(generation, QStringLiteral("point:")).empty()) {
        html.section(QStringLiteral("MAIN POINTS"), 10);
        for (const StudioText::NumberedEntry& entry : StudioText::summaryEntries(generation)) {
            const QString line = entry.label + u' ' + entry.item.text;
            // The top level is bold with 8 px above; the next is indented by 14 px; deeper ones by
            // 28 px, with depth 2 muted as well.
            const CardHtml::Para style = entry.depth == 0
                ? CardHtml::Para {.above = 8, .weight = 700}
                : CardHtml::Para {.above = 4,
                    .indent = entry.depth == 1 ? 14.0 : 28.0,
                    .weight = 500,
                    .muted = entry.depth == 2};
            html.text(line, style);
            // A reference goes on a line of its own under its entry, at the same indent.
            if (entry.item.hasRef())
                html.text(*entry.item.ref,
                    {.indent = style.indent, .weight = 700, .accent = true, .size = 12});
        }
    }
    m_html = html.html();
    // With none of these kinds present, a 16 px spacer stands in for the text and keeps the card
    // from having no content at all.
    if (!m_html.isEmpty())
        content()->addWidget(selectableHtml(m_html, dark, this));
    else
        content()->addSpacing(16);
}

StudyCard::StudyCard(const StudioGeneration& generation, bool dark, QWidget* parent)
    : StudioCard({.dark = dark,
                     .copyText = [generation] { return StudioText::studyCopyText(generation); },
                     .copyTooltip = QStringLiteral("Copy study")},
        parent)
{
    // The outline sorts the items into the parts of a meeting, and the order of the blocks below
    // is the order on the card. A part without items leaves out its heading too.
    const StudioText::StudyOutline outline = StudioText::studyOutline(generation);
    CardHtml html(dark);
    if (outline.title)
        html.heading(outline.title->text);
    if (!outline.aims.isEmpty()) {
        html.section(QStringLiteral("AIM OF THE FELLOWSHIP MEETING"), 12);
        // The number is the aim's place in the list, counted from 1.
        for (qsizetype i = 0; i < outline.aims.size(); ++i)
            html.text(QString::number(i + 1) + QStringLiteral(". ") + outline.aims[i].text, {});
    }
    if (!outline.opening.isEmpty()) {
        html.section(QStringLiteral("PRAY TO BEGIN"), 12);
        for (const StudioContentItem& item : outline.opening) {
            // Opening and salvation mix verses with plain lines: a verse gets its reference and "
            // KJV", the rest is shown as text.
            if (item.kind == u"verse")
                html.verse(item, 0, 4, true);
            else
                html.text(item.text, {.above = 4});
        }
    }
    if (outline.hasTeaching) {
        html.section(QStringLiteral("TEACHING"), 12);
        for (const StudioText::DevotionalDay& group : outline.teaching) {
            // Starts again for each main group, so the sub points of every group begin at "a".
            int letters = 0;
            for (const StudioContentItem& item : group.items) {
                if (item.kind == u"main_point") {
                    html.text(QString::number(group.number) + QStringLiteral(". ") + item.text,
                        {.above = 10, .weight = 700});
                } else if (item.kind == u"sub_point") {
                    // 97 is the code of "a": the first sub point is "a. ", the third "c. ". The
                    // counter goes up after the line is written.
                    html.text(
                        QString(QChar(char16_t(97 + letters))) + QStringLiteral(". ") + item.text,
                        {.above = 6, .indent = 14});
                    ++letters;
                } else {
                    // Other kinds are laid out as verses. One that follows a sub point is indented
                    // by 14 px to sit under it; one before the first sub point belongs to the main
                    // point and stays at the left.
                    html.verse(item, letters > 0 ? 14 : 0, 4, true);
                }
            }
        }
    }
    if (!outline.discussion.isEmpty()) {
        html.section(QStringLiteral("DISCUSSION"), 12);
        for (const StudioContentItem& item : outline.discussion)
            html.text(QStringLiteral("- ") + item.text, {.above = 2});
    }
    if (!outline.prayerPoints.isEmpty()) {
        html.section(QStringLiteral("PRAYER POINTS"), 12);
        for (const StudioContentItem& item : outline.prayerPoints) {
            // Verses are indented by 14 px here, which sets them under the dashed prayer points.
            if (item.kind == u"verse")
                html.verse(item, 14, 4, true);
            else
                html.text(QStringLiteral("- ") + item.text, {.above = 6});
        }
    }
    if (!outline.salvation.isEmpty()) {
        html.section(QStringLiteral("CALL TO SALVATION"), 12);
        for (const StudioContentItem& item : outline.salvation) {
            if (item.kind == u"verse")
                html.verse(item, 0, 4, true);
            else
                html.text(item.text, {.above = 4});
        }
    }
    m_html = html.html();
    if (!m_html.isEmpty())
        content()->addWidget(selectableHtml(m_html, dark, this));
    else
        content()->addSpacing(16);
}

// ---- QuotesApplicationTab -----------------------------------------------------------------

// One column: its head (label and count) and its body, which follows the panel's view.
class QuotesApplicationTab::Column : public QWidget {
public:
    // With scrolling the column has a scroll area of its own, as it needs when it stands beside
    // the other one. Without it the body lies straight in the column and the tab's common scroll
    // area moves both.
    Column(
        ProviderContainer& container, StudioPanel panel, bool dark, bool scrolling, QWidget* parent)
        : QWidget(parent)
        , m_container(container)
        , m_panel(panel)
        , m_dark(dark)
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        m_head = new QWidget(this);
        m_head->setFixedHeight(44);
        auto* headRow = new QHBoxLayout(m_head);
        // The 1 px at the bottom keeps the labels off the line that paintEvent draws there.
        headRow->setContentsMargins(16, 0, 12, 1);
        m_title = new QLabel(panelLabel(panel), m_head);
        m_title->setTextFormat(Qt::PlainText);
        m_title->setMinimumWidth(0);
        // Ignoring the title's own width lets it shrink in a narrow column, so the count beside it
        // keeps its room.
        m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        TextScale::applyStyle(
            m_title, AppTypography::heading(16, {.color = StudioPalette::mainText(dark)}));
        headRow->addWidget(m_title, 1);
        m_count = new QLabel(m_head);
        m_count->setStyleSheet(
            QStringLiteral("QLabel { background: %1; border-radius: 10px; padding: 2px 10px; }")
                .arg(qcolor(withAlpha(sky, dark ? 0.25 : 0.14)).name(QColor::HexArgb)));
        TextScale::applyStyle(m_count,
            AppTypography::caption(
                {.fontSize = 12, .fontWeight = 700, .color = StudioPalette::accent(dark)}));
        m_count->hide();
        headRow->addWidget(m_count, 0, Qt::AlignVCenter);
        column->addWidget(m_head);

        m_bodyHost = transparentContent(this);
        m_bodyColumn = new QVBoxLayout(m_bodyHost);
        m_bodyColumn->setContentsMargins(16, 16, 16, 16);
        m_bodyColumn->setSpacing(0);
        if (scrolling) {
            auto* scroll = scrollArea(this);
            scroll->setWidget(m_bodyHost);
            column->addWidget(scroll, 1);
        } else {
            column->addWidget(m_bodyHost);
        }
    }

    QWidget* body() const { return m_body; }

    void refresh()
    {
        // The view is taken fresh from the controller; the column stores just the last one it has
        // built.
        const StudioPanelView view = StudioPanelView::of(controllerOf(m_container), m_panel);
        const bool counted
            = view.kind == StudioPanelView::Case::complete && !view.generation->items.isEmpty();
        // The count is set before the early return below. An empty result shows no count, since
        // the body then says that nothing was found.
        m_count->setVisible(counted);
        if (counted)
            m_count->setText(QString::number(view.generation->items.size()) + " found");
        // An unchanged view keeps the present body, and with it the scroll position, the text
        // selections and the cards already built. The controller may notify for reasons that do
        // not touch this panel.
        if (m_body && view == m_view)
            return;
        m_view = view;
        // The old body goes with deleteLater because the change may have been started by a button
        // inside it, whose click is still being handled. It is hidden at once so that it does not
        // show beside the new one.
        if (m_body) {
            m_body->hide();
            m_body->deleteLater();
        }
        m_body = build(view);
        m_bodyColumn->addWidget(m_body);
        m_bodyColumn->addStretch(1);
        m_body->show();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRect head = m_head->geometry();
        painter.fillRect(head, qcolor(subheaderBg(m_dark)));
        // bottom() is the last row inside the head: with a height of 44 from the top the line is
        // drawn at y = 43.
        painter.fillRect(QRect(head.left(), head.bottom(), head.width(), 1),
            qcolor(StudioPalette::cardBorder(m_dark)));
    }

private:
    QWidget* build(const StudioPanelView& view)
    {
        // Drop the old body's stretch so the new body sits at the top.
        while (m_bodyColumn->count() > 0) {
            // Deleting a layout item leaves its widget alone, so the old body is not deleted
            // twice; it is already waiting for deleteLater.
            QLayoutItem* item = m_bodyColumn->takeAt(0);
            delete item;
        }
        const QString label = panelLabel(m_panel);
        switch (view.kind) {
        case StudioPanelView::Case::nothingSelected:
            return new StudioEmptyState(m_dark, QStringLiteral("Nothing selected"),
                QStringLiteral("Tick a transcript on the left."), nullptr, m_bodyHost);
        case StudioPanelView::Case::inFlight:
            return skeletons({3, 3, 3}, m_dark, m_bodyHost);
        case StudioPanelView::Case::failed:
            // The handlers capture this column. The body is a child of the column's host widget
            // and so cannot outlive it.
            return new StudioErrorState(
                m_dark, view.error, [this] { generateIn(m_container, m_panel); }, m_bodyHost);
        case StudioPanelView::Case::prompt:
            return new StudioEmptyState(m_dark, label + QStringLiteral(" not yet"),
                QStringLiteral("Generate to see them here."),
                new StudioGenerateButton(
                    QStringLiteral("Generate ") + label,
                    [this] { generateIn(m_container, m_panel); }, false),
                m_bodyHost);
        case StudioPanelView::Case::complete:
            break;
        }
        // Complete with no items is a result of its own and is told apart from a prompt: it
        // suggests another selection and offers no button.
        if (view.generation->items.isEmpty())
            return new StudioEmptyState(m_dark, QStringLiteral("No ") + label + " found",
                QStringLiteral("Try a different selection."), nullptr, m_bodyHost);
        // One text per item in the same order, so the list's length matches the count in the head.
        QStringList texts;
        texts.reserve(view.generation->items.size());
        for (const StudioContentItem& item : view.generation->items)
            texts.append(item.text);
        auto* list = new StudioItemList(std::move(texts), m_dark,
            new StudioDisclaimer(m_dark, disclaimerFor(m_panel)), m_bodyHost);
        list->setAutoFillBackground(false);
        return list;
    }

    ProviderContainer& m_container;
    StudioPanel m_panel;
    bool m_dark;
    QWidget* m_head;
    QLabel* m_title;
    QLabel* m_count;
    QWidget* m_bodyHost;
    QVBoxLayout* m_bodyColumn;
    QWidget* m_body = nullptr;
    StudioPanelView m_view;
};

// Until the columns exist, refresh and relayout return at once, so a notice that comes before the
// first resize does nothing. The columns then read the current state when they are built.
QuotesApplicationTab::QuotesApplicationTab(ProviderContainer& container, bool dark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_dark(dark)
{
    // The columns are made at the first layout, once the width is known.
    m_stateSubscription = container.listen(studioControllerProvider, this, [this] { refresh(); });
    // A change of the stored split just moves the columns; their content is not rebuilt.
    m_layoutSubscription = container.listen(studioLayoutProvider, this, [this] { relayout(); });
}

QuotesApplicationTab::~QuotesApplicationTab() = default;

QWidget* QuotesApplicationTab::bodyOf(StudioPanel panel) const
{
    // A panel other than application is answered with the quotes column. The result is null before
    // the columns are made.
    const Column* column = panel == StudioPanel::application ? m_application : m_quotes;
    return column ? column->body() : nullptr;
}

void QuotesApplicationTab::rebuild()
{
    // The old widgets are let go before they are deleted: a relayout that comes while they
    // go (a resize of the pane, a change of the stored split) finds none of them.
    Column* quotes = std::exchange(m_quotes, nullptr);
    Column* application = std::exchange(m_application, nullptr);
    QScrollArea* narrowScroll = std::exchange(m_narrowScroll, nullptr);
    ColumnSplitGrip* grip = std::exchange(m_grip, nullptr);
    // The columns go before the scroll area. In the stacked form they lie inside its content, and
    // deleting the area first would delete them with it and leave these two pointers dangling.
    // Pointers that are null are passed over by delete.
    delete quotes;
    delete application;
    delete narrowScroll;
    delete grip;
    if (m_sideBySide) {
        // Each column scrolls by itself here, while the stacked pair below is built without
        // scrolling and shares one area.
        m_quotes = new Column(m_container, StudioPanel::quotes, m_dark, true, this);
        m_application = new Column(m_container, StudioPanel::application, m_dark, true, this);
        m_grip = new ColumnSplitGrip(
            {.isDark = m_dark,
                .onDrag =
                    [this](double delta) {
                        // A press without movement is not a drag and saves nothing.
                        if (delta == 0)
                            return;
                        // The movement is added to the width last laid out, which relayout stores
                        // again after each step, so the steps add up. That width is kept
                        // unrounded, and slow drags do not lose fractions of a pixel. The grip's
                        // width is left out of the share to be divided.
                        m_dragRatio
                            = Layout::dragRatio(m_quotesWidth, delta, width() - Layout::kGripWidth);
                        relayout();
                    },
                .onEnd =
                    [this] {
                        // The exchange empties the drag ratio before the split is stored, so a
                        // relayout set off by the store already uses the stored value. A press
                        // without a drag leaves the ratio empty and nothing is written.
                        if (const std::optional<double> ratio = std::exchange(m_dragRatio, {}))
                            m_container.read(studioLayoutProvider).setQaSplit(*ratio);
                        relayout();
                    },
                .showLine = true},
            this);
        for (QWidget* widget : {static_cast<QWidget*>(m_quotes),
                 static_cast<QWidget*>(m_application), static_cast<QWidget*>(m_grip)})
            widget->show();
    } else {
        // Stacked: one scroll area holds both columns, and the final stretch takes up spare height
        // so that they stay at the top.
        m_narrowScroll = scrollArea(this);
        auto* content = transparentContent(m_narrowScroll);
        auto* column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        m_quotes = new Column(m_container, StudioPanel::quotes, m_dark, false, content);
        m_application = new Column(m_container, StudioPanel::application, m_dark, false, content);
        column->addWidget(m_quotes);
        column->addSpacing(8);
        column->addWidget(m_application);
        column->addStretch(1);
        m_narrowScroll->setWidget(content);
        m_narrowScroll->show();
    }
    // The columns are made empty. refresh gives them their bodies, and relayout then places them,
    // or the scroll area, in the pane.
    refresh();
    relayout();
}

void QuotesApplicationTab::refresh()
{
    // The two columns are made and let go together, so testing one is enough.
    if (!m_quotes)
        return;
    m_quotes->refresh();
    m_application->refresh();
}

void QuotesApplicationTab::relayout()
{
    if (!m_quotes || !m_application)
        return;
    // The layout inside the scroll area places the stacked columns; the area itself just fills the
    // tab.
    if (!m_sideBySide) {
        if (m_narrowScroll)
            m_narrowScroll->setGeometry(rect());
        return;
    }
    if (!m_grip)
        return;
    // While a drag is under way its ratio takes the place of the stored one, so the columns follow
    // the pointer before anything is saved.
    const double ratio
        = m_dragRatio.value_or(m_container.read(studioLayoutProvider).state().qaSplit);
    m_quotesWidth = Layout::quotesWidth(width(), ratio);
    // The left edge is rounded once and the rest is built on it: a width of 400.4 puts the grip at
    // 400 and the other column right after it. The application column takes whatever remains, so
    // there is no gap, and never less than zero.
    const int quotes = int(std::round(m_quotesWidth));
    m_quotes->setGeometry(0, 0, quotes, height());
    m_grip->setGeometry(quotes, 0, int(Layout::kGripWidth), height());
    const int right = quotes + int(Layout::kGripWidth);
    m_application->setGeometry(right, 0, std::max(0, width() - right), height());
}

void QuotesApplicationTab::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const bool sideBySide = Layout::qaColumns(width());
    // Builds at the first resize and afterwards just when the width crosses the limit between
    // stacked and side by side. Other resizes keep the widgets and move them.
    if (!m_quotes || sideBySide != m_sideBySide) {
        m_sideBySide = sideBySide;
        // The rebuild deletes the grip, and with it the end of a drag that may be under way, so
        // its ratio is dropped here.
        m_dragRatio.reset();
        rebuild();
        return;
    }
    relayout();
}

// ---- StudioSinglePanelTab -----------------------------------------------------------------

StudioSinglePanelTab::StudioSinglePanelTab(
    ProviderContainer& container, bool dark, StudioPanel panel, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_dark(dark)
    , m_panel(panel)
{
    // Makes the frame alone: the scroll area and an empty column. The header and body wait for
    // start.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = scrollArea(this);
    m_content = transparentContent(m_scroll);
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(16, 16, 16, 16);
    m_column->setSpacing(0);
    m_scroll->setWidget(m_content);
    outer->addWidget(m_scroll);
}

void StudioSinglePanelTab::start()
{
    // These steps call virtual methods, which do not reach a derived class from the base
    // constructor; that is why the derived constructors call start themselves. The header must be
    // there first, because refresh updates it and puts the body below it.
    addHeader(m_column);
    m_subscription = m_container.listen(studioControllerProvider, this, [this] { refresh(); });
    // Listening alone would leave the tab empty until the next change, so the present state is
    // shown straight away.
    refresh();
}

void StudioSinglePanelTab::generate()
{
    generateIn(m_container, m_panel);
}

void StudioSinglePanelTab::refresh()
{
    const StudioPanelView view = StudioPanelView::of(controllerOf(m_container), m_panel);
    // Comes before the early return, and the header decides for itself whether it has anything to
    // change.
    refreshHeader(view);
    // m_built makes the first call go through even when the view equals the one m_view starts
    // with.
    if (m_built && view == m_view)
        return;
    m_built = true;
    m_view = view;
    if (m_body) {
        // Taken out of the column first, which leaves the old stretch as the last item for the
        // step below.
        m_column->removeWidget(m_body);
        m_body->hide();
        m_body->deleteLater();
    }
    // The trailing stretch goes too; it is added again below the new body.
    if (m_column->count() > 0) {
        // On the first run there is no stretch yet: the column is empty or ends with the header,
        // so the item is checked before it is removed.
        QLayoutItem* last = m_column->itemAt(m_column->count() - 1);
        if (last->spacerItem())
            delete m_column->takeAt(m_column->count() - 1);
    }
    switch (view.kind) {
    case StudioPanelView::Case::nothingSelected:
        m_body = new StudioEmptyState(m_dark, QStringLiteral("Select transcripts"),
            QStringLiteral("Tick one or more sermons on the left."), nullptr, m_content);
        break;
    case StudioPanelView::Case::inFlight:
        m_body = skeletons(skeletonLines(view), m_dark, m_content);
        break;
    case StudioPanelView::Case::failed:
        m_body = new StudioErrorState(
            m_dark, view.error, [this] { generate(); }, m_content);
        break;
    case StudioPanelView::Case::prompt:
        m_body = promptState();
        break;
    case StudioPanelView::Case::complete:
        // This case is chosen only when a generation is set, so it can be dereferenced.
        m_body = completeState(*view.generation);
        break;
    }
    m_column->addWidget(m_body);
    m_column->addStretch(1);
    m_body->show();
}

// ---- DevotionalsTab -----------------------------------------------------------------------

DevotionalsTab::DevotionalsTab(ProviderContainer& container, bool dark, QWidget* parent)
    : StudioSinglePanelTab(container, dark, StudioPanel::devotional, parent)
{
    start();
}

void DevotionalsTab::addHeader(QVBoxLayout* column)
{
    m_header = transparentContent(m_content);
    auto* row = new QHBoxLayout(m_header);
    // The gap below the Length row is the header's own, so the body's stretch stays the last item.
    row->setContentsMargins(0, 0, 0, 16);
    row->setSpacing(12);
    auto* length = new QLabel(QStringLiteral("Length"), m_header);
    TextScale::applyStyle(length,
        AppTypography::label(
            {.fontSize = 14, .fontWeight = 700, .color = StudioPalette::mainText(m_dark)}));
    row->addWidget(length);
    // The stretch takes index 1 for now. The selector is later inserted at that index, between the
    // label and the stretch, which keeps both at the left.
    row->addStretch(1);
    column->addWidget(m_header);
}

void DevotionalsTab::refreshHeader(const StudioPanelView& view)
{
    // The selector cannot change its count, so another number of days needs a new one; with the
    // same number it is kept.
    if (m_selector && m_selectorDays == view.devoDays)
        return;
    // The cast relies on addHeader, which gives the header a QHBoxLayout.
    auto* row = static_cast<QHBoxLayout*>(m_header->layout());
    if (m_selector) {
        // Deleted later and not at once: a click on its own plus or minus button sets the days,
        // and that can lead here while the click is still being handled.
        row->removeWidget(m_selector);
        m_selector->hide();
        m_selector->deleteLater();
    }
    m_selectorDays = view.devoDays;
    m_selector = new StudioDaySelector(
        view.devoDays, [this](int days) { controllerOf(m_container).setDevoDays(days); }, m_dark,
        m_header);
    row->insertWidget(1, m_selector);
    m_selector->show();
}

QList<int> DevotionalsTab::skeletonLines(const StudioPanelView& view) const
{
    // One placeholder per day wanted, with four bars each: 3 days give {4, 4, 4}. The max keeps a
    // negative count from becoming a list size.
    return QList<int>(std::max(0, view.devoDays), 4);
}

QWidget* DevotionalsTab::promptState()
{
    return new StudioEmptyState(m_dark, QStringLiteral("Devotional not yet"),
        QStringLiteral("Generates up to 7 days from the sermon. Use Length to choose how many "
                       "you see."),
        new StudioGenerateButton(
            QStringLiteral("Generate devotional plan"), [this] { generate(); }, true),
        m_content);
}

QWidget* DevotionalsTab::completeState(const StudioGeneration& generation)
{
    const QList<StudioText::DevotionalDay> days = StudioText::devotionalDays(generation);
    // The generation may hold more days than are asked for. Length limits how many are shown, and
    // a change of it makes the view differ, so this runs again on the same material.
    const int wanted = view().devoDays;
    auto* box = transparentContent(m_content);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new StudioDisclaimer(m_dark, disclaimerFor(StudioPanel::devotional), box));
    column->addSpacing(8);
    // The note is given the days there are and the days wanted; when it has nothing to say,
    // neither the label nor its gap is added.
    if (const std::optional<QString> note = StudioText::supportsNote(int(days.size()), wanted)) {
        auto* label = new QLabel(*note, box);
        label->setObjectName(QStringLiteral("supportsNote"));
        TextScale::applyStyle(label,
            AppTypography::caption(
                {.fontSize = 12, .fontWeight = 600, .color = StudioPalette::mutedText(m_dark)}));
        column->addWidget(label);
        column->addSpacing(8);
    }
    auto* flow = transparentContent(box);
    auto* flowLayout = new CardFlowLayout(flow);
    // Stops at whichever is smaller: 7 days with a length of 3 make three cards, 2 days with a
    // length of 5 make two.
    for (qsizetype i = 0; i < days.size() && i < wanted; ++i)
        flowLayout->addWidget(new StudioDayCard(days[i].number, days[i].items, m_dark, flow));
    column->addWidget(flow);
    return box;
}

// ---- SummaryTab ---------------------------------------------------------------------------

SummaryTab::SummaryTab(ProviderContainer& container, bool dark, QWidget* parent)
    : StudioSinglePanelTab(container, dark, StudioPanel::summary, parent)
{
    start();
}

QList<int> SummaryTab::skeletonLines(const StudioPanelView&) const
{
    // A fixed outline of three cards, whatever the view says.
    return {4, 2, 2};
}

QWidget* SummaryTab::promptState()
{
    return new StudioEmptyState(m_dark, QStringLiteral("Summary not yet"),
        QStringLiteral("Tap Generate to produce the title, key scripture, recap and main points."),
        new StudioGenerateButton(
            QStringLiteral("Generate summary"), [this] { generate(); }, true),
        m_content);
}

QWidget* SummaryTab::completeState(const StudioGeneration& generation)
{
    // The card is built inside this call, so the reference to the generation is still valid when
    // the lambda uses it. What the card needs later for copying it keeps as its own copy.
    return withDisclaimer(
        disclaimerFor(StudioPanel::summary),
        [&](QWidget* box) { return new SummaryCard(generation, m_dark, box); }, m_dark, m_content);
}

// ---- BibleStudyTab ------------------------------------------------------------------------

BibleStudyTab::BibleStudyTab(ProviderContainer& container, bool dark, QWidget* parent)
    : StudioSinglePanelTab(container, dark, StudioPanel::bibleStudy, parent)
{
    start();
}

QList<int> BibleStudyTab::skeletonLines(const StudioPanelView&) const
{
    return {4, 3, 2};
}

QWidget* BibleStudyTab::promptState()
{
    // The button goes through generate() of the base class, as Retry does, so both start the same
    // work for this tab's panel.
    return new StudioEmptyState(m_dark, QStringLiteral("Bible study not yet"),
        QStringLiteral("Tap Generate to build a fellowship outline: aims, an opening prayer, "
                       "teaching points with scriptures, and discussion questions."),
        new StudioGenerateButton(
            QStringLiteral("Generate Bible study"), [this] { generate(); }, true),
        m_content);
}

QWidget* BibleStudyTab::completeState(const StudioGeneration& generation)
{
    return withDisclaimer(
        disclaimerFor(StudioPanel::bibleStudy),
        [&](QWidget* box) { return new StudyCard(generation, m_dark, box); }, m_dark, m_content);
}
