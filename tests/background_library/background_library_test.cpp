/*
 * Checks background images and their collections from the JSON records up to the
 * `BackgroundLibrary` holder that keeps the open collection, its images and the counts. The model
 * tests need no service; the fixture tests talk to a local one and have to call `signIn` first.
 * What a test creates through `repository()` before `loaded()` is part of the holder's first
 * value, while changes made through `library()` must show in its state directly. `runTask` drives
 * each coroutine to its result.
 */
#include "auth_test_fixture.h"
#include "core/services/api_exception.h"
#include "features/media/data/background_library_repository.h"
#include "features/media/providers/background_library.h"
#include "service/store/service_store.h"
#include "support/fake_clock.h"
#include "support/fake_clock_provider.h"
#include "support/task_runner.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>

namespace {

// Malformed text, or JSON that is not an object, gives an empty object without any error, so a
// typo in a literal shows up as missing members.
QJsonObject object(const char* json)
{
    return QJsonDocument::fromJson(json).object();
}

// Encodes a genuine picture in memory, so an upload carries real PNG data.
QByteArray png(int width = 64, int height = 36)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

} // namespace

TEST(BackgroundModels, ReadsRecordsWithTheirDefaults)
{
    // The id alone is enough for a collection; everything else falls back to a default.
    const ImageCollection bare = ImageCollection::fromJson(object(R"({"id":"c1"})"));
    EXPECT_EQ(bare.name, "Untitled");
    EXPECT_FALSE(bare.isSystem);
    EXPECT_EQ(bare.position, 0);
    EXPECT_FALSE(bare.defaultFitMode);
    EXPECT_TRUE(bare.images.isEmpty());
    EXPECT_EQ(bare.imageCount, 0);

    // The fit mode comes from the nested collection object, the width is truncated from 1919.7 to
    // 1919, and the name falls back to "image" when there is neither a file name nor a display
    // name.
    const BackgroundImage image = BackgroundImage::fromJson(object(
        R"({"id":"i1","collection_id":"c1","width":1919.7,"height":1080,
            "collection":{"default_fit_mode":"fit"},"file_size_bytes":12})"));
    EXPECT_EQ(image.name(), "image");
    EXPECT_EQ(image.width, 1919);
    EXPECT_EQ(image.defaultFitMode, "fit");

    // Entries that are not objects (5 and "x") are skipped without failing the collection.
    const ImageCollection withImages = ImageCollection::fromJson(
        object(R"({"id":"c2","images":[{"id":"i","collection_id":"c2"}, 5, "x"]})"));
    EXPECT_EQ(withImages.images.size(), 1);

    // A collection needs its id and an image needs both ids. The number 3 is refused as an id, not
    // turned into text.
    EXPECT_THROW(ImageCollection::fromJson(object(R"({"name":"x"})")), BackgroundRecordError);
    EXPECT_THROW(BackgroundImage::fromJson(object(R"({"id":"i"})")), BackgroundRecordError);
    EXPECT_THROW(BackgroundImage::fromJson(object(R"({"id":3,"collection_id":"c"})")),
        BackgroundRecordError);
}

TEST(BackgroundModels, NamesAndAspectLabels)
{
    struct NameCase {
        const char* file;
        std::optional<QString> display;
        const char* name;
    };
    // Only the last extension is cut off, and not when that would leave nothing, as with ".jpg".
    // An empty display name counts as none; any other wins over the file name.
    const NameCase names[] = {
        {"sunrise.final.jpg", std::nullopt, "sunrise.final"},
        {".jpg", std::nullopt, ".jpg"},
        {"photo", std::nullopt, "photo"},
        {"photo.jpg", QString(), "photo"},
        {"photo.jpg", QStringLiteral("Morning"), "Morning"},
    };
    for (const NameCase& c : names) {
        BackgroundImage image;
        image.originalFilename = c.file;
        image.displayName = c.display;
        EXPECT_EQ(image.name(), c.name) << c.file;
    }

    struct AspectCase {
        int width;
        int height;
        const char* label;
    };
    // The ratio decides: 1920 / 1080 is about 1.78 and earns the exact label, 1820 / 1080 is about
    // 1.69 and is merely landscape, 2560 / 1080 is about 2.37 and wide. 1040 / 1000 is still near
    // enough to square, and a height of 0 has to give "unknown" instead of a division by zero.
    const AspectCase aspects[] = {
        {1920, 1080, "16:9"},
        {1820, 1080, "landscape"},
        {2560, 1080, "wide"},
        {1000, 1000, "square"},
        {1040, 1000, "square"},
        {1080, 1920, "portrait"},
        {500, 0, "unknown"},
    };
    for (const AspectCase& c : aspects) {
        BackgroundImage image;
        image.width = c.width;
        image.height = c.height;
        EXPECT_EQ(image.aspectLabel(), c.label) << c.width << "x" << c.height;
    }
}

TEST(BackgroundModels, CountsStayWithinBounds)
{
    // Both collections start at a limit, so each bump would step over it: 0 - 1 has to stay 0, and
    // the maximum plus 1 has to stay the maximum.
    QList<ImageCollection> collections {ImageCollection {.id = "a", .imageCount = 0},
        ImageCollection {.id = "b", .imageCount = BackgroundLibrary::kMaxImageCount}};
    collections = BackgroundLibrary::bumpCount(collections, "a", -1);
    collections = BackgroundLibrary::bumpCount(collections, "b", 1);
    EXPECT_EQ(collections[0].imageCount, 0);
    EXPECT_EQ(collections[1].imageCount, BackgroundLibrary::kMaxImageCount);
}

// The library holder over the in-process service, signed in as the fixture's account.
class BackgroundLibraryTest : public AuthTest {
protected:
    bool signIn()
    {
        // The token is put where `AuthService` looks for it before `restore` runs, so the session
        // is taken up without going through a sign-in.
        store().put(QString::fromLatin1(AuthService::kTokenKey), token());
        return restore() && state().isAuthenticated();
    }
    BackgroundLibraryRepository& repository()
    {
        return container.read(backgroundLibraryRepositoryProvider);
    }
    BackgroundLibrary& library() { return container.read(backgroundLibraryProvider); }
    // Builds the holder (kept by a listener) and waits for its first value.
    const BackgroundLibraryState& loaded()
    {
        // The comma keeps both assignments under the one `if`. The flag stops later calls from
        // listening again; they just wait until nothing is loading and return the current value.
        if (!m_listening)
            m_listening = true,
            m_listener = container.listen(backgroundLibraryProvider, &m_context, [] {});
        // An `EXPECT`, because the `ASSERT` macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(waitFor([this] { return !library().state().isLoading(); }));
        return library().state().value();
    }
    // Reads the account held by the auth state, so it needs a successful `signIn` beforehand.
    qint64 storageUsed() { return state().user->imageStorageUsedBytes; }

    FakeClock& clock = useFakeClock(container);
    // Declared before `m_listener`, so the subscription is destroyed first and its context is
    // still alive then.
    QObject m_context;
    bool m_listening = false;
    ProviderSubscription m_listener;
};

TEST_F(BackgroundLibraryTest, OpensTheSystemCollectionAndSearchesWithBlanksAsPlus)
{
    ASSERT_TRUE(signIn());
    const ImageCollection mine = runTask(repository().createCollection("Mine"));
    // The ampersand in the name matters: left unencoded in a query it would end the search text
    // after "sun ".
    runTask(repository().uploadImage(png(), mine.id, "sun & sky.png"));

    const BackgroundLibraryState& value = loaded();
    // The system collection and "Mine"; the system one is opened although the user has a
    // collection too.
    ASSERT_EQ(value.collections.size(), 2);
    EXPECT_TRUE(value.activeCollection()->isSystem);
    EXPECT_FALSE(value.images.isEmpty());

    const QList<BackgroundImage> found = runTask(repository().searchImages("sun & sky"));
    ASSERT_EQ(found.size(), 1);
    EXPECT_EQ(found[0].name(), "sun & sky");
    EXPECT_EQ(found[0].collectionId, mine.id);
}

TEST_F(BackgroundLibraryTest, AUserWithOnlyOwnCollectionsOpensTheFirst)
{
    ASSERT_TRUE(signIn());
    localService().store().database().executeScript(
        "DELETE FROM background_images; DELETE FROM image_collections;");
    // The seeding ran on the first list; the tables are now the user's alone.
    runTask(repository().listCollections());
    localService().store().database().executeScript(
        "DELETE FROM background_images; DELETE FROM image_collections;");
    const ImageCollection first = runTask(repository().createCollection("First"));
    runTask(repository().createCollection("Second"));
    // "Second" exists only to show that the choice falls on the first collection, not on whichever
    // is there.
    EXPECT_EQ(loaded().activeCollectionId, first.id);
}

TEST_F(BackgroundLibraryTest, ALateReplyForAnotherCollectionIsDropped)
{
    ASSERT_TRUE(signIn());
    const ImageCollection b = runTask(repository().createCollection("B"));
    const ImageCollection c = runTask(repository().createCollection("C"));
    // One image in B and two in C, so the size of the final list tells whose reply was kept.
    runTask(repository().uploadImage(png(), b.id, "b.png"));
    runTask(repository().uploadImage(png(), c.id, "c1.png"));
    runTask(repository().uploadImage(png(), c.id, "c2.png"));
    loaded();

    // Both selections are under way before either is awaited, so B's images can arrive when C is
    // already the open collection.
    auto first = library().selectCollection(b.id);
    auto second = library().selectCollection(c.id);
    runTask(std::move(first));
    runTask(std::move(second));
    const BackgroundLibraryState& value = library().state().value();
    EXPECT_EQ(value.activeCollectionId, c.id);
    // Dropping B's reply must not leave the holder waiting for images.
    EXPECT_FALSE(value.loadingImages);
    ASSERT_EQ(value.images.size(), 2);
    EXPECT_EQ(value.images[0].collectionId, c.id);
}

TEST_F(BackgroundLibraryTest, UploadsAndDeletionsMoveCountsAndStorage)
{
    ASSERT_TRUE(signIn());
    const ImageCollection mine = runTask(library().createCollection("Mine"));
    // Copied out of the state: `loaded()` returns a reference into it, and the id is needed again
    // after the last deletion.
    const QString systemId = *loaded().activeCollectionId;
    const int shown = loaded().images.size();
    EXPECT_EQ(loaded().collections.last().id, mine.id);

    // Into a collection that is not open: its count and the storage move, the grid does not.
    const BackgroundImage image = runTask(library().uploadImage(png(), mine.id, "a.png"));
    EXPECT_EQ(loaded().images.size(), shown);
    EXPECT_EQ(loaded().collections.last().imageCount, 1);
    // Equal to this one file's size, so the usage was 0 before: the images of the system
    // collection are not charged to the user.
    EXPECT_EQ(storageUsed(), image.fileSizeBytes);

    runTask(library().selectCollection(mine.id));
    EXPECT_EQ(loaded().images.size(), 1);
    // One deletion has to move three things together: the grid, the collection's count and the
    // storage used.
    runTask(library().deleteImage(image));
    EXPECT_TRUE(loaded().images.isEmpty());
    EXPECT_EQ(loaded().collections.last().imageCount, 0);
    EXPECT_EQ(storageUsed(), 0);

    // A failed rename changes nothing and reaches the caller as the service's error.
    EXPECT_THROW(runTask(library().renameCollection(mine.id, "   ")), ApiException);
    // The blank name was refused, so the old one must still be in the holder's state.
    EXPECT_EQ(loaded().collections.last().name, "Mine");
    runTask(library().renameCollection(mine.id, "Ours"));
    EXPECT_EQ(loaded().collections.last().name, "Ours");

    // Deleting the open collection opens the first remaining one, without its images.
    runTask(library().deleteCollection(mine.id));
    EXPECT_EQ(loaded().activeCollectionId, systemId);
    EXPECT_TRUE(loaded().images.isEmpty());
}
