#pragma once

#include <QWidget>
#include <functional>

class IconTapButton;
class QLabel;

// The page control of a monitor's header: previous, "page / count", next. A side without an
// action is drawn dimmed and ignores clicks.
class HeaderPager : public QWidget {
    Q_OBJECT
public:
    struct Params {
        int page = 0;
        int pageCount = 0;
        std::function<void()> onPrevious = {};
        std::function<void()> onNext = {};
        bool isDark = false;
        // Between the page and the count: " / " in the preview, "/" on the live side.
        QString separator = QStringLiteral(" / ");
    };

    explicit HeaderPager(Params params, QWidget* parent = nullptr);

    void setParams(Params params);
    const Params& params() const { return m_params; }
    QString text() const;

    IconTapButton* previousButton() const { return m_previous; }
    IconTapButton* nextButton() const { return m_next; }

private:
    void refresh();

    Params m_params;
    IconTapButton* m_previous;
    QLabel* m_label;
    IconTapButton* m_next;
};
