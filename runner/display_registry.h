#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <memory>
#include <vector>

class QRect;
class QScreen;
class QWindow;

// Where the display registry learns which screens are connected. The program uses the
// application's own list; a test hands in a source of its own, because the offscreen platform
// offers no way to unplug a screen from outside.
class ScreenSource : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    // Connected screens in the platform's order.
    virtual QList<QScreen*> screens() const = 0;
    virtual QScreen* primaryScreen() const = 0;
    // The screen the console is on: of the window that has the keyboard focus (or of the
    // window a focused menu belongs to), the screen that holds most of it; null while no
    // window has the focus (the application's source remembers the last one that had it).
    virtual QScreen* focusedWindowScreen() const = 0;
    // The name the system gives the screen; may be empty, and may be shared by two screens.
    virtual QString nameOf(QScreen* screen) const;

    // Of `screens`, the one whose geometry holds most of `area` (Qt's own screen of a window
    // stays the one it opened on for as long as the window touches it); null when none does.
    static QScreen* holdingMostOf(const QRect& area, const QList<QScreen*>& screens);

signals:
    void screenAdded(QScreen* screen);
    // Emitted while the screen object still exists; it is gone from screens() by then.
    void screenRemoved(QScreen* screen);
};

// The screens of the running QGuiApplication.
class GuiScreenSource final : public ScreenSource {
    Q_OBJECT

public:
    explicit GuiScreenSource(QObject* parent = nullptr);

    QList<QScreen*> screens() const override;
    QScreen* primaryScreen() const override;
    QScreen* focusedWindowScreen() const override;

private:
    // The console stays where it is while another program has the focus: the last window of
    // ours that had it (output windows never take it).
    QPointer<QWindow> m_console;
};

// Hands out the display ids of the casting channel: the decimal text of a number given to each
// screen the first time it is seen. A screen keeps its id while it stays connected, and one
// that comes back under the same name gets its old id again, so an operator's choice survives
// a cable that was pulled for a moment. Two screens with the same name (an X server with two
// screens names both "screen") still get two ids.
class DisplayRegistry : public QObject {
    Q_OBJECT

public:
    explicit DisplayRegistry(std::unique_ptr<ScreenSource> source, QObject* parent = nullptr);
    ~DisplayRegistry() override;

    // The registry of the running application, made on first use and destroyed with it.
    static DisplayRegistry* forApplication();

    const ScreenSource& source() const { return *m_source; }

    // The id of a connected screen; assigns one on first sight.
    QString idFor(QScreen* screen);
    // The connected screen that carries `id`, or null.
    QScreen* screenFor(const QString& id);

    // The screen the operator works on: the one holding the focused window, else the
    // platform's primary screen. It is never offered as an output, so with the console on a
    // second monitor a full-screen output cannot open over it.
    QScreen* mainScreen() const;

    // One record per connected screen in the platform's order: id, name (or "Display " and
    // the id), widthPx, heightPx (size × device pixel ratio, truncated), x, y, visibleWidth,
    // visibleHeight (the available area in Qt's desktop coordinates: origin at the top left,
    // y growing downwards) and isPrimary (true for the main screen).
    QVariantList displayRecords();

signals:
    // A screen that carried `id` was disconnected.
    void displayRemoved(const QString& id);
    // Screens came, went or moved: where the console is and what is an output may differ.
    void screensChanged();

private:
    struct Entry {
        QString id;
        QString name;
        QPointer<QScreen> screen; // null while disconnected
    };

    void forget(QScreen* screen);
    void watch(QScreen* screen);

    std::unique_ptr<ScreenSource> m_source;
    std::vector<Entry> m_entries;
    quint64 m_nextNumber = 1;
};
