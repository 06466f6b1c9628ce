#include "features/presenter/models/deck_list_model.h"

DeckListModel::DeckListModel(QObject* parent)
    : QAbstractListModel(parent)
{ }

int DeckListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant DeckListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const DeckRow& row = m_rows.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case titleRole:
        return row.title;
    case subtitleRole:
        return row.subtitle;
    case activeRole:
        return row.active;
    default:
        return {};
    }
}

void DeckListModel::setRows(QList<DeckRow> rows)
{
    const int before = int(m_rows.size());
    const int after = int(rows.size());
    // The first position where the two lists part.
    int same = 0;
    while (same < before && same < after && m_rows[same].title == rows[same].title
        && m_rows[same].subtitle == rows[same].subtitle
        && m_rows[same].copyText == rows[same].copyText)
        ++same;

    if (after > before && same == before) {
        beginInsertRows({}, before, after - 1);
        const QList<DeckRow> old = std::exchange(m_rows, std::move(rows));
        endInsertRows();
        for (int i = 0; i < before; ++i) {
            if (!(old[i] == m_rows[i]))
                emit dataChanged(index(i), index(i));
        }
        return;
    }
    if (after < before) {
        const int removed = before - after;
        bool tailMatches = true;
        for (int i = same; i < after && tailMatches; ++i) {
            const DeckRow& a = m_rows[i + removed];
            tailMatches = a.title == rows[i].title && a.subtitle == rows[i].subtitle
                && a.copyText == rows[i].copyText;
        }
        if (tailMatches) {
            beginRemoveRows({}, same, same + removed - 1);
            m_rows.remove(same, removed);
            endRemoveRows();
            for (int i = 0; i < after; ++i) {
                if (!(m_rows[i] == rows[i])) {
                    m_rows[i] = rows[i];
                    emit dataChanged(index(i), index(i));
                }
            }
            return;
        }
    }
    if (after == before) {
        for (int i = 0; i < after; ++i) {
            if (!(m_rows[i] == rows[i])) {
                m_rows[i] = rows[i];
                emit dataChanged(index(i), index(i));
            }
        }
        return;
    }
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}
