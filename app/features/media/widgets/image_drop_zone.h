#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class AppSpinner;
class QMimeData;
class QVariantAnimation;

// A file dropped on or picked for the media library: its name, path (empty for picture data
// dragged from a browser), MIME type when known, and its bytes when they came with it.
struct DroppedFile {
    QString name;
    QString path;
    QString mimeType;
    std::optional<QByteArray> bytes;
};

// The local files a drag carries (their MIME types from the file database), else the picture
// data a browser drags, as one PNG.
QList<DroppedFile> droppedFilesFrom(const QMimeData* mime);

bool looksLikeImage(const QString& name, const QString& mimeType);
bool looksLikeVideo(const QString& name, const QString& mimeType);

// Wraps a child and, while enabled, takes file drops on it: a pulsing tint and "Drop image to
// upload" while a drag hovers; a banner with the busy text across the top while one is set.
class ImageDropZone : public QWidget {
    Q_OBJECT
public:
    ImageDropZone(
        QWidget* child, std::function<void(QList<DroppedFile>)> onDrop, QWidget* parent = nullptr);

    void setDropEnabled(bool enabled);
    bool isDropEnabled() const { return m_enabled; }
    void setBusyText(std::optional<QString> text);
    const std::optional<QString>& busyText() const { return m_busy; }
    // The banner's spinner, shown while there is a busy text.
    AppSpinner* busySpinner() const { return m_busySpinner; }
    bool isHovering() const { return m_hovering; }
    // For the tour: the drag hover as it looks.
    void setHovering(bool hovering);
    // What a drop of this data does (the drop event calls it).
    void handleDrop(const QMimeData* mime);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Overlay;
    QWidget* m_child;
    Overlay* m_overlay;
    AppSpinner* m_busySpinner;
    std::function<void(QList<DroppedFile>)> m_onDrop;
    bool m_enabled = false;
    bool m_hovering = false;
    std::optional<QString> m_busy;
    QVariantAnimation* m_pulse;
    double m_pulseValue = 0;
};
