#include "features/presenter/models/verse_list_model.h"

VerseListModel::Live VerseListModel::liveOf(
    const VersesState& s, const std::optional<VerseRef>& liveVerse)
{
    Live live;
    if (!liveVerse)
        return live;
    live.start = liveVerse->verse;
    live.end = liveVerse->verseEnd.value_or(liveVerse->verse);
    live.inChapter = s.loadedBook && s.loadedChapter && liveVerse->book == *s.loadedBook
        && liveVerse->chapter == *s.loadedChapter;
    live.isRange = liveVerse->verseEnd && *liveVerse->verseEnd > liveVerse->verse;
    return live;
}

bool VerseListModel::setState(const VersesState& s, const std::optional<VerseRef>& liveVerse)
{
    const Live live = liveOf(s, liveVerse);
    if (s.verses != m_verses || s.loadedBook != m_book || s.loadedChapter != m_chapter) {
        beginResetModel();
        m_verses = s.verses;
        m_book = s.loadedBook;
        m_chapter = s.loadedChapter;
        m_live = live;
        endResetModel();
        return true;
    }
    if (live == m_live)
        return false;
    m_live = live;
    if (!m_verses.isEmpty())
        emit dataChanged(index(0), index(int(m_verses.size()) - 1), {highlightedRole, actionsRole});
    return true;
}

int VerseListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_verses.size());
}

int VerseListModel::rowOf(int verse) const
{
    for (int i = 0; i < m_verses.size(); ++i) {
        if (m_verses[i].verse == verse)
            return i;
    }
    return -1;
}

int VerseListModel::actionsRow() const
{
    return m_live.inChapter ? rowOf(m_live.start) : -1;
}

QVariant VerseListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_verses.size())
        return {};
    const VerseEntry& entry = m_verses.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case textRole:
        return entry.text;
    case verseRole:
        return entry.verse;
    case highlightedRole:
        return m_live.inChapter && m_live.start <= entry.verse && entry.verse <= m_live.end;
    case actionsRole:
        return m_live.inChapter && entry.verse == m_live.start;
    default:
        return {};
    }
}
