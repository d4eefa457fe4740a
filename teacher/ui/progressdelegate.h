// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The questions column drawn as a bar of 12, with "n/12 · m caselles" on it.
#include <QColor>
#include <QStyledItemDelegate>

namespace companys::teacher {

// Both pairs well above 4.5:1 contrast.
inline const QColor kBarFilled(0x1F, 0x4E, 0xA8);
inline const QColor kBarFilledText(Qt::white);
inline const QColor kBarEmpty(0xE6, 0xE6, 0xE6);
inline const QColor kBarEmptyText(Qt::black);

class BoxesDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

}  // namespace companys::teacher
