#pragma once

#include "features/stage/models/selected_strongs_tag.h"
#include "features/stage/render/canvas_text_style.h"
#include "features/verses/models/verse_word_tag.h"

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <memory>
#include <optional>

class CanvasTextBlock;
class QPainter;
class QTextLayout;

// Where one word tag lands in a verse: [start, end) of the text without its brackets.
struct TagPlacement {
    int start = 0;
    int end = 0;
    VerseWordTag tag;

    bool operator==(const TagPlacement&) const = default;
};

// Each tag in list order takes the first occurrence of its (trimmed) English word in the
// bracket-free text, letter case ignored, as a plain substring, that overlaps no earlier
// placement; a tag with no free occurrence is left out. Sorted by start.
QList<TagPlacement> placeVerseTags(const QString& bracketFreeText, const QList<VerseWordTag>& tags);

// One verse of the chapter reader, laid out at a width. With Strong's mode off (or while the
// chapter's tags are not there, or the verse has none) it is the King James text as the
// formatted-text view draws it; otherwise the bracket-free text with its tagged words underlined,
// and a click on one of them gives the word's selection record.
class TappableVerseText {
public:
    static constexpr double kUnderlineThickness = 2.5;
    static constexpr QRgb kUnderlineDark = 0xFFE2E8F0;
    static constexpr QRgb kUnderlineLight = 0xFF1E293B;

    struct Input {
        QString book = {};
        int chapter = 0;
        int verse = 0;
        QString text = {};
        CanvasTextStyle style = {};
        bool isDark = false;
        bool strongsOn = false;
        // The verse's tags once the chapter's tags are loaded; none while loading or failed.
        std::optional<QList<VerseWordTag>> tags = std::nullopt;
    };

    explicit TappableVerseText(Input input);
    ~TappableVerseText();
    TappableVerseText(TappableVerseText&&) noexcept;
    TappableVerseText& operator=(TappableVerseText&&) noexcept;

    // Lays out at the width; returns the height.
    double layout(double width);
    double height() const { return m_height; }

    // True when tagged words are drawn (and can be clicked).
    bool isTagged() const { return !m_placements.isEmpty(); }
    const QList<TagPlacement>& placements() const { return m_placements; }
    // The text as drawn in tagged form (brackets removed).
    const QString& plainText() const { return m_plain; }

    void paint(QPainter& painter, const QPointF& topLeft) const;

    // The tappable word under a point (relative to the top left), as a new selection record.
    std::optional<SelectedStrongsTag> tagAt(const QPointF& point) const;
    // The rectangles of a placement's word, relative to the top left (for tests and hovering).
    QList<QRectF> placementRects(int index) const;

private:
    Input m_input;
    QString m_plain;
    QList<TagPlacement> m_placements;
    std::unique_ptr<CanvasTextBlock> m_plainBlock; // untagged form
    std::unique_ptr<QTextLayout> m_layout; // tagged form
    double m_height = 0;
};
