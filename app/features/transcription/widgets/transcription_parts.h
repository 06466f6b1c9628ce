#pragma once

#include "core/style/app_colors.h"

#include <QListView>
#include <QRgb>

// Small pieces the transcription panels and their header controls share.
namespace transcription_parts {

// A list whose viewport margins pad its content.
class PaddedListView : public QListView {
public:
    using QListView::executeDelayedItemsLayout;
    using QListView::setViewportMargins;
};

// The panels' text and icons.
inline QRgb panelText(bool isDark)
{
    return isDark ? AppColors::white : AppColors::black;
}

} // namespace transcription_parts
