#include "features/verses/services/passage_presenter.h"

#include "features/stage/providers/stage_controller.h"
#include "features/verses/providers/passage_search.h"
#include "features/verses/providers/verses_controller.h"
#include "platform/state/provider_container.h"
#include "scripture/passage_parser.h"

#include <QPointer>
#include <algorithm>

namespace {

// Opens the chapter and shows verses first…last (one verse when last is not past first) in
// preview and live.
// The holder may go (sign-out, a closed container) while the chapter loads: then nothing is
// shown.
QCoro::Task<void> presentVersesOfChapter(
    ProviderContainer& container, QString book, int chapter, int first, int last)
{
    QPointer<VersesController> verses(&container.read(versesControllerProvider));
    auto loading = verses->loadChapter(book, chapter);
    co_await std::move(loading);
    if (!verses)
        co_return;
    verses->scrollToVerse(first);
    if (last > first) {
        verses->sendRangeToPreview(first, last);
        verses->sendRangeToLive(first, last);
    } else {
        verses->sendToPreview(first);
        verses->sendToLive(first);
    }
}

} // namespace

namespace PassagePresenter {

QCoro::Task<bool> presentPassage(ProviderContainer& container, QString raw)
{
    const QString text = raw.trimmed();
    if (text.isEmpty()) {
        VersesController& verses = container.read(versesControllerProvider);
        if (container.read(stageControllerProvider).state().preview.verse) {
            auto promoting = verses.sendPreviewToLive();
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
    QPointer<PassageSearch> search(&container.read(passageSearchProvider));
    auto searching = search->search(text);
    co_await std::move(searching);
    if (!search)
        co_return false;
    const auto& matches = search->state().matches;
    if (!matches || matches->size() != 1)
        co_return false;
    const PassageMatch match = matches->first();
    auto presenting = presentVersesOfChapter(
        container, match.book, match.chapter, match.verseStart, match.verseEnd);
    co_await std::move(presenting);
    if (!search)
        co_return false;
    search->clear();
    co_return true;
}

} // namespace PassagePresenter
