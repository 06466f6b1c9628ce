#include "verse_chapter_source.h"

#include "features/bibles/providers/bible_providers.h"
#include "features/bibles/providers/selected_bible_version_notifier.h"
#include "platform/state/provider_container.h"
#include "platform/state/ref.h"

namespace {

// The scripture library's holders, read afresh on every call: the version lists are rebuilt
// after an import, a refresh or a sign-out.
class LibraryChapterSource final : public VerseChapterSource {
public:
    explicit LibraryChapterSource(Ref& ref)
        : m_ref(&ref)
    { }

    QCoro::Task<QList<BibleVersion>> versions() override
    {
        // The future's outcome is shared, so waiting on it outlives a rebuilt holder.
        const SharedFuture<BibleVersionList> merged = m_ref->read(mergedBibleVersionsProvider);
        return merged.result();
    }

    std::optional<QString> selectedVersion() override
    {
        return m_ref->read(selectedBibleVersionProvider).state();
    }

    QCoro::Task<void> selectVersion(QString abbreviation) override
    {
        return m_ref->read(selectedBibleVersionProvider).set(std::move(abbreviation));
    }

    QCoro::Task<QMap<int, QString>> fetchChapter(
        QString book, int chapter, BibleVersion version) override
    {
        // Kept in this frame for as long as the fetch runs.
        BibleVersesRepository repository = m_ref->read(bibleVersesRepositoryProvider);
        auto fetching = repository.fetchChapter(std::move(book), chapter, std::move(version));
        co_return co_await std::move(fetching);
    }

    ProviderSubscription onVersionsChanged(
        QObject* context, std::function<void()> callback) override
    {
        return m_ref->container().listen(
            mergedBibleVersionsProvider, context, [callback = std::move(callback)] { callback(); });
    }

private:
    Ref* m_ref;
};

} // namespace

const ObjectProvider<VerseChapterSource> verseChapterSourceProvider {
    "verseChapterSourceProvider", [](Ref& ref) -> std::unique_ptr<VerseChapterSource> {
        return std::make_unique<LibraryChapterSource>(ref);
    }};
