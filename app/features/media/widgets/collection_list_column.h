#pragma once

#include "features/media/providers/background_library.h"

#include <QHash>
#include <QWidget>
#include <functional>

class ProviderContainer;
class QScrollArea;
class QVBoxLayout;
class QPushButton;

// The list of cloud image collections beside the media panel's grid and the picker's: a row
// per collection (the open one tinted), then "New collection". It holds no state: the owner
// hands in the library state and the actions.
class CollectionListColumn : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const QString&)> onSelect = {};
        std::function<void()> onCreate = {};
        std::function<void(const ImageCollection&)> onRename = {};
        std::function<void(const ImageCollection&)> onDelete = {};
    };

    CollectionListColumn(bool isDark, Actions actions, QWidget* parent = nullptr);

    // This computer's videos the grid shows beside a collection's images: those filed under
    // it, and the unfiled ones, which every collection shows.
    struct LocalVideos {
        QHash<QString, int> byCollection = {};
        int unfiled = 0;
        bool operator==(const LocalVideos&) const = default;
    };

    // A row counts what its collection shows: its images and the videos beside them.
    void setState(const BackgroundLibraryState& state, const LocalVideos& videos);
    void setState(const BackgroundLibraryState& state);
    QPushButton* newCollectionButton() const { return m_create; }
    // The row of a collection, for tests and the tour.
    QWidget* rowFor(const QString& collectionId) const;

private:
    bool m_isDark;
    Actions m_actions;
    QScrollArea* m_scroll;
    QWidget* m_rows;
    QVBoxLayout* m_rowsLayout;
    QPushButton* m_create;
    BackgroundLibraryState m_shown;
    LocalVideos m_shownVideos;
    bool m_hasShown = false;
};

// One collection: name, image count, then a lock (system) or rename and delete buttons.
class CollectionRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 40;

    CollectionRow(const ImageCollection& collection, int count, bool active, bool isDark,
        const CollectionListColumn::Actions& actions, QWidget* parent);

    const ImageCollection& collection() const { return m_collection; }
    // The figure beside the name: what the grid shows when the collection is open.
    int count() const { return m_count; }
    bool isActive() const { return m_active; }
    QRectF renameRect() const;
    QRectF deleteRect() const;
    QRectF lockRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    ImageCollection m_collection;
    int m_count;
    bool m_active;
    bool m_isDark;
    CollectionListColumn::Actions m_actions;
};

// The three collection prompts. Each changes the library only after the user confirms, and
// shows its toasts only while `context` is still there.
void showCreateCollection(QWidget* context, ProviderContainer& container);
void showRenameCollection(
    QWidget* context, ProviderContainer& container, const ImageCollection& collection);
void showConfirmDeleteCollection(
    QWidget* context, ProviderContainer& container, const ImageCollection& collection);
