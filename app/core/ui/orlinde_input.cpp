/*
 * Draws a single-line text field and keeps its line edit in step with an optional controller and a
 * focus node. User edits and caret moves go from the line edit to the controller, and the
 * controller's change signal brings text, selection and ghost text back. Both directions share the
 * flag m_syncing, so that the echo of one transfer does not start another. Focus events reach the
 * node through an event filter, while requests on the node move the real focus. Colours are worked
 * out again when the theme, palette or parent changes.
 */
#include "core/ui/orlinde_input.h"

#include "core/style/app_colors.h"
#include "core/ui/app_icon.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/text_editing_controller.h"
#include "core/ui/text_scale.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

using namespace AppColors;

GhostLineEdit::GhostLineEdit(QWidget* parent)
    : QLineEdit(parent)
{
    setFrame(false);
    setProperty("orlindeInput", true);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setTextMargins(0, 0, 0, 0);
}

void GhostLineEdit::setGhostText(const QString& ghost)
{
    if (m_ghost == ghost)
        return;
    m_ghost = ghost;
    update();
}

void GhostLineEdit::setGhostColor(QRgb color)
{
    m_ghostColor = color;
    update();
}

// Measures from the caret, so horizontal scrolling is already counted. With a text 40 px wide, 16
// px of it before the caret, and the caret at x = 30, the ghost starts at 30 + 40 - 16 = 54.
QRectF GhostLineEdit::ghostRect() const
{
    if (m_ghost.isEmpty())
        return {};
    const QFontMetricsF fm(font());
    // The caret's place is known to the line edit (scrolling included); the end of the text
    // lies the width of the text after the caret further on.
    const QRect caret = cursorRect();
    const double caretX = caret.left() + 5; // the caret rect reaches 5 px left of the caret
    const QString t = text();
    const double endX
        = caretX + fm.horizontalAdvance(t) - fm.horizontalAdvance(t.left(cursorPosition()));
    const double top = caret.top() + (caret.height() - fm.height()) / 2.0;
    return QRectF(endX, top, fm.horizontalAdvance(m_ghost), fm.height());
}

void GhostLineEdit::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    // With another echo mode the widths measured from the real text would not match what is drawn.
    if (m_ghost.isEmpty() || echoMode() != QLineEdit::Normal)
        return;
    const QRectF r = ghostRect();
    QPainter painter(this);
    painter.setClipRect(contentsRect());
    painter.setFont(font());
    painter.setPen(QColor::fromRgba(m_ghostColor));
    // drawText takes the baseline, so the ascent is added to the top of the rectangle.
    painter.drawText(QPointF(r.left(), r.top() + QFontMetricsF(font()).ascent()), m_ghost);
}

OrlindeInput::OrlindeInput(Params params, QWidget* parent)
    : QWidget(parent)
    , m_params(std::move(params))
    , m_edit(new GhostLineEdit(this))
{
    // The argument has been moved into m_params, so the body must read the parameters from there.
    auto* row = new QHBoxLayout(this);
    row->setSpacing(0);
    if (!m_params.prefixIconAsset.isEmpty()) {
        m_prefix = new AppIcon(m_params.prefixIconAsset, kPrefixSize, std::nullopt, this);
        row->setContentsMargins(kPrefixLeft, kPaddingV, kPaddingH, kPaddingV);
        row->addWidget(m_prefix, 0, Qt::AlignVCenter);
        row->addSpacing(kPrefixGap);
    } else {
        row->setContentsMargins(kPaddingH, kPaddingV, kPaddingH, kPaddingV);
    }
    row->addWidget(m_edit, 1);
    if (m_params.suffix)
        row->addWidget(m_params.suffix, 0, Qt::AlignVCenter);

    m_edit->setPlaceholderText(m_params.hintText);
    setSizePolicy(m_params.width ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (m_params.width)
        setFixedWidth(*m_params.width);
    setFocusProxy(m_edit);

    if (m_params.controller) {
        connect(m_params.controller, &TextEditingController::changed, this,
            &OrlindeInput::syncFromController);
        // The caller may delete the controller before the input; with the pointer cleared, later
        // edits and syncs skip it.
        connect(m_params.controller, &QObject::destroyed, this,
            [this] { m_params.controller = nullptr; });
    }
    // textEdited comes from user edits and not from setText, so text that arrives from the
    // controller does not call onChanged. The controller is updated before the callback runs.
    connect(m_edit, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (m_params.controller) {
            // The text and the selection are handed over in two steps. Without the flag, a change
            // signal after the first would write the controller's old selection back into the
            // edit.
            m_syncing = true;
            m_params.controller->setText(text);
            m_params.controller->setSelection(m_edit->cursorPosition(), m_edit->cursorPosition());
            m_syncing = false;
        }
        if (m_params.onChanged)
            m_params.onChanged(text);
    });
    connect(m_edit, &QLineEdit::cursorPositionChanged, this, [this](int, int now) {
        if (m_params.controller && !m_syncing) {
            m_syncing = true;
            if (m_edit->hasSelectedText())
                m_params.controller->setSelection(m_edit->selectionStart(), m_edit->selectionEnd());
            else
                m_params.controller->setSelection(now, now);
            m_syncing = false;
        }
    });
    connect(m_edit, &QLineEdit::returnPressed, this, &OrlindeInput::submit);
    m_edit->installEventFilter(this);

    restyle();
    syncFromController();
    bindFocus();
    AppThemeApplier::onThemeApplied(this, [this] { restyle(); });
}

OrlindeInput::~OrlindeInput()
{
    // The own node goes with the input; a caller's node is never deleted.
    delete m_ownFocus;
}

FocusNode* OrlindeInput::focusNode()
{
    if (m_params.focusNode)
        return m_params.focusNode;
    if (!m_ownFocus)
        m_ownFocus = new FocusNode;
    return m_ownFocus;
}

// Null returns the input to a node of its own, which bindFocus creates. The old node is
// disconnected first, because a caller's node lives on and could otherwise still move the focus
// here.
void OrlindeInput::setFocusNode(FocusNode* node)
{
    if (node == m_params.focusNode)
        return;
    if (m_boundFocus)
        disconnect(m_boundFocus, nullptr, this, nullptr);
    delete m_ownFocus;
    m_ownFocus = nullptr;
    m_params.focusNode = node;
    bindFocus();
}

// The node is given the edit's present focus at once, since an edit that already has the focus
// sends no new FocusIn. Call this only after the previous node is disconnected, or requests would
// be handled twice.
void OrlindeInput::bindFocus()
{
    FocusNode* node = focusNode();
    m_boundFocus = node;
    connect(
        node, &FocusNode::focusRequested, this, [this] { m_edit->setFocus(Qt::OtherFocusReason); });
    connect(node, &FocusNode::unfocusRequested, this, [this] { m_edit->clearFocus(); });
    node->setHasFocus(m_edit->hasFocus());
}

// Passes the edit's focus on to the bound node and returns the base result, so the edit still
// handles the event itself. A node deleted meanwhile reads as null and is skipped.
bool OrlindeInput::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_edit
        && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        if (m_boundFocus)
            m_boundFocus->setHasFocus(event->type() == QEvent::FocusIn);
        update();
    }
    return QWidget::eventFilter(watched, event);
}

// The text is copied first because onEditingComplete may change the field. That callback replaces
// the move to the next widget, while onSubmitted runs in either case, and last.
void OrlindeInput::submit()
{
    const QString text = m_edit->text();
    if (m_params.onEditingComplete)
        m_params.onEditingComplete();
    else if (m_params.textInputAction == TextInputAction::next)
        focusNextChild();
    if (m_params.onSubmitted)
        m_params.onSubmitted(text);
}

bool OrlindeInput::isDark() const
{
    return AppThemeApplier::isDark(this);
}

QRgb OrlindeInput::textColor() const
{
    return m_params.color.value_or(isDark() ? slate200 : slate800);
}

QRgb OrlindeInput::outlineColor() const
{
    return isDark() ? slate600 : slate300;
}

// A colour in the given style wins over the color parameter, which wins over the theme's. The
// palette is set on the edit and not on the input, whose own PaletteChange leads back here.
void OrlindeInput::restyle()
{
    const QRgb color = textColor();
    TextScale::applyStyle(m_edit, m_params.style.value_or(AppTypography::formInput(color)));
    QPalette palette = m_edit->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text,
        qcolor(m_params.style && m_params.style->color ? *m_params.style->color : color));
    palette.setColor(QPalette::PlaceholderText, qcolor(isDark() ? slate400 : slate500));
    m_edit->setPalette(palette);
    m_edit->setGhostColor(
        GhostTextEditingController::ghostColor(palette.color(QPalette::Text).rgba()));
    if (m_prefix)
        m_prefix->setColor(color);
    update();
}

void OrlindeInput::syncFromController()
{
    TextEditingController* c = m_params.controller;
    if (!c || m_syncing)
        return;
    m_syncing = true;
    // Setting an equal text again would move the caret to the end and clear the undo history.
    if (m_edit->text() != c->text())
        m_edit->setText(c->text());
    if (c->selectionStart() == c->selectionEnd())
        m_edit->setCursorPosition(c->selectionEnd());
    else
        m_edit->setSelection(c->selectionStart(), c->selectionEnd() - c->selectionStart());
    if (auto* ghost = qobject_cast<GhostTextEditingController*>(c))
        m_edit->setGhostText(ghost->ghostText());
    m_syncing = false;
}

void OrlindeInput::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The 1 px pen is centred on the path, so the half-pixel inset lets the outline cover whole
    // pixels and stay inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(box, kRadius, kRadius);
    painter.fillPath(path, qcolor(isDark() ? slate800 : slate50));
    // Focus changes neither colour nor width of the outline.
    painter.setPen(QPen(qcolor(outlineColor()), outlineWidth()));
    painter.drawPath(path);
}

bool OrlindeInput::event(QEvent* event)
{
    // The colours follow the theme where the input lands and every switch of it.
    switch (event->type()) {
    case QEvent::PaletteChange:
    case QEvent::ParentChange:
    case QEvent::Polish:
        restyle();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}
