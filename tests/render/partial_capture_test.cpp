#include "core/services/render_capture/capture_boundary.h"
#include "core/services/render_capture/render_capture_service.h"
#include "features/stage/render/display_screen.h"
#include "features/stage/render/text_shadow_painter.h"
#include "render_test_support.h"

#include <QPainter>
#include <gtest/gtest.h>

using render_test::ManualScheduler;

namespace {

// The output picture at any size, with or without naming its layers: with them the service
// repaints only the rows the content changes, without them every capture paints it all.
class LayeredScreenBoundary final : public CaptureBoundary {
public:
    LayeredScreenBoundary(QSize size, bool layered)
        : m_size(size)
        , m_layered(layered)
    { }

    QSize captureSize() const override { return m_size; }
    void paintCapture(QPainter& painter) override
    {
        DisplayScreen::paint(painter, box(), input, settings, imageOf());
    }
    std::optional<quint64> captureVersion() const override { return version; }
    QRect opaqueCaptureArea() const override
    {
        return DisplayScreen::opaqueArea(box(), input, settings);
    }
    std::optional<Layers> captureLayers() const override
    {
        if (!m_layered)
            return std::nullopt;
        return Layers {DisplayScreen::backdropKey(box(), input, settings, imageOf()),
            DisplayScreen::contentArea(box(), input, settings)};
    }

    DisplayScreenInput input;
    DisplaySettings settings;
    QHash<QString, QImage> images;
    quint64 version = 0;

private:
    QRectF box() const { return QRectF(QPointF(0, 0), QSizeF(m_size)); }
    DisplayScreen::ImageSource imageOf() const
    {
        return [this](const QString& address) { return images.value(address); };
    }

    QSize m_size;
    bool m_layered;
};

// One service and boundary; captures() shows the boundary's current picture.
struct CaptureRig {
    CaptureRig(QSize size, bool layered)
        : boundary(size, layered)
        , m_holds(layered)
    {
        auto owned = std::make_unique<ManualScheduler>();
        clock = owned.get();
        service = std::make_unique<RenderCaptureService>(std::move(owned));
        key = service->acquireSurface("ndi");
        service->mountBoundary(key, &boundary);
        subscription = service->subscribe("ndi", [this](const CapturedFrame& frame) {
            // A copy: the service writes over buffers nobody holds any more.
            last = frame;
            last.bgra = QByteArray(frame.bgra.constData(), frame.bgra.size());
            // A layered rig holds its last two frames, as an output window and a frame on its
            // way do: each capture then paints into a buffer with an older picture.
            if (m_holds) {
                held.push_back(frame.bgra);
                if (held.size() > 2)
                    held.erase(held.begin());
            }
        });
    }
    ~CaptureRig() { service->unmountBoundary(key, &boundary); }

    const CapturedFrame& capture()
    {
        ++boundary.version;
        clock->advanceMs(100);
        service->markDirty("ndi");
        clock->drawFrame();
        return last;
    }

    LayeredScreenBoundary boundary;
    ManualScheduler* clock = nullptr;
    std::unique_ptr<RenderCaptureService> service;
    QString key;
    RenderCaptureSubscription subscription;
    CapturedFrame last;
    std::vector<QByteArray> held;
    bool m_holds;
};

VerseRef partialTestVerse(int verse, std::optional<int> end, const QString& text)
{
    VerseRef ref;
    ref.book = "John";
    ref.chapter = 3;
    ref.verse = verse;
    ref.verseEnd = end;
    ref.text = text;
    ref.version = "KJV";
    return ref;
}

WordEntry partialTestWord()
{
    WordEntry entry;
    entry.word = "mercy";
    entry.phonetic = "/ˈmɜːsi/";
    WordMeaning noun {"noun", {}, {}, {"compassion", "pity"}, {"cruelty"}};
    for (int i = 0; i < 6; ++i) {
        noun.definitions.append(WordDefinition {
            QString("compassion or forgiveness shown toward someone, sense %1").arg(i + 1),
            {"an example of the word in use"}});
    }
    entry.meanings = {noun};
    return entry;
}

QImage partialTestPicture()
{
    QImage image(320, 180, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(0x1e, 0x88, 0xe5));
    QPainter painter(&image);
    painter.fillRect(40, 30, 120, 80, QColor(0xfb, 0x8c, 0x00));
    return image;
}

struct ScreenStep {
    const char* name;
    std::function<void(DisplayScreenInput&)> show;
};

// Every frame painted only where the content changed is the very picture a full repaint gives:
// verses, song chunks in each place, a library picture, a word page, a placeholder and
// nothing, on the black screen, over a video and on a background picture, at 1080 and 2160
// rows.
TEST(PartialCapture, EveryFrameEqualsAFullRepaint)
{
    render_test::ensureFonts();
    // Both captures of a step paint the same text: the second lays its shadow from the layer
    // kept by the first, which must give the very pixels of blurring it again.
    const QString john16 = "For God so loved the world, that he gave his only begotten Son, "
                           "that whosoever believeth in him should not perish, but have "
                           "everlasting life.";
    const QString john16to18 = john16
        + "\n17 For God sent not his Son into the world to condemn the world; but that the "
          "world through him might be saved.\n18 He that believeth on him is not condemned: "
          "but he that believeth not is condemned already.";
    const std::vector<ScreenStep> steps = {
        {"verse", [&](auto& in) { in.verse = partialTestVerse(16, {}, john16); }},
        {"longer verse", [&](auto& in) { in.verse = partialTestVerse(16, 18, john16to18); }},
        {"short verse",
            [&](auto& in) { in.verse = partialTestVerse(7, {}, "Marvel not, ye must be born."); }},
        {"song in the lower third",
            [](auto& in) {
                in.verse.reset();
                in.song
                    = LiveSong {"Amazing grace, how sweet the sound\nThat saved a wretch like me",
                        {}, "lowerThirds"};
            }},
        {"next chunk in the lower third",
            [](auto& in) { in.song->text = "I once was lost, but now am found"; }},
        {"nothing over the lower third", [](auto& in) { in.song.reset(); }},
        {"a chunk at the top",
            [](auto& in) {
                in.song = LiveSong {"’Twas grace that taught my heart to fear", {}, "top"};
            }},
        {"a chunk in the middle", [](auto& in) { in.song->alignment = "middle"; }},
        {"a chunk filling the screen", [](auto& in) { in.song->alignment = "fill"; }},
        {"back to the top", [](auto& in) { in.song->alignment = "top"; }},
        {"library picture",
            [](auto& in) {
                in.song.reset();
                in.libraryImageUrl = "https://lib/picture.png";
            }},
        {"word page",
            [](auto& in) {
                in.libraryImageUrl.reset();
                in.word = partialTestWord();
                in.wordPage = 1;
            }},
        {"word first page", [](auto& in) { in.wordPage = 0; }},
        {"placeholder",
            [](auto& in) {
                in.word.reset();
                in.placeholder = "Select a verse, word, or song to preview";
                in.showPlaceholder = true;
            }},
        {"empty", [](auto& in) { in.showPlaceholder = false; }},
        {"verse again", [&](auto& in) { in.verse = partialTestVerse(16, {}, john16); }},
    };
    struct Backdrop {
        const char* name;
        std::function<void(DisplaySettings&)> apply;
    };
    const std::vector<Backdrop> backdrops = {
        {"black", [](DisplaySettings&) {}},
        {"over video", [](DisplaySettings& s) { s.bgMode = BackgroundMode::video; }},
        {"over video, wide shadow",
            [](DisplaySettings& s) {
                s.bgMode = BackgroundMode::video;
                s.verse.shadowSize = 30;
                s.verse.shadowColor = 0xFFFF0000;
            }},
        {"picture",
            [](DisplaySettings& s) {
                s.bgMode = BackgroundMode::image;
                s.bgImageUrl = "https://lib/picture.png";
            }},
    };
    for (const QSize size : {QSize(1920, 1080), QSize(3840, 2160)}) {
        for (const Backdrop& backdrop : backdrops) {
            SCOPED_TRACE(
                QString("%1 rows, %2").arg(size.height()).arg(backdrop.name).toStdString());
            CaptureRig partial(size, true);
            CaptureRig full(size, false);
            int partialFrames = 0;
            quint64 previousNumber = 0;
            for (CaptureRig* rig : {&partial, &full}) {
                rig->boundary.input.framed = false;
                rig->boundary.input.transparentOverVideo = true;
                rig->boundary.images.insert("https://lib/picture.png", partialTestPicture());
                backdrop.apply(rig->boundary.settings);
            }
            for (const ScreenStep& step : steps) {
                SCOPED_TRACE(step.name);
                step.show(partial.boundary.input);
                step.show(full.boundary.input);
                const CapturedFrame& painted = partial.capture();
                const CapturedFrame& repainted = full.capture();
                ASSERT_EQ(painted.bgra.size(), qsizetype(size.width()) * size.height() * 4);
                EXPECT_TRUE(painted.bgra == repainted.bgra);
                // The changed area is told against the frame before.
                EXPECT_EQ(painted.previousNumber, previousNumber);
                EXPECT_GT(painted.number, previousNumber);
                previousNumber = painted.number;
                if (painted.changedArea && painted.changedArea->height() < size.height())
                    ++partialFrames;
            }
            // The chunks in the lower third and the steps to and from nothing there were
            // painted in part.
            EXPECT_GE(partialFrames, 3);
        }
    }
}

} // namespace
