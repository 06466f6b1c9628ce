/*
 * Holds a text field's text, selection and focus state outside the field and reports changes by
 * signal. The text setters go through setValue(), which compares, stores and emits, so listeners
 * find the new text and selection already in place.
 */
#include "core/ui/text_editing_controller.h"

#include "core/style/app_colors.h"

#include <algorithm>

TextEditingController::TextEditingController(const QString& text, QObject* parent)
    : QObject(parent)
    , m_text(text)
    , m_selectionStart(static_cast<int>(text.size()))
    , m_selectionEnd(static_cast<int>(text.size()))
{ }

void TextEditingController::setText(const QString& text)
{
    const int end = static_cast<int>(text.size());
    setValue(text, end, end);
}

void TextEditingController::setSelection(int start, int end)
{
    setValue(m_text, start, end);
}

void TextEditingController::clear()
{
    setValue(QString(), 0, 0);
}

// Clamps before comparing, so an out-of-range request that ends up at the present selection emits
// nothing. For "abc", a selection of 5 to -1 becomes 3 to 0; the two ends are not put in order.
bool TextEditingController::setValue(const QString& text, int selectionStart, int selectionEnd)
{
    const int size = static_cast<int>(text.size());
    selectionStart = std::max(0, std::min(selectionStart, size));
    selectionEnd = std::max(0, std::min(selectionEnd, size));
    if (text == m_text && selectionStart == m_selectionStart && selectionEnd == m_selectionEnd)
        return false;
    m_text = text;
    m_selectionStart = selectionStart;
    m_selectionEnd = selectionEnd;
    emit changed();
    return true;
}

void GhostTextEditingController::setGhostText(const QString& ghost)
{
    if (ghost == m_ghostText)
        return;
    m_ghostText = ghost;
    emit changed();
}

void GhostTextEditingController::clear()
{
    const bool hadGhost = !m_ghostText.isEmpty();
    // Dropped before setValue() emits, so listeners no longer see the old ghost.
    m_ghostText.clear();
    // Clearing an empty text notifies nobody, yet the field must still drop the ghost.
    if (!setValue(QString(), 0, 0) && hadGhost)
        emit changed();
}

unsigned int GhostTextEditingController::ghostColor(unsigned int textArgb)
{
    return AppColors::withAlpha(textArgb, 0.35);
}

FocusNode::FocusNode(QObject* parent)
    : QObject(parent)
{ }

// Only asks: hasFocus() changes when setHasFocus() is called.
void FocusNode::requestFocus()
{
    emit focusRequested();
}

void FocusNode::unfocus()
{
    emit unfocusRequested();
}

void FocusNode::setHasFocus(bool focus)
{
    if (m_hasFocus == focus)
        return;
    m_hasFocus = focus;
    emit focusChanged(focus);
}
