#include "features/verses/services/passage_presenter.h"

#include "features/verses/data/passage_parser.h"
#include "features/verses/providers/passage_search.h"
#include "features/verses/providers/verses_controller.h"
#include "platform/state/provider_container.h"

#include <algorithm>

namespace {

// Opens the chapter and shows verses first…last (one verse when last is not past first) in
// preview and live.
QCoro::Task<void> presentVersesOfChapter(
    ProviderContainer& container, QString book, int chapter, int first, int last)
{
    auto loading = container.read(versesControllerProvider).loadChapter(book, chapter);
    co_await std::move(loading);
    VersesController& verses = container.read(versesControllerProvider);
    verses.scrollToVerse(first);
    if (last > first) {
        verses.sendRangeToPreview(first, last);
        verses.sendRangeToLive(first, last);
    } else {
        verses.sendToPreview(first);
        verses.sendToLive(first);
    }
}

} // namespace

namespace PassagePresenter {

QCoro::Task<bool> presentPassage(ProviderContainer& container, QString raw)
{
    const QString text = raw.trimmed();
    if (text.isEmpty()) {
        if (container.read(versesControllerProvider).state().previewVerse) {
            auto promoting = container.read(versesControllerProvider).sendPreviewToLive();
            co_await std::move(promoting);
        }
        co_return false;
    }
    if (const std::optional<PassageRef> passage = parsePassage(text)) {
        container.read(passageSearchProvider).clear();
        const int last = std::min(passage->verseEnd, passage->verseStart + 2);
        auto presenting = presentVersesOfChapter(
            container, passage->book, passage->chapter, passage->verseStart, last);
        co_await std::move(presenting);
        co_return true;
    }
    if (const std::optional<PartialRef> ref = parsePartialReference(text, {.strictBook = true})) {
        container.read(passageSearchProvider).clear();
        auto presenting
            = presentVersesOfChapter(container, ref->book, ref->chapter, ref->verse, ref->verse);
        co_await std::move(presenting);
        co_return true;
    }
    auto searching = container.read(passageSearchProvider).search(text);
    co_await std::move(searching);
    const auto& matches = container.read(passageSearchProvider).state().matches;
    if (!matches || matches->size() != 1)
        co_return false;
    const PassageMatch match = matches->first();
    auto presenting = presentVersesOfChapter(
        container, match.book, match.chapter, match.verseStart, match.verseEnd);
    co_await std::move(presenting);
    container.read(passageSearchProvider).clear();
    co_return true;
}

} // namespace PassagePresenter
