#pragma once

#include "core/json/ordered_json.h"

#include <QJsonObject>
#include <QPointF>
#include <QString>
#include <optional>
#include <stdexcept>
#include <vector>

// A member of stored display settings holds a value of the wrong JSON kind.
class DisplaySettingsFormatException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class BackgroundMode { solid, image, transparent, video };
enum class BgFitMode { fill, fit };
enum class VerseVerticalAlign { top, middle, bottom };
enum class TextAlign { left, right, center, justify };

QString backgroundModeName(BackgroundMode mode);
QString bgFitModeName(BgFitMode mode);
QString verseVerticalAlignName(VerseVerticalAlign align);
QString textAlignName(TextAlign align);

struct TextShadow {
    quint32 color = 0;
    QPointF offset;
    double blurRadius = 0;
    bool operator==(const TextShadow&) const = default;
};

// How one line of live text (the verse or its reference) looks. A default-made style has the
// values the JSON reader uses for members that are missing.
struct TextStyleSettings {
    quint32 color = 0xFFFFFFFF;
    QString fontFamily = QStringLiteral("Inter");
    int fontWeight = 400;
    bool italic = false;
    bool underline = false;
    TextAlign textAlign = TextAlign::center;
    VerseVerticalAlign verticalAlign = VerseVerticalAlign::middle;
    double size = 64;
    quint32 shadowColor = 0xB3000000;
    double shadowSize = 0;

    struct Changes {
        std::optional<quint32> color {};
        std::optional<QString> fontFamily {};
        std::optional<int> fontWeight {};
        std::optional<bool> italic {};
        std::optional<bool> underline {};
        std::optional<TextAlign> textAlign {};
        std::optional<VerseVerticalAlign> verticalAlign {};
        std::optional<double> size {};
        std::optional<quint32> shadowColor {};
        std::optional<double> shadowSize {};
    };
    TextStyleSettings copyWith(const Changes& changes) const;

    // Throws DisplaySettingsFormatException.
    static TextStyleSettings fromJson(const QJsonObject& json);
    OrderedJson toJson() const;

    // 100, 200 … 900 as given; anything else is the normal weight 400.
    int fontWeightValue() const;
    // One shadow 2 px down with blur shadowSize when shadowSize > 0, else none.
    std::vector<TextShadow> textShadows() const;

    bool operator==(const TextStyleSettings&) const = default;
};

// How live content looks on the congregation's screens. A default-made value is the built-in
// default the program uses when the user has none (or it cannot be read).
struct DisplaySettings {
    BackgroundMode bgMode = BackgroundMode::solid;
    quint32 bgColor = 0xFF000000;
    std::optional<QString> bgImageUrl;
    std::optional<QString> bgVideoPath;
    std::optional<QString> bgVideoPosterPath;
    int bgVideoDimPct = 35;
    BgFitMode bgFitMode = BgFitMode::fill;
    TextStyleSettings verse = builtInVerseStyle();
    TextStyleSettings reference = builtInReferenceStyle();
    bool showKjvItalics = true;

    static TextStyleSettings builtInVerseStyle();
    static TextStyleSettings builtInReferenceStyle();
    // The reference style of stored settings that have a verse style but none for the reference.
    static TextStyleSettings fallbackReferenceStyle();

    // Optional texts cannot be cleared through copyWith: a missing change keeps the value.
    struct Changes {
        std::optional<BackgroundMode> bgMode {};
        std::optional<quint32> bgColor {};
        std::optional<QString> bgImageUrl {};
        std::optional<QString> bgVideoPath {};
        std::optional<QString> bgVideoPosterPath {};
        std::optional<int> bgVideoDimPct {};
        std::optional<BgFitMode> bgFitMode {};
        std::optional<TextStyleSettings> verse {};
        std::optional<TextStyleSettings> reference {};
        std::optional<bool> showKjvItalics {};
    };
    DisplaySettings copyWith(const Changes& changes) const;

    // Reads the current form and the older flat one. Throws DisplaySettingsFormatException.
    static DisplaySettings fromJson(const QJsonObject& json);
    // The current form, members in field order; absent texts are left out.
    OrderedJson toJson() const;

    bool operator==(const DisplaySettings&) const = default;
};

size_t qHash(const TextStyleSettings& style, size_t seed = 0) noexcept;
size_t qHash(const DisplaySettings& settings, size_t seed = 0) noexcept;
