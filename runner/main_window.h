#pragma once

#include <QMainWindow>
#include <QRect>
#include <functional>
#include <optional>

class ChannelMessenger;

// Where the main window opens: the visible area of the main screen, or none without a screen.
using ScreenLookup = std::function<std::optional<QRect>()>;

// The one main window. The application draws its whole interface into contentArea(); the
// window itself only sizes itself and wires the executable's plug-ins.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    static constexpr QSize fallbackContentSize {1600, 1000};
    static constexpr QSize minimumFrameSize {1300, 650};

    // Registers both plug-ins on `messenger` before it returns, so the application may call
    // either channel from its very first moment.
    explicit MainWindow(ChannelMessenger& messenger,
        ScreenLookup screenLookup = &MainWindow::primaryScreenVisibleArea,
        QWidget* parent = nullptr);

    QWidget* contentArea() const { return m_contentArea; }

    // The primary screen's available geometry (without panels and docks), if there is a screen.
    static std::optional<QRect> primaryScreenVisibleArea();

private:
    QWidget* m_contentArea = nullptr;
};
