#pragma once

#include "runner/display_registry.h"

#include <QGuiApplication>
#include <QHash>
#include <QPointer>
#include <QScreen>

// The application's real screens, of which a test can unplug and plug back any, and to which
// it can give other names (the offscreen platform can do neither at run time).
class FakeScreenSource final : public ScreenSource {
    Q_OBJECT

public:
    FakeScreenSource()
        : m_screens(QGuiApplication::screens())
    { }

    QList<QScreen*> screens() const override { return m_screens; }
    QScreen* primaryScreen() const override { return QGuiApplication::primaryScreen(); }
    QScreen* focusedWindowScreen() const override { return m_focused; }
    QString nameOf(QScreen* screen) const override
    {
        return m_names.contains(screen) ? m_names.value(screen) : screen->name();
    }

    // Where the window with the keyboard focus is; null: no window has it.
    void focusWindowOn(QScreen* screen) { m_focused = screen; }

    void rename(int index, const QString& name) { m_names.insert(m_screens.at(index), name); }

    QScreen* unplug(int index)
    {
        QScreen* screen = m_screens.takeAt(index);
        emit screenRemoved(screen);
        return screen;
    }

    void plug(QScreen* screen)
    {
        m_screens.append(screen);
        emit screenAdded(screen);
    }

private:
    QList<QScreen*> m_screens;
    QHash<QScreen*, QString> m_names;
    QPointer<QScreen> m_focused;
};
