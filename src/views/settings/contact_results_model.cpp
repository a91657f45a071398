/*
 * Feeds a list view with contact search results and paints each as two lines of text. setResults()
 * swaps the whole list under a model reset, so views drop their old indexes. The delegate gets
 * both texts back through data(), the name by the display role and the label by NumberRole.
 */
#include "views/settings/contact_results_model.h"

#include "views/kit/kit_theme.h"
#include "views/shell/screen_page.h"

#include <QPainter>

namespace calvoro {

void ContactResultsModel::setResults(QList<EntrepriseContact> results) {
    beginResetModel();
    _results = std::move(results);
    endResetModel();
}

int ContactResultsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(_results.size());
}

QVariant ContactResultsModel::data(const QModelIndex& index, int role) const {
    // Turns away an invalid index, a row past the end and an index with a parent, so the row used
    // below is in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const EntrepriseContact& row = _results[index.row()];
    // The label wins over the number: with "Mobile" and "204" the row shows "Mobile", with only
    // the number it shows "204", with neither an empty string.
    const QString label = row.matchedLabel.value_or(row.matchedNumber.value_or(QString()));
    switch (role) {
    case Qt::DisplayRole:
        return row.displayName.value_or(QString());
    case Qt::AccessibleTextRole:
        return row.displayName.value_or(QString()) + QStringLiteral(", ") + label;
    case NumberRole:
        return label;
    default:
        return {};
    }
}

void ContactResultDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
    const CalvoroTheme& theme = applicationTheme();
    painter->save();
    if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver))
        painter->fillRect(option.rect, QColor::fromRgba(theme.hoverColor));
    // A row 52 high leaves 40 for the text: the name gets the upper 20, and the number starts at
    // the centre, 25 below the row's top.
    const QRect text = option.rect.adjusted(16, 6, -16, -6);
    painter->setPen(QColor::fromRgba(theme.colorScheme.onSurface));
    painter->setFont(themeFont(15, 600));
    painter->drawText(
        QRect(text.left(), text.top(), text.width(), text.height() / 2), Qt::AlignLeft | Qt::AlignVCenter,
        painter->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, text.width()));
    painter->setPen(QColor::fromRgba(theme.colorScheme.onSurfaceVariant));
    painter->setFont(themeFont(13));
    painter->drawText(QRect(text.left(), text.center().y(), text.width(), text.height() / 2),
                      Qt::AlignLeft | Qt::AlignVCenter,
                      index.data(ContactResultsModel::NumberRole).toString());
    painter->restore();
}

QSize ContactResultDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return QSize(option.rect.width(), kRowHeight);
}

} // namespace calvoro
