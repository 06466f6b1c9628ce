#include "output_window.h"

#include <QPainter>
#include <QScreen>
#include <QWindow>

OutputWindow::OutputWindow(const QString& displayName)
    : QWidget(nullptr,
        Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
            | Qt::WindowDoesNotAcceptFocus)
{
    setWindowTitle(QString::fromUtf8(titlePrefix) + displayName);
    setAttribute(Qt::WA_ShowWithoutActivating);
    // The main window alone decides when the program quits; an output window left open on a
    // projector must not keep it running.
    setAttribute(Qt::WA_QuitOnClose, false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    setMouseTracking(true);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
}

void OutputWindow::showOn(QScreen* screen)
{
    if (!windowHandle())
        create();
    windowHandle()->setScreen(screen);
    setGeometry(screen->geometry());
    // A new resolution on the display must not leave a strip of desktop showing.
    disconnect(m_screenGeometry);
    m_screenGeometry = connect(screen, &QScreen::geometryChanged, this, [this](const QRect& area) {
        if (isVisible())
            setGeometry(area);
    });
    // Full screen, so that the desktop's panels stay below the picture as well. Not through
    // showFullScreen(): that asks to activate the window, which one that never takes the focus
    // refuses with a warning on every open.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowFullScreen);
    show();
}

void OutputWindow::setFrame(QImage frame)
{
    m_frame = std::move(frame);
    update();
}

void OutputWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (!m_frame.isNull()) {
        const QSizeF fitted = QSizeF(m_frame.size()).scaled(size(), Qt::KeepAspectRatio);
        const QRectF target(
            QPointF((width() - fitted.width()) / 2.0, (height() - fitted.height()) / 2.0), fitted);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The frame lands on black, where drawing it over the black and copying it are the
        // same for premultiplied colour: copying skips the blend.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(target, m_frame);
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
}
