#pragma once

#include "features/presenter/models/deck_rows.h"

#include <QAbstractListModel>

// The deck's rows for a list view. Rows added at the end are inserted, a removed row is
// removed, and everything else changes in place, so the view keeps its scroll position and
// can tell a growing deck from a shrinking one.
class DeckListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { titleRole = Qt::UserRole + 1, subtitleRole, activeRole };

    explicit DeckListModel(QObject* parent = nullptr);

    void setRows(QList<DeckRow> rows);
    const QList<DeckRow>& rows() const { return m_rows; }
    const DeckRow& row(int index) const { return m_rows.at(index); }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QList<DeckRow> m_rows;
};
