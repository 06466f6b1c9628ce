/*
 * Paints the followed presenter's picture from provider state and repaints it as that state
 * changes. The constructor starts the subscriber, listens to the providers and computes the first
 * input; later changes go through refresh, which asks for a repaint only if the input differs.
 * Painting combines the stored input with settings read at that moment. Showing and hiding the
 * page bracket the wakelock and the window title, while pointer movement brings up the back button
 * and starts the timer that hides it.
 */
#include "features/follow/pages/follow_display_page.h"

#include "core/async/clock.h"
#include "core/config/app_router.h"
#include "core/config/routes.h"
#include "core/services/follow_wakelock_provider.h"
#include "core/services/network_image_loader.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/follow/providers/follower_live_providers.h"
#include "features/follow/render/follow_display_input.h"
#include "features/follow/services/follow_subscriber.h"
#include "features/stage/providers/stage_controller.h"

#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>

FollowDisplayPage::FollowDisplayPage(ProviderContainer& container, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_images(&container.read(networkImageLoaderProvider))
{
    setObjectName(QStringLiteral("followDisplayPage"));
    // Key events go to the widget with focus, so the page must be able to take it for Escape to
    // arrive here.
    setFocusPolicy(Qt::StrongFocus);
    // The picture fills the window with nothing to click: a way back shows while the pointer
    // moves, and hides again so the congregation's picture stays clean.
    setMouseTracking(true);
    m_back = new QPushButton(QStringLiteral("\u2190 Back to presenter  (Esc)"), this);
    m_back->setObjectName(QStringLiteral("followBack"));
    // A click on the button must not take the keyboard focus away from the page.
    m_back->setFocusPolicy(Qt::NoFocus);
    m_back->setCursor(Qt::PointingHandCursor);
    m_back->setStyleSheet(QStringLiteral(
        "QPushButton { color: white; background: rgba(15, 23, 42, 0.78); border: 1px solid "
        "rgba(255, 255, 255, 0.25); border-radius: 16px; padding: 6px 14px; font-size: 13px; "
        "font-weight: 600; } QPushButton:hover { background: rgba(15, 23, 42, 0.92); }"));
    m_back->adjustSize();
    m_back->move(16, 16);
    m_back->hide();
    connect(m_back, &QPushButton::clicked, this, [this] { leave(); });
    // One timer serves every reveal; revealBack starts it again on each pointer move.
    m_hideBack = container.read(clockProvider).createTimer(TimerMode::singleShot, [this] {
        m_back->hide();
    });
    // Starts following on this device; the subscriber outlives the page.
    container.read(followSubscriberProvider);
    m_subscriptions.push_back(
        container.listen(stageControllerProvider, this, [this] { refresh(); }));
    m_subscriptions.push_back(
        container.listen(followerLiveSongProvider, this, [this] { refresh(); }));
    m_subscriptions.push_back(
        container.listen(followerLiveNoteProvider, this, [this] { refresh(); }));
    // Settings are not part of m_input, so refresh would see no difference and skip the repaint.
    // They go straight to update instead.
    m_subscriptions.push_back(
        container.listen(displaySettingsNotifierProvider, this, [this] { update(); }));
    // An arriving image leaves the input equal, because only its bytes are new, so this also
    // bypasses the comparison in refresh.
    connect(m_images, &NetworkImageLoader::imageFinished, this, [this] { update(); });
    m_input = FollowDisplay::input(container.read(stageControllerProvider).state(),
        container.read(followerLiveSongProvider).state(),
        container.read(followerLiveNoteProvider).state());
}

void FollowDisplayPage::refresh()
{
    DisplayScreenInput next
        = FollowDisplay::input(m_container.read(stageControllerProvider).state(),
            m_container.read(followerLiveSongProvider).state(),
            m_container.read(followerLiveNoteProvider).state());
    // Providers may report changes that do not alter the picture; these end here without a
    // repaint.
    if (next == m_input)
        return;
    m_input = std::move(next);
    update();
}

void FollowDisplayPage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const DisplaySettings& settings = m_container.read(displaySettingsNotifierProvider).state();
    // The whole page gets its base colour first, since the screen is painted on top of it.
    painter.fillRect(rect(),
        QColor::fromRgba(
            FollowDisplay::pageColor(m_container.read(stageControllerProvider).state(), settings)));
    DisplayScreen::paint(painter, QRectF(rect()), m_input, settings,
        [this](const QString& address) { return m_images->image(address); });
}

void FollowDisplayPage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        leave();
        event->accept();
        return;
    }
    // The base class ignores keys it does not use, which lets them travel on to the parent widget.
    QWidget::keyPressEvent(event);
}

void FollowDisplayPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Pairs with the invalidate in hideEvent, so the provider is read anew each time the page is
    // shown.
    m_container.read(followWakelockProvider);
    // When the page is itself the window, window() returns this page and the title is left alone.
    if (QWidget* top = window(); top && top != this) {
        // The old title has to be saved before it is replaced, or hideEvent would have only the
        // live title to restore.
        m_previousTitle = top->windowTitle();
        top->setWindowTitle(QString::fromLatin1(kTitle));
    }
    setFocus(Qt::OtherFocusReason);
    revealBack();
}

void FollowDisplayPage::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
    revealBack();
}

void FollowDisplayPage::revealBack()
{
    m_back->show();
    // Puts the button above any sibling widgets, so that it can be seen and clicked.
    m_back->raise();
    m_hideBack->start(std::chrono::milliseconds(kBackShownMs));
}

void FollowDisplayPage::leave()
{
    m_container.read(routerProvider).go(QString::fromLatin1(AppRoutes::presenter));
}

void FollowDisplayPage::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_container.invalidate(followWakelockProvider);
    // Restores the title only while it is still the one set in showEvent. If other code has since
    // changed it to, say, "Settings", that newer title stays.
    if (QWidget* top = window();
        top && top != this && top->windowTitle() == QLatin1String(kTitle)) {
        top->setWindowTitle(m_previousTitle);
    }
}
