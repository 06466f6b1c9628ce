/*
 * Converts the display settings to and from JSON and derives changed copies, usable font weights,
 * shadows and hashes from them. Reading goes through small member readers that supply defaults.
 * Enum names fall back silently, while a failure of the strict reader leaves as
 * DisplaySettingsFormatException. DisplaySettings::fromJson accepts both the nested form, with a
 * style object for each line, and an older flat form, but toJson writes only the nested one. A
 * field added to either type has to be carried through copyWith, fromJson, toJson and qHash
 * together.
 */
#include "display_settings.h"

#include "core/json/json_strict.h"

#include <QHashFunctions>
#include <QVariant>
#include <algorithm>
#include <limits>

namespace {

// The switch has no default, so a compiler can warn about a kind that is not handled. The number
// case leaves it to share the final return, which also covers a value outside the enum.
const char* settingsKindWord(json::strict::Kind kind)
{
    switch (kind) {
    case json::strict::Kind::text:
        return "a text";
    case json::strict::Kind::boolean:
        return "a boolean";
    case json::strict::Kind::list:
        return "a list";
    case json::strict::Kind::object:
        return "an object";
    case json::strict::Kind::number:
        break;
    }
    return "a number";
}

// The shared reader's failure restated in this model's own exception and words.
[[noreturn]] void rethrowAsFormat(const json::strict::MemberException& error)
{
    // For the key "italic" and the boolean kind the text reads: display settings member "italic"
    // is not a boolean.
    throw DisplaySettingsFormatException(
        QStringLiteral("display settings member \"%1\" is not %2")
            .arg(error.key, QLatin1String(settingsKindWord(error.expected)))
            .toStdString());
}

// Clamps instead of narrowing: 3000000000 becomes 2147483647, where a plain cast would wrap to a
// negative number. Apart from that, no range is enforced here.
int intMember(const QJsonObject& json, QStringView key, int fallback)
{
    const auto value = json::strict::optionalInt64(json, key);
    if (!value)
        return fallback;
    return int(std::clamp<qint64>(
        *value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Colours are 32-bit ARGB: the low 32 bits of the integer.
quint32 colorMember(const QJsonObject& json, QStringView key, quint32 fallback)
{
    // Going through quint64 makes the mask well defined for negative values too: -1 gives
    // 0xFFFFFFFF, and 0x1FF000000 loses its top bit and gives 0xFF000000.
    const auto value = json::strict::optionalInt64(json, key);
    return value ? quint32(quint64(*value) & 0xFFFFFFFFu) : fallback;
}

double realMember(const QJsonObject& json, QStringView key, double fallback)
{
    return json::strict::optionalDouble(json, key).value_or(fallback);
}

bool boolMember(const QJsonObject& json, QStringView key, bool fallback)
{
    return json::strict::optionalBool(json, key).value_or(fallback);
}

// Names never fail: anything unknown is the default.
QString name(const QJsonObject& json, QStringView key)
{
    // toString gives an empty string for a missing member and for one of another type, so
    // {"textAlign": 3} reads as the default where a wrongly typed number or boolean member would
    // be an error.
    return json.value(key).toString();
}

// The match is exact, including case: "Image" reads as solid. These strings must stay the same as
// those of backgroundModeName, or saved settings would lose their mode on the next read.
BackgroundMode readBackgroundMode(const QJsonObject& json)
{
    const QString value = name(json, u"bgMode");
    if (value == QLatin1String("image"))
        return BackgroundMode::image;
    if (value == QLatin1String("transparent"))
        return BackgroundMode::transparent;
    if (value == QLatin1String("video"))
        return BackgroundMode::video;
    return BackgroundMode::solid;
}

BgFitMode readFitMode(const QJsonObject& json)
{
    return name(json, u"bgFitMode") == QLatin1String("fit") ? BgFitMode::fit : BgFitMode::fill;
}

TextAlign readTextAlign(const QJsonObject& json)
{
    const QString value = name(json, u"textAlign");
    if (value == QLatin1String("left"))
        return TextAlign::left;
    if (value == QLatin1String("right"))
        return TextAlign::right;
    if (value == QLatin1String("justify"))
        return TextAlign::justify;
    return TextAlign::center;
}

VerseVerticalAlign readVerticalAlign(const QJsonObject& json)
{
    const QString value = name(json, u"verticalAlign");
    if (value == QLatin1String("top"))
        return VerseVerticalAlign::top;
    if (value == QLatin1String("bottom"))
        return VerseVerticalAlign::bottom;
    return VerseVerticalAlign::middle;
}

// An unset change means "keep the field", so false, 0 and an empty string are real changes and are
// copied.
template<class T> void take(T& field, const std::optional<T>& change)
{
    if (change)
        field = *change;
}

} // namespace

// The names are the stored form, not display text. The return after the switch serves a value
// outside the enum and matches the default of readBackgroundMode; the alignment names below follow
// the same pattern.
QString backgroundModeName(BackgroundMode mode)
{
    switch (mode) {
    case BackgroundMode::solid:
        return QStringLiteral("solid");
    case BackgroundMode::image:
        return QStringLiteral("image");
    case BackgroundMode::transparent:
        return QStringLiteral("transparent");
    case BackgroundMode::video:
        return QStringLiteral("video");
    }
    return QStringLiteral("solid");
}

QString bgFitModeName(BgFitMode mode)
{
    return mode == BgFitMode::fit ? QStringLiteral("fit") : QStringLiteral("fill");
}

QString verseVerticalAlignName(VerseVerticalAlign align)
{
    switch (align) {
    case VerseVerticalAlign::top:
        return QStringLiteral("top");
    case VerseVerticalAlign::middle:
        return QStringLiteral("middle");
    case VerseVerticalAlign::bottom:
        return QStringLiteral("bottom");
    }
    return QStringLiteral("middle");
}

QString textAlignName(TextAlign align)
{
    switch (align) {
    case TextAlign::left:
        return QStringLiteral("left");
    case TextAlign::right:
        return QStringLiteral("right");
    case TextAlign::center:
        return QStringLiteral("center");
    case TextAlign::justify:
        return QStringLiteral("justify");
    }
    return QStringLiteral("center");
}

// Changes a copy and leaves this object as it was, so values already handed out don't change under
// their holders.
TextStyleSettings TextStyleSettings::copyWith(const Changes& changes) const
{
    TextStyleSettings copy = *this;
    take(copy.color, changes.color);
    take(copy.fontFamily, changes.fontFamily);
    take(copy.fontWeight, changes.fontWeight);
    take(copy.italic, changes.italic);
    take(copy.underline, changes.underline);
    take(copy.textAlign, changes.textAlign);
    take(copy.verticalAlign, changes.verticalAlign);
    take(copy.size, changes.size);
    take(copy.shadowColor, changes.shadowColor);
    take(copy.shadowSize, changes.shadowSize);
    return copy;
}

TextStyleSettings TextStyleSettings::fromJson(const QJsonObject& json)
try {
    using json::strict::optionalText;
    // Each default is read from the freshly built style, so a missing member keeps the initial
    // value the struct gives it.
    TextStyleSettings style;
    style.color = colorMember(json, u"color", style.color);
    style.fontFamily = optionalText(json, u"fontFamily").value_or(style.fontFamily);
    style.fontWeight = intMember(json, u"fontWeight", style.fontWeight);
    style.italic = boolMember(json, u"italic", style.italic);
    style.underline = boolMember(json, u"underline", style.underline);
    style.textAlign = readTextAlign(json);
    style.verticalAlign = readVerticalAlign(json);
    style.size = realMember(json, u"size", style.size);
    style.shadowColor = colorMember(json, u"shadowColor", style.shadowColor);
    style.shadowSize = realMember(json, u"shadowSize", style.shadowSize);
    return style;
} catch (const json::strict::MemberException& error) {
    // Must not return: running off the end of this handler would leave the function without a
    // value, which is undefined behaviour. The same holds for the handler in
    // DisplaySettings::fromJson.
    rethrowAsFormat(error);
}

// Colours are widened to qint64 so that they are written as positive numbers: 0xFFFFFFFF becomes
// 4294967295, which colorMember reads back unchanged. The weight is written as stored, not as
// fontWeightValue would give it.
OrderedJson TextStyleSettings::toJson() const
{
    return OrderedJson::object({
        {QStringLiteral("color"), qint64(color)},
        {QStringLiteral("fontFamily"), fontFamily},
        {QStringLiteral("fontWeight"), fontWeight},
        {QStringLiteral("italic"), italic},
        {QStringLiteral("underline"), underline},
        {QStringLiteral("textAlign"), textAlignName(textAlign)},
        {QStringLiteral("verticalAlign"), verseVerticalAlignName(verticalAlign)},
        {QStringLiteral("size"), size},
        {QStringLiteral("shadowColor"), qint64(shadowColor)},
        {QStringLiteral("shadowSize"), shadowSize},
    });
}

// Only the nine steps from 100 to 900 pass: 700 stays 700, while 650, 0 and 1000 all give 400. The
// field itself keeps the odd value, so saving does not alter it.
int TextStyleSettings::fontWeightValue() const
{
    if (fontWeight >= 100 && fontWeight <= 900 && fontWeight % 100 == 0)
        return fontWeight;
    return 400;
}

std::vector<TextShadow> TextStyleSettings::textShadows() const
{
    // The negated comparison also catches NaN, which shadowSize <= 0 would let through. Zero,
    // negative and NaN sizes all mean no shadow.
    if (!(shadowSize > 0))
        return {};
    return {TextShadow {shadowColor, QPointF(0, 2), shadowSize}};
}

// The values are given by position, so they depend on the order in which TextStyleSettings
// declares its members. Swapping two members of the same type, such as italic and underline, would
// still compile and change the styles here.
TextStyleSettings DisplaySettings::builtInVerseStyle()
{
    return TextStyleSettings {0xFFFFFFFF, QStringLiteral("Inter"), 700, false, false,
        TextAlign::center, VerseVerticalAlign::middle, 120, 0xFF000000, 2};
}

// The shadow colour is set although the size is 0, so textShadows gives none; raising the size
// alone is enough to bring a shadow out in this colour.
TextStyleSettings DisplaySettings::builtInReferenceStyle()
{
    return TextStyleSettings {0xFFFFD007, QStringLiteral("Inter"), 600, false, true,
        TextAlign::right, VerseVerticalAlign::middle, 100, 0xB3000000, 0};
}

// Used when the settings have a verse style but no reference object. Its colour is the one the
// flat form takes when "verseRefColor" is missing.
TextStyleSettings DisplaySettings::fallbackReferenceStyle()
{
    return TextStyleSettings {0xFF7DD3FC, QStringLiteral("Inter"), 300, false, false,
        TextAlign::center, VerseVerticalAlign::middle, 80, 0xB3000000, 0};
}

DisplaySettings DisplaySettings::copyWith(const Changes& changes) const
{
    DisplaySettings copy = *this;
    take(copy.bgMode, changes.bgMode);
    take(copy.bgColor, changes.bgColor);
    // These fields are optional themselves, so take can't deduce one type for both sides. An unset
    // change keeps the old value, which means copyWith can replace a path but not remove it.
    if (changes.bgImageUrl)
        copy.bgImageUrl = changes.bgImageUrl;
    if (changes.bgVideoPath)
        copy.bgVideoPath = changes.bgVideoPath;
    if (changes.bgVideoPosterPath)
        copy.bgVideoPosterPath = changes.bgVideoPosterPath;
    take(copy.bgVideoDimPct, changes.bgVideoDimPct);
    take(copy.bgFitMode, changes.bgFitMode);
    take(copy.verse, changes.verse);
    take(copy.reference, changes.reference);
    take(copy.showKjvItalics, changes.showKjvItalics);
    return copy;
}

DisplaySettings DisplaySettings::fromJson(const QJsonObject& json)
try {
    using json::strict::optionalText;
    DisplaySettings settings;
    settings.bgMode = readBackgroundMode(json);
    settings.bgColor = colorMember(json, u"bgColor", 0xFF000000);
    settings.bgImageUrl = optionalText(json, u"bgImageUrl");
    settings.bgVideoPath = optionalText(json, u"bgVideoPath");
    settings.bgVideoPosterPath = optionalText(json, u"bgVideoPosterPath");
    settings.bgVideoDimPct = intMember(json, u"bgVideoDimPct", 35);
    settings.bgFitMode = readFitMode(json);

    const QJsonValue verse = json.value(u"verse");
    // This object decides which form is read. A "verse" that is missing or not an object is no
    // error but selects the flat form, so an empty document gets the flat defaults, with a verse
    // weight of 400, and not builtInVerseStyle with 700.
    if (verse.isObject()) {
        settings.verse = TextStyleSettings::fromJson(verse.toObject());
        const QJsonValue reference = json.value(u"reference");
        // A missing reference takes the fixed fallback and inherits nothing from the verse style.
        settings.reference = reference.isObject()
            ? TextStyleSettings::fromJson(reference.toObject())
            : fallbackReferenceStyle();
        settings.showKjvItalics = boolMember(json, u"showKjvItalics", true);
        return settings;
    }

    // The older flat form: one set of text settings for both lines.
    const QString family = optionalText(json, u"fontFamily").value_or(QStringLiteral("Inter"));
    // The flat form has a single size, meant for the verse; the reference size is worked out from
    // it below, so the default of 120 gives 120 * 0.56 = 67.2.
    const double verseSize = realMember(json, u"verseSize", 120);
    const int weight = intMember(json, u"fontWeight", 400);
    const bool italic = boolMember(json, u"italic", false);
    const bool underline = boolMember(json, u"underline", false);
    const TextAlign align = readTextAlign(json);
    const quint32 shadowColor = colorMember(json, u"shadowColor", 0xB3000000);
    const double shadowSize = realMember(json, u"shadowSize", 0);
    const quint32 verseColor = colorMember(json, u"verseTextColor", 0xFFFFFFFF);
    const quint32 referenceColor = colorMember(json, u"verseRefColor", 0xFF7DD3FC);

    settings.verse = TextStyleSettings {verseColor, family, weight, italic, underline, align,
        VerseVerticalAlign::middle, verseSize, shadowColor, shadowSize};
    // The reference is one weight step lighter than the verse, and never heavier than normal.
    const int referenceWeight = std::min(weight > 100 ? weight - 100 : weight, 400);
    // With a weight of 700 the reference gets min(600, 400) = 400, and with 400 it gets 300. A
    // weight of 100 stays 100, since a step down would give 0.
    settings.reference = TextStyleSettings {referenceColor, family, referenceWeight, italic,
        underline, align, VerseVerticalAlign::middle, verseSize * 0.56, shadowColor, shadowSize};
    // The flat form has no such switch, so a member of that name is not looked at here.
    settings.showKjvItalics = true;
    return settings;
} catch (const json::strict::MemberException& error) {
    rethrowAsFormat(error);
}

// Settings read from the flat form are written in the nested one, so saving them once converts
// them.
OrderedJson DisplaySettings::toJson() const
{
    OrderedJson json = OrderedJson::object();
    json.insert(QStringLiteral("bgMode"), backgroundModeName(bgMode));
    json.insert(QStringLiteral("bgColor"), qint64(bgColor));
    // An unset path is left out instead of being written as null or "", and so reads back as
    // unset. A path that is set but empty is still written.
    if (bgImageUrl)
        json.insert(QStringLiteral("bgImageUrl"), *bgImageUrl);
    if (bgVideoPath)
        json.insert(QStringLiteral("bgVideoPath"), *bgVideoPath);
    if (bgVideoPosterPath)
        json.insert(QStringLiteral("bgVideoPosterPath"), *bgVideoPosterPath);
    json.insert(QStringLiteral("bgVideoDimPct"), bgVideoDimPct);
    json.insert(QStringLiteral("bgFitMode"), bgFitModeName(bgFitMode));
    json.insert(QStringLiteral("verse"), verse.toJson());
    json.insert(QStringLiteral("reference"), reference.toJson());
    json.insert(QStringLiteral("showKjvItalics"), showKjvItalics);
    return json;
}

// Whatever is hashed here must also count in the type's equality; otherwise two equal styles could
// get different hashes and be missed in a QHash or QSet.
size_t qHash(const TextStyleSettings& style, size_t seed) noexcept
{
    return qHashMulti(seed, style.color, style.fontFamily, style.fontWeight, style.italic,
        style.underline, int(style.textAlign), int(style.verticalAlign), style.size,
        style.shadowColor, style.shadowSize);
}

size_t qHash(const DisplaySettings& settings, size_t seed) noexcept
{
    // Each optional goes in twice, as its value and as whether it is set, because value_or alone
    // would make an unset path hash like an empty one. The two styles are hashed through the
    // overload above.
    return qHashMulti(seed, int(settings.bgMode), settings.bgColor,
        settings.bgImageUrl.value_or(QString()), settings.bgImageUrl.has_value(),
        settings.bgVideoPath.value_or(QString()), settings.bgVideoPath.has_value(),
        settings.bgVideoPosterPath.value_or(QString()), settings.bgVideoPosterPath.has_value(),
        settings.bgVideoDimPct, int(settings.bgFitMode), settings.verse, settings.reference,
        settings.showKjvItalics);
}
