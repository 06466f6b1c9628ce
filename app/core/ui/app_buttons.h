#pragma once

#include <QString>

class QPushButton;
class QWidget;

// The three button looks of the theme. Filled and outlined buttons take the full width their
// parent offers and are 52 px high unless the caller constrains them.
enum class ButtonVariant { filled, outlined, text };

void setButtonVariant(QPushButton* button, ButtonVariant variant);
QPushButton* makeButton(ButtonVariant variant, const QString& text, QWidget* parent = nullptr);
