#pragma once

#include "features/stage/models/selected_strongs_tag.h"
#include "features/stage/models/strongs_entry.h"
#include "features/stage/render/lexicon_canvas.h"

class QPainter;

// One page of a Strong's lexicon entry on the 1920 × 1080 canvas: the page's section in the
// header, the tapped verse and word (or the lemma) as the title, then two columns of the
// entry's facts, definition, flattened lexicon HTML and King James usage.
class StrongsEntryView {
public:
    struct Input {
        StrongsEntry entry;
        SelectedStrongsTag tag;
        int pageIndex = 0; // clamped to the pages that exist
        QRgb textColor = 0xFFFFFFFF;
        QRgb mutedColor = 0xB3FFFFFF;
        QList<TextShadow> shadows;
        bool showPager = false; // the caller turns pages (a pager instead of "Page n / m")
        CanvasTextContext context;
    };

    static constexpr double kChevronSize = 46;

    static QList<LexiconBlock> blocks(const StrongsEntry& entry);
    static QList<LexiconPage> pages(const StrongsEntry& entry, const CanvasTextContext& context);
    static int pageCount(const StrongsEntry& entry, const CanvasTextContext& context);

    static void paint(QPainter& painter, const QRectF& area, const Input& input);
};
