// SPDX-License-Identifier: GPL-3.0-or-later
#include "teacher/ui/groupsview.h"

#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

#include "report/groups/answers.h"
#include "report/groups/document.h"

namespace companys::teacher {
namespace {

// Lets the teacher make work groups, rearrange them by dragging and save them. makeGroups reads
// and solves on a worker thread and hands the result to showGrouping, which stores it, builds one
// list per group and calls reassess. From then on the list widgets hold the true arrangement:
// groupOf reads it back, reassess judges it after every move, and save writes it. grouping_ stays
// as the solver made it, to tell whether the teacher has changed anything. Widgets are touched on
// the GUI thread alone; the worker sees copies.
constexpr int kColumns = 4;
const QString kErrorText = QStringLiteral("color: #B00020;");

// The groups code keeps its text as UTF-8 in std::string; everything shown passes through here.
QString text(const std::string& utf8) { return QString::fromStdString(utf8); }

QString readFailureText(const groups::ReadFailure& f) {
    using groups::ReadFailureKind;
    switch (f.kind) {
        case ReadFailureKind::NoClassCopy:
            return QStringLiteral("No es troba la còpia de la llista de la classe (%1).")
                .arg(f.path);
        case ReadFailureKind::ClassListRefused:
            return QStringLiteral("La llista de la classe %1 no és vàlida.").arg(f.path);
        case ReadFailureKind::AnswersRefused:
            return QStringLiteral("No es pot llegir el fitxer de respostes %1.").arg(f.path);
        case ReadFailureKind::NotThisClass:
            return QStringLiteral("Les respostes no són d'aquesta llista de la classe (%1 files).")
                .arg(f.rows);
    }
    // Each kind returns inside the switch. This is for a value outside the enumeration, and it
    // satisfies the compiler.
    return {};
}

// "1,2; Anna,Pau": pairs by class-list number or name; false on the first that is neither.
bool parsePairs(const QString& field, const groups::Class& c, std::vector<groups::Pair>* out,
                QString* bad) {
    // Empty parts are skipped, so an empty field gives no pairs and "1,2;" gives one. A part must
    // have exactly two items: "1,2,3" is refused whole. On failure the pairs already read stay in
    // out, so a caller that gets false must drop them, as makeGroups does.
    for (const QString& part : field.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList two = part.split(QLatin1Char(','));
        if (two.size() != 2) {
            *bad = part.trimmed();
            return false;
        }
        int pupils[2] = {0, 0};
        for (int i = 0; i < 2; ++i) {
            const QString item = two[i].trimmed();
            bool ok = false;
            // A number is tried first, so an item made of digits is a position in the list and
            // never a name. Names must match exactly, capitals and accents included; if two pupils
            // share a name, the later one is taken.
            pupils[i] = item.toInt(&ok);
            if (!ok) {
                pupils[i] = 0;
                for (int k = 0; k < c.n; ++k)
                    if (text(c.names[static_cast<std::size_t>(k)]) == item) pupils[i] = k + 1;
            }
            // One check for both ways of naming a pupil: a number outside 1..n, and a name that
            // was not found, which left a 0.
            if (pupils[i] < 1 || pupils[i] > c.n) {
                *bad = item;
                return false;
            }
        }
        out->push_back({pupils[0], pupils[1]});
    }
    return true;
}

// A group's list: pupils dragged in from any other group's list and out to it.
QListWidget* makeList() {
    auto* list = new QListWidget;
    list->setDragDropMode(QAbstractItemView::DragDrop);
    // Moving has to be the default: a copy would leave the pupil in both groups.
    list->setDefaultDropAction(Qt::MoveAction);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setMinimumHeight(120);
    return list;
}

}  // namespace

// The widgets are made without a parent; the layouts give them one, so the view ends up owning and
// deleting them. The object names let them be found from outside the class.
GroupsView::GroupsView(QString answersFile, QString classFile, QString folder, QWidget* parent)
    : QWidget(parent),
      answersFile_(std::move(answersFile)),
      classFile_(std::move(classFile)),
      folder_(std::move(folder)) {
    setWindowTitle(QStringLiteral("Companys: grups de treball"));
    auto* layout = new QVBoxLayout(this);
    auto* options = new QHBoxLayout;
    options->addWidget(new QLabel(QStringLiteral("Alumnes per grup:")));
    size_ = new QSpinBox;
    size_->setObjectName(QStringLiteral("groupSize"));
    // The range goes first, because setValue clamps to the range in force at that moment.
    size_->setRange(groups::kMinSize, groups::kMaxSize);
    size_->setValue(groups::kDefaultSize);
    options->addWidget(size_);
    options->addWidget(new QLabel(QStringLiteral("Separats:")));
    apart_ = new QLineEdit;
    apart_->setObjectName(QStringLiteral("keepApart"));
    apart_->setPlaceholderText(QStringLiteral("p. ex. 3,7; Anna,Pau"));
    options->addWidget(apart_, 1);
    options->addWidget(new QLabel(QStringLiteral("Junts:")));
    together_ = new QLineEdit;
    together_->setObjectName(QStringLiteral("keepTogether"));
    together_->setPlaceholderText(QStringLiteral("p. ex. 2,5"));
    options->addWidget(together_, 1);
    make_ = new QPushButton(QStringLiteral("&Fes els grups"));
    make_->setObjectName(QStringLiteral("makeGroups"));
    options->addWidget(make_);
    save_ = new QPushButton(QStringLiteral("&Desa grups.html"));
    save_->setObjectName(QStringLiteral("saveGroups"));
    // Disabled until showGrouping has something to save; it is never disabled again, since later
    // failures leave the earlier groups in place.
    save_->setEnabled(false);
    options->addWidget(save_);
    layout->addLayout(options);

    outcome_ = new QLabel;
    outcome_->setObjectName(QStringLiteral("groupsOutcome"));
    outcome_->setWordWrap(true);
    layout->addWidget(outcome_);

    auto* area = new QScrollArea;
    area->setWidgetResizable(true);
    auto* inner = new QWidget;
    grid_ = new QGridLayout(inner);
    // The inner widget must already have its layout when the scroll area takes it, or the area
    // would not follow its size. The layout starts empty, and the area has to grow when
    // rebuildLists fills it.
    area->setWidget(inner);
    layout->addWidget(area, 1);

    problems_ = new QLabel;
    problems_->setObjectName(QStringLiteral("groupsProblems"));
    problems_->setWordWrap(true);
    problems_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(problems_);

    connect(make_, &QPushButton::clicked, this, [this] { makeGroups(); });
    connect(save_, &QPushButton::clicked, this, [this] {
        QString error;
        if (save(&error)) {
            // The place is added below the outcome instead of replacing it. The next reassess
            // writes the label anew, so the note lasts until a pupil is moved.
            outcome_->setText(outcome_->text() +
                              QStringLiteral("\nDesat a %1.")
                                  .arg(QDir(folder_).filePath(QStringLiteral("grups.html"))));
        } else {
            // The error takes the place of the list of problems, which comes back with the next
            // reassess.
            problems_->setText(error);
            problems_->setStyleSheet(kErrorText);
        }
    });
    resize(900, 600);
}

GroupsView::~GroupsView() = default;

// Starts one solve and returns at once. A second call while one runs is ignored: two results would
// otherwise compete for the same lists. groupsShown tells when it has ended, whether it went well
// or not.
void GroupsView::makeGroups() {
    if (solving_) return;
    // Shared by the worker and the slot that follows it, and kept alive by whichever lasts longer.
    // It needs no lock: the worker writes it while running, and the GUI thread reads it after
    // finished. The QString alternative is the text of the first pair that could not be read.
    struct Solved {
        groups::Class c;
        groups::Request request;
        std::variant<std::monostate, groups::Grouping, groups::Failure, groups::ReadFailure,
                     QString>
            result;
    };
    auto solved = std::make_shared<Solved>();
    solved->request.size = size_->value();
    // Copied out here because the worker must not touch the line edits.
    const QString apart = apart_->text(), together = together_->text();
    solving_ = true;
    make_->setEnabled(false);
    outcome_->setStyleSheet({});
    outcome_->setText(
        QStringLiteral("S'estan fent els grups (fins a %1 s)…").arg(solved->request.timeLimit));
    // The worker captures values and never this, so it can go on without harm to a view that is
    // closed meanwhile.
    QThread* worker =
        QThread::create([solved, apart, together, answers = answersFile_, classFile = classFile_] {
            auto read = groups::readAnswers(answers, classFile);
            if (auto* f = std::get_if<groups::ReadFailure>(&read)) {
                solved->result = *f;
                return;
            }
            // The pairs can only be read after prepare, since they may be given by name and are
            // checked against the number of pupils.
            solved->c = groups::prepare(std::get<analysis::Nominations>(read));
            QString bad;
            // The first field that fails stops the other from being read, so bad holds one item
            // and the teacher is told of one mistake at a time.
            if (!parsePairs(apart, solved->c, &solved->request.keepApart, &bad) ||
                !parsePairs(together, solved->c, &solved->request.keepTogether, &bad)) {
                solved->result = bad;
                return;
            }
            groups::Result r = groups::solve(solved->c, solved->request);
            if (auto* g = std::get_if<groups::Grouping>(&r)) {
                solved->result = std::move(*g);
            } else {
                solved->result = std::get<groups::Failure>(r);
            }
        });
    connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    // With this as context the slot runs on the GUI thread, through its event loop, and is dropped
    // if the view was destroyed in the meantime.
    connect(worker, &QThread::finished, this, [this, solved] {
        // Cleared before the result is shown, so that whoever hears groupsShown may already ask
        // for new groups.
        solving_ = false;
        make_->setEnabled(true);
        if (auto* g = std::get_if<groups::Grouping>(&solved->result)) {
            showGrouping(std::move(solved->c), solved->request, std::move(*g));
            return;
        }
        QString message;
        if (auto* f = std::get_if<groups::Failure>(&solved->result)) {
            message = text(groups::failureText(*f));
        } else if (auto* r = std::get_if<groups::ReadFailure>(&solved->result)) {
            message = readFailureText(*r);
        } else if (auto* bad = std::get_if<QString>(&solved->result)) {
            message =
                QStringLiteral("«%1» no és cap parella d'alumnes de la llista (número o nom).")
                    .arg(*bad);
        }
        // A failure touches neither the stored grouping nor the lists: groups made earlier stay on
        // screen and can still be moved and saved.
        outcome_->setText(message);
        outcome_->setStyleSheet(kErrorText);
        Q_EMIT groupsShown();
    });
    worker->start();
}

// Takes over a result and makes it the reference for later edits. The order matters: reassess does
// nothing until hasGrouping_ is set, and it reads the pupils back from the lists, so rebuildLists
// has to come first.
void GroupsView::showGrouping(groups::Class c, groups::Request request, groups::Grouping grouping) {
    class_ = std::move(c);
    request_ = std::move(request);
    grouping_ = std::move(grouping);
    hasGrouping_ = true;
    edited_ = false;
    save_->setEnabled(true);
    rebuildLists();
    reassess();
    Q_EMIT groupsShown();
}

void GroupsView::rebuildLists() {
    // Keeps the row signals from asking for an assessment while lists are being thrown away and
    // filled.
    rebuilding_ = true;
    // Each list's parent is its group box. Deleting the box takes its layout, its list and the
    // items with it, and frees its cell in the grid.
    for (QListWidget* list : lists_) delete list->parentWidget();
    lists_.clear();
    for (std::size_t g = 0; g < grouping_.groups.size(); ++g) {
        auto* box = new QGroupBox(QStringLiteral("Grup %1").arg(g + 1));
        auto* boxLayout = new QVBoxLayout(box);
        QListWidget* list = makeList();
        list->setObjectName(QStringLiteral("group%1").arg(g + 1));
        for (int p : grouping_.groups[g]) {
            auto* item = new QListWidgetItem(text(class_.names[static_cast<std::size_t>(p - 1)]));
            // The pupil's number travels with the item when it is dragged, and it is what groupOf
            // reads. The shown name would not do, as two pupils may share it. Numbers start at 1,
            // hence p - 1 for the name above.
            item->setData(Qt::UserRole, p);
            list->addItem(item);
        }
        boxLayout->addWidget(list);
        // Filled row by row: the sixth group has g = 5, and 5 / 4 and 5 % 4 put it in row 1,
        // column 1.
        grid_->addWidget(box, static_cast<int>(g) / kColumns, static_cast<int>(g) % kColumns);
        // A drop inserts into one list and removes from another: assess once both happened.
        connect(list->model(), &QAbstractItemModel::rowsInserted, this, [this] {
            // A zero timer waits for the event loop to take over again instead of assessing inside
            // the model's own signal, when the drop is half done.
            if (!rebuilding_) QTimer::singleShot(0, this, [this] { reassess(); });
        });
        connect(list->model(), &QAbstractItemModel::rowsRemoved, this, [this] {
            if (!rebuilding_) QTimer::singleShot(0, this, [this] { reassess(); });
        });
        lists_.push_back(list);
    }
    rebuilding_ = false;
}

// Reads the arrangement from the lists: entry p - 1 is the 0-based group of pupil p, so pupil 3 in
// the second list gives out[2] = 1. A pupil found in no list keeps -1, which callers must expect
// during a drop.
std::vector<int> GroupsView::groupOf() const {
    std::vector<int> out(static_cast<std::size_t>(class_.n), -1);
    for (std::size_t g = 0; g < lists_.size(); ++g) {
        for (int row = 0; row < lists_[g]->count(); ++row) {
            const int p = lists_[g]->item(row)->data(Qt::UserRole).toInt();
            if (p >= 1 && p <= class_.n) out[static_cast<std::size_t>(p - 1)] = static_cast<int>(g);
        }
    }
    return out;
}

// A group out of range or an unknown pupil changes nothing. takeItem hands the item over without
// deleting it, and addItem gives it to the new list, so its number goes along. It returns at once
// because the loop's row no longer fits the shortened list, and it assesses directly so the labels
// are up to date on return, ahead of the timers its signals set.
void GroupsView::movePupil(int pupil, int group) {
    if (group < 0 || group >= groupCount()) return;
    for (QListWidget* list : lists_) {
        for (int row = 0; row < list->count(); ++row) {
            if (list->item(row)->data(Qt::UserRole).toInt() != pupil) continue;
            QListWidgetItem* item = list->takeItem(row);
            lists_[static_cast<std::size_t>(group)]->addItem(item);
            reassess();
            return;
        }
    }
}

// Recomputes everything shown about the groups from the lists as they are now: the assessment,
// both labels and the tooltips. It may run more than once for one drop; each run starts from
// scratch, so repeating it is harmless.
void GroupsView::reassess() {
    if (!hasGrouping_) return;
    const std::vector<int> of = groupOf();
    // Mid-drop a pupil may be in no list for a moment; the second signal comes next.
    for (int g : of)
        if (g < 0) return;
    current_ = groups::assess(class_, request_, of, grouping_.minSize, grouping_.maxSize);
    // assess counts groups up to the last one used; an emptied group is still a group.
    std::vector<int> sizes(lists_.size(), 0);
    // Reached only when no entry is -1, as that would index outside sizes.
    for (int g : of) ++sizes[static_cast<std::size_t>(g)];
    std::vector<std::vector<int>> now(lists_.size());
    for (int p = 1; p <= class_.n; ++p)
        now[static_cast<std::size_t>(of[static_cast<std::size_t>(p - 1)])].push_back(p);
    // The pupils were gathered by ascending number, so the order of the rows inside a list does
    // not count as a change. Dragging a pupil away and back clears the mark again, provided the
    // solver's groups are in ascending order too.
    edited_ = now != grouping_.groups;

    // The outcome always speaks of the solver's grouping; after an edit, the sentence added below
    // warns that it no longer describes what is on screen.
    QString outcome = text(groups::outcomeText(grouping_));
    if (edited_)
        outcome += QStringLiteral(" Has mogut alumnes: els grups ja no són els del resolutor.");
    outcome_->setText(outcome);
    outcome_->setStyleSheet({});

    QStringList hard;
    for (std::size_t g = 0; g < sizes.size(); ++g) {
        // Sizes are checked here from the lists, so that an emptied group shows up as well. With
        // limits 3 and 4, a second group of two gives "El grup 2 té 2 alumnes (han de ser de 3 a
        // 4)."; with equal limits, a single number is shown.
        if (sizes[g] < grouping_.minSize || sizes[g] > grouping_.maxSize) {
            hard << QStringLiteral("El grup %1 té %2 alumnes (han de ser %3).")
                        .arg(g + 1)
                        .arg(sizes[g])
                        .arg(grouping_.minSize == grouping_.maxSize
                                 ? QString::number(grouping_.minSize)
                                 : QStringLiteral("de %1 a %2")
                                       .arg(grouping_.minSize)
                                       .arg(grouping_.maxSize));
        }
    }
    for (const groups::Break& b : current_.breaks)
        hard << text(groups::breakText(class_, b, !edited_));
    // Unmet criteria are kept apart from broken restrictions: they are listed, but do not turn the
    // text red.
    QStringList soft;
    for (const groups::Unmet& u : current_.unmet) {
        soft << QStringLiteral("%1: %2").arg(
            text(class_.names[static_cast<std::size_t>(u.pupil - 1)]),
            text(groups::unmetText(class_, u)));
    }
    QString shown;
    if (hard.isEmpty()) {
        shown = QStringLiteral("Es compleixen totes les restriccions.");
    } else {
        // The heading brings the first bullet and the separator brings the rest, so each entry has
        // exactly one.
        shown = QStringLiteral("Restriccions que no es compleixen:\n• ") +
                hard.join(QStringLiteral("\n• "));
    }
    if (!soft.isEmpty())
        shown += QStringLiteral("\nCriteris que no es compleixen:\n• ") +
                 soft.join(QStringLiteral("\n• "));
    problems_->setText(shown);
    problems_->setStyleSheet(hard.isEmpty() ? QString() : kErrorText);
    for (QListWidget* list : lists_) {
        for (int row = 0; row < list->count(); ++row) {
            QListWidgetItem* item = list->item(row);
            const int p = item->data(Qt::UserRole).toInt();
            // Every tooltip is renewed, not just the moved pupil's, because one move can change
            // the reasons of pupils who stayed where they were.
            item->setToolTip(text(groups::pupilReasons(class_, current_, p)));
        }
    }
}

// Returns false without writing error when there is no grouping yet. Otherwise a failure puts its
// text in *error, so the pointer must not be null.
bool GroupsView::save(QString* error) {
    if (!hasGrouping_) return false;
    groups::Grouping now = grouping_;
    const std::vector<int> of = groupOf();
    now.groups.assign(lists_.size(), {});
    for (int p = 1; p <= class_.n; ++p)
        now.groups[static_cast<std::size_t>(of[static_cast<std::size_t>(p - 1)])].push_back(p);
    // Groups emptied by the teacher are left out of the files, and the later ones move up: with
    // the second of four emptied, the vector has three entries and the window's third group is at
    // index 1.
    now.groups.erase(std::remove_if(now.groups.begin(), now.groups.end(),
                                    [](const auto& g) { return g.empty(); }),
                     now.groups.end());
    // The copied grouping still carries the solver's assessment; the files have to carry that of
    // the groups as edited.
    now.assessment = current_;
    if (!QDir().mkpath(folder_)) {
        *error = QStringLiteral("No es pot crear la carpeta %1.").arg(folder_);
        return false;
    }
    const std::string title =
        edited_ ? "Grups de treball (amb canvis del professor/a)" : "Grups de treball";
    // Both contents are made before the first file is opened. The files are then written in this
    // order, so an error on groups.csv leaves a new grups.html behind.
    for (const auto& [name, bytes] :
         {std::pair{QStringLiteral("grups.html"), groups::groupsHtml(class_, now, title)},
          std::pair{QStringLiteral("groups.csv"), groups::groupsCsv(class_, now)}}) {
        QFile file(QDir(folder_).filePath(name));
        // A short write counts as a failure, and so does the flush: QFile buffers, so a full disk
        // may show up only when the buffer is written out. The error is read before the file is
        // closed.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
                static_cast<qint64>(bytes.size()) ||
            !file.flush()) {
            *error = QStringLiteral("No s'ha pogut desar %1: %2")
                         .arg(file.fileName(), file.errorString());
            return false;
        }
    }
    return true;
}

QString GroupsView::outcomeText() const { return outcome_->text(); }
QString GroupsView::problemsText() const { return problems_->text(); }
QListWidget* GroupsView::groupList(int group) const {
    // Null for a group that does not exist, including any group before the first grouping is
    // shown.
    return group >= 0 && group < groupCount() ? lists_[static_cast<std::size_t>(group)] : nullptr;
}

}  // namespace companys::teacher
