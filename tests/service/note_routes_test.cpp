/*
 * Drives the notes API of a running local service over real HTTP and checks both the JSON replies
 * and what the database keeps. Requests of the fixture-based tests go through one helper that adds
 * the signed-in user's token, and their clock moves on at each reading, so the order of saves
 * shows in the timestamps. Where a state can't be reached quickly through the API, such as a
 * nearly full account or a table without its newer columns, the tests write it straight into the
 * service's database. The last test stands apart: it runs two services in turn on one database
 * file.
 */
#include "service/local_service.h"
#include "service/store/service_store.h"
#include "service/store/user_record.h"
#include "support/http_test_client.h"
#include "support/local_service_fixture.h"
#include "support/service_time.h"
#include "support/task_runner.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

namespace {

// Gives the service a clock that goes one second forward each time it is read, so two saves never
// share a timestamp and newest-first order is certain without waiting. The lambda holds its own
// reference to `time`, which keeps it alive as long as the options or a copy of them.
service::LocalServiceOptions ticking(const std::shared_ptr<ServiceTime>& time)
{
    service::LocalServiceOptions options;
    options.clock = [time] {
        time->now = time->now.addSecs(1);
        return time->now;
    };
    return options;
}

// Malformed JSON gives an empty array here rather than an error, so a slip in a literal would turn
// up as a note with no content.
QJsonArray ops(const char* json)
{
    return QJsonDocument::fromJson(json).array();
}

// Each test gets a fresh service, clock and network manager. Requests are run to their end one at
// a time, so a test's steps reach the service in the order written.
class NoteRoutesTest : public ::testing::Test {
protected:
    NoteRoutesTest()
        : time(std::make_shared<ServiceTime>())
        , fixture(ticking(time))
    { }

    // Without a `token` the fixture's own user is signed in. A null QString passed as `token`
    // still counts as given, so it replaces that user's token instead of falling back to it.
    HttpResult send(QByteArray method, const QString& path, const QByteArray& body = {},
        std::optional<QString> token = std::nullopt)
    {
        return runTask(sendHttp(network, method, fixture.url(path), body,
            jsonHeaders(token.value_or(fixture.token()))));
    }
    static QByteArray json(const QJsonObject& object)
    {
        return QJsonDocument(object).toJson(QJsonDocument::Compact);
    }
    // An undefined `title` leaves the member out of the body altogether, which is not the same as
    // sending null. A refused create fails the test but doesn't stop it: the caller then gets an
    // empty object, and an empty id from it.
    QJsonObject create(const QJsonArray& content, const QJsonValue& title = QJsonValue::Undefined)
    {
        QJsonObject body {{"content", content}};
        if (!title.isUndefined())
            body.insert("title", title);
        const HttpResult result = send("POST", "/api/v1/notes", json(body));
        EXPECT_EQ(result.status, 201);
        return result.json()["note"].toObject();
    }
    // Keeps the order of the reply, so callers can compare sorting as well as membership.
    QStringList listedIds(const QString& path)
    {
        QStringList ids;
        for (const QJsonValue& item : send("GET", path).json()["notes"].toArray())
            ids.append(item["id"].toString());
        return ids;
    }

    // Must stay declared above `fixture`: members are built in this order, and the fixture's
    // options capture this pointer.
    std::shared_ptr<ServiceTime> time;
    LocalServiceFixture fixture;
    QNetworkAccessManager network;
};

} // namespace

TEST_F(NoteRoutesTest, CreateReadUpdateAndDelete)
{
    const QJsonObject created = create(
        ops(R"([{"insert":"  In the\n\nbeginning "},{"insert":{"image":"x"}},{"insert":"\n"}])"));
    const QString id = created["id"].toString();
    EXPECT_FALSE(id.isEmpty());
    EXPECT_TRUE(created["title"].isNull());
    // The seconds are left open because each reading of the clock adds one, and how many readings
    // come before the create is no concern of this test.
    EXPECT_TRUE(created["created_at"].toString().startsWith("2025-06-10T12:00:"));
    EXPECT_TRUE(created["created_at"].toString().endsWith(".000Z"));
    // With a clock that moves at each reading, equal times mean that one reading served both
    // members.
    EXPECT_EQ(created["updated_at"], created["created_at"]);

    const QJsonObject listed
        = send("GET", "/api/v1/notes").json()["notes"].toArray().at(0).toObject();
    // Runs of spaces and line breaks become one space, the ends are trimmed and the image adds
    // nothing: "  In the\n\nbeginning ", the image and "\n" give "In the beginning".
    EXPECT_EQ(listed["preview"], "In the beginning");
    EXPECT_FALSE(listed.contains("content"));

    // Only the members sent change; null clears the title.
    HttpResult put = send("PUT", "/api/v1/notes/" + id, json({{"title", "Genesis"}}));
    ASSERT_EQ(put.status, 200);
    QJsonObject note = put.json()["note"].toObject();
    EXPECT_EQ(note["title"], "Genesis");
    EXPECT_EQ(note["content"].toArray().size(), 3);
    // Comparing as text works because these timestamps have a fixed width with the largest unit
    // first.
    EXPECT_GT(note["updated_at"].toString(), note["created_at"].toString());
    put = send("PUT", "/api/v1/notes/" + id,
        json({{"title", QJsonValue()}, {"content", ops(R"([{"insert":"Light\n"}])")}}));
    // Read back with a separate GET, so this checks what was stored and not just what the PUT
    // answered.
    note = send("GET", "/api/v1/notes/" + id).json()["note"].toObject();
    EXPECT_TRUE(note["title"].isNull());
    EXPECT_EQ(note["content"].toArray(), ops(R"([{"insert":"Light\n"}])"));

    EXPECT_EQ(send("DELETE", "/api/v1/notes/" + id).status, 200);
    EXPECT_EQ(send("GET", "/api/v1/notes/" + id).status, 404);
    // Deleting is not repeatable with the same answer: the second attempt is told the note is
    // unknown.
    EXPECT_EQ(send("DELETE", "/api/v1/notes/" + id).status, 404);
}

TEST_F(NoteRoutesTest, ListIsNewestFirstAndSearchesTitleAndTextWithoutCase)
{
    const QString a = create(ops(R"([{"insert":"Faith & works\n"}])"))["id"].toString();
    const QString b = create(ops(R"([{"insert":"Grace\n"}])"), "Romans FAITH")["id"].toString();
    const QString c = create(ops(R"([{"insert":"Hope\n"}])"))["id"].toString();
    EXPECT_EQ(listedIds("/api/v1/notes"), (QStringList {c, b, a}));
    // The order follows the last update, not creation: a, the oldest, moves to the front. Its new
    // title lacks "faith", so the search below finds it by its text, and b by its title.
    send("PUT", "/api/v1/notes/" + a, json({{"title", "touched"}}));
    EXPECT_EQ(listedIds("/api/v1/notes"), (QStringList {a, c, b}));
    EXPECT_EQ(listedIds("/api/v1/notes?q=faith"), (QStringList {a, b}));
    // %26 is an encoded ampersand; a bare one would end the `q` parameter and search for "faith"
    // alone. The plus signs stand for spaces.
    EXPECT_EQ(listedIds("/api/v1/notes?q=faith+%26+works"), (QStringList {a}));
    EXPECT_EQ(listedIds("/api/v1/notes?q="), (QStringList {a, c, b}));
    EXPECT_TRUE(listedIds("/api/v1/notes?q=absent").isEmpty());
}

// Another user's note answers 404 just as an unknown one does, so the status doesn't reveal that
// the id exists. Content must be a list of inserts, and null, which clears a title, is refused for
// content.
TEST_F(NoteRoutesTest, ErrorReplies)
{
    const QString id = create(ops(R"([{"insert":"Mine\n"}])"))["id"].toString();
    service::ServiceStore& store = fixture.localService().store();
    service::NewAccount other;
    other.firstName = "Other";
    other.email = "other@example.org";
    const QString stranger = store.issueToken(store.createAccount(other).id).plainText;
    struct Case {
        const char* name;
        QByteArray method;
        QString path;
        QByteArray body;
        // nullopt sends the fixture user's token; a null QString sends none of a user's.
        std::optional<QString> token;
        int status;
    };
    const QString big = QString(3 * 1024 * 1024, QChar('x'));
    const Case cases[] = {
        {"no token", "GET", "/api/v1/notes", {}, QString(), 401},
        {"unknown note", "GET", "/api/v1/notes/nope", {}, std::nullopt, 404},
        {"another user's note", "GET", "/api/v1/notes/" + id, {}, stranger, 404},
        {"another user's update", "PUT", "/api/v1/notes/" + id, json({{"title", "x"}}), stranger,
            404},
        {"another user's delete", "DELETE", "/api/v1/notes/" + id, {}, stranger, 404},
        {"content an object", "POST", "/api/v1/notes", json({{"content", QJsonObject()}}),
            std::nullopt, 422},
        {"content with a retain", "POST", "/api/v1/notes", R"({"content":[{"retain":1}]})",
            std::nullopt, 422},
        {"content with a bare text", "PUT", "/api/v1/notes/" + id, R"({"content":["a"]})",
            std::nullopt, 422},
        {"content null", "PUT", "/api/v1/notes/" + id, R"({"content":null})", std::nullopt, 422},
        {"attributes a list", "POST", "/api/v1/notes",
            R"({"content":[{"insert":"a","attributes":[]}]})", std::nullopt, 422},
        {"title a number", "PUT", "/api/v1/notes/" + id, R"({"title":5})", std::nullopt, 422},
        {"body past the cap", "POST", "/api/v1/notes",
            json({{"content", QJsonArray {QJsonObject {{"insert", big}}}}}), std::nullopt, 413},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(send(c.method, c.path, c.body, c.token).status, c.status);
    }
    // Nothing of the refused updates reached the note, and the other user lists nothing.
    const QJsonObject note = send("GET", "/api/v1/notes/" + id).json()["note"].toObject();
    EXPECT_TRUE(note["title"].isNull());
    EXPECT_EQ(note["content"].toArray(), ops(R"([{"insert":"Mine\n"}])"));
    EXPECT_TRUE(send("GET", "/api/v1/notes", {}, stranger).json()["notes"].toArray().isEmpty());
}

TEST_F(NoteRoutesTest, ANoteAndAUsersNotesHaveASizeLimit)
{
    SqlConnection& db = fixture.localService().store().database();
    // The text is `characters` plus a newline, one byte each in UTF-8, with the JSON around it on
    // top. So `of(1024 * 1024)` is over 1 MB by its text alone.
    const auto of = [](qsizetype characters) {
        return QJsonArray {QJsonObject {{"insert", QString(characters, QChar('w')) + "\n"}}};
    };
    const auto body = [](const QJsonArray& content) { return json({{"content", content}}); };
    const QString id = create(of(10))["id"].toString();
    const QString other = create(of(10))["id"].toString();
    // Someone else's notes count for nobody but them.
    service::NewAccount stranger;
    stranger.firstName = "Other";
    stranger.email = "other@example.org";
    const qint64 strangerId = fixture.localService().store().createAccount(stranger).id;
    // The row claims 99 MB while its content is two characters. Were it counted against the
    // fixture's user, the last case below would go over 100 MB and be refused.
    db.execute(QStringLiteral("INSERT INTO notes (id, user_id, content, created_at, updated_at, "
                              "size_bytes) VALUES ('theirs', ?, '[]', 'x', 'x', ?)"),
        strangerId, qint64(99) * 1024 * 1024);

    const QByteArray overNote = body(of(1024 * 1024));
    // The order of the rows matters, since `id` keeps its size from one to the next. The row just
    // under 1 MB leaves it at 1000 * 1024 characters, so saving 5 is a real shortening, allowed
    // though the total stays over 100 MB. That shortening in turn lets the last row fit: only 200
    // bytes are left there for `id` and the new 100-character note.
    const struct {
        const char* name;
        QByteArray method;
        QString path;
        QByteArray body;
        qint64 othersBytes; // what the user's other notes take
        int status;
        const char* says;
    } cases[] = {
        {"a new note over 1 MB", "POST", "/api/v1/notes", overNote, 0, 413, "up to 1 MB"},
        {"a note grown over 1 MB", "PUT", "/api/v1/notes/" + id, overNote, 0, 413, "up to 1 MB"},
        {"a title and content together over 1 MB", "PUT", "/api/v1/notes/" + id,
            json({{"title", QString(600 * 1024, QChar('t'))}, {"content", of(600 * 1024)}}), 0, 413,
            "up to 1 MB"},
        {"a note just under 1 MB", "PUT", "/api/v1/notes/" + id, body(of(1000 * 1024)), 0, 200, ""},
        {"a new note past the user's 100 MB", "POST", "/api/v1/notes", body(of(100)),
            100 * 1024 * 1024 - 50, 413, "up to 100 MB"},
        {"a note shortened while over", "PUT", "/api/v1/notes/" + id, body(of(5)),
            100 * 1024 * 1024, 200, ""},
        {"a note grown past the user's 100 MB", "PUT", "/api/v1/notes/" + id, body(of(2000)),
            100 * 1024 * 1024 - 1000, 413, "up to 100 MB"},
        {"a new note that fits", "POST", "/api/v1/notes", body(of(100)), 100 * 1024 * 1024 - 200,
            201, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the stored size of the second note instead of saving some hundred megabytes. It
        // works because the limit adds up `size_bytes` and doesn't measure the content again.
        db.execute(
            QStringLiteral("UPDATE notes SET size_bytes = ? WHERE id = ?"), c.othersBytes, other);
        const HttpResult result = send(c.method, c.path, c.body);
        EXPECT_EQ(result.status, c.status) << result.body.left(200).constData();
        // The status alone can't tell the limits apart, since the note's and the user's both
        // answer 413; the message names the one that was met.
        EXPECT_TRUE(result.json()["message"].toString().contains(c.says))
            << result.body.left(200).constData();
    }
    // The refused saves left the note as it was last saved.
    EXPECT_EQ(
        send("GET", "/api/v1/notes/" + id).json()["note"].toObject()["content"].toArray(), of(5));
}

TEST_F(NoteRoutesTest, TheListAndItsSearchReadWhatWasWorkedOutAtSaving)
{
    const QString id = create(
        ops(R"([{"insert":"  Grüße from\n\nÉPHÈSE "},{"insert":{"image":"x"}}])"), "Letter")["id"]
                           .toString();
    // The list and its search never look at the content again.
    fixture.localService().store().database().execute(
        QStringLiteral("UPDATE notes SET content = 'not read' WHERE id = ?"), id);
    // The stored content is no longer JSON by now, so a list that still parsed it could not give
    // this preview.
    const QJsonArray listed = send("GET", "/api/v1/notes").json()["notes"].toArray();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0]["preview"], "Grüße from ÉPHÈSE");
    // The queries are "éphèse" and, on the next line, "GRÜßE": case is ignored for accented
    // letters too, not just for A to Z.
    EXPECT_EQ(listedIds("/api/v1/notes?q=%C3%A9ph%C3%A8se"), QStringList {id});
    EXPECT_EQ(listedIds("/api/v1/notes?q=GR%C3%9C%C3%9FE"), QStringList {id});
    EXPECT_EQ(listedIds("/api/v1/notes?q=letter"), QStringList {id});
    // "not read" is in the content column but was never saved through the service, so the search
    // text doesn't have it.
    EXPECT_TRUE(listedIds("/api/v1/notes?q=not+read").isEmpty());
}

// Builds the older layout by letting a present service create the file and then dropping what
// saving now fills in. The inner block ends that service before the fixture opens the same file.
TEST(NoteRoutesMigration, NotesKeptBeforePreviewsWereStoredGetThemOnce)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    service::LocalServiceOptions options;
    options.databasePath = folder.filePath("service.db");
    QNetworkAccessManager network;
    const QString id = QStringLiteral("kept-before");
    QString token;
    {
        service::LocalService older(options);
        service::NewAccount account;
        account.firstName = "Earlier";
        account.email = "earlier@example.org";
        const qint64 userId = older.store().createAccount(account).id;
        // The token is stored in the database file, so it still signs this account in at the
        // second service. The fixture's own user would not see the note.
        token = older.store().issueToken(userId).plainText;
        // As an older service left it: nothing worked out at saving.
        SqlConnection& db = older.store().database();
        for (const char* statement : {"DROP INDEX notes_list", "DROP TABLE note_search",
                 "ALTER TABLE notes DROP COLUMN preview",
                 "ALTER TABLE notes DROP COLUMN size_bytes"})
            db.executeScript(QString::fromLatin1(statement));
        db.execute(QStringLiteral("INSERT INTO notes (id, user_id, title, content, created_at, "
                                  "updated_at) VALUES (?, ?, 'Old', ?, 'x', 'x')"),
            id, userId, QStringLiteral(R"([{"insert":"Kept  from\nbefore\n"}])"));
    }
    LocalServiceFixture fixture(options);
    const auto list = [&](const QString& query) {
        return runTask(
            sendHttp(network, "GET", fixture.url("/api/v1/notes" + query), {}, jsonHeaders(token)))
            .json()["notes"]
            .toArray();
    };
    const QJsonArray all = list("");
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0]["id"], id);
    // The double space and the line break in the kept text become single spaces, as in a preview
    // made at saving.
    EXPECT_EQ(all[0]["preview"], "Kept from before");
    EXPECT_EQ(list("?q=BEFORE").size(), 1);
    auto size = fixture.localService().store().database().statement(
        QStringLiteral("SELECT size_bytes FROM notes WHERE id = ?"), id);
    ASSERT_TRUE(size.step());
    // A size above zero shows that the old note was measured too, and so counts towards its user's
    // limit.
    EXPECT_GT(size.columnInt64(0), 0);
}
