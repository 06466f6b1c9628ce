/*
 * Draws the round verse buttons and turns a mouse click into their action. The base class paints a
 * circle and icon from a Look, tracks hover and press, and calls the virtual tapped() when a left
 * click completes. Present and deck buttons only supply a Look and hand the caller's callback to
 * the base. The copy button overrides tapped() instead, writing the clipboard and, when built for
 * a verse, the shared copied-verse state.
 */
#include "features/verses/widgets/verse_action_buttons.h"

#include "core/providers/copied_verse_provider.h"
#include "core/style/app_colors.h"
#include "core/ui/app_icon.h"
#include "core/ui/app_notification.h"
#include "core/ui/orlinde_tooltip.h"
#include "features/stage/render/kjv_formatted_text.h"
#include "platform/state/provider_container.h"

#include <QApplication>
#include <QClipboard>
#include <QMouseEvent>
#include <QPainter>

using namespace AppColors;

RoundActionButton::RoundActionButton(Look look, std::function<void()> onTap, QWidget* parent)
    : QWidget(parent)
    , m_look(std::move(look))
    , m_onTap(std::move(onTap))
{
    setFixedSize(kSize, kSize);
    setCursor(Qt::PointingHandCursor);
    // Clicking must not pull keyboard focus away from the widget that has it.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    AppTooltip::attach(this, m_look.tooltip);
}

void RoundActionButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset makes a 25 px circle in the 26 px widget, so its antialiased edge is
    // not clipped.
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    if (m_look.fill) {
        painter.setBrush(qcolor(m_look.fill.value()));
        painter.drawEllipse(circle);
    }
    // The ink of a press or a hover over the button's own circle.
    if (m_pressed || m_hovered) {
        // Black darkens a filled circle; without a fill, the icon's colour tints the bare
        // background. A press outranks a hover.
        painter.setBrush(
            qcolor(withAlpha(m_look.fill ? black : m_look.iconColor, m_pressed ? 0.18 : 0.10)));
        painter.drawEllipse(circle);
    }
    const double s = m_look.iconSize;
    // Centres the icon: a 14 px one in 26 px starts at 6.
    const QRectF iconRect((width() - s) / 2, (height() - s) / 2, s, s);
    AppIcon::paintIcon(painter, iconRect, m_look.iconAsset, m_look.iconColor, devicePixelRatioF());
}

void RoundActionButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        m_pressed = true;
        update();
    }
    // Accepted for every mouse button, so the press does not travel on to the parent widget.
    event->accept();
}

void RoundActionButton::mouseReleaseEvent(QMouseEvent* event)
{
    // Releasing any button clears the press, so a right release while the left is held cancels the
    // tap. Dragging off the button before letting go cancels it too.
    const bool wasPressed = std::exchange(m_pressed, false);
    update();
    event->accept();
    if (wasPressed && event->button() == Qt::LeftButton
        && rect().contains(event->position().toPoint()))
        tapped();
}

void RoundActionButton::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void RoundActionButton::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

void RoundActionButton::tapped()
{
    if (m_onTap)
        m_onTap();
}

PresentButton::PresentButton(std::function<void()> onTap, QWidget* parent)
    : RoundActionButton({.iconAsset = QStringLiteral("assets/images/icons/mingcute--play-fill.svg"),
                            .iconSize = 14,
                            .iconColor = white,
                            .fill = green,
                            .tooltip = QStringLiteral("Present")},
        std::move(onTap), parent)
{
    setObjectName(QStringLiteral("presentButton"));
}

DeckButton::DeckButton(std::function<void()> onTap, QWidget* parent)
    : RoundActionButton(
        {.iconAsset = QStringLiteral("assets/images/icons/mingcute--add-bold-fill.svg"),
            .iconSize = 18,
            .iconColor = sky,
            .fill = std::nullopt,
            .tooltip = QStringLiteral("Add to deck")},
        std::move(onTap), parent)
{
    setObjectName(QStringLiteral("deckButton"));
}

// The base gets an empty callback because tapped() is overridden. The container is held by
// reference and must outlive the button.
CopyButton::CopyButton(ProviderContainer& container, QString clipboardText, QWidget* parent)
    : RoundActionButton(
        {.iconAsset = QStringLiteral("assets/images/icons/mingcute--copy-2-fill.svg"),
            .iconSize = 16,
            .iconColor = sky,
            .fill = std::nullopt,
            .tooltip = QStringLiteral("Copy")},
        {}, parent)
    , m_container(container)
    , m_clipboardText(std::move(clipboardText))
{
    setObjectName(QStringLiteral("copyButton"));
}

CopyButton* CopyButton::verse(
    ProviderContainer& container, const QString& text, const QString& reference, QWidget* parent)
{
    auto* button = new CopyButton(
        container, reference + QStringLiteral(" \u2014 ") + kjvStripBrackets(text), parent);
    button->m_reference = reference;
    // Kept as passed in, brackets included; only the clipboard text is stripped.
    button->m_verseText = text;
    return button;
}

void CopyButton::tapped()
{
    QApplication::clipboard()->setText(m_clipboardText);
    // Both are set only by verse(), so a button built with the plain constructor leaves the last
    // copied verse as it was.
    if (m_reference && m_verseText) {
        m_container.read(copiedVerseProvider)
            .set(CopiedVerse {
                .clipText = m_clipboardText, .reference = *m_reference, .text = *m_verseText});
    }
    AppNotification::success(
        this, QStringLiteral("Verse copied to clipboard"), {.durationMs = 2000});
}
