#pragma once

#include <QFont>
#include <QPointer>
#include <QWidget>
#include <functional>

class QAbstractScrollArea;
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

    // A label set up as the card's text, for measuring cards that are not built yet.
    static QLabel* makeTextLabel(const QString& text, bool dark, QWidget* parent);
    // The height of a card holding `text` at `width`, measured with such a label.
    static int heightFor(QLabel* measure, const QString& text, int width);

private:
    QLabel* m_text;
};

// Quote or application cards in a column, 8 px apart below an optional header. Each card's
// height is measured from its text, and its widget is built only once it comes near the
// scrolling viewport, so a long generation opens at once; built cards are kept, with their
// copied marks and selections.
class StudioItemList : public QWidget {
    Q_OBJECT
public:
    static constexpr int kGap = 8;
    // How far beyond the viewport cards are built ahead of scrolling.
    static constexpr int kOverscan = 240;

    StudioItemList(
        QStringList texts, bool dark, QWidget* header = nullptr, QWidget* parent = nullptr);

    int count() const { return int(m_texts.size()); }
    // The card of an item; null until it has been built.
    StudioItemCard* cardAt(int index) const { return m_cards.value(index); }
    // Where the item sits at the list's current width.
    QRect itemRect(int index) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    struct Geometry {
        int width = -1;
        int headerHeight = 0;
        QList<int> tops;
        QList<int> heights;
        int height = 0;
    };
    const Geometry& geometryAt(int width) const;
    int headerHeightAt(int width) const;
    void watchScrolling();
    void place();
    void buildNear(const QRect& area);
    void buildVisible();
    StudioItemCard* build(int index);

    QStringList m_texts;
    bool m_dark;
    QWidget* m_header;
    QLabel* m_measure;
    QList<StudioItemCard*> m_cards;
    // The last widths asked for: the scroll area asks with and without its scroll bar.
    mutable QList<Geometry> m_geometries;
    mutable QFont m_measuredFont;
    QPointer<QAbstractScrollArea> m_scrollArea;
    QMetaObject::Connection m_scrolled;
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
