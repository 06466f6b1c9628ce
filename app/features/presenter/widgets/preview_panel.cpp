#include "preview_panel.h"

#include "core/async/async.h"
#include "core/style/app_colors.h"
#include "core/ui/app_icon.h"
#include "core/ui/orlinde_tooltip.h"
#include "core/ui/panel_card.h"
#include "core/ui/small_components.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/media/services/in_window_player.h"
#include "features/media/widgets/media_video_player.h"
#include "features/media/widgets/video_transport_bar.h"
#include "features/notes/providers/note_text_slots.h"
#include "features/presenter/widgets/header_pager.h"
#include "features/presenter/widgets/monitor_stack.h"
#include "features/songs/providers/live_song_provider.h"
#include "features/songs/providers/song_chunk_slots.h"
#include "features/songs/providers/songs_panel_providers.h"
#include "features/stage/providers/stage_controller.h"
#include "features/stage/widgets/display_screen_view.h"
#include "features/verses/providers/verses_controller.h"

#include <QHBoxLayout>

using namespace AppColors;

// ---- PreviewVideoCard ----

PreviewVideoCard::PreviewVideoCard(const QString& path, bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_path(path)
    , m_isDark(isDark)
{
    setObjectName(QStringLiteral("previewVideoCard"));
    m_transport = new VideoTransportBar({.dark = isDark,
                                            .muted = m_muted,
                                            .onMutedChanged =
                                                [this](bool muted) {
                                                    m_muted = muted;
                                                    m_transport->setMuted(muted);
                                                    if (m_video)
                                                        m_video->setMuted(muted);
                                                },
                                            .loop = m_loop,
                                            .onLoopChanged =
                                                [this](bool loop) {
                                                    m_loop = loop;
                                                    m_transport->setLoop(loop);
                                                    if (m_video)
                                                        m_video->setLoop(loop);
                                                }},
        this);
    makePlayer();
}

void PreviewVideoCard::setPath(const QString& path)
{
    if (path == m_path)
        return;
    m_path = path;
    makePlayer();
}

void PreviewVideoCard::makePlayer()
{
    m_player = nullptr;
    m_transport->setPlayer(nullptr);
    delete m_video;
    m_video = new MediaVideoPlayer({.path = m_path,
                                       .muted = m_muted,
                                       .loop = m_loop,
                                       .onReady =
                                           [this](InWindowPlayer* player) {
                                               m_player = player;
                                               m_transport->setPlayer(player);
                                           }},
        this);
    m_video->show();
    place();
}

void PreviewVideoCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    place();
}

void PreviewVideoCard::place()
{
    const int barHeight = m_transport->sizeHint().height();
    m_transport->setGeometry(0, std::max(0, height() - barHeight), width(), barHeight);
    const QRectF area(0, 0, width(), std::max(0, height() - barHeight));
    if (m_video)
        MonitorStack::placeInFrame(m_video, MonitorStack::frameIn(area).toAlignedRect());
}

// ---- PreviewPanel ----

PreviewPanel::PreviewPanel(ProviderContainer& container, bool isDark, QWidget* parent)
    : QWidget(parent)
    , m_container(container)
    , m_isDark(isDark)
{
    setObjectName(QStringLiteral("previewPanel"));
    auto* trailing = new QWidget;
    auto* row = new QHBoxLayout(trailing);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_pager = new HeaderPager({.isDark = isDark}, trailing);
    m_pager->setObjectName(QStringLiteral("previewPager"));
    m_pagerGap = new QWidget(trailing);
    m_pagerGap->setFixedWidth(6);
    m_sendIcon = new AppIcon(QString::fromLatin1(kSendIcon), 22);
    m_send = new FlashOnTapIcon(
        {.child = m_sendIcon, .flashDurationMs = 220, .flashColor = green, .borderRadius = 999});
    m_send->setObjectName(QStringLiteral("previewSend"));
    m_send->setParent(trailing);
    AppTooltip::attach(m_send, QString());
    row->addWidget(m_pager);
    row->addWidget(m_pagerGap);
    row->addWidget(m_send);

    m_body = new MonitorStack;
    m_card = new PanelCard({.title = QStringLiteral("Preview"),
        .trailing = trailing,
        .child = m_body,
        .isDark = isDark,
        .headerHeight = MonitorStack::kPanelHeaderHeight});
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_card);

    const auto onChange = [this] { rebuild(); };
    m_subscriptions.push_back(container.listen(stageControllerProvider, this, onChange));
    m_subscriptions.push_back(container.listen(previewSongChunkProvider, this, onChange));
    m_subscriptions.push_back(container.listen(selectedSongDetailProvider, this, onChange));
    m_subscriptions.push_back(container.listen(songsPanelLayoutProvider, this, onChange));
    m_subscriptions.push_back(container.listen(displaySettingsNotifierProvider, this, onChange));
    m_subscriptions.push_back(container.listen(previewNoteTextProvider, this, onChange));
    rebuild();
}

PreviewVideoCard* PreviewPanel::videoCard() const
{
    return qobject_cast<PreviewVideoCard*>(m_body->child());
}

QString PreviewPanel::sendTooltip() const
{
    return m_derived.hasContent ? QStringLiteral("Send Preview to Live")
                                : QStringLiteral("Nothing in Preview");
}

void PreviewPanel::rebuild()
{
    const StageSlots& shown = m_container.read(stageControllerProvider).state().preview;
    Derived next;
    next.song = songChunkAsLiveSong(m_container.read(previewSongChunkProvider).state(),
        m_container.read(selectedSongDetailProvider).state(),
        m_container.read(songsPanelLayoutProvider).state());
    // A note block in preview goes live with the button like everything else; only Enter
    // leaves it alone, so a key press meant for the editor never sends it.
    next.hasContent = shown.verse || shown.word || shown.strongs || next.song || shown.libraryImage
        || shown.video || m_container.read(previewNoteTextProvider).state();
    next.paging = DisplayScreenInputs::entryPaging(
        shown.word, shown.wordPage, shown.strongs, shown.strongsPage);
    m_derived = next;

    const int page = next.paging.page;
    const int count = next.paging.pageCount;
    const bool paged = next.hasContent && count > 1;
    m_pager->setVisible(paged);
    m_pagerGap->setVisible(paged);
    if (paged) {
        m_pager->setParams({.page = page,
            .pageCount = count,
            .onPrevious
            = page >= 1 ? std::function<void()>([this, page] { movePage(page - 1); }) : nullptr,
            .onNext = page < count - 1 ? std::function<void()>([this, page] { movePage(page + 1); })
                                       : nullptr,
            .isDark = m_isDark});
    }

    const QRgb slate = m_isDark ? slate400 : slate500;
    m_sendIcon->setColor(withAlpha(slate, next.hasContent ? 0.85 : 0.40));
    m_send->setOnTap(next.hasContent ? std::function<void()>([this] { sendToLive(); }) : nullptr);
    if (AppTooltip* tooltip = AppTooltip::of(m_send))
        tooltip->setMessage(sendTooltip());

    const DisplaySettings& settings = m_container.read(displaySettingsNotifierProvider).state();
    m_body->setCheckerboard(settings.bgMode == BackgroundMode::transparent);
    if (shown.video) {
        if (PreviewVideoCard* card = videoCard())
            card->setPath(*shown.video);
        else
            m_body->setChild(new PreviewVideoCard(*shown.video, m_isDark));
    } else if (!qobject_cast<DisplayScreenView*>(m_body->child())) {
        m_body->setChild(new DisplayScreenView(m_container, ScreenRole::previewMonitor));
    }
}

void PreviewPanel::movePage(int page)
{
    VersesController& verses = m_container.read(versesControllerProvider);
    // Only the preview moves; live is not touched.
    if (m_derived.paging.strongs)
        verses.setPreviewStrongsPage(page);
    else
        verses.setPreviewWordPage(page);
}

void PreviewPanel::sendToLive()
{
    if (!m_derived.hasContent)
        return;
    VersesController& verses = m_container.read(versesControllerProvider);
    const StageSlots shown = m_container.read(stageControllerProvider).state().preview;
    const int page = m_derived.paging.page;
    if (shown.strongs) {
        verses.sendStrongsToLive(shown.strongs->entry, shown.strongs->tag, page);
        return;
    }
    if (shown.word) {
        verses.sendWordToLive(*shown.word, page);
        return;
    }
    if (const std::optional<SongChunkRef> chunk
        = m_container.read(previewSongChunkProvider).state()) {
        verses.clearLive();
        m_container.read(liveSongChunkProvider).set(chunk);
        return;
    }
    if (const std::optional<NoteDisplay> note = m_container.read(previewNoteTextProvider).state();
        note && !shown.verse && !shown.libraryImage) {
        verses.stageNoteText(*note);
        return;
    }
    // A staged video alone has no rule: the media library sends videos live itself.
    if (!shown.verse && !shown.libraryImage)
        return;
    launch(verses.sendPreviewToLive(), QStringLiteral("preview-send"));
}
