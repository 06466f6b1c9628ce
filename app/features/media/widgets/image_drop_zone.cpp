/*
 * Turns drags over a wrapped widget into a list of dropped files for a callback, and paints the
 * drag and busy states above that widget. Drag events switch the hover state, which runs an
 * animation whose value the overlay reads at each paint. A drop ends the hover, has its data
 * turned into files and passes them on when there are some. The overlay holds no state of its own,
 * so a change to the zone's hover, pulse or busy text must be followed by an update of the
 * overlay.
 */
#include "image_drop_zone.h"

#include "core/style/app_colors.h"
#include "core/style/app_typography.h"
#include "core/ui/app_icon.h"
#include "core/ui/app_spinner.h"
#include "core/ui/icon_assets.h"

#include <QBuffer>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>

using namespace AppColors;

namespace {

// Compares against the lowercased name, so the endings must be given in lowercase: "CLIP.MP4"
// matches ".mp4".
bool endsWithAny(const QString& name, std::initializer_list<const char*> endings)
{
    const QString lower = name.toLower();
    for (const char* ending : endings)
        if (lower.endsWith(QLatin1String(ending)))
            return true;
    return false;
}

} // namespace

// Either sign is enough: "clip.bin" passes with the type "video/mp4", and "clip.mp4" passes with
// no type. A name and type that disagree can satisfy this test and looksLikeImage both, so the
// order in which a caller asks matters.
bool looksLikeVideo(const QString& name, const QString& mimeType)
{
    return endsWithAny(name, {".mp4", ".mov", ".m4v", ".webm", ".mkv"})
        || mimeType.startsWith(QLatin1String("video/"));
}

bool looksLikeImage(const QString& name, const QString& mimeType)
{
    return endsWithAny(name, {".jpg", ".jpeg", ".png", ".webp"})
        || mimeType.startsWith(QLatin1String("image/"));
}

QList<DroppedFile> droppedFilesFrom(const QMimeData* mime)
{
    QList<DroppedFile> files;
    if (!mime)
        return files;
    const QMimeDatabase types;
    for (const QUrl& url : mime->urls()) {
        // Web links are skipped here, and folders below, so a drag of only those leaves the list
        // empty and can still fall back to its image data.
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        const QFileInfo info(path);
        if (!info.isFile())
            continue;
        // Bytes stay unset for a file on disk, which is to be read through its path.
        files.append({info.fileName(), path, types.mimeTypeForFile(info).name(), std::nullopt});
    }
    // Only tried when no file was found, so a drag that offers both a file and its picture yields
    // one entry, not two.
    if (files.isEmpty() && mime->hasImage()) {
        // A picture dragged out of a browser comes as image data without a file.
        const QImage image = qvariant_cast<QImage>(mime->imageData());
        if (!image.isNull()) {
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            files.append({QStringLiteral("dropped-image.png"), QString(),
                QStringLiteral("image/png"), bytes});
        }
    }
    return files;
}

// Drawn over the zone without taking the pointer: the hover tint and the busy banner.
class ImageDropZone::Overlay : public QWidget {
public:
    explicit Overlay(ImageDropZone* zone)
        : QWidget(zone)
        , m_zone(zone)
    {
        // The overlay covers the whole zone, so without this it would take the clicks meant for
        // the child below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect());
        if (m_zone->m_hovering) {
            const double pulse = m_zone->m_pulseValue;
            QColor tint = QColor::fromRgba(sky);
            // Over one pulse from 0 to 1 the tint goes from 0.10 to 0.16 opacity and the border
            // from 0.55 to 1.
            tint.setAlphaF(0.10 + 0.06 * pulse);
            painter.fillRect(box, tint);
            QColor border = QColor::fromRgba(sky);
            border.setAlphaF(0.55 + 0.45 * pulse);
            painter.setPen(QPen(border, 4));
            painter.setBrush(Qt::NoBrush);
            // Half of the 4 wide pen falls on each side of the outline; the inset of 2 keeps the
            // outer half from being cut off at the edge.
            painter.drawRoundedRect(box.adjusted(2, 2, -2, -2), 10, 10);
            const QFont font = AppTypography::label({.fontSize = 15, .fontWeight = 700}).toFont();
            const QString text = QStringLiteral("Drop image to upload");
            const double textWidth = QFontMetricsF(font).horizontalAdvance(text);
            // The width is 18 of padding, a 20 icon, an 8 gap, the text and 18 of padding. The
            // text therefore starts at 18 + 20 + 8 = 46, the offset used when it is drawn.
            const QSizeF pill(textWidth + 20 + 8 + 36, 48);
            painter.save();
            // With the origin at the centre of the pill, the scaling grows it evenly on all sides
            // instead of away from a corner.
            painter.translate(box.center());
            painter.scale(1 + 0.04 * pulse, 1 + 0.04 * pulse);
            const QRectF pillRect(
                -pill.width() / 2, -pill.height() / 2, pill.width(), pill.height());
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(15, 23, 42, 225));
            painter.drawRoundedRect(pillRect, 24, 24);
            AppIcon::paintIcon(painter,
                QRectF(pillRect.left() + 18, pillRect.center().y() - 10, 20, 20),
                QString::fromLatin1(IconAssets::kUpload), white, devicePixelRatioF());
            painter.setPen(Qt::white);
            painter.setFont(font);
            painter.drawText(
                pillRect.adjusted(46, 0, -18, 0), Qt::AlignVCenter | Qt::AlignLeft, text);
            painter.restore();
        }
        if (m_zone->m_busy) {
            const QRectF banner(0, 0, box.width(), 36);
            painter.fillRect(banner, QColor(15, 23, 42, 215));
            // The spinner at the left is a widget of its own, so it turns without this.
            painter.setPen(Qt::white);
            const QFont font = AppTypography::caption({.fontSize = 13, .fontWeight = 600}).toFont();
            painter.setFont(font);
            // The spinner spans 12 to 28, so text from 38 leaves a gap of 10 beside it.
            const QRectF text = banner.adjusted(38, 0, -12, 0);
            painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                QFontMetrics(font).elidedText(*m_zone->m_busy, Qt::ElideRight, int(text.width())));
        }
    }

private:
    ImageDropZone* m_zone;
};

ImageDropZone::ImageDropZone(
    QWidget* child, std::function<void(QList<DroppedFile>)> onDrop, QWidget* parent)
    : QWidget(parent)
    , m_child(child)
    , m_onDrop(std::move(onDrop))
    , m_pulse(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("imageDropZone"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The zone becomes the child's parent and so deletes it along with itself.
    child->setParent(this);
    layout->addWidget(child);
    // Not part of the layout, so it can lie over the child; resizeEvent gives it its size.
    m_overlay = new Overlay(this);
    m_overlay->raise();
    m_busySpinner = new AppSpinner(16, white, 2, m_overlay);
    m_busySpinner->setObjectName(QStringLiteral("dropZoneBusySpinner"));
    // A 16 high spinner at 10 sits in the middle of the 36 high banner.
    m_busySpinner->move(12, 10);
    m_busySpinner->hide();
    m_pulse->setDuration(1100);
    m_pulse->setStartValue(0.0);
    m_pulse->setEndValue(1.0);
    connect(m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_pulseValue = value.toDouble();
        m_overlay->update();
    });
    // Each finished run starts the next one the other way, so the pulse swings 0 to 1 to 0 without
    // a jump. It ends once hovering is off.
    connect(m_pulse, &QVariantAnimation::finished, this, [this] {
        if (!m_hovering)
            return;
        m_pulse->setDirection(m_pulse->direction() == QAbstractAnimation::Forward
                ? QAbstractAnimation::Backward
                : QAbstractAnimation::Forward);
        m_pulse->start();
    });
    // Matches the initial m_enabled; drops are refused until setDropEnabled(true).
    setAcceptDrops(false);
}

void ImageDropZone::setDropEnabled(bool enabled)
{
    m_enabled = enabled;
    setAcceptDrops(enabled);
    // Disabling in the middle of a drag must also clear the hover, or the tint would go on
    // pulsing.
    if (!enabled)
        setHovering(false);
}

void ImageDropZone::setBusyText(std::optional<QString> text)
{
    // An empty string is still a set text and shows the banner; only nullopt hides it.
    if (text == m_busy)
        return;
    m_busy = std::move(text);
    m_busySpinner->setVisible(m_busy.has_value());
    m_overlay->update();
}

void ImageDropZone::setHovering(bool hovering)
{
    if (hovering == m_hovering)
        return;
    m_hovering = hovering;
    if (hovering) {
        // The last hover may have stopped on a backward run, so the direction is set again to
        // begin from 0.
        m_pulse->setDirection(QAbstractAnimation::Forward);
        m_pulse->start();
    } else {
        m_pulse->stop();
        m_pulseValue = 0;
    }
    m_overlay->update();
}

void ImageDropZone::handleDrop(const QMimeData* mime)
{
    // A drop ends the drag without a leave event, so the hover has to be cleared here, before any
    // early return.
    setHovering(false);
    if (!m_enabled)
        return;
    QList<DroppedFile> files = droppedFilesFrom(mime);
    if (!files.isEmpty() && m_onDrop)
        m_onDrop(std::move(files));
}

void ImageDropZone::dragEnterEvent(QDragEnterEvent* event)
{
    if (!m_enabled || !(event->mimeData()->hasUrls() || event->mimeData()->hasImage()))
        return;
    // Qt sends the move and drop events of a drag only to a widget that accepted its enter event.
    event->acceptProposedAction();
    setHovering(true);
}

void ImageDropZone::dragMoveEvent(QDragMoveEvent* event)
{
    if (m_enabled)
        event->acceptProposedAction();
}

void ImageDropZone::dragLeaveEvent(QDragLeaveEvent*)
{
    setHovering(false);
}

void ImageDropZone::dropEvent(QDropEvent* event)
{
    event->acceptProposedAction();
    handleDrop(event->mimeData());
}

void ImageDropZone::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The overlay follows the zone by hand, and is raised so that it stays above the child.
    m_overlay->setGeometry(rect());
    m_overlay->raise();
}
