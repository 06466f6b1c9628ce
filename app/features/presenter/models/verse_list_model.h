#pragma once

#include "features/verses/models/verses_state.h"

#include <QAbstractListModel>

// The loaded chapter as the reader lists it: one row per verse, with the rows of the live verse
// or range marked and its first row carrying the actions.
class VerseListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        verseRole = Qt::UserRole + 1,
        textRole,
        highlightedRole, // within the live verse or range of this chapter
        actionsRole, // the live verse's (or range's) first row
    };

    struct Live {
        bool inChapter = false;
        int start = -1;
        int end = -1;
        bool isRange = false;
        bool operator==(const Live&) const = default;
    };

    using QAbstractListModel::QAbstractListModel;

    static Live liveOf(const VersesState& state, const std::optional<VerseRef>& liveVerse);

    // Returns true when the rows changed height (the live marking moved).
    bool setState(const VersesState& state, const std::optional<VerseRef>& liveVerse);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const QList<VerseEntry>& verses() const { return m_verses; }
    const Live& live() const { return m_live; }
    // The row of a verse number, or -1.
    int rowOf(int verse) const;
    // The row carrying the actions, or -1.
    int actionsRow() const;

private:
    QList<VerseEntry> m_verses;
    std::optional<QString> m_book;
    std::optional<int> m_chapter;
    Live m_live;
};
