#include "features/verses/widgets/strongs_card.h"

#include "core/style/app_colors.h"
#include "core/style/app_theme.h"
#include "core/style/app_typography.h"
#include "core/ui/app_icon.h"
#include "core/ui/text_scale.h"
#include "features/stage/providers/stage_controller.h"
#include "features/stage/render/strongs_entry_view.h"
#include "features/verses/providers/strongs_providers.h"
#include "features/verses/providers/verses_controller.h"
#include "features/verses/widgets/verse_action_buttons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>
#include <algorithm>

using namespace AppColors;

namespace {

QRgb mutedOf(bool dark)
{
    return AppTheme::forBrightness(dark).mutedText;
}

} // namespace

// The entry drawn on its 16:9 page at the card's width.
class StrongsEntryCanvas : public QWidget {
public:
    StrongsEntryCanvas(StrongsEntryView::Input input, QWidget* parent)
        : QWidget(parent)
        , m_input(std::move(input))
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return w * 9 / 16; }
    QSize sizeHint() const override { return {320, 180}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        StrongsEntryView::paint(painter, QRectF(rect()), m_input);
    }

private:
    StrongsEntryView::Input m_input;
};

StrongsCard::StrongsCard(ProviderContainer& container, bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_isDark(isDark)
    , m_layout(new QVBoxLayout(this))
{
    setObjectName(QStringLiteral("strongsCard"));
    m_layout->setContentsMargins(12, 12, 12, 12);
    m_layout->setSpacing(8);
    m_tagSub = container.listen(selectedStrongsTagProvider, this, [this] { onTagChanged(); });
    m_stageSub = container.listen(
        stageControllerProvider, this, [this](const StageState& previous, const StageState& next) {
            if (previous.preview.strongs != next.preview.strongs
                || previous.preview.strongsPage != next.preview.strongsPage)
                rebuild();
        });
    onTagChanged();
}

void StrongsCard::onTagChanged()
{
    const auto& tag = m_container.read(selectedStrongsTagProvider).state();
    const std::optional<QString> id = tag ? std::optional<QString>(tag->strongsId) : std::nullopt;
    // Another number starts at its first page; the same number again (in any verse) keeps it.
    if (id != m_lastId)
        m_localPage = 0;
    m_lastId = id;
    m_tag = tag;
    m_entrySub = {};
    if (tag) {
        m_entrySub
            = m_container.listen(strongsEntryProvider(tag->strongsId), this, [this] { rebuild(); });
    }
    rebuild();
}

void StrongsCard::clearBody()
{
    while (QLayoutItem* item = m_layout->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    m_text = nullptr;
}

void StrongsCard::rebuild()
{
    clearBody();
    m_entry.reset();
    m_inPreview = false;
    m_pageCount = 0;
    m_shownPage = 0;
    const auto centredText = [this](const QString& text, const TextStyle& style) {
        m_text = new QLabel(text, this);
        m_text->setWordWrap(true);
        m_text->setAlignment(Qt::AlignCenter);
        TextScale::applyStyle(m_text, style.withColor(mutedOf(m_isDark)));
        m_layout->addWidget(m_text);
    };
    if (!m_tag) {
        m_face = Face::placeholder;
        centredText(QString::fromUtf8(kPlaceholder), AppTypography::body({.fontSize = 14}));
        update();
        return;
    }
    const auto& fetch = m_container.read(strongsEntryProvider(m_tag->strongsId)).state();
    if (fetch.loading) {
        m_face = Face::loading;
        auto* spinner = new QProgressBar(this);
        spinner->setObjectName(QStringLiteral("strongsLoading"));
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(48, 4);
        m_layout->addWidget(spinner, 0, Qt::AlignCenter);
    } else if (fetch.hasError()) {
        m_face = Face::error;
        centredText(QStringLiteral("Could not load entry.\n") + fetch.error.value_or(QString()),
            AppTypography::caption());
    } else if (!fetch.value || !*fetch.value) {
        m_face = Face::notFound;
        centredText(QStringLiteral("No Strong's entry for %1.").arg(m_tag->strongsId),
            AppTypography::body({.fontSize = 14}));
    } else {
        m_face = Face::entry;
        m_entry = **fetch.value;
        const StageState& verses = m_container.read(stageControllerProvider).state();
        m_inPreview
            = verses.preview.strongs && verses.preview.strongs->tag.strongsId == m_tag->strongsId;
        m_pageCount = StrongsEntryView::pageCount(*m_entry, {});
        const int wanted = m_inPreview ? verses.preview.strongsPage : m_localPage;
        m_shownPage = m_pageCount >= 1 ? std::clamp(wanted, 0, m_pageCount - 1) : 0;
        const QRgb text = m_isDark ? slate200 : slate800;
        auto* canvas = new StrongsEntryCanvas({.entry = *m_entry,
                                                  .tag = *m_tag,
                                                  .pageIndex = m_shownPage,
                                                  .textColor = text,
                                                  .mutedColor = mutedOf(m_isDark),
                                                  .shadows = {},
                                                  .showPager = false,
                                                  .context = {}},
            this);
        m_layout->addWidget(canvas);
        if (m_pageCount >= 2) {
            auto* pager = new QWidget(this);
            auto* row = new QHBoxLayout(pager);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(4);
            row->addStretch(1);
            const auto makeStep = [&](const char* name, const QString& label, int delta) {
                auto* step = new RoundActionButton(
                    {.iconAsset = QString::fromLatin1(delta < 0
                             ? "assets/images/icons/mingcute--left-line.svg"
                             : "assets/images/icons/mingcute--right-line.svg"),
                        .iconSize = 16,
                        .iconColor = mutedOf(m_isDark),
                        .fill = std::nullopt,
                        .tooltip = label},
                    [this, delta] { setPage(m_shownPage + delta); }, pager);
                step->setObjectName(QString::fromLatin1(name));
                step->setEnabled(delta < 0 ? m_shownPage > 0 : m_shownPage < m_pageCount - 1);
                return step;
            };
            row->addWidget(makeStep("strongsPrevPage", QStringLiteral("Previous page"), -1));
            auto* label = new QLabel(
                QStringLiteral("%1 / %2").arg(m_shownPage + 1).arg(m_pageCount), pager);
            TextScale::applyStyle(label, AppTypography::caption().withColor(mutedOf(m_isDark)));
            row->addWidget(label);
            row->addWidget(makeStep("strongsNextPage", QStringLiteral("Next page"), +1));
            m_layout->addWidget(pager);
        }
        if (m_inPreview) {
            auto* actions = new QWidget(this);
            auto* row = new QHBoxLayout(actions);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(8);
            const StrongsEntry entry = *m_entry;
            const SelectedStrongsTag tag = *m_tag;
            const int page = m_shownPage;
            ProviderContainer* c = &m_container;
            row->addWidget(new PresentButton(
                [c, entry, tag, page] {
                    c->read(versesControllerProvider).presentStrongs(entry, tag, page);
                },
                actions));
            row->addWidget(new DeckButton(
                [c, entry, tag, page] {
                    c->read(versesControllerProvider).addStrongsToDeck(entry, tag, page);
                },
                actions));
            row->addWidget(new CopyButton(m_container, clipboardText(entry, tag), actions));
            row->addStretch(1);
            m_layout->addWidget(actions);
        }
    }
    update();
}

QString StrongsCard::faceText() const
{
    return m_text ? m_text->text() : QString();
}

void StrongsCard::setPage(int page)
{
    if (m_face != Face::entry || m_pageCount < 2)
        return;
    page = std::clamp(page, 0, m_pageCount - 1);
    if (m_inPreview) {
        // The monitor and the card turn pages together.
        m_container.read(versesControllerProvider).setPreviewStrongsPage(page);
        return;
    }
    m_localPage = page;
    rebuild();
}

QString StrongsCard::clipboardText(const StrongsEntry& entry, const SelectedStrongsTag& tag)
{
    QStringList lines;
    if (tag.verseRef)
        lines << *tag.verseRef + QStringLiteral("  \"") + tag.englishWord.value_or(QString())
                + QStringLiteral("\"");
    QString head = entry.id + QStringLiteral("  ") + entry.lemma;
    if (entry.transliteration && !entry.transliteration->isEmpty())
        head += QStringLiteral("  (") + *entry.transliteration + QStringLiteral(")");
    lines << head;
    if (entry.pronunciation && !entry.pronunciation->isEmpty())
        lines << *entry.pronunciation;
    if (entry.partsOfSpeech && !entry.partsOfSpeech->isEmpty())
        lines << *entry.partsOfSpeech;
    lines << QString() << entry.definition;
    return lines.join(QLatin1Char('\n')).trimmed();
}

void StrongsCard::paintEvent(QPaintEvent*)
{
    if (m_face != Face::entry)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QRgb fill = m_inPreview ? withAlpha(sky, m_isDark ? 0.16 : 0.10)
                                  : AppTheme::forBrightness(m_isDark).card.color;
    const QRgb border = m_inPreview ? sky : (m_isDark ? slate700 : slate200);
    painter.setPen(QPen(qcolor(border), m_inPreview ? 1.5 : 1));
    painter.setBrush(qcolor(fill));
    painter.drawRoundedRect(box, 10, 10);
}

void StrongsCard::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (m_face != Face::entry || event->button() != Qt::LeftButton || !m_entry || !m_tag)
        return;
    m_container.read(versesControllerProvider).sendStrongsToPreview(*m_entry, *m_tag, m_shownPage);
}

void StrongsCard::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->accept();
    if (m_face != Face::entry || !m_entry || !m_tag)
        return;
    m_container.read(versesControllerProvider).presentStrongs(*m_entry, *m_tag, m_shownPage);
}
