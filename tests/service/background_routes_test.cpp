#include "service/store/service_store.h"
#include "service/store/user_record.h"
#include "support/file_modes.h"
#include "support/http_test_client.h"
#include "support/local_service_fixture.h"
#include "support/service_time.h"
#include "support/task_runner.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

namespace {

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QByteArray pngBytes(int width = 64, int height = 36)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    return encoded(image, "PNG");
}

class BackgroundRoutesTest : public ::testing::Test {
protected:
    explicit BackgroundRoutesTest(const QString& databasePath = {})
        : time(std::make_shared<ServiceTime>())
        , fixture(options(time, databasePath))
    { }

    static service::LocalServiceOptions options(
        const std::shared_ptr<ServiceTime>& time, const QString& databasePath)
    {
        service::LocalServiceOptions options;
        options.clock = [time] { return time->now; };
        options.databasePath = databasePath;
        return options;
    }

    HttpResult send(QByteArray method, const QString& path, const QJsonObject& body = {},
        std::optional<QString> token = std::nullopt)
    {
        const QByteArray bytes
            = body.isEmpty() ? QByteArray() : QJsonDocument(body).toJson(QJsonDocument::Compact);
        return runTask(sendHttp(network, method, fixture.url(path), bytes,
            jsonHeaders(token.value_or(fixture.token()))));
    }
    HttpResult fetch(const QString& url) { return runTask(sendHttp(network, "GET", QUrl(url))); }
    HttpResult upload(const QString& collectionId, const QByteArray& bytes, const QString& fileName,
        const QByteArray& partName = "image")
    {
        const QByteArray boundary = "----orlinde-test-boundary";
        QByteArray body = "--" + boundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + partName + "\"; filename=\""
            + fileName.toUtf8() + "\"\r\n";
        body += "Content-Type: application/octet-stream\r\n\r\n";
        body += bytes;
        body += "\r\n--" + boundary + "--\r\n";
        HttpHeaders headers {{"Authorization", "Bearer " + fixture.token().toUtf8()},
            {"Accept", "application/json"},
            {"Content-Type", "multipart/form-data; boundary=" + boundary}};
        return runTask(sendHttp(network, "POST",
            fixture.url("/api/v1/image-collections/" + collectionId + "/images"), body, headers));
    }
    QString createCollection(const QString& name)
    {
        const HttpResult result = send("POST", "/api/v1/image-collections", {{"name", name}});
        EXPECT_EQ(result.status, 201) << result.body.constData();
        return result.json()["collection"].toObject()["id"].toString();
    }
    QJsonObject systemCollection()
    {
        for (const QJsonValue& c :
            send("GET", "/api/v1/image-collections").json()["collections"].toArray())
            if (c["is_system"].toBool())
                return c.toObject();
        return {};
    }
    qint64 storageUsed()
    {
        return qint64(send("GET", "/api/v1/user")
                          .json()["user"]
                          .toObject()["image_storage_used_bytes"]
                          .toDouble());
    }
    void setStorageLimit(qint64 bytes)
    {
        fixture.localService().store().database().execute(
            QStringLiteral("UPDATE users SET image_storage_limit_bytes = ? WHERE id = ?"), bytes,
            fixture.user().id);
    }

    std::shared_ptr<ServiceTime> time;
    LocalServiceFixture fixture;
    QNetworkAccessManager network;
};

// A data folder as an older service left it, with the usual umask: its backgrounds folder and
// an image file readable by everyone.
struct OlderBackgroundsFolder {
    OlderBackgroundsFolder()
    {
        QDir(data.path()).mkdir("backgrounds");
        setFileMode(data.filePath("backgrounds"), 0755);
        QFile older(data.filePath("backgrounds/older-image"));
        older.open(QIODevice::WriteOnly);
        older.write(pngBytes());
        older.close();
        setFileMode(older.fileName(), 0644);
    }
    ScopedUmask umask;
    QTemporaryDir data;
};

class BackgroundFilesTest : protected OlderBackgroundsFolder, public BackgroundRoutesTest {
protected:
    BackgroundFilesTest()
        : BackgroundRoutesTest(data.filePath("service.db"))
    { }
};

} // namespace

TEST_F(BackgroundFilesTest, ImageFilesAndTheirFolderAreOwnerOnly)
{
    const QString id = createCollection("Mine");
    ASSERT_EQ(upload(id, pngBytes(640, 360), "wide.png").status, 201);
    const QString folder = data.filePath("backgrounds");
    EXPECT_EQ(fileMode(folder), 0700);
    const QStringList files = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    // The older file, the system pictures and the upload, each with its thumbnail.
    EXPECT_GE(files.size(), 3);
    for (const QString& file : files)
        EXPECT_EQ(fileMode(folder + "/" + file), 0600) << file.toStdString();
}

TEST_F(BackgroundRoutesTest, ImagesAreDecodedOffTheServiceThreadAfterTheQuotaIsChecked)
{
    const QString id = createCollection("Mine");
    // A few kilobytes that take the decoder a good while: 4000 x 4000 of one colour.
    QImage plain(4000, 4000, QImage::Format_RGB32);
    plain.fill(Qt::darkGreen);
    const QByteArray slow = encoded(plain, "PNG");

    // A request that comes once the service has begun on the upload is answered before it. The
    // upload carries a token of its own, so the test learns when the service has taken it up;
    // a service that decodes on its own thread only lets the test go on once it has finished.
    service::ServiceStore& store = fixture.localService().store();
    const QString uploadToken = store.issueToken(fixture.user().id).plainText;
    bool uploadTakenUp = false;
    fixture.localService().router().setTokenResolver([&](QStringView token) {
        uploadTakenUp = uploadTakenUp || token == uploadToken;
        return store.findToken(token);
    });
    QStringList answered;
    fixture.localService().router().setHandledObserver(
        [&answered](const service::HandledRequest& handled) { answered.append(handled.pattern); });
    const QByteArray boundary = "----orlinde-slow-boundary";
    const QByteArray body = "--" + boundary
        + "\r\nContent-Disposition: form-data; name=\"image\"; filename=\"big.png\"\r\n"
          "Content-Type: image/png\r\n\r\n"
        + slow + "\r\n--" + boundary + "--\r\n";
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, fixture.localService().port());
    socket.write("POST /api/v1/image-collections/" + id.toUtf8()
        + "/images HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + uploadToken.toUtf8()
        + "\r\nAccept: application/json\r\nContent-Type: multipart/form-data; boundary=" + boundary
        + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    ASSERT_TRUE(QTest::qWaitFor([&] { return uploadTakenUp; }, 30000));
    EXPECT_EQ(send("GET", "/api/v1/user").status, 200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answered.size() >= 2; }, 30000));
    EXPECT_EQ(answered.join(" then ").toStdString(),
        "/api/v1/user then /api/v1/image-collections/{id}/images");
    EXPECT_EQ(send("GET", "/api/v1/image-collections/" + id + "/images")
                  .json()["images"]
                  .toArray()
                  .size(),
        1);

    // An upload that cannot be kept is refused before any decoding: even one that would not
    // decode gets the storage reply.
    setStorageLimit(storageUsed() + 100);
    QByteArray broken = pngBytes(300, 200);
    broken.truncate(broken.size() / 2);
    broken.append(QByteArray(200, 'x'));
    const HttpResult refused = upload(id, broken, "broken.png");
    EXPECT_EQ(refused.status, 413);
    EXPECT_EQ(refused.json()["message"].toString().toStdString(), "Storage limit reached");
}

TEST_F(BackgroundRoutesTest, CollectionsAreCreatedRenamedListedAndDeleted)
{
    const QJsonObject system = systemCollection();
    ASSERT_FALSE(system.isEmpty());
    EXPECT_GT(system["image_count"].toInt(), 0);

    const QString id = createCollection("  Easter  ");
    QJsonObject listed;
    for (const QJsonValue& c :
        send("GET", "/api/v1/image-collections").json()["collections"].toArray())
        if (c["id"].toString() == id)
            listed = c.toObject();
    EXPECT_EQ(listed["name"].toString(), "Easter");
    EXPECT_FALSE(listed["is_system"].toBool());
    EXPECT_EQ(listed["image_count"].toInt(), 0);

    const HttpResult renamed
        = send("PATCH", "/api/v1/image-collections/" + id, {{"name", "Easter 2025"}});
    EXPECT_EQ(renamed.status, 200);
    EXPECT_EQ(renamed.json()["collection"].toObject()["name"].toString(), "Easter 2025");

    EXPECT_EQ(send("DELETE", "/api/v1/image-collections/" + id).status, 200);
    EXPECT_EQ(send("GET", "/api/v1/image-collections/" + id + "/images").status, 404);
}

TEST_F(BackgroundRoutesTest, RefusesBadNamesSystemChangesAndOtherUsersCollections)
{
    struct Case {
        const char* what;
        QJsonObject body;
    };
    const Case cases[] = {
        {"missing", {}},
        {"blank", {{"name", "   "}}},
        {"not text", {{"name", 5}}},
        {"too long", {{"name", QString(101, QLatin1Char('a'))}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(send("POST", "/api/v1/image-collections", c.body).status, 422) << c.what;
    EXPECT_EQ(send("POST", "/api/v1/image-collections", {{"name", QString(100, QLatin1Char('a'))}})
                  .status,
        201);

    const QString systemId = systemCollection()["id"].toString();
    EXPECT_EQ(
        send("PATCH", "/api/v1/image-collections/" + systemId, {{"name", "Mine"}}).status, 403);
    EXPECT_EQ(send("DELETE", "/api/v1/image-collections/" + systemId).status, 403);
    EXPECT_EQ(upload(systemId, pngBytes(), "a.png").status, 403);
    const QString systemImage = send("GET", "/api/v1/image-collections/" + systemId + "/images")
                                    .json()["images"]
                                    .toArray()
                                    .first()["id"]
                                    .toString();
    EXPECT_EQ(send("DELETE", "/api/v1/background-images/" + systemImage).status, 403);
    EXPECT_EQ(
        send("PATCH", "/api/v1/media/items/" + systemImage, {{"display_name", "x"}}).status, 403);

    service::ServiceStore& store = fixture.localService().store();
    const service::UserRecord other = store.createAccount(
        {.firstName = "Other", .lastName = "User", .email = "other@example.org"});
    const QString otherToken = store.issueToken(other.id).plainText;
    const QString theirs
        = send("POST", "/api/v1/image-collections", {{"name", "Theirs"}}, otherToken)
              .json()["collection"]
              .toObject()["id"]
              .toString();
    EXPECT_EQ(send("GET", "/api/v1/image-collections/" + theirs + "/images").status, 404);
    EXPECT_EQ(send("PATCH", "/api/v1/image-collections/" + theirs, {{"name", "Mine"}}).status, 404);
    EXPECT_EQ(send("DELETE", "/api/v1/image-collections/" + theirs).status, 404);
    EXPECT_EQ(upload(theirs, pngBytes(), "a.png").status, 404);
}

TEST_F(BackgroundRoutesTest, UploadTakesTheTypeFromTheBytesAndServesSignedFiles)
{
    const QString id = createCollection("Mine");
    const QByteArray png = pngBytes(320, 180);
    const HttpResult uploaded = upload(id, png, "../../sunrise.jpg");
    ASSERT_EQ(uploaded.status, 201) << uploaded.body.constData();
    const QJsonObject image = uploaded.json()["image"].toObject();
    EXPECT_EQ(image["mime_type"].toString(), "image/png");
    EXPECT_EQ(image["original_filename"].toString(), "sunrise.jpg");
    EXPECT_EQ(image["width"].toInt(), 320);
    EXPECT_EQ(image["height"].toInt(), 180);
    EXPECT_EQ(image["file_size_bytes"].toInt(), png.size());
    EXPECT_EQ(image["collection_id"].toString(), id);

    const HttpResult file = fetch(image["url"].toString());
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.body, png);
    EXPECT_EQ(file.header("content-type"), "image/png");
    const HttpResult thumbnail = fetch(image["thumbnail_url"].toString());
    EXPECT_EQ(thumbnail.status, 200);
    EXPECT_FALSE(QImage::fromData(thumbnail.body).isNull());

    // A forged signature, another image's signature, and an expired address are all refused.
    QUrl forged(image["url"].toString());
    QUrlQuery query(forged);
    QString signature = query.queryItemValue("signature");
    signature[0] = signature[0] == QLatin1Char('a') ? QLatin1Char('b') : QLatin1Char('a');
    query.removeQueryItem("signature");
    query.addQueryItem("signature", signature);
    forged.setQuery(query);
    EXPECT_EQ(fetch(forged.toString()).status, 403);
    QUrl longer(image["url"].toString());
    QUrlQuery extended(longer);
    extended.removeQueryItem("expires");
    extended.addQueryItem("expires", "9999999999");
    longer.setQuery(extended);
    EXPECT_EQ(fetch(longer.toString()).status, 403);
    QString otherKind = image["url"].toString();
    otherKind.replace("/image?", "/thumbnail?");
    EXPECT_EQ(fetch(otherKind).status, 403);
    time->now = time->now.addDays(3);
    EXPECT_EQ(fetch(image["url"].toString()).status, 403);
}

TEST_F(BackgroundRoutesTest, RefusesWhatIsNotAReadableImage)
{
    const QString id = createCollection("Mine");
    const QByteArray png = pngBytes(200, 100);
    QImage jpeg(40, 40, QImage::Format_RGB32);
    jpeg.fill(Qt::red);
    QImage webp(40, 40, QImage::Format_ARGB32);
    webp.fill(Qt::blue);
    const QByteArray webpBytes = encoded(webp, "WEBP");

    EXPECT_EQ(upload(id, encoded(jpeg, "JPEG"), "photo").json()["image"].toObject()["mime_type"],
        "image/jpeg");
    if (!webpBytes.isEmpty())
        EXPECT_EQ(
            upload(id, webpBytes, "w.webp").json()["image"].toObject()["mime_type"], "image/webp");

    struct Case {
        const char* what;
        QByteArray bytes;
        const char* name;
        int status;
    };
    QByteArray huge = png;
    huge.append(QByteArray(10 * 1024 * 1024, '\0'));
    const Case cases[] = {
        {"text named png", "just some words, not a picture", "notes.png", 422},
        {"cut-off png", png.left(png.size() / 2), "half.png", 422},
        {"gif", "GIF89a\x01\x00\x01\x00", "a.gif", 422},
        {"over 10 MB", huge, "big.png", 422},
    };
    for (const Case& c : cases) {
        const HttpResult result = upload(id, c.bytes, c.name);
        EXPECT_EQ(result.status, c.status) << c.what;
        if (QByteArrayView(c.what) == "over 10 MB")
            EXPECT_TRUE(result.json()["message"].toString().contains("10 MB")) << c.what;
    }
    EXPECT_EQ(upload(id, png, "a.png", "file").status, 400);
    EXPECT_EQ(send("GET", "/api/v1/image-collections/" + id + "/images")
                  .json()["images"]
                  .toArray()
                  .size(),
        webpBytes.isEmpty() ? 1 : 2);
}

TEST_F(BackgroundRoutesTest, StorageUsedFollowsUploadsAndDeletions)
{
    const QByteArray png = pngBytes(300, 200);
    setStorageLimit(png.size() * 2 + 10);
    const QString first = createCollection("First");
    const QString second = createCollection("Second");

    const QString a = upload(first, png, "a.png").json()["image"].toObject()["id"].toString();
    ASSERT_EQ(upload(second, png, "b.png").status, 201);
    EXPECT_EQ(storageUsed(), 2 * png.size());
    const HttpResult over = upload(first, png, "c.png");
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.json()["message"].toString(), "Storage limit reached");
    EXPECT_EQ(storageUsed(), 2 * png.size());

    EXPECT_EQ(send("DELETE", "/api/v1/background-images/" + a).status, 200);
    EXPECT_EQ(storageUsed(), png.size());
    EXPECT_EQ(send("DELETE", "/api/v1/background-images/" + a).status, 404);
    EXPECT_EQ(upload(first, png, "c.png").status, 201);

    EXPECT_EQ(send("DELETE", "/api/v1/image-collections/" + second).status, 200);
    EXPECT_EQ(storageUsed(), png.size());
    EXPECT_EQ(send("DELETE", "/api/v1/image-collections/" + first).status, 200);
    EXPECT_EQ(storageUsed(), 0);
}

TEST_F(BackgroundRoutesTest, RenamesAndSearchesImagesByName)
{
    const QString id = createCollection("Mine");
    const QString imageId
        = upload(id, pngBytes(), "sun & sky.png").json()["image"].toObject()["id"].toString();
    upload(id, pngBytes(), "rain.png");

    const auto found = [&](const QString& encodedQuery) {
        QStringList names;
        for (const QJsonValue& image :
            send("GET", "/api/v1/background-images/search?q=" + encodedQuery)
                .json()["images"]
                .toArray())
            names.append(image["display_name"].isString() ? image["display_name"].toString()
                                                          : image["original_filename"].toString());
        return names;
    };
    EXPECT_EQ(found("sun+%26+sky"), QStringList {"sun & sky.png"});
    EXPECT_EQ(found("RAIN"), QStringList {"rain.png"});
    EXPECT_TRUE(found("%20").isEmpty());

    EXPECT_EQ(send("PATCH", "/api/v1/media/items/" + imageId, {{"display_name", " "}}).status, 422);
    const HttpResult renamed
        = send("PATCH", "/api/v1/media/items/" + imageId, {{"display_name", " Morning "}});
    EXPECT_EQ(renamed.status, 200);
    EXPECT_EQ(renamed.json()["image"].toObject()["display_name"].toString(), "Morning");
    EXPECT_EQ(found("morning"), QStringList {"Morning"});
}
