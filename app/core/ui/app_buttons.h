#pragma once

#include <QSize>
#include <QString>

class QPushButton;
class QWidget;

// The three button looks of the theme. Filled and outlined buttons take the full width their
// parent offers and are 52 px high unless the caller constrains them.
enum class ButtonVariant { filled, outlined, text };

void setButtonVariant(QPushButton* button, ButtonVariant variant);
QPushButton* makeButton(ButtonVariant variant, const QString& text, QWidget* parent = nullptr);

// Gives a themed button a size of its own. The theme's style sheet sets a minimum height when
// it polishes a button, on first show and again on every theme switch, which would overrule a
// plain setFixedHeight(); this size is put back after each polish. A dimension of -1 is left to
// the theme.
void setButtonFixedSize(QPushButton* button, QSize size);
inline void setButtonFixedHeight(QPushButton* button, int height)
{
    setButtonFixedSize(button, QSize(-1, height));
}
