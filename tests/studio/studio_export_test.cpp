/*
 * Exports hand-built studio generations to DOCX and PDF files in a temporary folder, then reads
 * the files back and compares their text with what the outline functions give for the same
 * generation. DOCX files are opened with minizip and QXmlStreamReader, PDF files with poppler's
 * pdfinfo and pdftotext; where those tools are absent, the checks that need them are left out. The
 * service reads the fixture's two folder strings through lambdas, so a test redirects a save by
 * changing them before the call. A fake clock fixes the date in the file names.
 */
#include "features/studio/models/studio_text.h"
#include "features/studio/services/studio_docx.h"
#include "features/studio/services/studio_export_service.h"
#include "features/studio/services/studio_outline.h"
#include "support/fake_clock.h"
#include "support/file_modes.h"
#include "support/task_runner.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <unzip.h>

using namespace studio_outline;

namespace {

// Arguments follow the order of the item's fields. Passing {} for the group kind or the index
// leaves that optional empty, which is how items outside a group are made.
StudioContentItem groupedItem(const QString& kind, std::optional<QString> groupKind,
    std::optional<int> index, const QString& text, std::optional<QString> ref = std::nullopt)
{
    return StudioContentItem {kind, std::move(groupKind), index, text, std::move(ref)};
}

const QString kGreek = QStringLiteral("Χάρις ὑμῖν καὶ εἰρήνη");
// Its vowel points are combining marks, so it proves byte-exact UTF-8 in the DOCX. Tests that
// compare text extracted from a PDF pass kPlainHebrew instead.
const QString kHebrew = QStringLiteral("בְּרֵאשִׁית בָּרָא אֱלֹהִים");
// Without points: text extraction takes combining marks apart, the PDF does not.
const QString kPlainHebrew = QStringLiteral("בראשית ברא אלהים");
const QString kCurly = QStringLiteral("“Grace” isn’t earned");

// Greek, curly quotes and a line of Hebrew alone.
StudioGeneration summary(const QString& hebrew = kHebrew)
{
    // The title holds characters that XML must escape. Items with the same index belong to one
    // point: point 1 has a main, a sub and a sub-sub item, so the outline reaches three levels of
    // indent, and point 2 shows that the numbering goes on.
    return StudioGeneration {"summary", "complete",
        {
            groupedItem("title", {}, {}, "Grace & <truth>"),
            groupedItem("key_scripture", {}, {}, hebrew, "Genesis 1:1"),
            groupedItem("summary", {}, {}, kCurly),
            groupedItem("main_point", "point", 1, kGreek),
            groupedItem("sub_point", "point", 1, "Sub with a ref", "Romans 5:1"),
            groupedItem("sub_sub_point", "point", 1, "Deepest indent"),
            groupedItem("main_point", "point", 2, "Second point"),
        }};
}

// Numbers start at 1, so quotes(2) holds "Quote number 1 about grace and peace" and the same with
// 2. quotes(0) gives a complete generation without items.
StudioGeneration quotes(int count, const QString& prefix = "Quote")
{
    StudioGeneration g {"quotes", "complete", {}};
    for (int i = 0; i < count; ++i)
        g.items.append(groupedItem("quote", {}, {},
            QStringLiteral("%1 number %2 about grace and peace").arg(prefix).arg(i + 1)));
    return g;
}

// One member of an archive with its data already inflated. The method is the zip compression code,
// -1 until it is read.
struct Entry {
    QString name;
    int method = -1;
    QByteArray data;
};

// Keeps the archive's own order, which callers rely on when they take the main document as entry
// 3. A file that can't be opened gives an empty list, on which value(3) yields an Entry with empty
// data.
QList<Entry> unzipped(const QString& path)
{
    QList<Entry> entries;
    unzFile zip = unzOpen64(QFile::encodeName(path).constData());
    if (!zip)
        return entries;
    for (int more = unzGoToFirstFile(zip); more == UNZ_OK; more = unzGoToNextFile(zip)) {
        unz_file_info64 info {};
        // minizip adds the closing zero only when the name is shorter than the buffer, so member
        // names must stay under 512 bytes.
        char name[512] = {};
        unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
        Entry entry {QString::fromUtf8(name), int(info.compression_method), {}};
        // The buffer gets its full inflated size first, so that a single read can fetch the whole
        // member.
        entry.data.resize(qsizetype(info.uncompressed_size));
        unzOpenCurrentFile(zip);
        unzReadCurrentFile(zip, entry.data.data(), unsigned(entry.data.size()));
        unzCloseCurrentFile(zip);
        entries.append(entry);
    }
    unzClose(zip);
    return entries;
}

// Every w:t text of a part, and whether the part parsed as XML.
QStringList runTexts(const QByteArray& xml, bool* wellFormed = nullptr)
{
    QStringList texts;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        // An empty w:t still adds an empty string, which keeps the list in step with outline lines
        // that have no text. readElementText leaves the reader on the closing tag, so the loop
        // goes on right after it.
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.qualifiedName() == u"w:t")
            texts.append(reader.readElementText());
    }
    // atEnd() also turns true at the first error, so this is asked after the loop; on an error the
    // list holds just the texts read before it.
    if (wellFormed)
        *wellFormed = !reader.hasError();
    return texts;
}

// Starts the program without a shell and waits at most 60 seconds. Only standard output is
// returned, so a program that could not start looks the same as one that printed nothing.
QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Both tools must be found. PDF tests ask this before they call run(), where a missing tool would
// merely show as empty output.
bool havePoppler()
{
    return !QStandardPaths::findExecutable("pdftotext").isEmpty()
        && !QStandardPaths::findExecutable("pdfinfo").isEmpty();
}

class StudioExportTest : public ::testing::Test {
protected:
    // The lambdas capture this and read the strings at each call, not at construction. That is why
    // a test can clear or change a folder after the service exists.
    StudioExportTest()
        : service({[this] { return std::optional<QString>(downloads); },
                      [this] { return std::optional<QString>(documents); }},
            clock)
    {
        // Local time; file names show this day as 20250105.
        clock.setWallMs(QDateTime(QDate(2025, 1, 5), QTime(10, 0)).toMSecsSinceEpoch());
    }

    // The order of these members matters: the paths are derived from temp, and the service is
    // handed the clock, so each must be built before its user. Neither folder is created here, so
    // a save that succeeds has made its own. temp deletes its content when the test ends.
    QTemporaryDir temp;
    QString downloads = temp.filePath("Downloads");
    QString documents = temp.filePath("Documents");
    FakeClock clock;
    StudioExportService service;
};

} // namespace

TEST_F(StudioExportTest, NamesFilesByDateAndNeverReplacesOne)
{
    // fileName takes the slug first, while saveFile below takes it last, after the bytes, the
    // extension and the panel part.
    EXPECT_EQ(StudioExportService::fileName("sunday-service", "devotional", "pdf", clock.wallMs()),
        "orlinde-studio-sunday-service-devotional-20250105.pdf");
    const QString first = service.saveFile("first", "docx", "all", "s");
    EXPECT_EQ(first, QDir(downloads).filePath("orlinde-studio-s-all-20250105.docx"));
    // The plain name is taken now, so a counter goes in front of the extension, starting at 2 for
    // the second file.
    const QString second = service.saveFile("second", "docx", "all", "s");
    EXPECT_EQ(second, QDir(downloads).filePath("orlinde-studio-s-all-20250105 (2).docx"));
    EXPECT_EQ(service.saveFile("third", "docx", "all", "s"),
        QDir(downloads).filePath("orlinde-studio-s-all-20250105 (3).docx"));
    QFile kept(first);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "first");

    // Two real exports on one day: two files, the first as it was.
    const QString a = runTask(service.exportWordPanel(summary(), StudioPanel::summary, {}, "s"));
    QFile aFile(a);
    ASSERT_TRUE(aFile.open(QIODevice::ReadOnly));
    const QByteArray aBytes = aFile.readAll();
    aFile.close();
    // Different content under the same panel, slug and date: both exports want one name, and an
    // overwrite would show as changed bytes in the first file.
    const QString b = runTask(service.exportWordPanel(quotes(2), StudioPanel::summary, {}, "s"));
    EXPECT_NE(a, b);
    // Opened again so that the bytes come from the disk as they are after the second export.
    ASSERT_TRUE(aFile.open(QIODevice::ReadOnly));
    EXPECT_EQ(aFile.readAll(), aBytes);
}

TEST_F(StudioExportTest, FallsBackToDocumentsAndReportsWhatCannotBeSaved)
{
    // The lambda still returns a value here, but an empty path counts as no folder, and the
    // documents folder takes the save.
    downloads.clear();
    EXPECT_TRUE(service.saveFile("x", "pdf", "quotes", "s").startsWith(documents));
    documents.clear();
    EXPECT_THROW(service.saveFile("x", "pdf", "quotes", "s"), StudioExportException);

    // A folder that cannot be made (its parent is a file).
    QFile blocker(temp.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // documents is still empty from the step above, so there is no second folder that could take
    // the save.
    downloads = temp.filePath("file/Downloads");
    EXPECT_THROW(service.saveFile("x", "pdf", "quotes", "s"), StudioExportException);

    // A read-only folder (root writes anyway, so only checked for other users).
    if (::geteuid() != 0) {
        downloads = temp.filePath("readonly");
        ASSERT_TRUE(QDir().mkpath(downloads));
        ASSERT_TRUE(setFileMode(downloads, 0555));
        EXPECT_THROW(service.saveFile("x", "pdf", "quotes", "s"), StudioExportException);
        // Write permission comes back so that the temporary folder can clear whatever is inside.
        setFileMode(downloads, 0755);
        EXPECT_TRUE(QDir(downloads).isEmpty());
    }
}

TEST_F(StudioExportTest, AWriteThatFailsLeavesNoPartialFile)
{
    // A full disk, as the process's file size limit makes it: the write fails part way.
    rlimit previous {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // Writing past the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored the write returns an error instead, and the service can turn that into its
    // exception.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    // Only the soft limit goes down; the hard limit stays, so an ordinary user may raise the soft
    // one again. The 100,000 bytes below pass 4,096 and stop part way.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The result is kept in a flag so that the expectations run after the limit and the handler
    // are restored. Both apply to the whole process, and test output going to a file would fall
    // under the limit too.
    bool threw = false;
    try {
        service.saveFile(QByteArray(100'000, 'x'), "pdf", "quotes", "s");
    } catch (const StudioExportException&) {
        threw = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_TRUE(threw);
    EXPECT_TRUE(QDir(downloads).entryList(QDir::Files).isEmpty());
}

TEST(StudioDocx, ParagraphsAndEscaping)
{
    using studio_docx::line;
    using studio_docx::paragraph;
    // Indents are written in twentieths of a point, so 14 points become 280. Font sizes are in
    // half points, so 22 means 11 point.
    EXPECT_EQ(line({K::body, "Indented", 14}),
        R"(<w:p><w:pPr><w:ind w:left="280"/></w:pPr><w:r><w:rPr><w:sz w:val="22"/></w:rPr>)"
        R"(<w:t xml:space="preserve">Indented</w:t></w:r></w:p>)");
    // Without an indent the whole w:pPr element is left out, not written with a zero.
    EXPECT_EQ(line({K::body, "Flush", 0}),
        R"(<w:p><w:r><w:rPr><w:sz w:val="22"/></w:rPr><w:t xml:space="preserve">Flush</w:t></w:r></w:p>)");
    // A label drops its indent: 28 is passed in and no w:ind comes out.
    EXPECT_EQ(line({K::label, "KEY VERSE", 28}),
        R"(<w:p><w:r><w:rPr><w:b/><w:color w:val="334155"/><w:sz w:val="19"/></w:rPr>)"
        R"(<w:t xml:space="preserve">KEY VERSE</w:t></w:r></w:p>)");
    // A gap ignores its indent too, but keeps an empty run with a font size, which gives the blank
    // paragraph its height.
    EXPECT_EQ(line({K::gap, "", 14}),
        R"(<w:p><w:r><w:rPr><w:sz w:val="20"/></w:rPr><w:t xml:space="preserve"></w:t></w:r></w:p>)");
    // 28.4 points times 20 is 568. Rounding to whole points before multiplying would give 560.
    EXPECT_EQ(line({K::verseRef, "John 3:16 KJV", 28.4}),
        R"(<w:p><w:pPr><w:ind w:left="568"/></w:pPr><w:r><w:rPr><w:b/><w:color w:val="0284C7"/>)"
        R"(<w:sz w:val="21"/></w:rPr><w:t xml:space="preserve">John 3:16 KJV</w:t></w:r></w:p>)");
    // Even without items the section has its heading, and the ampersand in the panel's title is
    // escaped.
    EXPECT_TRUE(studio_docx::sectionForPanel(StudioPanel::quotes, quotes(0))
                    .contains(">Quotes &amp; Application</w:t>"));
    // Double quotes and line breaks pass through unchanged, since the text goes into element
    // content and not into an attribute.
    EXPECT_EQ(studio_docx::escapeText("a < b & \"c\"\n>"), "a &lt; b &amp; \"c\"\n&gt;");
    // What XML 1.0 cannot hold is dropped; pairs beyond the BMP stay.
    const QString bad = QStringLiteral("a\x01\x1f\tb\r") + QChar(0xFFFE) + QChar(0xFFFF)
        + QChar(0xD800) + "c" + QChar(0xDC00) + "😀";
    // Tab and carriage return are legal and stay. U+D800 is followed by c and U+DC00 by the first
    // half of the emoji, so neither forms a pair and both go, while the emoji's own pair is kept.
    EXPECT_EQ(studio_docx::escapeText(bad), "a\tb\rc😀");
}

TEST_F(StudioExportTest, WordDocumentReadsBackAsItsOutline)
{
    StudioGeneration g = summary();
    // Two control characters and a lone high surrogate must vanish from the document, and the word
    // of 100,000 letters must come through whole.
    g.items.append(groupedItem("main_point", "point", 3,
        QStringLiteral("ctl\x01\x02 lone") + QChar(0xD83D) + " end " + QString(100'000, 'w')));
    const QString path
        = runTask(service.exportWordPanel(g, StudioPanel::summary, "Sermon: Sun 5 Jan 2025", "s"));
    EXPECT_TRUE(path.endsWith("orlinde-studio-s-summary-20250105.docx"));
    const QList<Entry> entries = unzipped(path);
    ASSERT_EQ(entries.size(), 4);
    const QStringList names {
        "[Content_Types].xml", "_rels/.rels", "word/_rels/document.xml.rels", "word/document.xml"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(entries[i].name, names[i]);
        EXPECT_EQ(entries[i].method, Z_DEFLATED) << names[i].toStdString();
        EXPECT_TRUE(entries[i].data.startsWith(
            R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"));
        bool wellFormed = false;
        // Called just for the parse result; the texts are not needed here.
        runTexts(entries[i].data, &wellFormed);
        EXPECT_TRUE(wellFormed) << names[i].toStdString();
    }
    // The document opens with the panel's title joined to the given one, then the section heading
    // and the disclaimer. After that comes one run for each outline line, blank ones included.
    QStringList expected {
        "Summary — Sermon: Sun 5 Jan 2025", "Summary", disclaimer(StudioPanel::summary, g)};
    for (const Line& line : summaryLines(g))
        expected.append(line.text);
    // The outline still holds the raw text, so the last line is replaced by what is left after
    // escaping: the control characters and the surrogate are gone, the spaces around them remain.
    expected.last() = QStringLiteral("3. ctl lone end ") + QString(100'000, 'w');
    EXPECT_EQ(runTexts(entries[3].data), expected);
    // Byte-exact UTF-8 of Greek, Hebrew and curly quotes.
    for (const QString& text : {kGreek, kHebrew, kCurly})
        EXPECT_TRUE(entries[3].data.contains(text.toUtf8())) << text.toStdString();
    EXPECT_TRUE(entries[3].data.contains("Grace &amp; &lt;truth&gt;"));
    EXPECT_TRUE(entries[1].data.contains(R"(Id="rId1")"));
}

TEST_F(StudioExportTest, WordExportOfAllPanelsRendersUnknownSlugsFlat)
{
    StudioGeneration mystery = quotes(1, "Mystery");
    // Neither the slug nor the item kind set here is one the export knows.
    mystery.panel = "sermon_notes";
    mystery.items[0].kind = "odd_kind";
    const QString path = runTask(
        service.exportWordAll({summary(), mystery, quotes(1)}, std::nullopt, "sunday-service"));
    EXPECT_TRUE(path.endsWith("orlinde-studio-sunday-service-all-20250105.docx"));
    const QStringList texts = runTexts(unzipped(path).value(3).data);
    ASSERT_GE(texts.size(), 7);
    // Without a title the heading is made from the slug.
    EXPECT_EQ(texts.first(), "Orlinde Studio — sunday-service");
    const QString quotesNote = disclaimer(StudioPanel::quotes, quotes(1));
    // Two sections of four texts each, counted from the end so that the summary's length doesn't
    // matter. The unknown panel borrows the heading and the disclaimer of quotes, while its item
    // is labelled with the raw kind.
    EXPECT_EQ(texts.mid(texts.size() - 8),
        (QStringList {"Quotes & Application", quotesNote, "odd_kind",
            "Mystery number 1 about grace and peace", "Quotes & Application", quotesNote, "Quote",
            "Quote number 1 about grace and peace"}));
}

TEST_F(StudioExportTest, PdfHasA4TheTitleAndTheOutlinesText)
{
    if (!havePoppler())
        GTEST_SKIP() << "poppler-utils is not installed";
    const QString path = runTask(
        service.exportPdfPanel(summary(kPlainHebrew), StudioPanel::summary, "Sermon: Sun", "slug"));
    EXPECT_TRUE(path.endsWith("orlinde-studio-slug-summary-20250105.pdf"));
    const QString info = run("pdfinfo", {path});
    // A4 is about 595.28 by 841.89 points, so the pattern accepts a height of 841 or 842, with or
    // without decimals.
    EXPECT_TRUE(info.contains(
        QRegularExpression("Page size:\\s+595(\\.\\d+)? x 84[12](\\.\\d+)? pts \\(A4\\)")))
        << info.toStdString();
    // The PDF's title property is built from the panel and the slug, not from the title passed to
    // the export.
    EXPECT_TRUE(info.contains(QRegularExpression("Title:\\s+Orlinde Studio: Summary \\(slug\\)")))
        << info.toStdString();
    // The line break in the pattern keeps a count such as 10 or 12 from matching.
    EXPECT_TRUE(info.contains(QRegularExpression("Pages:\\s+1\\n"))) << info.toStdString();

    // Collects the body text alone: the heading, the given title and the page number lines are
    // filtered out, since the outline doesn't contain them.
    QStringList body;
    QString extracted = run("pdftotext", {"-enc", "UTF-8", path, "-"});
    // Right-to-left text comes out wrapped in embedding marks.
    extracted.remove(QRegularExpression(QStringLiteral("[\u202A-\u202E]")));
    for (const QString& line : extracted.split('\n')) {
        const QString text = line.simplified();
        if (text.isEmpty() || text == "Summary" || text == "Sermon: Sun"
            || text.contains(QRegularExpression("^Page \\d+ / \\d+$")))
            continue;
        body.append(text);
    }
    QStringList expected {disclaimer(StudioPanel::summary, summary(kPlainHebrew))};
    for (const Line& line : summaryLines(summary(kPlainHebrew))) {
        if (!line.text.isEmpty())
            expected.append(line.text.simplified());
    }
    // Joined with spaces because a wrapped outline line comes out of pdftotext as several lines;
    // comparing line by line would depend on where the text wraps.
    EXPECT_EQ(
        body.join(QLatin1Char(' ')).toStdString(), expected.join(QLatin1Char(' ')).toStdString());
}

TEST_F(StudioExportTest, PdfNumbersPagesAcrossAnAllExportAndSplitsLongBlocks)
{
    if (!havePoppler())
        GTEST_SKIP() << "poppler-utils is not installed";
    // About 45 rows of a quote fill a page; 120 take three, and one paragraph taller than a
    // page is split over the next ones.
    StudioGeneration longOne = quotes(1);
    // 400 sentences in one paragraph, about 11,600 characters, with no break of its own where a
    // page could end.
    longOne.items[0].text = QStringList(400, "Long paragraph words run on.").join(' ');
    const QString path
        = runTask(service.exportPdfAll({quotes(120), longOne, summary()}, std::nullopt, "slug"));
    const QString info = run("pdfinfo", {path});
    const QRegularExpressionMatch pages = QRegularExpression("Pages:\\s+(\\d+)").match(info);
    ASSERT_TRUE(pages.hasMatch()) << info.toStdString();
    const int count = pages.captured(1).toInt();
    // Three pages of quotes, at least two for the long paragraph and one for the summary make six.
    // It is a lower bound because the exact count depends on the layout.
    EXPECT_GE(count, 6);
    for (int page = 1; page <= count; ++page) {
        const QString text = run("pdftotext",
            {"-enc", "UTF-8", "-f", QString::number(page), "-l", QString::number(page), path, "-"});
        // Each page is extracted alone, so a total that is wrong on just one page is caught as
        // well.
        EXPECT_TRUE(text.contains(QStringLiteral("Page %1 / %2").arg(page).arg(count)))
            << page << ": " << text.left(200).toStdString();
        EXPECT_TRUE(text.contains("slug")) << page; // the header's second line
    }
    // Each section starts on a page of its own: the last page is the summary's alone.
    const QString last = run("pdftotext",
        {"-enc", "UTF-8", "-f", QString::number(count), "-l", QString::number(count), path, "-"});
    EXPECT_TRUE(last.contains("Main points"));
    EXPECT_FALSE(last.contains("Long paragraph"));
    EXPECT_FALSE(last.contains("QUOTE"));
    const QString all = run("pdftotext", {"-enc", "UTF-8", path, "-"}).simplified();
    // simplified() joins sentences that were wrapped over two lines. A piece lost or repeated when
    // the paragraph is split would change the count.
    EXPECT_EQ(all.count("Long paragraph words run on."), 400);
    // 120 short quotes and the long one. The search is case-sensitive, so it counts the labels in
    // capitals and not "Quote number" in the texts.
    EXPECT_EQ(all.count("QUOTE"), 121);
}

TEST_F(StudioExportTest, PdfIndentsAreInPoints)
{
    if (!havePoppler())
        GTEST_SKIP() << "poppler-utils is not installed";
    StudioGeneration g {"summary", "complete",
        {groupedItem("main_point", "point", 1, "Flushword"),
            groupedItem("sub_point", "point", 1, "Subword"),
            groupedItem("sub_sub_point", "point", 1, "Deepword")}};
    const QString path = runTask(service.exportPdfPanel(g, StudioPanel::summary, {}, "s"));
    const QString html = temp.filePath("bbox.html");
    // With -bbox the tool writes the position of each word, in points, to the given file instead
    // of plain text.
    run("pdftotext", {"-bbox", path, html});
    QFile file(html);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString boxes = QString::fromUtf8(file.readAll());
    // The word goes into a pattern, so a dot in it must be escaped by the caller. A word that
    // isn't found gives -1, which fails the checks below.
    const auto xMin = [&](const QString& word) {
        const QRegularExpressionMatch m
            = QRegularExpression(QStringLiteral("xMin=\"([0-9.]+)\"[^>]*>%1<").arg(word))
                  .match(boxes);
        return m.hasMatch() ? m.captured(1).toDouble() : -1.0;
    };
    // The marks "1.", "a." and "i." start their lines, so their left edges show the indents of the
    // three levels.
    const double flush = xMin("1\\.");
    ASSERT_GT(flush, 0) << boxes.toStdString();
    EXPECT_NEAR(flush, 40, 1.0);
    // Measured from the flush line, so the 40 point margin drops out and 14 and 28 are the bare
    // indents.
    EXPECT_NEAR(xMin("a\\.") - flush, 14, 0.5);
    EXPECT_NEAR(xMin("i\\.") - flush, 28, 0.5);
}

TEST_F(StudioExportTest, OddTextStillGivesAReadableDocumentAndAPagedPdf)
{
    // With the control characters, the lone surrogate and U+FFFF removed, "ctl end " is left, with
    // its trailing space.
    const QString odd = QStringLiteral("ctl\x01\x02\x1b end ") + QChar(0xD800) + QChar(0xFFFF);
    StudioGeneration devotional {"devotional", "complete",
        {
            groupedItem("title", "day", {}, odd),
            groupedItem("reflection", "day", {}, QString(100'000, 'w')), // one word, 100 kB
            groupedItem("reflection", "day", 2, QStringList(15'000, "words").join(' ')),
            groupedItem("unheard_of", "day", 2, "no line"),
        }};
    StudioGeneration flat = quotes(1);
    flat.items[0].kind = "unheard_of";
    flat.items[0].text = odd;

    const QString docx = runTask(service.exportWordAll({devotional, flat}, {}, "s"));
    bool wellFormed = false;
    const QStringList texts = runTexts(unzipped(docx).value(3).data, &wellFormed);
    EXPECT_TRUE(wellFormed);
    EXPECT_TRUE(texts.contains("Day 0: ctl end ")); // a key without a number counts as 0
    EXPECT_TRUE(texts.contains("unheard_of"));

    const QString pdf = runTask(service.exportPdfAll({devotional, flat}, {}, "s"));
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The opening mark and the end mark show a file written to its end, which can be checked
    // without poppler.
    EXPECT_TRUE(bytes.startsWith("%PDF-"));
    EXPECT_TRUE(bytes.trimmed().endsWith("%%EOF"));
    // A plain return and not a skip, as the DOCX checks above have already run.
    if (!havePoppler())
        return;
    const QRegularExpressionMatch pages
        = QRegularExpression("Pages:\\s+(\\d+)").match(run("pdfinfo", {pdf}));
    ASSERT_TRUE(pages.hasMatch());
    EXPECT_GT(pages.captured(1).toInt(), 3); // the long texts went on over several pages
    // The disclaimers may contain "words" themselves, so their share is added to the 15,000 of the
    // reflection.
    const qsizetype inNotes = disclaimer(StudioPanel::devotional, devotional).count("words")
        + disclaimer(StudioPanel::quotes, flat).count("words");
    // Fails when a page split drops a word or prints one twice.
    EXPECT_EQ(run("pdftotext", {"-enc", "UTF-8", pdf, "-"}).count("words"), 15'000 + inNotes);
}

// A document given to people who never saw the screen says how its material was made, in the
// words of the studio's cards, in every export: each tab alone and all at once, PDF and DOCX.
TEST_F(StudioExportTest, EveryExportSaysHowItsMaterialWasMade)
{
    const StudioGeneration generations[] = {
        quotes(2),
        {"application", "complete", {groupedItem("application", {}, {}, "Pray for one another.")}},
        {"devotional", "complete",
            {groupedItem("title", "day", 1, "Grace"),
                groupedItem("passage", "day", 1, "Grace is a gift.")}},
        summary(kPlainHebrew),
        {"bible_study", "complete",
            {groupedItem("title", {}, {}, "Grace"),
                groupedItem("aim", {}, {}, "To see what the message teaches about grace.")}},
    };
    // Removes the marks around right-to-left text and joins wrapped lines, so that a note can be
    // searched for as one string.
    const auto plain = [](QString text) {
        text.remove(QRegularExpression(QStringLiteral("[\u202A-\u202E]")));
        return text.simplified();
    };
    QList<StudioGeneration> all;
    for (const StudioGeneration& generation : generations) {
        const StudioPanel panel = *StudioPanel::fromSlug(generation.panel);
        SCOPED_TRACE(generation.panel.toStdString());
        all.append(generation);
        // Two functions share this name: the one in StudioText takes the panel and gives the
        // wording in parts, while the outline's also takes the generation and gives the finished
        // note.
        const StudioText::Disclaimer words = StudioText::disclaimer(panel);
        // The screen's own sentence on how it was made.
        ASSERT_TRUE(words.screen().startsWith(words.made));
        const QString note = disclaimer(panel, generation);
        EXPECT_TRUE(note.startsWith("Disclaimer: " + words.made)) << note.toStdString();
        EXPECT_TRUE(note.contains("misheard")) << note.toStdString();

        // The quotes tab shows (and exports) the application points too.
        const StudioPanel tab
            = panel == StudioPanel::application ? StudioPanel(StudioPanel::quotes) : panel;
        // The note looked for belongs to the generation's own panel, so application points
        // exported under the quotes tab must keep the application wording.
        const QString docx = runTask(service.exportWordPanel(generation, tab, {}, "s"));
        EXPECT_TRUE(runTexts(unzipped(docx).value(3).data).contains(note));
        if (havePoppler()) {
            const QString pdf = runTask(service.exportPdfPanel(generation, tab, {}, "s"));
            EXPECT_TRUE(plain(run("pdftotext", {"-enc", "UTF-8", pdf, "-"})).contains(note));
        }
    }
    const QStringList docxAll
        = runTexts(unzipped(runTask(service.exportWordAll(all, {}, "s"))).value(3).data);
    QString pdfAll;
    if (havePoppler())
        pdfAll = plain(
            run("pdftotext", {"-enc", "UTF-8", runTask(service.exportPdfAll(all, {}, "s")), "-"}));
    // A count of exactly 1 catches both a missing and a repeated note. It relies on the notes
    // being different: two panels with the same wording would count 2.
    for (const StudioGeneration& generation : all) {
        const QString note = disclaimer(*StudioPanel::fromSlug(generation.panel), generation);
        EXPECT_EQ(docxAll.count(note), 1) << generation.panel.toStdString();
        if (havePoppler()) {
            EXPECT_EQ(pdfAll.count(note), 1) << generation.panel.toStdString();
        }
    }
    // A generation without items has nothing to say it of.
    EXPECT_TRUE(disclaimer(StudioPanel::quotes, quotes(0)).isEmpty());
}
