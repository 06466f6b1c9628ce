#include "features/follow/pages/follow_display_page.h"

#include "core/config/app_router.h"
#include "core/config/routes.h"
#include "core/services/follow_wakelock_provider.h"
#include "core/services/network_image_loader.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/follow/providers/follower_live_providers.h"
#include "features/follow/render/follow_display_input.h"
#include "features/follow/services/follow_subscriber.h"
#include "features/verses/providers/verses_controller.h"

#include <QKeyEvent>
#include <QPainter>

FollowDisplayPage::FollowDisplayPage(ProviderContainer& container, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_images(&container.read(networkImageLoaderProvider))
{
    setObjectName(QStringLiteral("followDisplayPage"));
    setFocusPolicy(Qt::StrongFocus);
    // Starts following on this device; the subscriber outlives the page.
    container.read(followSubscriberProvider);
    m_subscriptions.push_back(
        container.listen(versesControllerProvider, this, [this] { refresh(); }));
    m_subscriptions.push_back(
        container.listen(followerLiveSongProvider, this, [this] { refresh(); }));
    m_subscriptions.push_back(
        container.listen(followerLiveNoteProvider, this, [this] { refresh(); }));
    m_subscriptions.push_back(
        container.listen(displaySettingsNotifierProvider, this, [this] { update(); }));
    connect(m_images, &NetworkImageLoader::imageFinished, this, [this] { update(); });
    m_input = FollowDisplay::input(container.read(versesControllerProvider).state(),
        container.read(followerLiveSongProvider).state(),
        container.read(followerLiveNoteProvider).state());
}

void FollowDisplayPage::refresh()
{
    DisplayScreenInput next
        = FollowDisplay::input(m_container.read(versesControllerProvider).state(),
            m_container.read(followerLiveSongProvider).state(),
            m_container.read(followerLiveNoteProvider).state());
    if (next == m_input)
        return;
    m_input = std::move(next);
    update();
}

void FollowDisplayPage::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const DisplaySettings& settings = m_container.read(displaySettingsNotifierProvider).state();
    painter.fillRect(rect(),
        QColor::fromRgba(FollowDisplay::pageColor(
            m_container.read(versesControllerProvider).state(), settings)));
    DisplayScreen::paint(painter, QRectF(rect()), m_input, settings,
        [this](const QString& address) { return m_images->image(address); });
}

void FollowDisplayPage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        m_container.read(routerProvider).go(QString::fromLatin1(AppRoutes::presenter));
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FollowDisplayPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_container.read(followWakelockProvider);
    if (QWidget* top = window(); top && top != this) {
        m_previousTitle = top->windowTitle();
        top->setWindowTitle(QString::fromLatin1(kTitle));
    }
    setFocus(Qt::OtherFocusReason);
}

void FollowDisplayPage::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_container.invalidate(followWakelockProvider);
    if (QWidget* top = window();
        top && top != this && top->windowTitle() == QLatin1String(kTitle)) {
        top->setWindowTitle(m_previousTitle);
    }
}
