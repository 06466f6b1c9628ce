/*
 * Draws one line of text, shortened to the current width at each paint. The full text stays in
 * m_text, which the size hint and the label's own tooltip use.
 */
#include "core/ui/elided_label.h"

#include "core/ui/orlinde_tooltip.h"

#include <QEvent>
#include <QPainter>

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent)
    : QWidget(parent)
    , m_text(text)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text)
{
    if (m_text == text)
        return;
    m_text = text;
    // Only a tooltip this label attached follows the text; one set by the caller keeps its
    // message.
    if (m_ownTooltip)
        AppTooltip::of(this)->setMessage(text);
    updateGeometry();
    update();
}

void ElidedLabel::setIsData(bool isData)
{
    m_isData = isData;
    // A tooltip already in place wins, and passing false later does not remove one attached here.
    if (isData && !AppTooltip::of(this)) {
        AppTooltip::attach(this, m_text);
        m_ownTooltip = true;
    }
}

void ElidedLabel::setAlignment(Qt::Alignment alignment)
{
    m_alignment = alignment;
    update();
}

QString ElidedLabel::displayedText() const
{
    return fontMetrics().elidedText(m_text, Qt::ElideRight, width());
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics fm = fontMetrics();
    // The extra pixel leaves slack, so a label given its full hint does not get an ellipsis.
    return {fm.horizontalAdvance(m_text) + 1, fm.height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    return {0, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(rect(), static_cast<int>(m_alignment) | Qt::TextSingleLine, displayedText());
}

void ElidedLabel::changeEvent(QEvent* event)
{
    // Both size hints depend on the font metrics, so the parent layout has to ask again.
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}
