/*
 * Shows a fixed-size canvas through a graphics view that scales it to whatever room there is. The
 * child sits in m_frame, which a proxy places in the scene, so its layout is done in canvas pixels
 * and only the view's transform changes on a resize.
 */
#include "core/ui/virtual_canvas.h"

#include "core/style/virtual_canvas_geometry.h"

#include <QGraphicsProxyWidget>
#include <QVBoxLayout>

using namespace VirtualCanvasGeometry;

VirtualCanvas::VirtualCanvas(QWidget* child, QWidget* parent)
    : QGraphicsView(parent)
    , m_scene(new QGraphicsScene(this))
    , m_frame(new QWidget)
{
    setScene(m_scene);
    setFrameShape(QFrame::NoFrame);
    // A scroll bar would take room from the viewport, from whose size refit() works out the scale.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAlignment(Qt::AlignCenter);
    setBackgroundBrush(Qt::NoBrush);
    setStyleSheet(QStringLiteral("QGraphicsView { background: transparent; border: none; }"));
    setRenderHints(
        QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setMinimumSize(1, 1);

    m_frame->setAttribute(Qt::WA_TranslucentBackground);
    m_frame->setFixedSize(static_cast<int>(kCanvasWidth), static_cast<int>(kCanvasHeight));
    auto* layout = new QVBoxLayout(m_frame);
    layout->setContentsMargins(static_cast<int>(kInsetHorizontal), static_cast<int>(kInsetVertical),
        static_cast<int>(kInsetHorizontal), static_cast<int>(kInsetVertical));
    layout->setSpacing(0);
    // Only a widget without a parent can be embedded, hence the parentless m_frame; the proxy then
    // owns it.
    QGraphicsProxyWidget* proxy = m_scene->addWidget(m_frame);
    proxy->setPos(0, 0);
    m_scene->setSceneRect(0, 0, kCanvasWidth, kCanvasHeight);
    if (child)
        setChild(child);
}

void VirtualCanvas::setChild(QWidget* child)
{
    // Passing the current child again must stop here, or it would be scheduled for deletion and
    // then added back.
    if (m_child == child)
        return;
    if (m_child)
        m_child->deleteLater();
    m_child = child;
    if (child)
        m_frame->layout()->addWidget(child);
}

double VirtualCanvas::canvasScale() const
{
    // refit() scales both axes alike, so the horizontal factor stands for both.
    return transform().m11();
}

void VirtualCanvas::resizeEvent(QResizeEvent* event)
{
    QGraphicsView::resizeEvent(event);
    refit();
}

void VirtualCanvas::refit()
{
    const Fit f = VirtualCanvasGeometry::fit(viewport()->size());
    // A zero scale would make the transform singular; the smallest box keeps a tiny one.
    const double s = f.scale > 0 ? f.scale : 1e-6;
    // setTransform() replaces the previous scale; scale() would multiply onto it at each resize.
    setTransform(QTransform::fromScale(s, s));
    centerOn(kCanvasWidth / 2, kCanvasHeight / 2);
}
