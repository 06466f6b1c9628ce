/*
 * Holds the paths of shared icons as constants, so that code drawing the same icon refers to one
 * name. The compiler does not check that a file exists, so renaming or moving an SVG means
 * changing its path here too.
 */
#pragma once

#include <QString>

// The icon assets that screens of several features draw, so each path is spelt once.
namespace IconAssets {

// Ends with a slash, so a file name can be appended directly.
inline const QString kFolder = QStringLiteral("assets/images/icons/");

// These are plain C strings, unlike the folder above; a caller that needs a QString converts them,
// for example with QString::fromLatin1.
inline constexpr auto kBroom = "assets/images/icons/mingcute--broom-line.svg";
inline constexpr auto kCheck = "assets/images/icons/mingcute--check-fill.svg";
inline constexpr auto kCheckLine = "assets/images/icons/mingcute--check-line.svg";
inline constexpr auto kClose = "assets/images/icons/mingcute--close-line.svg";
inline constexpr auto kCopy = "assets/images/icons/mingcute--copy-2-fill.svg";
inline constexpr auto kDown = "assets/images/icons/mingcute--down-fill.svg";
inline constexpr auto kLeft = "assets/images/icons/mingcute--left-line.svg";
inline constexpr auto kPerson = "assets/images/icons/mingcute--user-3-fill.svg";
inline constexpr auto kPlay = "assets/images/icons/mingcute--play-fill.svg";
inline constexpr auto kRefresh = "assets/images/icons/mingcute--refresh-2-line.svg";
inline constexpr auto kRight = "assets/images/icons/mingcute--right-line.svg";
inline constexpr auto kSearch = "assets/images/icons/mingcute--search-line.svg";
inline constexpr auto kUpload = "assets/images/icons/mingcute--upload-2-line.svg";

} // namespace IconAssets
