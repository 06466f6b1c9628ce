/*
 * Draws the strip of formatting controls for the rich-text editor and keeps it in step with the
 * text at the cursor. A click runs a callback that hands the editor a JSON attribute change, where
 * null takes an attribute away. The controls don't change their own look on a click: the editor's
 * styleChanged signal leads to refresh(), which reads the current attributes and sets highlights,
 * labels and icons from them. Buttons are looked up by tooltip, so those strings act as keys as
 * well as help text.
 */
#include "features/notes/widgets/notes_toolbar.h"

#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/style/icon_renderer.h"
#include "core/ui/app_icon.h"
#include "core/ui/icon_assets.h"
#include "core/ui/orlinde_tooltip.h"
#include "core/ui/panel_parts.h"
#include "features/notes/models/note_fonts.h"
#include "features/notes/widgets/rich_text_editor_body.h"

#include <QColorDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

using namespace AppColors;

namespace {

// Turns a bare asset name into its path: "mingcute--back-line" becomes the icon folder followed by
// "mingcute--back-line.svg".
QString icon(const char* name)
{
    return IconAssets::kFolder + QLatin1String(name) + QStringLiteral(".svg");
}

QRgb toolIconColor(bool dark)
{
    return dark ? slate200 : slate700;
}

// `value` is what goes into the line attribute "align" and what refresh() compares against;
// `tooltip` is also the text of the menu entry.
struct AlignEntry {
    const char* value;
    const char* icon;
    const char* tooltip;
};
constexpr AlignEntry kAlignEntries[] = {
    {"left", "mingcute--align-left-line", "Align left"},
    {"center", "mingcute--align-center-line", "Align centre"},
    {"right", "mingcute--align-right-line", "Align right"},
};

// The layout already puts kGapInGroup between neighbouring widgets, and a spacer adds to that
// once. Callers therefore pass kGapBetweenGroups - kGapInGroup, so that the whole gap comes to
// kGapBetweenGroups.
void addGap(QHBoxLayout* row, int gap)
{
    row->addSpacing(gap);
}

} // namespace

NoteToolButton::NoteToolButton(const QString& iconAsset, const QString& tooltip,
    std::function<void()> onTap, bool dark, QWidget* parent)
    : QWidget(parent)
    , m_icon(iconAsset)
    , m_tooltip(tooltip)
    , m_onTap(std::move(onTap))
    , m_dark(dark)
{
    setFixedSize(kWidth, kHeight);
    // Tests the member, as the parameter has been moved from by now. A button without a callback
    // counts as disabled: arrow cursor, no hover fill, a faded icon and no effect when clicked.
    setCursor(m_onTap ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setAccessibleName(tooltip);
    AppTooltip::attach(this, tooltip);
}

void NoteToolButton::setToggled(bool toggled)
{
    // refresh() sets the toggles on every style change, so an unchanged state returns here without
    // a repaint.
    if (toggled == m_toggled)
        return;
    m_toggled = toggled;
    update();
}

void NoteToolButton::setIconAsset(const QString& asset)
{
    m_icon = asset;
    update();
}

// Leaves the toggled state alone; the highlight changes only when setToggled() is called.
void NoteToolButton::click()
{
    if (m_onTap)
        m_onTap();
}

void NoteToolButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Inset by half a pixel so that the 1 px pen, centred on the path, fills whole pixels: a left
    // edge at 0.5 covers 0 to 1.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = Qt::transparent;
    QColor border = qcolor(panel_parts::borderColor(m_dark));
    if (m_toggled) {
        fill = qcolor(withAlpha(sky, m_dark ? 0.25 : 0.15));
        border = qcolor(sky);
    } else if (m_hovered && m_onTap) {
        fill = qcolor(withAlpha(m_dark ? slate700 : slate200, 0.6));
    }
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(frame, 6, 6);
    // Set after the frame is drawn, so only the icon fades.
    if (!m_onTap)
        painter.setOpacity(0.4);
    const QRectF iconRect(
        (width() - kIconSize) / 2, (height() - kIconSize) / 2, kIconSize, kIconSize);
    AppIcon::paintIcon(
        painter, iconRect, m_icon, m_toggled ? sky : toolIconColor(m_dark), devicePixelRatioF());
}

void NoteToolButton::mouseReleaseEvent(QMouseEvent* event)
{
    // Qt sends the release to the widget that got the press, even when the pointer has left it.
    // Checking the position lets the user cancel by dragging off the button.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        click();
}

void NoteToolButton::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void NoteToolButton::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

NoteMenuButton::NoteMenuButton(const QString& tooltip, bool dark, QWidget* parent)
    : QWidget(parent)
    , m_tooltip(tooltip)
    , m_dark(dark)
    , m_menu(new QMenu(this))
{
    setFixedHeight(NoteToolButton::kHeight);
    // With a fixed policy the layout takes the width from sizeHint(), which is why a new text has
    // to announce a geometry change.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(tooltip);
    AppTooltip::attach(this, tooltip);
}

void NoteMenuButton::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    // The width follows the text, so the layout must ask for sizeHint() again; a repaint alone
    // would elide a longer label in the old width.
    updateGeometry();
    update();
}

void NoteMenuButton::setIconAsset(const QString& asset)
{
    if (asset == m_icon)
        return;
    m_icon = asset;
    update();
}

// An icon takes precedence over the text. With an icon the width is 8 + 18 + 2 + 14 + 4 = 46; with
// text it is the text's width plus 32, so a 40 px label gives 72. paintEvent() repeats these
// offsets and the same font, so change both together.
QSize NoteMenuButton::sizeHint() const
{
    const int chevron = 14;
    if (!m_icon.isEmpty())
        return {8 + 18 + 2 + chevron + 4, NoteToolButton::kHeight};
    const QFont font = AppTypography::label({.fontSize = 12, .fontWeight = 600}).toFont();
    const int text = QFontMetrics(font).horizontalAdvance(m_text);
    return {10 + text + 4 + chevron + 4, NoteToolButton::kHeight};
}

void NoteMenuButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(qcolor(panel_parts::borderColor(m_dark)), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    const QRgb colour = toolIconColor(m_dark);
    int x = 8;
    if (!m_icon.isEmpty()) {
        AppIcon::paintIcon(
            painter, QRectF(x, (height() - 18) / 2.0, 18, 18), m_icon, colour, devicePixelRatioF());
        x += 18 + 2;
    } else {
        x = 10;
        painter.setFont(AppTypography::label({.fontSize = 12, .fontWeight = 600}).toFont());
        painter.setPen(qcolor(colour));
        // Takes off the 10 px left inset and the 18 px kept for the chevron and its margin. At a
        // width of 72 this leaves 44: the 40 px label and its 4 px gap. The chevron then starts at
        // 54.
        const int textWidth = width() - x - 18;
        painter.drawText(QRect(x, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft,
            painter.fontMetrics().elidedText(m_text, Qt::ElideRight, textWidth));
        x = width() - 18;
    }
    AppIcon::paintIcon(painter, QRectF(x, (height() - 14) / 2.0, 14, 14),
        icon("mingcute--down-fill"), colour, devicePixelRatioF());
}

void NoteMenuButton::mouseReleaseEvent(QMouseEvent* event)
{
    // popup() returns at once; the chosen action reports through its own triggered signal.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        m_menu->popup(mapToGlobal(QPoint(0, height())));
}

NotesToolbar::NotesToolbar(RichTextEditorBody* editor, bool dark, QWidget* parent)
    : QWidget(parent)
    , m_dark(dark)
{
    setFixedHeight(kHeight);
    auto* outer = new QHBoxLayout(this);
    // The 1 px bottom margin keeps the scroll area off the last pixel row, where paintEvent()
    // draws the dividing line.
    outer->setContentsMargins(0, 0, 0, 1);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Scrolled with the wheel when the column is narrow; a bar would eat the strip's height.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the strip grow to the viewport's width, the spare room going to the stretch at its end.
    // In a narrower column the strip keeps its minimum width and scrolls.
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    auto* strip = new QWidget(scroll);
    strip->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(8, 3, 8, 3);
    row->setSpacing(kGapInGroup);
    scroll->setWidget(strip);

    // Wraps an action so that the editor is looked up at the moment of the click. Changing the
    // editor needs no rewiring of the controls, and without one a click does nothing.
    const auto withEditor = [this](auto action) {
        return [this, action] {
            if (m_editor)
                action(*m_editor);
        };
    };

    addButton(row, icon("mingcute--back-line"), QStringLiteral("Undo"),
        withEditor([](RichTextEditorBody& e) { e.undo(); }));
    addButton(row, icon("mingcute--forward-line"), QStringLiteral("Redo"),
        withEditor([](RichTextEditorBody& e) { e.redo(); }));
    addGap(row, kGapBetweenGroups - kGapInGroup);

    m_font = new NoteMenuButton(QStringLiteral("Font"), dark, strip);
    for (const NoteFont& font : noteFonts()) {
        QAction* action = m_font->menu()->addAction(font.label);
        QFont face = AppTypography::body({.fontSize = 14}).toFont();
        face.setFamilies(font.families);
        action->setFont(face);
        // The key is copied into the handler, which outlives the loop. The key is what gets
        // stored; refresh() turns it back into a label.
        connect(
            action, &QAction::triggered, this, withEditor([key = font.key](RichTextEditorBody& e) {
                e.formatSelection({{"font", key}});
            }));
    }
    {
        QAction* clear = m_font->menu()->addAction(QStringLiteral("Clear"));
        clear->setObjectName(QStringLiteral("clearFont"));
        connect(clear, &QAction::triggered, this, withEditor([](RichTextEditorBody& e) {
            e.formatSelection({{"font", QJsonValue::Null}});
        }));
        // Drawn in red: it takes the font away.
        QPixmap dot(10, 10);
        dot.fill(Qt::transparent);
        QPainter painter(&dot);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(qcolor(red));
        painter.drawEllipse(1, 1, 8, 8);
        clear->setIcon(QIcon(dot));
    }
    row->addWidget(m_font);

    m_size = new NoteMenuButton(QStringLiteral("Font size"), dark, strip);
    for (const SizeEntry& entry : kSizes) {
        QAction* action = m_size->menu()->addAction(QString::fromLatin1(entry.label));
        action->setCheckable(true);
        const QString value = QString::fromLatin1(entry.value);
        connect(action, &QAction::triggered, this, withEditor([value](RichTextEditorBody& e) {
            // The entry with value "0" sends null, which a default QJsonValue is, instead of a
            // size; the other entries send their value as a string.
            e.formatSelection({{"size", value == u"0" ? QJsonValue() : QJsonValue(value)}});
        }));
    }
    row->addWidget(m_size);
    addGap(row, kGapBetweenGroups - kGapInGroup);

    // Decides from the editor's attributes at the click, not from the button's highlight. With
    // {"bold": true} at the cursor, Bold sends {"bold": null}; otherwise it sends {"bold": true}.
    const auto toggle = [this, withEditor](const QString& key) {
        return withEditor([this, key](RichTextEditorBody& e) {
            const bool on = e.currentAttributes().value(key).toBool();
            e.formatSelection({{key, on ? QJsonValue() : QJsonValue(true)}});
        });
    };
    addButton(row, icon("mingcute--bold-line"), QStringLiteral("Bold"), toggle("bold"));
    addButton(row, icon("mingcute--italic-line"), QStringLiteral("Italic"), toggle("italic"));
    addButton(
        row, icon("mingcute--underline-line"), QStringLiteral("Underline"), toggle("underline"));
    addGap(row, kGapBetweenGroups - kGapInGroup);

    // Needs no withEditor wrapper, as pickColor() checks for the editor itself.
    addButton(row, icon("mingcute--text-color-line"), QStringLiteral("Text colour"),
        [this] { pickColor(QStringLiteral("color")); });
    addButton(row, icon("mingcute--paint-line"), QStringLiteral("Highlight colour"),
        [this] { pickColor(QStringLiteral("background")); });
    addGap(row, kGapBetweenGroups - kGapInGroup);

    m_align = new NoteMenuButton(QStringLiteral("Align current line"), dark, strip);
    for (const AlignEntry& entry : kAlignEntries) {
        const QImage image = IconRenderer::render(icon(entry.icon), 18, toolIconColor(false), 2.0);
        QAction* action = m_align->menu()->addAction(
            QIcon(QPixmap::fromImage(image)), QString::fromLatin1(entry.tooltip));
        action->setToolTip(QString::fromLatin1(entry.tooltip));
        connect(action, &QAction::triggered, this,
            withEditor([value = QString::fromLatin1(entry.value)](RichTextEditorBody& e) {
                // Left is sent as an explicit "left", not as null; currentAlign() reads both as
                // left.
                e.formatLines({{"align", value}});
            }));
    }
    row->addWidget(m_align);
    addGap(row, kGapBetweenGroups - kGapInGroup);

    // Both list kinds share the one "list" attribute, so a line has one or the other. On a bullet
    // line, Numbered list sends "ordered" and replaces the bullet, while Bullet list sends null
    // and ends the list.
    const auto list = [withEditor](const QString& value) {
        return withEditor([value](RichTextEditorBody& e) {
            const bool on = e.currentLineAttributes().value("list").toString() == value;
            e.formatLines({{"list", on ? QJsonValue() : QJsonValue(value)}});
        });
    };
    addButton(
        row, icon("orlinde--list-bullet-line"), QStringLiteral("Bullet list"), list("bullet"));
    addButton(
        row, icon("mingcute--list-ordered-fill"), QStringLiteral("Numbered list"), list("ordered"));
    addGap(row, kGapBetweenGroups - kGapInGroup);

    addButton(row, icon("mingcute--eraser-line"), QStringLiteral("Clear formatting"),
        withEditor([](RichTextEditorBody& e) { e.clearFormatting(); }));
    row->addStretch(1);

    // Has to come last: it calls refresh(), which uses the three menu buttons and looks up the
    // toggles created above.
    setEditor(editor);
}

// The row's parent widget is the scrolled strip, which thereby owns the button; m_buttons only
// serves the lookup by tooltip.
NoteToolButton* NotesToolbar::addButton(
    QHBoxLayout* row, const QString& iconAsset, const QString& tooltip, std::function<void()> onTap)
{
    auto* button
        = new NoteToolButton(iconAsset, tooltip, std::move(onTap), m_dark, row->parentWidget());
    row->addWidget(button);
    m_buttons << button;
    return button;
}

// Needs the exact tooltip given to addButton(). Rename one there and refresh() gets null for it,
// skips it, and the button no longer lights up.
NoteToolButton* NotesToolbar::button(const QString& tooltip) const
{
    for (NoteToolButton* button : m_buttons)
        if (button->tooltip() == tooltip)
            return button;
    return nullptr;
}

void NotesToolbar::setEditor(RichTextEditorBody* editor)
{
    // The link is tested too, so that a first call with a null editor still reaches refresh() and
    // fills in the default labels.
    if (editor == m_editor && m_link)
        return;
    // Without this the previous editor would go on triggering refreshes. Disconnecting an empty
    // link does nothing.
    disconnect(m_link);
    m_editor = editor;
    if (editor)
        m_link = connect(editor, &RichTextEditorBody::styleChanged, this, &NotesToolbar::refresh);
    refresh();
}

QString NotesToolbar::currentSizeLabel() const
{
    if (!m_editor)
        return QStringLiteral("Default");
    const QJsonValue size = m_editor->currentAttributes().value("size");
    // The size may be stored as a string or a number: "24" and 24 both become "24". Anything else
    // becomes empty text, and a size that matches no entry is shown as "Default".
    const QString text = size.isString() ? size.toString()
        : size.isDouble()                ? QString::number(size.toDouble())
                                         : QString();
    for (const SizeEntry& entry : kSizes)
        if (text == QLatin1String(entry.value))
            return QString::fromLatin1(entry.label);
    return QStringLiteral("Default");
}

// Returns only values found in kAlignEntries, so refresh() finds an icon each time. A missing or
// unknown alignment counts as left.
QString NotesToolbar::currentAlign() const
{
    if (!m_editor)
        return QStringLiteral("left");
    const QString align = m_editor->currentLineAttributes().value("align").toString();
    if (align == u"center" || align == u"right")
        return align;
    return QStringLiteral("left");
}

// Without an editor both objects are empty, so missing values read as false or empty text: the
// toggles go off and the menus show their defaults.
void NotesToolbar::refresh()
{
    const QJsonObject attributes = m_editor ? m_editor->currentAttributes() : QJsonObject {};
    const QJsonObject line = m_editor ? m_editor->currentLineAttributes() : QJsonObject {};
    if (auto* b = button(QStringLiteral("Bold")))
        b->setToggled(attributes.value("bold").toBool());
    if (auto* b = button(QStringLiteral("Italic")))
        b->setToggled(attributes.value("italic").toBool());
    if (auto* b = button(QStringLiteral("Underline")))
        b->setToggled(attributes.value("underline").toBool());
    if (auto* b = button(QStringLiteral("Bullet list")))
        b->setToggled(line.value("list").toString() == u"bullet");
    if (auto* b = button(QStringLiteral("Numbered list")))
        b->setToggled(line.value("list").toString() == u"ordered");

    const QString fontLabel = noteFontLabel(attributes.value("font").toString());
    m_font->setText(fontLabel.isEmpty() ? QStringLiteral("Font") : fontLabel);
    const QString size = currentSizeLabel();
    m_size->setText(size);
    for (QAction* action : m_size->menu()->actions()) {
        const bool current = action->text() == size;
        // setChecked() doesn't emit triggered, the signal the size handlers listen to, so updating
        // the menu can't format the text again.
        action->setChecked(current);
        QFont font = action->font();
        font.setBold(current);
        action->setFont(font);
    }
    const QString align = currentAlign();
    for (const AlignEntry& entry : kAlignEntries)
        if (align == QLatin1String(entry.value))
            m_align->setIconAsset(icon(entry.icon));
}

// Opens a colour picker for one attribute, "color" or "background", and returns before a choice is
// made. The handlers keep the editor and cursor of this moment, so a later setEditor() doesn't
// redirect the result.
void NotesToolbar::pickColor(const QString& attribute)
{
    if (!m_editor)
        return;
    // Closing counts as a rejection, so the earlier picker goes away without applying a colour.
    if (m_colorDialog)
        m_colorDialog->close();
    // The picker takes the focus: the selection it applies to is the one of this moment.
    const QTextCursor target = m_editor->textCursor();
    auto* dialog = new QColorDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QColorDialog::ShowAlphaChannel);
    // The "No colour" button below is added to the button box of Qt's own dialog; a native picker
    // would not show it.
    dialog->setOption(QColorDialog::DontUseNativeDialog);
    // A missing attribute gives an empty string and so an invalid colour, and the dialog then
    // keeps its own starting colour.
    const QColor current(m_editor->currentAttributes().value(attribute).toString());
    if (current.isValid())
        dialog->setCurrentColor(current);
    m_colorDialog = dialog;
    // Becomes null if the editor is destroyed while the picker is open; both handlers check it
    // before use.
    QPointer<RichTextEditorBody> editor = m_editor;
    // "No colour" takes the attribute away and leaves the rest of the formatting as it is.
    if (auto* buttons = dialog->findChild<QDialogButtonBox*>()) {
        // A button with the reset role neither accepts nor rejects the dialog, so its handler has
        // to close it. That close emits no colorSelected, and the removal stands.
        QPushButton* none
            = buttons->addButton(QStringLiteral("No colour"), QDialogButtonBox::ResetRole);
        none->setObjectName(QStringLiteral("noColour"));
        connect(none, &QPushButton::clicked, dialog, [dialog, editor, target, attribute] {
            if (editor) {
                editor->setTextCursor(target);
                editor->formatSelection({{attribute, QJsonValue::Null}});
            }
            dialog->close();
        });
    }
    // Window-modal and non-blocking: the choice arrives later through colorSelected, so connecting
    // right after this call is early enough.
    dialog->open();
    connect(
        dialog, &QColorDialog::colorSelected, this, [editor, target, attribute](const QColor& c) {
            if (!editor || !c.isValid())
                return;
            editor->setTextCursor(target);
            // Alpha comes first in the stored text: red at alpha 128 is written as "#80FF0000".
            // QColor reads that same form back when the picker next opens.
            editor->formatSelection({{attribute, c.name(QColor::HexArgb).toUpper()}});
        });
}

void NotesToolbar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(QRect(0, height() - 1, width(), 1), qcolor(panel_parts::borderColor(m_dark)));
}
