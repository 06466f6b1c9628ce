#pragma once

#include "features/studio/models/studio_models.h"

#include <QAbstractButton>
#include <QList>
#include <QRectF>
#include <QSet>
#include <QWidget>
#include <functional>

// The strip of four tabs choosing the kind of study material. A ready panel shows a dot. Given
// less than one row's width the tabs wrap onto further rows, so none is ever cut.
class StudioTabBar : public QWidget {
    Q_OBJECT
public:
    struct Params {
        StudioPanel active = StudioPanel::quotes;
        std::function<void(StudioPanel)> onSelect = {};
        QSet<StudioPanel::Value> ready = {};
        bool dark = false;
    };
    static constexpr double kGap = 4;
    static constexpr double kDot = 6;
    static constexpr double kHeight = 34;

    explicit StudioTabBar(Params params, QWidget* parent = nullptr);
    void setParams(Params params);
    const Params& params() const { return m_params; }

    // The tabs in their order; application has none of its own.
    static QList<StudioPanel> tabs();
    static QString labelFor(StudioPanel panel);
    QRectF tabRect(StudioPanel panel) const;
    // The tabs whose label is elided, or that lie past the bar's edge, at its present width.
    QList<StudioPanel> cutTabs() const;

    // One row of every tab; narrower, the tabs wrap onto further rows (heightForWidth).
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {int(kHeight), int(kHeight)}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QList<QRectF> layoutTabs() const;
    QList<QRectF> layoutTabs(double barWidth) const;
    Params m_params;
};

// A 34 px high button of the studio: an icon, a label, the label as tooltip. Without an action it
// is drawn dimmed and ignores taps.
class StudioExportButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Params {
        QString label = {};
        QString iconAsset = {};
        std::function<void()> onTap = {};
        bool subtle = false;
        bool dark = false;
    };
    static constexpr int kHeight = 34;

    explicit StudioExportButton(Params params, QWidget* parent = nullptr);
    bool hasAction() const { return static_cast<bool>(m_params.onTap); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Params m_params;
    bool m_hovered = false;
};

// "PDF", "Word" and "Export all".
class StudioExportBar : public QWidget {
    Q_OBJECT
public:
    struct Params {
        std::function<void()> onPdf = {};
        std::function<void()> onWord = {};
        std::function<void()> onExportAll = {};
        bool dark = false;
    };
    static constexpr int kGap = 8;

    explicit StudioExportBar(Params params, QWidget* parent = nullptr);
    StudioExportButton* pdfButton() const { return m_pdf; }
    StudioExportButton* wordButton() const { return m_word; }
    StudioExportButton* exportAllButton() const { return m_all; }

private:
    StudioExportButton* m_pdf;
    StudioExportButton* m_word;
    StudioExportButton* m_all;
};

// The accent button with which a tab asks for a generation; large where a tab shows one panel,
// compact in the quotes and application columns.
class StudioGenerateButton : public QAbstractButton {
    Q_OBJECT
public:
    StudioGenerateButton(const QString& label, std::function<void()> onPressed, bool large,
        QWidget* parent = nullptr);
    bool isLarge() const { return m_large; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont labelFont() const;
    bool m_large;
};

// A small icon button of the studio (a 28 px target by default): dimmed and inert while it has no
// action.
class StudioIconButton : public QAbstractButton {
    Q_OBJECT
public:
    struct Params {
        QString iconAsset = {};
        QString tooltip = {};
        std::function<void()> onTap = {};
        QRgb color = 0;
        int target = 28;
        int iconSize = 14;
        bool dark = false;
    };
    explicit StudioIconButton(Params params, QWidget* parent = nullptr);
    bool hasAction() const { return static_cast<bool>(m_params.onTap); }
    void setParams(Params params);
    QSize sizeHint() const override { return {m_params.target, m_params.target}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Params m_params;
    bool m_hovered = false;
};

// The devotional Length: minus, "3 days", plus.
class StudioDaySelector : public QWidget {
    Q_OBJECT
public:
    StudioDaySelector(
        int days, std::function<void(int)> onChanged, bool dark, QWidget* parent = nullptr);
    StudioIconButton* minusButton() const { return m_minus; }
    StudioIconButton* plusButton() const { return m_plus; }
    QString countText() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_days;
    bool m_dark;
    StudioIconButton* m_minus;
    StudioIconButton* m_plus;
    class QLabel* m_count;
};
