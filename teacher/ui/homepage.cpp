// SPDX-License-Identifier: GPL-3.0-or-later
#include "teacher/ui/homepage.h"

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "common/facts/questions.h"
#include "server/privacy/retention.h"
#include "server/store/sessionfile.h"
#include "teacher/ui/deletion_wording.h"
#include "teacher/ui/importdialog.h"
#include "teacher/ui/keeping_panel.h"
#include "teacher/ui/participation.h"
#include "teacher/ui/teacherwindow.h"
#include "teacher/ui/wording.h"

namespace companys::teacher {

namespace {

// Shows the classes and sessions of one school year and carries out what the teacher asks of them.
// Most actions follow one path: read the selection, ask through one of the assignable functions
// such as askNewClass, let Home or the privacy code do the work, refresh, and then say what
// happened. refresh comes before say because it may write the status line itself. The selection is
// a pointer into classes_, which refresh replaces, so what is needed later must be copied first.
// attachTo links the page to the window that runs sessions.
const QString kErrorText = QStringLiteral("color: #B00020;");

// Asks for a name and a list. Both come back as typed, with no check here: newClass passes them to
// Home and shows its refusal. No value means that the teacher cancelled.
std::optional<HomePage::NewClass> newClassDialog(QWidget* parent) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Nova classe"));
    auto* form = new QFormLayout(&dialog);
    auto* name = new QLineEdit;
    name->setPlaceholderText(QStringLiteral("p. ex. 5èA"));
    auto* list = new QPlainTextEdit;
    list->setPlaceholderText(QStringLiteral("Un alumne per línia, en l'ordre de la llista"));
    form->addRow(QStringLiteral("Nom de la classe:"), name);
    form->addRow(QStringLiteral("Alumnes:"), list);
    // Or from a spreadsheet's export, through the same column choice as the set-up's.
    auto* fromCsv = new QPushButton(QStringLiteral("Importa d'un full de càlcul (CSV)…"));
    form->addRow(fromCsv);
    QObject::connect(fromCsv, &QPushButton::clicked, &dialog, [&dialog, name, list] {
        const QString path =
            QFileDialog::getOpenFileName(&dialog, QStringLiteral("El full de càlcul"), {},
                                         QStringLiteral("CSV (*.csv *.txt);;Tots els fitxers (*)"));
        // Giving up the file or the choice of columns returns to the form with what was already
        // typed.
        if (path.isEmpty()) return;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) return;
        ImportDialog columns(file.readAll(), QFileInfo(path).fileName(), &dialog);
        if (columns.exec() != QDialog::Accepted) return;
        // The import replaces the whole list, but a class name already written is kept; only an
        // empty one is filled, with the file's name without its last extension: "5A.csv" gives
        // "5A".
        list->setPlainText(QString::fromUtf8(columns.classText()));
        if (name->text().isEmpty()) name->setText(QFileInfo(path).completeBaseName());
    });
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("Crea la classe"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel·la"), QDialogButtonBox::RejectRole);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return HomePage::NewClass{name->text(), list->toPlainText().toUtf8()};
}

// The list as a column of editable names with their identities; renaming keeps the pupil.
std::optional<std::vector<store::ListEntry>> classListDialog(
    QWidget* parent, const std::vector<store::PupilInfo>& pupils) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("La llista de la propera sessió"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QStringLiteral(
        "Canvia un nom fent-hi doble clic. Les sessions passades conserven la seva llista.")));
    auto* list = new QListWidget;
    for (const store::PupilInfo& p : pupils) {
        auto* item = new QListWidgetItem(p.name, list);
        // The pupil's id sits behind the name, so editing the text or changing the order never
        // turns one pupil into another.
        item->setData(Qt::UserRole, p.id);
        item->setFlags(item->flags() | Qt::ItemIsEditable);
    }
    layout->addWidget(list, 1);
    auto* row = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("A&fegeix"));
    auto* remove = new QPushButton(QStringLiteral("&Treu"));
    auto* up = new QPushButton(QStringLiteral("Am&unt"));
    auto* down = new QPushButton(QStringLiteral("A&vall"));
    for (auto* b : {add, remove, up, down}) row->addWidget(b);
    row->addStretch();
    layout->addLayout(row);
    QObject::connect(add, &QPushButton::clicked, list, [list] {
        auto* item = new QListWidgetItem(QStringLiteral("Alumne nou"), list);
        // Id 0 marks a pupil who is not stored yet.
        item->setData(Qt::UserRole, qint64{0});
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        list->setCurrentItem(item);
        list->editItem(item);
    });
    QObject::connect(remove, &QPushButton::clicked, list,
                     [list] { delete list->takeItem(list->currentRow()); });
    // Moves the selected name one place. After the removal, the index "to" is right in both
    // directions: from A B C, moving A by 1 leaves B C, and inserting at 1 gives B A C. Selecting
    // the row again lets repeated clicks carry the same name along. At either end nothing happens.
    auto move = [list](int by) {
        const int from = list->currentRow();
        const int to = from + by;
        if (from < 0 || to < 0 || to >= list->count()) return;
        QListWidgetItem* item = list->takeItem(from);
        list->insertItem(to, item);
        list->setCurrentRow(to);
    };
    QObject::connect(up, &QPushButton::clicked, list, [move] { move(-1); });
    QObject::connect(down, &QPushButton::clicked, list, [move] { move(1); });
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("Desa la llista"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel·la"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    // The order of the rows is the order of the new list. A pupil who was taken out is simply
    // absent from it.
    std::vector<store::ListEntry> out;
    for (int i = 0; i < list->count(); ++i)
        out.push_back({list->item(i)->data(Qt::UserRole).toLongLong(), list->item(i)->text()});
    return out;
}

// "Conserva fins al…": a date editor from the session's day on, the default one a click
// away.
std::optional<QDate> keepUntilDialog(QWidget* parent, const HomePage::KeepQuestion& q) {
    // There are three answers: no value when cancelled, a null QDate for the default date, and
    // otherwise the day picked. changeKeepUntil passes the null date on as it is.
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Conserva fins al…"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* text = new QLabel(
        QStringLiteral("Fins a quin dia vols guardar la sessió %1? Per defecte es guarda fins al "
                       "%2, el 31 d'agost del curs següent al seu; després la pàgina et "
                       "proposarà esborrar-la.")
            .arg(q.session, q.fallback.toString(QStringLiteral("dd/MM/yyyy"))));
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* date = new QDateEdit(q.current);
    date->setObjectName(QStringLiteral("keepDate"));
    date->setCalendarPopup(true);
    date->setDisplayFormat(QStringLiteral("dd/MM/yyyy"));
    // A current date before the session's day is raised to that day. changeKeepUntil still checks
    // the answer, since askKeepUntil may be another function than this dialog.
    date->setMinimumDate(q.sessionDay);
    layout->addWidget(date);
    auto* buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("Conserva fins a aquest dia"), QDialogButtonBox::AcceptRole);
    auto* fallback = buttons->addButton(QStringLiteral("Torna a la data per defecte"),
                                        QDialogButtonBox::ResetRole);
    buttons->addButton(QStringLiteral("Cancel·la"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    bool toDefault = false;
    // A button with the reset role makes the box emit neither accepted nor rejected, so it closes
    // the dialog itself. Capturing by reference works because exec keeps this function's variables
    // alive while the dialog is open.
    QObject::connect(fallback, &QPushButton::clicked, &dialog, [&] {
        toDefault = true;
        dialog.accept();
    });
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    return toDefault ? QDate() : date->date();
}

// A question with its answers in Catalan whatever Qt's own translations; the last one is
// what closing the box answers. Which was clicked, 0-based.
int choose(QWidget* parent, const QString& title, const QString& text, const QStringList& answers,
           int preselected) {
    // The box starts without standard buttons, so its answers are exactly those given, in the
    // order given. The list must not be empty and preselected must be an index into it, as it is
    // used below without a check.
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    std::vector<QPushButton*> buttons;
    for (int i = 0; i < answers.size(); ++i) {
        buttons.push_back(box.addButton(answers[i], i + 1 == answers.size()
                                                        ? QMessageBox::RejectRole
                                                        : QMessageBox::AcceptRole));
    }
    box.setDefaultButton(buttons[static_cast<std::size_t>(preselected)]);
    box.setEscapeButton(buttons.back());
    box.exec();
    // The answer is the position of the clicked button. A box closed in some way that leaves none
    // of them clicked counts as the last answer, like Escape.
    const auto at = std::find(buttons.begin(), buttons.end(), box.clickedButton());
    return at == buttons.end() ? static_cast<int>(answers.size()) - 1
                               : static_cast<int>(at - buttons.begin());
}

// Collects everything the export needs before any of it is made. An empty keyPath in the answer
// means that no key is wanted.
std::optional<HomePage::ExportChoice> exportDialogs(QWidget* parent, const QString& keyName) {
    HomePage::ExportChoice choice;
    choice.folder = QFileDialog::getExistingDirectory(
        parent, QStringLiteral("On vols desar l'exportació sense noms?"));
    if (choice.folder.isEmpty()) return std::nullopt;
    const int key = choose(
        parent, QStringLiteral("Exporta sense noms"),
        QStringLiteral("Vols desar també la clau que diu quin alumne és cada codi? Només "
                       "cal si algú ha de tornar a posar els noms. Desa-la en un altre lloc i "
                       "no l'enviïs mai amb l'exportació."),
        {QStringLiteral("Sense la clau"), QStringLiteral("Desa també la clau…"),
         QStringLiteral("Cancel·la")},
        0);
    // Answers are counted from 0: 0 goes on without the key and is preselected, 1 asks where to
    // save it, 2 gives up.
    if (key == 2) return std::nullopt;
    if (key == 1) {
        choice.keyPath = QFileDialog::getSaveFileName(
            parent, QStringLiteral("On vols desar la clau?"), QDir(choice.folder).filePath(keyName),
            QStringLiteral("CSV (*.csv)"));
        // Cancelling here cancels the whole export: going on without the key would not be what the
        // teacher had just asked for.
        if (choice.keyPath.isEmpty()) return std::nullopt;
    }
    return choice;
}

}  // namespace

// Sets the default dialogs first, then builds the page and connects it, and at the end opens the
// database and fills it. The actions go through these members and not straight to a dialog, so
// assigning another function changes who answers.
HomePage::HomePage(std::unique_ptr<Home> home, QWidget* parent)
    : QWidget(parent), home_(std::move(home)) {
    setObjectName(QStringLiteral("homePage"));
    askNewClass = [this] { return newClassDialog(this); };
    askClassList = [this](const std::vector<store::PupilInfo>& pupils) {
        return classListDialog(this, pupils);
    };
    // The last session is preselected, the nearest one before the chosen session when the texts
    // run from old to new. The box cannot be edited, so the text picked is one of those given; of
    // two equal texts, the first one's index is returned.
    askEarlier = [this](const QStringList& texts) -> std::optional<int> {
        bool ok = false;
        const QString picked = QInputDialog::getItem(
            this, QStringLiteral("Compara"), QStringLiteral("Amb quina sessió anterior?"), texts,
            static_cast<int>(texts.size()) - 1, false, &ok);
        if (!ok) return std::nullopt;
        return static_cast<int>(texts.indexOf(picked));
    };
    askFolder = [this] {
        return QFileDialog::getExistingDirectory(this, QStringLiteral("La carpeta de la sessió"));
    };
    openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    confirm = [this](const QString& title, const QString& text) {
        // No unless the teacher picks yes: these ask about deleting, or keeping for longer.
        return choose(this, title, text, {QStringLiteral("Sí"), QStringLiteral("No")}, 1) == 0;
    };
    askKeepUntil = [this](const KeepQuestion& q) { return keepUntilDialog(this, q); };
    askNotTakingPart = [this](const QString& className,
                              const QStringList& names) -> std::optional<std::vector<int>> {
        ParticipationDialog dialog(className, names, this);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        return dialog.markedRows();
    };
    askExport = [this](const QString& keyName) { return exportDialogs(this, keyName); };
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("Les meves classes"));
    title->setObjectName(QStringLiteral("homeTitle"));
    QFont big = title->font();
    big.setPointSize(big.pointSize() + 6);
    big.setBold(true);
    title->setFont(big);
    top->addWidget(title);
    top->addStretch();
    top->addWidget(new QLabel(QStringLiteral("Curs:")));
    years_ = new QComboBox;
    years_->setObjectName(QStringLiteral("schoolYear"));
    top->addWidget(years_);
    layout->addLayout(top);

    tree_ = new QTreeWidget;
    tree_->setObjectName(QStringLiteral("classes"));
    tree_->setHeaderHidden(true);
    // Each session with the date it is kept until beside it.
    tree_->setColumnCount(2);
    // By default the last column takes the spare width; here the class and session column does,
    // and the date gets just what it needs.
    tree_->header()->setStretchLastSection(false);
    tree_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    tree_->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    layout->addWidget(tree_, 1);

    auto* actions = new QHBoxLayout;
    // Makes a button and puts it at the end of the row, so the order of the calls below is the
    // order on screen.
    auto button = [&](const QString& text, const char* name) {
        auto* b = new QPushButton(text);
        b->setObjectName(QLatin1String(name));
        actions->addWidget(b);
        return b;
    };
    newClass_ = button(QStringLiteral("Nova classe…"), "newClass");
    editList_ = button(QStringLiteral("Edita la llista…"), "editList");
    newSession_ = button(QStringLiteral("Nova sessió…"), "newSession");
    continue_ = button(QStringLiteral("Continua la sessió"), "continueSession");
    open_ = button(QStringLiteral("Obre la sessió"), "openSession");
    compare_ = button(QStringLiteral("Compara amb l'anterior"), "compareSessions");
    overview_ = button(QStringLiteral("Resum de l'escola"), "schoolOverview");
    actions->addStretch();
    auto* folder = button(QStringLiteral("Obre una carpeta de sessió…"), "openFolder");
    auto* other = button(QStringLiteral("Sessió amb una altra llista…"), "otherList");
    layout->addLayout(actions);
    // What the teacher does for the pupils' data: how long, without names, deleting.
    auto* data = new QHBoxLayout;
    auto dataButton = [&](const QString& text, const char* name) {
        auto* b = new QPushButton(text);
        b->setObjectName(QLatin1String(name));
        data->addWidget(b);
        return b;
    };
    keepUntil_ = dataButton(QStringLiteral("Conserva fins al…"), "keepUntil");
    exportWithoutNames_ = dataButton(QStringLiteral("Exporta sense noms…"), "exportWithoutNames");
    deleteClass_ = dataButton(QStringLiteral("Esborra la classe…"), "deleteClass");
    data->addStretch();
    layout->addLayout(data);

    status_ = new QLabel;
    status_->setObjectName(QStringLiteral("homeStatus"));
    status_->setWordWrap(true);
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(status_);

    foundTitle_ =
        new QLabel(QStringLiteral("Sessions trobades al disc que no són a la base de dades:"));
    foundTitle_->setObjectName(QStringLiteral("foundTitle"));
    layout->addWidget(foundTitle_);
    foundList_ = new QListWidget;
    foundList_->setObjectName(QStringLiteral("found"));
    foundList_->setMaximumHeight(120);
    layout->addWidget(foundList_);
    import_ = new QPushButton(QStringLiteral("Importa-&les"));
    import_->setObjectName(QStringLiteral("importFound"));
    layout->addWidget(import_, 0, Qt::AlignLeft);
    keeping_ = new KeepingPanel;
    layout->addWidget(keeping_);
    // The panel can delete sessions on its own, and then the tree must stop showing them.
    connect(keeping_, &KeepingPanel::deleted, this, [this] { refresh(); });

    retry_ = new QTimer(this);
    // Half a minute, in milliseconds. The timer is not started here: retryImports runs it while
    // some import is waiting.
    retry_->setInterval(30000);
    connect(retry_, &QTimer::timeout, this, [this] { retryImports(); });
    connect(years_, &QComboBox::currentTextChanged, this, [this] { refresh(); });
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this] { updateButtons(); });
    connect(newClass_, &QPushButton::clicked, this, [this] { newClass(); });
    connect(editList_, &QPushButton::clicked, this, [this] { editList(); });
    connect(newSession_, &QPushButton::clicked, this, [this] { newSession(); });
    connect(folder, &QPushButton::clicked, this, [this] { openFolder(); });
    connect(continue_, &QPushButton::clicked, this, [this] { continueSession(); });
    connect(open_, &QPushButton::clicked, this, [this] { openSession(); });
    connect(compare_, &QPushButton::clicked, this, [this] { compareSessions(); });
    connect(overview_, &QPushButton::clicked, this, [this] { schoolOverview(); });
    connect(import_, &QPushButton::clicked, this, [this] { importFound(); });
    connect(keepUntil_, &QPushButton::clicked, this, [this] { changeKeepUntil(); });
    connect(exportWithoutNames_, &QPushButton::clicked, this, [this] { exportWithoutNames(); });
    connect(deleteClass_, &QPushButton::clicked, this, [this] { deleteClass(); });
    connect(other, &QPushButton::clicked, this, [this] { Q_EMIT setupRequested(); });

    // A database that will not open leaves the page usable for what does not need it;
    // updateButtons disables the rest.
    if (!home_->available() && !home_->open()) {
        say(home_->error(), true);
    } else if (!home_->error().isEmpty()) {
        say(home_->error(), true);  // a damaged database was kept aside
    }
    // Adding the first item to an empty box selects it and would refresh the page for a year
    // nobody asked for. With the signals held, the one refresh comes after the current year is
    // set.
    const QSignalBlocker quiet(years_);
    years_->addItems(home_->years());
    years_->setCurrentText(Home::currentYear());
    refresh();
}

HomePage::~HomePage() = default;

// Puts the page in front of the window and joins the two: the page asks for sessions to start, and
// the window's end button and kept computers bring imports back. Until it is called window_ has no
// window to ask, so sessionRunning finds none running and startRequested reaches no one from here.
void HomePage::attachTo(TeacherWindow* window) {
    window_ = window;
    window->addFrontPage(this);
    connect(this, &HomePage::startRequested, window, [this, window](Options options) {
        // Who may connect and the port stay as the set-up shows them.
        if (auto* port = window->findChild<QSpinBox*>(QStringLiteral("port")))
            options.port = static_cast<quint16>(port->value());
        // The address changes only when the classroom choice is ticked; otherwise the one that
        // came with the options stays. Any means every network interface of the computer.
        if (auto* classroom = window->findChild<QRadioButton*>(QStringLiteral("classroom"));
            classroom && classroom->isChecked())
            options.address = QHostAddress(QHostAddress::Any);
        window->applyCommandLine(options);
        // Applying the options may still fail to start a session. Only one that is really
        // listening is marked in Home as being served.
        if (window->session() && window->session()->isListening()) {
            home_->setServed(window->session()->settings().answersFile);
            refresh();
        }
    });
    connect(this, &HomePage::setupRequested, window,
            [window] { window->showPage(TeacherWindow::Page::Setup); });
    // Back and forth between the classes and the session that runs.
    QToolBar* bar = window->addToolBar(QStringLiteral("Companys"));
    bar->setObjectName(QStringLiteral("homeBar"));
    bar->setMovable(false);
    QAction* showHome = bar->addAction(QStringLiteral("Les meves classes"));
    showHome->setObjectName(QStringLiteral("showHome"));
    QAction* showSession = bar->addAction(QStringLiteral("La sessió"));
    showSession->setObjectName(QStringLiteral("showSession"));
    connect(showHome, &QAction::triggered, this, [this, window] {
        // The lists may have aged while the session was in front, so they are read again before
        // being shown.
        refresh();
        window->showPage(TeacherWindow::Page::Front);
    });
    connect(showSession, &QAction::triggered, window,
            [window] { window->showPage(TeacherWindow::Page::Session); });
    // A computer kept after the session ended: its import is done again, so that the school
    // database counts what the report counts.
    connect(window, &TeacherWindow::computerKept, this, [this, window](const QString& answers) {
        // While the session is still running nothing is imported: the import made when it ends
        // will include this computer's answers.
        Session* s = window->session();
        if (s && !s->isListening()) sessionEnded(answers);
    });
    // Ending is the window's; what this page adds is the import once it happened.
    if (auto* end = window->findChild<QPushButton*>(QStringLiteral("endButton"))) {
        connect(end, &QPushButton::clicked, this, [this, window] {
            Session* s = window->session();
            // A click does not always end the session; one that is still listening is not
            // imported. The path is taken from the session's settings, which stay readable after
            // it has stopped.
            if (s && !s->isListening()) sessionEnded(s->settings().answersFile);
        });
    }
}

void HomePage::say(const QString& text, bool error) {
    status_->setText(text);
    status_->setStyleSheet(error ? kErrorText : QString());
}

// Reads everything again and rebuilds the tree, the list of found sessions and the keeping panel.
// It drops the selection and invalidates pointers into classes_. The page calls it after changes
// and also from the retry timer, so it can run while a dialog is open.
void HomePage::refresh() {
    // The box is empty when the database has no years to offer; the current one is used then.
    const QString year =
        years_->currentText().isEmpty() ? Home::currentYear() : years_->currentText();
    classes_ = home_->classes(year);
    tree_->clear();
    // The rows follow classes_ exactly: top-level row i is classes_[i] and its child j is
    // sessions[j]. selectedClass and selectedSession turn rows back into data by position, so
    // sorting or skipping rows here would give them the wrong class.
    for (const HomeClass& c : classes_) {
        auto* item = new QTreeWidgetItem(tree_, {c.text});
        for (const HomeSession& s : c.sessions) new QTreeWidgetItem(item, {s.text, s.keepText});
        item->setExpanded(true);
    }
    // Without a database the list is empty for another reason, and the message about that must not
    // be written over.
    if (classes_.empty() && home_->available()) {
        say(QStringLiteral("Encara no hi ha cap classe el curs %1: fes-ne una de nova.").arg(year));
    }
    found_ = home_->foundOnDisk();
    foundList_->clear();
    for (const FoundSession& f : found_) foundList_->addItem(f.text);
    foundTitle_->setVisible(!found_.empty());
    foundList_->setVisible(!found_.empty());
    import_->setVisible(!found_.empty());
    keeping_->refresh(home_->available() ? home_->store() : nullptr);
    updateButtons();
}

// A negative sessionIndex selects the class itself. An index with no row gives a null item, which
// clears the selection.
void HomePage::select(int classIndex, int sessionIndex) {
    QTreeWidgetItem* item = tree_->topLevelItem(classIndex);
    if (item && sessionIndex >= 0) item = item->child(sessionIndex);
    tree_->setCurrentItem(item);
}

// With a session selected, this is the class it belongs to. The pointer goes into classes_ and
// holds until the next refresh.
const HomeClass* HomePage::selectedClass() const {
    QTreeWidgetItem* item = tree_->currentItem();
    if (!item) return nullptr;
    if (item->parent()) item = item->parent();
    const int i = tree_->indexOfTopLevelItem(item);
    return i >= 0 && i < static_cast<int>(classes_.size()) ? &classes_[static_cast<std::size_t>(i)]
                                                           : nullptr;
}

// Null on a class's own row, which is how the actions tell a class from a session.
const HomeSession* HomePage::selectedSession() const {
    QTreeWidgetItem* item = tree_->currentItem();
    if (!item || !item->parent()) return nullptr;
    const HomeClass* c = selectedClass();
    const int i = item->parent()->indexOfChild(item);
    return c && i >= 0 && i < static_cast<int>(c->sessions.size())
               ? &c->sessions[static_cast<std::size_t>(i)]
               : nullptr;
}

// Mirrors the conditions of the actions for the current selection. The actions check again for
// themselves, as they can be called without their button.
void HomePage::updateButtons() {
    const bool db = home_->available();
    const HomeClass* c = selectedClass();
    const HomeSession* s = selectedSession();
    newClass_->setEnabled(db);
    editList_->setEnabled(db && c);
    newSession_->setEnabled(db && c);
    continue_->setEnabled(s && s->canContinue);
    open_->setEnabled(s && s->info.state == store::SessionState::Ended);
    compare_->setEnabled(s && s->info.imported);
    overview_->setEnabled(db);
    keepUntil_->setEnabled(db && s);
    exportWithoutNames_->setEnabled(db && s && s->info.state == store::SessionState::Ended);
    deleteClass_->setEnabled(db && c);
}

// Returns false both when the teacher cancels and when Home refuses; only a refusal writes to the
// status line.
bool HomePage::newClass() {
    const auto asked = askNewClass();
    if (!asked) return false;
    QString error;
    const auto id = home_->newClass(asked->name, asked->list, &error);
    if (!id) {
        say(error, true);
        return false;
    }
    refresh();
    // The new class is looked up by id, as its place in the list is for Home to decide. If the
    // year on screen is not the new class's, no row matches and nothing is selected.
    for (std::size_t i = 0; i < classes_.size(); ++i) {
        if (classes_[i].info.id == *id) select(static_cast<int>(i));
    }
    say(QStringLiteral("Classe %1 creada.").arg(asked->name.trimmed()));
    return true;
}

bool HomePage::editList() {
    const HomeClass* c = selectedClass();
    if (!c) return false;
    // Copied before the dialog opens: its event loop lets the retry timer fire, and the refresh
    // that follows would leave c pointing at a class that is gone.
    const qint64 id = c->info.id;
    const QString name = c->info.name;
    const auto pupils = home_->store()->pupils(id);
    if (!pupils) {
        say(storeMessage(pupils.error()), true);
        return false;
    }
    const auto edited = askClassList(pupils.value());
    if (!edited) return false;
    QString error;
    if (!home_->editClassList(id, *edited, &error)) {
        say(error, true);
        return false;
    }
    refresh();
    say(QStringLiteral("Llista de %1 desada per a la propera sessió.").arg(name));
    return true;
}

// Imports the session in a folder the teacher points at. The message is shown in either case, with
// the folder's name in front, and in red when the import failed.
bool HomePage::openFolder() {
    const QString folder = askFolder();
    if (folder.isEmpty()) return false;
    QString message;
    const bool ok = home_->importSession(store::answersInFolder(folder), &message);
    const QString current = years_->currentText();
    {
        // The session may belong to a year the box did not have, so the years are read again and
        // the chosen one put back. The signals are held because emptying and filling would refresh
        // for each passing value; the call after the block does it once.
        const QSignalBlocker quiet(years_);
        years_->clear();
        years_->addItems(home_->years());
        years_->setCurrentText(current);
    }
    refresh();
    say(QStringLiteral("%1: %2").arg(QFileInfo(folder).fileName(), message), !ok);
    return ok;
}

// One session at a time: starting another would drop the seats of the one that runs.
bool HomePage::sessionRunning() {
    // A page without a window, or a window whose session has stopped, does not count as running.
    // When one is running the reason is said here, so callers just return.
    if (!window_ || !window_->session() || !window_->session()->isListening()) return false;
    say(QStringLiteral("Primer acaba la sessió en curs (%1): «La sessió», i després «Acabar la "
                       "sessió».")
            .arg(window_->session()->settings().className),
        true);
    return true;
}

// Prepares a session for the selected class and asks for its start. True means that the request
// was sent, not that the session is listening: the handler in attachTo checks that.
bool HomePage::newSession() {
    if (sessionRunning()) return false;
    const HomeClass* c = selectedClass();
    if (!c) return false;
    if (!home_->available()) {
        say(home_->error(), true);
        return false;
    }
    const qint64 id = c->info.id;
    const QString name = c->info.name;
    const auto pupils = home_->store()->pupils(id);
    if (!pupils) {
        say(storeMessage(pupils.error()), true);
        return false;
    }
    // Marked afresh each time; nothing is made until the teacher says to start.
    std::vector<qint64> leftOut;
    // An empty list has nobody to mark, so the question is skipped and Home decides what to do
    // with such a class.
    if (!pupils.value().empty()) {
        QStringList names;
        for (const store::PupilInfo& p : pupils.value()) names << p.name;
        const auto rows = askNotTakingPart(name, names);
        if (!rows) return false;
        for (const int row : *rows) {
            // The rows come from an assignable function, so those outside the list are ignored
            // here.
            if (row >= 0 && row < names.size())
                leftOut.push_back(pupils.value()[static_cast<std::size_t>(row)].id);
        }
        // A row given twice must count once, or the test below would go wrong: rows 0 and 0 in a
        // class of two make two ids, which would look like the whole class.
        std::sort(leftOut.begin(), leftOut.end());
        leftOut.erase(std::unique(leftOut.begin(), leftOut.end()), leftOut.end());
        if (leftOut.size() == pupils.value().size()) {
            say(catalan(server::makeNotice(server::NoticeKind::NobodyTakesPart)), true);
            return false;
        }
    }
    QString error;
    const auto options = home_->newSession(id, QDate::currentDate(), &error, leftOut);
    if (!options) {
        say(error, true);
        return false;
    }
    Q_EMIT startRequested(*options);
    return true;
}

// Only a session that Home marked as continuable goes on. Nothing asks the teacher in between, so
// the selection is still valid when it is used.
bool HomePage::continueSession() {
    if (sessionRunning()) return false;
    const HomeSession* s = selectedSession();
    if (!s || !s->canContinue) return false;
    QString error;
    const auto options = home_->continueSession(s->info, &error);
    if (!options) {
        say(error, true);
        return false;
    }
    Q_EMIT startRequested(*options);
    return true;
}

bool HomePage::openSession() {
    const HomeSession* s = selectedSession();
    if (!s) return false;
    const store::SessionInfo info = s->info;
    // The table below reads from the database, so a session not imported yet is imported first. A
    // failure is said but does not stop the report, which is asked for in any case.
    if (!info.imported) {
        QString message;
        if (!home_->importSession(info.answersPath, &message)) say(message, true);
    }
    // Shown before the report is tried, so the teacher has the table even if the report cannot be
    // made.
    showTable(info);
    QString error;
    const auto html = home_->report(info, &error);
    if (!html) {
        say(error, true);
        return false;
    }
    openUrl(QUrl::fromLocalFile(*html));
    // An import above may have changed what the tree has to show. The selection is lost, but info
    // is a copy.
    refresh();
    say(QStringLiteral("Informe obert: %1").arg(*html));
    return true;
}

// Shows how far each pupil got. Without a database or its rows it returns silently, since it only
// accompanies the report.
void HomePage::showTable(const store::SessionInfo& info) {
    if (!home_->available()) return;
    const auto rows = home_->store()->progress(info.id);
    if (!rows) return;
    // The dialog is made once and kept as a child of the page. Closing it just hides it, and the
    // next session reuses it with new rows.
    if (!table_) {
        table_ = new QDialog(this);
        table_->setObjectName(QStringLiteral("sessionTable"));
        auto* layout = new QVBoxLayout(table_);
        auto* grid = new QTableWidget;
        grid->setObjectName(QStringLiteral("sessionRows"));
        grid->setColumnCount(4);
        grid->setHorizontalHeaderLabels({QStringLiteral("Núm."), QStringLiteral("Alumne"),
                                         QStringLiteral("Caselles"),
                                         QStringLiteral("Darrera resposta")});
        grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
        grid->horizontalHeader()->setSectionResizeMode(1, QHeaderView::Stretch);
        layout->addWidget(grid);
        table_->resize(640, 480);
    }
    auto* grid = table_->findChild<QTableWidget*>(QStringLiteral("sessionRows"));
    // Also removes the rows left from a longer class shown before. The cells that remain are
    // replaced one by one, and the table deletes the old items.
    grid->setRowCount(static_cast<int>(rows.value().size()));
    int row = 0;
    for (const auto& p : rows.value()) {
        const QDateTime last = QDateTime::fromString(p.lastAnswerUtc, Qt::ISODateWithMs);
        const QStringList cells{QString::number(p.number), p.name,
                                QStringLiteral("%1/%2").arg(p.boxes).arg(questions::kBoxCount),
                                last.isValid()
                                    ? last.toLocalTime().toString(QStringLiteral("HH:mm:ss"))
                                    : QStringLiteral("—")};
        for (int c = 0; c < cells.size(); ++c)
            grid->setItem(row, c, new QTableWidgetItem(cells[c]));
        ++row;
    }
    const QDateTime started = QDateTime::fromString(info.startedUtc, Qt::ISODateWithMs);
    table_->setWindowTitle(
        QStringLiteral("La sessió del %1 tal com va acabar")
            .arg(started.toLocalTime().date().toString(QStringLiteral("dd/MM/yyyy"))));
    table_->show();
}

bool HomePage::compareSessions() {
    const HomeSession* s = selectedSession();
    const HomeClass* c = selectedClass();
    if (!s || !c) return false;
    // The earlier sessions with answers; with more than one, the teacher picks.
    std::vector<const HomeSession*> earlier;
    for (const HomeSession& e : c->sessions) {
        // Stops at the selected session: those after it are not earlier ones. This relies on Home
        // giving the sessions in order of time.
        if (e.info.id == s->info.id) break;
        if (e.info.imported) earlier.push_back(&e);
    }
    QString error;
    std::optional<QString> html;
    // With two or more to choose from, the teacher is asked, and the answer is an index into
    // earlier, filled in the same order as texts. With one or none there is nothing to pick:
    // compareWithPrevious finds it, or says why it cannot.
    if (earlier.size() > 1 && s->info.imported) {
        QStringList texts;
        for (const HomeSession* e : earlier) texts << e->text;
        const auto picked = askEarlier(texts);
        if (!picked || *picked < 0 || *picked >= static_cast<int>(earlier.size())) return false;
        html = home_->compare(earlier[static_cast<std::size_t>(*picked)]->info, s->info, &error);
    } else {
        html = home_->compareWithPrevious(s->info, &error);
    }
    if (!html) {
        say(error, true);
        return false;
    }
    openUrl(QUrl::fromLocalFile(*html));
    say(QStringLiteral("Comparació feta: %1").arg(*html));
    return true;
}

// Covers the year chosen in the box, whatever class is selected.
bool HomePage::schoolOverview() {
    QString error;
    const auto html = home_->overview(years_->currentText(), &error);
    if (!html) {
        say(error, true);
        return false;
    }
    openUrl(QUrl::fromLocalFile(*html));
    say(QStringLiteral("Resum de l'escola: %1").arg(*html));
    return true;
}

bool HomePage::importFound() {
    QStringList said;
    bool ok = true;
    // The loop works on its own copy, because found_ is written anew by every refresh.
    const auto found = found_;
    for (const FoundSession& f : found) {
        QString message;
        // &= evaluates the import in any case, where && would skip the rest after the first
        // failure. Each session is tried and has its own line in the message, and ok ends up false
        // if one failed.
        ok &= home_->importSession(f.answersPath, &message);
        said << QStringLiteral("%1: %2").arg(f.text, message);
    }
    const QString current = years_->currentText();
    {
        const QSignalBlocker quiet(years_);
        years_->clear();
        years_->addItems(home_->years());
        years_->setCurrentText(current);
    }
    refresh();
    say(said.join(QLatin1Char('\n')), !ok);
    return ok;
}

bool HomePage::changeKeepUntil() {
    const HomeSession* s = selectedSession();
    if (!s || !home_->available()) return false;
    const store::SessionInfo info = s->info;
    const QDate day = privacy::sessionDay(info);
    const QDate fallback = privacy::defaultKeepUntil(day);
    // The question carries the day in force, the default one and the session's own day, which is
    // the earliest allowed.
    const auto picked = askKeepUntil({s->text, s->keepUntil, fallback, day});
    if (!picked) return false;
    const privacy::KeepDate kind = privacy::classifyKeepUntil(info, *picked);
    const QString said = keepDateCatalan(kind, *picked, fallback, day);
    // A day before the session is refused and nothing is stored.
    if (kind == privacy::KeepDate::BeforeSession) {
        say(said, true);
        return false;
    }
    // Longer than the school's default keeps minors' data longer: only when the teacher says.
    if (kind == privacy::KeepDate::Later && !confirm(QStringLiteral("Conserva fins al…"), said))
        return false;
    QString error;
    if (!home_->setKeepUntil(info, *picked, &error)) {
        say(error, true);
        return false;
    }
    refresh();
    // For a later date, said was the text of the question just answered, so a statement is shown
    // instead. For the other kinds it already is one.
    say(kind == privacy::KeepDate::Later
            ? QStringLiteral("La sessió es guarda fins al %1, més tard que la data per defecte.")
                  .arg(picked->toString(QStringLiteral("dd/MM/yyyy")))
            : said);
    return true;
}

bool HomePage::exportWithoutNames() {
    const HomeSession* s = selectedSession();
    if (!s || s->info.state != store::SessionState::Ended) return false;
    const store::SessionInfo info = s->info;
    // Year first, so that the files and folders sort by date. A session of 14 March 2025 proposes
    // "clau-sense-noms-2025-03-14.csv" for the key.
    const QString day = privacy::sessionDay(info).toString(QStringLiteral("yyyy-MM-dd"));
    const auto choice = askExport(QStringLiteral("clau-sense-noms-%1.csv").arg(day));
    if (!choice) return false;
    // A folder of its own inside the one picked: nothing there is written over.
    const QDir base(choice->folder);
    QString out = base.filePath(QStringLiteral("sense-noms-%1").arg(day));
    // If "sense-noms-2025-03-14" is there, it tries "sense-noms-2025-03-14-2", then "-3", until a
    // name is free. A file with the name counts as taken too.
    for (int n = 2; QFileInfo::exists(out); ++n)
        out = base.filePath(QStringLiteral("sense-noms-%1-%2").arg(day).arg(n));
    const auto result = home_->exportWithoutNames(info, out, choice->keyPath);
    refresh();
    if (const auto* failed = std::get_if<exporting::StoredExportError>(&result)) {
        say(exportRefusalCatalan(*failed), true);
        return false;
    }
    say(exportDoneCatalan(std::get<exporting::StoredExport>(result), choice->keyPath));
    return true;
}

bool HomePage::deleteClass() {
    const HomeClass* c = selectedClass();
    if (!c || !home_->available()) return false;
    const qint64 id = c->info.id;
    // Only a running session of this same class stands in the way, recognised by its answers file.
    // Another class's session may go on while this one is deleted.
    const bool served =
        window_ && window_->session() && window_->session()->isListening() &&
        std::any_of(c->sessions.begin(), c->sessions.end(), [&](const HomeSession& s) {
            return s.info.answersPath == window_->session()->settings().answersFile;
        });
    if (served && sessionRunning()) return false;
    // The plan is made before the question and then carried out as it is, so what the teacher
    // confirms is the list that was shown.
    auto plan = privacy::planClassDeletion(*home_->store(), id);
    if (!plan) {
        say(storeMessage(plan.error()), true);
        return false;
    }
    if (!confirm(QStringLiteral("Esborrar la classe"), classDeletionQuestion(plan.value())))
        return false;
    const privacy::ClassDeletion done = privacy::deleteStoredClass(*home_->store(), plan.value());
    const QString current = years_->currentText();
    {
        const QSignalBlocker quiet(years_);
        years_->clear();
        // The year may have disappeared together with its last class. setCurrentText then finds no
        // match and the box stays on its first year.
        years_->addItems(home_->years());
        years_->setCurrentText(current);
    }
    refresh();
    // A deletion that stopped halfway is said in red, with what stayed. The refresh above is
    // needed then too, as some of the sessions may be gone.
    say(classDeletionOutcome(plan.value(), done), !done.complete());
    return done.complete();
}

void HomePage::setRetryInterval(int milliseconds) { retry_->setInterval(milliseconds); }

// Home is told first that no session is being served, and then the import is tried at once. The
// path is removed before it is added, so a session that comes twice, as when a computer is kept
// after the end, waits once in the list.
void HomePage::sessionEnded(const QString& answersPath) {
    home_->setServed({});
    pending_.removeAll(answersPath);
    pending_ << answersPath;
    retryImports();
}

// Tries every waiting import and keeps for later those that may still succeed. It is called when a
// session ends and by the timer, which it starts and stops itself.
void HomePage::retryImports() {
    QStringList waiting;
    QString said;
    bool failed = false;
    for (const QString& answers : pending_) {
        QString message;
        bool again = false;
        if (home_->importSession(answers, &message, &again)) {
            said = message;
            continue;
        }
        failed = true;
        // importSession sets again when it is worth another try. A failure without it leaves the
        // list, and the message says that the answers are still in their file.
        if (again) {
            waiting << answers;
            said = message + QStringLiteral(
                                 " Es tornarà a provar d'importar la sessió cada %1 s; "
                                 "les respostes són al fitxer de la sessió.")
                                 .arg(std::max(1, retry_->interval() / 1000));
        } else {
            said = message + QStringLiteral(" La sessió és al seu fitxer de respostes igualment.");
        }
    }
    // Replaced after the loop, which was walking over pending_.
    pending_ = waiting;
    if (pending_.isEmpty()) {
        retry_->stop();
    } else if (!retry_->isActive()) {
        retry_->start();
    }
    if (home_->available()) {
        const QString current = years_->currentText();
        const QSignalBlocker quiet(years_);
        years_->clear();
        years_->addItems(home_->years());
        // An import can bring in the first year of an empty database. The box had no text then,
        // and the current year is chosen.
        years_->setCurrentText(current.isEmpty() ? Home::currentYear() : current);
    }
    refresh();
    // Said after the refresh. With several sessions waiting, the text is that of the last one
    // tried, while the red colour stands for a failure in any of them.
    say(said, failed);
}

}  // namespace companys::teacher
