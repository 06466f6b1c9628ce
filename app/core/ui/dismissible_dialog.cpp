#include "core/ui/dismissible_dialog.h"

#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_buttons.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/text_scale.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

using namespace AppColors;

DismissibleDialog* DismissibleDialog::open(QWidget* context, Params params)
{
    if (!context)
        return nullptr;
    auto* dialog = new DismissibleDialog(context->window(), std::move(params));
    dialog->show();
    // Fonts are final once shown: size the card for them.
    dialog->reposition();
    dialog->raise();
    dialog->setFocus(Qt::PopupFocusReason);
    return dialog;
}

DismissibleDialog::DismissibleDialog(QWidget* window, Params params)
    : QWidget(window)
    , m_params(std::move(params))
{
    setObjectName(QStringLiteral("dismissibleDialog"));
    setFocusPolicy(Qt::StrongFocus);

    m_card = new QFrame(this);
    m_card->setProperty("card", true);
    m_card->setAutoFillBackground(true);
    // The close button's own padding lines its label up with the text's right edge.
    constexpr int kButtonPadding = 16;
    auto* layout = new QVBoxLayout(m_card);
    layout->setContentsMargins(kPadding, kPadding, kPadding - kButtonPadding, 12);
    layout->setSpacing(0);
    auto* body = new QVBoxLayout();
    body->setContentsMargins(0, 0, kButtonPadding, 0);
    body->setSpacing(0);
    layout->addLayout(body);

    m_title = new QLabel(m_params.title, m_card);
    m_title->setWordWrap(true);
    m_title->setVisible(!m_params.title.isEmpty());
    body->addWidget(m_title);
    body->addSpacing(m_params.title.isEmpty() ? 0 : 12);

    m_message = new QLabel(m_params.message, m_card);
    m_message->setWordWrap(true);
    m_message->setTextFormat(Qt::PlainText);
    m_message->setVisible(!m_params.message.isEmpty());
    body->addWidget(m_message);

    if (m_params.content) {
        body->addSpacing(16);
        m_params.content->setParent(m_card);
        body->addWidget(m_params.content);
    }

    layout->addSpacing(16);
    auto* actions = new QHBoxLayout();
    actions->addStretch();
    m_close = makeButton(ButtonVariant::text, m_params.closeLabel, m_card);
    connect(m_close, &QPushButton::clicked, this, &DismissibleDialog::dismiss);
    actions->addWidget(m_close);
    layout->addLayout(actions);

    applyThemeColours();
    window->installEventFilter(this);
    reposition();
}

void DismissibleDialog::dismiss()
{
    if (m_dismissed)
        return;
    m_dismissed = true;
    if (parentWidget())
        parentWidget()->removeEventFilter(this);
    hide();
    emit closed();
    deleteLater();
}

void DismissibleDialog::applyThemeColours()
{
    // Restyling sets palettes, which send change events of their own.
    m_restyling = true;
    const bool dark = AppThemeApplier::isDark(parentWidget());
    TextScale::applyStyle(
        m_title, AppTypography::heading(20, {.color = dark ? slate200 : slate800}));
    TextScale::applyStyle(
        m_message, AppTypography::body({.fontSize = 15, .color = dark ? slate400 : slate500}));
    m_restyling = false;
}

void DismissibleDialog::reposition()
{
    QWidget* window = parentWidget();
    if (!window)
        return;
    setGeometry(window->rect());
    const int available = std::max(0, width() - 2 * kWindowMargin);
    const int cardWidth = std::min(m_params.maxWidth, available);
    const int cardHeight = m_card->layout()->hasHeightForWidth()
        ? m_card->layout()->totalHeightForWidth(cardWidth)
        : m_card->sizeHint().height();
    m_card->setGeometry(
        (width() - cardWidth) / 2, std::max(0, (height() - cardHeight) / 2), cardWidth, cardHeight);
}

void DismissibleDialog::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), qcolor(withAlpha(black, kScrimAlpha)));
}

void DismissibleDialog::mousePressEvent(QMouseEvent* event)
{
    if (!m_card->geometry().contains(event->position().toPoint()))
        dismiss();
    event->accept();
}

void DismissibleDialog::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        dismiss();
        return;
    }
    QWidget::keyPressEvent(event);
}

void DismissibleDialog::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (!m_restyling
        && (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange))
        applyThemeColours();
}

bool DismissibleDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        reposition();
    return QWidget::eventFilter(watched, event);
}
