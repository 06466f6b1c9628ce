#pragma once

#include "core/style/app_theme.h"
#include "core/ui/app_notification.h"
#include "core/ui/app_theme_applier.h"

#include <QApplication>
#include <QPoint>
#include <QTest>

// Applies one of the themes to the whole test application.
inline void useTheme(bool dark)
{
    AppThemeApplier::apply(*qApp, dark ? AppTheme::dark() : AppTheme::light());
}

// A left click at a point of a widget (the centre when none is given).
inline void clickAt(QWidget* widget, QPoint pos = QPoint(-1, -1))
{
    if (pos == QPoint(-1, -1))
        pos = widget->rect().center();
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, pos);
}

// The toasts on the window, newest last.
inline QList<NotificationOverlay*> toasts(QWidget* window)
{
    return window->findChildren<NotificationOverlay*>();
}
