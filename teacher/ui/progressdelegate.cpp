// SPDX-License-Identifier: GPL-3.0-or-later
#include "teacher/ui/progressdelegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOptionProgressBar>

#include "common/facts/questions.h"
#include "teacher/core/pupiltable.h"

namespace companys::teacher {

namespace {
constexpr int kBarMargin = 3;  // pixels around the bar inside its cell
}

void BoxesDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const {
    // The row's own background (a duplicate seat's red) shows around the bar.
    const QVariant background = index.data(Qt::BackgroundRole);
    if (background.canConvert<QBrush>()) painter->fillRect(option.rect, background.value<QBrush>());
    QStyleOptionProgressBar bar;
    bar.rect = option.rect.adjusted(kBarMargin, kBarMargin, -kBarMargin, -kBarMargin);
    bar.minimum = 0;
    bar.maximum = questions::kBoxCount;
    bar.progress = index.data(PupilTableModel::kBoxesRole).toInt();
    bar.text = index.data(Qt::DisplayRole).toString();
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    bar.state = option.state | QStyle::State_Horizontal;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
}

}  // namespace companys::teacher
