/*
 * Builds the main window, registers the plug-ins and fits the window's frame to the screen. The
 * constructor sets provisional sizes; show, move and resize events then all lead to one routine
 * that measures the decorations and corrects the sizes when they change.
 */
#include "main_window.h"

#include "casting_plugin.h"
#include "power_activity_plugin.h"

#include <QGuiApplication>
#include <QScreen>
#include <utility>

MainWindow::MainWindow(ChannelMessenger& messenger, ScreenLookup screenLookup, QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Orlinde"));

    m_contentArea = new QWidget(this);
    m_contentArea->setObjectName(QStringLiteral("contentArea"));
    setCentralWidget(m_contentArea);

    m_openingFrame = screenLookup ? screenLookup() : std::nullopt;
    // The decorations are still unknown, so the client area takes the whole frame rectangle for
    // now.
    if (m_openingFrame)
        setGeometry(*m_openingFrame);
    else
        resize(fallbackContentSize);
    setMinimumSize(minimumFrameSize);

    CastingPlugin::registerWith(messenger);
    PowerActivityPlugin::registerWith(messenger);
}

std::optional<QRect> MainWindow::primaryScreenVisibleArea()
{
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        return screen->availableGeometry();
    return std::nullopt;
}

QRect MainWindow::clientGeometryFor(const QRect& frame, const QMargins& decorations)
{
    return frame.marginsRemoved(decorations);
}

QSize MainWindow::minimumClientSize(const QMargins& decorations)
{
    // With margins of 1 left, right and bottom and 30 on top, 1300 x 650 becomes 1298 x 619.
    const QSize shrunk = minimumFrameSize
        - QSize(decorations.left() + decorations.right(), decorations.top() + decorations.bottom());
    // Decorations larger than the minimum frame would give a negative size; it is clamped to zero.
    return shrunk.expandedTo(QSize(0, 0));
}

void MainWindow::applyFrameSizes()
{
    const QRect frame = frameGeometry();
    const QRect client = geometry();
    const QMargins decorations(client.left() - frame.left(), client.top() - frame.top(),
        frame.right() - client.right(), frame.bottom() - client.bottom());
    // Setting sizes below can raise resize and move events that lead back here; storing the new
    // margins first makes such a nested call return at this check.
    if (decorations == m_appliedDecorations)
        return;
    m_appliedDecorations = decorations;
    setMinimumSize(minimumClientSize(decorations));
    // The window opens with its frame on the screen's visible area. That happens once, when
    // the decorations first show up; later changes of them leave the window where it is.
    if (m_openingFrame && !decorations.isNull())
        setGeometry(clientGeometryFor(*std::exchange(m_openingFrame, std::nullopt), decorations));
}

void MainWindow::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    applyFrameSizes();
}

void MainWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    applyFrameSizes();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    applyFrameSizes();
}
