#include "core/ui/app_buttons.h"

#include <QPushButton>
#include <QStyle>

void setButtonVariant(QPushButton* button, ButtonVariant variant)
{
    if (!button)
        return;
    const char* name = variant == ButtonVariant::filled ? "filled"
        : variant == ButtonVariant::outlined            ? "outlined"
                                                        : "text";
    button->setProperty("variant", QString::fromLatin1(name));
    if (variant != ButtonVariant::text)
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    button->setCursor(Qt::PointingHandCursor);
    // The style sheet matches on the property; a change after polishing needs a re-polish.
    button->style()->unpolish(button);
    button->style()->polish(button);
}

QPushButton* makeButton(ButtonVariant variant, const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    setButtonVariant(button, variant);
    return button;
}
