#pragma once

#include <QIcon>
#include <QRgb>
#include <QString>

// An icon asset tinted for a button (drawn at twice its size for sharp high-density screens).
QIcon tintedMediaIcon(const QString& assetPath, int size, QRgb color);
