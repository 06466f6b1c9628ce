#pragma once

#include "features/studio/models/studio_models.h"
#include "features/studio/widgets/studio_cards.h"
#include "platform/state/provider_container.h"

#include <QPointer>
#include <QWidget>
#include <optional>

class ColumnSplitGrip;
class QScrollArea;
class QVBoxLayout;
class StudioController;

// What one panel's body shows, from the studio state; a body is built anew only when this
// changes, so a card's copied mark survives changes elsewhere in the state.
struct StudioPanelView {
    enum class Case { nothingSelected, inFlight, failed, prompt, complete };
    Case kind = Case::nothingSelected;
    std::optional<StudioGeneration> generation;
    QString error;
    int devoDays = 0;

    static StudioPanelView of(const StudioController& controller, StudioPanel panel);
    bool operator==(const StudioPanelView&) const = default;
};

// One day of a devotional plan: its badge and title, its sections and further reading.
class StudioDayCard : public StudioCard {
    Q_OBJECT
public:
    StudioDayCard(
        int day, const QList<StudioContentItem>& items, bool dark, QWidget* parent = nullptr);
    QString html() const { return m_html; }

private:
    QString m_html;
};

// A summary: title, key scripture, recap and the numbered outline.
class SummaryCard : public StudioCard {
    Q_OBJECT
public:
    SummaryCard(const StudioGeneration& generation, bool dark, QWidget* parent = nullptr);
    QString html() const { return m_html; }

private:
    QString m_html;
};

// A fellowship Bible study in its seven parts.
class StudyCard : public StudioCard {
    Q_OBJECT
public:
    StudyCard(const StudioGeneration& generation, bool dark, QWidget* parent = nullptr);
    QString html() const { return m_html; }

private:
    QString m_html;
};

// Quotes and application points side by side (one list below 720 px), each column generated,
// failed and retried on its own.
class QuotesApplicationTab : public QWidget {
    Q_OBJECT
public:
    QuotesApplicationTab(ProviderContainer& container, bool dark, QWidget* parent = nullptr);
    ~QuotesApplicationTab() override;

    bool isSideBySide() const { return m_sideBySide; }
    // The quotes column's width in the side-by-side layout.
    double quotesWidth() const { return m_quotesWidth; }
    std::optional<double> dragRatio() const { return m_dragRatio; }
    ColumnSplitGrip* grip() const { return m_grip; }
    // The body of a column (quotes or application).
    QWidget* bodyOf(StudioPanel panel) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class Column;
    void rebuild();
    void refresh();
    void relayout();

    ProviderContainer& m_container;
    bool m_dark;
    bool m_sideBySide = true;
    double m_quotesWidth = 0;
    std::optional<double> m_dragRatio;
    Column* m_quotes = nullptr;
    Column* m_application = nullptr;
    QScrollArea* m_narrowScroll = nullptr;
    ColumnSplitGrip* m_grip = nullptr;
    ProviderSubscription m_stateSubscription;
    ProviderSubscription m_layoutSubscription;
};

// A tab of one panel in a scrolling column: devotional, summary or Bible study.
class StudioSinglePanelTab : public QWidget {
    Q_OBJECT
public:
    StudioPanel panel() const { return m_panel; }
    QWidget* body() const { return m_body; }
    const StudioPanelView& view() const { return m_view; }

protected:
    StudioSinglePanelTab(
        ProviderContainer& container, bool dark, StudioPanel panel, QWidget* parent);
    // Subclasses call this at the end of their constructor.
    void start();
    virtual void addHeader(QVBoxLayout*) { }
    virtual QList<int> skeletonLines(const StudioPanelView& view) const = 0;
    virtual QWidget* promptState() = 0;
    virtual QWidget* completeState(const StudioGeneration& generation) = 0;
    virtual void refreshHeader(const StudioPanelView&) { }
    void generate();

    ProviderContainer& m_container;
    bool m_dark;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;

private:
    void refresh();

    StudioPanel m_panel;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_body = nullptr;
    StudioPanelView m_view;
    bool m_built = false;
    ProviderSubscription m_subscription;
};

class StudioDaySelector;

class DevotionalsTab : public StudioSinglePanelTab {
    Q_OBJECT
public:
    DevotionalsTab(ProviderContainer& container, bool dark, QWidget* parent = nullptr);
    StudioDaySelector* daySelector() const { return m_selector; }

protected:
    void addHeader(QVBoxLayout* column) override;
    QList<int> skeletonLines(const StudioPanelView& view) const override;
    QWidget* promptState() override;
    QWidget* completeState(const StudioGeneration& generation) override;
    void refreshHeader(const StudioPanelView& view) override;

private:
    QWidget* m_header = nullptr;
    StudioDaySelector* m_selector = nullptr;
    int m_selectorDays = 0;
};

class SummaryTab : public StudioSinglePanelTab {
    Q_OBJECT
public:
    SummaryTab(ProviderContainer& container, bool dark, QWidget* parent = nullptr);

protected:
    QList<int> skeletonLines(const StudioPanelView& view) const override;
    QWidget* promptState() override;
    QWidget* completeState(const StudioGeneration& generation) override;
};

class BibleStudyTab : public StudioSinglePanelTab {
    Q_OBJECT
public:
    BibleStudyTab(ProviderContainer& container, bool dark, QWidget* parent = nullptr);

protected:
    QList<int> skeletonLines(const StudioPanelView& view) const override;
    QWidget* promptState() override;
    QWidget* completeState(const StudioGeneration& generation) override;
};
