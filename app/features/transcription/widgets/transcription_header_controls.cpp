/*
 * Provides the controls of the transcript panel's header: icon toggles and a microphone picker
 * with its menu. A toggle reports the value a tap asks for and changes its look once its owner
 * calls setValue(). The picker box merely emits a click; the sub-header around it reads the
 * selector's state, builds a fresh menu for each opening and passes the choice back to the
 * selector. The displayed name then follows from the state listener, so it reflects the selector
 * and not the tap.
 */
#include "features/transcription/widgets/transcription_header_controls.h"

#include "core/async/async.h"
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_icon.h"
#include "core/ui/app_notification.h"
#include "core/ui/elided_label.h"
#include "core/ui/icon_assets.h"
#include "core/ui/orlinde_tooltip.h"
#include "core/ui/text_scale.h"
#include "features/transcription/providers/mic_selector.h"
#include "features/transcription/widgets/transcription_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

constexpr auto kMicIcon = "assets/images/icons/mingcute--mic-fill.svg";

// The pixmap is allocated in device pixels but painted in 14 by 14 logical units. At a ratio of 2
// it holds 28 by 28 pixels, so the icon stays sharp on a dense screen.
QIcon micIcon(QRgb color, qreal dpr)
{
    QPixmap pixmap(QSize(14, 14) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    // A new pixmap has undefined content, so it is cleared before the icon is painted over it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    AppIcon::paintIcon(painter, QRectF(0, 0, 14, 14), QString::fromLatin1(kMicIcon), color, dpr);
    return QIcon(pixmap);
}

} // namespace

// ---- HeaderIconToggle ----

HeaderIconToggle::HeaderIconToggle(
    Look look, bool value, std::function<void(bool)> onChanged, bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_look(std::move(look))
    , m_value(value)
    , m_onChanged(std::move(onChanged))
    , m_isDark(isDark)
{
    setCursor(Qt::PointingHandCursor);
    // The fixed size is the icon plus padding on both sides: 18 + 2 * 6 = 30 px each way.
    setFixedSize(sizeHint());
    // The tooltip is attached with an empty text first, because refreshTooltip() looks up an
    // attached tooltip and does nothing when there is none.
    AppTooltip::attach(this, QString(), 320);
    refreshTooltip();
}

QSize HeaderIconToggle::sizeHint() const
{
    return {kIconSize + 2 * kPadding, kIconSize + 2 * kPadding};
}

// Shows a value decided elsewhere. It does not call m_onChanged, so an owner can answer a tap with
// setValue() without setting off another round.
void HeaderIconToggle::setValue(bool value)
{
    if (value == m_value)
        return;
    m_value = value;
    refreshTooltip();
    update();
}

QString HeaderIconToggle::tooltipText() const
{
    return m_value ? m_look.onTooltip : m_look.offTooltip;
}

QRgb HeaderIconToggle::iconColor() const
{
    return m_value ? kOnColor : transcription_parts::panelText(m_isDark);
}

void HeaderIconToggle::refreshTooltip()
{
    if (AppTooltip* tip = AppTooltip::of(this))
        tip->setMessage(tooltipText());
}

void HeaderIconToggle::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_hovered) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(AppColors::qcolor(
            AppColors::withAlpha(transcription_parts::panelText(m_isDark), 0.08)));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    AppIcon::paintIcon(painter, QRectF(kPadding, kPadding, kIconSize, kIconSize), assetPath(),
        iconColor(), devicePixelRatioF());
}

void HeaderIconToggle::mouseReleaseEvent(QMouseEvent* event)
{
    // Letting go outside the widget cancels the tap, as does any button but the left.
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    // The opposite value is only proposed here; m_value stays as it is. An owner that ignores the
    // callback leaves the icon, colour and tooltip unchanged.
    if (m_onChanged)
        m_onChanged(!m_value);
}

void HeaderIconToggle::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void HeaderIconToggle::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

// Both states use the same icon, so the colour and the tooltip are what tell on from off.
SaveTranscriptToggle::SaveTranscriptToggle(
    bool value, std::function<void(bool)> onChanged, bool isDark, QWidget* parent)
    : HeaderIconToggle(
        {.onAsset = QStringLiteral("assets/images/icons/mingcute--save-line.svg"),
            .offAsset = QStringLiteral("assets/images/icons/mingcute--save-line.svg"),
            .onTooltip = QStringLiteral(
                "Saving transcript for quotes and daily devotionals \u2014 tap to stop"),
            .offTooltip
            = QStringLiteral("Save transcript to generate quotes and daily devotionals")},
        value, std::move(onChanged), isDark, parent)
{
    setObjectName(QStringLiteral("saveTranscriptToggle"));
}

// The icon shows the present state, while the tooltip names what a tap will do: with the value on,
// the eye is open and the text offers to hide.
PresenterEyeToggle::PresenterEyeToggle(
    bool value, std::function<void(bool)> onChanged, bool isDark, QWidget* parent)
    : HeaderIconToggle(
        {.onAsset = QStringLiteral("assets/images/icons/mingcute--eye-fill.svg"),
            .offAsset = QStringLiteral("assets/images/icons/mingcute--eye-close-fill.svg"),
            .onTooltip = QStringLiteral("Hide source text"),
            .offTooltip = QStringLiteral("Show source text")},
        value, std::move(onChanged), isDark, parent)
{
    setObjectName(QStringLiteral("presenterEyeToggle"));
}

// ---- MicPickerBox ----

MicPickerBox::MicPickerBox(bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_isDark(isDark)
{
    setFixedHeight(28);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 0, 6, 0);
    layout->setSpacing(4);
    m_label = new ElidedLabel(QString(), this);
    TextScale::applyStyle(m_label,
        AppTypography::caption(
            {.fontSize = 13, .fontWeight = 700, .color = transcription_parts::panelText(isDark)}));
    // The stretch gives the label the spare width, which pushes the arrow to the right edge.
    layout->addWidget(m_label, 1);
    layout->addWidget(new AppIcon(QString::fromLatin1(IconAssets::kDown), 14,
        AppColors::withAlpha(transcription_parts::panelText(isDark), 0.7), this));
    AppTooltip::attach(this, QStringLiteral("Switch microphone"));
}

void MicPickerBox::setName(const QString& name)
{
    m_label->setText(name);
}

QString MicPickerBox::name() const
{
    return m_label->text();
}

void MicPickerBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(
        AppColors::qcolor(AppColors::withAlpha(transcription_parts::panelText(m_isDark), 0.18)),
        1));
    painter.setBrush(
        AppColors::qcolor(AppColors::withAlpha(transcription_parts::panelText(m_isDark), 0.04)));
    // The half-pixel inset keeps the 1 px border on whole pixels and within the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

void MicPickerBox::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        emit clicked();
}

// ---- MicPickerSubHeader ----

MicPickerSubHeader::MicPickerSubHeader(ProviderContainer& container, bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_isDark(isDark)
{
    setObjectName(QStringLiteral("micPickerSubHeader"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 24, 0);
    layout->setSpacing(6);
    layout->addWidget(new AppIcon(
        QString::fromLatin1(kMicIcon), 14, transcription_parts::panelText(isDark), this));
    auto* caption = new QLabel(QStringLiteral("Mic"), this);
    TextScale::applyStyle(caption,
        AppTypography::caption(
            {.fontSize = 13, .fontWeight = 600, .color = transcription_parts::panelText(isDark)}));
    layout->addWidget(caption);
    // The picker must exist before the listener is registered and before refresh() runs, as both
    // paths write the name into it.
    m_picker = new MicPickerBox(isDark, this);
    layout->addWidget(m_picker, 1);
    connect(m_picker, &MicPickerBox::clicked, this, [this] { openMenu(); });

    m_subscription = container.listen(micSelectorProvider, this,
        [this](const MicSelectorState& previous, const MicSelectorState& next) {
            refresh();
            // The toast appears when a message is present and differs from the previous one, so a
            // state change that merely carries the same message along does not repeat it.
            // Acknowledging it afterwards lets a later unplug with the same text count as new.
            // That call is queued with this widget as its context, so Qt drops it if the widget is
            // destroyed first.
            if (next.lastUnplugMessage && previous.lastUnplugMessage != next.lastUnplugMessage) {
                AppNotification::warning(
                    this, *next.lastUnplugMessage, QStringLiteral("Mic disconnected"), kWarningMs);
                // Cleared once the listeners of this change have all heard it.
                QMetaObject::invokeMethod(
                    this,
                    [this] { m_container.read(micSelectorProvider).acknowledgeUnplugMessage(); },
                    Qt::QueuedConnection);
            }
        });
    // Fills in the name at once instead of waiting for the first change.
    refresh();
}

// An open menu is deleted here, while the members its handlers use still exist. The QPointer is
// null once a closed menu has deleted itself, so nothing is deleted twice.
MicPickerSubHeader::~MicPickerSubHeader()
{
    if (m_menu)
        delete m_menu;
}

QSize MicPickerSubHeader::sizeHint() const
{
    // The huge width asks for more than a strip will have; the expanding size policy lets the
    // layout shrink it to what is free. The height stays the one the inner layout asks for.
    return {4096, QWidget::sizeHint().height()};
}

QString MicPickerSubHeader::currentName() const
{
    const MicSelectorState& state = m_container.read(micSelectorProvider).state();
    // useDefault wins over a device that is still recorded as selected, and having no selection
    // also reads as "Default".
    if (state.useDefault || !state.selected)
        return QStringLiteral("Default");
    return state.selected->label;
}

void MicPickerSubHeader::refresh()
{
    m_picker->setName(currentName());
}

QMenu* MicPickerSubHeader::openMenu()
{
    // Closes a menu that is still open, so that m_menu can be pointed at the new one without
    // leaving two on screen.
    if (m_menu)
        m_menu->close();
    const MicSelectorState& state = m_container.read(micSelectorProvider).state();
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("micPickerMenu"));
    // Closing the menu also deletes it, which clears m_menu. The pointer returned below must
    // therefore not be kept beyond that.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QRgb text = transcription_parts::panelText(m_isDark);
    const QRgb surface = m_isDark ? AppColors::slate800 : AppColors::white;
    // Each arg() call fills the lowest placeholders still open, so the order of the calls has to
    // match %1 to %6. The translucent colours are written as HexArgb because the plain name()
    // drops the alpha. The item height becomes 48 - 8 = 40 px.
    menu->setStyleSheet(
        QStringLiteral("QMenu { background: %1; color: %2; border: 1px solid %3; "
                       "border-radius: 8px; padding: 4px; }"
                       "QMenu::item { min-height: %4px; padding: 0 16px 0 8px; "
                       "border-radius: 6px; }"
                       "QMenu::item:selected { background: %5; }"
                       // The microphone icon takes the check mark's place: the chosen item
                       // shows in the accent colour instead.
                       "QMenu::item:checked { color: %6; font-weight: 600; }")
            .arg(AppColors::qcolor(surface).name(), AppColors::qcolor(text).name(),
                AppColors::qcolor(AppColors::withAlpha(text, 0.15)).name(QColor::HexArgb))
            .arg(kItemHeight - 8)
            .arg(
                AppColors::qcolor(AppColors::withAlpha(AppColors::sky, 0.18)).name(QColor::HexArgb))
            .arg(AppColors::qcolor(AppColors::sky).name()));
    const QIcon icon = micIcon(text, devicePixelRatioF());
    const QFontMetrics metrics(menu->font());
    // The visible text may be cut to kItemTextWidth, so the full value travels in the action's
    // data and choose() never has to match an elided label.
    const auto add = [&](const QString& label, const QString& value, bool checked) {
        QAction* action
            = menu->addAction(icon, metrics.elidedText(label, Qt::ElideRight, kItemTextWidth));
        action->setCheckable(true);
        action->setChecked(checked);
        action->setData(value);
        action->setToolTip(label);
    };
    // The default entry carries a marker value instead of its caption, so a device that is itself
    // labelled "Default" remains a separate choice.
    add(QStringLiteral("Default"), QString::fromLatin1(kDefaultValue), state.useDefault);
    for (const InputDevice& device : state.devices) {
        const bool checked
            = !state.useDefault && state.selected && state.selected->label == device.label;
        // A device without a label gets a readable caption, but its data stays empty, since that
        // is what choose() compares with the device's label.
        add(device.label.isEmpty() ? QStringLiteral("Unnamed device") : device.label, device.label,
            checked);
    }
    connect(menu, &QMenu::triggered, this,
        [this](QAction* action) { choose(action->data().toString()); });
    m_menu = menu;
    // popup() returns at once instead of waiting for a choice. The offset of 32 puts the menu 4 px
    // below the 28 px box.
    menu->popup(m_picker->mapToGlobal(QPoint(0, kMenuOffset)));
    return menu;
}

// Looks the value up in the selector's present device list, not in the one the menu was built
// from. Devices are told apart by label alone, so the first match is taken. The picker's name is
// not touched here; it changes when the listener reports the new state.
void MicPickerSubHeader::choose(const QString& value)
{
    MicSelector& selector = m_container.read(micSelectorProvider);
    if (value == QLatin1String(kDefaultValue)) {
        launch(selector.selectDefault(), QStringLiteral("mic-select"));
        return;
    }
    // The menu shows the devices listed when it opened; one gone since is not chosen.
    for (const InputDevice& device : selector.state().devices) {
        if (device.label == value) {
            // The loop ends right after the selection starts, because selecting may change the
            // very list being walked.
            launch(selector.select(device), QStringLiteral("mic-select"));
            return;
        }
    }
}
