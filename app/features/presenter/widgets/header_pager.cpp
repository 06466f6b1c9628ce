/*
 * Lays out a small page control and fills it from one Params value. The constructor builds and
 * styles the widgets, and setParams() later swaps the text and the actions through refresh(),
 * which the constructor also uses for the first values.
 */
#include "header_pager.h"

#include "core/style/app_colors.h"
#include "core/ui/text_scale.h"
#include "features/media/widgets/icon_tap_button.h"

#include <QHBoxLayout>
#include <QLabel>

using namespace AppColors;

HeaderPager::HeaderPager(Params params, QWidget* parent)
    : QWidget(parent)
    , m_params(std::move(params))
{
    // The theme is read here once, so setParams() changes the text and the actions but not the
    // colours.
    const QRgb on = m_params.isDark ? white : black;
    const QRgb off = dimmed(on);
    m_previous = new IconTapButton(
        {.assetPath = QStringLiteral("assets/images/icons/mingcute--left-line.svg"),
            .iconSize = 16,
            .padding = 2,
            .color = on,
            .disabledColor = off,
            .tooltip = QStringLiteral("Previous page")},
        this);
    m_previous->setObjectName(QStringLiteral("pagerPrevious"));
    m_label = new QLabel(this);
    m_label->setObjectName(QStringLiteral("pagerText"));
    TextScale::applyStyle(m_label, AppTypography::caption({.fontWeight = 600, .color = on}));
    m_next = new IconTapButton(
        {.assetPath = QStringLiteral("assets/images/icons/mingcute--right-line.svg"),
            .iconSize = 16,
            .padding = 2,
            .color = on,
            .disabledColor = off,
            .tooltip = QStringLiteral("Next page")},
        this);
    m_next->setObjectName(QStringLiteral("pagerNext"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addWidget(m_previous);
    layout->addWidget(m_label);
    layout->addWidget(m_next);
    refresh();
}

void HeaderPager::setParams(Params params)
{
    // The whole set is replaced, so a field left out falls back to its default, the separator to "
    // / ".
    m_params = std::move(params);
    refresh();
}

QString HeaderPager::text() const
{
    // The page counts from zero: page 0 of 3 with "/" as separator reads 1/3.
    return QString::number(m_params.page + 1) + m_params.separator
        + QString::number(m_params.pageCount);
}

void HeaderPager::refresh()
{
    m_label->setText(text());
    m_previous->setOnTap(m_params.onPrevious);
    m_next->setOnTap(m_params.onNext);
}
