/*
 * Keeps fonts in step with the text scale. applyStyle() stores a widget's unscaled font as a
 * dynamic property, and ScaledText stores its scale as another; refresh() walks a subtree and
 * computes each styled widget's font from the two. Changes of scale, of a ScaledText's child and
 * of a widget's parent lead back to refresh().
 */
#include "core/ui/text_scale.h"

#include "core/ui/font_scaled_by.h"

#include <QApplication>
#include <QEvent>
#include <QVBoxLayout>
#include <cmath>

namespace {

constexpr auto kBaseFontProperty = "orlindeBaseFont";
constexpr auto kScaleProperty = "orlindeTextScale";

// Starts from the stored base font each time, so scales never build up: 1.2 followed by 1.0 gives
// the original font again. Widgets without a stored font are left alone.
void applyScaled(QWidget* widget)
{
    const QVariant base = widget->property(kBaseFontProperty);
    if (base.isValid())
        widget->setFont(fontScaledBy(base.value<QFont>(), TextScale::scaleFor(widget)));
}

} // namespace

TextScale& TextScale::instance()
{
    static TextScale* scale = new TextScale; // lives as long as the process
    return *scale;
}

void TextScale::setWindowScale(double scale)
{
    // Written as a negation so that NaN is turned away along with zero and negative scales.
    if (!(scale > 0) || scale == m_windowScale)
        return;
    m_windowScale = scale;
    for (QWidget* top : QApplication::topLevelWidgets())
        refresh(top);
    emit windowScaleChanged(scale);
}

// Touches no fonts itself; each ScaledText that isn't pinned hears the signal and refreshes its
// own subtree.
void TextScale::setUserScale(double scale)
{
    if (!(scale > 0) || scale == m_userScale)
        return;
    m_userScale = scale;
    emit userScaleChanged(scale);
}

// The search starts at the widget itself, so a ScaledText gets its own scale and the innermost one
// wins.
double TextScale::scaleFor(const QWidget* widget)
{
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        const QVariant v = w->property(kScaleProperty);
        if (v.isValid())
            return v.toDouble();
    }
    return instance().m_windowScale;
}

void TextScale::applyStyle(QWidget* widget, const TextStyle& style)
{
    if (!widget)
        return;
    instance().ensureFilter();
    widget->setProperty(kBaseFontProperty, style.toFont());
    applyScaled(widget);
    if (style.color) {
        QPalette palette = widget->palette();
        const QColor color = QColor::fromRgba(*style.color);
        palette.setColor(QPalette::WindowText, color);
        palette.setColor(QPalette::Text, color);
        widget->setPalette(palette);
    }
}

void TextScale::refresh(QWidget* root)
{
    if (!root)
        return;
    applyScaled(root);
    for (QWidget* w : root->findChildren<QWidget*>())
        applyScaled(w);
}

// Installed once on the application, so parent changes of all its widgets are seen. Without an
// application yet, m_filtering stays false and a later applyStyle() tries again.
void TextScale::ensureFilter()
{
    if (m_filtering || !qApp)
        return;
    m_filtering = true;
    qApp->installEventFilter(this);
}

bool TextScale::eventFilter(QObject* watched, QEvent* event)
{
    // A styled widget moved under another ScaledText takes that scale.
    if (event->type() == QEvent::ParentChange && watched->isWidgetType())
        refresh(static_cast<QWidget*>(watched));
    return false;
}

ScaledText::ScaledText(QWidget* child, QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // Set before setChild(), whose refresh looks this scale up.
    setProperty(kScaleProperty, TextScale::instance().userScale());
    connect(&TextScale::instance(), &TextScale::userScaleChanged, this, [this](double s) {
        if (!m_pinned)
            applyScale(s);
    });
    if (child)
        setChild(child);
}

void ScaledText::setChild(QWidget* child)
{
    if (m_child == child)
        return;
    if (m_child)
        m_child->deleteLater();
    m_child = child;
    if (child) {
        // The layout reparents the child, which must happen before the refresh for the lookup to
        // reach this widget.
        layout()->addWidget(child);
        TextScale::refresh(child);
    }
}

double ScaledText::scale() const
{
    return property(kScaleProperty).toDouble();
}

void ScaledText::setScale(double s)
{
    m_pinned = true;
    applyScale(s);
}

// Lifts the pin and catches up at once with changes of the user's scale missed meanwhile.
void ScaledText::followUserScale()
{
    m_pinned = false;
    applyScale(TextScale::instance().userScale());
}

void ScaledText::applyScale(double s)
{
    if (!(s > 0))
        return;
    setProperty(kScaleProperty, s);
    TextScale::refresh(this);
}
