/*
 * Draws the console's monitor of the live output and keeps its header controls in step with shared
 * state. A control writes to a notifier or calls the caller's action, and the change comes back
 * through a subscription. GoLivePanel::rebuild() then reads the verses and display settings,
 * pushes the values into the controls and picks the body, a video mirror or a drawn screen. The
 * mode dropdown has a subscription of its own, while the background squares show the value last
 * given to them. The container is held by reference, so it must outlive these widgets.
 */
#include "go_live_panel.h"

#include "core/async/async.h"
#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_icon.h"
#include "core/ui/app_notification.h"
#include "core/ui/orlinde_tooltip.h"
#include "core/ui/panel_card.h"
#include "core/ui/text_scale.h"
#include "features/casting/providers/casting_notifier.h"
#include "features/casting/widgets/casting_menu_button.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/media/widgets/bg_image_pill_button.h"
#include "features/media/widgets/show_background_picker.h"
#include "features/ndi/widgets/ndi_toggle_button.h"
#include "features/presenter/widgets/header_pager.h"
#include "features/presenter/widgets/live_video_mirror.h"
#include "features/presenter/widgets/monitor_stack.h"
#include "features/settings/widgets/show_settings.h"
#include "features/stage/render/display_screen.h"
#include "features/stage/widgets/display_screen_view.h"
#include "features/transcription/models/transcription_panel_text.h"
#include "features/transcription/providers/transcription_controller.h"
#include "features/verses/providers/verses_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

using namespace AppColors;

namespace {

// Runs as a free coroutine, not a member, because the panel may be destroyed while the picker is
// open. The QPointer then turns null, whereas a captured this would dangle. The container is a
// plain pointer and has to live until the picker is done.
QCoro::Task<void> pickAndApply(QPointer<GoLivePanel> panel, ProviderContainer* container)
{
    auto picking = showBackgroundPicker(panel);
    const std::optional<PickedBackground> picked = co_await std::move(picking);
    if (!picked || !panel)
        co_return;
    // The state is read after the wait, so settings changed while the picker was open are kept and
    // the pick is applied on top of them.
    DisplaySettingsNotifier& settings = container->read(displaySettingsNotifierProvider);
    settings.update(applyPickedBackground(settings.state(), *picked));
}

// One square of the live background selector.
class LiveBgSquare : public QWidget {
public:
    LiveBgSquare(LiveBg value, LiveBgSelector* owner, bool isDark, std::function<void()> onTap)
        : QWidget(owner)
        , m_value(value)
        , m_owner(owner)
        , m_isDark(isDark)
        , m_onTap(std::move(onTap))
    {
        setObjectName(QStringLiteral("liveBg-") + liveBgName(value));
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(LiveBgSelector::kSquare, LiveBgSelector::kSquare);
        setCursor(Qt::PointingHandCursor);
        AppTooltip::attach(this, LiveBgSelector::tooltipOf(value));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool current = m_owner->value() == m_value;
        const QRectF box(rect());
        std::optional<QRgb> swatch;
        QString icon;
        switch (m_value) {
        case LiveBg::clear:
            icon = QStringLiteral("assets/images/icons/mingcute--broom-line.svg");
            break;
        case LiveBg::white:
            swatch = white;
            break;
        case LiveBg::black:
            swatch = black;
            break;
        case LiveBg::live:
            swatch = m_isDark ? slate900 : white;
            icon = QStringLiteral("assets/images/icons/mingcute--play-circle-fill.svg");
            break;
        }
        // The current square is filled over its full 24 px. The others get a 14 px swatch in the
        // middle: the centre is (12, 12), so it runs from 5 to 19.
        const QRectF fill = current ? box : QRectF(box.center() - QPointF(7, 7), QSizeF(14, 14));
        if (swatch) {
            painter.setPen(QPen(qcolor(withAlpha(m_isDark ? white : black, 0.25)), 1));
            painter.setBrush(qcolor(*swatch));
            painter.drawRoundedRect(
                fill.adjusted(0.5, 0.5, -0.5, -0.5), current ? 6 : 3, current ? 6 : 3);
        }
        if (!icon.isEmpty()) {
            // Without a swatch the icon lies on the selector's own tint and takes the theme's ink.
            // On a swatch the ink follows the luminance: white gives black ink, and a swatch below
            // 0.5 gives white.
            QRgb ink = m_isDark ? white : black;
            if (swatch)
                ink = DisplayScreen::relativeLuminance(*swatch) >= 0.5 ? black : white;
            const double side = current ? 16 : 12;
            AppIcon::paintIcon(painter,
                QRectF(box.center() - QPointF(side / 2, side / 2), QSizeF(side, side)), icon, ink,
                devicePixelRatioF());
        }
        if (current) {
            painter.setPen(QPen(qcolor(green), 3));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(box.adjusted(1.5, 1.5, -1.5, -1.5), 6, 6);
        }
    }

    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && rect().contains(event->pos()) && m_onTap) {
            // The copy keeps the callable alive until it returns, even if the action leads to this
            // square being deleted.
            const std::function<void()> action = m_onTap;
            action();
        }
    }

private:
    LiveBg m_value;
    LiveBgSelector* m_owner;
    bool m_isDark;
    std::function<void()> m_onTap;
};

} // namespace

// ---- AutoFireToggle ----

namespace {

const QList<AutoFireMode> kAutoFireModes {
    AutoFireMode::manual, AutoFireMode::hybrid, AutoFireMode::autoLive};

// The mode's word as the header shows it: dimmed for manual, green when detections act.
QWidget* autoFireWord(AutoFireMode mode, bool isDark, QWidget* parent)
{
    auto* label = new QLabel(TranscriptionText::detectionModeName(mode), parent);
    const bool manual = mode == AutoFireMode::manual;
    TextScale::applyStyle(label,
        AppTypography::body({.fontSize = 13.5,
            .fontWeight = manual ? 600 : 700,
            .color = manual ? dimmed(isDark ? white : black) : green}));
    return label;
}

// A free function, because its result feeds the base class constructor, when no AutoFireToggle
// member exists yet. The modes travel as name strings: autoFireModeName() makes each item's value
// and autoFireModeFromName() turns the chosen one back.
OrlindeDropdown::Params autoFireParams(ProviderContainer& container, bool isDark)
{
    OrlindeDropdown::Params params;
    params.value
        = autoFireModeName(container.read(transcriptionControllerProvider).state().detectionMode);
    for (AutoFireMode mode : kAutoFireModes)
        params.items.append(
            {.value = autoFireModeName(mode), .text = TranscriptionText::detectionModeName(mode)});
    // The handler writes to the controller and leaves the dropdown alone. The new mode returns
    // through the subscription in AutoFireToggle, which calls refresh(). A name that matches no
    // mode is ignored.
    params.onChanged = [&container](const QVariant& value) {
        if (const std::optional<AutoFireMode> mode = autoFireModeFromName(value.toString()))
            container.read(transcriptionControllerProvider).setAutoFireMode(*mode);
    };
    params.selectedItemBuilder = [isDark] {
        QList<WidgetFactory> words;
        for (AutoFireMode mode : kAutoFireModes)
            words.append(
                [mode, isDark](QWidget* parent) { return autoFireWord(mode, isDark, parent); });
        return words;
    };
    params.padding = {10, 4, 8, 4};
    params.menuMinWidth = 132;
    return params;
}

} // namespace

AutoFireToggle::AutoFireToggle(ProviderContainer& container, bool isDark, QWidget* parent)
    : OrlindeDropdown(autoFireParams(container, isDark), parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("autoFireToggle"));
    setFocusPolicy(Qt::NoFocus);
    setFixedHeight(MonitorStack::kPanelHeaderHeight - 12);
    // Attached empty and filled by refresh(), which looks the tooltip up with AppTooltip::of(), so
    // attaching has to come first.
    AppTooltip::attach(this, QString());
    m_subscription = container.listen(transcriptionControllerProvider, this,
        [this](const TranscriptionState& previous, const TranscriptionState& next) {
            if (previous.detectionMode != next.detectionMode)
                refresh();
        });
    refresh();
}

QString AutoFireToggle::text() const
{
    return TranscriptionText::detectionModeName(
        m_container.read(transcriptionControllerProvider).state().detectionMode);
}

QString AutoFireToggle::tooltip() const
{
    return TranscriptionText::detectionModeExplanation(
        m_container.read(transcriptionControllerProvider).state().detectionMode);
}

void AutoFireToggle::refresh()
{
    setValue(
        autoFireModeName(m_container.read(transcriptionControllerProvider).state().detectionMode));
    if (AppTooltip* attached = AppTooltip::of(this))
        attached->setMessage(tooltip());
}

// ---- LiveBgSelector ----

QList<LiveBg> LiveBgSelector::order()
{
    // This order sets the squares from left to right and also their index in m_squares, which
    // square() relies on.
    return {LiveBg::clear, LiveBg::white, LiveBg::black, LiveBg::live};
}

QString LiveBgSelector::tooltipOf(LiveBg value)
{
    switch (value) {
    case LiveBg::clear:
        return QStringLiteral("Hide text — keep background only");
    case LiveBg::white:
        return QStringLiteral("White screen");
    case LiveBg::black:
        return QStringLiteral("Black screen");
    case LiveBg::live:
        break;
    }
    return QStringLiteral("Show live content");
}

LiveBgSelector::LiveBgSelector(
    LiveBg value, std::function<void(LiveBg)> onChanged, bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_value(value)
    , m_onChanged(std::move(onChanged))
    , m_isDark(isDark)
{
    setObjectName(QStringLiteral("liveBgSelector"));
    setFocusPolicy(Qt::NoFocus);
    // The size is fixed from sizeHint(), and the positions below fill it exactly: x runs 4, 32,
    // 60, 88, and the last square ends at 112 with 4 px of padding after it.
    setFixedSize(sizeHint());
    int x = kPad;
    for (LiveBg each : order()) {
        // A tap reports the value and changes nothing here. The highlight moves when setValue() is
        // called, so a change that is not taken up leaves the old square marked.
        auto* square = new LiveBgSquare(each, this, isDark, [this, each] {
            if (m_onChanged)
                m_onChanged(each);
        });
        square->move(x, kPad);
        x += kSquare + kGap;
        m_squares.append(square);
    }
}

QWidget* LiveBgSelector::square(LiveBg value) const
{
    // A value missing from order() gives index -1, and QList::value() answers an out-of-range
    // index with null.
    return m_squares.value(int(order().indexOf(value)));
}

QSize LiveBgSelector::sizeHint() const
{
    // The 4 and the 3 count the squares and the gaps between them, so they have to follow order().
    // The result is 116 by 32.
    return {2 * kPad + 4 * kSquare + 3 * kGap, 2 * kPad + kSquare};
}

void LiveBgSelector::setValue(LiveBg value)
{
    if (value == m_value)
        return;
    m_value = value;
    for (QWidget* square : m_squares)
        square->update();
}

void LiveBgSelector::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(qcolor(dimmed(m_isDark ? white : black)), 1));
    painter.setBrush(qcolor(withAlpha(sky, 0.22)));
    const double r = height() / 2.0;
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), r, r);
}

// ---- GoLivePanel ----

GoLivePanel::GoLivePanel(ProviderContainer& container, Params params, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_params(std::move(params))
{
    setObjectName(QStringLiteral("goLivePanel"));
    const bool dark = m_params.isDark;
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(6);
    m_ndi = new NdiToggleButton(container, dark, header);
    m_casting = new CastingMenuButton(container, dark, header);
    m_pager = new HeaderPager({.isDark = dark, .separator = QStringLiteral("/")}, header);
    m_pager->setObjectName(QStringLiteral("livePager"));
    m_autoFire = new AutoFireToggle(container, dark, header);
    m_bg = new BgImagePillButton({.isDark = dark},
        {
            .onTransparent =
                [this] {
                    // Read before the update, because afterwards the mode is transparent in any
                    // case. The notice thus appears on the switch to transparent and not on a
                    // click that repeats it.
                    const bool was
                        = m_container.read(displaySettingsNotifierProvider).state().bgMode
                        == BackgroundMode::transparent;
                    updateSettings(
                        [](DisplaySettings& s) { s.bgMode = BackgroundMode::transparent; });
                    if (!was) {
                        AppNotification::info(this, QString::fromLatin1(kTransparentMessage),
                            {.title = QString::fromLatin1(kTransparentTitle), .durationMs = 5000});
                    }
                },
            .onSolid =
                [this] {
                    updateSettings([](DisplaySettings& s) { s.bgMode = BackgroundMode::solid; });
                },
            .onPickColor = [this] { launch(showSettings(this, true), QStringLiteral("settings")); },
            .onImage =
                [this] {
                    // With an image already set, this switches the mode back to it. Without one
                    // there is nothing to show, so it opens the picker, and the mode stays
                    // unchanged if nothing is picked.
                    const DisplaySettings& now
                        = m_container.read(displaySettingsNotifierProvider).state();
                    if (now.bgImageUrl && !now.bgImageUrl->isEmpty())
                        updateSettings(
                            [](DisplaySettings& s) { s.bgMode = BackgroundMode::image; });
                    else
                        pickBackground();
                },
            .onPickImage = [this] { pickBackground(); },
            .onToggleFit =
                [this] {
                    updateSettings([](DisplaySettings& s) {
                        s.bgFitMode
                            = s.bgFitMode == BgFitMode::fill ? BgFitMode::fit : BgFitMode::fill;
                    });
                },
        },
        header);
    // The selector starts with the current live background. Its taps go to the caller's action,
    // not straight to the verses controller; the square is marked once the changed liveBg comes
    // back through the listener and rebuild().
    m_selector = new LiveBgSelector(
        container.read(versesControllerProvider).state().liveBg,
        [this](LiveBg value) {
            if (m_params.onLiveBgChanged)
                m_params.onLiveBgChanged(value);
        },
        dark, header);
    row->addWidget(m_ndi);
    row->addWidget(m_casting);
    row->addWidget(m_pager);
    row->addStretch(1);
    row->addWidget(m_autoFire);
    row->addWidget(m_bg);
    row->addWidget(m_selector);

    m_body = new MonitorStack;
    m_card = new PanelCard({.header = header,
        .child = m_body,
        .isDark = dark,
        .headerHeight = MonitorStack::kPanelHeaderHeight});
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_card);

    m_subscriptions.push_back(container.listen(versesControllerProvider, this,
        [this](const VersesState& previous, const VersesState& next) {
            // Updates that touch none of the live fields are dropped, so they do not rebuild this
            // monitor.
            if (previous.liveBg != next.liveBg || previous.liveVideo != next.liveVideo
                || previous.liveWord != next.liveWord || previous.liveWordPage != next.liveWordPage
                || previous.liveStrongs != next.liveStrongs
                || previous.liveStrongsPage != next.liveStrongsPage)
                rebuild();
        }));
    m_subscriptions.push_back(
        container.listen(displaySettingsNotifierProvider, this, [this] { rebuild(); }));
    m_subscriptions.push_back(container.listen(
        castingProvider, this, [this](const CastingState& previous, const CastingState& next) {
            // The toast is shown when an error appears, not while the same one stays. Clearing it
            // below lets a repeat of the error count as a change again; the update that follows
            // carries no error and ends at this check.
            if (!next.videoError || previous.videoError == next.videoError)
                return;
            AppNotification::error(this, QString::fromLatin1(kVideoErrorMessage));
            m_container.read(castingProvider).clearVideoError();
        }));
    rebuild();
}

LiveVideoMirror* GoLivePanel::mirror() const
{
    return qobject_cast<LiveVideoMirror*>(m_body->child());
}

// Edits a copy of the settings and hands the whole of it to update(), so a change function sets
// the fields it cares about and the rest keep their values. The update then reaches rebuild()
// through the settings listener.
void GoLivePanel::updateSettings(const std::function<void(DisplaySettings&)>& change)
{
    DisplaySettingsNotifier& settings = m_container.read(displaySettingsNotifierProvider);
    DisplaySettings next = settings.state();
    change(next);
    settings.update(next);
}

void GoLivePanel::pickBackground()
{
    launch(pickAndApply(QPointer<GoLivePanel>(this), &m_container), QStringLiteral("go-live-bg"));
}

// Takes a zero-based page. m_paging.strongs, saved by the last rebuild(), tells which entry the
// pager is turning. rebuild() keeps the page in range by handing out an action just for pages that
// exist.
void GoLivePanel::movePage(int page)
{
    VersesController& verses = m_container.read(versesControllerProvider);
    // Live and preview move together, so sending the preview again keeps the page.
    if (m_paging.strongs) {
        verses.setLiveStrongsPage(page);
        verses.setPreviewStrongsPage(page);
    } else {
        verses.setLiveWordPage(page);
        verses.setPreviewWordPage(page);
    }
}

void GoLivePanel::rebuild()
{
    const VersesState& verses = m_container.read(versesControllerProvider).state();
    const DisplaySettings& settings = m_container.read(displaySettingsNotifierProvider).state();
    m_paging = DisplayScreenInputs::entryPaging(
        verses.liveWord, verses.liveWordPage, verses.liveStrongs, verses.liveStrongsPage);
    const bool live = verses.liveBg == LiveBg::live;
    const int page = m_paging.page;
    const int count = m_paging.pageCount;
    // The pager is shown for live content of more than one page. While the outputs are cleared,
    // white or black there is no page to turn.
    const bool paged = count > 1 && live;
    m_pager->setVisible(paged);
    if (paged) {
        // With three pages, page 0 gets no previous action, page 1 gets both, and page 2 gets no
        // next one because 2 < 2 fails. The page is captured by value, so an action goes to the
        // neighbour of the page shown when it was made.
        m_pager->setParams({.page = page,
            .pageCount = count,
            .onPrevious
            = page >= 1 ? std::function<void()>([this, page] { movePage(page - 1); }) : nullptr,
            .onNext = page < count - 1 ? std::function<void()>([this, page] { movePage(page + 1); })
                                       : nullptr,
            .isDark = m_params.isDark,
            .separator = QStringLiteral("/")});
    }
    m_bg->setValues({.isDark = m_params.isDark,
        .fitMode = settings.bgFitMode,
        .mode = settings.bgMode,
        .color = settings.bgColor,
        .hasImage = settings.bgImageUrl && !settings.bgImageUrl->isEmpty()});
    m_selector->setValue(verses.liveBg);

    // A live video takes the body over from the drawn screen. An existing mirror gets the path
    // instead of being replaced, so a settings change during playback does not build a second one.
    if (verses.liveVideo && live) {
        m_body->setCheckerboard(false);
        if (LiveVideoMirror* current = mirror())
            current->setPath(*verses.liveVideo);
        else
            m_body->setChild(new LiveVideoMirror(m_container, *verses.liveVideo, m_params.isDark));
        return;
    }
    // The checkerboard stands for transparency, so it appears for live or cleared output on a
    // transparent background. White and black cover the picture and need none.
    m_body->setCheckerboard(
        settings.bgMode == BackgroundMode::transparent && (live || verses.liveBg == LiveBg::clear));
    if (!qobject_cast<DisplayScreenView*>(m_body->child()))
        m_body->setChild(new DisplayScreenView(m_container, ScreenRole::liveMonitor));
}
