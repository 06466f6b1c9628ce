#include "context_tab_fixture.h"
#include "core/ui/small_components.h"
#include "features/presenter/models/high_confidence_detections.h"
#include "features/presenter/providers/verse_context_prefs.h"
#include "features/presenter/widgets/context_panel.h"
#include "features/presenter/widgets/high_confidence_column.h"
#include "features/transcription/models/detection_trigger_text.h"
#include "features/transcription/providers/transcription_controller.h"
#include "features/verses/providers/passage_search.h"
#include "support/json_text.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QStyleHints>
#include <QTest>

namespace {

TEST(HighConfidenceDetections, ListsVerifiedRecordsAtTheThreshold)
{
    const QList<QJsonObject> detections {
        jsonObject(R"({"book": "A", "verified": true, "confidence": 0.9})"),
        jsonObject(R"({"book": "B", "verified": true, "confidence": 0.89})"),
        jsonObject(R"({"book": "C", "verified": false, "confidence": 1.0})"),
        jsonObject(R"({"book": "D", "confidence": 1.0})"),
        jsonObject(R"({"book": "E", "verified": true})"),
        jsonObject(R"({"book": "F", "verified": true, "confidence": "0.95"})"),
        jsonObject(R"({"book": "G", "verified": true, "confidence": 1})"),
    };
    QStringList books;
    for (const QJsonObject& listed : listedDetections(detections, 0.9))
        books << listed.value("book").toString();
    EXPECT_EQ(books, (QStringList {"A", "G"}));
}

TEST(HighConfidenceDetections, LabelsAndPercentages)
{
    const struct {
        const char* json;
        const char* label;
        const char* percent;
    } cases[] {
        {R"({"book":"John","chapter":3,"verse_start":16,"verse_end":17,"version":"KJV",
            "confidence":0.875})",
            "John 3:16-17 (KJV)", "88%"},
        {R"({"book":"John","chapter":3.7,"verse_start":16,"confidence":1})", "John 3:16", "100%"},
        {R"({"book":"Ruth","chapter":1,"verse_start":2,"verse_end":2,"confidence":0.5})",
            "Ruth 1:2", "50%"},
        {R"({})", " 0:0", "0%"},
        {R"({"book":"John","chapter":3,"verse_start":1,"version":"KJV","confidence":0.94,
            "verse_named":false})",
            "John 3 (KJV) \u00b7 verse not named", "94%"},
    };
    for (const auto& c : cases) {
        const HighConfidenceDetection d = HighConfidenceDetection::from(jsonObject(c.json));
        EXPECT_EQ(d.referenceLabel(), c.label);
        EXPECT_EQ(d.confidenceLabel(), c.percent);
    }
}

TEST(HighConfidenceDetections, FormatTriggerText)
{
    const struct {
        const char* json;
        const char* text;
    } cases[] {
        {R"({"source":"local","source_text":"turn to <latest>john three</latest> sixteen",
            "matched_phrase":"x"})",
            "turn to john three sixteen"},
        {R"({"source":"local","matched_phrase":"john three"})", "john three"},
        {R"({"source":"fts","source_text":"For God So Loved","matched_phrase":"god so loved"})",
            "god so loved"},
        {R"({"source":"fts","source_text":"For God So Loved"})", "for god so loved"},
        {R"({"source":"both","source_text":"For God so loved the World",
            "matched_phrase":"god so loved"})",
            "for GOD SO LOVED the world"},
        {R"({"source_text":"Hello There"})", "hello there"},
        {R"({})", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatTriggerText(jsonObject(c.json)), c.text) << c.json;
}

TEST(HighConfidenceDetections, JustAutoFiredLastsElevenHundredMilliseconds)
{
    const qint64 now = QDateTime(QDate(2025, 1, 1), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch();
    const auto firedAgo = [now](qint64 ms) {
        return QJsonObject {{"auto_fired_at",
            QDateTime::fromMSecsSinceEpoch(now - ms, Qt::UTC).toString(Qt::ISODateWithMs)}};
    };
    EXPECT_TRUE(isJustAutoFired(firedAgo(500), now));
    EXPECT_FALSE(isJustAutoFired(firedAgo(1200), now));
    EXPECT_FALSE(isJustAutoFired(QJsonObject {{"auto_fired_at", "yesterday"}}, now));
    EXPECT_FALSE(isJustAutoFired(QJsonObject {}, now));
}

// Detections set directly, as the transcription would.
class DetectionsTranscription : public TranscriptionController {
public:
    using TranscriptionController::TranscriptionController;
    void setDetections(QList<QJsonObject> detections, bool showSourceText = false)
    {
        TranscriptionState next = state();
        next.detections = detection::fromJsonList(detections);
        next.showSourceText = showSourceText;
        setState(next);
    }
};

class HighConfidenceColumnTest : public ContextTabTest {
protected:
    HighConfidenceColumnTest()
    {
        container.overrideWith(transcriptionControllerProvider,
            [](Ref& ref) -> std::unique_ptr<TranscriptionController> {
                return std::make_unique<DetectionsTranscription>(ref);
            });
    }

    DetectionsTranscription& transcription()
    {
        return static_cast<DetectionsTranscription&>(
            container.read(transcriptionControllerProvider));
    }
    HighConfidenceColumn& column() { return *panel->highConfColumn(); }
    QString firedAgo(qint64 ms)
    {
        return QDateTime::fromMSecsSinceEpoch(clock.wallMs() - ms, Qt::UTC)
            .toString(Qt::ISODateWithMs);
    }
    QJsonObject detection(const QString& book, int chapter, int verse, double confidence,
        std::optional<int> end = std::nullopt)
    {
        QJsonObject d {{"book", book}, {"chapter", chapter}, {"verse_start", verse},
            {"confidence", confidence}, {"verified", true}, {"version", "KJV"},
            {"text", QStringLiteral("%1 %2:%3 text").arg(book).arg(chapter).arg(verse)}};
        if (end)
            d.insert("verse_end", *end);
        return d;
    }
    QPoint rowPoint(int row)
    {
        HighConfidenceList* list = column().list();
        return list->visualRect(list->cards()->index(row)).center();
    }
};

TEST_F(HighConfidenceColumnTest, ListsAtTheThresholdAndCountsOnTheRail)
{
    openPanel();
    EXPECT_TRUE(column().emptyLabel()->isVisible());
    EXPECT_EQ(column().emptyLabel()->text(), HighConfidenceColumn::kEmpty);
    EXPECT_EQ(column().percentLabel(), "80%");

    transcription().setDetections({detection("John", 3, 16, 0.95), detection("Romans", 8, 28, 0.85),
        detection("Genesis", 1, 1, 0.99)});
    settle();
    EXPECT_EQ(column().listed().size(), 3);
    EXPECT_TRUE(column().list()->isVisible());
    EXPECT_FALSE(column().emptyLabel()->isVisible());

    container.read(highConfThresholdProvider).set(0.9);
    settle();
    EXPECT_EQ(column().percentLabel(), "90%");
    EXPECT_EQ(column().listed().size(), 2);

    column().toggle();
    settle();
    EXPECT_FALSE(column().isExpanded());
    EXPECT_EQ(column().badgeCount(), 2);

    // The broom empties the list and the badge.
    column().toggle();
    settle();
    QTest::mouseClick(static_cast<QWidget*>(column().broom()), Qt::LeftButton);
    settle();
    EXPECT_TRUE(transcription().state().detections.isEmpty());
    EXPECT_EQ(column().badgeCount(), 0);
    EXPECT_TRUE(column().emptyLabel()->isVisible());
}

TEST_F(HighConfidenceColumnTest, TheSliderStepsTheThreshold)
{
    openPanel();
    QWidget* slider = column().slider();
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->width() - 2, 12));
    settle();
    EXPECT_DOUBLE_EQ(container.read(highConfThresholdProvider).state(), 1.0);
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, QPoint(slider->width() / 2, 12));
    settle();
    EXPECT_DOUBLE_EQ(container.read(highConfThresholdProvider).state(), 0.9);
}

TEST_F(HighConfidenceColumnTest, AJustAutoFiredCardGlowsUntilElevenHundredMilliseconds)
{
    openPanel();
    QJsonObject fired = detection("John", 3, 16, 0.95);
    fired.insert("auto_fired_at", firedAgo(500));
    QJsonObject old = detection("Romans", 8, 28, 0.95);
    old.insert("auto_fired_at", firedAgo(1200));
    transcription().setDetections({fired, old});
    settle();
    const auto glowing = [this](int row) { return column().list()->cards()->rows()[row].glowing; };
    EXPECT_TRUE(glowing(0));
    EXPECT_FALSE(glowing(1));
    clock.advance(599);
    EXPECT_TRUE(glowing(0));
    clock.advance(1);
    settle();
    EXPECT_FALSE(glowing(0));
}

TEST_F(HighConfidenceColumnTest, TapPreviewsTheFirstVerseAndMirrorsIt)
{
    openPanel();
    load("John", 3);
    transcription().setDetections({detection("John", 3, 16, 0.95, 17)}, true);
    settle();
    EXPECT_EQ(column().list()->cards()->data(column().list()->cards()->index(0), Qt::DisplayRole),
        "John 3:16-17 (KJV)");
    EXPECT_FALSE(column().list()->actions());

    QTest::mouseClick(column().list()->viewport(), Qt::LeftButton, Qt::NoModifier, rowPoint(0));
    settle();
    // A tap waits until a double tap is ruled out.
    EXPECT_FALSE(verses().previewVerse());
    clock.advance(QGuiApplication::styleHints()->mouseDoubleClickInterval());
    settle();
    ASSERT_TRUE(verses().previewVerse());
    EXPECT_EQ(verses().previewVerse()->verse, 16);
    EXPECT_FALSE(verses().previewVerse()->verseEnd);
    EXPECT_FALSE(verses().liveVerse());
    const PassageSearchState& search = container.read(passageSearchProvider).state();
    ASSERT_TRUE(search.matches);
    ASSERT_EQ(search.matches->size(), 1);
    EXPECT_EQ(search.matches->first().verseStart, 16);

    // Staged: the buttons show.
    ASSERT_TRUE(column().list()->actions());
    EXPECT_TRUE(column().list()->actions()->findChild<QWidget*>("highConfPresent"));
}

TEST_F(HighConfidenceColumnTest, DoubleTapPresents)
{
    openPanel();
    load("John", 3);
    transcription().setDetections({detection("John", 3, 16, 0.95)});
    settle();
    QTest::mouseDClick(column().list()->viewport(), Qt::LeftButton, Qt::NoModifier, rowPoint(0));
    settle();
    clock.advance(1000);
    settle();
    ASSERT_TRUE(verses().liveVerse());
    EXPECT_EQ(verses().liveVerse()->verse, 16);
}

} // namespace
