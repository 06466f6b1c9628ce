#include "features/presenter/pages/presenter_page.h"

#include "core/async/async.h"
#include "core/async/clock.h"
#include "core/style/breakpoints.h"
#include "core/ui/app_theme_applier.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/follow/services/follow_publisher.h"
#include "features/follow/services/live_broadcast_channel.h"
#include "features/presenter/pages/presenter_console.h"
#include "features/presenter/widgets/idle_warning_dialog.h"
#include "features/presenter/widgets/narrow_fallback.h"
#include "features/songs/providers/live_song_provider.h"
#include "features/songs/providers/song_chunk_slots.h"
#include "features/songs/providers/songs_panel_providers.h"
#include "features/transcription/providers/session_usage_notifier.h"
#include "features/transcription/providers/transcription_controller.h"
#include "features/transcription/widgets/kicked_elsewhere_dialog.h"
#include "features/verses/providers/verses_controller.h"
#include "features/verses/services/last_passage_store.h"
#include "platform/diagnostics/uncaught_errors.h"

#include <QEvent>
#include <QStackedLayout>
#include <QTimer>

PresenterPage::PresenterPage(ProviderContainer& container, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
{
    setObjectName(QStringLiteral("presenterPage"));
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);

    m_broadcast = new LiveBroadcastChannel(this);
    m_broadcastSub = connect(m_broadcast, &LiveBroadcastChannel::messageReceived, this,
        [this](const LiveBroadcastPayload& message) {
            if (message.isSubscribe())
                broadcastCurrentState();
        });
    m_broadcastTimer = container.read(clockProvider).createTimer(TimerMode::singleShot, [this] {
        m_broadcastPending = false;
        broadcastCurrentState();
    });

    m_publisher = std::make_unique<FollowPublisher>(container);
    launch(m_publisher->start(), QStringLiteral("follow-publisher"));
    rebuild();
}

PresenterPage::~PresenterPage()
{
    m_publisher->dispose();
    disconnect(m_broadcastSub);
    // A pending broadcast never runs.
    m_broadcastTimer.reset();
    m_broadcastPending = false;
    m_broadcast->close();
}

void PresenterPage::rebuild(bool force)
{
    const QWidget* top = window();
    const bool narrow = Breakpoints::isMobile(top ? top->width() : width());
    const bool dark = AppThemeApplier::isDark(this);
    if (narrow) {
        if (m_console) {
            retire(std::exchange(m_console, nullptr));
        }
        if (!m_fallback) {
            m_fallback = new NarrowFallback(m_container, this);
            m_stack->addWidget(m_fallback);
        }
        m_stack->setCurrentWidget(m_fallback);
        return;
    }
    if (m_fallback)
        retire(std::exchange(m_fallback, nullptr));
    if (m_console && (force || dark != m_builtDark))
        retire(std::exchange(m_console, nullptr));
    if (!m_console) {
        m_builtDark = dark;
        m_console = new PresenterConsole(m_container, dark, this);
        connect(
            m_console, &PresenterConsole::broadcastWanted, this, &PresenterPage::scheduleBroadcast);
        connect(m_console, &PresenterConsole::idleWarningRaised, this,
            &PresenterPage::showIdleWarningDialog);
        connect(
            m_console, &PresenterConsole::endedElsewhere, this, &PresenterPage::showKickedDialog);
        m_stack->addWidget(m_console);
    }
    m_stack->setCurrentWidget(m_console);
}

void PresenterPage::retire(QWidget* widget)
{
    // Later, not now: a theme change reaches here while Qt walks every widget to restyle it.
    m_stack->removeWidget(widget);
    disconnect(widget, nullptr, this, nullptr);
    if (auto* console = qobject_cast<PresenterConsole*>(widget))
        console->stopListening();
    widget->hide();
    widget->deleteLater();
}

void PresenterPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    rebuild();
}

void PresenterPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    rebuild();
    if (!m_firstFrameSeen) {
        m_firstFrameSeen = true;
        // After the frame that is being drawn now.
        QTimer::singleShot(0, this,
            [this] { launch(restoreLastPassage(), QStringLiteral("restore-last-passage")); });
    }
}

void PresenterPage::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange && isVisible() && !m_rebuildQueued) {
        // Once the whole window has its new colours.
        m_rebuildQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_rebuildQueued = false;
            rebuild();
        });
    }
}

QCoro::Task<void> PresenterPage::restoreLastPassage()
{
    // The container outlives every page; the page itself is checked after each wait.
    ProviderContainer& container = m_container;
    const QPointer<PresenterPage> self(this);
    try {
        const std::optional<LastPassage> passage
            = container.read(lastPassageStoreProvider).loadIfFresh();
        if (!passage || !self)
            co_return;
        if (container.read(versesControllerProvider).state().loadedBook)
            co_return;
        auto load
            = container.read(versesControllerProvider).loadChapter(passage->book, passage->chapter);
        co_await std::move(load);
        if (!self)
            co_return;
        if (passage->verse)
            container.read(versesControllerProvider).scrollToVerse(*passage->verse);
    } catch (...) {
        // Losing the last passage only means the console opens without it.
        UncaughtErrors::logSwallowed("[presenter] restoring the last passage");
    }
}

void PresenterPage::scheduleBroadcast()
{
    if (m_broadcastPending || !m_broadcastTimer)
        return;
    m_broadcastPending = true;
    m_broadcastTimer->stop();
    m_broadcastTimer->start(std::chrono::milliseconds(kBroadcastCoalesceMs));
}

LiveBroadcastPayload PresenterPage::currentPayload() const
{
    const VersesState& verses = m_container.read(versesControllerProvider).state();
    const std::optional<SongChunkRef> chunk = m_container.read(liveSongChunkProvider).state();
    const SongsPanelLayout songs = m_container.read(songsPanelLayoutProvider).state();
    const std::optional<SongDetail> detail = m_container.read(selectedSongDetailProvider).state();

    LiveBroadcastPayload payload;
    payload.song = songChunkAsLiveSong(chunk, detail, songs);
    if (verses.liveVerse) {
        const VerseRef& v = *verses.liveVerse;
        payload.verse = LiveVerse {.book = v.book,
            .chapter = v.chapter,
            .verse = v.verse,
            .text = v.text,
            .version = v.version};
    }
    if (verses.liveWord)
        payload.word = LiveWord::of(*verses.liveWord);
    payload.wordPage = verses.liveWordPage;
    if (verses.liveStrongs)
        payload.strongs = LiveStrongs::of(*verses.liveStrongs);
    payload.strongsPage = verses.liveStrongsPage;
    payload.libraryImage = verses.liveLibraryImage;
    payload.display.mode = liveBgName(verses.liveBg);
    payload.displaySettings = m_container.read(displaySettingsNotifierProvider).state();
    return payload;
}

void PresenterPage::broadcastCurrentState()
{
    m_broadcast->post(currentPayload());
}

void PresenterPage::showIdleWarningDialog()
{
    ProviderContainer& container = m_container;
    IdleWarningDialog::open(this, container.read(clockProvider),
        {
            .onContinue =
                [&container] {
                    container.read(transcriptionControllerProvider).dismissIdleWarning();
                },
            .onStop =
                [&container] {
                    launch(container.read(transcriptionControllerProvider).stop(),
                        QStringLiteral("idle-stop"));
                },
        });
}

void PresenterPage::showKickedDialog()
{
    DismissibleDialog* dialog = showKickedElsewhereDialog(this);
    if (!dialog)
        return;
    ProviderContainer& container = m_container;
    // Acknowledged only once the person has closed it.
    connect(dialog, &DismissibleDialog::closed, this,
        [&container] { container.read(sessionUsageProvider).acknowledgeKick(); });
}
