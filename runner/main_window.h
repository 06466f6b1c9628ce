#pragma once

#include <QMainWindow>
#include <QMargins>
#include <QRect>
#include <functional>
#include <optional>

class ChannelMessenger;

// Where the main window opens: the visible area of the main screen, or none without a screen.
using ScreenLookup = std::function<std::optional<QRect>()>;

// The one main window. The application draws its whole interface into contentArea(); the
// window itself only sizes itself and wires the executable's plug-ins. The visible area and the
// minimum size are those of the frame, decorations included; the fallback size is the content's.
// Qt sizes the client area and learns the decorations only once the window manager has framed
// the window, so the frame sizes are applied again whenever the decorations change.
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

    // The client area that gives `frame` with these decorations around it.
    static QRect clientGeometryFor(const QRect& frame, const QMargins& decorations);
    // The smallest client area whose frame is still minimumFrameSize.
    static QSize minimumClientSize(const QMargins& decorations);

protected:
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyFrameSizes();

    QWidget* m_contentArea = nullptr;
    std::optional<QRect> m_openingFrame;
    QMargins m_appliedDecorations;
};
