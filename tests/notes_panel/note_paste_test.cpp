/*
 * Sends paste shortcuts to a RichTextEditorBody and checks the delta that its controller holds
 * afterwards. The set-up gives the editor one italic line, and puts display settings and a copied
 * verse into the container the editor reads from. A test then fills the application's clipboard,
 * places the cursor and presses the keys. The outcome depends on both sides: clipboard text equal
 * to the remembered verse is pasted with the output styles, other text is pasted plain, HTML is
 * filtered, and Ctrl+Shift+V inserts unformatted text.
 */
#include "core/providers/copied_verse_provider.h"
#include "features/display_settings/providers/display_settings_notifier.h"
#include "features/notes/widgets/rich_text_editor_body.h"
#include "notes_panel_fixture.h"
#include "platform/richtext/delta_document.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QTest>
#include <QTextCursor>

class NotePasteTest : public NotesPanelTest {
protected:
    void SetUp() override
    {
        // The base class puts its provider overrides into the container, so it runs before the
        // editor is built over that container.
        NotesPanelTest::SetUp();
        editor = std::make_unique<RichTextEditorBody>(container);
        controller = std::make_unique<richtext::DocumentController>(
            richtext::DeltaDocument::fromJson(deltaOps(
                R"([{"insert":"Hello world","attributes":{"italic":true}},{"insert":"\n"}])")));
        editor->setController(controller.get());
        editor->resize(500, 300);
        editor->show();
        DisplaySettings settings;
        // Colours are written as alpha, red, green, blue. The opaque 0xFFFFFFFF appears in the
        // pasted delta as "#ffffff", without the alpha part. Weight 700 turns into the bold
        // attribute, while 400 and left alignment leave no attribute at all.
        settings.reference.color = 0xFFFFFFFF;
        settings.reference.fontWeight = 700;
        settings.reference.textAlign = TextAlign::center;
        settings.reference.italic = false;
        settings.reference.underline = false;
        settings.verse.color = 0xFFCCCCCC;
        settings.verse.fontWeight = 400;
        settings.verse.textAlign = TextAlign::left;
        settings.verse.italic = false;
        settings.verse.underline = false;
        // With this on, the bracketed word of the verse is pasted in italics and without its
        // brackets.
        settings.showKjvItalics = true;
        container.read(displaySettingsNotifierProvider).applyRemote(settings);
        // The clipboard text has an em dash and no brackets, while the separate verse text keeps
        // "[so]", so the formatted paste can mark a word that the plain text cannot.
        verse
            = CopiedVerse {"John 3:16 \u2014 For God so loved", "John 3:16", "For God [so] loved"};
        container.read(copiedVerseProvider).set(verse);
    }

    // textCursor returns a copy, so the moved cursor has to be set back on the editor to take
    // effect.
    void placeCursor(int position)
    {
        QTextCursor cursor = editor->textCursor();
        cursor.setPosition(position);
        editor->setTextCursor(cursor);
    }
    QString document() const { return compact(controller->document().toJson()); }

    std::unique_ptr<RichTextEditorBody> editor;
    std::unique_ptr<richtext::DocumentController> controller;
    CopiedVerse verse;
};

TEST_F(NotePasteTest, ACopiedVerseContinuesTheLineInTheOutputStyles)
{
    QGuiApplication::clipboard()->setText(verse.clipText);
    // Between "Hello" and " world", so the test shows what happens to the text on both sides of
    // the verse.
    placeCursor(5);
    QTest::keyClick(editor.get(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(document(),
        compact(deltaOps(
            R"([{"insert":"Hello","attributes":{"italic":true}},)"
            R"({"insert":"John 3:16","attributes":{"bold":true,"color":"#ffffff"}},)"
            R"({"insert":"\n","attributes":{"align":"center"}},)"
            R"({"insert":"For God ","attributes":{"color":"#cccccc"}},)"
            R"({"insert":"so","attributes":{"color":"#cccccc","italic":true}},)"
            R"({"insert":" loved","attributes":{"color":"#cccccc"}},)"
            R"({"insert":"\n"},{"insert":" world","attributes":{"italic":true}},{"insert":"\n"}])")));
    // The reference has 9 characters and the verse without brackets 16, each followed by a line
    // end: 5 + 9 + 1 + 16 + 1 = 32, the start of " world".
    EXPECT_EQ(editor->textCursor().position(), 5 + 9 + 1 + 16 + 1);

    // Pasting does not use the verse up: the same clipboard pastes it formatted again.
    const int before = controller->document().length();
    QTest::keyClick(editor.get(), Qt::Key_V, Qt::ControlModifier);
    // The second paste adds the same 9 + 1 + 16 + 1 = 27 characters. The plain clipboard text
    // would add 28.
    EXPECT_EQ(controller->document().length(), before + 27);
}

TEST_F(NotePasteTest, AChangedClipboardOrCtrlShiftVPastesPlainText)
{
    // The verse's own clipboard text, pasted without formatting, takes the text it lands in.
    QGuiApplication::clipboard()->setText(verse.clipText);
    placeCursor(5);
    QTest::keyClick(editor.get(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(document(),
        compact(deltaOps(R"([{"insert":"Hello)"
                         "John 3:16 \u2014 For God so loved"
                         R"( world","attributes":{"italic":true}},{"insert":"\n"}])")));
    // The em dash is a single UTF-16 unit, so the text counts 9 + 3 + 16 = 28 and the cursor ends
    // at 33.
    EXPECT_EQ(editor->textCursor().position(), 5 + int(verse.clipText.size()));

    // Another text on the clipboard is pasted the usual way, lines and all.
    QGuiApplication::clipboard()->setText(QStringLiteral("a\r\nb"));
    placeCursor(0);
    QTest::keyClick(editor.get(), Qt::Key_V, Qt::ControlModifier);
    // The pair "\r\n" must become one line end; a carriage return left in the text would break
    // this prefix.
    EXPECT_TRUE(controller->document().plainText().startsWith("a\nbHello"));
}

TEST_F(NotePasteTest, RichClipboardContentKeepsOnlyWhatTheTableKnows)
{
    // The clipboard takes ownership of the object in setMimeData, so it is not deleted here.
    auto* mime = new QMimeData;
    mime->setHtml(QStringLiteral(
        "<b>Bold</b><script>document.title='x'</script><img src='https://example.org/t.png'>"
        "<marquee>moving</marquee><span style='color:#00ff00'>green</span>"));
    // The same words are offered as plain text too, so the bold and green runs below prove that
    // the HTML was used.
    mime->setText(QStringLiteral("Boldmovinggreen"));
    QGuiApplication::clipboard()->setMimeData(mime);
    placeCursor(0);
    QTest::keyClick(editor.get(), Qt::Key_V, Qt::ControlModifier);
    // The script's content and the image are gone, and the marquee leaves its text without
    // formatting. "moving" does not pick up the italics of the line it lands in.
    EXPECT_EQ(document(),
        compact(
            deltaOps(R"([{"insert":"Bold","attributes":{"bold":true}},{"insert":"moving"},)"
                     R"({"insert":"green","attributes":{"color":"#00ff00"}},)"
                     R"({"insert":"Hello world","attributes":{"italic":true}},{"insert":"\n"}])")));
}

TEST_F(NotePasteTest, AHugePasteGoesInWhole)
{
    QString big;
    for (int i = 0; i < 20000; ++i)
        big += QStringLiteral("Line %1 \u05e9\u05dc\u05d5\u05dd \u4f60\u597d\n").arg(i);
    QGuiApplication::clipboard()->setText(big);
    placeCursor(0);
    QTest::keyClick(editor.get(), Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    // The 12 are "Hello world" and its line end. The Hebrew and Chinese letters take one UTF-16
    // unit apiece, so the string's size is also its length in the document.
    EXPECT_EQ(controller->document().length(), 12 + int(big.size()));
}
