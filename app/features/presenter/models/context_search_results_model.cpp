/*
 * Presents the state of a passage search as a flat list: one row per match, then one pending row
 * while the server's answer is awaited. setState compares the new state with the stored one and
 * resets the model only when the matches, the pending flag or the highlight words differ; a moved
 * preview just repaints. The free functions prepare the words to highlight and the header line.
 */
#include "features/presenter/models/context_search_results_model.h"

#include "scripture/passage_parser.h"

#include <QRegularExpression>

QStringList contextHighlightWords(const QString& query)
{
    // A query that reads as a reference has no words to look for in the verse text.
    if (parsePartialReference(query) || parsePassage(query))
        return {};
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    static const QRegularExpression other(QStringLiteral("[^a-z0-9]"));
    QStringList words;
    for (QString word : query.toLower().split(spaces, Qt::SkipEmptyParts)) {
        // Stripped after the split, so "God's love" gives "gods" and "love"; a word of punctuation
        // alone becomes empty and is skipped.
        word.remove(other);
        if (!word.isEmpty())
            words << word;
    }
    return words;
}

QString contextResultsHeader(int count, const QString& query)
{
    return QStringLiteral("%1 %2 for \"%3\"")
        .arg(count)
        .arg(count == 1 ? QStringLiteral("match") : QStringLiteral("matches"))
        .arg(query);
}

void ContextSearchResultsModel::setState(
    const PassageSearchState& state, const std::optional<VerseRef>& preview)
{
    const QList<PassageMatch> matches = state.matches.value_or(QList<PassageMatch>());
    const bool pending = state.serverPending;
    const QStringList highlight = contextHighlightWords(state.lastQuery.value_or(QString()));
    if (matches == m_matches && pending == m_pending && highlight == m_highlight) {
        // Only the preview moved: repaint the rows, keep the list where it is.
        if (preview != m_preview) {
            m_preview = preview;
            // The range stops at the last match, as the pending row is never current; an empty
            // list would give row -1.
            if (!m_matches.isEmpty())
                emit dataChanged(index(0), index(int(m_matches.size()) - 1), {currentRole});
        }
        return;
    }
    beginResetModel();
    m_matches = matches;
    m_pending = pending;
    m_highlight = highlight;
    m_preview = preview;
    endResetModel();
}

int ContextSearchResultsModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    return int(m_matches.size()) + (m_pending ? 1 : 0);
}

bool ContextSearchResultsModel::isCurrent(const PassageMatch& match) const
{
    // Only the first verse counts: a preview on verse 17 does not mark a match that starts at 16.
    return m_preview && m_preview->book == match.book && m_preview->chapter == match.chapter
        && m_preview->verse == match.verseStart;
}

QVariant ContextSearchResultsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    // Reached only while pending, because rowCount has already refused this row otherwise; it must
    // come before the lookup in m_matches, which has no such entry.
    if (index.row() == m_matches.size()) {
        if (role == pendingRole)
            return true;
        if (role == Qt::DisplayRole)
            return QString::fromUtf8(kPendingText);
        return {};
    }
    const PassageMatch& match = m_matches.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case displayRefRole:
        return match.displayRef();
    case textRole:
        return match.text;
    case currentRole:
        return isCurrent(match);
    case pendingRole:
        return false;
    default:
        return {};
    }
}
