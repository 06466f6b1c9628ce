/*
 * Declares the transcripts pane and the delegate that draws its rows. The pane builds its child
 * widgets once in the constructor, and from then on its private refresh() updates them from
 * provider state. The accessors hand out those children without giving up ownership.
 */
#pragma once

#include "features/studio/models/studio_models.h"
#include "platform/state/provider_container.h"

#include <QStyledItemDelegate>
#include <QWidget>

class QLabel;
class QListView;
class QStackedWidget;
class StudioIconButton;
class StudioTranscriptsModel;

// One transcript of the pane: a round check box, the title and the subtitle, each on one line.
class TranscriptRow : public QStyledItemDelegate {
    Q_OBJECT
public:
    // Height at text scale 1 of a row that has a subtitle; sizeHint() uses a smaller one for a row
    // without.
    static constexpr int kHeight = 60;
    // Side of the check box, used as it is: the text scale does not enlarge it.
    static constexpr int kCheckBox = 20;

    TranscriptRow(bool dark, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
        const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Static, and given everything it draws, so it needs neither an index nor a delegate.
    static void paintRow(QPainter& painter, const QRect& rect, const QString& title,
        const QString& subtitle, bool selected, bool hovered, bool lastRow, bool dark,
        double textScale, double devicePixelRatio);

private:
    bool m_dark;
};

// The saved transcripts with their selection, copy and delete.
class TranscriptsPane : public QWidget {
    Q_OBJECT
public:
    TranscriptsPane(ProviderContainer& container, bool dark, QWidget* parent = nullptr);
    ~TranscriptsPane() override;

    QListView* list() const { return m_list; }
    StudioTranscriptsModel* model() const { return m_model; }
    QStackedWidget* body() const { return m_body; }
    QWidget* loadingView() const { return m_loading; }
    QWidget* errorView() const { return m_error; }
    QWidget* emptyView() const { return m_empty; }
    QLabel* selectedPill() const { return m_pill; }
    StudioIconButton* copyButton() const { return m_copy; }
    StudioIconButton* deleteButton() const { return m_delete; }

    void copySelected();

private:
    void refresh();
    void toggle(const QString& id);

    // Held by reference and used by later clicks and refreshes, so the container must outlive the
    // pane.
    ProviderContainer& m_container;
    bool m_dark;
    StudioTranscriptsModel* m_model;
    QStackedWidget* m_body;
    QWidget* m_loading;
    QWidget* m_error;
    QWidget* m_empty;
    QListView* m_list;
    QLabel* m_pill;
    StudioIconButton* m_copy;
    StudioIconButton* m_delete;
    // Members are destroyed in reverse order, so the two subscriptions go before the other
    // members, and the child widgets go later still, in the base class.
    ProviderSubscription m_listSubscription;
    ProviderSubscription m_stateSubscription;
};
