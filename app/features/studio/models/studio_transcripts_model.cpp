/*
 * Serves the transcripts and the selection as list rows, with the texts computed by StudioText on
 * each data() call. The selection is kept as ids apart from the list, so it outlives a new list
 * and marks whichever rows carry those ids.
 */
#include "features/studio/models/studio_transcripts_model.h"

#include "features/studio/models/studio_text.h"

int StudioTranscriptsModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_transcripts.size());
}

QVariant StudioTranscriptsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_transcripts.size())
        return {};
    const StudioTranscript& transcript = m_transcripts.at(index.row());
    switch (role) {
    case TitleRole:
        return StudioText::transcriptTitle(transcript);
    case SubtitleRole:
        return StudioText::transcriptSubtitle(transcript);
    case SelectedRole:
        return m_selected.contains(transcript.id);
    case IdRole:
        return transcript.id;
    default:
        return {};
    }
}

void StudioTranscriptsModel::setTranscripts(const QList<StudioTranscript>& transcripts)
{
    // An equal list returns early, sparing views the loss of scroll position and current row that
    // a reset brings.
    if (transcripts == m_transcripts)
        return;
    beginResetModel();
    m_transcripts = transcripts;
    endResetModel();
}

void StudioTranscriptsModel::setSelected(const QStringList& selectedIds)
{
    // Swapped before any signal, since a view may call data() from within dataChanged. Going from
    // {a, b} to {b, c} signals rows a and c, not b.
    const QStringList before = std::exchange(m_selected, selectedIds);
    for (int row = 0; row < m_transcripts.size(); ++row) {
        const QString& id = m_transcripts.at(row).id;
        if (before.contains(id) != m_selected.contains(id))
            emit dataChanged(index(row), index(row), {SelectedRole});
    }
}
