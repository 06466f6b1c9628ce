#include "core/ui/scrim_card.h"

#include "core/style/app_colors.h"
#include "core/ui/app_theme_applier.h"

#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>

using namespace AppColors;

ScrimCard::ScrimCard(QWidget* window, int maxCardWidth)
    : QWidget(window)
    , m_maxCardWidth(maxCardWidth)
{
    setFocusPolicy(Qt::StrongFocus);
    m_card = new QFrame(this);
    m_card->setProperty("card", true);
    m_card->setAutoFillBackground(true);
    window->installEventFilter(this);
    m_card->installEventFilter(this);
    AppThemeApplier::onThemeApplied(this, [this] { restyleNow(); });
}

void ScrimCard::showOverWindow()
{
    show();
    // Fonts are final once shown: size the card for them.
    reposition();
    raise();
}

void ScrimCard::leaveWindow()
{
    if (parentWidget())
        parentWidget()->removeEventFilter(this);
    hide();
}

void ScrimCard::reposition()
{
    QWidget* window = parentWidget();
    if (!window || !m_card->layout())
        return;
    setGeometry(window->rect());
    const int available = std::max(0, width() - 2 * kWindowMargin);
    const int cardWidth = std::min(m_maxCardWidth, available);
    const int cardHeight = m_card->layout()->hasHeightForWidth()
        ? m_card->layout()->totalHeightForWidth(cardWidth)
        : m_card->sizeHint().height();
    m_card->setGeometry(
        (width() - cardWidth) / 2, std::max(0, (height() - cardHeight) / 2), cardWidth, cardHeight);
}

void ScrimCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), qcolor(withAlpha(black, kScrimAlpha)));
}

void ScrimCard::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
        restyleNow();
}

void ScrimCard::restyleNow()
{
    // Restyling sets palettes, which send change events of their own.
    if (m_restyling)
        return;
    m_restyling = true;
    restyle();
    m_restyling = false;
}

bool ScrimCard::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        reposition();
    // A text that changes its font or wraps anew after the card was sized (the style sheet's
    // polish, the text scale) asks its layout for another height: the card follows, or its
    // lines are cut at the top and the bottom.
    if (watched == m_card && event->type() == QEvent::LayoutRequest && isVisible())
        reposition();
    return QWidget::eventFilter(watched, event);
}

void ScrimCard::mousePressEvent(QMouseEvent* event)
{
    if (!m_dismiss) {
        QWidget::mousePressEvent(event);
        return;
    }
    if (!m_card->geometry().contains(event->position().toPoint()))
        m_dismiss();
    event->accept();
}

void ScrimCard::keyPressEvent(QKeyEvent* event)
{
    if (m_dismiss && event->key() == Qt::Key_Escape) {
        m_dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}
