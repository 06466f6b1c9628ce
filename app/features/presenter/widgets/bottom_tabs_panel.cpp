#include "features/presenter/widgets/bottom_tabs_panel.h"

#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/panel_card.h"
#include "core/ui/text_scale.h"
#include "features/media/widgets/media_panel.h"
#include "features/notes/widgets/notes_panel.h"
#include "features/presenter/widgets/context_panel.h"
#include "features/presenter/widgets/dictionary_panel.h"
#include "features/songs/widgets/songs_panel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace AppColors;

TabPill::TabPill(const QString& title, bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_title(title)
    , m_isDark(isDark)
    , m_animation(new QVariantAnimation(this))
{
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_animation->setDuration(kFillMs);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_fill = value.toDouble();
        update();
    });
}

QFont TabPill::pillFont() const
{
    const QRgb colour = m_isDark ? slate400 : slate500;
    const int weight = m_selected ? 700 : 500;
    return AppTypography::body({.fontSize = kFontSize, .fontWeight = weight, .color = colour})
        .toFont(TextScale::scaleFor(this));
}

QSize TabPill::sizeHint() const
{
    // Sized for the bold face, so the strip does not shift when the selection moves.
    QFont bold = pillFont();
    bold.setWeight(QFont::Bold);
    const int text = QFontMetrics(bold).horizontalAdvance(m_title);
    return {text + 2 * kHorizontalPadding, kHeight};
}

void TabPill::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    m_animation->stop();
    m_animation->setStartValue(m_fill);
    m_animation->setEndValue(selected ? 1.0 : 0.0);
    m_animation->start();
    updateGeometry();
    update();
}

void TabPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_fill > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(qcolor(withAlpha(kAccent, m_fill)));
        const QRectF box = QRectF(rect());
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
    }
    painter.setFont(pillFont());
    painter.setPen(qcolor(m_selected ? white : (m_isDark ? slate400 : slate500)));
    painter.drawText(rect(), Qt::AlignCenter, m_title);
}

void TabPill::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

BottomTabsPanel::BottomTabsPanel(ProviderContainer& container, bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_isDark(isDark)
{
    setObjectName(QStringLiteral("bottomTabsPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_stripScroll = new QScrollArea(this);
    m_stripScroll->setFrameShape(QFrame::NoFrame);
    m_stripScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_stripScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_stripScroll->setWidgetResizable(true);
    m_stripScroll->viewport()->setAutoFillBackground(false);
    m_stripScroll->setAutoFillBackground(false);
    m_stripScroll->setFixedHeight(TabPill::kHeight + 2 * kStripPadding);
    m_strip = new QWidget(m_stripScroll);
    m_strip->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(m_strip);
    row->setContentsMargins(kStripPadding, kStripPadding, kStripPadding, kStripPadding);
    row->setSpacing(kPillGap);
    m_pages = new QStackedWidget(this);
    for (int i = 0; i < kBottomTabCount; ++i) {
        const auto tab = BottomTab(i);
        auto* pill = new TabPill(titleOf(tab), isDark, m_strip);
        m_pills[i] = pill;
        row->addWidget(pill);
        connect(pill, &TabPill::clicked, this, [this, tab] {
            if (QWidget* focused = QApplication::focusWidget())
                focused->clearFocus();
            showTab(tab);
            m_container.read(bottomTabsProvider).setActive(tab);
        });
        m_pages->addWidget(buildPage(tab));
    }
    row->addStretch(1);
    m_stripScroll->setWidget(m_strip);
    layout->addWidget(m_stripScroll);
    layout->addWidget(m_pages, 1);

    m_subscription
        = container.listen(bottomTabsProvider, this, [this](BottomTab tab) { showTab(tab); });
    const BottomTab open = container.read(bottomTabsProvider).state();
    showTab(open);
    for (int i = 0; i < kBottomTabCount; ++i)
        m_pills[i]->setSelected(i == int(open));
    // The first selection is where the panel starts, not a change to animate.
    m_pills[int(open)]->findChild<QVariantAnimation*>()->setCurrentTime(TabPill::kFillMs);
}

QString BottomTabsPanel::titleOf(BottomTab tab)
{
    switch (tab) {
    case BottomTab::context:
        return QStringLiteral("Verse Context");
    case BottomTab::songs:
        return QStringLiteral("Songs");
    case BottomTab::notes:
        return QStringLiteral("Notes");
    case BottomTab::dictionary:
        return QStringLiteral("Dictionary");
    case BottomTab::media:
        return QStringLiteral("Media");
    }
    return {};
}

QWidget* BottomTabsPanel::buildPage(BottomTab tab)
{
    if (tab == BottomTab::context)
        return new ContextPanel(m_container, m_isDark, m_pages);
    if (tab == BottomTab::dictionary)
        return new DictionaryPanel(m_container, m_isDark, m_pages);
    // Songs, Notes and Media are built on their first showing: until then nothing opens the
    // song library or asks the service for notes or images.
    auto* host = new QWidget(m_pages);
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    return host;
}

void BottomTabsPanel::showTab(BottomTab tab)
{
    if (tab == BottomTab::songs) {
        QWidget* host = m_pages->widget(int(tab));
        if (!host->findChild<SongsPanel*>())
            host->layout()->addWidget(new SongsPanel(m_container, m_isDark, host));
    }
    if (tab == BottomTab::notes) {
        QWidget* host = m_pages->widget(int(tab));
        if (!host->findChild<NotesPanel*>())
            host->layout()->addWidget(new NotesPanel(m_container, m_isDark, host));
    }
    if (tab == BottomTab::media) {
        QWidget* host = m_pages->widget(int(tab));
        if (!host->findChild<MediaPanel*>())
            host->layout()->addWidget(new MediaPanel(m_container, m_isDark, host));
    }
    if (m_pages->currentIndex() != int(tab))
        m_pages->setCurrentIndex(int(tab));
    for (int i = 0; i < kBottomTabCount; ++i)
        m_pills[i]->setSelected(i == int(tab));
}

void BottomTabsPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), PanelCard::kRadius, PanelCard::kRadius);
    painter.fillPath(shape, qcolor(m_isDark ? slate800 : slate50));
    const int below = m_stripScroll->geometry().bottom();
    painter.fillRect(QRect(0, below, width(), 1), qcolor(m_isDark ? slate700 : slate200));
}
