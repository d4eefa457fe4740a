// SPDX-License-Identifier: GPL-3.0-or-later
#include "teacher/ui/teacherwindow.h"

#include <QButtonGroup>
#include <QClipboard>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableView>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include "common/text/cp1252.h"
#include "teacher/core/csvimport.h"
#include "teacher/core/pupiltable.h"
#include "teacher/core/textlist.h"
#include "teacher/ui/groupsview.h"
#include "teacher/ui/importdialog.h"
#include "teacher/ui/participation.h"
#include "teacher/ui/privacy_notice.h"
#include "teacher/ui/progressdelegate.h"
#include "teacher/ui/wording.h"

namespace companys::teacher {

namespace {

// Drives one classroom session through a stack of pages. The setup page turns a text list or a
// spreadsheet export into a checked class list, and startSession builds a Session from it and from
// the form. From then on the Session's model feeds the table, the summary and the two-computers
// panel, while its signals bring warnings, fatal errors and report progress. Which handlers do
// anything depends on session_, which is empty until a start succeeds, and on whether it still
// listens. Choices made on the way, such as the edited folder, the command line's answers file and
// the kept computers, are held in members that several methods consult.
constexpr int kHostsPointSize = 26;  // read from the back of the classroom
constexpr int kMaxPort = 65535;
// The period of the timer that looks for idle pupils, so a row may turn idle up to ten seconds
// late.
constexpr int kIdleRefreshMs = 10 * 1000;
constexpr int kCompactHostsPointSize = 14;
constexpr int kSentRowsShown = 3;
// Where the keyboard is, seen from across the desk.
const QString kFocusRing = QStringLiteral(
    "QPushButton:focus, QLineEdit:focus, QSpinBox:focus, QRadioButton:focus, "
    "QTableView:focus, QListWidget:focus { border: 3px solid #1F4EA8; border-radius: 3px; "
    "padding: 3px 8px; }");
const QString kBannerStyle = QStringLiteral(
    "background: #B00020; color: white; font-weight: bold; padding: 10px; border-radius: 4px;");
const QString kWarningStyle = QStringLiteral("background: #FFE9A8; color: black; padding: 6px;");
const QString kErrorText = QStringLiteral("color: #B00020;");
// The id selector keeps the border and background on the container itself. Without it the labels
// and buttons inside would each take them too.
const QString kTwoComputersStyle =
    QStringLiteral("#twoComputers { background: #FFD6D6; border: 2px solid #B00020; }");

QString pupils(int n) {
    return n == 1 ? QStringLiteral("1 alumne") : QStringLiteral("%1 alumnes").arg(n);
}
QString seats(int n) {
    return n == 1 ? QStringLiteral("1 ordinador") : QStringLiteral("%1 ordinadors").arg(n);
}

// The name a class list's file gives the class.
QString classNameOf(const QString& path) {
    // A list at "llistes/5A.txt" gives "5A". A session's copy at
    // "5A-2024-05-14/respostes.class.txt" gives "5A" as well, because the date is cut off the
    // folder's name. If nothing is left after the cut, the file's own base name is used.
    const QFileInfo info(path);
    // The copy a session keeps beside its answers ("respostes.class.txt", given back with
    // --class on a restart) is named after the answers file: the class is the session
    // folder's name less its date.
    if (info.fileName().endsWith(QStringLiteral(".class.txt"))) {
        QString folder = info.absoluteDir().dirName();
        folder.remove(QRegularExpression(QStringLiteral("-\\d{4}-\\d{2}-\\d{2}$")));
        if (!folder.isEmpty()) return folder;
    }
    return info.completeBaseName();
}

// Each state on its own: a pupil who never came has not "not finished".
QString endQuestion(const PupilTableModel& model) {
    using S = PupilTableModel::State;
    // Equal counts also cover a session where nobody takes part. That matters further down, where
    // takeLast needs at least one part in the list.
    if (model.doneCount() == model.takingPart())
        return QStringLiteral(
            "Tots els alumnes han respost les 12 preguntes. Vols acabar la sessió?");
    // Gives an empty string for a count of zero, so that state drops out of the sentence, and
    // otherwise picks the singular or plural wording. The literals hold accents, hence fromUtf8.
    const auto part = [](int n, const char* one, const char* many) {
        if (n == 0) return QString();
        return n == 1 ? QString::fromUtf8(one) : QString::fromUtf8(many).arg(n);
    };
    QStringList parts;
    // Connected pupils who are not yet in the answering state are added to those still answering,
    // so both appear as one group in the question.
    for (const QString& p : {
             part(model.doneCount(), "1 ha respost les 12 preguntes",
                  "%1 han respost les 12 preguntes"),
             part(model.count(S::Answering) + model.count(S::Connected), "1 encara respon",
                  "%1 encara responen"),
             part(model.count(S::Idle), "1 està inactiu", "%1 estan inactius"),
             part(model.count(S::Left), "1 ha marxat sense acabar", "%1 han marxat sense acabar"),
             part(model.count(S::NotConnected), "1 no s'ha connectat", "%1 no s'han connectat"),
         }) {
        if (!p.isEmpty()) parts << p;
    }
    // The last part is taken off so it can be joined with "i" and the others with commas. With 20
    // done, 3 answering and 2 never connected, the list reads "20 han respost les 12 preguntes, 3
    // encara responen i 2 no s'han connectat".
    QString list = parts.takeLast();
    if (!parts.isEmpty()) list = parts.join(QStringLiteral(", ")) + QStringLiteral(" i ") + list;
    return QStringLiteral(
               "De %1, %2. Si acabes la sessió, ningú més s'hi podrà connectar (qui ja hi és "
               "pot acabar d'enviar). Vols acabar la sessió?")
        .arg(pupils(model.takingPart()), list);
}

}  // namespace

// Builds both pages up front, so every widget pointer is valid before a session exists. The
// question box and the opening of links are kept in the members confirm and openUrl, and the rest
// of the class goes through those rather than calling Qt directly.
TeacherWindow::TeacherWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Companys: la sessió de la classe"));
    confirm = [this](const QString& title, const QString& text) {
        // Qt's own button texts are English without translations installed.
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, this);
        QPushButton* yes = box.addButton(QStringLiteral("Sí"), QMessageBox::YesRole);
        QPushButton* no = box.addButton(QStringLiteral("No"), QMessageBox::NoRole);
        // Enter answers No, and only a click on the yes button returns true, so closing the box in
        // another way never ends a session or shuts the window.
        box.setDefaultButton(no);
        box.exec();
        return box.clickedButton() == yes;
    };
    openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    pages_ = new QStackedWidget;
    // The order fixes the page numbers used all through the class: setup is 0 and session is 1. A
    // page added later by addFrontPage comes after them, as 2.
    pages_->addWidget(buildSetupPage());
    pages_->addWidget(buildSessionPage());
    setCentralWidget(pages_);
    setStyleSheet(kFocusRing);
    // As tall as the screen allows, up to what a class of 30 needs: every row in sight.
    constexpr QSize kWanted(1100, 1000);
    // The window is cut down to the space the screen has free. On a screen with 1366 by 728
    // available it opens at 1100 by 728. The fixed rectangle serves when no screen is known.
    const QRect room = screen() ? screen()->availableGeometry() : QRect(0, 0, 1000, 720);
    resize(std::min(kWanted.width(), room.width()), std::min(kWanted.height(), room.height()));
}

// session_ is destroyed right after this body, but the table and the proxy are children of the
// window and go only later, in the base class. Unhooked here, neither is left pointing at the
// session's model in between.
TeacherWindow::~TeacherWindow() {
    // The view lets go of the model before the session takes it away.
    table_->setModel(nullptr);
    sorted_->setSourceModel(nullptr);
}

// Creates the form and connects it. Loading a list, editing the class name and choosing a folder
// only change widgets and members; nothing is opened on the network or written until startSession
// reads them all.
QWidget* TeacherWindow::buildSetupPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("setupPage"));
    auto* layout = new QVBoxLayout(page);

    auto* classGroup = new QGroupBox(QStringLiteral("1. La llista de la classe"));
    auto* classLayout = new QVBoxLayout(classGroup);
    auto* buttons = new QHBoxLayout;
    auto* openText = new QPushButton(QStringLiteral("&Obre una llista de text…"));
    auto* openCsv = new QPushButton(QStringLiteral("&Importa d'un full de càlcul (CSV)…"));
    buttons->addWidget(openText);
    buttons->addWidget(openCsv);
    buttons->addStretch();
    classLayout->addLayout(buttons);
    classSource_ = new QLabel(QStringLiteral("Encara no has triat cap llista."));
    classSource_->setObjectName(QStringLiteral("classSource"));
    classLayout->addWidget(classSource_);
    classVerdict_ = new QLabel;
    classVerdict_->setObjectName(QStringLiteral("classVerdict"));
    classVerdict_->setWordWrap(true);
    classLayout->addWidget(classVerdict_);
    classPreview_ = new ParticipationList;
    classPreview_->setObjectName(QStringLiteral("classPreview"));
    classErrors_ = new QListWidget;
    classErrors_->setObjectName(QStringLiteral("classErrors"));
    classErrors_->setStyleSheet(kErrorText);
    classErrors_->setWordWrap(true);  // a long reason is read whole, not cut
    classErrors_->hide();
    // Marked before starting, each session afresh: who does not take part this time.
    connect(classPreview_, &ParticipationList::marksChanged, this, [this] { showMarks(); });
    classLayout->addWidget(classPreview_, 1);
    classLayout->addWidget(classErrors_, 1);
    layout->addWidget(classGroup, 1);

    auto* sessionGroup = new QGroupBox(QStringLiteral("2. La sessió"));
    auto* form = new QFormLayout(sessionGroup);
    className_ = new QLineEdit;
    className_->setObjectName(QStringLiteral("className"));
    className_->setPlaceholderText(QStringLiteral("p. ex. 5èA"));
    form->addRow(QStringLiteral("Nom de la classe:"), className_);
    auto* folderRow = new QHBoxLayout;
    folder_ = new QLineEdit;
    folder_->setObjectName(QStringLiteral("answersFolder"));
    chooseFolder_ = new QPushButton(QStringLiteral("Can&via…"));
    chooseFolder_->setObjectName(QStringLiteral("chooseFolder"));
    folderRow->addWidget(folder_, 1);
    folderRow->addWidget(chooseFolder_);
    form->addRow(QStringLiteral("Carpeta de les respostes:"), folderRow);
    thisComputer_ = new QRadioButton(QStringLiteral("Només aquest ordinador"));
    thisComputer_->setObjectName(QStringLiteral("thisComputer"));
    classroom_ = new QRadioButton(QStringLiteral("La xarxa de l'aula"));
    classroom_->setObjectName(QStringLiteral("classroom"));
    // Checked before the toggled handler is connected further down, so this first choice does not
    // run it. The default reach is the narrow one: only this computer.
    thisComputer_->setChecked(true);
    auto* reach = new QButtonGroup(page);
    reach->addButton(thisComputer_);
    reach->addButton(classroom_);
    auto* reachRow = new QHBoxLayout;
    reachRow->addWidget(thisComputer_);
    reachRow->addWidget(classroom_);
    reachRow->addStretch();
    form->addRow(QStringLiteral("Qui s'hi pot connectar:"), reachRow);
    port_ = new QSpinBox;
    port_->setObjectName(QStringLiteral("port"));
    // Zero is the minimum, and a spin box shows its special text at the minimum, so the teacher
    // reads the wording for any free port instead of a bare 0.
    port_->setRange(0, kMaxPort);
    port_->setSpecialValueText(QStringLiteral("0 (qualsevol de lliure)"));
    port_->setValue(kDefaultPort);
    form->addRow(QStringLiteral("Port:"), port_);
    layout->addWidget(sessionGroup);

    startError_ = new QLabel;
    startError_->setObjectName(QStringLiteral("startError"));
    startError_->setWordWrap(true);
    startError_->setStyleSheet(kErrorText);
    layout->addWidget(startError_);
    start_ = new QPushButton(QStringLiteral("&Comença la sessió"));
    start_->setObjectName(QStringLiteral("startButton"));
    // Stays disabled until showClassCheck accepts a list, and is disabled again whenever a later
    // one is refused.
    start_->setEnabled(false);
    layout->addWidget(start_, 0, Qt::AlignRight);

    connect(openText, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(
            this, QStringLiteral("La llista de la classe"), {},
            QStringLiteral("Llistes de text (*.txt);;Tots els fitxers (*)"));
        if (!path.isEmpty()) loadClassFile(path);
    });
    connect(openCsv, &QPushButton::clicked, this, [this] {
        const QString path =
            QFileDialog::getOpenFileName(this, QStringLiteral("El full de càlcul"), {},
                                         QStringLiteral("CSV (*.csv *.txt);;Tots els fitxers (*)"));
        if (!path.isEmpty()) importCsv(path);
    });
    connect(chooseFolder_, &QPushButton::clicked, this, [this] {
        const QString dir = QFileDialog::getExistingDirectory(
            this, QStringLiteral("Carpeta de les respostes"), folder_->text());
        if (!dir.isEmpty()) {
            // setText does not emit textEdited, so the flag has to be set by hand here, or the
            // next change of the class name would overwrite the chosen folder.
            folder_->setText(dir);
            folderEdited_ = true;
        }
    });
    // textEdited fires for typing only, not for setText, so filling in the default folder does not
    // count as the teacher's own choice.
    connect(folder_, &QLineEdit::textEdited, this, [this] { folderEdited_ = true; });
    // textChanged, unlike textEdited, also fires when the code sets the name, so loading a list
    // moves the default folder along with it.
    connect(className_, &QLineEdit::textChanged, this, [this] { updateDefaultFolder(); });
    // The two buttons exclude each other, so this one toggles whichever is picked. A choice made
    // by hand therefore drops an address that came from the command line.
    connect(thisComputer_, &QRadioButton::toggled, this, [this] { customAddress_ = {}; });
    connect(start_, &QPushButton::clicked, this, [this] { startSession(); });
    // Needed once by hand, since the name is still empty and no textChanged has arrived to fill in
    // the folder.
    updateDefaultFolder();
    return page;
}

// Lays out the page top to bottom: notices, address, table, messages, and the buttons that end and
// report. Most notices start hidden and are shown by the handlers that fill them. The table gets
// no model here, because that belongs to a session which does not exist yet.
QWidget* TeacherWindow::buildSessionPage() {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("sessionPage"));
    auto* layout = new QVBoxLayout(page);
    banner_ = new QLabel;
    banner_->setObjectName(QStringLiteral("banner"));
    banner_->setWordWrap(true);
    banner_->setStyleSheet(kBannerStyle);
    banner_->hide();
    layout->addWidget(banner_);
    warning_ = new QLabel;
    warning_->setObjectName(QStringLiteral("warning"));
    warning_->setWordWrap(true);
    warning_->setStyleSheet(kWarningStyle);
    warning_->hide();
    layout->addWidget(warning_);
    privacy_ = new PrivacyNotice;
    layout->addWidget(privacy_);
    twoComputers_ = new QWidget;
    twoComputers_->setObjectName(QStringLiteral("twoComputers"));
    twoComputers_->setAttribute(Qt::WA_StyledBackground);
    twoComputers_->setStyleSheet(kTwoComputersStyle);
    // The layout installs itself on the widget, which owns it. showTwoComputers fetches it back
    // through layout() and relies on it being a QVBoxLayout.
    new QVBoxLayout(twoComputers_);
    twoComputers_->hide();
    layout->addWidget(twoComputers_);
    alarm_ = new QLabel;
    alarm_->setObjectName(QStringLiteral("alarm"));
    alarm_->setWordWrap(true);
    alarm_->setStyleSheet(kErrorText);
    alarm_->hide();
    layout->addWidget(alarm_);

    hosts_ = new QLabel;
    hosts_->setObjectName(QStringLiteral("hosts"));
    hosts_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont big = hosts_->font();
    big.setPointSize(kHostsPointSize);
    big.setBold(true);
    hosts_->setFont(big);
    hosts_->setAlignment(Qt::AlignCenter);
    layout->addWidget(hosts_);
    // Once pupils are connected the table needs the room: the address shrinks to one line,
    // and grows again on request for a pupil who arrives late.
    auto* bar = new QHBoxLayout;
    compactHosts_ = new QLabel;
    compactHosts_->setObjectName(QStringLiteral("compactHosts"));
    compactHosts_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont compact = compactHosts_->font();
    compact.setPointSize(kCompactHostsPointSize);
    compact.setBold(true);
    compactHosts_->setFont(compact);
    bigAddress_ = new QPushButton(QStringLiteral("&Mostra l'adreça en gran"));
    bigAddress_->setObjectName(QStringLiteral("bigAddressButton"));
    bigAddress_->setCheckable(true);
    bar->addWidget(compactHosts_, 1);
    bar->addWidget(bigAddress_);
    layout->addLayout(bar);
    compactHosts_->hide();
    bigAddress_->hide();
    // Only the caption changes here; updateAddressSize decides what is visible, since that also
    // depends on who is connected and whether the session still listens.
    connect(bigAddress_, &QPushButton::toggled, this, [this](bool big) {
        bigAddress_->setText(big ? QStringLiteral("&Mostra l'adreça en petit")
                                 : QStringLiteral("&Mostra l'adreça en gran"));
        updateAddressSize();
    });
    answersInfo_ = new QLabel;
    answersInfo_->setObjectName(QStringLiteral("answersInfo"));
    answersInfo_->setAlignment(Qt::AlignCenter);
    answersInfo_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(answersInfo_);

    summary_ = new QLabel;
    summary_->setObjectName(QStringLiteral("summary"));
    layout->addWidget(summary_);
    table_ = new QTableView;
    table_->setObjectName(QStringLiteral("pupilTable"));
    // The view does not take ownership of a delegate, so the table is passed as its parent to have
    // it deleted together with the table.
    table_->setItemDelegateForColumn(PupilTableModel::kQuestions, new BoxesDelegate(table_));
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    // Sits between the session's model and the table, so a click on a header reorders only what is
    // shown. It compares kSortRole rather than the displayed text, and receives its source model
    // in startSession.
    sorted_ = new QSortFilterProxyModel(this);
    sorted_->setSortRole(PupilTableModel::kSortRole);
    table_->setSortingEnabled(true);
    layout->addWidget(table_, 1);

    auto* messageRow = new QHBoxLayout;
    message_ = new QLineEdit;
    message_->setObjectName(QStringLiteral("message"));
    message_->setPlaceholderText(QStringLiteral("Un missatge per a tota la classe"));
    send_ = new QPushButton(QStringLiteral("&Enviar"));
    send_->setObjectName(QStringLiteral("sendButton"));
    auto* messageLabel = new QLabel(QStringLiteral("Mi&ssatge:"));
    messageLabel->setBuddy(message_);
    messageRow->addWidget(messageLabel);
    messageRow->addWidget(message_, 1);
    messageRow->addWidget(send_);
    layout->addLayout(messageRow);
    messageNote_ = new QLabel;
    messageNote_->setObjectName(QStringLiteral("messageNote"));
    messageNote_->setWordWrap(true);
    messageNote_->hide();
    layout->addWidget(messageNote_);
    sent_ = new QLabel;
    sent_->setObjectName(QStringLiteral("sent"));
    layout->addWidget(sent_);
    sentMessages_ = new QListWidget;
    sentMessages_->setObjectName(QStringLiteral("sentMessages"));
    // Room for three rows of text plus a few pixels for the frame; older messages are reached by
    // scrolling.
    sentMessages_->setMaximumHeight(sentMessages_->fontMetrics().height() * kSentRowsShown + 8);
    sentMessages_->hide();
    layout->addWidget(sentMessages_);
    connect(message_, &QLineEdit::textChanged, this, [this] { showMessageNote(); });

    auto* endRow = new QHBoxLayout;
    end_ = new QPushButton(QStringLiteral("&Acabar la sessió"));
    end_->setObjectName(QStringLiteral("endButton"));
    report_ = new QPushButton(QStringLiteral("Fer l'&informe"));
    report_->setObjectName(QStringLiteral("reportButton"));
    // Enabled when the session ends, by the teacher in endSession or by a failure in onFatal, and
    // switched off again while a report is running.
    report_->setEnabled(false);
    reportProgress_ = new QProgressBar;
    reportProgress_->setObjectName(QStringLiteral("reportProgress"));
    reportProgress_->setRange(0, 0);  // until the report says how far it is
    reportProgress_->hide();
    endRow->addWidget(end_);
    endRow->addWidget(report_);
    groups_ = new QPushButton(QStringLiteral("Fes &grups de treball"));
    groups_->setObjectName(QStringLiteral("groupsButton"));
    groups_->setEnabled(false);
    endRow->addWidget(groups_);
    endRow->addWidget(reportProgress_, 1);
    endRow->addStretch();
    layout->addLayout(endRow);
    reportStatus_ = new QLabel;
    reportStatus_->setObjectName(QStringLiteral("reportStatus"));
    reportStatus_->setWordWrap(true);
    reportStatus_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(reportStatus_);
    copyReportPath_ = new QPushButton(QStringLiteral("Copia el camí de l'informe"));
    copyReportPath_->setObjectName(QStringLiteral("copyReportPathButton"));
    copyReportPath_->hide();
    layout->addWidget(copyReportPath_, 0, Qt::AlignLeft);

    connect(message_, &QLineEdit::returnPressed, this, [this] { sendMessage(); });
    connect(send_, &QPushButton::clicked, this, [this] { sendMessage(); });
    connect(end_, &QPushButton::clicked, this, [this] { endSession(); });
    connect(report_, &QPushButton::clicked, this, [this] { makeReport(); });
    connect(copyReportPath_, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(unopenedReport_); });
    connect(groups_, &QPushButton::clicked, this, [this] { openGroups(); });
    return page;
}

// Carries the command line into the same widgets the teacher would use, so startSession has a
// single source for its settings. When a class file is given and accepted, the session starts at
// once; otherwise the window waits on the setup page with the fields filled in.
void TeacherWindow::applyCommandLine(const Options& options) {
    port_->setValue(options.port);
    if (options.address.isLoopback()) {
        thisComputer_->setChecked(true);
    } else if (options.address == QHostAddress::Any || options.address == QHostAddress::AnyIPv4) {
        classroom_->setChecked(true);
    } else {
        // Some other address (or ::): kept as given, as the server would take it.
        classroom_->setChecked(true);
        // Must come after setChecked, because the toggled handler clears customAddress_ and would
        // wipe the value if it were stored first.
        customAddress_ = options.address;
    }
    // Made absolute at once, so the folder shown, the tooltip and the session all name the same
    // place.
    answersOverride_ = options.answersFile.isEmpty()
                           ? QString()
                           : QFileInfo(options.answersFile).absoluteFilePath();
    if (!answersOverride_.isEmpty()) {
        folder_->setText(QFileInfo(answersOverride_).absolutePath());
        folder_->setEnabled(false);
        // The answers go where --answers says: another folder here would only mislead.
        chooseFolder_->setEnabled(false);
        chooseFolder_->setToolTip(
            QStringLiteral("Les respostes van a %1, com diu --answers.").arg(answersOverride_));
    }
    if (options.classFile.isEmpty()) return;
    // A refused list has already been explained on the setup page, so the window stays there.
    // Marks are set only after loading, because they apply to the rows of the list just loaded.
    if (!loadClassFile(options.classFile)) return;
    // Marked already where the session was asked for (the home page).
    for (int row = 0; row < class_.list->size(); ++row) {
        if (options.notTakingPart.contains(class_.list->names[row])) setNotTakingPart(row, true);
    }
    // The result is not needed: a failure has written its reason in startError_ and left the setup
    // page in view.
    startSession();
}

// Checks the file as a plain list, then looks at its raw contents for cases where line-by-line
// errors would not help: a spreadsheet export or a list of numbers gets one explanation instead.
// Returns true only if the list can be used, which applyCommandLine needs before it marks pupils
// and starts.
bool TeacherWindow::loadClassFile(const QString& path) {
    classFile_ = QFileInfo(path).absoluteFilePath();
    // This result stands when the second reading fails, so readError is not looked at: the message
    // shown comes from this check.
    ClassCheck check = checkClassFile(path);
    className_->setText(classNameOf(path));
    QString source = QStringLiteral("Llista: %1").arg(classFile_);
    // Read again, bounded as the import reads, to see what kind of file it is.
    CsvFileError readError;
    if (const auto raw = readCsvFile(path, &readError)) {
        bool decoded = false;
        const QByteArray utf8 = listAsUtf8(*raw, &decoded);
        const ListLook look = lookAtList(utf8);
        // Refused even if the first check accepted the lines, since each line would be taken whole
        // as a pupil's name. A tab is spelled out in the message because it would be invisible
        // between the quotes.
        if (look.shape == ListLook::Shape::Csv) {
            showListRefused(
                source,
                QStringLiteral("Aquest fitxer és un full de càlcul (CSV, amb les columnes "
                               "separades per «%1»), no una llista d'un nom per línia. Obre'l "
                               "amb «Importa d'un full de càlcul (CSV)…», que en tria les "
                               "columnes.")
                    .arg(look.separator == QLatin1Char('\t') ? QStringLiteral("tabulador")
                                                             : QString(look.separator)));
            return false;
        }
        if (look.shape == ListLook::Shape::NumbersOnly) {
            showListRefused(source, QStringLiteral("Aquest fitxer només té números: la llista "
                                                   "ha de tenir el nom de cada alumne, un per "
                                                   "línia."));
            return false;
        }
        if (decoded) {
            // Saved by an older Windows editor: read as the import reads it.
            check = checkClassList(utf8);
            source += QStringLiteral(" (llegida com a Windows-1252)");
        }
    }
    showClassCheck(check, source);
    return check.ok();
}

// Used when the whole file is the wrong kind, so there is one reason rather than a list of lines
// to correct. The list loaded before is dropped too: after a refusal the teacher cannot start with
// the previous class by mistake.
void TeacherWindow::showListRefused(const QString& source, const QString& why) {
    class_ = {};
    classSource_->setText(source);
    classPreview_->clear();
    classErrors_->clear();
    classErrors_->addItem(why);
    classVerdict_->setText(QStringLiteral("Aquesta llista no es pot fer servir:"));
    classVerdict_->setStyleSheet(kErrorText);
    classPreview_->hide();
    classErrors_->show();
    start_->setEnabled(false);
    pages_->setCurrentIndex(0);
}

void TeacherWindow::useClassText(const QByteArray& text, const QString& className) {
    // An imported list has no text file behind it, so the path of one opened earlier must not
    // linger.
    classFile_.clear();
    className_->setText(className);
    showClassCheck(checkClassList(text), QStringLiteral("Llista importada d'un full de càlcul"));
}

// Reads the file within a size limit and lets the dialog turn it into list text, which then goes
// through the same check as a list file. A file that cannot be read leaves its reason in
// startError_. In that case, and when the dialog is cancelled, the list loaded before stays as it
// was.
void TeacherWindow::importCsv(const QString& path) {
    CsvFileError error;
    const std::optional<QByteArray> bytes = readCsvFile(path, &error);
    if (!bytes) {
        switch (error.kind) {
            case CsvFileError::Kind::Unreadable:
                startError_->setText(
                    QStringLiteral("No es pot llegir %1: %2").arg(path, error.reason));
                break;
            case CsvFileError::Kind::NotPlainFile:
                startError_->setText(
                    QStringLiteral("%1 no és un fitxer normal: tria el CSV exportat pel full "
                                   "de càlcul")
                        .arg(path));
                break;
            case CsvFileError::Kind::TooLarge:
                startError_->setText(
                    QStringLiteral("%1 fa %2 bytes, molt més del que ocupa la llista d'una "
                                   "classe (com a màxim %3)")
                        .arg(path)
                        .arg(error.bytes)
                        .arg(kMaxCsvBytes));
                break;
        }
        return;
    }
    ImportDialog dialog(*bytes, QFileInfo(path).fileName(), this);
    if (dialog.exec() == QDialog::Accepted)
        useClassText(dialog.classText(), QFileInfo(path).completeBaseName());
}

// The common end of both ways to load a list. It shows either the preview or the errors, never
// both, and opens the start button only for a list that passed.
void TeacherWindow::showClassCheck(const ClassCheck& check, const QString& source) {
    // Stored before the preview changes, because the preview's marksChanged runs showMarks, which
    // reads class_ and would count against the old list.
    class_ = check;
    classSource_->setText(source);
    classPreview_->clear();
    classErrors_->clear();
    if (check.ok()) {
        // No verdict is written in this branch: showMarks writes it, with the number of pupils and
        // how many are marked, whenever the preview reports its marks.
        classPreview_->setNames(check.list->names);
        classVerdict_->setStyleSheet({});
        classErrors_->hide();
        classPreview_->show();
    } else {
        classErrors_->addItems(check.describe());
        classVerdict_->setText(QStringLiteral(
            "Aquesta llista no es pot fer servir. Corregeix aquestes línies al fitxer "
            "i torna'l a obrir:"));
        classVerdict_->setStyleSheet(kErrorText);
        classPreview_->hide();
        classErrors_->show();
    }
    start_->setEnabled(check.ok());
    pages_->setCurrentIndex(0);
}

QStringList TeacherWindow::notTakingPart() const { return classPreview_->marked(); }

void TeacherWindow::setNotTakingPart(int row, bool marked) {
    classPreview_->setMarked(row, marked);
}

void TeacherWindow::showMarks() {
    // With a refused list the verdict label holds the refusal, which a change of marks must not
    // overwrite.
    if (!class_.ok()) return;
    classVerdict_->setText(
        participationCatalan(class_.list->size(), static_cast<int>(notTakingPart().size())));
}

void TeacherWindow::updateDefaultFolder() {
    // The folder follows the class name only until the teacher picks one, and never when the
    // answers file came from the command line.
    if (folderEdited_ || !answersOverride_.isEmpty()) return;
    folder_->setText(defaultSessionFolder(className_->text(), QDate::currentDate()));
}

// Gathers the settings, starts a Session and, only if that works, connects it to the session page
// and switches to it. On failure it returns false with the reason in startError_, and the setup
// page stays usable for another try.
bool TeacherWindow::startSession() {
    startError_->clear();
    if (!class_.ok()) {
        startError_->setText(
            QStringLiteral("Primer tria una llista de la classe que es pugui fer servir."));
        return false;
    }
    SessionSettings settings;
    settings.className = className_->text();
    settings.classList = *class_.list;
    settings.notTakingPart = notTakingPart();
    // An address from the command line wins, then the radio buttons decide: loopback for this
    // computer alone, every interface for the classroom.
    settings.address = !customAddress_.isNull()     ? customAddress_
                       : thisComputer_->isChecked() ? QHostAddress(QHostAddress::LocalHost)
                                                    : QHostAddress(QHostAddress::Any);
    // The spin box is limited to 0 to 65535, so the cast loses nothing. With 0 the number is not
    // known until the session listens, which is why later texts ask session_->port() and not this
    // field.
    settings.port = static_cast<quint16>(port_->value());
    settings.logWording = catalanLog;
    settings.answersFile = answersOverride_.isEmpty()
                               ? QDir(folder_->text()).filePath(kAnswersFileName)
                               : answersOverride_;
    // Held locally until start succeeds, so a failed attempt is destroyed on return and session_
    // never points at a session that did not start.
    auto session = std::make_unique<Session>();
    server::Notice error;
    if (!session->start(std::move(settings), &error)) {
        startError_->setText(catalan(error));
        return false;
    }
    session_ = std::move(session);
    classPreview_->fix();
    // The lambdas call back into the window. From here on problems arrive as signals; those met
    // while starting came back through the error argument above.
    connect(session_.get(), &Session::fatal, this,
            [this](const server::Notice& notice) { onFatal(notice); });
    connect(session_.get(), &Session::warning, this,
            [this](const server::Notice& notice) { onWarning(notice); });
    connect(session_.get(), &Session::reportFinished, this,
            [this](int code, const QString& messages) { onReportFinished(code, messages); });
    connect(session_.get(), &Session::reportProgress, this, [this](int done, int total) {
        // The first report of progress turns the busy bar into a measured one, since a range of 0
        // to 0 only shows movement.
        reportProgress_->setRange(0, total);
        reportProgress_->setValue(done);
    });
    PupilTableModel* model = session_->model();
    // Data flows from the session's model through the sorting proxy to the table. The header
    // settings below address columns by number, so the model has to be in place before them.
    sorted_->setSourceModel(model);
    table_->setModel(sorted_);
    table_->sortByColumn(PupilTableModel::kName, Qt::AscendingOrder);  // class order
    // A pupil becomes idle with nothing arriving.
    auto* idleTimer = new QTimer(session_.get());
    connect(idleTimer, &QTimer::timeout, model, &PupilTableModel::refreshIdle);
    idleTimer->start(kIdleRefreshMs);
    // Widths from the texts the columns hold: sizing to contents measures every row.
    const QFontMetrics metrics(table_->font());
    constexpr int kCellPadding = 24;
    QHeaderView* header = table_->horizontalHeader();
    // Name and seat share whatever width the other three columns leave; those are fixed from their
    // sample texts.
    header->setSectionResizeMode(PupilTableModel::kName, QHeaderView::Stretch);
    header->setSectionResizeMode(PupilTableModel::kSeat, QHeaderView::Stretch);
    table_->setColumnWidth(
        PupilTableModel::kState,
        metrics.horizontalAdvance(QStringLiteral("Ha respost les 12 preguntes · 2 ordinadors!")) +
            kCellPadding);
    table_->setColumnWidth(
        PupilTableModel::kQuestions,
        metrics.horizontalAdvance(QStringLiteral("12/12 · 36 caselles")) + kCellPadding);
    table_->setColumnWidth(
        PupilTableModel::kLastAnswer,
        metrics.horizontalAdvance(QStringLiteral("Darrera resposta")) + kCellPadding);
    // Fixed row heights: sizing rows to their contents measures every row on every answer.
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The signal reports changes only, so the first text is set by hand.
    summary_->setText(model->summary());
    connect(model, &PupilTableModel::summaryChanged, summary_, &QLabel::setText);
    connect(model, &PupilTableModel::summaryChanged, this, [this] {
        showTwoComputers();
        updateAddressSize();
    });
    // A restart goes on with the choices already made.
    if (auto kept = server::readKept(server::keptPath(session_->settings().answersFile)))
        kept_ = std::move(*kept);
    // Runs after the kept choices are read, so that a restarted session lists them straight away
    // without waiting for a change in the model.
    showTwoComputers();
    // The warning signal was connected only after start returned, so a repair made while starting
    // is asked for here and shown the same way.
    if (const auto repair = session_->repair()) onWarning(*repair);
    privacy_->check(
        privacy::sessionFiles(session_->settings().answersFile, session_->reportFolder()));
    showListening();
    pages_->setCurrentIndex(1);
    message_->setFocus();
    // One line on the terminal, for scripts that start the window and wait for it.
    const QByteArray line =
        QStringLiteral("companys-teacher: escoltant al port %1, respostes a %2\n")
            .arg(session_->port())
            .arg(session_->settings().answersFile)
            .toUtf8();
    std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
    std::fflush(stderr);
    return true;
}

// Writes the address in two sizes, the large block and the single line, and leaves to
// updateAddressSize which of them is seen. Both take the port from the session, so they stay right
// when any free port was asked for.
void TeacherWindow::showListening() {
    const QHostAddress address = session_->settings().address;
    QStringList hosts = hostsToType(address);
    QString text = QStringLiteral("Els alumnes escriuen:<br>");
    // Without a network address the red line says what to do, and the loopback address is still
    // given so the page shows something that works on this computer.
    if (hosts.isEmpty()) {
        text += QStringLiteral(
            "<span style='color:#B00020'>Cap adreça de xarxa IPv4: connecta l'ordinador a la "
            "xarxa "
            "de l'aula</span><br>");
        hosts << QStringLiteral("127.0.0.1");
    }
    // This label holds markup, so the hosts are escaped before they go in; the compact label below
    // is built without tags.
    text += QStringLiteral("Host: %1<br>Port: %2")
                .arg(hosts.join(QStringLiteral("  o  ")).toHtmlEscaped())
                .arg(session_->port());
    hosts_->setText(text);
    compactHosts_->setText(QStringLiteral("Host: %1 · Port: %2")
                               .arg(hosts.join(QStringLiteral(" o ")))
                               .arg(session_->port()));
    updateAddressSize();
    // Rows found in the answers file mean the session goes on from an earlier one, and the teacher
    // is told how many were already there.
    answersInfo_->setText(
        session_->restoredRows() > 0
            ? QStringLiteral("Es continua %1 (%2 respostes que ja hi eren)")
                  .arg(session_->settings().answersFile)
                  .arg(session_->restoredRows())
            : QStringLiteral("Respostes a %1").arg(session_->settings().answersFile));
    setWindowTitle(QStringLiteral("Companys: %1 — escoltant al port %2")
                       .arg(session_->settings().className)
                       .arg(session_->port()));
}

// The address is large while nobody has come, on request, and when the session no longer listens,
// because the large label then carries the closing message. Otherwise the compact line replaces
// it. Called on each change of the summary, so it must be cheap and give the same result when
// repeated.
void TeacherWindow::updateAddressSize() {
    if (!session_) return;
    const PupilTableModel& model = *session_->model();
    // Seats alone are not enough, since a pupil may have come and gone. With 25 taking part, 24
    // not connected and no seat open, 24 is less than 25, so somebody has been here and the
    // address stays small.
    const bool anyone = model.seatCount() > 0 ||
                        model.count(PupilTableModel::State::NotConnected) < model.takingPart();
    const bool listening = session_->isListening();
    const bool big = !listening || !anyone || bigAddress_->isChecked();
    hosts_->setVisible(big);
    answersInfo_->setVisible(big);
    compactHosts_->setVisible(!big);
    bigAddress_->setVisible(listening && anyone);
}

// Runs on each change of the message field and rebuilds the note from scratch, so it disappears as
// soon as the text is fine.
void TeacherWindow::showMessageNote() {
    // What becomes "?" on the pupils' screens, said while there is time to change it.
    QStringList unfit;
    // What lies beyond the limit does not reach the pupils, so odd characters there are not worth
    // a warning; the length is reported separately below.
    const QString text = message_->text().left(server::Server::kMessageLimit);
    // Walks whole code points: an emoji takes two QChars, and taken one by one it would be listed
    // as two broken halves. Repeats are named once.
    for (const char32_t code : text.toUcs4()) {
        const QString ch = QString::fromUcs4(&code, 1);
        if (!text::fitsWindows1252(ch) && !unfit.contains(ch)) unfit << ch;
    }
    QStringList notes;
    if (!unfit.isEmpty()) {
        QStringList quoted;
        for (const QString& ch : unfit) quoted << QStringLiteral("«%1»").arg(ch);
        notes << (unfit.size() == 1
                      ? QStringLiteral("El programa dels alumnes no pot mostrar %1: hi sortirà "
                                       "com a «?».")
                            .arg(quoted.first())
                      : QStringLiteral("El programa dels alumnes no pot mostrar %1: hi sortiran "
                                       "com a «?».")
                            .arg(quoted.join(QStringLiteral(", "))));
    }
    if (message_->text().size() > server::Server::kMessageLimit) {
        notes << QStringLiteral("Només n'arribaran els primers %1 caràcters.")
                     .arg(QLocale(QLocale::Catalan).toString(server::Server::kMessageLimit));
    }
    messageNote_->setText(notes.join(QLatin1Char(' ')));
    messageNote_->setVisible(!notes.isEmpty());
}

// Rebuilds the panel of pupils who answered from more than one computer, with one row each and a
// button per computer. It draws on the model's current duplicates and on kept_, the choices
// already made.
void TeacherWindow::showTwoComputers() {
    std::vector<PupilTableModel::Duplicate> now = session_->model()->duplicates();
    // Every summary change comes through here, mostly with nothing new. Without this return the
    // buttons would be replaced under the teacher's pointer at each answer.
    if (now == shownDuplicates_ && kept_ == shownKept_) return;
    // Saved before the kept pupils are added to the list below; saved afterwards, it would differ
    // from what the model returns and the comparison would fail each time.
    shownDuplicates_ = now;
    shownKept_ = kept_;
    auto* layout = static_cast<QVBoxLayout*>(twoComputers_->layout());
    // Later, not now: this may run inside the click of one of these buttons.
    const auto drop = [](QWidget* w) {
        if (!w) return;
        w->hide();
        w->deleteLater();
    };
    // takeAt hands over the item, so it must be deleted here. Each row is itself a layout: its
    // labels and buttons are taken out first, and deleting the item then deletes the row's layout.
    // An item that holds a layout has no widget, which drop accepts.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (item->layout()) {
            while (QLayoutItem* inner = item->layout()->takeAt(0)) {
                drop(inner->widget());
                delete inner;
            }
        }
        drop(item->widget());
        delete item;
    }
    // Pupils kept earlier stay listed, though one of their computers has gone.
    for (const auto& [pupil, computer] : kept_) {
        const bool listed = std::any_of(now.begin(), now.end(),
                                        [p = pupil](const auto& d) { return d.pupil == p; });
        // Added with no computers, which picks the second wording below and gives the row no
        // buttons. If pupil 3 was kept on one computer and is no longer a duplicate, the row still
        // says whose answers count.
        if (!listed) now.push_back({pupil, {}});
    }
    // Kept pupils were appended at the end; sorting puts every row back in pupil order, so rows do
    // not jump when one moves from the model's list to the kept ones.
    std::sort(now.begin(), now.end(),
              [](const auto& a, const auto& b) { return a.pupil < b.pupil; });
    const PupilTableModel& model = *session_->model();
    for (const PupilTableModel::Duplicate& d : now) {
        const auto kept = kept_.find(d.pupil);
        QString text = d.computers.size() > 1
                           ? QStringLiteral("⚠ %1 respon des de %2 ordinadors: %3.")
                                 .arg(model.name(d.pupil))
                                 .arg(d.computers.size())
                                 .arg(d.computers.join(QStringLiteral(", ")))
                           : QStringLiteral("⚠ %1 ha respost des de més d'un ordinador.")
                                 .arg(model.name(d.pupil));
        text += kept == kept_.end()
                    ? QStringLiteral(
                          " Un dels dos no és qui diu: tria de quin ordinador "
                          "compten les respostes a l'informe.")
                    : QStringLiteral(" A l'informe només compten les respostes de %1.")
                          .arg(kept->second);
        auto* row = new QHBoxLayout;
        auto* label = new QLabel(text);
        label->setWordWrap(true);
        label->setObjectName(QStringLiteral("twoComputersText"));
        row->addWidget(label, 1);
        for (const QString& computer : d.computers) {
            auto* keep = new QPushButton(QStringLiteral("Conserva les de %1").arg(computer));
            // The computer already chosen is greyed out while the others stay active, so the
            // teacher can still change the choice.
            keep->setEnabled(kept == kept_.end() || kept->second != computer);
            // Pupil and computer are captured by value, because the list they come from is gone by
            // the time the button is clicked.
            connect(keep, &QPushButton::clicked, this,
                    [this, pupil = d.pupil, computer] { keepComputer(pupil, computer); });
            row->addWidget(keep);
        }
        layout->addLayout(row);
    }
    twoComputers_->setVisible(!now.empty());
}

// Records whose answers count for a pupil, replacing an earlier choice. Returns false when there
// is no session or the file cannot be written.
bool TeacherWindow::keepComputer(int pupil, const QString& computer) {
    if (!session_) return false;
    // Works on a copy and takes it over only once it is on disk. After a failed write the panel
    // still shows the choice that the file holds.
    server::KeptComputers kept = kept_;
    kept[pupil] = computer;
    const QString path = server::keptPath(session_->settings().answersFile);
    if (!server::writeKept(path, kept, session_->model()->classList())) {
        warning_->setText(QStringLiteral("No es pot desar a %1 quin ordinador es conserva (%2).")
                              .arg(path, systemErrorCatalan(errno)));
        warning_->show();
        return false;
    }
    kept_ = std::move(kept);
    // Now kept_ differs from shownKept_, so the rows are rebuilt even though the duplicates are
    // the same.
    showTwoComputers();
    Q_EMIT computerKept(session_->settings().answersFile);
    return true;
}

// Sends the text as typed, and tells the teacher how many computers got it and what was lost on
// the way. A text of blanks alone is ignored.
void TeacherWindow::sendMessage() {
    const QString text = message_->text();
    if (!session_ || text.trimmed().isEmpty()) return;
    const int count = session_->broadcast(text);
    QString said =
        count == 0
            ? QStringLiteral("No hi ha cap ordinador connectat: el missatge no ha arribat a ningú.")
            : QStringLiteral("Missatge enviat a %1.").arg(seats(count));
    if (text.size() > server::Server::kMessageLimit) {
        said += QStringLiteral(
                    " Només n'han arribat els primers %1 caràcters: és el que el programa dels "
                    "alumnes mostra d'un missatge.")
                    .arg(QLocale(QLocale::Catalan).toString(server::Server::kMessageLimit));
    }
    if (!text::fitsWindows1252(text.left(server::Server::kMessageLimit))) {
        said += QStringLiteral(
            " Els caràcters que el programa dels alumnes no pot mostrar hi surten com a «?».");
    }
    sent_->setText(said);
    // Newest first, so the latest messages are in sight in the few rows shown. Only the part
    // within the limit is listed, as that is what pupils can read.
    sentMessages_->insertItem(0, QStringLiteral("%1 — %2 (%3)")
                                     .arg(QTime::currentTime().toString(QStringLiteral("HH:mm")),
                                          text.left(server::Server::kMessageLimit))
                                     .arg(count == 0 ? QStringLiteral("no ha arribat a ningú")
                                                     : QStringLiteral("a %1").arg(seats(count))));
    sentMessages_->show();
    // A message that reached nobody stays in the field, ready to be sent again once somebody
    // connects.
    if (count > 0) message_->clear();
}

// Closes the door to new pupils after a confirmation; the session object stays alive, since the
// report and the groups still need it. Returns false when there is nothing to end, when it has
// already ended, or when the teacher says no.
bool TeacherWindow::endSession() {
    if (!session_ || !session_->isListening()) return false;
    const QString text = endQuestion(*session_->model());
    if (!confirm(QStringLiteral("Acabar la sessió"), text)) return false;
    session_->stopListening();
    end_->setEnabled(false);
    report_->setEnabled(true);
    groups_->setEnabled(true);
    hosts_->setText(QStringLiteral("Sessió acabada: ja no s'hi pot connectar ningú més"));
    setWindowTitle(
        QStringLiteral("Companys: %1 — sessió acabada").arg(session_->settings().className));
    return true;
}

// Only starts the report. Progress arrives through the reportProgress signal, and onReportFinished
// shows the outcome and gives the button back. A second request during a run is ignored.
void TeacherWindow::makeReport() {
    if (!session_ || session_->reportRunning()) return;
    report_->setEnabled(false);
    // Back to the busy look, because an earlier report left its own total in the range.
    reportProgress_->setRange(0, 0);
    copyReportPath_->hide();
    reportProgress_->show();
    reportStatus_->setText(
        QStringLiteral("S'està fent l'informe a %1…").arg(session_->reportFolder()));
    session_->makeReport();
}

// Tells three outcomes apart: refused with a known reason, failed with perhaps something written,
// and done. After any of them it tries to open what there is, so a partial report can be seen too.
void TeacherWindow::onReportFinished(int exitCode, const QString& messages) {
    reportProgress_->hide();
    report_->setEnabled(true);
    const QString folder = session_->reportFolder();
    const server::ReportSummary& summary = session_->reportSummary();
    if (exitCode != 0 && summary.refusal != server::ReportRefusal::None) {
        // The report's own lines are for the terminal: English, with its options.
        reportStatus_->setText(QStringLiteral("L'informe no s'ha pogut fer. ") +
                               reportRefusalCatalan(summary));
        reportStatus_->setStyleSheet(kErrorText);
    } else if (exitCode != 0) {
        // Both values go in through one arg call, which replaces in a single pass, so a percent
        // sign followed by a digit in the report's messages is left as it is.
        reportStatus_->setText(QStringLiteral("L'informe no s'ha pogut fer del tot%1\n%2")
                                   .arg(summary.written
                                            ? QStringLiteral(". ") + reportCatalan(summary)
                                            : QStringLiteral(":"),
                                        messages));
        reportStatus_->setStyleSheet(kErrorText);
    } else {
        reportStatus_->setText(reportCatalan(summary));
        reportStatus_->setStyleSheet({});
    }
    const QString html = QDir(folder).filePath(QStringLiteral("informe.html"));
    // Falls back to the folder when the page was not written. If that does not exist either,
    // nothing is opened.
    const QString shown = QFileInfo::exists(html) ? html : folder;
    // A computer with the packages alone may have no program for web pages (xdg-utils):
    // the teacher then opens the report by hand.
    if (QFileInfo::exists(shown) && !openUrl(QUrl::fromLocalFile(shown))) {
        // Remembered for the copy button, whose handler reads this member when clicked.
        unopenedReport_ = shown;
        reportStatus_->setText(reportStatus_->text() +
                               QStringLiteral("\nAquest ordinador no té cap programa per obrir "
                                              "l'informe. És a: %1")
                                   .arg(shown));
        copyReportPath_->show();
    }
}

void TeacherWindow::openGroups() {
    if (!session_) return;
    // Each click makes a new window. It has this one as parent, so it cannot outlive it, and it
    // deletes itself when closed, so no pointer to it is kept.
    auto* view = new GroupsView(session_->settings().answersFile, session_->classFileForReport(),
                                QDir(session_->folder()).filePath(QStringLiteral("grups")), this);
    // Without this flag a widget with a parent would be drawn inside the main window instead of in
    // a window of its own.
    view->setWindowFlag(Qt::Window);
    view->setAttribute(Qt::WA_DeleteOnClose);
    view->show();
    view->makeGroups();
}

void TeacherWindow::onFatal(const server::Notice& notice) {
    // Stays until the window closes: nothing after this moment is being recorded, and
    // nobody new can connect.
    banner_->setText(
        QStringLiteral("LES RESPOSTES JA NO ES DESEN: %1\nEls alumnes ja n'han estat avisats i la "
                       "sessió ja no escolta. Les respostes rebudes fins ara són a %2.")
            .arg(catalan(notice), session_->settings().answersFile));
    banner_->show();
    end_->setEnabled(false);
    // The answers received so far can still be reported, even though the session was not ended
    // with the button.
    report_->setEnabled(true);
    hosts_->setText(QStringLiteral("Sessió aturada: ja no s'hi pot connectar ningú més"));
}

// Sorts notices into two labels. Forged seats add up in the alarm label, five at most, so a sixth
// pushes out the oldest. Any other notice replaces the text of the warning label, where only the
// latest is seen; keepComputer writes there too.
void TeacherWindow::onWarning(const server::Notice& notice) {
    if (notice.kind == server::NoticeKind::SeatForging) {
        // One red line per seat caught, the latest few.
        constexpr int kAlarmsShown = 5;
        alarms_ << catalan(notice);
        while (alarms_.size() > kAlarmsShown) alarms_.removeFirst();
        alarm_->setText(alarms_.join(QLatin1Char('\n')));
        alarm_->show();
        return;
    }
    warning_->setText(catalan(notice));
    warning_->show();
}

// The stack takes ownership of the page. The first page added this way gets number 2, the one
// showPage expects for the front.
void TeacherWindow::addFrontPage(QWidget* page) {
    pages_->addWidget(page);
    pages_->setCurrentWidget(page);
}

// A request for a page that is not ready is ignored: the session page needs a started session, and
// the front page must have been added. The numbers follow the order in which the constructor fills
// the stack.
void TeacherWindow::showPage(Page page) {
    constexpr int kSetup = 0, kSession = 1, kFront = 2;
    if (page == Page::Setup) pages_->setCurrentIndex(kSetup);
    if (page == Page::Session && session_) pages_->setCurrentIndex(kSession);
    if (page == Page::Front && pages_->count() > kFront) pages_->setCurrentIndex(kFront);
}

// The flag has to be set first, because close() calls closeEvent before it returns.
void TeacherWindow::closeWithoutAsking() {
    skipCloseQuestion_ = true;
    close();
}

// Asks only when closing would cut off somebody who is answering. With no session, nobody
// answering or the question waived, the window closes at once.
void TeacherWindow::closeEvent(QCloseEvent* event) {
    if (session_ && !skipCloseQuestion_) {
        const int answering = session_->model()->answeringSeatCount();
        const QString text =
            answering == 1
                ? QStringLiteral(
                      "Encara hi ha 1 ordinador responent. Si tanques la finestra, es "
                      "desconnectarà i no podrà enviar res més. Vols tancar igualment?")
                : QStringLiteral(
                      "Encara hi ha %1 ordinadors responent. Si tanques la finestra, es "
                      "desconnectaran i no podran enviar res més. Vols tancar igualment?")
                      .arg(answering);
        if (answering > 0 && !confirm(QStringLiteral("Tancar la finestra"), text)) {
            // An ignored event keeps the window open, and the return leaves the session untouched.
            event->ignore();
            return;
        }
    }
    // Reached only once closing is decided. The session is shut here, while the window and its
    // widgets still exist, and is destroyed later with the window.
    if (session_) session_->close();
    event->accept();
}

}  // namespace companys::teacher
