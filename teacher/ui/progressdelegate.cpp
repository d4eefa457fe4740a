// SPDX-License-Identifier: GPL-3.0-or-later
#include "teacher/ui/progressdelegate.h"

#include <QPainter>
#include <algorithm>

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
    // A pupil left out of the session has no questions to count: no bar, not an empty one.
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty()) return;
    // Drawn here rather than by the style: a style's bar puts one text colour over both the
    // filled and the empty part, unreadable on one of them at mid values. The digits are
    // light over the fill and dark over the rest.
    const QRect bar = option.rect.adjusted(kBarMargin, kBarMargin, -kBarMargin, -kBarMargin);
    const int done = std::clamp(index.data(PupilTableModel::kQuestionsRole).toInt(), 0,
                                questions::kQuestionCount);
    QRect filled = bar;
    filled.setWidth(bar.width() * done / questions::kQuestionCount);
    const QRect empty(filled.right() + 1, bar.top(), bar.right() - filled.right(), bar.height());
    painter->save();
    painter->fillRect(empty, kBarEmpty);
    painter->fillRect(filled, kBarFilled);
    painter->setPen(kBarEmptyText);
    painter->setClipRect(empty);
    painter->drawText(bar, Qt::AlignCenter, text);
    painter->setPen(kBarFilledText);
    painter->setClipRect(filled);
    painter->drawText(bar, Qt::AlignCenter, text);
    painter->restore();
}

}  // namespace companys::teacher
