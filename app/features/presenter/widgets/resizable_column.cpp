#include "features/presenter/widgets/resizable_column.h"

#include "core/ui/resize_grips.h"
#include "features/presenter/models/presenter_columns.h"

#include <algorithm>
#include <cmath>

void placeSplit(QWidget* top, QWidget* grip, QWidget* bottom, const QRect& area, double topHeight)
{
    const int gripHeight = ResizeGrip::kThickness;
    const int upper
        = std::clamp(int(std::lround(topHeight)), 0, std::max(0, area.height() - gripHeight));
    const int lower = std::max(0, area.height() - gripHeight - upper);
    top->setGeometry(area.left(), area.top(), area.width(), upper);
    grip->setGeometry(area.left(), area.top() + upper, area.width(), gripHeight);
    bottom->setGeometry(area.left(), area.top() + upper + gripHeight, area.width(), lower);
}

ResizableColumn::ResizableColumn(Params params, QWidget* parent)
    : QWidget(parent)
    , m_params(std::move(params))
{
    m_params.top->setParent(this);
    m_params.bottom->setParent(this);
    m_grip = new HorizontalResizeGrip({
                                          .isDark = m_params.isDark,
                                          .onDrag =
                                              [this](double dy) {
                                                  m_dragRatio = PresenterColumns::dragRatio(
                                                      height(), m_topHeight, dy);
                                                  place();
                                              },
                                          .onEnd =
                                              [this] {
                                                  if (!m_dragRatio)
                                                      return;
                                                  const double ratio = *m_dragRatio;
                                                  if (m_params.onSplitChanged)
                                                      m_params.onSplitChanged(ratio);
                                                  m_dragRatio.reset();
                                                  place();
                                              },
                                      },
        this);
}

void ResizableColumn::setSplit(double split)
{
    if (split == m_params.split)
        return;
    m_params.split = split;
    place();
}

void ResizableColumn::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void ResizableColumn::place()
{
    m_topHeight = PresenterColumns::topHeight(height(), m_dragRatio.value_or(m_params.split));
    placeSplit(m_params.top, m_grip, m_params.bottom, rect(), m_topHeight);
}
