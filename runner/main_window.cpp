#include "main_window.h"

#include "casting_plugin.h"
#include "power_activity_plugin.h"

#include <QGuiApplication>
#include <QScreen>

MainWindow::MainWindow(ChannelMessenger& messenger, ScreenLookup screenLookup, QWidget* parent)
    : QMainWindow(parent)
{
    setWindowTitle(QStringLiteral("Orlinde"));

    m_contentArea = new QWidget(this);
    m_contentArea->setObjectName(QStringLiteral("contentArea"));
    setCentralWidget(m_contentArea);

    if (const std::optional<QRect> visibleArea = screenLookup ? screenLookup() : std::nullopt)
        setGeometry(*visibleArea);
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
