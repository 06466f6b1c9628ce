#pragma once

#include <QRgb>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class ProviderContainer;

// A 26 px round icon button with a tooltip: the common body of the three verse actions.
class RoundActionButton : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 26;

    struct Look {
        QString iconAsset;
        double iconSize = 16;
        QRgb iconColor = 0;
        std::optional<QRgb> fill;
        QString tooltip;
    };

    RoundActionButton(Look look, std::function<void()> onTap, QWidget* parent = nullptr);

    const Look& look() const { return m_look; }
    QSize sizeHint() const override { return {kSize, kSize}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

    virtual void tapped();

private:
    Look m_look;
    std::function<void()> m_onTap;
    bool m_hovered = false;
    bool m_pressed = false;
};

// Sends its item to preview and live at once (the caller's action).
class PresentButton : public RoundActionButton {
    Q_OBJECT
public:
    explicit PresentButton(std::function<void()> onTap, QWidget* parent = nullptr);
};

// Adds its item to the deck (the caller's action).
class DeckButton : public RoundActionButton {
    Q_OBJECT
public:
    explicit DeckButton(std::function<void()> onTap, QWidget* parent = nullptr);
};

// Copies a text to the clipboard and confirms with a toast. Built for a verse (`verse`), it
// copies the reference and the verse without its brackets, and records the verse so notes can
// paste it with its reference.
class CopyButton : public RoundActionButton {
    Q_OBJECT
public:
    CopyButton(ProviderContainer& container, QString clipboardText, QWidget* parent = nullptr);
    static CopyButton* verse(ProviderContainer& container, const QString& text,
        const QString& reference, QWidget* parent = nullptr);

    QString clipboardText() const { return m_clipboardText; }
    std::optional<QString> reference() const { return m_reference; }
    std::optional<QString> verseText() const { return m_verseText; }

protected:
    void tapped() override;

private:
    ProviderContainer& m_container;
    QString m_clipboardText;
    std::optional<QString> m_reference;
    std::optional<QString> m_verseText;
};
