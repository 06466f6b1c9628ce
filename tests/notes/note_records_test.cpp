/*
 * Pins how note records are read, written and summarised, with no service or container: literal
 * JSON goes in and plain values are compared. Note and NoteListItem read strictly and throw
 * NoteReadError for a bad member, while display and panel layout settings fall back to defaults
 * for much of what they cannot use. Between these come the request paths and bodies of
 * NotesRepository, and the rules that turn a note's content into a list row's preview and title. A
 * change to a stored name, a default or a limit shows up here first.
 */
#include "features/notes/data/notes_repository.h"
#include "features/notes/models/note.h"
#include "features/notes/providers/notes_panel_layout.h"
#include "features/stage/models/note_display.h"

#include <QJsonDocument>
#include <gtest/gtest.h>

namespace {

// Text that does not parse gives an empty object, so a typing slip in a literal shows up as
// missing members and not as a parse error.
QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

QJsonArray array(const char* json)
{
    return QJsonDocument::fromJson(json).array();
}

} // namespace

TEST(NoteRecords, StrictReadingFailsTheWholeRecord)
{
    struct Case {
        const char* name;
        const char* json;
        bool readable;
    };
    // Optional members may be null or absent, but a value of the wrong type fails the record. The
    // id and both dates are required. A date without a time is accepted, and so is an offset in
    // place of Z; a number is refused as a date even though it could be read as a timestamp.
    const Case cases[] = {
        {"full",
            R"({"id":"n1","title":"T","preview":"p","content":[],"created_at":"2025-06-10T12:00:00.000Z","updated_at":"2025-06-10T12:00:00Z"})",
            true},
        {"nulls for optionals",
            R"({"id":"n1","title":null,"preview":null,"content":null,"created_at":"2025-06-10T12:00:00Z","updated_at":"2025-06-10T12:00:00Z"})",
            true},
        {"optionals absent",
            R"({"id":"n1","created_at":"2025-06-10","updated_at":"2025-06-10T12:00:00+02:00"})",
            true},
        {"id a number",
            R"({"id":7,"created_at":"2025-06-10T12:00:00Z","updated_at":"2025-06-10T12:00:00Z"})",
            false},
        {"id null",
            R"({"id":null,"created_at":"2025-06-10T12:00:00Z","updated_at":"2025-06-10T12:00:00Z"})",
            false},
        {"id missing",
            R"({"created_at":"2025-06-10T12:00:00Z","updated_at":"2025-06-10T12:00:00Z"})", false},
        {"title a number",
            R"({"id":"n1","title":5,"created_at":"2025-06-10T12:00:00Z","updated_at":"2025-06-10T12:00:00Z"})",
            false},
        {"created_at missing", R"({"id":"n1","updated_at":"2025-06-10T12:00:00Z"})", false},
        {"updated_at not a date",
            R"({"id":"n1","created_at":"2025-06-10T12:00:00Z","updated_at":"yesterday"})", false},
        {"updated_at a number",
            R"({"id":"n1","created_at":"2025-06-10T12:00:00Z","updated_at":1718000000})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QJsonObject json = object(c.json);
        // Each row goes through both readers, so the table holds only members on which they agree;
        // content and preview, which just one of them reads, are tried separately below.
        if (c.readable) {
            EXPECT_NO_THROW(NoteListItem::fromJson(json));
            EXPECT_NO_THROW(Note::fromJson(json));
        } else {
            EXPECT_THROW(NoteListItem::fromJson(json), NoteReadError);
            EXPECT_THROW(Note::fromJson(json), NoteReadError);
        }
    }
    // Only the note has content, only the item a preview: each reads its own member strictly.
    EXPECT_THROW(
        Note::fromJson(object(
            R"({"id":"n","content":{},"created_at":"2025-06-10","updated_at":"2025-06-10"})")),
        NoteReadError);
    EXPECT_THROW(
        NoteListItem::fromJson(object(
            R"({"id":"n","preview":[],"created_at":"2025-06-10","updated_at":"2025-06-10"})")),
        NoteReadError);
}

TEST(NoteRecords, DatesWithAZoneAreUtcAndWithoutOneLocal)
{
    const Note zoned = Note::fromJson(object(
        R"({"id":"n","created_at":"2025-06-10T12:00:00.123456Z","updated_at":"2025-06-10T14:00:00+02:00"})"));
    EXPECT_EQ(zoned.createdAt.timeSpec(), Qt::UTC);
    // The six fractional digits are cut to whole milliseconds, which is as fine as QDateTime goes:
    // .123456 becomes 123.
    EXPECT_EQ(zoned.createdAt.time().msec(), 123);
    // QDateTime equality compares the moment, so 14:00 at +02:00 equals 12:00 UTC.
    EXPECT_EQ(zoned.updatedAt, QDateTime(QDate(2025, 6, 10), QTime(12, 0), Qt::UTC));
    const Note local = Note::fromJson(object(
        R"({"id":"n","created_at":"2025-06-10T12:00:00","updated_at":"2025-06-10T12:00:00"})"));
    // Only the kind of time is checked, which keeps the result the same in whatever zone the test
    // machine runs.
    EXPECT_EQ(local.createdAt.timeSpec(), Qt::LocalTime);
}

TEST(NoteRecords, ListQueriesAreEncodedAsAFormValue)
{
    EXPECT_EQ(NotesRepository::listPath(std::nullopt), "/api/v1/notes");
    // A null and an empty search both leave the query out, so clearing the search box asks for the
    // full list.
    EXPECT_EQ(NotesRepository::listPath(QString()), "/api/v1/notes");
    EXPECT_EQ(
        NotesRepository::listPath(QString("faith & works")), "/api/v1/notes?q=faith+%26+works");
    // A blank is written as +, so a real plus sign must become %2B or it would be read back as a
    // blank. The é is encoded as its two UTF-8 bytes, C3 and A9.
    EXPECT_EQ(NotesRepository::listPath(QString("1+1=2 é")), "/api/v1/notes?q=1%2B1%3D2+%C3%A9");
}

TEST(NoteRecords, UpdateBodiesHoldOnlyWhatChanged)
{
    const QJsonArray content = array(R"([{"insert":"a\n"}])");
    // The last argument says whether to leave the title out. When it is false, a missing title is
    // sent as an explicit null, which clears it; missing content is simply omitted.
    EXPECT_EQ(NotesRepository::updateBody(std::nullopt, std::nullopt, false),
        object(R"({"title":null})"));
    EXPECT_EQ(NotesRepository::updateBody(std::nullopt, std::nullopt, true), QJsonObject());
    // The title is passed but not sent: the flag wins over the value.
    EXPECT_EQ(NotesRepository::updateBody(content, QString("T"), true),
        QJsonObject({{"content", content}}));
    EXPECT_EQ(NotesRepository::updateBody(content, QString("T"), false),
        QJsonObject({{"content", content}, {"title", "T"}}));
}

TEST(NoteRecords, PreviewCollapsesWhiteSpaceAndCutsAt120)
{
    struct Case {
        const char* name;
        std::optional<QJsonArray> ops;
        std::optional<QString> expected;
    };
    // One length on each side of the limit: 121 must lose a character and 120 must not.
    const QString long121(121, QChar('x'));
    const QString exact120(120, QChar('y'));
    // Runs of blanks and line breaks become one blank and the ends are trimmed, so "
    // word\n\nsecond \n" reads "word second". Content with no words gives no preview at all, not
    // an empty string, which lets the title fall through to its last default.
    const Case cases[] = {
        {"absent", std::nullopt, std::nullopt},
        {"words around blanks and breaks, an image after",
            array(R"([{"insert":"  word\n\nsecond \n"},{"insert":{"image":"x.png"}}])"),
            QString("word second")},
        {"only a line break", array(R"([{"insert":"\n"}])"), std::nullopt},
        {"entries that are not objects add nothing", array(R"(["text",{"insert":"a\n"}])"),
            QString("a")},
        {"121 characters cut to 120", QJsonArray {QJsonObject {{"insert", long121}}},
            long121.left(120)},
        {"120 characters stay whole", QJsonArray {QJsonObject {{"insert", exact120}}}, exact120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NoteListItem::previewFromDelta(c.ops), c.expected);
    }
}

TEST(NoteRecords, DisplayTitleTable)
{
    struct Case {
        const char* name;
        std::optional<QString> title;
        std::optional<QString> preview;
        QString expected;
    };
    // The title wins once trimmed, then the first ten words of the preview, then "Untitled". Of
    // the letters a to l, j is the tenth, so k and l give way to the ellipsis. The double blank
    // shows that the ellipsis does not depend on the word count alone: two words get it as well.
    const Case cases[] = {
        {"padded title", QString("  Grace  "), QString("p"), "Grace"},
        {"blank title falls to the preview", QString("   "), QString("Faith hope"), "Faith hope"},
        {"twelve words keep ten", std::nullopt, QString("a b c d e f g h i j k l"),
            "a b c d e f g h i j\u2026"},
        {"ten words stay whole", std::nullopt, QString("a b c d e f g h i j"),
            "a b c d e f g h i j"},
        {"a double blank gets the ellipsis", std::nullopt, QString("a  b"), "a b\u2026"},
        {"neither", std::nullopt, std::nullopt, "Untitled"},
        {"blank preview", std::nullopt, QString("  "), "Untitled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoteListItem item {"id", c.title, c.preview, {}, {}};
        EXPECT_EQ(item.displayTitle(), c.expected);
    }
}

TEST(NoteRecords, CopyWithAndFromNote)
{
    const NoteListItem item {"id", QString("Old"), QString("p"), {}, {}};
    EXPECT_EQ(item.copyWith(QString("New")).title, QString("New"));
    // No title means keep the old one, so clearing it needs the separate flag, which also
    // overrides a title given with it.
    EXPECT_EQ(item.copyWith(std::nullopt).title, QString("Old"));
    EXPECT_EQ(item.copyWith(QString("New"), true).title, std::nullopt);

    const Note note {"n", QString("T"), array(R"([{"insert":"Body text\n"}])"),
        QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC),
        QDateTime(QDate(2025, 1, 2), QTime(0, 0), Qt::UTC)};
    const NoteListItem row = NoteListItem::fromNote(note);
    // The note has no preview of its own; the row's is made from the content, without the closing
    // line break.
    EXPECT_EQ(row.preview, QString("Body text"));
    EXPECT_EQ(row.updatedAt, note.updatedAt);
}

TEST(NoteDisplayJson, ReadsLenientlyWithDefaultsAndRoundTrips)
{
    const NoteDisplay empty = NoteDisplay::fromJson({});
    EXPECT_EQ(empty.plainText, "");
    EXPECT_TRUE(empty.delta.isEmpty());
    EXPECT_EQ(empty.verticalAlign, NoteVerticalAlign::middle);
    EXPECT_EQ(empty.horizontalAlign, NoteHorizontalAlign::left);
    // An alignment name that is not known, here "bottom", gives the default and does not throw.
    EXPECT_EQ(
        NoteDisplay::fromJson(object(R"({"verticalAlign":"bottom","horizontalAlign":"Center"})"))
            .verticalAlign,
        NoteVerticalAlign::middle);
    // Text and delta are treated differently from the alignments: absent is fine, but the wrong
    // type throws.
    EXPECT_THROW(NoteDisplay::fromJson(object(R"({"plainText":3})")), std::invalid_argument);
    EXPECT_THROW(NoteDisplay::fromJson(object(R"({"delta":{}})")), std::invalid_argument);

    for (NoteVerticalAlign v : {NoteVerticalAlign::top, NoteVerticalAlign::middle,
             NoteVerticalAlign::lowerThirds, NoteVerticalAlign::fill}) {
        for (NoteHorizontalAlign h :
            {NoteHorizontalAlign::left, NoteHorizontalAlign::center, NoteHorizontalAlign::right}) {
            const NoteDisplay display {"A\nB", array(R"([{"insert":"A\nB\n"}])"), v, h};
            EXPECT_EQ(NoteDisplay::fromJson(display.toJson()), display);
        }
    }
    // The round trip above would pass with any spelling used on both sides, so the stored name
    // itself is pinned here.
    EXPECT_EQ(NoteDisplay({"x", {}, NoteVerticalAlign::lowerThirds, NoteHorizontalAlign::center})
                  .toJson()
                  .value("verticalAlign"),
        "lowerThirds");
}

TEST(NotesPanelLayoutJson, DefaultsRealWidthsAndRoundTrip)
{
    // Takes the whole settings document and looks for its "notes" member; other members, such as
    // "theme", are passed over.
    const NotesPanelLayout defaults
        = NotesPanelLayoutNotifier::fromDocument(QJsonObject {{"theme", "dark"}});
    EXPECT_EQ(defaults, NotesPanelLayout {});
    EXPECT_TRUE(defaults.listExpanded);
    EXPECT_EQ(defaults.listWidth, 220.0);

    const NotesPanelLayout stored = NotesPanelLayoutNotifier::fromDocument(object(
        R"({"notes":{"listExpanded":false,"listWidth":250,"verticalAlign":"fill","horizontalAlign":"right"}})"));
    EXPECT_FALSE(stored.listExpanded);
    EXPECT_EQ(stored.listWidth, 250.0);
    EXPECT_EQ(stored.verticalAlign, NoteVerticalAlign::fill);
    EXPECT_EQ(stored.horizontalAlign, NoteHorizontalAlign::right);
    // Compared as text because both the member order and the written form of the width matter. A
    // QJsonObject would sort its keys, putting horizontalAlign first, and would write the whole
    // number 250 without ".0".
    EXPECT_EQ(stored.toJson().toJson(),
        R"({"listExpanded":false,"listWidth":250.0,"verticalAlign":"fill","horizontalAlign":"right"})");
    EXPECT_EQ(NotesPanelLayout::fromJson(stored.toJson().toJsonValue().toObject()), stored);

    // Members of another type than the program writes read as absent; a "notes" that is not an
    // object gives the defaults.
    EXPECT_EQ(NotesPanelLayout::fromJson(
                  object(R"({"listExpanded":"no","listWidth":"300","verticalAlign":1})")),
        NotesPanelLayout {});
    EXPECT_EQ(
        NotesPanelLayoutNotifier::fromDocument(object(R"({"notes":[1]})")), NotesPanelLayout {});

    // copyWith never touches the horizontal alignment.
    const NotesPanelLayout moved = stored.copyWith(true, 300.5, NoteVerticalAlign::top);
    EXPECT_EQ(moved.horizontalAlign, NoteHorizontalAlign::right);
    EXPECT_EQ(moved.listWidth, 300.5);
}
