#pragma once

#include "features/stage/models/verse_ref.h"
#include "features/verses/models/passage_match.h"
#include "features/verses/models/passage_search_state.h"

#include <QAbstractListModel>
#include <QStringList>
#include <optional>

// The words of a query that the results mark: none for a reference (typed or complete); for a
// phrase, its lower-case words with everything but a-z and 0-9 stripped.
QStringList contextHighlightWords(const QString& query);

// "3 matches for \"love\"".
QString contextResultsHeader(int count, const QString& query);

// The passage search's matches, one row each, and while the server look-up still runs one more
// row that says so.
class ContextSearchResultsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        displayRefRole = Qt::UserRole + 1,
        textRole,
        currentRole, // the match whose first verse is in preview
        pendingRole, // the "Looking for more matches…" row
    };

    static constexpr auto kPendingText = "Looking for more matches\u2026";

    using QAbstractListModel::QAbstractListModel;

    void setState(const PassageSearchState& state, const std::optional<VerseRef>& preview);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const QList<PassageMatch>& matches() const { return m_matches; }
    bool pending() const { return m_pending; }
    const QStringList& highlightWords() const { return m_highlight; }

private:
    bool isCurrent(const PassageMatch& match) const;

    QList<PassageMatch> m_matches;
    bool m_pending = false;
    QStringList m_highlight;
    std::optional<VerseRef> m_preview;
};
