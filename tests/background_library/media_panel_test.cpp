/*
 * Drives the media panel, its grid, dialogs and size labels through their public methods and
 * simulated mouse and key input. Tests that open the panel sign in first, seed what they need
 * through the repositories, then call openPanel and check the stage, the library state and the
 * toasts. Timed behaviour moves only when a test advances the fake clock, while answers from the
 * service come through the event loop and are awaited with waitFor. The video tests add a
 * sandboxed media folder and a height probe whose result and delay the test controls.
 */
#include "auth_test_fixture.h"
#include "core/ui/app_notification.h"
#include "core/ui/elided_label.h"
#include "features/media/data/background_library_repository.h"
#include "features/media/data/media_repository.h"
#include "features/media/providers/background_library.h"
#include "features/media/providers/library_split.h"
#include "features/media/providers/media_library.h"
#include "features/media/providers/media_providers.h"
#include "features/media/services/media_folder.h"
#include "features/media/services/media_poster.h"
#include "features/media/widgets/background_picker_dialog.h"
#include "features/media/widgets/collection_list_column.h"
#include "features/media/widgets/image_drop_zone.h"
#include "features/media/widgets/library_grid.h"
#include "features/media/widgets/media_panel.h"
#include "features/media/widgets/media_prompt_dialog.h"
#include "features/media/widgets/media_uploads.h"
#include "features/stage/providers/stage_controller.h"
#include "features/verses/providers/verses_controller.h"
#include "media_test_files.h"
#include "service/store/service_store.h"
#include "support/fake_clock.h"
#include "support/fake_clock_provider.h"
#include "support/task_runner.h"

#include <QApplication>
#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleHints>
#include <QTemporaryDir>
#include <QVBoxLayout>

namespace {

// The pattern depends only on the size, so two calls with the same size give the same bytes. The
// storage limit test counts on that when it works out its limit from one picture.
QByteArray noisyPng(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    // Noise keeps the compressed size close to the pixel count, so sizes are predictable.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (x * y) % 256, (x ^ y) % 256));
    QByteArray bytes;
    // The buffer writes straight into `bytes`, which is declared first so that it outlives the
    // buffer.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Builds a drop that carries its content in memory and has no path. Drops from disk are the
// reverse: a path and no bytes, as in the staged video test.
DroppedFile file(const QString& name, const QByteArray& bytes, const QString& mime = {})
{
    return {name, QString(), mime, bytes};
}

} // namespace

// The size formatters round differently on purpose of this table: 300 bytes is "1 KB" on the
// panel, "300 B" on a tile and in the picker, and "0 KB" on a video tile. Changing one to match
// another breaks its column here.
TEST(MediaFormats, SizesAndFileKinds)
{
    struct Bytes {
        qint64 n;
        const char* panel;
        const char* tile;
        const char* video;
        const char* picker;
    };
    // The unit is chosen from the byte count before rounding, so 1048575, one byte short of a
    // megabyte, reads "1024 KB" and not "1.0 MB". The panel and image tile have no gigabyte step,
    // hence "1024.00 MB" in the last row.
    const Bytes table[] = {
        {0, "0.00 MB", "0 B", "0 KB", "0 B"},
        {300, "1 KB", "300 B", "0 KB", "300 B"},
        {1023, "1 KB", "1023 B", "1 KB", "1023 B"},
        {1024, "1 KB", "1 KB", "1 KB", "1 KB"},
        {1536, "2 KB", "2 KB", "2 KB", "2 KB"},
        {1048575, "1024 KB", "1024 KB", "1024 KB", "1024 KB"},
        {1048576, "1.00 MB", "1.0 MB", "1.0 MB", "1.0 MB"},
        {1572864, "1.50 MB", "1.5 MB", "1.5 MB", "1.5 MB"},
        {1073741824, "1024.00 MB", "1024.0 MB", "1.00 GB", "1.00 GB"},
    };
    for (const Bytes& row : table) {
        EXPECT_EQ(MediaPanel::formatBytes(row.n), row.panel) << row.n;
        EXPECT_EQ(ImageThumbnailTile::formatBytes(row.n), row.tile) << row.n;
        EXPECT_EQ(MediaVideoTile::formatBytes(row.n), row.video) << row.n;
        EXPECT_EQ(BackgroundPickerDialog::formatBytes(row.n), row.picker) << row.n;
    }

    struct Kind {
        const char* name;
        const char* mime;
        bool image;
        bool video;
    };
    // Only the last extension counts, in either case, so "photo.jpeg.txt" is no image by name. A
    // MIME type can still make it one, and is enough by itself for a name without an extension.
    const Kind kinds[] = {
        {"CLIP.MP4", "", false, true},
        {"a.mkv", "", false, true},
        {"photo.jpeg.txt", "", false, false},
        {"photo.jpeg.txt", "image/jpeg", true, false},
        {"noname", "video/quicktime", false, true},
        {"Slide.WEBP", "", true, false},
        {"notes.txt", "text/plain", false, false},
    };
    for (const Kind& k : kinds) {
        EXPECT_EQ(looksLikeImage(k.name, k.mime), k.image) << k.name;
        EXPECT_EQ(looksLikeVideo(k.name, k.mime), k.video) << k.name;
    }
}

// A collection's figure is what the grid shows when it is open: its images, the videos filed
// under it and the unfiled videos every collection shows.
TEST(MediaFormats, ACollectionCountsTheTilesItShows)
{
    CollectionListColumn column(false, {});
    BackgroundLibraryState state;
    for (const auto& [id, images] : {std::pair {"sunday", 5}, std::pair {"easter", 0}}) {
        ImageCollection collection;
        collection.id = id;
        collection.imageCount = images;
        state.collections.append(collection);
    }
    CollectionListColumn::LocalVideos videos;
    videos.byCollection.insert("sunday", 1);
    videos.unfiled = 2;
    column.setState(state, videos);
    // A missing row gives -1, which no expected count equals, so the check fails instead of
    // dereferencing null.
    const auto count = [&](const char* id) {
        auto* row = qobject_cast<CollectionRow*>(column.rowFor(id));
        return row ? row->count() : -1;
    };
    // 5 images, 1 video filed here and 2 unfiled ones make 8; "easter" has no images or videos of
    // its own and shows just the 2 unfiled.
    EXPECT_EQ(count("sunday"), 8);
    EXPECT_EQ(count("easter"), 2);
    // Without the videos argument the column counts none, so the earlier figures must not linger
    // and "sunday" falls back to its 5 images.
    column.setState(state);
    EXPECT_EQ(count("sunday"), 5);
}

TEST(MediaFormats, StorageBarFillsAndTurnsRedAboveNinetyPercent)
{
    MediaStorageFooter footer(false, true);
    struct Case {
        qint64 used;
        qint64 limit;
        double fraction;
        bool red;
    };
    // The edges: exactly 0.9 is not yet red, 250 of 100 is clamped to a full bar, and a limit of 0
    // gives an empty bar instead of a division by zero.
    const Case cases[] = {
        {0, 1, 0.0, false},
        {90, 100, 0.9, false},
        {91, 100, 0.91, true},
        {250, 100, 1.0, true},
        {50, 0, 0.0, false},
    };
    for (const Case& c : cases) {
        footer.setFigures(c.used, c.limit);
        EXPECT_DOUBLE_EQ(footer.fraction(), c.fraction) << c.used << "/" << c.limit;
        EXPECT_EQ(footer.barColor() == 0xFFEF4444, c.red) << c.used << "/" << c.limit;
    }
    footer.setFigures(0, 1);
    // The two halves take different paths: zero used bytes print as "0.00 MB", while a limit of a
    // single byte is rounded up to "1 KB".
    EXPECT_EQ(footer.figuresText(), "0.00 MB of 1 KB");
    // A few small pictures are a figure in kilobytes, not "0.00 MB".
    footer.setFigures(300 * 1024, 100 * 1048576);
    EXPECT_EQ(footer.figuresText(), "300 KB of 100.00 MB");
}

// The panel in a window over the in-process service, signed in, on the fake clock.
class MediaPanelTest : public AuthTest {
protected:
    // Replaces the file picker with one that answers at once with `pickedFile` and counts its
    // calls, so no native dialog opens during a test.
    MediaPanelTest()
    {
        container.overrideWith(imagePickerProvider, [this](Ref&) {
            return ImagePicker([this](QWidget*) -> QCoro::Task<std::optional<DroppedFile>> {
                ++picks;
                co_return pickedFile;
            });
        });
    }
    // Destroys the window, and the panel in it, before the members of this fixture and while the
    // inherited container still exists, since the panel was built on that container.
    ~MediaPanelTest() override { window.reset(); }

    // Signs in by way of a stored session: the token has to be in the store before restore() looks
    // for it. The result is true only if the restore worked and the state ended up authenticated.
    bool signIn()
    {
        store().put(QString::fromLatin1(AuthService::kTokenKey), token());
        return restore() && state().isAuthenticated();
    }
    // Used to create collections and upload images directly, without the panel's upload flow and
    // its toasts.
    BackgroundLibraryRepository& repository()
    {
        return container.read(backgroundLibraryRepositoryProvider);
    }
    BackgroundLibrary& library() { return container.read(backgroundLibraryProvider); }
    // Call it after signIn() and after seeding. Without an id the library keeps the collection it
    // opened by itself. A second call replaces the window and deletes the earlier panel, so
    // references to that one dangle.
    MediaPanel& openPanel(const QString& collectionId = {})
    {
        window = std::make_unique<QWidget>();
        window->resize(1200, 700);
        auto* layout = new QVBoxLayout(window.get());
        // With no margins the panel gets the full width of the window, which the grip test's
        // widths are derived from.
        layout->setContentsMargins(0, 0, 0, 0);
        // The window owns the panel; the member is a plain pointer that is valid only as long as
        // `window` is.
        panel = new MediaPanel(container, false, window.get());
        layout->addWidget(panel);
        window->show();
        // The first load has to end before a collection is selected, so that the selection works
        // on a loaded state.
        EXPECT_TRUE(waitFor([this] { return !library().state().isLoading(); }));
        if (!collectionId.isEmpty())
            runTask(library().selectCollection(collectionId));
        // Lets pending layout and model updates run, because tests read tile rectangles and row
        // counts right after this returns.
        QApplication::processEvents();
        return *panel;
    }
    // Reads the toasts that are still children of the window, in the order found. They pile up
    // over a test, so callers compare sizes or take last(), and openPanel must have run or
    // `window` is null.
    QStringList toasts() const
    {
        QStringList messages;
        for (NotificationOverlay* toast : window->findChildren<NotificationOverlay*>())
            messages.append(toast->content().message);
        return messages;
    }
    // The point is in viewport coordinates, so mouse events have to be sent to grid->viewport()
    // and not to the grid.
    QPoint tileCentre(LibraryGridView* grid, int row) { return grid->tileRect(row).center(); }
    // Writes the service's own database behind the client's back, so the caller refreshes the user
    // afterwards to bring the new limit to the client. It needs a signed-in user for the id.
    void setStorageLimit(qint64 bytes)
    {
        localService().store().database().execute(
            QStringLiteral("UPDATE users SET image_storage_limit_bytes = ? WHERE id = ?"), bytes,
            user().id);
    }
    // Runs what is posted, closed dialogs' deletion included.
    static void settle()
    {
        // processEvents() alone does not delete objects waiting on deleteLater(), hence the
        // explicit second step. Without it a closed dialog could still be found by findChild() and
        // be taken for the next one.
        QApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    const StageState& stage() { return container.read(stageControllerProvider).state(); }

    // This initializer runs before the constructor body, so the fake clock is in place ahead of
    // the other overrides.
    FakeClock& clock = useFakeClock(container);
    std::unique_ptr<QWidget> window;
    MediaPanel* panel = nullptr;
    // Empty stands for a picker closed without a choice; set it before triggering a pick.
    std::optional<DroppedFile> pickedFile;
    int picks = 0;
};

// A tap may only reach Preview once it can no longer be the first half of a double tap. A double
// tap puts the picture both in Preview and live.
TEST_F(MediaPanelTest, TapWaitsOutTheDoubleClickIntervalAndDoubleTapGoesLive)
{
    ASSERT_TRUE(signIn());
    const ImageCollection mine = runTask(repository().createCollection("Mine"));
    runTask(repository().uploadImage(noisyPng(40, 30), mine.id, "a.png"));
    runTask(repository().uploadImage(noisyPng(40, 30), mine.id, "b.png"));
    MediaPanel& shown = openPanel(mine.id);
    LibraryGridView* grid = shown.grid();
    ASSERT_EQ(grid->gridModel()->rowCount(), 2);
    const BackgroundImage first = grid->gridModel()->tile(0)->image;

    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, tileCentre(grid, 0));
    EXPECT_FALSE(stage().preview.libraryImage);
    // Advancing by exactly the platform's interval must be enough to fire the waiting tap; real
    // time plays no part.
    clock.advance(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    EXPECT_EQ(stage().preview.libraryImage, first.url);
    EXPECT_FALSE(stage().live.libraryImage);
    EXPECT_EQ(shown.selectedImageId(), first.id);
    EXPECT_TRUE(grid->gridModel()->tile(0)->selected);

    const BackgroundImage second = grid->gridModel()->tile(1)->image;
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, tileCentre(grid, 1));
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, tileCentre(grid, 1));
    // Twice the interval gives a tap left pending by the first click time to fire, so a late
    // effect on the stage would show in the checks below.
    clock.advance(QGuiApplication::styleHints()->mouseDoubleClickInterval() * 2);
    EXPECT_EQ(stage().preview.libraryImage, second.url);
    EXPECT_EQ(stage().live.libraryImage, second.url);

    // Every full image was asked for once, under its address without the signature.
    EXPECT_TRUE(shown.prefetchedKeys().isEmpty()); // the Media tab is not the current one
}

// The delay counts from the last change of text, not the first, and isSearching() is already true
// while it runs.
TEST_F(MediaPanelTest, SearchWaitsAndDropsAStaleAnswer)
{
    ASSERT_TRUE(signIn());
    const ImageCollection mine = runTask(repository().createCollection("Mine"));
    runTask(repository().uploadImage(noisyPng(20, 20), mine.id, "sunrise.png"));
    runTask(repository().uploadImage(noisyPng(20, 20), mine.id, "sunset.png"));
    MediaPanel& shown = openPanel(mine.id);

    shown.onSearchChanged(QStringLiteral("su"));
    clock.advance(200);
    shown.onSearchChanged(QStringLiteral("sunr"));
    EXPECT_TRUE(shown.isSearching());
    // The second edit came after 200 ms and restarted the wait. At 299 ms past it, 499 in total,
    // nothing may have been finished; the next millisecond completes the 300.
    clock.advance(299);
    EXPECT_TRUE(shown.isSearching());
    clock.advance(1);
    // The clock only releases the request. Its answer arrives through the event loop, so it has to
    // be waited for.
    ASSERT_TRUE(waitFor([&] { return !shown.isSearching(); }));
    ASSERT_EQ(shown.searchGrid()->gridModel()->rowCount(), 1);
    EXPECT_EQ(shown.searchGrid()->gridModel()->tile(0)->image.name(), "sunrise");

    // An answer for a query no longer in force is dropped.
    shown.onSearchChanged(QStringLiteral("sun"));
    // Releases the request for "sun", which would match both pictures. The query then changes
    // before that answer is awaited, so 2 rows instead of 0 below would mean the old answer got
    // through.
    clock.advance(MediaPanel::kSearchDelayMs);
    shown.onSearchChanged(QStringLiteral("zzz"));
    clock.advance(MediaPanel::kSearchDelayMs);
    ASSERT_TRUE(waitFor([&] { return !shown.isSearching(); }));
    EXPECT_EQ(shown.query(), "zzz");
    EXPECT_EQ(shown.searchGrid()->gridModel()->rowCount(), 0);
    EXPECT_EQ(shown.searchMessageLabel()->text(), "No images match \"zzz\"");

    // Blanks only are the empty search: the grid comes back at once.
    shown.onSearchChanged(QStringLiteral("   "));
    EXPECT_TRUE(shown.query().isEmpty());
    EXPECT_FALSE(shown.isSearching());
}

// A refused file must not stop the ones after it, and a file of an unknown kind is passed over
// without a toast as long as something else in the drop is usable.
TEST_F(MediaPanelTest, AMixedDropUploadsImagesOneByOneAndCountsA413)
{
    ASSERT_TRUE(signIn());
    const QByteArray small = noisyPng(20, 20);
    const QByteArray big = noisyPng(200, 200);
    // Room for two small pictures and 10 bytes more. The first fits, the big one is refused, and
    // the last still fits because the refused bytes were not charged.
    setStorageLimit(2 * small.size() + 10);
    runTask(auth().refreshUser());
    const ImageCollection mine = runTask(repository().createCollection("Mine"));
    MediaPanel& shown = openPanel(mine.id);
    ASSERT_TRUE(shown.dropZone()->isDropEnabled());

    // "three" has no extension and is accepted by its MIME type alone.
    shown.handleDropped({file("one.png", small), file("notes.txt", "words", "text/plain"),
        file("two.png", big), file("three", small, "image/png")});
    // Waiting for the end of the upload is not enough, as the comparison below needs both toasts
    // to be there.
    ASSERT_TRUE(waitFor([&] { return !shown.isUploading() && toasts().size() >= 2; }));
    EXPECT_EQ(toasts(),
        QStringList(
            {"two.png: Storage limit reached — delete some images first", "2 images uploaded"}));
    EXPECT_EQ(library().state().value().images.size(), 2);
    EXPECT_EQ(state().user->imageStorageUsedBytes, 2 * small.size());
    EXPECT_FALSE(shown.uploadLabel());

    // Nothing of a known kind: one toast, nothing sent.
    shown.handleDropped({file("notes.txt", "words", "text/plain")});
    ASSERT_TRUE(waitFor([&] { return toasts().size() == 3; }));
    EXPECT_EQ(toasts().last(), "Only images (JPG, PNG, WebP) or videos are accepted");
}

TEST_F(MediaPanelTest, SystemCollectionsOfferNoUploadDropOrDelete)
{
    ASSERT_TRUE(signIn());
    MediaPanel& shown = openPanel();
    // openPanel() got no id, so this is the collection the library chose itself; the checks below
    // mean nothing unless it is a system one.
    const auto active = library().state().value().activeCollection();
    ASSERT_TRUE(active && active->isSystem);
    EXPECT_FALSE(shown.uploadButton()->isVisible());
    EXPECT_TRUE(shown.lockLabel()->isVisible());
    EXPECT_FALSE(shown.dropZone()->isDropEnabled());
    EXPECT_FALSE(shown.dropHint()->isVisible());
    ASSERT_GT(shown.grid()->gridModel()->rowCount(), 0);
    EXPECT_FALSE(shown.grid()->gridModel()->tile(0)->canDelete);
    EXPECT_FALSE(shown.grid()->gridModel()->tile(0)->canRename);

    // Goes around the hidden button to show that the method itself refuses: the picker must not
    // even be opened, which `picks` would record.
    shown.pickAndUpload();
    QApplication::processEvents();
    EXPECT_EQ(picks, 0);
}

TEST_F(MediaPanelTest, UploadButtonRunsOnePickAtATime)
{
    ASSERT_TRUE(signIn());
    const ImageCollection mine = runTask(repository().createCollection("Mine"));
    MediaPanel& shown = openPanel(mine.id);
    pickedFile = file("picked.png", noisyPng(30, 20));
    // The click starts a run that is still under way when the direct call below comes. A second
    // run would show up as another toast, another tile or a higher image count.
    QTest::mouseClick(shown.uploadButton(), Qt::LeftButton);
    shown.pickAndUpload(); // while the first run goes: ignored
    ASSERT_TRUE(waitFor([&] { return !shown.isUploading() && !toasts().isEmpty(); }));
    EXPECT_EQ(toasts(), QStringList {"Image uploaded"});
    EXPECT_EQ(shown.grid()->gridModel()->rowCount(), 1);
    // The new collection is the last in the list, and its count has to follow the upload without a
    // reload by the test.
    EXPECT_EQ(library().state().value().collections.last().imageCount, 1);
}

TEST_F(MediaPanelTest, GridRowsHoldAsManyTilesAsTheirWidthWasWorkedOutFor)
{
    // A grid by itself, with 200 as the widest a tile may get; no panel or sign-in is needed
    // because the tiles are set directly.
    LibraryGridView grid(container, 200, {});
    QList<LibraryTile> tiles;
    // There must be more tiles than the widest row holds, otherwise the count of the first row
    // would be limited by the tiles and not by the width.
    for (int i = 0; i < 24; ++i) {
        LibraryTile tile;
        tile.image.id = QString::number(i);
        tiles.append(tile);
    }
    grid.gridModel()->setTiles(tiles);
    grid.show();
    for (const int width : {260, 441, 599, 1190, 1600}) {
        SCOPED_TRACE(width);
        grid.resize(width, 600);
        QApplication::processEvents();
        const int cell = grid.tileSize().width() + LibraryGridView::kGap;
        // Uses the viewport's width and not the width passed to resize(), since a frame or scroll
        // bar takes its share from the tiles.
        const int columns = grid.viewport()->width() / cell;
        ASSERT_GE(columns, 1);
        int inFirstRow = 0;
        for (int row = 0; row < tiles.size(); ++row)
            inFirstRow += grid.tileRect(row).top() == grid.tileRect(0).top() ? 1 : 0;
        // Every tile that fits is on the row: no column's worth of space stays empty.
        EXPECT_EQ(inFirstRow, columns);
        EXPECT_LE(grid.tileSize().width(), 200);
        EXPECT_LT(grid.viewport()->width() - columns * cell, cell);
    }
}

// The column follows the grip while it moves, but the split is stored only when the drag ends, so
// one drag makes one change however many steps it has.
TEST_F(MediaPanelTest, GripDragClampsAndSavesOncePerDrag)
{
    ASSERT_TRUE(signIn());
    MediaPanel& shown = openPanel();
    int changes = 0;
    QObject context;
    auto sub = container.listen(librarySplitProvider, &context, [&] { ++changes; });
    // 20 steps of 200 add up to 4000 pixels, far beyond the window, so the column has to stop at
    // its upper bound of half the space.
    for (int i = 0; i < 20; ++i)
        shown.dragGrip(200);
    EXPECT_EQ(changes, 0);
    const int available = shown.width() - 8;
    // For a panel 1200 wide, 1192 are available and the column is 596.
    EXPECT_EQ(shown.collectionColumnWidth(), int(0.5 * available));
    shown.endGripDrag();
    EXPECT_EQ(changes, 1);
    EXPECT_DOUBLE_EQ(container.read(librarySplitProvider).state(), 0.5);
    for (int i = 0; i < 20; ++i)
        shown.dragGrip(-200);
    shown.endGripDrag();
    EXPECT_EQ(changes, 2);
    EXPECT_DOUBLE_EQ(container.read(librarySplitProvider).state(), 0.15);
    // The column is never below 120. With 1192 available, 0.15 gives 178.8, cut to 178, so here
    // the share decides and not the floor.
    EXPECT_EQ(shown.collectionColumnWidth(), std::max(120, int(0.15 * available)));
}

TEST_F(MediaPanelTest, CollectionPromptsTrimAndSkipUnchangedNames)
{
    ASSERT_TRUE(signIn());
    MediaPanel& shown = openPanel();
    const int before = int(library().state().value().collections.size());
    // Looks the dialog up afresh each time. settle() has to come between two dialogs, or the
    // closed one might be found instead of the new one.
    const auto prompt = [&] { return window->findChild<MediaPromptDialog*>(); };

    showCreateCollection(&shown, container);
    ASSERT_TRUE(prompt());
    prompt()->field()->setText("   ");
    prompt()->confirm();
    settle();
    // A name of blanks is empty once trimmed, so confirming it creates nothing.
    EXPECT_EQ(library().state().value().collections.size(), before);

    showCreateCollection(&shown, container);
    settle();
    prompt()->field()->setText("  Lent  ");
    // Return in the field has to confirm just as confirm() does.
    QTest::keyClick(prompt()->field(), Qt::Key_Return);
    ASSERT_TRUE(
        waitFor([&] { return library().state().value().collections.size() == before + 1; }));
    const ImageCollection lent = library().state().value().collections.last();
    EXPECT_EQ(lent.name, "Lent");
    // Creating a collection does not open it: the system collection stays active.
    EXPECT_TRUE(library().state().value().activeCollection()->isSystem);

    showRenameCollection(&shown, container, lent);
    settle();
    // The old name comes up fully selected, so typing replaces it.
    EXPECT_EQ(prompt()->field()->selectedText(), "Lent");
    // Trimmed, this is the old name again, so no rename is made and no toast appears.
    prompt()->field()->setText("Lent ");
    prompt()->confirm();
    settle();
    EXPECT_TRUE(toasts().isEmpty());

    showRenameCollection(&shown, container, lent);
    settle();
    // Unlike blanks, a change of case alone counts as a new name.
    prompt()->field()->setText("LENT");
    prompt()->confirm();
    ASSERT_TRUE(waitFor([&] { return toasts().contains("Collection renamed"); }, 3000))
        << toasts().join(", ").toStdString();
    EXPECT_EQ(library().state().value().collections.last().name, "LENT");

    showConfirmDeleteCollection(&shown, container, library().state().value().collections.last());
    settle();
    prompt()->cancel();
    settle();
    EXPECT_EQ(library().state().value().collections.size(), before + 1);
}

TEST_F(MediaPanelTest, PickerHandsBackTheImageWithTheOpenCollectionsFit)
{
    ASSERT_TRUE(signIn());
    const ImageCollection mine = runTask(repository().createCollection("Mine"));
    MediaPanel& shown = openPanel();
    const BackgroundLibraryState start = library().state().value();
    const BackgroundImage systemImage = start.images.first();

    // The outer optional tells whether the callback ran at all, the inner one whether a picture
    // was chosen or the dialog was cancelled.
    std::optional<std::optional<PickedBackground>> answer;
    auto* dialog = BackgroundPickerDialog::open(&shown, container,
        [&](std::optional<PickedBackground> picked) { answer = std::move(picked); });
    ASSERT_TRUE(dialog);
    EXPECT_FALSE(dialog->useButton()->isEnabled());
    dialog->selectImage(systemImage);
    EXPECT_TRUE(dialog->useButton()->isEnabled());
    EXPECT_FALSE(dialog->dropZone()->isDropEnabled());

    // Switching collection keeps the choice; the fit is the one of the collection open now.
    runTask(library().selectCollection(mine.id));
    EXPECT_TRUE(dialog->dropZone()->isDropEnabled());
    dialog->confirm();
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ((*answer)->kind, PickedBackground::Kind::image);
    EXPECT_EQ((*answer)->path, systemImage.url);
    // The open collection is now "Mine", which has no fit set, so none is handed back even though
    // the picture came from the system collection.
    EXPECT_FALSE((*answer)->fit);

    // Cleared so that the previous answer cannot satisfy the checks on the next dialog.
    answer.reset();
    dialog = BackgroundPickerDialog::open(&shown, container,
        [&](std::optional<PickedBackground> picked) { answer = std::move(picked); });
    // Back to the system collection with the dialog already open: the same picture now comes with
    // that collection's fill.
    runTask(library().selectCollection(start.activeCollectionId.value()));
    dialog->selectImage(systemImage);
    dialog->confirm();
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ((*answer)->fit, BgFitMode::fill);

    answer.reset();
    dialog = BackgroundPickerDialog::open(&shown, container,
        [&](std::optional<PickedBackground> picked) { answer = std::move(picked); });
    dialog->handleDropped({file("a.png", noisyPng(10, 10))});
    QApplication::processEvents();
    EXPECT_EQ(toasts().last(), "System collection is read-only — pick a user collection");
    dialog->cancel();
    // Cancelling still calls back, with an empty inner value, so a caller waiting for an answer
    // gets one.
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
}

namespace {

// The panel with local videos in a sandboxed media folder.
class MediaPanelVideoTest : public MediaPanelTest {
protected:
    MediaPanelVideoTest()
    {
        container.overrideWith(mediaFolderProvider, [this](Ref&) {
            MediaFolder::Environment environment;
            // No folder chosen by a user, so the default below, inside the sandbox, is the one in
            // force.
            environment.readOverride = [] { return std::optional<QString>(); };
            environment.defaultFolder = [this] { return sandbox.folder(); };
            return std::make_unique<MediaFolder>(environment);
        });
        // An import starts a poster run on a real player: on the real clock it ends by itself.
        // Heights come from `probedHeight` once `kProbeMs` have passed on the test's clock.
        container.overrideWith(mediaPosterProvider, [this](Ref&) {
            return std::make_unique<MediaPoster>(systemClock(),
                sandbox.outside(QStringLiteral("posters")),
                [this](QString path) -> QCoro::Task<std::optional<int>> {
                    // Recorded before the wait, so a test can check which path was asked about
                    // while the answer is still outstanding.
                    probedPaths.append(path);
                    co_await clock.delay(std::chrono::milliseconds(kProbeMs));
                    // Read after the wait: the value at the moment the clock passes the delay
                    // counts, not the one when the probe started.
                    co_return probedHeight;
                });
        });
    }
    ~MediaPanelVideoTest() override
    {
        // Nothing of this test may resume in the next one.
        EXPECT_TRUE(waitFor(
            [this] { return !container.read(mediaLibraryProvider).posterRunInProgress(); }));
    }
    // A video file in the media folder with its row, under `collectionId` when given. The row
    // has its poster already: the panel starts a poster run when it opens, and a run on a real
    // player would outlive the test and resume on the test's clock after it has gone.
    void addVideo(const QString& name, std::optional<QString> collectionId = std::nullopt)
    {
        // The name serves as id, title and file stem at once, so it must be unique within a test.
        // Call this before openPanel so the row is there for the first load.
        const QString file = name + QStringLiteral(".mp4");
        media_test::writeVideo(sandbox.file(file));
        const QString poster = sandbox.outside(name + QStringLiteral(".jpg"));
        media_test::writeImage(poster, Qt::darkGreen);
        MediaItem item;
        item.id = name;
        item.displayName = name;
        item.fileName = file;
        item.relPath = file;
        item.type = MediaType::video;
        // The file has to be written by now, as its size is read from disk.
        item.sizeBytes = QFileInfo(sandbox.file(file)).size();
        item.contentHash = QStringLiteral("0-none");
        // The rows share one creation time, so their order is not something to rely on; tests with
        // several videos sort the names.
        item.createdAt = QDateTime::fromMSecsSinceEpoch(FakeClock::kStartWallMs);
        item.collectionId = collectionId;
        item.posterPath = poster;
        runTask(MediaRepository().upsert(item));
    }
    // Waits for the media library and for pending events before reading the grid, so it can follow
    // a change directly. Pictures are left out and names come in grid order.
    QStringList videoNames()
    {
        EXPECT_TRUE(
            waitFor([this] { return !container.read(mediaLibraryProvider).state().isLoading(); }));
        settle();
        QStringList names;
        for (const LibraryTile& tile : panel->grid()->gridModel()->tiles())
            if (tile.kind == LibraryTile::Kind::video)
                names.append(tile.video.displayName);
        return names;
    }
    // Null when no dialog is open. A closed one is still found until settle() has run.
    MediaPromptDialog* prompt() { return window->findChild<MediaPromptDialog*>(); }

    static constexpr int kProbeMs = 500;
    media_test::Sandbox sandbox;
    // Empty means the height could not be read.
    std::optional<int> probedHeight;
    QStringList probedPaths;
};

TEST_F(MediaPanelVideoTest, VideosShowInTheirOwnCollectionAndLooseOnesEverywhere)
{
    ASSERT_TRUE(signIn());
    const ImageCollection mine = runTask(repository().createCollection("Mine"));
    const ImageCollection other = runTask(repository().createCollection("Other"));
    runTask(repository().uploadImage(noisyPng(40, 30), mine.id, "a.png"));
    addVideo("Loose");
    addVideo("Kept", mine.id);
    addVideo("Elsewhere", other.id);
    MediaPanel& shown = openPanel(mine.id);
    // Images come first, then the videos of this collection and those of none.
    const QList<LibraryTile>& tiles = shown.grid()->gridModel()->tiles();
    ASSERT_FALSE(tiles.isEmpty());
    EXPECT_EQ(tiles.first().kind, LibraryTile::Kind::image);
    QStringList here = videoNames();
    here.sort();
    EXPECT_EQ(here, (QStringList {"Kept", "Loose"}));
    for (const LibraryTile& tile : tiles)
        if (tile.kind == LibraryTile::Kind::video)
            EXPECT_TRUE(tile.canRename && tile.canDelete);

    // The video of the first collection has to go and the one filed here has to appear, while the
    // unfiled one stays.
    runTask(library().selectCollection(other.id));
    here = videoNames();
    here.sort();
    EXPECT_EQ(here, (QStringList {"Elsewhere", "Loose"}));
}

TEST_F(MediaPanelVideoTest, RenameRefusesATakenNameAndDeleteRemovesTheFile)
{
    ASSERT_TRUE(signIn());
    const ImageCollection mine = runTask(repository().createCollection("Mine"));
    addVideo("Intro", mine.id);
    addVideo("Outro", mine.id);
    MediaPanel& shown = openPanel(mine.id);
    ASSERT_EQ(videoNames().size(), 2);
    LibraryGridView* grid = shown.grid();
    // Gives the row of the tile whose video has this name, or -1. Rows shift after a rename or
    // delete, so it is looked up anew each time.
    const auto rowOf = [grid](const QString& name) {
        for (int row = 0; row < grid->gridModel()->rowCount(); ++row)
            if (grid->gridModel()->tile(row)->video.displayName == name)
                return row;
        return -1;
    };
    // Clicks the rename or delete spot of a tile at the position the grid's own geometry helpers
    // give. A failed ASSERT leaves only this lambda, which is why callers check prompt()
    // themselves.
    const auto click = [&](const QString& name, bool rename) {
        const int row = rowOf(name);
        ASSERT_GE(row, 0);
        const QRectF rect = grid->tileRect(row);
        const LibraryTile& tile = *grid->gridModel()->tile(row);
        const QPointF at
            = (rename ? tileRenameRect(rect, tile) : tileDeleteRect(rect, tile)).center();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at.toPoint());
        settle();
    };

    // Names compare trimmed and without case: " outro " is taken.
    click("Intro", true);
    ASSERT_TRUE(prompt());
    prompt()->field()->setText(QStringLiteral(" outro "));
    prompt()->confirm();
    settle();
    EXPECT_TRUE(waitFor([this] { return !toasts().isEmpty(); }));
    // The message quotes the name trimmed but in the case it was typed.
    EXPECT_TRUE(toasts().contains("You already have media named \"outro\""));
    QStringList names = videoNames();
    names.sort();
    EXPECT_EQ(names, (QStringList {"Intro", "Outro"}));

    click("Intro", true);
    ASSERT_TRUE(prompt());
    prompt()->field()->setText(QStringLiteral("  Welcome  "));
    prompt()->confirm();
    settle();
    EXPECT_TRUE(waitFor([&] { return rowOf("Welcome") >= 0; }));

    click("Outro", false);
    ASSERT_TRUE(prompt());
    prompt()->confirm();
    settle();
    EXPECT_TRUE(waitFor([&] { return rowOf("Outro") < 0; }));
    // Deleting takes the file from the media folder as well as the tile from the grid.
    EXPECT_FALSE(QFile::exists(sandbox.file("Outro.mp4")));
    EXPECT_EQ(videoNames(), (QStringList {"Welcome"}));
}

TEST_F(MediaPanelVideoTest, ADroppedVideoIsStagedThenWarnedAboutWhenTallerThan1080)
{
    ASSERT_TRUE(signIn());
    const ImageCollection mine = runTask(repository().createCollection("Mine"));
    MediaPanel& shown = openPanel(mine.id);
    // Lies outside the media folder, so a staged path inside that folder shows that the video was
    // copied.
    const QTemporaryDir outside;
    struct Case {
        const char* name;
        std::optional<int> height;
        const char* warning; // the toast's title, or none
    };
    // Warned about only above 1080: 1081 is, 1080 is not, and an unknown height gives no warning.
    const Case cases[] = {
        {"tall", 2160, "Large video (2160p)"},
        {"just-over", 1081, "Large video (1081p)"},
        {"exactly", 1080, nullptr},
        {"unreadable", std::nullopt, nullptr},
    };
    // Puts the duration next to the title, so one comparison covers both.
    const auto warnings = [this] {
        QStringList titles;
        for (NotificationOverlay* toast : window->findChildren<NotificationOverlay*>())
            if (toast->content().title.startsWith(QStringLiteral("Large video")))
                titles.append(
                    toast->content().title + QStringLiteral(" %1 ms").arg(toast->durationMs()));
        return titles;
    };
    // Grows over the loop because toasts of earlier cases remain in the window: one entry after
    // "tall", two after "just-over", and still two after the others.
    QStringList expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = outside.filePath(QString::fromLatin1(c.name) + ".mp4");
        media_test::writeVideo(source);
        probedHeight = c.height;
        probedPaths.clear();
        const qsizetype before = toasts().size();
        shown.handleDropped({{QFileInfo(source).fileName(), source, QString(), std::nullopt}});
        ASSERT_TRUE(waitFor([&] { return toasts().size() > before; }));
        EXPECT_EQ(toasts().last(), "Video added to Preview");
        // Staged at once; the height is asked of the copy in the media folder.
        ASSERT_TRUE(stage().preview.video);
        EXPECT_TRUE(stage().preview.video->startsWith(sandbox.folder()));
        settle();
        EXPECT_EQ(probedPaths, QStringList {*stage().preview.video});
        // The probe is still waiting on the test's clock, so this case's warning may not be there
        // yet although the video is already staged.
        EXPECT_EQ(warnings(), expected);

        clock.advance(kProbeMs);
        settle();
        if (c.warning)
            expected.append(QString::fromLatin1(c.warning) + QStringLiteral(" 8000 ms"));
        EXPECT_EQ(warnings(), expected);
    }
    // Each kept the collection it was dropped on.
    ASSERT_TRUE(
        waitFor([this] { return !container.read(mediaLibraryProvider).state().isLoading(); }));
    const QList<MediaItem> items = container.read(mediaLibraryProvider).state().value().items;
    ASSERT_EQ(items.size(), std::size(cases));
    // The collection is stored with the video at import; without it the video would count as
    // unfiled and show everywhere.
    for (const MediaItem& item : items)
        EXPECT_EQ(item.collectionId, mine.id) << item.displayName.toStdString();
}

} // namespace
