#pragma once

#include "features/studio/models/studio_models.h"

#include <QAbstractListModel>
#include <QList>
#include <QStringList>

// The transcripts pane's rows: each transcript with whether it is selected. The pane's delegate
// draws them, so a long list costs only the rows on screen.
class StudioTranscriptsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        TitleRole = Qt::DisplayRole,
        SubtitleRole = Qt::UserRole + 1,
        SelectedRole,
        IdRole
    };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // A new list resets the view; a new selection only repaints the rows whose mark changed.
    void setTranscripts(const QList<StudioTranscript>& transcripts);
    void setSelected(const QStringList& selectedIds);

    const QList<StudioTranscript>& transcripts() const { return m_transcripts; }
    const StudioTranscript& at(int row) const { return m_transcripts.at(row); }

private:
    QList<StudioTranscript> m_transcripts;
    QStringList m_selected;
};
