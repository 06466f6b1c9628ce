/*
 * Replaces everything inside the content area with a centred title and the error message. The old
 * children and layout go first, then the new page is built and put into a fresh layout that fills
 * the area.
 */
#include "core/ui/startup_error_page.h"

#include "core/style/app_typography.h"

#include <QLabel>
#include <QLayout>
#include <QVBoxLayout>
#include <QWidget>

void showStartupError(QWidget* contentArea, const QString& message)
{
    if (!contentArea)
        return;
    // A start-up that failed half-way may have left a layout and widgets behind.
    for (QWidget* child : contentArea->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        delete child;
    // The layout is no widget, so the loop above leaves it in place; QWidget refuses a second
    // layout while it still has one.
    delete contentArea->layout();

    auto* page = new QWidget(contentArea);
    page->setObjectName(QStringLiteral("startupErrorPage"));
    auto* column = new QVBoxLayout(page);
    column->addStretch();
    auto* title = new QLabel(QStringLiteral("Orlinde could not start"), page);
    title->setObjectName(QStringLiteral("startupErrorTitle"));
    title->setAlignment(Qt::AlignCenter);
    title->setFont(AppTypography::heading(22).toFont());
    column->addWidget(title);
    auto* detail = new QLabel(message, page);
    detail->setObjectName(QStringLiteral("startupErrorMessage"));
    detail->setAlignment(Qt::AlignCenter);
    detail->setWordWrap(true);
    // The message is shown literally, even when it contains characters that look like markup.
    detail->setTextFormat(Qt::PlainText);
    detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    detail->setFont(AppTypography::body({.fontSize = 14}).toFont());
    column->addWidget(detail);
    column->addStretch();

    auto* layout = new QVBoxLayout(contentArea);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(page);
}
