#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <limits>
#include <optional>

// The order of a frame's four bytes a pixel: red, green, blue, alpha, or blue, green, red,
// alpha (the capture's, the raster engine's ARGB32 words); colour premultiplied either way.
enum class CastFrameOrder { rgba, bgra };

// One picture for one output window, as the application pushes it to the executable's casting
// plug-in ("pushCastFrame" on `orlinde.casting`, in the same process). A frame is whole or
// null: both sides from 1 to `maxSide` and exactly width × height × 4 bytes, rows from top to
// bottom without padding, so the plug-in shows it without checking it again. The bytes are
// implicitly shared: copying a frame, or a QVariant holding one, copies no pixel.
class CastFrame {
public:
    // The rows [top, top + rows) are all that may differ from the frame numbered `previous`
    // (no rows: the same picture).
    struct Change {
        quint64 number = 0;
        quint64 previous = 0;
        int top = 0;
        int rows = 0;
        bool operator==(const Change&) const = default;
    };

    // The largest side an image of four bytes a pixel can address.
    static constexpr int maxSide = std::numeric_limits<int>::max() / 4;

    // A null frame, so that a QVariant can hold the type; nothing shows one.
    CastFrame() = default;

    // None unless the bytes and sizes make a whole frame. A change that does not fit (a frame
    // number of 0, rows outside the picture) is left out: then any row may differ.
    static std::optional<CastFrame> make(QString displayId, QByteArray bytes, int width, int height,
        CastFrameOrder order, std::optional<Change> change = {});

    bool isNull() const { return m_width == 0; }
    const QString& displayId() const { return m_displayId; }
    const QByteArray& bytes() const { return m_bytes; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    CastFrameOrder order() const { return m_order; }
    const std::optional<Change>& change() const { return m_change; }

    // The bytes, leaving the frame null: once no other copy of the frame is left, the array
    // returned is their only owner and may be written in place.
    QByteArray takeBytes();

    bool operator==(const CastFrame&) const = default;

private:
    QString m_displayId;
    QByteArray m_bytes;
    int m_width = 0;
    int m_height = 0;
    CastFrameOrder m_order = CastFrameOrder::rgba;
    std::optional<Change> m_change;
};

Q_DECLARE_METATYPE(CastFrame)
