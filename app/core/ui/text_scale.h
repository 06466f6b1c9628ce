#pragma once

#include "core/style/app_typography.h"

#include <QObject>
#include <QWidget>

// Text scaling for widgets. A widget styled through applyStyle() remembers its unscaled font and
// shows it at the scale of the nearest ScaledText above it, or at the window's text scale when
// there is none. The two replace each other; they never multiply.
class TextScale : public QObject {
    Q_OBJECT
public:
    static TextScale& instance();

    // The window's text scale (start-up sets it; 1.0 until then).
    double windowScale() const { return m_windowScale; }
    void setWindowScale(double scale);

    // The user's font scale that ScaledText follows (0.9 to 1.3; start-up keeps it in step with
    // the font-scale holder).
    double userScale() const { return m_userScale; }
    void setUserScale(double scale);

    // The scale that applies to `widget`.
    static double scaleFor(const QWidget* widget);

    // Sets the widget's font from the style at its scale and, when the style has a colour, its
    // text colour; later scale changes keep the font in step.
    static void applyStyle(QWidget* widget, const TextStyle& style);
    // Re-applies the scale to every styled widget in the subtree.
    static void refresh(QWidget* root);

signals:
    void windowScaleChanged(double scale);
    void userScaleChanged(double scale);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TextScale() = default;
    void ensureFilter();

    double m_windowScale = 1.0;
    double m_userScale = 1.0;
    bool m_filtering = false;
};

// Gives its child the user's font scale (replacing the window's text scale below it) and
// follows its changes. setScale() pins a scale of its own instead.
class ScaledText : public QWidget {
    Q_OBJECT
public:
    explicit ScaledText(QWidget* child = nullptr, QWidget* parent = nullptr);

    QWidget* child() const { return m_child; }
    void setChild(QWidget* child);

    double scale() const;
    void setScale(double scale);
    void followUserScale();

private:
    void applyScale(double scale);

    QWidget* m_child = nullptr;
    bool m_pinned = false;
};
