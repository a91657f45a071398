#pragma once

#include "app/models/contacts/entreprise_contact.h"

#include <QAbstractListModel>
#include <QList>
#include <QStyledItemDelegate>

namespace calvoro {

// The rows of a contact search: one per matching number, the entry's name over the
// number it stands for.
class ContactResultsModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { NumberRole = Qt::UserRole + 1 };

    explicit ContactResultsModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    void setResults(QList<EntrepriseContact> results);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    QList<EntrepriseContact> _results;
};

// Draws a search row: the name in the theme's text colour, the number under it.
class ContactResultDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 52;
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace calvoro
