/*
 * Gives connected screens short text ids and works out which screen the console is on. The GUI
 * source relays the application's screen signals and remembers the last focused window; the
 * registry takes the live screen list from its source and keeps its own table of ids beside it.
 * Ids are handed out on demand, by a lookup or by building the records. Table entries are not
 * erased: unplugging only clears the screen pointer, which lets a returning screen be matched by
 * name.
 */
#include "display_registry.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVariantMap>
#include <QWindow>
#include <cmath>

QString ScreenSource::nameOf(QScreen* screen) const
{
    return screen->name();
}

GuiScreenSource::GuiScreenSource(QObject* parent)
    : ScreenSource(parent)
{
    connect(qGuiApp, &QGuiApplication::screenAdded, this, &ScreenSource::screenAdded);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &ScreenSource::screenRemoved);
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focused) {
        // An open menu has the focus; the console is the window it belongs to.
        while (focused && focused->transientParent())
            focused = focused->transientParent();
        // Focus moving to another program arrives here as null and must not wipe the remembered
        // console.
        if (focused)
            m_console = focused;
    });
}

QList<QScreen*> GuiScreenSource::screens() const
{
    return QGuiApplication::screens();
}

QScreen* GuiScreenSource::primaryScreen() const
{
    return QGuiApplication::primaryScreen();
}

QScreen* GuiScreenSource::focusedWindowScreen() const
{
    const QWindow* console = QGuiApplication::focusWindow();
    while (console && console->transientParent())
        console = console->transientParent();
    // A remembered window counts only while visible; the QPointer turns null by itself if the
    // window is destroyed.
    if (!console && m_console && m_console->isVisible())
        console = m_console;
    if (!console)
        return nullptr;
    // Falls through to Qt's own screen when the frame overlaps no screen at all.
    if (QScreen* screen = holdingMostOf(console->frameGeometry(), screens()))
        return screen;
    return console->screen();
}

QScreen* ScreenSource::holdingMostOf(const QRect& area, const QList<QScreen*>& screens)
{
    QScreen* best = nullptr;
    qint64 bestArea = 0;
    for (QScreen* screen : screens) {
        const QRect common = area.intersected(screen->geometry());
        // Widened before multiplying so the product is computed in 64 bits.
        const qint64 size = common.isEmpty() ? 0 : qint64(common.width()) * common.height();
        // Strictly greater, so on a tie the earlier screen wins and a screen with no overlap is
        // never chosen.
        if (size > bestArea) {
            best = screen;
            bestArea = size;
        }
    }
    return best;
}

DisplayRegistry::DisplayRegistry(std::unique_ptr<ScreenSource> source, QObject* parent)
    : QObject(parent)
    , m_source(std::move(source))
{
    connect(m_source.get(), &ScreenSource::screenRemoved, this, [this](QScreen* screen) {
        // The id is released before screensChanged, so listeners hear displayRemoved first.
        forget(screen);
        emit screensChanged();
    });
    connect(m_source.get(), &ScreenSource::screenAdded, this, [this](QScreen* screen) {
        watch(screen);
        emit screensChanged();
    });
    // Screens connected before this point send no screenAdded, so they are watched here.
    for (QScreen* screen : m_source->screens())
        watch(screen);
}

void DisplayRegistry::watch(QScreen* screen)
{
    // A monitor rearranged in the system's settings moves what lies where.
    connect(screen, &QScreen::geometryChanged, this, &DisplayRegistry::screensChanged,
        Qt::UniqueConnection);
}

DisplayRegistry::~DisplayRegistry() = default;

DisplayRegistry* DisplayRegistry::forApplication()
{
    // The application owns the registry and deletes it; the QPointer then reads null instead of
    // dangling.
    static QPointer<DisplayRegistry> registry;
    if (!registry && qGuiApp)
        registry = new DisplayRegistry(std::make_unique<GuiScreenSource>(), qGuiApp);
    return registry;
}

QString DisplayRegistry::idFor(QScreen* screen)
{
    // The pointer is compared first, so two connected screens both named "screen" get separate
    // entries, say "1" and "2".
    for (const Entry& entry : m_entries) {
        if (entry.screen == screen)
            return entry.id;
    }
    // A screen seen before under this name and disconnected since gets its id back.
    for (Entry& entry : m_entries) {
        // Only disconnected entries may be taken over by name; the earliest match wins.
        if (!entry.screen && entry.name == m_source->nameOf(screen)) {
            entry.screen = screen;
            return entry.id;
        }
    }
    m_entries.push_back({QString::number(m_nextNumber++), m_source->nameOf(screen), screen});
    return m_entries.back().id;
}

QScreen* DisplayRegistry::screenFor(const QString& id)
{
    // Walks the live list, so the id of an unplugged screen yields null. Screens without an id
    // receive one on the way.
    for (QScreen* screen : m_source->screens()) {
        if (idFor(screen) == id)
            return screen;
    }
    return nullptr;
}

QScreen* DisplayRegistry::mainScreen() const
{
    if (QScreen* focused = m_source->focusedWindowScreen())
        return focused;
    return m_source->primaryScreen();
}

QVariantList DisplayRegistry::displayRecords()
{
    const QScreen* main = mainScreen();
    QVariantList records;
    for (QScreen* screen : m_source->screens()) {
        const QString id = idFor(screen);
        const QString systemName = m_source->nameOf(screen);
        const QString name = systemName.isEmpty() ? QStringLiteral("Display ") + id : systemName;
        const qreal ratio = screen->devicePixelRatio();
        const QRect whole = screen->geometry();
        const QRect visible = screen->availableGeometry();
        records.append(QVariantMap {
            {QStringLiteral("id"), id},
            {QStringLiteral("name"), name},
            {QStringLiteral("widthPx"), qint64(std::trunc(whole.width() * ratio))},
            {QStringLiteral("heightPx"), qint64(std::trunc(whole.height() * ratio))},
            {QStringLiteral("x"), double(visible.x())},
            {QStringLiteral("y"), double(visible.y())},
            {QStringLiteral("visibleWidth"), double(visible.width())},
            {QStringLiteral("visibleHeight"), double(visible.height())},
            {QStringLiteral("isPrimary"), screen == main},
        });
    }
    return records;
}

void DisplayRegistry::forget(QScreen* screen)
{
    // A screen that was never given an id has no entry, so its removal emits no displayRemoved.
    for (Entry& entry : m_entries) {
        if (entry.screen == screen) {
            entry.screen = nullptr;
            emit displayRemoved(entry.id);
            return;
        }
    }
}
