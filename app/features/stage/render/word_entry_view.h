#pragma once

#include "features/stage/models/word_entry.h"
#include "features/stage/render/lexicon_canvas.h"

#include <optional>

class QPainter;

// One page of a dictionary entry. On the 1920 × 1080 canvas (outputs, monitors): the source in
// the header, the word and its phonetic spelling as the title, then two columns of meanings,
// numbered definitions, examples, synonyms and antonyms, cut into pages by measured lines. The
// console's dictionary card uses the compact pages instead, cut by counted definitions.
class WordEntryView {
public:
    struct Input {
        WordEntry entry;
        int pageIndex = 0; // clamped to the pages that exist
        QRgb textColor = 0xFFFFFFFF;
        QRgb mutedColor = 0xB3FFFFFF;
        QList<TextShadow> shadows;
        // The display settings' reference colour: the source's colour, lightened for headings.
        QRgb accentColor = 0xFF7DD3FC;
        bool showPager = false; // the caller turns pages (a pager instead of "Page n / m")
        CanvasTextContext context;
    };

    // The definitions of one meaning shown on a compact page.
    struct CompactSlice {
        int meaningIndex = 0;
        QList<int> definitionIndices;
        bool reachesEnd = false; // the slice holds the meaning's last definition

        bool operator==(const CompactSlice&) const = default;
    };
    struct CompactPage {
        QList<CompactSlice> slices;

        bool operator==(const CompactPage&) const = default;
    };

    static constexpr int kCompactDefinitionsPerPage = 5;

    static QList<LexiconBlock> blocks(const WordEntry& entry);
    static QList<LexiconPage> canvasPages(const WordEntry& entry, const CanvasTextContext& context);
    static QList<CompactPage> compactPages(const WordEntry& entry);
    // With a context the canvas pages, without one the compact pages.
    static int pageCount(
        const WordEntry& entry, const std::optional<CanvasTextContext>& context = {});

    static void paint(QPainter& painter, const QRectF& area, const Input& input);
};
