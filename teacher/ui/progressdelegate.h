// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The boxes column drawn as a progress bar of 36, with "n/36" on it.
#include <QStyledItemDelegate>

namespace companys::teacher {

class BoxesDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

}  // namespace companys::teacher
