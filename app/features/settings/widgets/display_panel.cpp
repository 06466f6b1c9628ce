/*
 * Builds the panel that styles the displayed verse and reference, with a live preview below the
 * controls. DisplayPanel holds a working copy of the settings; an edit does not touch that copy
 * but sends a changed one to onChanged, and the owner passes the result back through
 * setSettings(), which ends in refresh(). Text controls act on the verse or the reference,
 * whichever m_target names, through active() and writeActive(), while background changes go
 * through writeBackground(). The painted toggle, size picker and preview box hold only what they
 * draw and leave the settings to the panel.
 */
#include "features/settings/widgets/display_panel.h"

#include "core/async/async.h"
#include "core/services/network_image_loader.h"
#include "core/style/app_colors.h"
#include "core/style/app_fonts.h"
#include "core/style/app_typography.h"
#include "core/style/vertical_align_icon_painter.h"
#include "core/ui/app_icon.h"
#include "core/ui/app_switch.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/flow_layout.h"
#include "core/ui/orlinde_dropdown.h"
#include "core/ui/orlinde_tooltip.h"
#include "core/ui/panel_parts.h"
#include "core/ui/text_scale.h"
#include "features/media/widgets/bg_image_pill_button.h"
#include "features/media/widgets/show_background_picker.h"
#include "features/settings/render/settings_preview.h"
#include "features/settings/widgets/color_popovers.h"
#include "features/settings/widgets/settings_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <cmath>

using namespace AppColors;

namespace {

constexpr auto kFontIcon = "assets/images/icons/mingcute--font-line.svg";
constexpr auto kPaintIcon = "assets/images/icons/mingcute--paint-line.svg";
// The order must match kAligns and the tooltips in the panel's constructor: one index picks the
// icon, the tip and the alignment of the same button.
constexpr auto kAlignIcons = std::array {"assets/images/icons/mingcute--align-left-line.svg",
    "assets/images/icons/mingcute--align-center-line.svg",
    "assets/images/icons/mingcute--align-right-line.svg"};
constexpr std::array<TextAlign, 3> kAligns {TextAlign::left, TextAlign::center, TextAlign::right};

bool nonEmpty(const std::optional<QString>& text)
{
    return text && !text->isEmpty();
}

// Looks in the weights the dropdown offers, then among four known names it does not offer, and
// falls back to the bare number: 700 gives "Bold", 500 gives "Medium" and 650 gives "650".
// refresh() needs this for a stored weight outside the list.
QString weightName(int weight)
{
    for (const auto& [value, name] : DisplayPanel::weights()) {
        if (value == weight)
            return name;
    }
    switch (weight) {
    case 100:
        return QStringLiteral("Thin");
    case 200:
        return QStringLiteral("ExtraLight");
    case 300:
        return QStringLiteral("Light");
    case 500:
        return QStringLiteral("Medium");
    default:
        return QString::number(weight);
    }
}

// A label drawn in a given face, for the font and weight lists.
QLabel* faceLabel(
    const QString& text, const QString& family, int weight, double size, bool dark, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    TextStyle style {.family = family,
        .fontSize = size,
        .fontWeight = weight,
        .color = settings_parts::textOf(dark)};
    TextScale::applyStyle(label, style);
    return label;
}

} // namespace

// --- SettingsToggle --------------------------------------------------------------------------

SettingsToggle::SettingsToggle(const QString& tooltip, Painter paint, QWidget* parent)
    : QAbstractButton(parent)
    , m_tooltip(tooltip)
    , m_paint(std::move(paint))
{
    setFixedSize(kSize, kSize);
    setCursor(Qt::PointingHandCursor);
    // Without a focus policy a click leaves the keyboard focus where it was, and the Tab key
    // passes the toggle by.
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(tooltip);
    AppTooltip::attach(this, tooltip);
}

// The on state is separate from QAbstractButton's checked state, so a click alone does not change
// the look. It changes when refresh() sets it from the settings. No signal is sent from here, so
// setting it cannot write anything back.
void SettingsToggle::setOn(bool on)
{
    if (m_on == on)
        return;
    m_on = on;
    update();
}

void SettingsToggle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = AppThemeApplier::isDark(this);
    // Half a pixel in on each side centres the 1 px pen on whole pixels, which keeps the straight
    // edges sharp. For a box 32 px wide the outline runs from 0.5 to 31.5.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(qcolor(m_on ? sky : panel_parts::borderColor(dark)), 1));
    painter.setBrush(qcolor(m_on ? withAlpha(sky, 0.12) : (dark ? slate900 : white)));
    painter.drawRoundedRect(box, 8, 8);
    // The symbol is drawn last, over the filled frame. It gets the whole button as its box and the
    // colour of the present state, so one painter function serves both on and off.
    m_paint(painter, QRectF(rect()), m_on ? sky : settings_parts::textOf(dark));
}

// --- SizePicker ------------------------------------------------------------------------------

namespace {

// One row of the size menu: the check mark's room, then "L  ·  120px".
class SizeMenuRow : public QAbstractButton {
public:
    SizeMenuRow(const QString& text, bool checked, QWidget* parent)
        : QAbstractButton(parent)
        , m_checked(checked)
    {
        setText(text);
        setFixedSize(170, 36);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool dark = AppThemeApplier::isDark(window());
        if (underMouse())
            painter.fillRect(rect(), qcolor(withAlpha(sky, 0.08)));
        if (m_checked)
            AppIcon::paintIcon(painter, QRectF(10, 10, 16, 16),
                QStringLiteral("assets/images/icons/mingcute--check-fill.svg"), sky,
                devicePixelRatioF());
        TextStyle style = AppTypography::label({.fontSize = 14,
            .fontWeight = m_checked ? 700 : 500,
            .color = settings_parts::textOf(dark)});
        painter.setFont(style.toFont(TextScale::scaleFor(this)));
        painter.setPen(qcolor(settings_parts::textOf(dark)));
        // Text starts at the same place with or without a mark: the mark covers 10 to 26, then
        // come 8 px of gap. In a row 170 px wide the text has the room from 34 to 164.
        painter.drawText(QRectF(34, 0, width() - 40, height()), Qt::AlignVCenter, text());
    }

private:
    bool m_checked;
};

} // namespace

SizePicker::SizePicker(double size, std::function<void(double)> onPicked, QWidget* parent)
    : QWidget(parent)
    , m_size(size)
    , m_onPicked(std::move(onPicked))
{
    setFixedSize(sizeHint());
    setCursor(Qt::PointingHandCursor);
    AppTooltip::attach(this, QStringLiteral("Verse size"));
}

// Stores the exact size, even one that is no preset, and does not call m_onPicked, so refresh()
// can set it without causing another write.
void SizePicker::setSize(double size)
{
    m_size = size;
    update();
}

// One pass that relies on at least one preset and on ascending order. If two neighbours were 40
// and 60, a size of 49 would give 40 and a size of 50, 10 away from both, would give 60. A size
// below the smallest gives the first preset, one above the largest gives the last.
int SizePicker::nearestPreset(double size)
{
    int best = 0;
    for (int i = 1; i < int(kPresets.size()); ++i) {
        // Presets ascend, so "not farther" lets the larger of two equally near ones win.
        if (std::abs(kPresets[i].size - size) <= std::abs(kPresets[best].size - size))
            best = i;
    }
    return best;
}

// A stored size between two presets is shown under the nearest one's label, while m_size itself
// stays unrounded.
QString SizePicker::shownLabel() const
{
    return QString::fromLatin1(kPresets[nearestPreset(m_size)].label);
}

SettingsPopupFrame* SizePicker::menu() const
{
    return m_menu;
}

// The rows are found through the widget tree rather than kept in a list; without a menu the result
// is empty.
QList<QAbstractButton*> SizePicker::menuRows() const
{
    return m_menu ? m_menu->content()->findChildren<QAbstractButton*>() : QList<QAbstractButton*>();
}

QSize SizePicker::sizeHint() const
{
    // From left to right: margin 8, icon 18, gap 6, label 24, gap 4, arrow 12, margin 8, which
    // makes 80 by 32. paintEvent() has the same places written out (icon at 8, label at 32, arrow
    // at 80 - 20 = 60), so a change here must be made there too.
    return QSize(8 + 18 + 6 + 24 + 4 + 12 + 8, 32);
}

void SizePicker::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool dark = AppThemeApplier::isDark(this);
    painter.setPen(QPen(qcolor(panel_parts::borderColor(dark)), 1));
    painter.setBrush(qcolor(dark ? slate900 : white));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    const QRgb color = settings_parts::textOf(dark);
    AppIcon::paintIcon(
        painter, QRectF(8, 7, 18, 18), QString::fromLatin1(kIcon), color, devicePixelRatioF());
    painter.setFont(AppTypography::label({.fontSize = 13, .fontWeight = 700})
                        .toFont(TextScale::scaleFor(this)));
    painter.setPen(qcolor(color));
    painter.drawText(QRectF(32, 0, 24, height()), Qt::AlignCenter, shownLabel());
    AppIcon::paintIcon(painter, QRectF(width() - 20, 10, 12, 12),
        QStringLiteral("assets/images/icons/mingcute--down-fill.svg"), color, devicePixelRatioF());
}

// Acts on release, and only inside the widget, so a press that is dragged off before letting go
// does nothing. If a menu is still there the release closes it instead of opening a second one.
void SizePicker::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    if (m_menu) {
        m_menu->close();
        return;
    }
    openMenu();
}

// Builds the list anew each time it opens, so the check mark follows the present m_size. The
// marked row is the nearest preset, the same one the closed button shows.
void SizePicker::openMenu()
{
    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(4, 6, 4, 6);
    column->setSpacing(0);
    const int nearest = nearestPreset(m_size);
    for (int i = 0; i < int(kPresets.size()); ++i) {
        const Preset preset = kPresets[i];
        // Only the text is rounded: a preset of 47.6 would read "48px", while the click below
        // still passes on 47.6.
        const QString text = QString::fromLatin1(preset.label) + QStringLiteral("  \u00B7  ")
            + QString::number(std::lround(preset.size)) + QStringLiteral("px");
        auto* row = new SizeMenuRow(text, i == nearest, list);
        // The size is captured by value because the loop's preset is gone by the time a row is
        // clicked. The menu is closed first, before the callback sets off any change of settings.
        connect(row, &QAbstractButton::clicked, this, [this, size = preset.size] {
            if (m_menu)
                m_menu->close();
            // m_size is not set here. The button shows the new label once the change has come back
            // through the panel's refresh() and setSize().
            if (m_onPicked)
                m_onPicked(size);
        });
        column->addWidget(row);
    }
    m_menu = new SettingsPopupFrame(list, this);
    m_menu->popUnder(this);
}

// --- SettingsPreviewBox ----------------------------------------------------------------------

SettingsPreviewBox::SettingsPreviewBox(NetworkImageLoader* images, QWidget* parent)
    : QWidget(parent)
    , m_images(images)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMaximumWidth(DisplayPanel::kPreviewMaxWidth);
    // A starting height for the widest case; resizeEvent() replaces it when the layout gives the
    // real width.
    setFixedHeight(heightForWidth(DisplayPanel::kPreviewMaxWidth));
    // A picture that is not there yet at paint time appears through this repaint, which asks the
    // loader for it again. Any finished image triggers it, not just the background in use. The
    // loader may be null.
    if (m_images)
        connect(m_images, &NetworkImageLoader::imageFinished, this, [this] { update(); });
}

void SettingsPreviewBox::setSettings(const DisplaySettings& settings)
{
    // refresh() passes the settings on every run, so equal ones are dropped here to spare a
    // repaint.
    if (settings == m_settings)
        return;
    m_settings = settings;
    update();
}

void SettingsPreviewBox::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // 16:9 whatever width the tab leaves it.
    setFixedHeight(heightForWidth(width()));
}

void SettingsPreviewBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Stays an empty function when there is no loader, and is handed to the preview painter like
    // that.
    DisplayScreen::ImageSource images;
    if (m_images)
        images = [this](const QString& address) { return m_images->image(address); };
    SettingsPreview::paint(painter, QRectF(rect()), m_settings, images);
}

// --- DisplayPanel ----------------------------------------------------------------------------

const QList<QPair<int, QString>>& DisplayPanel::weights()
{
    static const QList<QPair<int, QString>> list {{400, QStringLiteral("Regular")},
        {600, QStringLiteral("SemiBold")}, {700, QStringLiteral("Bold")},
        {800, QStringLiteral("ExtraBold")}, {900, QStringLiteral("Black")}};
    return list;
}

DisplayPanel::DisplayPanel(Params params, QWidget* parent)
    : QWidget(parent)
    , m_params(std::move(params))
{
    setObjectName(QStringLiteral("displayPanel"));
    const bool dark = m_params.isDark;
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);
    auto* body = new QWidget;
    body->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    // Editing
    m_targetDropdown = new OrlindeDropdown(
        {.value = 0,
            .items = {{.value = 0, .text = QStringLiteral("Verse")},
                {.value = 1, .text = QStringLiteral("Reference")}},
            .onChanged =
                [this](const QVariant& value) {
                    // 0 and 1 are the same numbers refresh() gives to setValue(); whatever is not
                    // 1 counts as the verse.
                    setTarget(value.toInt() == 1 ? StyleTarget::reference : StyleTarget::verse);
                }},
        body);
    m_targetDropdown->setObjectName(QStringLiteral("targetDropdown"));
    m_targetDropdown->setFixedWidth(160);
    column->addWidget(controlRow(QStringLiteral("Editing"), {m_targetDropdown}));

    // Typeface
    // The closed buttons draw their entry at 14 px, the open lists at 16 px.
    m_fontDropdown = new OrlindeDropdown(
        {.onChanged =
                [this](const QVariant& value) {
                    // active() is read when the value changes, not when the panel is built, so the
                    // edit lands on the style that is being edited at that moment. copyWith() is
                    // given the one changed field. The controls below work the same way.
                    writeActive(active().copyWith({.fontFamily = value.toString()}));
                },
            .selectedItemBuilder = [this] { return m_fontShown; }},
        body);
    m_fontDropdown->setObjectName(QStringLiteral("fontDropdown"));
    m_fontDropdown->setFixedWidth(180);
    m_weightDropdown = new OrlindeDropdown(
        {.onChanged =
                [this](const QVariant& value) {
                    writeActive(active().copyWith({.fontWeight = value.toInt()}));
                },
            .selectedItemBuilder = [this] { return m_weightShown; }},
        body);
    m_weightDropdown->setObjectName(QStringLiteral("weightDropdown"));
    m_weightDropdown->setFixedWidth(130);
    // Makes the paint function for a letter button. The inner lambda copies the text and the
    // flags, since it is called long after this constructor has returned.
    auto letter = [](const QString& text, bool bold, bool italic, bool underline) {
        return [=](QPainter& painter, const QRectF& box, QRgb color) {
            QFont font
                = AppTypography::label({.fontSize = 14, .fontWeight = bold ? 700 : 500}).toFont();
            font.setItalic(italic);
            font.setUnderline(underline);
            painter.setFont(font);
            painter.setPen(qcolor(color));
            painter.drawText(box, Qt::AlignCenter, text);
        };
    };
    m_bold = new SettingsToggle(
        QStringLiteral("Bold"), letter(QStringLiteral("B"), true, false, false), body);
    connect(m_bold, &QAbstractButton::clicked, this, [this] {
        // The limit of 600 is the one refresh() uses to light the button, and the two must agree.
        // A weight of 500 turns into 700, while 600, 800 or 900 turn into 400. The earlier weight
        // is not remembered, so two clicks take 900 to 400 and then to 700.
        writeActive(active().copyWith({.fontWeight = active().fontWeight < 600 ? 700 : 400}));
    });
    m_italic = new SettingsToggle(
        QStringLiteral("Italic"), letter(QStringLiteral("I"), false, true, false), body);
    connect(m_italic, &QAbstractButton::clicked, this,
        [this] { writeActive(active().copyWith({.italic = !active().italic})); });
    m_underline = new SettingsToggle(
        QStringLiteral("Underline"), letter(QStringLiteral("U"), false, false, true), body);
    connect(m_underline, &QAbstractButton::clicked, this,
        [this] { writeActive(active().copyWith({.underline = !active().underline})); });
    m_size = new SizePicker(
        active().size, [this](double size) { writeActive(active().copyWith({.size = size})); },
        body);
    column->addWidget(controlRow(QStringLiteral("Typeface"),
        {m_fontDropdown, m_weightDropdown, m_bold, m_italic, m_underline, m_size}));

    // Alignment
    static const char* const alignTips[] = {"Align left", "Align centre", "Align right"};
    QList<QWidget*> alignControls;
    for (int i = 0; i < 3; ++i) {
        const QString icon = QString::fromLatin1(kAlignIcons[i]);
        m_align[i] = new SettingsToggle(
            QString::fromLatin1(alignTips[i]),
            [icon, this](QPainter& painter, const QRectF& box, QRgb color) {
                // Half of 16 taken off the centre on both axes puts the icon in the middle of the
                // box.
                AppIcon::paintIcon(painter, QRectF(box.center() - QPointF(8, 8), QSizeF(16, 16)),
                    icon, color, devicePixelRatioF());
            },
            body);
        // The index is captured by value; the loop variable no longer exists when the click comes.
        connect(m_align[i], &QAbstractButton::clicked, this,
            [this, i] { writeActive(active().copyWith({.textAlign = kAligns[i]})); });
        alignControls << m_align[i];
    }
    // The verse and the reference have different placement buttons, so these sit in a box of their
    // own that rebuildPlacement() empties and fills. The left margin of 12 sets them apart from
    // the alignment buttons.
    m_placementBox = new QWidget(body);
    auto* placementRow = new QHBoxLayout(m_placementBox);
    placementRow->setContentsMargins(12, 0, 0, 0);
    placementRow->setSpacing(6);
    alignControls << m_placementBox;
    column->addWidget(controlRow(QStringLiteral("Alignment"), alignControls));

    // Decoration
    m_textColor = new ColorSwatchButton(
        active().color, QStringLiteral("Verse text colour"),
        [this](QRgb color) { writeActive(active().copyWith({.color = color})); },
        QString::fromLatin1(kFontIcon), body);
    m_textColor->setObjectName(QStringLiteral("textColorButton"));
    m_shadow = new ShadowButton(
        active().shadowColor, active().shadowSize, dark,
        [this](QRgb color) { writeActive(active().copyWith({.shadowColor = color})); },
        [this](double size) { writeActive(active().copyWith({.shadowSize = size})); }, body);
    // A picked colour is sent together with solid mode in a single change, so picking one while an
    // image or a transparent background is set also leaves that mode.
    m_bgColor = new ColorSwatchButton(
        m_params.settings.bgColor, QStringLiteral("Background colour"),
        [this](
            QRgb color) { writeBackground({.bgMode = BackgroundMode::solid, .bgColor = color}); },
        QString::fromLatin1(kPaintIcon), body);
    m_bgColor->setObjectName(QStringLiteral("backgroundColorButton"));
    m_bgControl = new BgImagePillButton({},
        {.onTransparent = [this] { writeBackground({.bgMode = BackgroundMode::transparent}); },
            .onSolid = [this] { writeBackground({.bgMode = BackgroundMode::solid}); },
            .onPickColor =
                [this] {
                    if (m_params.onOpenBgColorPicker)
                        m_params.onOpenBgColorPicker();
                },
            .onImage =
                [this] {
                    // With an image already stored this only switches the mode back to it; the
                    // picker opens when there is none. Going to solid or transparent changes just
                    // the mode, so the stored image is kept for the way back.
                    if (nonEmpty(m_params.settings.bgImageUrl))
                        writeBackground({.bgMode = BackgroundMode::image});
                    else
                        pickBackground();
                },
            .onPickImage = [this] { pickBackground(); },
            .onToggleFit =
                [this] {
                    writeBackground({.bgFitMode = m_params.settings.bgFitMode == BgFitMode::fill
                            ? BgFitMode::fit
                            : BgFitMode::fill});
                }},
        body);
    m_bgControl->setFixedSize(m_bgControl->sizeHint());
    column->addWidget(
        controlRow(QStringLiteral("Decoration"), {m_textColor, m_shadow, m_bgColor, m_bgControl}));

    // KJV Italics
    m_kjv = new AppSwitch(body);
    m_kjv->setObjectName(QStringLiteral("kjvSwitch"));
    AppTooltip::attach(m_kjv, QStringLiteral("Show translator-added words in italics"));
    connect(m_kjv, &QAbstractButton::clicked, this, [this](bool on) {
        m_params.onChanged(m_params.settings.copyWith({.showKjvItalics = on}));
    });
    column->addWidget(controlRow(QStringLiteral("KJV Italics"), {m_kjv}));

    // Preview
    column->addSpacing(20 - 14);
    auto* previewBlock = new QWidget(body);
    previewBlock->setMaximumWidth(kPreviewMaxWidth);
    auto* previewColumn = new QVBoxLayout(previewBlock);
    previewColumn->setContentsMargins(0, 0, 0, 0);
    previewColumn->setSpacing(8);
    auto* previewLabel = new QLabel(QStringLiteral("Preview"), previewBlock);
    TextScale::applyStyle(previewLabel,
        AppTypography::label(
            {.fontSize = 14, .fontWeight = 700, .color = settings_parts::textOf(dark)}));
    previewColumn->addWidget(previewLabel);
    m_preview = new SettingsPreviewBox(m_params.images, previewBlock);
    previewColumn->addWidget(m_preview);
    column->addWidget(previewBlock, 0, Qt::AlignHCenter | Qt::AlignTop);
    column->addStretch(1);
    scroll->setWidget(body);

    // The placement toggles are created here for the first time, and refresh() uses them without
    // null checks, so this order has to stay.
    rebuildPlacement();
    refresh();
}

QWidget* DisplayPanel::controlRow(const QString& label, const QList<QWidget*>& controls)
{
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(0);
    // The label gets the height of the tallest control, but at least 32: hints of 24 and 30 give
    // 32, hints of 32 and 40 give 40.
    int height = 32;
    for (QWidget* control : controls)
        height = std::max(height, control->sizeHint().height());
    auto* text = new QLabel(label, row);
    text->setFixedWidth(kLabelWidth);
    // Level with the first line of controls however many lines they take.
    text->setFixedHeight(height);
    TextScale::applyStyle(text,
        AppTypography::label(
            {.fontSize = 13, .fontWeight = 600, .color = m_params.isDark ? slate400 : slate500}));
    line->addWidget(text, 0, Qt::AlignTop);

    // Too narrow a row for its controls takes a second line (a strip that scrolled sideways
    // stacked a scroll bar under every row and cut the last control).
    auto* strip = new QWidget(row);
    strip->setAutoFillBackground(false);
    auto* flow = new FlowLayout(strip, 8, 8);
    for (QWidget* control : controls)
        flow->addWidget(control);
    line->addWidget(strip, 1);
    return row;
}

// Returns a reference into the working copy. setSettings() overwrites that copy, and a call to
// onChanged may lead there, so do not hold the reference across such a call.
const TextStyleSettings& DisplayPanel::active() const
{
    return m_target == StyleTarget::verse ? m_params.settings.verse : m_params.settings.reference;
}

// Wraps the new style in a full copy of the settings and leaves the other style as it was. Without
// an onChanged the edit is dropped.
void DisplayPanel::writeActive(const TextStyleSettings& style)
{
    if (!m_params.onChanged)
        return;
    if (m_target == StyleTarget::verse)
        m_params.onChanged(m_params.settings.copyWith({.verse = style}));
    else
        m_params.onChanged(m_params.settings.copyWith({.reference = style}));
}

// The background belongs to the whole display, so m_target plays no part here. Only the fields
// named in the changes are meant to differ from the working copy.
void DisplayPanel::writeBackground(const DisplaySettings::Changes& changes)
{
    if (m_params.onChanged)
        m_params.onChanged(m_params.settings.copyWith(changes));
}

// Replaces the whole working copy but leaves m_target alone, so someone editing the reference
// stays on it when new settings arrive.
void DisplayPanel::setSettings(const DisplaySettings& settings)
{
    m_params.settings = settings;
    refresh();
}

// Changes which style the controls show, not the settings. rebuildPlacement() needs the new
// m_target and must run before refresh(), which expects three placement buttons for the verse and
// two for the reference.
void DisplayPanel::setTarget(StyleTarget target)
{
    if (m_target == target)
        return;
    m_target = target;
    rebuildPlacement();
    refresh();
}

void DisplayPanel::pickBackground()
{
    // One picker at a time: further requests are dropped until runBackgroundPicker() clears the
    // flag.
    if (m_picking)
        return;
    launch(runBackgroundPicker(), QStringLiteral("settings-background-picker"));
}

QCoro::Task<void> DisplayPanel::runBackgroundPicker()
{
    // The panel may be destroyed while the coroutine waits for the picker. The QPointer then turns
    // null, so after the co_await no member may be touched before it is checked.
    QPointer<DisplayPanel> self(this);
    m_picking = true;
    // A copy in the coroutine's own frame, so the function and what it captured outlive the wait
    // even if m_params is gone. Without one in the params the standard picker is used.
    const BackgroundPicker picker = m_params.pickBackground
        ? m_params.pickBackground
        : BackgroundPicker([](QWidget* context) { return showBackgroundPicker(context); });
    std::optional<PickedBackground> picked;
    try {
        picked = co_await picker(this);
    } catch (...) {
        // The flag must be cleared on failure too, or pickBackground() would refuse every later
        // request. The exception then goes on to whoever runs the task.
        if (self)
            self->m_picking = false;
        throw;
    }
    if (!self)
        co_return;
    // Cleared before onChanged is called, so the picker can be opened again whatever the owner
    // does with the change. An empty result means nothing was chosen and changes nothing.
    m_picking = false;
    // The working copy may have moved on while the picker was open: the choice goes onto it.
    if (picked && m_params.onChanged)
        m_params.onChanged(applyPickedBackground(m_params.settings, *picked));
}

void DisplayPanel::rebuildPlacement()
{
    // deleteLater() waits for the event loop, so the old buttons are hidden at once; otherwise
    // they would stand beside the new ones until then. It also lets a button finish its own click
    // handling. Each slot is set to null, which leaves the third one null while the reference is
    // edited.
    for (SettingsToggle*& button : m_placement) {
        if (button) {
            button->hide();
            button->deleteLater();
        }
        button = nullptr;
    }
    struct Choice {
        const char* tooltip;
        VerticalAlignSlot slot;
        VerseVerticalAlign value;
    };
    // The order counts: refresh() lights slot 0 for top, 1 for middle and 2 for bottom. The
    // reference has no middle, so there slot 0 is above and slot 1 below.
    static const Choice verseChoices[] = {
        {"Upper third", VerticalAlignSlot::top, VerseVerticalAlign::top},
        {"Regular \u2014 full-screen verse", VerticalAlignSlot::fill, VerseVerticalAlign::middle},
        {"Lower third", VerticalAlignSlot::bottom, VerseVerticalAlign::bottom},
    };
    static const Choice referenceChoices[] = {
        {"Reference above the verse", VerticalAlignSlot::top, VerseVerticalAlign::top},
        {"Reference below the verse", VerticalAlignSlot::bottom, VerseVerticalAlign::bottom},
    };
    const bool verse = m_target == StyleTarget::verse;
    const int count = verse ? 3 : 2;
    for (int i = 0; i < count; ++i) {
        const Choice choice = verse ? verseChoices[i] : referenceChoices[i];
        auto* button = new SettingsToggle(
            QString::fromUtf8(choice.tooltip),
            [slot = choice.slot](QPainter& painter, const QRectF& box, QRgb color) {
                painter.save();
                // The icon painter gets a size but no position, so the origin moves to the corner
                // of a centred 16 px square. Save and restore keep that shift from reaching later
                // drawing.
                painter.translate(box.center() - QPointF(8, 8));
                VerticalAlignIconPainter::paint(painter, slot, 16, color);
                painter.restore();
            },
            m_placementBox);
        connect(button, &QAbstractButton::clicked, this, [this, verse, value = choice.value] {
            // The verse's current placement does nothing; both reference buttons always act.
            if (verse && active().verticalAlign == value)
                return;
            writeActive(active().copyWith({.verticalAlign = value}));
        });
        m_placementBox->layout()->addWidget(button);
        m_placement[i] = button;
    }
}

// Brings all controls in line with the working copy and the style under edit. The two dropdowns
// are refilled only when something they show has changed; the other controls are simply set each
// time.
void DisplayPanel::refresh()
{
    const DisplaySettings& s = m_params.settings;
    const TextStyleSettings& style = active();
    const bool dark = m_params.isDark;
    const bool verse = m_target == StyleTarget::verse;

    m_targetDropdown->setValue(verse ? 0 : 1);

    // Families: the list, plus a stored one outside it, shown by name until another is picked.
    QStringList families = AppFonts::displayFamilies();
    if (!families.contains(style.fontFamily))
        families.append(style.fontFamily);
    QList<DropdownItem> fontItems;
    QList<WidgetFactory> fontShown;
    for (const QString& family : families) {
        fontItems.append(
            {.value = family, .text = family, .build = [family, dark](QWidget* parent) {
                 return faceLabel(family, family, 400, 16, dark, parent);
             }});
        fontShown.append([family, dark](QWidget* parent) {
            return faceLabel(family, family, 400, 14, dark, parent);
        });
    }
    // Count and value together show whether a refill is needed. With 10 listed families, a stored
    // one outside them makes 11, and picking a listed one brings it back to 10. Going from one
    // unlisted family to another keeps 11 but changes the value. On the first run the dropdown has
    // no items yet, so it is filled.
    if (m_fontDropdown->params().items.size() != fontItems.size()
        || m_fontDropdown->value().toString() != style.fontFamily) {
        // Must be set before setItems() and setValue(), because the dropdown's selectedItemBuilder
        // hands out this member.
        m_fontShown = fontShown;
        m_fontDropdown->setItems(fontItems);
        m_fontDropdown->setValue(style.fontFamily);
    }

    QList<QPair<int, QString>> weightList = weights();
    bool listed = false;
    for (const auto& entry : weightList)
        listed = listed || entry.first == style.fontWeight;
    // A stored 500 is appended as "Medium" after "Black", not sorted in, and the list has six
    // entries. It drops out again at the next refill with a listed weight.
    if (!listed)
        weightList.append({style.fontWeight, weightName(style.fontWeight)});
    QList<DropdownItem> weightItems;
    QList<WidgetFactory> weightShown;
    const QString family = style.fontFamily;
    for (const auto& [weight, name] : weightList) {
        weightItems.append({.value = weight, .text = name, .build = [=](QWidget* parent) {
                                return faceLabel(name, family, weight, 16, dark, parent);
                            }});
        weightShown.append(
            [=](QWidget* parent) { return faceLabel(name, family, weight, 14, dark, parent); });
    }
    // Each entry is drawn in the current family, so a new family alone calls for a refill even
    // when weight and count stay the same. m_weightFamily remembers which family the entries were
    // last drawn in.
    if (m_weightDropdown->value() != QVariant(style.fontWeight) || m_weightFamily != family
        || m_weightDropdown->params().items.size() != weightItems.size()) {
        m_weightFamily = family;
        m_weightShown = weightShown;
        m_weightDropdown->setItems(weightItems);
        m_weightDropdown->setValue(style.fontWeight);
    }

    m_bold->setOn(style.fontWeight >= 600);
    m_italic->setOn(style.italic);
    m_underline->setOn(style.underline);
    m_size->setSize(style.size);
    for (int i = 0; i < 3; ++i)
        m_align[i]->setOn(style.textAlign == kAligns[i]);
    if (verse) {
        m_placement[0]->setOn(style.verticalAlign == VerseVerticalAlign::top);
        m_placement[1]->setOn(style.verticalAlign == VerseVerticalAlign::middle);
        m_placement[2]->setOn(style.verticalAlign == VerseVerticalAlign::bottom);
    } else {
        // A reference stored as middle has no button of its own and shows as above the verse; any
        // value but bottom lights the first button.
        m_placement[0]->setOn(style.verticalAlign != VerseVerticalAlign::bottom);
        m_placement[1]->setOn(style.verticalAlign == VerseVerticalAlign::bottom);
    }

    m_textColor->setColor(style.color);
    m_textColor->setTooltipText(
        verse ? QStringLiteral("Verse text colour") : QStringLiteral("Reference colour"));
    m_shadow->setShadow(style.shadowColor, style.shadowSize);
    m_bgColor->setColor(s.bgColor);
    // A null and an empty address both count as no image. hasImage does not depend on the mode, so
    // it stays true in solid mode while an image is stored, which matches what the onImage
    // callback tests.
    m_bgControl->setValues({.isDark = dark,
        .fitMode = s.bgFitMode,
        .mode = s.bgMode,
        .color = s.bgColor,
        .hasImage = nonEmpty(s.bgImageUrl)});
    // setChecked() does not send clicked, the signal the constructor listens to, so this cannot
    // report a change back to the owner.
    m_kjv->setChecked(s.showKjvItalics);
    m_preview->setSettings(s);
}
