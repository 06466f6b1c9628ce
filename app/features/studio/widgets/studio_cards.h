#pragma once

#include <QWidget>
#include <functional>

class QLabel;
class QVBoxLayout;
class QVariantAnimation;
class StudioIconButton;

// The system clipboard as the studio's cards write it: plain text, and whether the write took.
// Tests put a refusing or recording writer in its place.
namespace StudioClipboard {
using Writer = std::function<bool(const QString& text)>;
bool write(const QString& text);
// None restores the system clipboard.
void setWriter(Writer writer);
} // namespace StudioClipboard

// A studio card: the card fill, a 1 px border, 12 px corners; with a copy text it has the copy
// button in its top-right corner, which puts the text on the clipboard and shows a green tick
// for 1400 ms.
class StudioCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCopiedMs = 1400;
    static constexpr int kButtonInset = 40;

    struct Params {
        bool dark = false;
        // Empty: no copy button.
        std::function<QString()> copyText = {};
        QString copyTooltip = QStringLiteral("Copy");
    };
    explicit StudioCard(Params params, QWidget* parent = nullptr);

    // Where the card's content goes (inset so the copy button never covers it).
    QVBoxLayout* content() const { return m_content; }
    bool isCopied() const { return m_copied; }
    StudioIconButton* copyButton() const { return m_copyButton; }
    void copy();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setCopied(bool copied);

    Params m_params;
    QVBoxLayout* m_content;
    StudioIconButton* m_copyButton = nullptr;
    bool m_copied = false;
};

// One quote or application point: its text, selectable, copied as it stands.
class StudioItemCard : public StudioCard {
    Q_OBJECT
public:
    StudioItemCard(const QString& text, bool dark, QWidget* parent = nullptr);
    QLabel* textLabel() const { return m_text; }

private:
    QLabel* m_text;
};

// The grey bars shown while a generation is on its way; they pulse while the card is shown.
class StudioSkeletonCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCycleMs = 1100;
    StudioSkeletonCard(bool dark, int lineCount, QWidget* parent = nullptr);
    int lineCount() const { return m_lines; }
    QVariantAnimation* animation() const { return m_animation; }
    // The bars' rectangles at the card's width inside a window `windowWidth` wide.
    static QList<QRectF> bars(double cardWidth, double windowWidth, int lineCount);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool m_dark;
    int m_lines;
    QVariantAnimation* m_animation;
};

// A centred quill, title, message and an optional action.
class StudioEmptyState : public QWidget {
    Q_OBJECT
public:
    StudioEmptyState(bool dark, const QString& title, const QString& message,
        QWidget* action = nullptr, QWidget* parent = nullptr);
};

// A centred failure: red badge, "Couldn't generate", reassurance, the message in two lines at
// most, and "Retry".
class StudioErrorState : public QWidget {
    Q_OBJECT
public:
    StudioErrorState(bool dark, const QString& message, std::function<void()> onRetry,
        QWidget* parent = nullptr);
    QWidget* messageLabel() const { return m_message; }
    QWidget* retryButton() const { return m_retry; }

private:
    QWidget* m_message = nullptr;
    QWidget* m_retry = nullptr;
};

// "Disclaimer: " in bold and the panel's text.
class StudioDisclaimer : public QWidget {
    Q_OBJECT
public:
    StudioDisclaimer(bool dark, const QString& text, QWidget* parent = nullptr);
};

// Text cut to at most `maxLines` lines, the last ending with an ellipsis when it does not fit.
class ClampedText : public QWidget {
    Q_OBJECT
public:
    ClampedText(const QString& text, int maxLines, QWidget* parent = nullptr);
    QString text() const { return m_text; }
    // The lines as drawn at a width.
    QStringList linesAt(int width) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
    int m_maxLines;
};
