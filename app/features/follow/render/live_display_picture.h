#pragma once

#include "features/follow/models/live_broadcast_payload.h"

#include <QImage>
#include <QRectF>
#include <QRgb>
#include <functional>
#include <optional>

class QPainter;

// What the live display page shows: the content of the last content message, the display
// settings of the last message that carried them, and whether the full-screen hint still shows.
struct LiveDisplayState {
    std::optional<LiveVerse> verse;
    std::optional<LiveWord> word;
    int wordPage = 0;
    std::optional<LiveStrongs> strongs;
    int strongsPage = 0;
    std::optional<QString> libraryImage;
    std::optional<LiveSong> song;
    DisplayConfig display;
    std::optional<DisplaySettings> settings;
    bool hint = true;

    // A "subscribe" message changes nothing; any other replaces the content (absent members
    // clear) and the settings only when it carries them. False when nothing was taken.
    bool apply(const LiveBroadcastPayload& payload);

    bool operator==(const LiveDisplayState&) const = default;
};

// The live display page's picture, painted over the whole page; content sits on the
// 1920 × 1080 canvas scaled into it.
namespace LiveDisplayPicture {

inline constexpr auto kWaiting = "Waiting for presenter…";
inline constexpr auto kHint = "Press F11 or tap to go fullscreen";

using ImageSource = std::function<QImage(const QString& address)>;

// White, black, transparent (settings with a transparent or video background), the settings'
// colour, else opaque black.
QRgb backgroundColor(const LiveDisplayState& state);
QRgb verseColor(const LiveDisplayState& state);
QRgb referenceColor(const LiveDisplayState& state);
// The library image, else the settings' image, unless the screen is plain white or black.
std::optional<QString> backgroundImage(const LiveDisplayState& state);
// Whether verse, word, Strong's entry or song are drawn (not white, black or clear, and no
// library image live).
bool showsContent(const LiveDisplayState& state);
// The hint's box, centred 32 px above the bottom edge of the page.
QRectF hintRect(const QRectF& page);

void paint(QPainter& painter, const QRectF& page, const LiveDisplayState& state,
    const ImageSource& images = {});

} // namespace LiveDisplayPicture
