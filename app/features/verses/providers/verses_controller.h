#pragma once

#include "features/bibles/models/bible_version.h"
#include "features/stage/models/stage_state.h"
#include "features/verses/models/verses_state.h"
#include "platform/state/notifier.h"

#include <QCoroTask>
#include <QHash>
#include <QString>
#include <optional>

class Ref;
struct NoteDisplay;

// What follow mode received from the followed device for the live side.
struct RemoteLiveState {
    std::optional<VerseRef> verse;
    std::optional<WordEntry> word;
    int wordPage = 0;
    std::optional<StagedStrongs> strongs;
    int strongsPage = 0;
    LiveBg liveBg = LiveBg::live;
    std::optional<QString> libraryImage;
};

// The one holder of the reader's state: the chapter shown (loaded in the reading version, with
// a cache), the selected verse and the deck. The preview and live slots and the live background
// are the stage's alone: staging here presents there, where one content on a side displaces
// the others (songs' and notes' too), and the slot readers below read the stage. Whoever
// follows changes of what is on screen listens to stageControllerProvider.
//
// Operations returning a task wait for a chapter load; the others run to their end at once.
// None passes a failure to its caller except applyRemoteLiveState: chapter failures end in the
// state's error. Operations that need a loaded chapter or a present verse do nothing without.
// Where a change of version stages the verses on screen again.
enum class VersionRestage {
    // Each where it is: the live verse live and the preview verse in preview, each in the new
    // version (the verse selected in the reader to preview when neither is shown). A verse
    // never moves from preview to live by it.
    inPlace,
    // The verse on screen (live, else preview, else the one selected in the reader) to preview.
    toPreview,
    // The same verse live: the operator's own choice.
    toLive,
};

class VersesController : public Notifier<VersesState> {
    Q_OBJECT
public:
    explicit VersesController(Ref& ref);
    ~VersesController() override;

    // True only while applyRemoteLiveState runs, so follow mode does not send a state it
    // received back to where it came from.
    bool applyingRemoteLiveState() const { return m_applyingRemoteLiveState; }

    // "Genesis:1:cloud:KJV": a chapter in one version, from one source.
    static QString cacheKey(const QString& book, int chapter, const BibleVersion& version);

    // ---- what is on screen, read from the stage ----

    std::optional<VerseRef> previewVerse() const { return stage().preview.verse; }
    std::optional<VerseRef> liveVerse() const { return stage().live.verse; }
    std::optional<WordEntry> previewWord() const { return stage().preview.word; }
    std::optional<WordEntry> liveWord() const { return stage().live.word; }
    int previewWordPage() const { return stage().preview.wordPage; }
    int liveWordPage() const { return stage().live.wordPage; }
    std::optional<StagedStrongs> previewStrongs() const { return stage().preview.strongs; }
    std::optional<StagedStrongs> liveStrongs() const { return stage().live.strongs; }
    int previewStrongsPage() const { return stage().preview.strongsPage; }
    int liveStrongsPage() const { return stage().live.strongsPage; }
    LiveBg liveBg() const { return stage().liveBg; }
    std::optional<QString> previewLibraryImage() const { return stage().preview.libraryImage; }
    std::optional<QString> liveLibraryImage() const { return stage().live.libraryImage; }
    std::optional<QString> previewVideo() const { return stage().preview.video; }
    std::optional<QString> liveVideo() const { return stage().live.video; }

    // ---- chapters and navigation ----

    // Loads the chapter in the reading version, from the cache when it was read before. When
    // loads overlap, only the latest one's outcome is applied.
    QCoro::Task<void> loadChapter(QString book, int chapter);
    // Loads the shown chapter again in the reading version selected now.
    QCoro::Task<void> reloadForSelectedVersion();
    void scrollToVerse(int verse);
    // Moves live and preview to the neighbouring verse of the loaded chapter (the arrow keys).
    void selectAdjacent(int delta);
    // Moves the preview (and with live, the live verse too) to the neighbouring verse; loads
    // the staged verse's chapter first when none is shown (spoken next/previous commands).
    QCoro::Task<void> moveAdjacent(int delta, bool live);

    // ---- staging ----

    void sendToPreview(int verse);
    void sendToLive(int verse);
    // At most three verses, from the first on.
    void sendRangeToPreview(int first, int last);
    void sendRangeToLive(int first, int last);
    QCoro::Task<void> previewRef(
        QString book, int chapter, int verse, std::optional<int> verseEnd = std::nullopt);
    QCoro::Task<void> presentRef(
        QString book, int chapter, int verse, std::optional<int> verseEnd = std::nullopt);
    // Stages the reference as it is (no look-up in the loaded chapter); with live, also puts
    // it live and opens its chapter in the reader.
    QCoro::Task<void> stageDetectionRef(
        VerseRef detected, bool live, bool switchReadingVersion = false);
    // Makes the version the reading version, which shows the reader's own chapter in it, and
    // stages verses on screen again in it: the same book, chapter and verses, wherever the
    // reader stands.
    QCoro::Task<void> switchVersionAndRestage(QString abbreviation, VersionRestage where);
    // Promotes a preview image or verse; nothing else.
    QCoro::Task<void> sendPreviewToLive();

    void sendWordToPreview(const WordEntry& entry, int pageIndex = 0);
    void sendWordToLive(const WordEntry& entry, int pageIndex = 0);
    void presentWord(const WordEntry& entry, int pageIndex = 0);
    // Pages are stored as given; the views clamp what they draw.
    void setPreviewWordPage(int page);
    void setLiveWordPage(int page);
    void setPreviewStrongsPage(int page);
    void setLiveStrongsPage(int page);

    void sendStrongsToPreview(const StrongsEntry& entry, const SelectedStrongsTag& tag, int page);
    void sendStrongsToLive(const StrongsEntry& entry, const SelectedStrongsTag& tag, int page);
    void presentStrongs(const StrongsEntry& entry, const SelectedStrongsTag& tag, int page);

    void sendLibraryImageToPreview(const QString& url);
    // Keeps a white or black background; only clear becomes live.
    void sendLibraryImageToLive(const QString& url);
    void sendVideoToPreview(const QString& path);
    // Keeps a white or black background; only clear becomes live.
    void sendVideoToLive(const QString& path);
    void clearPreviewVideo();
    void clearLiveVideo();
    void clearPreview();
    // Keeps the live background.
    void clearLive();
    // Choosing clear also drops the live image.
    void setLiveBg(LiveBg value);
    void stageNoteText(const NoteDisplay& note);
    // Replaces the live side (but not a live video) with what another device sent. A failure
    // passes on, with the flag lowered.
    void applyRemoteLiveState(const RemoteLiveState& received);

    // ---- deck ----

    void addToDeck(int verse);
    void addRefToDeck(const VerseRef& verse);
    void addWordToDeck(const WordEntry& entry);
    void addStrongsToDeck(const StrongsEntry& entry, const SelectedStrongsTag& tag, int page);
    void removeFromDeck(int position);
    // Shows the item in preview and live; a verse is read from its chapter in the loaded or
    // reading version, not from the text kept on the deck.
    QCoro::Task<void> presentFromDeck(int position);
    void clearDeck();

private:
    const StageState& stage() const;
    QCoro::Task<std::optional<BibleVersion>> resolveSelectedVersion();
    QCoro::Task<void> selectReadingVersion(QString abbreviation);
    void rememberPassage(const QString& book, int chapter, std::optional<int> verse);
    struct ChapterText {
        QString version;
        QList<VerseEntry> verses;
    };
    // A chapter in the reading version, from the cache when it was read before, without
    // showing it in the reader.
    QCoro::Task<std::optional<ChapterText>> chapterInReadingVersion(QString book, int chapter);
    // The same reference in the reading version; absent where that version lacks it.
    QCoro::Task<std::optional<VerseRef>> inReadingVersion(VerseRef reference);
    std::optional<VerseRef> verseFromChapter(int verse) const;
    std::optional<VerseRef> rangeFromChapter(int first, int last) const;
    bool showsChapter(const QString& book, int chapter) const;

    QHash<QString, QList<VerseEntry>> m_chapterCache;
    quint64 m_latestLoad = 0;
    bool m_applyingRemoteLiveState = false;
};

// Created on first use and kept for the rest of the run; signing out invalidates it.
extern const NotifierProvider<VersesController> versesControllerProvider;
