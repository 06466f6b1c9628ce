#include "global_shortcut_actions.h"

#include "core/async/async.h"
#include "features/stage/providers/stage_controller.h"
#include "features/verses/providers/verses_controller.h"
#include "platform/state/provider_container.h"

#include <algorithm>

namespace {

// The page `step` away from `current`, within the entry's pages; none when the view has none.
std::optional<int> steppedPage(int current, int step, int pageCount)
{
    if (pageCount <= 0)
        return std::nullopt;
    const qint64 page = std::clamp<qint64>(qint64(current) + step, 0, pageCount - 1);
    return static_cast<int>(page);
}

} // namespace

std::optional<ShortcutIntent> shortcutIntentForKey(int key, Qt::KeyboardModifiers modifiers)
{
    constexpr Qt::KeyboardModifiers held
        = Qt::ControlModifier | Qt::ShiftModifier | Qt::AltModifier | Qt::MetaModifier;
    if (modifiers & held)
        return std::nullopt;
    switch (key) {
    case Qt::Key_Down:
    case Qt::Key_Right:
        return ShortcutIntent::advanceLive;
    case Qt::Key_Up:
    case Qt::Key_Left:
        return ShortcutIntent::retreatLive;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return ShortcutIntent::promotePreview;
    default:
        return std::nullopt;
    }
}

bool isSearchFocusKey(int key, Qt::KeyboardModifiers modifiers, bool isKeyDown, bool isAutoRepeat)
{
    if (!isKeyDown || isAutoRepeat || key != Qt::Key_F)
        return false;
    return modifiers & (Qt::ControlModifier | Qt::MetaModifier);
}

bool runLiveNavAction(ProviderContainer& container, int step, bool textEditorHasFocus,
    const WordPageCount& wordPageCount)
{
    if (textEditorHasFocus)
        return false;
    VersesController& controller = container.read(versesControllerProvider);
    const StageState s = container.read(stageControllerProvider).state();
    if (s.live.word || s.preview.word) {
        // While a word is staged on either side the arrows page it and never step verses.
        if (s.live.word && wordPageCount) {
            const auto page = steppedPage(s.live.wordPage, step, wordPageCount(*s.live.word));
            if (page && *page != s.live.wordPage)
                controller.setLiveWordPage(*page);
        }
        if (s.preview.word && wordPageCount) {
            const auto page = steppedPage(s.preview.wordPage, step, wordPageCount(*s.preview.word));
            if (page && *page != s.preview.wordPage)
                controller.setPreviewWordPage(*page);
        }
    } else if (s.live.verse) {
        controller.selectAdjacent(step);
    }
    return true;
}

bool runPromotePreviewAction(ProviderContainer& container, bool textEditorHasFocus)
{
    if (textEditorHasFocus)
        return false;
    VersesController& controller = container.read(versesControllerProvider);
    const StageState s = container.read(stageControllerProvider).state();
    if (s.preview.strongs) {
        controller.sendStrongsToLive(
            s.preview.strongs->entry, s.preview.strongs->tag, s.preview.strongsPage);
    } else if (s.preview.word) {
        controller.sendWordToLive(*s.preview.word, s.preview.wordPage);
    } else if (!s.preview.verse && !s.preview.libraryImage) {
        StageController& stage = container.read(stageControllerProvider);
        if (const std::optional<SongChunkRef> chunk = stage.state().preview.songChunk)
            stage.present(StageSide::live, *chunk);
    } else {
        launch(controller.sendPreviewToLive(), QStringLiteral("promote-preview"));
    }
    return true;
}

bool routeShortcutKey(ProviderContainer& container, int key, Qt::KeyboardModifiers modifiers,
    bool textEditorHasFocus, const WordPageCount& wordPageCount)
{
    const std::optional<ShortcutIntent> intent = shortcutIntentForKey(key, modifiers);
    if (!intent)
        return false;
    switch (*intent) {
    case ShortcutIntent::advanceLive:
        return runLiveNavAction(container, +1, textEditorHasFocus, wordPageCount);
    case ShortcutIntent::retreatLive:
        return runLiveNavAction(container, -1, textEditorHasFocus, wordPageCount);
    case ShortcutIntent::promotePreview:
        return runPromotePreviewAction(container, textEditorHasFocus);
    }
    return false;
}
