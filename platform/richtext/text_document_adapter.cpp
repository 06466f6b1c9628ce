/*
 * Translates between DeltaDocument operations and a QTextDocument in both directions. Writing
 * turns an attribute object into a visible Qt format that also carries the object itself in a user
 * property. Reading the program's own documents starts from that stored object and corrects only
 * the members that no longer match what is shown, so the original spelling and unknown keys
 * survive a round trip. setDelta loads, insert and applyDelta edit, and delta and foreignDelta
 * both read through appendOps. Writers format a line before inserting its break, because
 * afterwards the cursor stands in the next block.
 */
#include "platform/richtext/text_document_adapter.h"

#include <QColor>
#include <QHash>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextList>
#include <cmath>

namespace richtext {

namespace {

// The attributes as written, on runs and on lines, and a stored embed.
constexpr int kInlineStored = QTextFormat::UserProperty + 0x4F01;
constexpr int kLineStored = QTextFormat::UserProperty + 0x4F02;
constexpr int kEmbedStored = QTextFormat::UserProperty + 0x4F03;

const QString kBold = QStringLiteral("bold");
const QString kItalic = QStringLiteral("italic");
const QString kUnderline = QStringLiteral("underline");
const QString kStrike = QStringLiteral("strike");
const QString kColor = QStringLiteral("color");
const QString kBackground = QStringLiteral("background");
const QString kFont = QStringLiteral("font");
const QString kSize = QStringLiteral("size");
const QString kAlign = QStringLiteral("align");
const QString kList = QStringLiteral("list");

// Bounds in pixels, tested before rounding, so 0.9 is refused rather than rounded up to 1.
constexpr double kMinSize = 1;
constexpr double kMaxSize = 2000;

// Gives no colour for a value that is not a string or that QColor cannot parse; callers then leave
// the format untouched.
std::optional<QColor> colorOf(const QJsonValue& value)
{
    if (!value.isString())
        return std::nullopt;
    const QColor color(value.toString());
    if (!color.isValid())
        return std::nullopt;
    return color;
}

// A colour as the program writes one it did not get from the operator.
QString hexOf(const QColor& color)
{
    // Opaque red becomes "#ff0000"; with an alpha of 128 it becomes "#80FF0000", alpha first.
    if (color.alpha() == 255)
        return color.name(QColor::HexRgb).toLower();
    return color.name(QColor::HexArgb).toUpper();
}

// Accepts a JSON number or a numeric string, since both forms may be stored. The result is whole
// pixels: "14.4" gives 14, 14.5 gives 15, and "big" or 0 gives none.
std::optional<int> sizeOf(const QJsonValue& value)
{
    double number = 0;
    if (value.isDouble()) {
        number = value.toDouble();
    } else if (value.isString()) {
        bool ok = false;
        number = value.toString().trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(number) || number < kMinSize || number > kMaxSize)
        return std::nullopt;
    return int(std::lround(number));
}

// Resolves a stored font key to the families to show. Without a callback, or when it returns
// nothing, the key itself serves as the family name, so the list has at least one entry.
QStringList familiesOf(const QString& key, const FormatOptions& options)
{
    QStringList families;
    if (options.fontFamilies)
        families = options.fontFamilies(key);
    if (families.isEmpty())
        families = QStringList {key};
    return families;
}

// Reads the raw properties, so a format that names no font gives an empty list instead of a
// default family. The single-family property counts only when the family list is empty.
QStringList visualFamilies(const QTextCharFormat& format)
{
    QStringList families = format.property(QTextFormat::FontFamilies).toStringList();
    if (families.isEmpty()) {
        const QString family = format.property(QTextFormat::FontFamily).toString();
        if (!family.isEmpty())
            families << family;
    }
    return families;
}

// Size in whole pixels, or 0 when the format sets none. Point sizes are converted at 96 dpi, where
// 12 pt becomes 16 px.
int visualPixelSize(const QTextCharFormat& format)
{
    if (format.hasProperty(QTextFormat::FontPixelSize))
        return format.intProperty(QTextFormat::FontPixelSize);
    if (format.hasProperty(QTextFormat::FontPointSize)) {
        const double points = format.doubleProperty(QTextFormat::FontPointSize);
        if (std::isfinite(points) && points > 0 && points < kMaxSize)
            return int(std::lround(points * 4.0 / 3.0));
    }
    return 0;
}

std::optional<QColor> visualBrush(const QTextCharFormat& format, int property)
{
    if (!format.hasProperty(property))
        return std::nullopt;
    const QBrush brush = format.brushProperty(property);
    // An explicit empty brush means the same as no brush: there is no colour to report.
    if (brush.style() == Qt::NoBrush)
        return std::nullopt;
    return brush.color();
}

QString alignName(Qt::Alignment alignment)
{
    const Qt::Alignment horizontal = alignment & Qt::AlignHorizontal_Mask;
    if (horizontal == Qt::AlignHCenter)
        return QStringLiteral("center");
    if (horizontal == Qt::AlignRight || horizontal == Qt::AlignTrailing)
        return QStringLiteral("right");
    if (horizontal == Qt::AlignJustify)
        return QStringLiteral("justify");
    // Left is the fallback for whatever the tests above did not match, including an alignment that
    // was not set.
    return QStringLiteral("left");
}

// Values other than "ordered" and "bullet" still make a list, shown with circles. lineAttributes
// relies on this to keep such a value for as long as the line stays in some list.
QTextListFormat::Style listStyleOf(const QString& value)
{
    if (value == u"ordered")
        return QTextListFormat::ListDecimal;
    if (value == u"bullet")
        return QTextListFormat::ListDisc;
    return QTextListFormat::ListCircle;
}

bool isOrderedStyle(QTextListFormat::Style style)
{
    return style == QTextListFormat::ListDecimal || style == QTextListFormat::ListLowerAlpha
        || style == QTextListFormat::ListUpperAlpha || style == QTextListFormat::ListLowerRoman
        || style == QTextListFormat::ListUpperRoman;
}

} // namespace

// Only adds to the format: a false, missing or unreadable attribute leaves the existing property
// as it was. Removing an attribute therefore means building a new format from the remaining ones,
// as formatText does through charFormat.
void applyInlineAttributes(
    QTextCharFormat& format, const QJsonObject& attributes, const FormatOptions& options)
{
    if (attributes.isEmpty())
        return;
    if (attributes.value(kBold).toBool())
        format.setFontWeight(QFont::Bold);
    if (attributes.value(kItalic).toBool())
        format.setFontItalic(true);
    if (attributes.value(kUnderline).toBool())
        format.setFontUnderline(true);
    if (attributes.value(kStrike).toBool())
        format.setFontStrikeOut(true);
    if (const auto color = colorOf(attributes.value(kColor)))
        format.setForeground(*color);
    if (const auto color = colorOf(attributes.value(kBackground)))
        format.setBackground(*color);
    const QJsonValue font = attributes.value(kFont);
    if (font.isString() && !font.toString().isEmpty())
        format.setFontFamilies(familiesOf(font.toString(), options));
    // Set in pixels, the unit that visualPixelSize reads back first, so the comparison in
    // readInline needs no conversion.
    if (const auto size = sizeOf(attributes.value(kSize)))
        format.setProperty(QTextFormat::FontPixelSize, *size);
}

// Missing and unknown values both give left, so an unknown value matches a left-aligned block when
// lineAttributes compares the two.
Qt::Alignment alignmentOf(const QJsonObject& lineAttributes)
{
    const QJsonValue align = lineAttributes.value(kAlign);
    if (align == QLatin1String("center"))
        return Qt::AlignHCenter;
    if (align == QLatin1String("right"))
        return Qt::AlignRight;
    if (align == QLatin1String("justify"))
        return Qt::AlignJustify;
    return Qt::AlignLeft;
}

// Tells an embed's character from ordinary text by the property alone; the text of the run is not
// looked at here.
std::optional<QJsonObject> embedOf(const QTextCharFormat& format)
{
    if (!format.hasProperty(kEmbedStored))
        return std::nullopt;
    return format.property(kEmbedStored).toJsonObject();
}

// Takes a finished character format and adds the embed to it. charFormat starts from an empty
// format, so the embed has to be attached after that call.
QTextCharFormat embedFormat(const QJsonObject& embed, QTextCharFormat format)
{
    format.setProperty(kEmbedStored, QVariant::fromValue(embed));
    return format;
}

void clearEmbed(QTextCharFormat& format)
{
    format.clearProperty(kEmbedStored);
}

TextDocumentAdapter::TextDocumentAdapter(FormatOptions options)
    : m_options(std::move(options))
{ }

// Builds the format from nothing, and keeps the attributes as written beside their visible effect
// so that readInline can return them unchanged. With no attributes the stored property is left out
// as well.
QTextCharFormat TextDocumentAdapter::charFormat(const QJsonObject& attributes) const
{
    QTextCharFormat format;
    applyInlineAttributes(format, attributes, m_options);
    if (!attributes.isEmpty())
        format.setProperty(kInlineStored, QVariant::fromValue(attributes));
    return format;
}

QJsonObject TextDocumentAdapter::inlineAttributes(const QTextCharFormat& format) const
{
    return readInline(format, true);
}

// Starts from the stored attributes and compares each known one with what the format shows now. A
// match keeps the written value; a difference, such as an edit in the editor, makes the visible
// format win. Without trust in the stored object, the whole result comes from the visible format.
QJsonObject TextDocumentAdapter::readInline(const QTextCharFormat& format, bool trustStored) const
{
    const QJsonObject stored
        = trustStored ? format.property(kInlineStored).toJsonObject() : QJsonObject {};
    // Keys that none of the checks below handle pass through from here unchanged.
    QJsonObject out = stored;

    const auto flag = [&](const QString& key, bool shown) {
        const QJsonValue written = stored.value(key);
        // Compares by effect, so a written "bold": false stays while the run is not bold. If the
        // run has since become bold, it is replaced by true.
        if (!written.isUndefined() && written.toBool() == shown)
            return;
        if (shown)
            out.insert(key, true);
        else
            out.remove(key);
    };
    // Weights from 600 up count as bold, not just the exact weight that applyInlineAttributes
    // sets.
    flag(kBold, format.fontWeight() >= 600);
    flag(kItalic, format.fontItalic());
    flag(kUnderline, format.fontUnderline());
    flag(kStrike, format.fontStrikeOut());

    const auto colour = [&](const QString& key, int property) {
        const auto shown = visualBrush(format, property);
        const QJsonValue written = stored.value(key);
        if (!written.isUndefined()) {
            const auto read = colorOf(written);
            // Keeps the written form when both sides show the same colour or both show none. A
            // stored "red" stays "red" while the brush is #ff0000, and an unreadable value stays
            // while there is no brush.
            if (read.has_value() == shown.has_value() && (!read || read->rgba() == shown->rgba()))
                return;
        }
        if (shown)
            out.insert(key, hexOf(*shown));
        else
            out.remove(key);
    };
    colour(kColor, QTextFormat::ForegroundBrush);
    colour(kBackground, QTextFormat::BackgroundBrush);

    const int pixels = visualPixelSize(format);
    const QJsonValue writtenSize = stored.value(kSize);
    // An unreadable stored size reads as 0, which matches a format without a size and so is kept.
    // A stored "14.4" matches 14 pixels and also stays; if the format now has 18, "18" replaces
    // it.
    if (writtenSize.isUndefined() || sizeOf(writtenSize).value_or(0) != pixels) {
        if (pixels > 0)
            out.insert(kSize, QString::number(pixels));
        else
            out.remove(kSize);
    }

    const QStringList families = visualFamilies(format);
    const QJsonValue writtenFont = stored.value(kFont);
    // A usable key is kept while it still resolves to the families shown. An empty or non-string
    // value has no visible effect, so it is kept only while no family is set.
    const bool fontKept = writtenFont.isString() && !writtenFont.toString().isEmpty()
        ? familiesOf(writtenFont.toString(), m_options) == families
        : !writtenFont.isUndefined() && families.isEmpty();
    if (!fontKept) {
        // Only the first family is turned back into a key. With no fontKey callback, or when it
        // returns an empty key, the font attribute is dropped.
        const QString key = families.isEmpty() || !m_options.fontKey
            ? QString()
            : m_options.fontKey(families.first());
        if (!key.isEmpty())
            out.insert(kFont, key);
        else
            out.remove(kFont);
    }
    return out;
}

// Works like readInline, but for a block: it starts from the stored line attributes and corrects
// alignment and list membership from the block itself.
QJsonObject TextDocumentAdapter::lineAttributes(const QTextBlock& block) const
{
    const QTextBlockFormat format = block.blockFormat();
    QJsonObject out = format.property(kLineStored).toJsonObject();
    const QJsonValue align = out.value(kAlign);
    const QString shown = alignName(format.alignment());
    // Both sides go through alignmentOf, so the comparison is by effect: an unknown stored value
    // stays while the block is left-aligned. A newly found left alignment is expressed by having
    // no attribute.
    if (align.isUndefined() || alignmentOf(out) != alignmentOf({{kAlign, shown}})) {
        if (shown == u"left")
            out.remove(kAlign);
        else
            out.insert(kAlign, shown);
    }
    const QTextList* list = block.textList();
    const QJsonValue written = out.value(kList);
    bool listKept = false;
    if (written.isString()) {
        const QString value = written.toString();
        // A value other than "ordered" and "bullet" is kept whatever the list's style is, because
        // the style cannot tell such values apart. The two known values must match their own
        // style.
        listKept = list
            && ((value != u"ordered" && value != u"bullet")
                || list->format().style() == listStyleOf(value));
    } else {
        // A missing or non-string value makes no list, so it agrees with a block that is in none.
        listKept = !list;
    }
    if (!listKept) {
        if (list)
            out.insert(kList,
                isOrderedStyle(list->format().style()) ? QStringLiteral("ordered")
                                                       : QStringLiteral("bullet"));
        else
            out.remove(kList);
    }
    return out;
}

// Replaces the attributes of the cursor's line as a whole; it does not merge, so callers pass the
// complete set. The cursor should have no selection, because setBlockFormat would otherwise reach
// each selected block.
void TextDocumentAdapter::setLine(QTextCursor& cursor, const QJsonObject& attributes) const
{
    QTextBlock block = cursor.block();
    // Leaves the old list first, even if the same one is joined again below, so that no earlier
    // membership remains.
    if (QTextList* list = block.textList())
        list->remove(block);
    QTextBlockFormat format = cursor.blockFormat();
    format.clearProperty(QTextFormat::ObjectIndex);
    // Removing a block from a list turns the list's indent into a block indent; without this the
    // line would stay indented.
    format.clearProperty(QTextFormat::BlockIndent);
    format.setAlignment(alignmentOf(attributes));
    if (attributes.isEmpty())
        format.clearProperty(kLineStored);
    else
        format.setProperty(kLineStored, QVariant::fromValue(attributes));
    cursor.setBlockFormat(format);

    const QJsonValue value = attributes.value(kList);
    if (!value.isString())
        return;
    block = cursor.block();
    // Joins an adjacent list with the same value, so that consecutive ordered lines count 1, 2, 3
    // instead of each starting at 1. The previous line is tried first. Values are compared rather
    // than styles, because different unknown values share the circle style.
    for (const QTextBlock& neighbour : {block.previous(), block.next()}) {
        if (neighbour.isValid() && neighbour.textList()
            && lineAttributes(neighbour).value(kList) == value) {
            neighbour.textList()->add(block);
            return;
        }
    }
    QTextListFormat listFormat;
    listFormat.setStyle(listStyleOf(value.toString()));
    cursor.createList(listFormat);
}

// Loads a document from scratch. Turning undo off also discards the existing undo history, so
// loading cannot be undone; applyDelta is the way to change a document as an undoable edit.
void TextDocumentAdapter::setDelta(QTextDocument& document, const DeltaDocument& delta) const
{
    const bool undo = document.isUndoRedoEnabled();
    document.setUndoRedoEnabled(false);
    document.clear();
    std::vector<DeltaOp> ops = delta.ops();
    QJsonObject lastLine;
    // A QTextDocument has one block even when empty, so the final line break is already there. For
    // "a\nb\n" only "a\nb" is inserted, giving two blocks, and the last break's attributes are set
    // at the end. Without this, an empty third line would appear.
    if (!ops.empty() && !ops.back().embed && ops.back().text.endsWith(QLatin1Char('\n'))) {
        lastLine = ops.back().attributes;
        ops.back().text.chop(1);
    }
    QTextCursor cursor(&document);
    for (const DeltaOp& op : ops) {
        if (op.embed) {
            cursor.insertText(
                QString(kEmbedChar), embedFormat(*op.embed, charFormat(op.attributes)));
            continue;
        }
        const QTextCharFormat format = charFormat(op.attributes);
        qsizetype from = 0;
        while (true) {
            const qsizetype at = op.text.indexOf(QLatin1Char('\n'), from);
            const qsizetype to = at < 0 ? op.text.size() : at;
            if (to > from)
                cursor.insertText(op.text.mid(from, to - from), format);
            if (at < 0)
                break;
            // The attributes of a break belong to the line it ends, so they are applied while the
            // cursor is still in that line.
            setLine(cursor, op.attributes);
            cursor.insertBlock();
            // insertBlock copies the block format of the line before, its list and stored
            // attributes included; the new line must start plain.
            setLine(cursor, {});
            from = at + 1;
        }
    }
    setLine(cursor, lastLine);
    // Restores the caller's setting, so a document that had undo disabled stays that way.
    document.setUndoRedoEnabled(undo);
}

// Walks the blocks in order and appends their runs, then one line break per block. The last block
// gets one too, so an empty document yields a single "\n".
void TextDocumentAdapter::appendOps(
    std::vector<DeltaOp>& ops, const QTextDocument& document, bool foreign) const
{
    const auto push = [&ops](const QString& text, const QJsonObject& attributes) {
        if (text.isEmpty())
            return;
        // Extends the previous text run when the attributes are equal. A plain "a" and its plain
        // break thus become one operation, "a\n"; embeds are never extended.
        if (!ops.empty() && !ops.back().embed && ops.back().attributes == attributes)
            ops.back().text += text;
        else
            ops.push_back({text, std::nullopt, attributes});
    };
    // Fragments with the same format share an index within a document, so each distinct format is
    // interpreted once per call.
    QHash<int, QJsonObject> known;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const int index = fragment.charFormatIndex();
            auto found = known.constFind(index);
            if (found == known.constEnd())
                found = known.insert(index, readInline(fragment.charFormat(), !foreign));
            const QJsonObject& attributes = *found;
            QString text = fragment.text();
            if (foreign) {
                // Pictures and embeds of other programs do not come in.
                text.remove(kEmbedChar);
                push(text, attributes);
                continue;
            }
            const auto embed = embedOf(fragment.charFormat());
            if (!embed) {
                push(text, attributes);
                continue;
            }
            // One fragment can hold several embed characters, when equal embeds stand side by
            // side, or ordinary text that carries the embed's format. A U+FFFC followed by "ab"
            // gives the embed, then the text "ab" with the same attributes.
            qsizetype from = 0;
            // The loop runs one step past the end, so that the text after the last embed is pushed
            // too.
            for (qsizetype i = 0; i <= text.size(); ++i) {
                if (i < text.size() && text.at(i) != kEmbedChar)
                    continue;
                push(text.mid(from, i - from), attributes);
                if (i < text.size())
                    ops.push_back({QString(), embed, attributes});
                from = i + 1;
            }
        }
        QJsonObject line = lineAttributes(block);
        // From a foreign document only alignment and list are taken; other stored line keys are
        // dropped.
        if (foreign) {
            QJsonObject kept;
            for (const QString& key : {kAlign, kList})
                if (line.contains(key))
                    kept.insert(key, line.value(key));
            line = kept;
        }
        push(QStringLiteral("\n"), line);
    }
}

DeltaDocument TextDocumentAdapter::delta(const QTextDocument& document) const
{
    std::vector<DeltaOp> ops;
    appendOps(ops, document, false);
    return DeltaDocument(std::move(ops));
}

// Reads a document from elsewhere: inline attributes come from the visible formatting alone, and
// embed characters are removed.
DeltaDocument TextDocumentAdapter::foreignDelta(const QTextDocument& document) const
{
    std::vector<DeltaOp> ops;
    appendOps(ops, document, true);
    return DeltaDocument(std::move(ops));
}

// Replaces the selection, if there is one, and leaves the cursor after the inserted content. The
// edit block makes removal and insertion one undo step. The result is the number of positions
// inserted, with each embed and line break counting as one.
int TextDocumentAdapter::insert(QTextCursor& cursor, const DeltaDocument& ops) const
{
    cursor.beginEditBlock();
    if (cursor.hasSelection())
        cursor.removeSelectedText();
    const int start = cursor.position();
    for (const DeltaOp& op : ops.ops()) {
        if (op.embed) {
            cursor.insertText(
                QString(kEmbedChar), embedFormat(*op.embed, charFormat(op.attributes)));
            continue;
        }
        const QTextCharFormat format = charFormat(op.attributes);
        qsizetype from = 0;
        while (true) {
            const qsizetype at = op.text.indexOf(QLatin1Char('\n'), from);
            const qsizetype to = at < 0 ? op.text.size() : at;
            if (to > from)
                cursor.insertText(op.text.mid(from, to - from), format);
            if (at < 0)
                break;
            // The break ends the line with its own attributes; what follows it keeps the
            // line's old ones.
            const QJsonObject old = lineAttributes(cursor.block());
            // Inserting "x\n" with centre alignment between "ab" and "cd" of a right-aligned line
            // gives a centred "abx" and a right-aligned "cd". The old attributes must be read
            // before this call overwrites them.
            setLine(cursor, op.attributes);
            cursor.insertBlock();
            setLine(cursor, old);
            from = at + 1;
        }
    }
    cursor.endEditBlock();
    return cursor.position() - start;
}

// Merges the changes into each run's own attributes, so a selection with mixed formats keeps its
// differences. Without a selection it does nothing.
void TextDocumentAdapter::formatText(QTextCursor& cursor, const QJsonObject& changes) const
{
    if (!cursor.hasSelection() || changes.isEmpty())
        return;
    QTextDocument* document = cursor.document();
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    struct Piece {
        int from;
        int to;
        QTextCharFormat format;
    };
    // The pieces are gathered before any format is changed, because formatting can split or join
    // the fragments being walked. Their offsets stay valid, as formatting does not move text.
    std::vector<Piece> pieces;
    for (QTextBlock block = document->findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            // Clips each fragment to the selection: with 3 to 8 selected, fragments 0 to 5 and 5
            // to 10 give the pieces 3 to 5 and 5 to 8.
            const int from = std::max(start, fragment.position());
            const int to = std::min(end, fragment.position() + fragment.length());
            if (from < to)
                pieces.push_back({from, to, fragment.charFormat()});
        }
    }
    QTextCursor work(document);
    work.beginEditBlock();
    for (const Piece& piece : pieces) {
        // A new format replaces the old one instead of being merged into it, so that an attribute
        // removed by a null value also loses its visible effect.
        QTextCharFormat format
            = charFormat(mergedAttributes(inlineAttributes(piece.format), changes));
        // The new format knows nothing of the embed; without this step the object would be lost
        // and only its placeholder character would remain.
        if (const auto embed = embedOf(piece.format))
            format = embedFormat(*embed, format);
        work.setPosition(piece.from);
        work.setPosition(piece.to, QTextCursor::KeepAnchor);
        work.setCharFormat(format);
    }
    work.endEditBlock();
}

void TextDocumentAdapter::formatLines(QTextCursor& cursor, const QJsonObject& changes) const
{
    if (changes.isEmpty())
        return;
    QTextDocument* document = cursor.document();
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    std::vector<int> starts;
    const QTextBlock first = document->findBlock(start);
    // The first line is included even when the selection is empty. A line that starts exactly at
    // the end is not: with lines at 0 and 5, selecting 0 to 5 changes only the first.
    for (QTextBlock block = first; block.isValid() && (block == first || block.position() < end);
         block = block.next())
        starts.push_back(block.position());
    QTextCursor work(document);
    work.beginEditBlock();
    for (int position : starts) {
        work.setPosition(position);
        setLine(work, mergedAttributes(lineAttributes(work.block()), changes));
    }
    work.endEditBlock();
}

// Lists each key once, in the order met. Every touched line adds its line attributes, even if only
// part of it is selected; runs count only where they overlap the selection, so a bare cursor
// reports line keys alone.
QStringList TextDocumentAdapter::attributeKeysIn(const QTextCursor& cursor) const
{
    QStringList keys;
    const auto add = [&keys](const QJsonObject& attributes) {
        for (auto it = attributes.begin(); it != attributes.end(); ++it)
            if (!keys.contains(it.key()))
                keys << it.key();
    };
    const QTextDocument* document = cursor.document();
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    const QTextBlock first = document->findBlock(start);
    for (QTextBlock block = first; block.isValid() && (block == first || block.position() < end);
         block = block.next()) {
        add(lineAttributes(block));
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (std::max(start, fragment.position())
                < std::min(end, fragment.position() + fragment.length()))
                add(inlineAttributes(fragment.charFormat()));
        }
    }
    return keys;
}

// Brings the document to the target as one undo step, and leaves it untouched when it already
// matches. Equal text needs only new formats; otherwise the whole content is replaced.
void TextDocumentAdapter::applyDelta(QTextDocument& document, const DeltaDocument& target) const
{
    const DeltaDocument current = delta(document);
    if (current == target)
        return;
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    if (current.plainText() == target.plainText()) {
        // Formats only: the text, and with it the cursor, stays where it is.
        int position = 0;
        // Delta offsets equal document positions here, since breaks and embeds take one position
        // each. For "ab\ncd\n" at 0, the runs are 0 to 2 and 3 to 5, and the lines are set at 2
        // and 5.
        for (const DeltaOp& op : target.ops()) {
            if (op.embed) {
                cursor.setPosition(position);
                cursor.setPosition(position + 1, QTextCursor::KeepAnchor);
                cursor.setCharFormat(embedFormat(*op.embed, charFormat(op.attributes)));
                ++position;
                continue;
            }
            const QTextCharFormat format = charFormat(op.attributes);
            qsizetype from = 0;
            while (true) {
                const qsizetype at = op.text.indexOf(QLatin1Char('\n'), from);
                const qsizetype to = at < 0 ? op.text.size() : at;
                if (to > from) {
                    cursor.setPosition(position + int(from));
                    cursor.setPosition(position + int(to), QTextCursor::KeepAnchor);
                    cursor.setCharFormat(format);
                }
                if (at < 0)
                    break;
                cursor.setPosition(position + int(at));
                setLine(cursor, op.attributes);
                from = at + 1;
            }
            position += op.length();
        }
    } else {
        cursor.select(QTextCursor::Document);
        cursor.removeSelectedText();
        // The block that remains after the removal can still carry the old line's format. insert
        // would read that as the line's attributes and pass it on after each break, so it is reset
        // first.
        setLine(cursor, {});
        std::vector<DeltaOp> ops = target.ops();
        QJsonObject lastLine;
        if (!ops.empty() && !ops.back().embed && ops.back().text.endsWith(QLatin1Char('\n'))) {
            lastLine = ops.back().attributes;
            ops.back().text.chop(1);
        }
        // The final break was taken off above for the same reason as in setDelta. The edit block
        // inside insert nests in the one opened here, so it adds no undo step.
        insert(cursor, DeltaDocument(std::move(ops)));
        setLine(cursor, lastLine);
    }
    cursor.endEditBlock();
}

} // namespace richtext
