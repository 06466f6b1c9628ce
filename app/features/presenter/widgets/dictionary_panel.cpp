/*
 * Looks a word up in several dictionary sources and shows the results as cards beside a search
 * column. lookup() starts one fetch per source; each change in the search or filter provider leads
 * to refresh(), which sets the source rows, cards, loading skeletons and placeholders from the
 * state. A click on a card sends its word to the preview and a double click presents it, through
 * the verses controller. Each card also listens to that controller, so a card whose word is in
 * preview takes its page from there. The panel places its two columns and the grip by hand in
 * relayout().
 */
#include "features/presenter/widgets/dictionary_panel.h"

#include "core/async/async.h"
#include "core/providers/active_search_focus.h"
#include "core/style/app_colors.h"
#include "core/style/app_theme.h"
#include "core/style/app_typography.h"
#include "core/ui/app_icon.h"
#include "core/ui/app_spinner.h"
#include "core/ui/context_tab_parts.h"
#include "core/ui/elided_label.h"
#include "core/ui/icon_assets.h"
#include "core/ui/orlinde_input.h"
#include "core/ui/panel_parts.h"
#include "core/ui/resize_grips.h"
#include "core/ui/text_editing_controller.h"
#include "core/ui/text_scale.h"
#include "features/dictionary/providers/dictionary_panel_prefs.h"
#include "features/dictionary/providers/dictionary_search.h"
#include "features/stage/render/word_entry_view.h"
#include "features/verses/providers/verses_controller.h"
#include "features/verses/widgets/verse_action_buttons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>

using namespace AppColors;

namespace {

QRgb cardBackground(bool isDark)
{
    return AppTheme::forBrightness(isDark).card.color;
}

QRgb mutedBorder(bool isDark)
{
    return isDark ? slate700 : slate200;
}

// Dictionary text ends up in rich text labels, where a bare < or & would be read as markup.
QString escaped(const QString& text)
{
    return text.toHtmlEscaped();
}

// name() gives #rrggbb, so the alpha part is dropped: 0xFF0369A1 becomes #0369a1.
QString css(QRgb color)
{
    return QColor::fromRgb(color).name();
}

} // namespace

// The one place for a source's label, icon and colour, used by the source rows and the loading
// skeletons. The labels shown are not the enumerator names.
DictionarySourceLook dictionarySourceLook(DictionarySource source)
{
    switch (source) {
    case DictionarySource::merriamWebster:
        return {QStringLiteral("WordNet 1"),
            QStringLiteral("assets/images/icons/mingcute--medal-fill.svg"), 0xFFDC2626};
    case DictionarySource::aiSearch:
        return {QStringLiteral("WordNet 2"),
            QStringLiteral("assets/images/icons/mingcute--quill-pen-ai-fill.svg"), 0xFF8B5CF6};
    case DictionarySource::dictionary:
        return {QStringLiteral("Dictionary API"),
            QStringLiteral("assets/images/icons/mingcute--search-2-fill.svg"), sky};
    case DictionarySource::webster1828:
        return {QStringLiteral("WordNet 3"),
            QStringLiteral("assets/images/icons/mingcute--font-line.svg"), 0xFFB45309};
    }
    // Reached only with a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new source lacks a case.
    return {};
}

// ---- DictionarySourceRow ----

DictionarySourceRow::DictionarySourceRow(std::optional<DictionarySource> source, bool isDark,
    std::function<void()> onTap, QWidget* parent)
    : QWidget(parent)
    , m_source(source)
    , m_isDark(isDark)
    , m_onTap(std::move(onTap))
    , m_spinner(new AppSpinner(14, sky, 2, this))
{
    // A row without a source is the "All" row, which stands for no filter.
    setObjectName(source ? QStringLiteral("dictionaryRow_") + dictionarySourceName(*source)
                         : QStringLiteral("dictionaryRow_all"));
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(kHeight);
    m_spinner->hide();
}

void DictionarySourceRow::setState(bool selected, Status status, int badgeCount)
{
    m_selected = selected;
    m_status = status;
    m_badge = badgeCount;
    // The spinner is a child widget that draws itself, so it is shown or hidden here and
    // paintEvent() draws nothing for that status.
    m_spinner->setVisible(status == Status::spinner);
    update();
}

void DictionarySourceRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(4, 1, -4, -1);
    if (m_selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(qcolor(context_tab::accentFill(m_isDark)));
        painter.drawRoundedRect(box, 8, 8);
    }
    const double scale = TextScale::scaleFor(this);
    // The "All" row has no icon, so its label starts where the others have their icon: at x 14,
    // against 36 for a row with a source (14 + 14 + 8).
    double x = box.left() + 10;
    if (m_source) {
        const DictionarySourceLook look = dictionarySourceLook(*m_source);
        AppIcon::paintIcon(painter, QRectF(x, box.center().y() - 7, 14, 14), look.iconAsset,
            look.color, devicePixelRatioF());
        x += 14 + 8;
    }
    // Room for the status at the end.
    const double statusRoom = 34;
    painter.setFont(
        AppTypography::body({.fontSize = 13, .fontWeight = m_selected ? 700 : 500}).toFont(scale));
    painter.setPen(qcolor(context_tab::textColor(m_isDark)));
    const QString label = m_source ? dictionarySourceLook(*m_source).label : QStringLiteral("All");
    // The text stops 34 px before the box's right edge. In a row 200 px wide the box ends at 196,
    // so a source's label has x 36 to 162, which is 126 px, and is elided beyond that.
    const QRectF textBox(x, box.top(), box.right() - statusRoom - x, box.height());
    painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
        painter.fontMetrics().elidedText(label, Qt::ElideRight, int(textBox.width())));

    // The centre shared by all status marks. In a row 200 px wide it is x 180, so the badge spans
    // 170 to 190, the spinner 173 to 187 and the dot 176 to 184, all clear of the text that ends
    // at 162.
    const QPointF end(box.right() - 16, box.center().y());
    switch (m_status) {
    case Status::none:
    case Status::spinner:
        break;
    case Status::loaded:
    case Status::failed:
        painter.setPen(Qt::NoPen);
        // Green means the source gave an entry, amber that its lookup failed.
        painter.setBrush(qcolor(m_status == Status::loaded ? green : amber));
        painter.drawEllipse(end, 4, 4);
        break;
    case Status::badge: {
        painter.setPen(Qt::NoPen);
        painter.setBrush(qcolor(green));
        const QRectF badge(end.x() - 10, end.y() - 9, 20, 18);
        painter.drawRoundedRect(badge, 9, 9);
        painter.setPen(qcolor(white));
        painter.setFont(AppTypography::caption({.fontSize = 11, .fontWeight = 700}).toFont(scale));
        painter.drawText(badge, Qt::AlignCenter, QString::number(m_badge));
        break;
    }
    }
    // The place depends on the row's width, so it is set with each paint; 7 is half the spinner's
    // size of 14.
    m_spinner->move(int(end.x() - 7), int(end.y() - 7));
}

void DictionarySourceRow::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    // Releasing outside the row does nothing, so a press can be called off by dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())
        && m_onTap)
        m_onTap();
}

// ---- DictionaryWordCard ----

DictionaryWordCard::DictionaryWordCard(ProviderContainer& container, bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_isDark(isDark)
    , m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("dictionaryWordCard"));
    setCursor(Qt::PointingHandCursor);
    m_layout->setContentsMargins(14, 12, 14, 12);
    m_layout->setSpacing(8);
    // Any change in the verses state rebuilds the card, since it can stage or unstage the word or
    // turn its page. Until the first setEntry(), rebuild() returns at once.
    m_versesSub = container.listen(versesControllerProvider, this, [this] { rebuild(); });
}

// refresh() calls this on each change of the search or filter, so an equal entry returns early and
// the widgets are kept.
void DictionaryWordCard::setEntry(const WordEntry& entry)
{
    if (m_hasEntry && entry == m_entry)
        return;
    // A new version of the same word from the same source keeps the page, while another word or
    // source starts at the first. Letter case is ignored, so Grace and grace are the same word.
    const bool other = !m_hasEntry || entry.word.compare(m_entry.word, Qt::CaseInsensitive) != 0
        || entry.source != m_entry.source;
    if (other)
        m_localPage = 0;
    m_entry = entry;
    m_hasEntry = true;
    rebuild();
}

// Builds the rich text of one page from the slices that WordEntryView cuts the entry into. The
// page numbers match pageCount() in rebuild() because both come from WordEntryView.
QString DictionaryWordCard::pageHtml(
    const WordEntry& entry, int page, QRgb text, QRgb muted, QRgb accent)
{
    const QList<WordEntryView::CompactPage> pages = WordEntryView::compactPages(entry);
    QString html = QStringLiteral("<div style='color:%1'>").arg(css(text));
    // A page out of range, as with an entry without pages, gives an empty block.
    if (page < 0 || page >= pages.size())
        return html + QStringLiteral("</div>");
    for (const WordEntryView::CompactSlice& slice : pages[page].slices) {
        if (slice.meaningIndex < 0 || slice.meaningIndex >= entry.meanings.size())
            continue;
        const WordMeaning& meaning = entry.meanings[slice.meaningIndex];
        // Each slice opens with its part of speech, so a meaning that runs over to the next page
        // has its heading there too. The two-argument arg() fills both places in one go, so a %1
        // inside the dictionary's text is not taken for a place to fill.
        if (!meaning.partOfSpeech.isEmpty())
            html += QStringLiteral("<p style='margin:6px 0 2px 0; color:%1'><b>%2</b></p>")
                        .arg(css(accent), escaped(meaning.partOfSpeech));
        for (int d : slice.definitionIndices) {
            if (d < 0 || d >= meaning.definitions.size())
                continue;
            const WordDefinition& definition = meaning.definitions[d];
            // The number is the definition's place in its meaning, not on the page: a page that
            // opens with index 3 starts at 4.
            html += QStringLiteral("<p style='margin:2px 0'>%1. %2</p>")
                        .arg(d + 1)
                        .arg(escaped(definition.definition));
            for (const QString& example : definition.examples)
                html += QStringLiteral("<p style='margin:0 0 2px 14px; color:%1; font-size:small'>"
                                       "<i>\"%2\"</i></p>")
                            .arg(css(muted), escaped(example));
        }
        // A meaning split over two pages gets its closing examples, synonyms and antonyms once,
        // after the last slice.
        if (!slice.reachesEnd)
            continue;
        // The meaning's own extras close its last slice: every example, and at most eight
        // synonyms and antonyms under headings of their own.
        for (const QString& example : meaning.examples)
            html += QStringLiteral("<p style='margin:0 0 2px 0; color:%1'><i>\"%2\"</i></p>")
                        .arg(css(muted), escaped(example));
        // Adds a heading and the words joined by commas, or nothing for an empty list. The
        // parameter top is the space above the heading in pixels.
        const auto extras = [&](const QString& heading, const QStringList& words, int top) {
            if (words.isEmpty())
                return;
            // The first arg() fills %1 with the margin. The next fills %2 to %5 in order: heading
            // colour, heading, text colour, words.
            html += QStringLiteral("<p style='margin:%1px 0 2px 0; color:%2'><b>%3</b></p>"
                                   "<p style='margin:0; color:%4'>%5</p>")
                        .arg(top)
                        .arg(css(accent), heading, css(text),
                            escaped(words.mid(0, kCompactExtrasShown).join(", ")));
        };
        extras(QStringLiteral("Synonyms"), meaning.synonyms, 4);
        extras(QStringLiteral("Antonyms"), meaning.antonyms, 6);
    }
    return html + QStringLiteral("</div>");
}

// Works out the page to show, throws the old child widgets away and builds new ones. It runs on a
// new entry, on a local page turn and on changes in the verses state.
void DictionaryWordCard::rebuild()
{
    if (!m_hasEntry)
        return;
    const VersesState& verses = m_container.read(versesControllerProvider).state();
    // Staged means that the preview holds this word from this source; the same word from another
    // source leaves this card unmarked.
    m_staged = verses.previewWord
        && verses.previewWord->word.compare(m_entry.word, Qt::CaseInsensitive) == 0
        && verses.previewWord->source == m_entry.source;
    m_pageCount = WordEntryView::pageCount(m_entry);
    // A staged card shows the preview's page, so both turn together; otherwise the card keeps a
    // page of its own.
    const int wanted = m_staged ? verses.previewWordPage : m_localPage;
    // With 3 pages a wanted page 4 becomes 2. An entry without pages is handled apart, because
    // std::clamp must not be given an upper bound below the lower one.
    m_shownPage = m_pageCount >= 1 ? std::clamp(wanted, 0, m_pageCount - 1) : 0;

    // takeAt() hands the layout item over, so it is deleted here. The widget goes later, since a
    // pager button's own click can lead to this rebuild, and it is hidden now so that it does not
    // show among the new ones.
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    // The old label is on its way out; bodyText() must not reach it.
    m_body = nullptr;
    const QRgb text = context_tab::textColor(m_isDark);
    const QRgb muted = context_tab::mutedColor(m_isDark);
    const QRgb accent = m_isDark ? skyLight : 0xFF0369A1;

    // Source and pager.
    auto* header = new QWidget(this);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(4);
    auto* source = new ElidedLabel(m_entry.source, header);
    source->setObjectName(QStringLiteral("wordCardSource"));
    TextScale::applyStyle(
        source, AppTypography::caption({.fontSize = 12, .fontWeight = 700}).withColor(accent));
    headerRow->addWidget(source, 1);
    if (m_pageCount >= 2) {
        // Makes one pager button. Its click handler takes delta by value, because the handler
        // lives longer than this call, and reads m_shownPage when it is clicked.
        const auto step = [&](const char* name, const char* icon, const QString& tip, int delta) {
            auto* button = new RoundActionButton(
                {.iconAsset = QString::fromLatin1(icon),
                    .iconSize = 14,
                    .iconColor = muted,
                    .fill = std::nullopt,
                    .tooltip = tip},
                [this, delta] { setPage(m_shownPage + delta); }, header);
            button->setObjectName(QString::fromLatin1(name));
            // Back is off on the first page and forward on the last: of 3 pages, index 0 allows
            // only forward and index 2 only back.
            button->setEnabled(delta < 0 ? m_shownPage > 0 : m_shownPage < m_pageCount - 1);
            return button;
        };
        headerRow->addWidget(
            step("wordPrevPage", IconAssets::kLeft, QStringLiteral("Previous page"), -1));
        auto* indicator
            = new QLabel(QStringLiteral("%1 / %2").arg(m_shownPage + 1).arg(m_pageCount), header);
        indicator->setObjectName(QStringLiteral("wordPageIndicator"));
        TextScale::applyStyle(indicator, AppTypography::caption().withColor(muted));
        headerRow->addWidget(indicator);
        headerRow->addWidget(
            step("wordNextPage", IconAssets::kRight, QStringLiteral("Next page"), +1));
    } else {
        // With one page there are no buttons, just the text. An entry without pages reads "Page 1
        // / 1" as well, thanks to the max().
        auto* indicator = new QLabel(
            QStringLiteral("Page %1 / %2").arg(m_shownPage + 1).arg(std::max(1, m_pageCount)),
            header);
        indicator->setObjectName(QStringLiteral("wordPageIndicator"));
        TextScale::applyStyle(indicator,
            AppTypography::caption({.fontSize = 12, .fontWeight = 600}).withColor(muted));
        headerRow->addWidget(indicator);
    }
    m_layout->addWidget(header);

    // The word with its phonetic spelling.
    QString title = QStringLiteral("<span style='color:%1; font-weight:700'>%2</span>")
                        .arg(css(text), escaped(m_entry.word));
    // The phonetic spelling is optional; without it the title is the word alone.
    if (m_entry.phonetic)
        title += QStringLiteral("&nbsp;&nbsp;<span style='color:%1'>%2</span>")
                     .arg(css(muted), escaped(*m_entry.phonetic));
    auto* word = new QLabel(title, this);
    word->setObjectName(QStringLiteral("wordCardTitle"));
    word->setTextFormat(Qt::RichText);
    word->setWordWrap(true);
    TextScale::applyStyle(word, AppTypography::heading(20));
    m_layout->addWidget(word);

    m_body = new QLabel(pageHtml(m_entry, m_shownPage, text, muted, accent), this);
    m_body->setObjectName(QStringLiteral("wordCardBody"));
    m_body->setTextFormat(Qt::RichText);
    m_body->setWordWrap(true);
    // Clicks on the text go through to the card, so they stage or present the word.
    m_body->setAttribute(Qt::WA_TransparentForMouseEvents);
    TextScale::applyStyle(m_body, AppTypography::body({.fontSize = 13}));
    m_layout->addWidget(m_body);

    // The actions belong to the word in preview, so they appear once a click has staged the card
    // and go when another word takes its place.
    if (m_staged) {
        auto* actions = new QWidget(this);
        actions->setObjectName(QStringLiteral("wordCardActions"));
        auto* row = new QHBoxLayout(actions);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        // The buttons get copies of the entry and page and a pointer to the container, not the
        // card itself. A page turn rebuilds the card, and the new buttons then hold the new page.
        const WordEntry entry = m_entry;
        const int page = m_shownPage;
        ProviderContainer* c = &m_container;
        auto* present = new PresentButton(
            [c, entry, page] { c->read(versesControllerProvider).presentWord(entry, page); },
            actions);
        present->setObjectName(QStringLiteral("wordPresent"));
        row->addWidget(present);
        // The deck takes the whole entry, without the page shown.
        auto* deck = new DeckButton(
            [c, entry] { c->read(versesControllerProvider).addWordToDeck(entry); }, actions);
        deck->setObjectName(QStringLiteral("wordDeck"));
        row->addWidget(deck);
        // The copied text is made from the whole entry too, not from the page in view.
        auto* copy = new CopyButton(m_container, entry.asPlainText(), actions);
        copy->setObjectName(QStringLiteral("wordCopy"));
        row->addWidget(copy);
        row->addStretch(1);
        m_layout->addWidget(actions);
    }
    // The children repaint by themselves, but the card's own border and fill depend on m_staged.
    update();
}

// Turns the body's rich text back into plain text. It is empty before the first entry, when there
// is no body label.
QString DictionaryWordCard::bodyText() const
{
    if (!m_body)
        return {};
    QTextDocument document;
    document.setHtml(m_body->text());
    return document.toPlainText();
}

// Turns to a page, held within the entry's range. A staged card changes the preview's page instead
// of its own, and the listener on the verses state then rebuilds the card with it.
void DictionaryWordCard::setPage(int page)
{
    // One page or none leaves nowhere to turn, and this also keeps the bounds of the clamp below
    // valid.
    if (m_pageCount < 2)
        return;
    page = std::clamp(page, 0, m_pageCount - 1);
    if (m_staged) {
        // The preview follows the card.
        m_container.read(versesControllerProvider).setPreviewWordPage(page);
        return;
    }
    m_localPage = page;
    rebuild();
}

void DictionaryWordCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // The tint of a staged card is laid over the normal card colour, stronger in the dark theme
    // (0.16 against 0.10).
    const QRgb fill = m_staged
        ? over(withAlpha(sky, m_isDark ? 0.16 : 0.10), cardBackground(m_isDark))
        : cardBackground(m_isDark);
    painter.setPen(QPen(qcolor(m_staged ? sky : mutedBorder(m_isDark)), m_staged ? 1.5 : 1));
    painter.setBrush(qcolor(fill));
    painter.drawRoundedRect(box, 10, 10);
}

void DictionaryWordCard::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (!m_hasEntry || event->button() != Qt::LeftButton
        || !rect().contains(event->position().toPoint()))
        return;
    // The page in view goes along, so the preview opens where the card stands and the card does
    // not jump when it starts to follow the preview.
    m_container.read(versesControllerProvider).sendWordToPreview(m_entry, m_shownPage);
}

void DictionaryWordCard::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    if (!m_hasEntry || event->button() != Qt::LeftButton)
        return;
    // Presents the page in view. The first click of the pair has already sent the word to preview
    // through mouseReleaseEvent().
    m_container.read(versesControllerProvider).presentWord(m_entry, m_shownPage);
}

// ---- a loading source ----

namespace {

// Holds the place of a source's card while its lookup runs: a bordered box with the source's pill
// painted on the left and a spinner on the right.
class DictionarySkeleton : public QWidget {
public:
    DictionarySkeleton(DictionarySource source, bool isDark, QWidget* parent)
        : QWidget(parent)
        , m_look(dictionarySourceLook(source))
        , m_isDark(isDark)
    {
        setObjectName(QStringLiteral("dictionarySkeleton_") + dictionarySourceName(source));
        setFixedHeight(56);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(14, 0, 14, 0);
        // The stretch pushes the spinner to the right end, since the pill on the left is painted
        // and unknown to the layout.
        row->addStretch(1);
        row->addWidget(new AppSpinner(16, sky, 2, this));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(qcolor(mutedBorder(m_isDark)), 1));
        painter.setBrush(qcolor(cardBackground(m_isDark)));
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        // The source's pill.
        const double scale = TextScale::scaleFor(this);
        const QFont font
            = AppTypography::caption({.fontSize = 12, .fontWeight = 600}).toFont(scale);
        const double textWidth = QFontMetricsF(font).horizontalAdvance(m_look.label);
        // The width adds up left space 10, icon 14, gap 6, the text and right space 12, so a label
        // 60 px wide gives a pill of 102. The height of 26 with a radius of 13 makes the ends half
        // circles.
        const QRectF pill(14, height() / 2.0 - 13, 10 + 14 + 6 + textWidth + 12, 26);
        painter.setPen(Qt::NoPen);
        painter.setBrush(qcolor(withAlpha(m_look.color, m_isDark ? 0.22 : 0.12)));
        painter.drawRoundedRect(pill, 13, 13);
        AppIcon::paintIcon(painter, QRectF(pill.left() + 10, pill.center().y() - 7, 14, 14),
            m_look.iconAsset, m_look.color, devicePixelRatioF());
        painter.setFont(font);
        painter.setPen(qcolor(m_look.color));
        // The text starts at 30 = 10 + 14 + 6, just after the icon and its gap. The 4 px on top of
        // the measured width keep rounding from cutting off the last letter.
        painter.drawText(QRectF(pill.left() + 30, pill.top(), textWidth + 4, pill.height()),
            Qt::AlignVCenter | Qt::AlignLeft, m_look.label);
    }

private:
    DictionarySourceLook m_look;
    bool m_isDark;
};

QLabel* placeholderLabel(const QString& text, bool isDark, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setContentsMargins(16, 16, 16, 16);
    TextScale::applyStyle(
        label, AppTypography::body({.fontSize = 14}).withColor(context_tab::mutedColor(isDark)));
    return label;
}

} // namespace

// ---- DictionaryPanel ----

DictionaryPanel::DictionaryPanel(ProviderContainer& container, bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_isDark(isDark)
    , m_controller(new TextEditingController(QString(), this))
    , m_focus(new FocusNode(this))
{
    setObjectName(QStringLiteral("dictionaryPanel"));

    // Search column: the input over the source list.
    m_searchColumn = new QWidget(this);
    m_searchColumn->setObjectName(QStringLiteral("dictionarySearchColumn"));
    auto* search = new QVBoxLayout(m_searchColumn);
    search->setContentsMargins(0, 0, 0, 0);
    search->setSpacing(6);
    auto* arrow = new ContextIconButton(QString::fromLatin1(IconAssets::kRight), 16, 24,
        context_tab::mutedColor(isDark), QStringLiteral("Look up"), [this] { lookup(); });
    arrow->setObjectName(QStringLiteral("dictionaryLookupButton"));
    // Enter in the input and a click on the arrow both run lookup().
    m_input = new OrlindeInput({.hintText = QString::fromUtf8(kHint),
                                   .controller = m_controller,
                                   .focusNode = m_focus,
                                   .textInputAction = TextInputAction::search,
                                   .prefixIconAsset = QString::fromLatin1(IconAssets::kSearch),
                                   .suffix = arrow,
                                   .onSubmitted = [this](const QString&) { lookup(); }},
        m_searchColumn);
    m_input->setObjectName(QStringLiteral("dictionaryInput"));
    auto* header = new QWidget(m_searchColumn);
    header->setFixedHeight(kHeaderHeight);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(4, 2, 4, 2);
    headerRow->addWidget(m_input);
    search->addWidget(header);
    const auto addRow = [&](std::optional<DictionarySource> source) {
        // A click only sets the filter provider. The row's marking follows from refresh(), which
        // listens to that provider, so the filter can be changed from elsewhere as well.
        auto* row = new DictionarySourceRow(
            source, isDark,
            [this, source] { m_container.read(dictionarySourceFilterProvider).set(source); },
            m_searchColumn);
        // The "All" row is kept under -1, the others under their enumerator's number, so no source
        // may have the value -1.
        m_rows[source ? int(*source) : -1] = row;
        search->addWidget(row);
    };
    addRow(std::nullopt);
    for (DictionarySource source : kDictionarySources)
        addRow(source);
    search->addStretch(1);

    m_grip = new ColumnSplitGrip(
        {.isDark = isDark,
            .onDrag =
                [this](double delta) {
                    // Before the panel has a size the width can be zero or less, and the division
                    // below needs a positive one.
                    const double w = availableWidth();
                    if (w <= 0)
                        return;
                    // searchWidth() already contains the drag so far, so delta has to be the step
                    // since the last call. With 800 px available and a column of 240, a step of 16
                    // gives 256 / 800 = 0.32, before the limits are applied.
                    m_dragRatio = std::clamp((searchWidth() + delta) / w,
                        DictionarySplitNotifier::kMin, DictionarySplitNotifier::kMax);
                    relayout();
                },
            .onEnd =
                [this] {
                    // The ratio is stored once, at the end of the drag. It is stored before
                    // m_dragRatio is reset, so the column does not fall back to the old width in
                    // between.
                    if (m_dragRatio)
                        m_container.read(dictionarySplitProvider).set(*m_dragRatio);
                    m_dragRatio.reset();
                    relayout();
                },
            .showLine = true},
        this);
    m_grip->setObjectName(QStringLiteral("dictionaryGrip"));

    // Cards column.
    m_cardsColumn = new QWidget(this);
    m_cardsColumn->setObjectName(QStringLiteral("dictionaryCardsColumn"));
    auto* cardsColumn = new QVBoxLayout(m_cardsColumn);
    cardsColumn->setContentsMargins(0, 0, 0, 0);
    // The idle message and the scroll area share this column; refresh() shows one and hides the
    // other.
    m_idle = placeholderLabel(QString::fromLatin1(kIdlePlaceholder), isDark, m_cardsColumn);
    m_idle->setObjectName(QStringLiteral("dictionaryIdle"));
    cardsColumn->addWidget(m_idle);
    m_scroll = new QScrollArea(m_cardsColumn);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("dictionaryCards"));
    list->setAutoFillBackground(false);
    // Neither the viewport nor the list fills its background, so the panel's surface shows between
    // the cards.
    m_scroll->viewport()->setAutoFillBackground(false);
    m_cardsLayout = new QVBoxLayout(list);
    m_cardsLayout->setContentsMargins(4, 6, 10, 6);
    m_cardsLayout->setSpacing(kGap);
    // Each source gets one card and one skeleton for the panel's lifetime, and refresh() only
    // shows or hides them. They sit side by side in the layout, so a card appears where its
    // skeleton was.
    for (DictionarySource source : kDictionarySources) {
        auto* card = new DictionaryWordCard(container, isDark, list);
        card->setObjectName(QStringLiteral("dictionaryCard_") + dictionarySourceName(source));
        card->hide();
        m_cards[source] = card;
        m_cardsLayout->addWidget(card);
        auto* skeleton = new DictionarySkeleton(source, isDark, list);
        skeleton->hide();
        m_skeletons[source] = skeleton;
        m_cardsLayout->addWidget(skeleton);
    }
    m_nothing = placeholderLabel(QString::fromLatin1(kNothingPlaceholder), isDark, list);
    m_nothing->setObjectName(QStringLiteral("dictionaryNothing"));
    m_cardsLayout->addWidget(m_nothing);
    // Takes up the spare height, so that a few cards stay at the top at their own size.
    m_cardsLayout->addStretch(1);
    m_scroll->setWidget(list);
    cardsColumn->addWidget(m_scroll);

    // Typing the first character ends the fresh state and brings the hint text back. A change to
    // empty text does not count, as the shortcut itself clears the input.
    connect(m_controller, &TextEditingController::changed, this, [this] {
        if (m_freshSearch && !m_controller->text().isEmpty())
            setFreshSearch(false);
    });
    // Leaving the input without typing ends the fresh state too.
    connect(m_focus, &FocusNode::focusChanged, this, [this](bool focused) {
        if (m_freshSearch && !focused)
            setFreshSearch(false);
    });

    m_subs.push_back(container.listen(dictionarySearchProvider, this, [this] { refresh(); }));
    m_subs.push_back(container.listen(dictionarySourceFilterProvider, this, [this] { refresh(); }));
    m_subs.push_back(container.listen(dictionarySplitProvider, this, [this] { relayout(); }));
    // The providers may already hold a search from before this panel was built, so the first
    // refresh does not wait for a change.
    refresh();
    // After the first frame, so the console's shortcut finds an input that is on screen.
    QTimer::singleShot(0, this, [this] { registerSearch(); });
}

DictionaryPanel::~DictionaryPanel()
{
    // The input is still alive here, as child widgets are destroyed after this body. It is passed
    // along to name the registration that ends.
    m_container.read(activeSearchFocusProvider).unregisterSearch(BottomTab::dictionary, lineEdit());
}

GhostLineEdit* DictionaryPanel::lineEdit() const
{
    return m_input->lineEdit();
}

void DictionaryPanel::registerSearch()
{
    // The callback is handed to the provider and may be kept there, so it holds a QPointer, which
    // turns null when the panel is destroyed.
    QPointer<DictionaryPanel> self(this);
    m_container.read(activeSearchFocusProvider)
        .registerSearch(BottomTab::dictionary, {lineEdit(), [self] {
                                                    if (self)
                                                        self->activateFromShortcut();
                                                }});
}

// Starts a new search from the keyboard shortcut: input and search state are emptied, the hint is
// hidden and the input gets the focus.
void DictionaryPanel::activateFromShortcut()
{
    m_controller->clear();
    m_container.read(dictionarySearchProvider).clear();
    setFreshSearch(true);
    m_focus->requestFocus();
}

// While fresh, the input shows no hint. The change and focus handlers from the constructor end
// this state.
void DictionaryPanel::setFreshSearch(bool fresh)
{
    m_freshSearch = fresh;
    lineEdit()->setPlaceholderText(fresh ? QString() : QString::fromUtf8(kHint));
}

void DictionaryPanel::lookup()
{
    DictionarySearch& search = m_container.read(dictionarySearchProvider);
    // startLookup() decides whether the text is worth a lookup; if it says no, nothing is fetched.
    if (!search.startLookup(m_controller->text()))
        return;
    // The fetches use the query as the search state holds it, not the raw input, and a copy of it,
    // so changes to the state during the loop do not affect it.
    const QString query = search.state().query;
    // The sources are fetched independently. Each result reaches the panel through the search
    // provider's listener, so cards can appear one by one.
    for (DictionarySource source : kDictionarySources)
        launch(search.fetchSource(source, query, m_alive), QStringLiteral("dictionary"));
}

// Puts the query of an earlier search back into a newly built panel's input. Text that is already
// there is left alone.
void DictionaryPanel::seedQuery()
{
    if (m_querySeeded)
        return;
    const QString query = m_container.read(dictionarySearchProvider).state().query;
    if (!query.isEmpty() && m_controller->text().isEmpty()) {
        m_controller->setText(query);
        // Set only when the text was really filled in. From then on a refresh does not refill an
        // input the user has emptied.
        m_querySeeded = true;
    }
}

// Brings the whole panel in line with the search state and the filter. It works from the state
// alone, so it can run at any time and any number of times.
void DictionaryPanel::refresh()
{
    seedQuery();
    const DictionarySearchState& state = m_container.read(dictionarySearchProvider).state();
    const std::optional<DictionarySource> filter
        = m_container.read(dictionarySourceFilterProvider).state();

    using Status = DictionarySourceRow::Status;
    const int loaded = state.loadedCount();
    // For the "All" row loading comes before the count: with two sources loaded and one still
    // running it shows the spinner, and the badge with the number comes when none is loading.
    m_rows[-1]->setState(!filter,
        state.anyLoading() ? Status::spinner
            : loaded > 0   ? Status::badge
                           : Status::none,
        loaded);
    for (DictionarySource source : kDictionarySources) {
        const DictionaryLookupState result = state.resultFor(source);
        Status status = Status::none;
        if (std::holds_alternative<DictionaryLookupLoaded>(result))
            status = Status::loaded;
        else if (std::holds_alternative<DictionaryLookupError>(result))
            status = Status::failed;
        else if (std::holds_alternative<DictionaryLookupLoading>(result))
            status = Status::spinner;
        // Without a filter this comparison is false for every source, so the "All" row is the one
        // marked.
        m_rows[int(source)]->setState(filter == source, status);
    }

    const bool idle = state.anyIdle();
    m_idle->setVisible(idle);
    m_scroll->setVisible(!idle);
    for (DictionarySource source : kDictionarySources) {
        const bool shown = !idle && (!filter || *filter == source);
        // A local copy; the pointer taken from it below is valid to the end of this pass of the
        // loop.
        const DictionaryLookupState result = state.resultFor(source);
        const auto* entry = std::get_if<DictionaryLookupLoaded>(&result);
        // A card hidden by the filter is not given its entry yet. It gets it when the filter
        // changes, since that runs refresh() again.
        if (shown && entry)
            m_cards[source]->setEntry(entry->entry);
        m_cards[source]->setVisible(shown && entry);
        // A source whose lookup failed shows neither card nor skeleton; its amber dot in the
        // search column tells of it.
        m_skeletons[source]->setVisible(
            shown && std::holds_alternative<DictionaryLookupLoading>(result));
    }
    // Shown once the sources have all finished and none of them gave an entry.
    m_nothing->setVisible(!idle && !state.anyLoaded() && !state.anyLoading());
}

// What the two columns share once the grip has its thickness. It can be negative while the panel
// is very narrow.
double DictionaryPanel::availableWidth() const
{
    return double(width() - ColumnSplitGrip::kThickness);
}

// The ratio being dragged goes before the stored one, so the column follows the mouse before
// anything is saved.
double DictionaryPanel::searchWidth() const
{
    const double w = availableWidth();
    const double ratio = m_dragRatio.value_or(m_container.read(dictionarySplitProvider).state());
    // The bounds leave at least 120 px for the search column and 200 for the cards: with 800 px
    // available, 120 to 600. Below 320 px the upper bound is less than the lower, which std::clamp
    // does not allow.
    return panel_parts::clampTolerant(ratio * w, 120, w - 200);
}

// The panel has no layout for its columns, so each change of size, split or drag has to come
// through here.
void DictionaryPanel::relayout()
{
    // Rounded once, with the grip and the cards placed from the same whole number, so no gap or
    // overlap appears between them.
    const double search = std::round(std::max(0.0, searchWidth()));
    const int h = height();
    m_searchColumn->setGeometry(0, 0, int(search), h);
    m_grip->setGeometry(int(search), 0, ColumnSplitGrip::kThickness, h);
    const int cardsLeft = int(search) + ColumnSplitGrip::kThickness;
    m_cardsColumn->setGeometry(cardsLeft, 0, std::max(0, width() - cardsLeft), h);
}

void DictionaryPanel::resizeEvent(QResizeEvent*)
{
    relayout();
}

DictionarySourceRow* DictionaryPanel::row(std::optional<DictionarySource> source) const
{
    return m_rows.at(source ? int(*source) : -1);
}

QList<DictionaryWordCard*> DictionaryPanel::shownCards() const
{
    QList<DictionaryWordCard*> out;
    for (DictionarySource source : kDictionarySources) {
        // isHidden() tells whether refresh() hid the card itself. isVisible() would also be false
        // whenever the panel or a parent is not on screen.
        if (!m_cards.at(source)->isHidden())
            out.append(m_cards.at(source));
    }
    return out;
}

QList<DictionarySource> DictionaryPanel::shownSkeletons() const
{
    QList<DictionarySource> out;
    for (DictionarySource source : kDictionarySources) {
        // Asks the widget's own hidden flag, as shownCards() does, so the answer holds with the
        // panel off screen.
        if (!m_skeletons.at(source)->isHidden())
            out.append(source);
    }
    return out;
}

// The message in view, or empty text while results or skeletons are shown. refresh() does not show
// both messages at once, so the order of the two checks does not matter.
QString DictionaryPanel::placeholder() const
{
    if (!m_idle->isHidden())
        return m_idle->text();
    if (!m_nothing->isHidden())
        return m_nothing->text();
    return {};
}
