/*
 * Builds the PDF in two passes over one set of laid-out texts. A generation becomes a list of
 * styled blocks in points; the paginator then breaks them into lines, gives every line a page and
 * a position in device units, and only afterwards paints. The passes share the stored layouts,
 * headers and page list by index, so layout has to be complete before painting starts. The writer
 * serves as the measuring device too, which is why its resolution is set before anything is
 * measured.
 */
#include "features/studio/services/studio_pdf.h"

#include <QBuffer>
#include <QFont>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextLayout>
#include <memory>
#include <stdexcept>
#include <vector>

namespace studio_pdf {

namespace {

using studio_outline::K;

// The writer's own page margins are zero, so this is the only margin, applied by the paginator on
// all four sides.
constexpr double kMarginPt = 40;
// Dots per inch. The writer is set to this value and dev() scales by it, so both must keep using
// the one constant or positions and fonts would no longer agree.
constexpr int kResolution = 1200;

// Takes the six hex digits without the number sign, which is added here.
QColor hex(const char* rgb)
{
    return QColor(QLatin1Char('#') + QString::fromLatin1(rgb));
}

// The trailing numbers are all points and are told apart by position only: above, below, indent,
// line spacing, letter spacing. gapPt stays 0, which makes run() treat the block as text.
Block textBlock(const QString& text, double size, bool bold, const char* color, double above,
    double below, double indent = 0, double lineSpacing = 0, double letterSpacing = 0)
{
    Block block;
    block.text = text;
    block.sizePt = size;
    block.bold = bold;
    block.color = hex(color);
    block.spaceAbovePt = above;
    block.spaceBelowPt = below;
    block.indentPt = indent;
    block.lineSpacingPt = lineSpacing;
    block.letterSpacingPt = letterSpacing;
    return block;
}

// Device units from points at the writer's resolution.
double dev(double points)
{
    // A point is 1/72 inch, so the 40-point margin becomes 40 * 1200 / 72, about 666.7 units.
    return points * kResolution / 72.0;
}

QFont fontFor(double sizePt, bool bold)
{
    QFont font(QString::fromLatin1(kFontFamily));
    font.setPointSizeF(sizePt);
    font.setBold(bold);
    // Kerning and hinting would make measured and painted widths drift apart.
    font.setKerning(false);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// One laid-out text: its QTextLayout in device units, drawn line by line where it was placed.
struct Laid {
    // A QTextLayout can't be copied; held by pointer, it also stays at its address when the vector
    // of laid texts grows.
    std::unique_ptr<QTextLayout> layout;
    QColor color;
};

// One line assigned to a page: page counts from 0, laid indexes m_laid, and line is the line
// within that layout. The position is the origin given to QTextLine::draw, not the top of the
// line, because draw adds the line's own y.
struct PlacedLine {
    int page = 0;
    int laid = 0;
    int line = 0;
    QPointF position;
};

struct PageHeader {
    int section = 0;
};

// Good for one document: run() appends to the vectors without clearing them, and paint() reads
// them afterwards. The writer is held by reference and must outlive this object.
class Paginator {
public:
    explicit Paginator(QPdfWriter& device)
        : m_device(device)
    {
        // A4 is 595 by 842 points, which leaves 595 - 80 = 515 points for the content.
        const QSizeF page = QPageSize(QPageSize::A4).size(QPageSize::Point);
        m_pageWidth = dev(page.width());
        m_pageHeight = dev(page.height());
        m_contentWidth = m_pageWidth - 2 * dev(kMarginPt);
    }

    // Lays a text out at a width, one QTextLayout per block.
    int layOut(const QString& text, const QFont& font, const QColor& color, double width,
        double lineSpacing, double letterSpacing = 0)
    {
        Laid laid;
        QString shown = text;
        // QTextLayout does not break at a line feed, only at the Unicode line separator; without
        // this, a verse reference and its text would run together on one line.
        shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
        QFont deviceFont(font, &m_device);
        // The spacing arrives in device units and is divided by the measured unit. If one unit
        // moves a character by 2, a wish for 6 is set as 3.
        if (letterSpacing > 0)
            deviceFont.setLetterSpacing(
                QFont::AbsoluteSpacing, letterSpacing / spacingUnit(deviceFont));
        laid.layout = std::make_unique<QTextLayout>(shown, deviceFont, &m_device);
        QTextOption option(Qt::AlignLeft);
        // A word wider than the line is cut anywhere rather than running past the margin.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        laid.layout->setTextOption(option);
        laid.layout->beginLayout();
        double y = 0;
        for (;;) {
            QTextLine line = laid.layout->createLine();
            if (!line.isValid())
                break;
            // An indent as wide as the content would leave no width, or a negative one; at least
            // one unit is kept.
            line.setLineWidth(std::max(1.0, width));
            line.setPosition(QPointF(0, y));
            y += line.height() + lineSpacing;
        }
        laid.layout->endLayout();
        laid.color = color;
        // The index returned stays valid because m_laid only grows.
        m_laid.push_back(std::move(laid));
        return int(m_laid.size()) - 1;
    }

    // How far one unit of a font's absolute letter spacing moves each character on this
    // device: the unit is not the device's own, so it is measured once.
    double spacingUnit(const QFont& font)
    {
        if (m_spacingUnit > 0)
            return m_spacingUnit;
        const QString probe = QStringLiteral("MMMMMMMMMM");
        QFont spaced(font);
        spaced.setLetterSpacing(QFont::AbsoluteSpacing, 100);
        const double plain = QFontMetricsF(font, &m_device).horizontalAdvance(probe);
        const double wide = QFontMetricsF(spaced, &m_device).horizontalAdvance(probe);
        // Ten characters at a spacing of 100: if the probe widens by 2000 units, one unit of
        // spacing is 2000 / 10 / 100 = 2. When no widening is measured, 1.0 keeps the later
        // division valid.
        m_spacingUnit = wide > plain ? (wide - plain) / probe.size() / 100 : 1.0;
        return m_spacingUnit;
    }

    // Also stores the two laid texts in m_headers, which paint() looks up by section index, so it
    // must run once per section and in order. The distances summed here are repeated in paint();
    // change both together or the body will not meet the header.
    double headerHeight(const Section& section)
    {
        // Measured once per section, for the body's top on each of its pages.
        const QFont label = fontFor(18, true);
        const QFont sub = fontFor(10, false);
        const int a = layOut(section.label, label, hex("0EA5E9"), m_contentWidth, 0);
        const int b = layOut(section.subtitle, sub, hex("475569"), m_contentWidth, 0);
        m_headers.push_back({a, b});
        return height(a) + dev(2) + height(b) + dev(8) + dev(1) + dev(12);
    }

    // Taken from the last line's bottom, so line spacing added after that line does not count.
    double height(int laid) const
    {
        const QTextLayout& layout = *m_laid[size_t(laid)].layout;
        if (layout.lineCount() == 0)
            return 0;
        const QTextLine last = layout.lineAt(layout.lineCount() - 1);
        return last.y() + last.height();
    }

    // Moves m_y down the page block by block and records where each line lands; nothing is drawn.
    // A section opens its page before its blocks are looked at, so one with an empty body still
    // gets a page with header and footer.
    void run(const QList<Section>& sections)
    {
        const QFont footer = fontFor(9, false);
        // Includes 12 points of air above the footer text, which paint() takes off again.
        m_footerHeight = QFontMetricsF(QFont(footer, &m_device)).height() + dev(12);
        const double bottom = m_pageHeight - dev(kMarginPt) - m_footerHeight;
        for (int s = 0; s < sections.size(); ++s) {
            const Section& section = sections[s];
            const double top = dev(kMarginPt) + headerHeight(section);
            const auto newPage = [&] {
                // A page exists simply as an entry here, holding the index of its section.
                m_pageSections.push_back(s);
                m_y = top;
                m_pageEmpty = true;
            };
            newPage();
            for (const Block& block : section.body) {
                // A gap never opens a page's content: it is dropped on an empty page, and one that
                // does not fit turns the page and is used up by that.
                if (block.gapPt > 0) {
                    if (!m_pageEmpty && m_y + dev(block.gapPt) > bottom)
                        newPage();
                    else if (!m_pageEmpty)
                        m_y += dev(block.gapPt);
                    continue;
                }
                if (!m_pageEmpty)
                    m_y += dev(block.spaceAbovePt);
                const double indent = dev(block.indentPt);
                const int laid = layOut(block.text, fontFor(block.sizePt, block.bold), block.color,
                    m_contentWidth - indent, dev(block.lineSpacingPt), dev(block.letterSpacingPt));
                const QTextLayout& layout = *m_laid[size_t(laid)].layout;
                double offset = 0; // where this block's lines start on the current page
                bool first = true;
                for (int i = 0; i < layout.lineCount(); ++i) {
                    const QTextLine line = layout.lineAt(i);
                    // line.y() counts from the start of the block, and offset removes the part
                    // left on earlier pages. If the line at y 400 moves to a new page, offset
                    // becomes 400 and the line at 600 lands 200 below the top.
                    double lineTop = m_y + line.y() - offset;
                    // A line that does not fit goes to the next page; a page that holds nothing
                    // yet takes it whatever its height, so the layout always moves on.
                    if (lineTop + line.height() > bottom && !(m_pageEmpty && first)) {
                        newPage();
                        offset = line.y();
                        lineTop = m_y;
                    }
                    // The line's y is subtracted because draw adds it back: a line at y 400 placed
                    // at the page's top gets the origin top - 400.
                    m_placed.push_back({int(m_pageSections.size()) - 1, laid, i,
                        QPointF(dev(kMarginPt) + indent, lineTop - line.y())});
                    m_pageEmpty = false;
                    first = false;
                    m_blockBottom = lineTop + line.height();
                }
                if (layout.lineCount() > 0)
                    m_y = m_blockBottom;
                m_y += dev(block.spaceBelowPt);
            }
        }
    }

    // Needs a finished run() and a painter active on the same writer. Lines were recorded in page
    // order, so one cursor passes over them once.
    void paint(QPainter& painter)
    {
        const int pages = int(m_pageSections.size());
        const QFont footer = QFont(fontFor(9, false), &m_device);
        size_t next = 0;
        for (int page = 0; page < pages; ++page) {
            // The first page is already open when the painter begins; only later ones are asked
            // for.
            if (page > 0 && !m_device.newPage())
                throw std::runtime_error("the PDF could not take another page");
            const int s = m_pageSections[size_t(page)];
            const auto [labelLaid, subtitleLaid] = m_headers[size_t(s)];
            double y = dev(kMarginPt);
            draw(painter, labelLaid, QPointF(dev(kMarginPt), y));
            y += height(labelLaid) + dev(2);
            draw(painter, subtitleLaid, QPointF(dev(kMarginPt), y));
            y += height(subtitleLaid) + dev(8);
            painter.fillRect(QRectF(dev(kMarginPt), y, m_contentWidth, dev(1)), hex("E2E8F0"));

            while (next < m_placed.size() && m_placed[next].page == page) {
                const PlacedLine& placed = m_placed[next++];
                const Laid& laid = m_laid[size_t(placed.laid)];
                painter.setPen(laid.color);
                laid.layout->lineAt(placed.line).draw(&painter, placed.position);
            }

            painter.setFont(footer);
            painter.setPen(hex("94A3B8"));
            const QRectF footerBox(dev(kMarginPt),
                m_pageHeight - dev(kMarginPt) - m_footerHeight + dev(12), m_contentWidth,
                m_footerHeight - dev(12));
            painter.drawText(footerBox, Qt::AlignRight | Qt::AlignTop,
                QStringLiteral("Page %1 / %2").arg(page + 1).arg(pages));
        }
    }

private:
    void draw(QPainter& painter, int laid, QPointF at)
    {
        const Laid& l = m_laid[size_t(laid)];
        painter.setPen(l.color);
        for (int i = 0; i < l.layout->lineCount(); ++i)
            l.layout->lineAt(i).draw(&painter, at);
    }

    QPdfWriter& m_device;
    double m_pageWidth = 0;
    double m_pageHeight = 0;
    double m_contentWidth = 0;
    double m_footerHeight = 0;
    double m_y = 0;
    double m_blockBottom = 0;
    double m_spacingUnit = 0;
    bool m_pageEmpty = true;
    std::vector<Laid> m_laid;
    std::vector<PlacedLine> m_placed;
    // By section index: the label's and the subtitle's places in m_laid.
    std::vector<std::pair<int, int>> m_headers;
    std::vector<int> m_pageSections;
};

} // namespace

// Sizes and spaces per kind, in points. Spaces of neighbours add up: a heading after body text
// stands 1 + 14 = 15 points below it. A kind that returns no text block ends as the gap.
Block lineBlock(const studio_outline::Line& line)
{
    switch (line.kind) {
    case K::docTitle:
        return textBlock(line.text, 16, true, "0F172A", 0, 2, line.indent);
    case K::heading:
        return textBlock(line.text, 13, true, "0F172A", 14, 4, line.indent);
    case K::label:
        return textBlock(line.text, 9.5, true, "334155", 8, 1, line.indent, 0, 0.4);
    case K::body:
        return textBlock(line.text, 11, false, "111827", 2, 1, line.indent, 2);
    case K::bodyBold:
        return textBlock(line.text, 11, true, "111827", 6, 1, line.indent);
    case K::verseRef:
        return textBlock(line.text, 10.5, true, "0284C7", 3, 0, line.indent);
    case K::verseText:
        return textBlock(line.text, 10.5, false, "334155", 1, 2, line.indent, 2);
    case K::gap:
        break;
    }
    Block gap;
    gap.gapPt = 6;
    return gap;
}

// The disclaimer comes first when there is one. Panels with an outline then take its lines; the
// others fall through to a caption and a text per item.
QList<Block> bodyFor(StudioPanel panel, const StudioGeneration& generation)
{
    QList<Block> blocks;
    // What the reader is given says how it was made, as the screen does.
    if (const QString note = studio_outline::disclaimer(panel, generation); !note.isEmpty())
        blocks.append(textBlock(note, 9, false, "475569", 0, 10, 0, 1.5));
    if (const auto lines = studio_outline::outlineLines(panel, generation)) {
        for (const studio_outline::Line& line : *lines)
            blocks.append(lineBlock(line));
        return blocks;
    }
    for (const StudioContentItem& item : generation.items) {
        blocks.append(textBlock(
            studio_outline::kindLabel(item.kind).toUpper(), 9.5, true, "334155", 0, 2, 0, 0, 0.4));
        blocks.append(textBlock(studio_outline::itemText(item), 11, false, "111827", 0, 8, 0, 2));
    }
    return blocks;
}

QByteArray build(const QList<Section>& sections, const QString& title)
{
    QByteArray bytes;
    {
        // The inner scope ends painter, paginator, writer and buffer, in that order, before the
        // bytes are looked at.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        writer.setResolution(kResolution);
        writer.setTitle(title);
        writer.setCreator(QStringLiteral("Orlinde"));
        // With zero margins the painter's origin is the corner of the paper, as the paginator's
        // positions assume.
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
            QMarginsF(0, 0, 0, 0), QPageLayout::Point));

        Paginator paginator(writer);
        paginator.run(sections);
        QPainter painter;
        if (!painter.begin(&writer))
            throw std::runtime_error("the PDF could not be started");
        paginator.paint(painter);
        if (!painter.end())
            throw std::runtime_error("the PDF could not be finished");
    }
    if (bytes.isEmpty())
        throw std::runtime_error("the PDF came out empty");
    return bytes;
}

} // namespace studio_pdf
