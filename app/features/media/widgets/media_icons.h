#pragma once

#include <QIcon>
#include <QRgb>
#include <QString>

// Icon assets that more than one of the media widgets draws.
namespace MediaIcons {

inline constexpr auto kLock = "assets/images/icons/mingcute--lock-line.svg";
inline constexpr auto kPencil = "assets/images/icons/mingcute--pencil-fill.svg";
inline constexpr auto kPic = "assets/images/icons/mingcute--pic-line.svg";

} // namespace MediaIcons

// An icon asset tinted for a button (drawn at twice its size for sharp high-density screens).
QIcon tintedMediaIcon(const QString& assetPath, int size, QRgb color);
