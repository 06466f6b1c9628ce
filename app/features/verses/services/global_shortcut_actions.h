#pragma once

#include "features/stage/models/word_entry.h"

#include <Qt>
#include <functional>
#include <optional>

class ProviderContainer;

// The actions behind the console's global keys, apart from the widgets that catch the keys:
// the arrow keys step the live verse or page through a staged dictionary word, Enter sends the
// preview live. The shell that hosts them asks routeShortcutKey for every key it sees.

enum class ShortcutIntent { advanceLive, retreatLive, promotePreview };

// Down/Right advance, Up/Left retreat, Enter (main or keypad) promotes; only while none of
// Ctrl, Shift, Alt and Meta is held. The keypad flag (Num Lock) does not matter.
std::optional<ShortcutIntent> shortcutIntentForKey(int key, Qt::KeyboardModifiers modifiers);

// Ctrl+F or Meta+F pressed (not repeated); other modifiers are not looked at. This one works
// while a text editor has focus too.
bool isSearchFocusKey(int key, Qt::KeyboardModifiers modifiers, bool isKeyDown, bool isAutoRepeat);

// The number of pages the word view needs for an entry, without a layout context.
using WordPageCount = std::function<int(const WordEntry&)>;

// Pages the staged words (live first, then preview) when either side holds one, else steps
// the live verse. True when the key is consumed: always, except while a text editor has focus,
// so the editor gets its caret keys.
bool runLiveNavAction(ProviderContainer& container, int step, bool textEditorHasFocus,
    const WordPageCount& wordPageCount);

// Promotes the preview Strong's entry, else the preview word, else (with no preview verse or
// image) the preview song chunk, else the preview verse or image. A preview video or note
// block is not promoted. True when the key is consumed: always, except while a text editor has
// focus, so Enter reaches the editor.
bool runPromotePreviewAction(ProviderContainer& container, bool textEditorHasFocus);

// Runs the action bound to the key, if any. True when the key was consumed.
bool routeShortcutKey(ProviderContainer& container, int key, Qt::KeyboardModifiers modifiers,
    bool textEditorHasFocus, const WordPageCount& wordPageCount);
