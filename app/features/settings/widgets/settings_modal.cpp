/*
 * Lays a settings window over the app window and lets the user edit a working copy of the display
 * and audio settings, which reaches the app's own state only through Save. The constructor reads
 * the saved values once and copies them into drafts; the tabs report edits through callbacks,
 * which change a draft, push it back to the shown tab and end in refresh(), the one place that
 * sets the status line and footer buttons. Save may first ask whether to restart a running
 * transcription, then runs as a coroutine that can outlive the window. Closing goes through
 * requestClose(), which asks about unsaved changes, or straight through dismiss(). Since deletion
 * is deferred, m_closed marks a window that is finished but not yet destroyed, and late callbacks
 * check it.
 */
#include "features/settings/widgets/settings_modal.h"

#include "core/async/async.h"
#include "core/services/network_image_loader.h"
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_buttons.h"
#include "core/ui/app_icon.h"
#include "core/ui/app_notification.h"
#include "core/ui/app_spinner.h"
#include "core/ui/app_theme_applier.h"
#include "core/ui/elided_label.h"
#include "core/ui/orlinde_tooltip.h"
#include "core/ui/panel_parts.h"
#include "core/ui/text_scale.h"
#include "core/ui/unsaved_changes_alert.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/settings/widgets/color_popovers.h"
#include "features/settings/widgets/devices_tab.h"
#include "features/settings/widgets/display_panel.h"
#include "features/settings/widgets/settings_parts.h"
#include "features/settings/widgets/shortcuts_tab.h"
#include "features/transcription/providers/audio_settings_notifier.h"
#include "features/transcription/providers/mic_selector.h"
#include "features/transcription/providers/transcription_controller.h"
#include "features/transcription/services/mic_recorder.h"
#include "features/transcription/widgets/audio_section.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

using namespace AppColors;

namespace {

constexpr auto kSettingsIcon = "assets/images/icons/mingcute--settings-3-fill.svg";
constexpr auto kCloseIcon = "assets/images/icons/mingcute--close-fill.svg";

struct SidebarEntry {
    const char* icon;
    const char* label;
};
// The position in this array is the tab index that selectTab() receives, so a change of order must
// be matched by the branches in showTab() and by kDevicesTab.
constexpr std::array<SidebarEntry, 4> kSidebarItems {{
    {"assets/images/icons/mingcute--monitor-fill.svg", "Display"},
    {"assets/images/icons/mingcute--mic-fill.svg", "Audio"},
    {"assets/images/icons/mingcute--list-ordered-fill.svg", "Shortcuts"},
    {"assets/images/icons/mingcute--radar-2-fill.svg", "Devices"},
}};

QRgb surfaceOf(bool dark)
{
    return dark ? slate900 : white;
}

QFrame* divider(bool dark, QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    // A plain child widget paints no background of its own; without this the palette colour set
    // below would not show.
    line->setAutoFillBackground(true);
    QPalette pal = line->palette();
    pal.setColor(QPalette::Window, qcolor(panel_parts::borderColor(dark)));
    line->setPalette(pal);
    return line;
}

// A rounded surface with a border that its children are laid out on.
class CardSurface : public QWidget {
public:
    CardSurface(double radius, bool dark, QWidget* parent)
        : QWidget(parent)
        , m_radius(radius)
        , m_dark(dark)
    { }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(qcolor(panel_parts::borderColor(m_dark)), 1));
        painter.setBrush(qcolor(surfaceOf(m_dark)));
        // The half pixel inset centres the 1 px pen on the outermost pixels. For a width of 100
        // the line runs at 0.5 and 99.5 and covers 0 to 1 and 99 to 100; without the inset half of
        // it would be clipped and the rest blurred.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
    }

private:
    double m_radius;
    bool m_dark;
};

// One tab of the sidebar: icon and label; the selected one tinted and bold.
class SidebarItem : public QWidget {
public:
    SidebarItem(const SidebarEntry& entry, bool dark, std::function<void()> onTap, QWidget* parent)
        : QWidget(parent)
        , m_entry(entry)
        , m_dark(dark)
        , m_onTap(std::move(onTap))
    {
        setFixedHeight(40);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QString::fromLatin1(entry.label));
    }
    void setSelected(bool selected)
    {
        m_selected = selected;
        update();
    }
    bool isSelected() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (m_selected) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(qcolor(withAlpha(sky, m_dark ? 0.18 : 0.12)));
            // In the fixed height of 40 the tint takes 36, which leaves 2 px free above and below,
            // so the tints of neighbouring items never touch.
            painter.drawRoundedRect(QRectF(rect()).adjusted(0, 2, 0, -2), 10, 10);
        }
        const QRgb color = m_selected ? sky : settings_parts::textOf(m_dark);
        // The icon is centred by height: (40 - 18) / 2 puts it at y = 11. It ends at x = 30, 10 px
        // before the label starts at 40; the label's width of width() - 44 keeps 4 px free on the
        // right.
        AppIcon::paintIcon(painter, QRectF(12, (height() - 18) / 2.0, 18, 18),
            QString::fromLatin1(m_entry.icon), color, devicePixelRatioF());
        painter.setFont(AppTypography::label({.fontSize = 14, .fontWeight = m_selected ? 700 : 500})
                            .toFont(TextScale::scaleFor(this)));
        painter.setPen(
            qcolor(m_selected ? settings_parts::textOf(m_dark) : (m_dark ? slate400 : slate600)));
        painter.drawText(QRectF(40, 0, width() - 44, height()), Qt::AlignVCenter,
            QString::fromLatin1(m_entry.label));
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The tap counts on release and only inside the item, so a press can be called off by
        // dragging away. The m_onTap test is needed because calling an empty std::function throws.
        if (rect().contains(event->position().toPoint()) && m_onTap)
            m_onTap();
    }

private:
    SidebarEntry m_entry;
    bool m_dark;
    std::function<void()> m_onTap;
    bool m_selected = false;
};

} // namespace

// --- ConfirmAlert ----------------------------------------------------------------------------

ConfirmAlert* ConfirmAlert::open(QWidget* context, Params params)
{
    // Without a context there is no window to cover, so the result is null and the callback is
    // never called. Otherwise the alert is a child of the context's whole window, not of the
    // context, and it deletes itself in answer(); the caller must not delete it.
    if (!context)
        return nullptr;
    auto* alert = new ConfirmAlert(context->window(), std::move(params));
    alert->showOverWindow();
    alert->setFocus(Qt::PopupFocusReason);
    return alert;
}

ConfirmAlert::ConfirmAlert(QWidget* window, Params params)
    : ScrimCard(window, 440)
    , m_params(std::move(params))
{
    setObjectName(QStringLiteral("confirmAlert"));
    // Dismissing the alert gives the same answer as Cancel, so the caller hears "no" rather than
    // nothing.
    dismissWith([this] { answer(false); });
    QFrame* const box = card();
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(kPadding, kPadding, kPadding, 16);
    layout->setSpacing(0);
    m_title = new QLabel(m_params.title, box);
    m_title->setWordWrap(true);
    layout->addWidget(m_title);
    layout->addSpacing(12);
    m_message = new QLabel(m_params.message, box);
    m_message->setWordWrap(true);
    // Plain text keeps a message with characters such as < or & from being read as markup, which a
    // QLabel would otherwise guess from the content.
    m_message->setTextFormat(Qt::PlainText);
    layout->addWidget(m_message);
    layout->addSpacing(20);
    auto* actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    m_cancel = makeButton(ButtonVariant::text, m_params.cancelLabel, box);
    m_confirm = makeButton(ButtonVariant::filled, m_params.confirmLabel, box);
    setButtonFixedHeight(m_confirm, 36);
    m_confirm->setMinimumWidth(96);
    connect(m_cancel, &QPushButton::clicked, this, [this] { answer(false); });
    connect(m_confirm, &QPushButton::clicked, this, [this] { answer(true); });
    actions->addWidget(m_cancel);
    actions->addWidget(m_confirm);
    layout->addLayout(actions);
    // These come last because restyle() writes to m_title and m_message, and the card's place
    // depends on the finished layout.
    restyleNow();
    reposition();
}

// Gives the answer exactly once, whether it comes from a button, a dismissal or
// SettingsModal::dismiss(). The latch is set before anything else, so a second call made while the
// callback runs returns at once. The alert leaves the window first, but deleteLater() only
// schedules the deletion: m_params is still alive for the callback, and the button whose click led
// here is not destroyed inside its own signal.
void ConfirmAlert::answer(bool yes)
{
    if (m_answered)
        return;
    m_answered = true;
    leaveWindow();
    deleteLater();
    if (m_params.onAnswer)
        m_params.onAnswer(yes);
}

// The theme is asked for afresh on each call instead of being kept, so a restyle after a theme
// change picks up the new colours.
void ConfirmAlert::restyle()
{
    const bool dark = AppThemeApplier::isDark(parentWidget());
    TextScale::applyStyle(
        m_title, AppTypography::heading(20, {.color = settings_parts::textOf(dark)}));
    TextScale::applyStyle(
        m_message, AppTypography::body({.fontSize = 15, .color = dark ? slate400 : slate500}));
}

// --- BgColorDialog ---------------------------------------------------------------------------

BgColorDialog::BgColorDialog(QRgb start, std::function<void(QRgb)> onPick, QWidget* parent)
    : QWidget(parent)
{
    // The dialog covers the whole parent and centres its card there. The parent must not be null:
    // its theme is read, its resizes are watched and its rectangle sets the geometry.
    setObjectName(QStringLiteral("bgColorDialog"));
    const bool dark = AppThemeApplier::isDark(parent);
    m_card = new CardSurface(12, dark, this);
    auto* shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, dark ? 150 : 70));
    m_card->setGraphicsEffect(shadow);
    auto* layout = new QVBoxLayout(m_card);
    // One pixel on each side keeps the picker from painting over the card's border.
    layout->setContentsMargins(1, 1, 1, 1);
    m_picker = new ColorPickerPopover(start, std::move(onPick), m_card);
    layout->addWidget(m_picker);
    parent->installEventFilter(this);
    reposition();
    // A child made after its parent is already visible stays hidden until it is shown, and raise()
    // puts it above the settings card.
    show();
    raise();
}

// Takes the host's size first, because the card is placed by the dialog's own width() and
// height(). The card gets its size hint, cut down to leave the window margin on both sides; max(0,
// ...) keeps the size from going negative in a very small host. A 300 x 400 card in a 1000 x 700
// host, if the margin leaves room for it, lands at (350, 150).
void BgColorDialog::reposition()
{
    QWidget* host = parentWidget();
    setGeometry(host->rect());
    const QSize wanted = m_card->sizeHint();
    const int w = std::max(0, std::min(wanted.width(), width() - 2 * SettingsModal::kWindowMargin));
    const int h
        = std::max(0, std::min(wanted.height(), height() - 2 * SettingsModal::kWindowMargin));
    m_card->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
}

void BgColorDialog::mousePressEvent(QMouseEvent* event)
{
    // Presses that the picker's widgets ignore bubble up to here as well, so the position has to
    // be tested; without that a press on an empty spot of the card would close the dialog.
    if (!m_card->geometry().contains(event->position().toPoint())) {
        hide();
        deleteLater();
    }
    // The press ends here. Passed on, it would reach SettingsModal::mousePressEvent(), where one
    // outside the settings card asks to close the whole window.
    event->accept();
}

bool BgColorDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        reposition();
    return QWidget::eventFilter(watched, event);
}

// --- SettingsModal ---------------------------------------------------------------------------

SettingsModal* SettingsModal::open(QWidget* context, ProviderContainer& container,
    bool autoOpenBgColorPicker, BackgroundPicker pickBackground)
{
    // Returns null without a context. Otherwise the modal is a child of the context's top window
    // and deletes itself in dismiss(), so a caller that keeps the pointer must expect it to go.
    if (!context)
        return nullptr;
    auto* modal = new SettingsModal(context->window(), container, std::move(pickBackground));
    modal->show();
    modal->raise();
    modal->setFocus(Qt::PopupFocusReason);
    // With the modal as the timer's context the callback is dropped once the modal is destroyed.
    // The m_closed test covers the span before that, when dismiss() has run but the deferred
    // deletion has not.
    if (autoOpenBgColorPicker) {
        // After the first frame, and only while the window is still open.
        QTimer::singleShot(0, modal, [modal] {
            if (!modal->m_closed)
                modal->openBgColorPicker();
        });
    }
    return modal;
}

SettingsModal::SettingsModal(
    QWidget* window, ProviderContainer& container, BackgroundPicker pickBackground)
    : QWidget(window)
    , m_container(container)
    , m_pickBackground(std::move(pickBackground))
{
    setObjectName(QStringLiteral("settingsModal"));
    setFocusPolicy(Qt::StrongFocus);
    // Read once and handed to every part built below, so the whole window is drawn from the same
    // value.
    m_dark = AppThemeApplier::isDark(window);

    // Read once, without listening: a change elsewhere meanwhile does not move the working copy.
    m_saved = container.read(displaySettingsNotifierProvider).state();
    m_draft = m_saved;
    m_savedEngine = container.read(audioSettingsNotifierProvider).state().engine;
    m_draftEngine = m_savedEngine;
    const MicSelectorState& mic = container.read(micSelectorProvider).state();
    // The microphone is tracked by its label, with kDefaultMic standing for both "use the default"
    // and "nothing selected". save() turns the label back into a device.
    m_savedMicLabel
        = mic.useDefault || !mic.selected ? QString::fromLatin1(kDefaultMic) : mic.selected->label;
    m_draftMicLabel = m_savedMicLabel;
    m_savedRecording = audioInputFile();
    m_draftRecording = m_savedRecording;

    m_card = new CardSurface(kRadius, m_dark, this);
    m_card->setObjectName(QStringLiteral("settingsCard"));
    auto* column = new QVBoxLayout(m_card);
    // Keeps the header, body and footer off the card's 1 px border.
    column->setContentsMargins(1, 1, 1, 1);
    column->setSpacing(0);

    // Header
    auto* header = new QWidget(m_card);
    header->setFixedHeight(kHeaderHeight);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 0, 12, 0);
    headerRow->setSpacing(10);
    headerRow->addWidget(new AppIcon(QString::fromLatin1(kSettingsIcon), 20, sky, header));
    auto* title = new QLabel(QStringLiteral("Settings"), header);
    TextScale::applyStyle(
        title, AppTypography::heading(18, {.color = settings_parts::textOf(m_dark)}));
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    m_close = new QPushButton(header);
    m_close->setObjectName(QStringLiteral("settingsClose"));
    m_close->setFlat(true);
    m_close->setFixedSize(32, 32);
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setAccessibleName(QStringLiteral("Close"));
    {
        // Drawn at twice the logical size, 36 x 36 pixels shown as 18 x 18, so the icon stays
        // sharp on dense screens.
        const qreal dpr = 2;
        QPixmap pixmap(QSize(18, 18) * dpr);
        pixmap.setDevicePixelRatio(dpr);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        AppIcon::paintIcon(painter, QRectF(0, 0, 18, 18), QString::fromLatin1(kCloseIcon),
            settings_parts::textOf(m_dark), dpr);
        // Painting has to be finished before the pixmap is copied into the icon.
        painter.end();
        m_close->setIcon(QIcon(pixmap));
        m_close->setIconSize(QSize(18, 18));
    }
    AppTooltip::attach(m_close, QStringLiteral("Close"));
    connect(m_close, &QPushButton::clicked, this, &SettingsModal::requestClose);
    headerRow->addWidget(m_close);
    column->addWidget(header);
    column->addWidget(divider(m_dark, m_card));

    // Body: the sidebar and the shown tab
    auto* body = new QWidget(m_card);
    auto* bodyRow = new QHBoxLayout(body);
    bodyRow->setContentsMargins(0, 0, 0, 0);
    bodyRow->setSpacing(0);
    auto* sidebar = new QWidget(body);
    sidebar->setFixedWidth(kSidebarWidth);
    auto* sidebarColumn = new QVBoxLayout(sidebar);
    sidebarColumn->setContentsMargins(10, 12, 10, 12);
    sidebarColumn->setSpacing(4);
    // Each item captures its own i by value; a reference to the loop variable would be dangling by
    // the time of a click.
    for (int i = 0; i < int(kSidebarItems.size()); ++i) {
        m_sidebar[i] = new SidebarItem(
            kSidebarItems[i], m_dark, [this, i] { selectTab(i); }, sidebar);
        m_sidebar[i]->setObjectName(QStringLiteral("settingsTab%1").arg(i));
        sidebarColumn->addWidget(m_sidebar[i]);
    }
    sidebarColumn->addStretch(1);
    bodyRow->addWidget(sidebar);
    auto* sideLine = new QFrame(body);
    sideLine->setFixedWidth(1);
    sideLine->setAutoFillBackground(true);
    QPalette pal = sideLine->palette();
    pal.setColor(QPalette::Window, qcolor(panel_parts::borderColor(m_dark)));
    sideLine->setPalette(pal);
    bodyRow->addWidget(sideLine);
    m_panelSlot = new QWidget(body);
    auto* slotLayout = new QVBoxLayout(m_panelSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    bodyRow->addWidget(m_panelSlot, 1);
    column->addWidget(body, 1);
    column->addWidget(divider(m_dark, m_card));

    // Footer
    auto* footer = new QWidget(m_card);
    footer->setFixedHeight(kFooterHeight);
    auto* footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(20, 0, 16, 0);
    footerRow->setSpacing(8);
    m_status = new ElidedLabel(QString(), footer);
    m_status->setObjectName(QStringLiteral("settingsStatus"));
    TextScale::applyStyle(
        m_status, AppTypography::body({.fontSize = 14, .color = m_dark ? slate400 : slate500}));
    footerRow->addWidget(m_status, 1);
    m_reset = makeButton(ButtonVariant::text, QStringLiteral("Reset to defaults"), footer);
    setButtonFixedHeight(m_reset, 36);
    connect(m_reset, &QPushButton::clicked, this, &SettingsModal::onReset);
    footerRow->addWidget(m_reset);
    m_cancel = makeButton(ButtonVariant::outlined, QStringLiteral("Cancel"), footer);
    setButtonFixedHeight(m_cancel, 36);
    m_cancel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Cancel goes straight to dismiss() and drops the draft without a question, unlike the close
    // button, Escape and a press outside the card, which go through requestClose().
    connect(m_cancel, &QPushButton::clicked, this, &SettingsModal::dismiss);
    footerRow->addWidget(m_cancel);
    m_save = makeButton(ButtonVariant::filled, QStringLiteral("Save"), footer);
    m_save->setObjectName(QStringLiteral("settingsSave"));
    // The minimum width holds the button open while a save runs, when refresh() empties its text
    // and only the spinner is left.
    m_save->setMinimumSize(72, 36);
    setButtonFixedHeight(m_save, 36);
    m_save->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(m_save, &QPushButton::clicked, this, &SettingsModal::onSave);
    auto* ringLayout = new QHBoxLayout(m_save);
    ringLayout->setContentsMargins(0, 0, 0, 0);
    m_saveRing = new AppSpinner(16, white, 2, m_save);
    ringLayout->addWidget(m_saveRing, 0, Qt::AlignCenter);
    m_saveRing->hide();
    footerRow->addWidget(m_save);
    column->addWidget(footer);

    // The order matters from here on: reposition() needs the card, showTab() needs m_panelSlot and
    // the drafts, and refresh() touches the sidebar items, the status label and every footer
    // button.
    window->installEventFilter(this);
    reposition();
    showTab();
    refresh();
}

// Null unless the Display tab is the one shown, since showTab() deletes the panel on each change
// of tab. The three accessors below follow the same rule for their tabs.
DisplayPanel* SettingsModal::displayPanel() const
{
    return m_displayPanel;
}

AudioSection* SettingsModal::audioSection() const
{
    return m_audioSection;
}

DevicesTab* SettingsModal::devicesTab() const
{
    return m_devicesTab;
}

ShortcutsTab* SettingsModal::shortcutsTab() const
{
    return m_shortcutsTab;
}

bool SettingsModal::isAudioDirty() const
{
    return m_draftEngine != m_savedEngine || m_draftMicLabel != m_savedMicLabel
        || m_draftRecording != m_savedRecording;
}

// Compares values and does not remember edits: choosing another engine and then the first one
// again makes the window clean once more, and it closes without a question.
bool SettingsModal::isDirty() const
{
    return !(m_draft == m_saved) || isAudioDirty();
}

// The order of the tests is the priority: a running save is reported on every tab, then the
// Devices tab has its own messages, and only then does the draft decide.
QString SettingsModal::statusText() const
{
    if (m_saving)
        return QStringLiteral("Saving\u2026");
    if (m_tab == kDevicesTab)
        return QString::fromUtf8(
            isDirty() ? kAppliesAtOnceWithDraftMessage : kAppliesAtOnceMessage);
    if (isDirty())
        return QStringLiteral("Editing \u2014 unsaved changes");
    return QStringLiteral("No changes");
}

// The draft is kept here because the audio section exists only while its tab is shown; a section
// made later starts from this value. The two setters below work the same way.
void SettingsModal::setDraftEngine(const QString& engine)
{
    m_draftEngine = engine;
    if (m_audioSection)
        m_audioSection->setEngine(engine);
    refresh();
}

void SettingsModal::setDraftRecordingPath(const QString& path)
{
    m_draftRecording = path;
    if (m_audioSection)
        m_audioSection->setRecordingPath(path);
    refresh();
}

void SettingsModal::setDraftMicLabel(const QString& label)
{
    m_draftMicLabel = label;
    if (m_audioSection)
        m_audioSection->setMicLabel(label);
    refresh();
}

void SettingsModal::selectTab(int index)
{
    if (index == m_tab)
        return;
    m_tab = index;
    showTab();
    refresh();
}

// Replaces the whole draft. Edits come from the panel itself and from the colour dialog, so the
// panel is always handed the result; otherwise a colour picked in the dialog would not appear in
// its controls and preview.
void SettingsModal::patch(const DisplaySettings& settings)
{
    m_draft = settings;
    if (m_displayPanel)
        m_displayPanel->setSettings(m_draft);
    refresh();
}

void SettingsModal::showTab()
{
    // The old page is hidden at once because deleteLater() leaves it alive until control returns
    // to the event loop, and until then it would sit beside the new one. The audio section is not
    // in the list: it is a child of m_audioPage and goes with it.
    for (QWidget* old :
        {static_cast<QWidget*>(m_displayPanel.data()), static_cast<QWidget*>(m_audioPage.data()),
            static_cast<QWidget*>(m_shortcutsTab.data()),
            static_cast<QWidget*>(m_devicesTab.data())}) {
        if (old) {
            old->hide();
            old->deleteLater();
        }
    }
    // Cleared now rather than when the deletion happens, so that patch(), onReset() and the draft
    // setters never write to a page on its way out.
    m_displayPanel = nullptr;
    m_audioSection = nullptr;
    m_audioPage = nullptr;
    m_shortcutsTab = nullptr;
    m_devicesTab = nullptr;
    QWidget* panel = nullptr;
    if (m_tab == 0) {
        // A new panel each time the tab shows: it starts on the verse again.
        m_displayPanel = new DisplayPanel(
            {.settings = m_draft,
                .onChanged = [this](const DisplaySettings& settings) { patch(settings); },
                .isDark = m_dark,
                .onOpenBgColorPicker = [this] { openBgColorPicker(); },
                .images = &m_container.read(networkImageLoaderProvider),
                .pickBackground = m_pickBackground},
            m_panelSlot);
        panel = m_displayPanel;
    } else if (m_tab == 1) {
        // The section sits on the tab's usual margins, as the other tabs do.
        auto* padded = new QWidget(m_panelSlot);
        auto* paddedLayout = new QVBoxLayout(padded);
        paddedLayout->setContentsMargins(16, 16, 8, 8);
        m_audioSection = new AudioSection(m_container,
            {.engine = m_draftEngine,
                .onEngineChanged = [this](const QString& engine) { setDraftEngine(engine); },
                .micLabel = m_draftMicLabel,
                .onMicLabelChanged = [this](const QString& label) { setDraftMicLabel(label); },
                .recordingPath = m_draftRecording,
                .onRecordingPathChanged
                = [this](const QString& path) { setDraftRecordingPath(path); }},
            padded);
        paddedLayout->addWidget(m_audioSection);
        m_audioPage = padded;
        panel = padded;
    } else if (m_tab == 2) {
        m_shortcutsTab = new ShortcutsTab(m_dark, m_panelSlot);
        panel = m_shortcutsTab;
    } else {
        // This tab gets no draft and no change callback, so nothing done in it makes the window
        // dirty.
        m_devicesTab = new DevicesTab(m_container, m_dark, m_panelSlot);
        panel = m_devicesTab;
    }
    m_panelSlot->layout()->addWidget(panel);
    panel->show();
}

// Derives the sidebar, status line and footer from m_tab, the drafts and m_saving, and must run
// after any of them changes. On the Devices tab with a clean draft all three footer buttons are
// hidden; with an engine changed on the Audio tab, Save and Cancel appear there while Reset stays
// hidden.
void SettingsModal::refresh()
{
    for (int i = 0; i < int(kSidebarItems.size()); ++i)
        static_cast<SidebarItem*>(m_sidebar[i])->setSelected(i == m_tab);
    m_status->setText(statusText());
    // Save and Cancel stay on the Devices tab only for what the other tabs still hold unsaved.
    const bool devices = m_tab == kDevicesTab;
    m_reset->setVisible(!devices);
    m_cancel->setVisible(!devices || isDirty() || m_saving);
    m_save->setVisible(!devices || isDirty() || m_saving);
    m_reset->setEnabled(!m_saving);
    m_cancel->setEnabled(!m_saving);
    m_save->setEnabled(isDirty() && !m_saving);
    m_save->setText(m_saving ? QString() : QStringLiteral("Save"));
    m_saveRing->setVisible(m_saving);
}

void SettingsModal::openBgColorPicker()
{
    // One dialog at a time; a second would cover the first and edit the same draft.
    if (m_bgDialog)
        return;
    m_bgDialog = new BgColorDialog(
        m_draft.bgColor,
        [this](QRgb color) {
            // Each pick starts from the draft as it is now and also switches the mode to solid, so
            // the chosen colour replaces another kind of background. Only the draft changes, so
            // Cancel still undoes it.
            patch(m_draft.copyWith({.bgMode = BackgroundMode::solid, .bgColor = color}));
        },
        this);
}

// Resets the drafts only; nothing is stored until Save. If the saved values already equal the
// defaults, the window ends up clean and Save is disabled. Whichever tab is open is updated in
// place, and the others read the drafts when they are next built.
void SettingsModal::onReset()
{
    m_draft = DisplaySettings {};
    m_draftEngine = QString::fromLatin1(kDefaultEngine);
    m_draftMicLabel = QString::fromLatin1(kDefaultMic);
    m_draftRecording.clear();
    if (m_displayPanel)
        m_displayPanel->setSettings(m_draft);
    if (m_audioSection) {
        m_audioSection->setEngine(m_draftEngine);
        m_audioSection->setMicLabel(m_draftMicLabel);
        m_audioSection->setRecordingPath(m_draftRecording);
    }
    refresh();
}

void SettingsModal::onSave()
{
    if (m_saving || m_question)
        return;
    // Read once: the restart below follows this reading even if transcription stops meanwhile.
    const bool listening = m_container.read(transcriptionControllerProvider).state().isListening;
    // A restart is needed only for audio changes during transcription. With transcription running,
    // a new engine leads to the question, while a new text colour alone is saved straight away.
    const bool restart = listening && isAudioDirty();
    if (!restart) {
        launch(save(false), QStringLiteral("settings-save"));
        return;
    }
    QPointer<SettingsModal> self(this);
    m_question = ConfirmAlert::open(this,
        {.title = QString::fromLatin1(kRestartTitle),
            .message = QString::fromUtf8(kRestartMessage),
            .onAnswer = [self](bool yes) {
                // Answering no leaves the window open with its draft untouched. The same branch is
                // taken when dismiss() answers for the user, as m_closed is already set by then.
                if (!self || self->m_closed || !yes)
                    return;
                launch(self->save(true), QStringLiteral("settings-save"));
            }});
}

// Writes the drafts in turn: display, engine, microphone, recording, then the restart if asked
// for. The window may be closed and destroyed during any co_await, so all that the writes need is
// copied into locals before the first one, and members are touched afterwards only once self and
// m_closed have been checked. The container is held by reference and must outlive the coroutine.
QCoro::Task<void> SettingsModal::save(bool restart)
{
    if (m_saving)
        co_return;
    QPointer<SettingsModal> self(this);
    ProviderContainer& container = m_container;
    QPointer<QWidget> window = parentWidget();
    const DisplaySettings draft = m_draft;
    const QString engine = m_draftEngine;
    const bool engineChanged = m_draftEngine != m_savedEngine;
    const QString micLabel = m_draftMicLabel;
    const bool micChanged = m_draftMicLabel != m_savedMicLabel;
    const QString recording = m_draftRecording;
    const bool recordingChanged = m_draftRecording != m_savedRecording;
    // Set before the first suspension. A QCoro task starts running when it is called, so a second
    // Save is already refused when launch() gets the task.
    m_saving = true;
    refresh();

    try {
        DisplaySettingsNotifier& display = container.read(displaySettingsNotifierProvider);
        display.update(draft);
        // Waiting here brings a failed write into the catch below, and the later steps are then
        // skipped.
        co_await display.flushNow();

        if (engineChanged) {
            AudioSettingsNotifier& audio = container.read(audioSettingsNotifierProvider);
            audio.setEngine(engine);
            co_await audio.flushNow();
        }

        if (micChanged) {
            MicSelector& mic = container.read(micSelectorProvider);
            if (micLabel == QLatin1String(kDefaultMic)) {
                co_await mic.selectDefault();
            } else {
                std::optional<InputDevice> device;
                // The first device with the label is taken if several share it.
                for (const InputDevice& candidate : mic.state().devices) {
                    if (candidate.label == micLabel) {
                        device = candidate;
                        break;
                    }
                }
                // A microphone that is gone stays as it was; the rest is still saved.
                if (device)
                    co_await mic.select(*device);
            }
        }

        // Read by the next recorder made, so a running transcription takes it up at the restart.
        if (recordingChanged)
            setAudioInputFile(recording);

        // The restart comes after all the writes, so that the transcription that starts again
        // finds the new values. It is skipped if the window was closed meanwhile.
        if (restart && self && !self->m_closed) {
            co_await container.read(transcriptionControllerProvider)
                .stop(QStringLiteral("settings_change"));
            if (!self || self->m_closed)
                co_return;
            co_await container.read(transcriptionControllerProvider).start();
        }
    } catch (...) {
        // After closing, no notice is shown and no member is touched. Otherwise the window stays
        // open with its draft; the saved values are not moved, so whatever differs from them keeps
        // Save enabled for another try.
        if (!self || self->m_closed)
            co_return;
        AppNotification::error(window, QString::fromUtf8(kFailedMessage));
        m_saving = false;
        refresh();
        co_return;
    }
    // requestClose() lets the window close during a save. The writes have been made by then, but
    // there is no notice and nothing left to dismiss.
    if (!self || self->m_closed)
        co_return;
    AppNotification::success(window, QString::fromLatin1(kSavedMessage));
    m_saving = false;
    dismiss();
}

// The way out for the close button, Escape and a press outside the card. It does nothing while its
// question is already open, so repeated presses do not stack alerts.
void SettingsModal::requestClose()
{
    if (m_closed || m_unsavedQuestion)
        return;
    // While Save runs the working copy is on its way to being kept: nothing is lost.
    if (m_saving || !isDirty()) {
        dismiss();
        return;
    }
    QPointer<SettingsModal> self(this);
    m_unsavedQuestion = UnsavedChangesAlert::open(this, [self](UnsavedChangesAlert::Answer answer) {
        if (!self)
            return;
        // Cleared before the answer is acted on, so that dismiss() in the discard case does not
        // answer the same alert again and a later close can ask anew.
        self->m_unsavedQuestion = nullptr;
        // True when dismiss() itself answered keepEditing; without this return a closing window
        // would take the focus.
        if (self->m_closed)
            return;
        switch (answer) {
        case UnsavedChangesAlert::Answer::keepEditing:
            self->setFocus(Qt::OtherFocusReason);
            break;
        case UnsavedChangesAlert::Answer::discard:
            self->dismiss();
            break;
        case UnsavedChangesAlert::Answer::save:
            // Goes through onSave() rather than save(), so the question about restarting
            // transcription is still asked when it applies.
            self->onSave();
            break;
        }
    });
}

// Closes the window once, whatever the number of calls. m_closed must be set first: answering the
// open alerts below runs their callbacks, which look at it and return. Removing the filter stops
// resizes from reaching a window that only awaits deletion, and deleteLater() is used because the
// call often comes from a signal of one of the window's own buttons.
void SettingsModal::dismiss()
{
    if (m_closed)
        return;
    m_closed = true;
    if (m_question)
        m_question->answer(false);
    if (m_unsavedQuestion)
        m_unsavedQuestion->answer(UnsavedChangesAlert::Answer::keepEditing);
    if (parentWidget())
        parentWidget()->removeEventFilter(this);
    hide();
    emit closed();
    deleteLater();
}

// Fills the app window, then centres the card at up to kMaxWidth x kMaxHeight, less the margin on
// each side. The geometry is set first because width() and height() are read from it; max(0, ...)
// guards against a window smaller than its margins.
void SettingsModal::reposition()
{
    QWidget* window = parentWidget();
    if (!window)
        return;
    setGeometry(window->rect());
    const int w = std::max(0, std::min(kMaxWidth, width() - 2 * kWindowMargin));
    const int h = std::max(0, std::min(kMaxHeight, height() - 2 * kWindowMargin));
    m_card->setGeometry((width() - w) / 2, (height() - h) / 2, w, h);
}

void SettingsModal::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Darkens the whole app window; the card is a child and is painted on top afterwards.
    painter.fillRect(rect(), qcolor(withAlpha(black, ScrimCard::kScrimAlpha)));
}

void SettingsModal::mousePressEvent(QMouseEvent* event)
{
    // Presses ignored by widgets inside the card bubble up to here, so only those outside its
    // rectangle count as a wish to close. Accepting the event keeps it from the app window
    // underneath.
    if (!m_card->geometry().contains(event->position().toPoint()))
        requestClose();
    event->accept();
}

void SettingsModal::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        requestClose();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool SettingsModal::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        reposition();
    // The event is only observed: the base result is passed on, so the app window still handles
    // its own resize.
    return QWidget::eventFilter(watched, event);
}
