// SPDX-License-Identifier: GPL-3.0-or-later
#include "teacher/core/home.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>
#include <cstdio>
#include <set>

#include "common/process/private_files.h"
#include "report/compare/compare.h"
#include "report/compare/overview.h"
#include "report/report.h"
#include "server/core/answersfile.h"
#include "server/core/classlist.h"
#include "server/core/not_taking_part.h"
#include "server/store/sessionfile.h"
#include "teacher/core/classcheck.h"
#include "teacher/core/session.h"

namespace companys::teacher {

using store::Problem;

// Words a store error for the teacher. Other methods put the result in error_ or hand it to their
// caller, so each sentence has to stand on its own.
QString storeMessage(const store::Error& e) {
    switch (e.problem) {
        case Problem::NotSqlite:
            return QStringLiteral("%1 no és una base de dades de Companys; no s'hi ha tocat res.")
                .arg(e.path);
        case Problem::NewerSchema:
            return QStringLiteral(
                       "La base de dades %1 és d'una versió més nova de Companys; "
                       "actualitza el programa. No s'hi ha tocat res.")
                .arg(e.path);
        case Problem::Locked:
            return QStringLiteral(
                       "Un altre programa té la base de dades %1 ocupada; torna-ho "
                       "a provar d'aquí a una estona.")
                .arg(e.path);
        case Problem::ReadOnly:
            return QStringLiteral("La base de dades %1 no es pot modificar (només lectura).")
                .arg(e.path);
        case Problem::Corrupt:
            // A filled setAside means the damaged file has been moved away, which is also the
            // condition on which open() tries again; without it the teacher is told about the
            // damage alone.
            return e.setAside.isEmpty()
                       ? QStringLiteral("La base de dades %1 està malmesa.").arg(e.path)
                       : QStringLiteral(
                             "La base de dades estava malmesa: s'ha guardat com a %1 i "
                             "se'n comença una de nova.")
                             .arg(e.setAside);
        // Both cases carry the cause in detail. Path and detail go into one arg() call, so a
        // percent sign in the path cannot swallow the detail.
        case Problem::CannotOpen:
        case Problem::Failed:
            return QStringLiteral("La base de dades %1 no es pot fer servir: %2")
                .arg(e.path, e.detail);
        case Problem::AnswersUnreadable:
            return QStringLiteral("No es pot llegir %1: %2").arg(e.path, e.detail);
        case Problem::AnswersRefused:
            return QStringLiteral("%1 no és un fitxer de respostes d'aquesta classe.").arg(e.path);
        case Problem::AnswersTorn:
            return QStringLiteral(
                       "L'última fila de %1 està tallada: potser la sessió encara "
                       "continua. No s'ha importat.")
                .arg(e.path);
        case Problem::AnswersChanged:
            return QStringLiteral("%1 ha canviat després d'importar-lo; no s'ha tornat a importar.")
                .arg(e.path);
        case Problem::ClassListRefused:
            return QStringLiteral("La llista de la classe %1 no es pot fer servir.").arg(e.path);
        case Problem::NoSuchClass:
            return QStringLiteral("Aquesta classe ja no és a la base de dades.");
        case Problem::NoSuchSession:
            return QStringLiteral("Aquesta sessió ja no és a la base de dades.");
        case Problem::Unreachable:
            return QStringLiteral("No es pot arribar al servidor de la base de dades %1.")
                .arg(e.path);
        case Problem::PasswordGiven:
            return QStringLiteral("No posis la contrasenya a l'adreça %1: va al fitxer ~/.pgpass.")
                .arg(e.path);
        case Problem::Denied:
            return QStringLiteral("La base de dades %1 no us deixa fer-ho.").arg(e.path);
    }
    // Fallback for a problem value outside the cases above: the store's own detail, untranslated.
    return e.detail;
}

namespace {

QString pupilsText(int n) {
    return n == 1 ? QStringLiteral("1 alumne") : QStringLiteral("%1 alumnes").arg(n);
}

// Stored times are in UTC and the teacher reads local days: a session started at 23:30 UTC shows
// the next day where the clock is an hour ahead. Text that does not parse is cut to its first ten
// characters, the date part of an ISO time.
QString dayOf(const QString& utc) {
    const QDateTime t = QDateTime::fromString(utc, Qt::ISODateWithMs);
    return t.isValid() ? t.toLocalTime().date().toString(QStringLiteral("dd/MM/yyyy"))
                       : utc.left(10);
}

// The one place that fixes where a session's report lies. classes() tests this path to say whether
// a report was made and report() writes to it, so the two must keep agreeing.
QString reportHtml(const store::SessionInfo& s) {
    return QDir(QDir(s.folder).filePath(QStringLiteral("informe")))
        .filePath(QStringLiteral("informe.html"));
}

}  // namespace

// Stores the two paths without touching the disk. Until open() succeeds store_ is empty, and
// classes() and foundOnDisk() return empty lists.
Home::Home(QString databasePath, QString sessionsRoot)
    : path_(std::move(databasePath)), root_(std::move(sessionsRoot)) {}

Home::~Home() = default;

// Leaves the reason for a failure in error_, which other methods repeat while there is no store. A
// true result can also come with a filled error_: the damaged database was set aside and a new one
// started, which the teacher still has to be told.
bool Home::open() {
    auto opened = store::Store::open(path_, QStringLiteral("home"));
    if (!opened && opened.error().problem == Problem::Corrupt &&
        !opened.error().setAside.isEmpty()) {
        // Kept aside: a new one starts, and the teacher is told where the old one is.
        error_ = storeMessage(opened.error());
        // The damaged file is out of the way by now, so the same path can be opened afresh. If
        // this attempt fails too, opened holds the new error and the block below reports that one.
        opened = store::Store::open(path_, QStringLiteral("home"));
        if (opened) {
            store_ = std::move(opened.value());
            return true;
        }
    }
    if (!opened) {
        error_ = storeMessage(opened.error()) +
                 QStringLiteral(
                     " Les sessions funcionen igualment: les respostes es desen al "
                     "fitxer de la sessió.");
        return false;
    }
    // Clearing error_ matters because importSession() and exportWithoutNames() may call open()
    // again after a failure, and the old message must not outlive it.
    store_ = std::move(opened.value());
    error_.clear();
    return true;
}

QString Home::currentYear() { return store::schoolYearOf(QDate::currentDate()); }

// The current school year is in the result even with no store, a failed query or no class yet, so
// the list has at least one entry.
QStringList Home::years() const {
    QStringList out;
    if (store_) {
        if (auto y = store_->schoolYears()) out = y.value();
    }
    if (!out.contains(currentYear())) out << currentYear();
    // Descending text order, which puts the latest year first as long as years are written with
    // the starting year in front.
    std::sort(out.begin(), out.end(), std::greater<>());
    return out;
}

// A missing store and a failed query both give an empty list; the caller cannot tell them from a
// year without classes.
std::vector<HomeClass> Home::classes(const QString& year) const {
    std::vector<HomeClass> out;
    if (!store_) return out;
    auto listed = store_->schoolYear(year);
    if (!listed) return out;
    for (auto& c : listed.value()) {
        HomeClass h;
        h.info = c.info;
        if (auto p = store_->pupils(c.info.id)) h.pupils = static_cast<int>(p.value().size());
        h.text =
            QStringLiteral("%1 · %2 · %3")
                .arg(c.info.name, pupilsText(h.pupils),
                     c.sessions.size() == 1 ? QStringLiteral("1 sessió")
                                            : QStringLiteral("%1 sessions").arg(c.sessions.size()));
        for (const store::SessionInfo& s : c.sessions) {
            HomeSession hs;
            hs.info = s;
            QString state;
            // The stored state alone does not prove a session is running, since a program that
            // stopped abruptly leaves it at Listening. It counts as running when its answers file
            // is the one in served_; otherwise it falls to the last branch and can be continued.
            if (s.state == store::SessionState::Listening && s.answersPath == served_) {
                state = QStringLiteral("en curs");
            } else if (s.state == store::SessionState::Ended) {
                // Ended and imported are separate facts: a session can be over while its answers
                // have not reached the database, and the teacher sees that difference here.
                state = s.imported ? QStringLiteral("acabada")
                                   : QStringLiteral("acabada, sense importar");
            } else {
                state = QStringLiteral("interrompuda");
                hs.canContinue = true;
            }
            hs.reportMade = QFileInfo::exists(reportHtml(s));
            // The date shown comes from privacy::keepUntil(), while the wording below is chosen
            // from the session's own keepUntil field, which tells a default date from a chosen
            // one.
            hs.keepUntil = privacy::keepUntil(s);
            const QString day = hs.keepUntil.toString(QStringLiteral("dd/MM/yyyy"));
            switch (privacy::classifyKeepUntil(s, s.keepUntil)) {
                case privacy::KeepDate::Default:
                    hs.keepText = QStringLiteral("es guarda fins al %1").arg(day);
                    break;
                case privacy::KeepDate::Later:
                    hs.keepText =
                        QStringLiteral("es guarda fins al %1 (més tard que la data per defecte)")
                            .arg(day);
                    break;
                // An early date and one before the session itself read the same in the list;
                // setKeepUntil() hands its caller the exact kind.
                case privacy::KeepDate::Earlier:
                case privacy::KeepDate::BeforeSession:
                    hs.keepText = QStringLiteral("es guarda fins al %1 (data triada)").arg(day);
                    break;
            }
            // The numbers fill their markers in turn and the last call fills two: 12 answers from
            // 25 pupils reads "12 de 25 han respost · acabada · informe fet". Without a report the
            // fifth marker becomes empty and leaves no stray dot.
            hs.text = QStringLiteral("%1 · %2 de %3 han respost · %4%5")
                          .arg(dayOf(s.startedUtc))
                          .arg(s.respondents)
                          .arg(s.rosterSize)
                          .arg(state, hs.reportMade ? QStringLiteral(" · informe fet") : QString());
            h.sessions.push_back(hs);
        }
        out.push_back(std::move(h));
    }
    return out;
}

// Looks for session folders the database does not know, such as ones made while it could not be
// opened. A folder counts when it holds both the answers and the class copy, since the answers
// need their list.
std::vector<FoundSession> Home::foundOnDisk() const {
    std::vector<FoundSession> out;
    if (!store_ || root_.isEmpty()) return out;
    const QDir root(root_);
    // Looks at direct subfolders of the root in name order, without going deeper.
    for (const QString& folder : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString answers = store::answersInFolder(root.filePath(folder));
        if (!QFileInfo::exists(answers) || !QFileInfo::exists(server::classCopyPath(answers)))
            continue;
        const auto known = store_->sessionOfAnswers(answers);
        // The outer test is whether the query worked, the inner one whether it found a session. A
        // failed query skips the folder, so a session is not offered as new when that is unknown.
        if (!known || known.value()) continue;
        out.push_back({answers, folder});
    }
    return out;
}

// Runs its checks before the store changes anything, so a refused name or list leaves the database
// as it was. The caller must pass a valid error pointer, which is written on each failure.
std::optional<qint64> Home::newClass(const QString& name, const QByteArray& listText,
                                     QString* error) {
    if (!store_) {
        *error = error_;
        return std::nullopt;
    }
    if (name.trimmed().isEmpty()) {
        *error = QStringLiteral("Posa un nom a la classe.");
        return std::nullopt;
    }
    const ClassCheck check = checkClassList(listText);
    if (!check.ok()) {
        *error = QStringLiteral("Aquesta llista no es pot fer servir:\n") +
                 check.describe().join(QLatin1Char('\n'));
        return std::nullopt;
    }
    // The trimmed name is used both here and when adding, so "3A " and "3A" are the same class. If
    // the lookup itself fails, addClass() goes ahead and reports its own error.
    auto existing = store_->findClass(name.trimmed(), currentYear());
    if (existing && existing.value()) {
        *error = QStringLiteral("Ja hi ha una classe %1 aquest curs.").arg(name.trimmed());
        return std::nullopt;
    }
    // Reading check.list is allowed here because ok() has been tested above; the optional is empty
    // for a refused list.
    auto id = store_->addClass(name.trimmed(), currentYear(), QString(), check.list->names);
    if (!id) {
        *error = storeMessage(id.error());
        return std::nullopt;
    }
    return id.value();
}

bool Home::editClassList(qint64 classId, const std::vector<store::ListEntry>& list,
                         QString* error) {
    if (!store_) {
        *error = error_;
        return false;
    }
    // The same checks as any class list: the next session serves exactly these names.
    QByteArray text;
    for (const store::ListEntry& e : list) text += e.name.toUtf8() + '\n';
    const ClassCheck check = checkClassList(text);
    if (!check.ok()) {
        *error = QStringLiteral("Aquesta llista no es pot fer servir:\n") +
                 check.describe().join(QLatin1Char('\n'));
        return false;
    }
    // The parsed names served for the verdict alone. The store gets the caller's entries
    // themselves, with whatever they carry besides the name.
    const auto done = store_->editClassList(classId, list);
    if (!done) {
        *error = storeMessage(done.error());
        return false;
    }
    return true;
}

namespace {

// The list under the class's own name in the session folder: the window names the class
// after the list's file.
std::optional<QString> namedList(const QString& folder, const QString& className,
                                 const QByteArray& text, QString* error) {
    QString safe = className.simplified();
    // Path separators and characters Windows forbids in file names become hyphens: class "3/A"
    // gives "3-A.txt". Left as it is, the slash would point into a folder named "3".
    safe.replace(QRegularExpression(QStringLiteral("[/\\\\:*?\"<>|]")), QStringLiteral("-"));
    if (safe.isEmpty()) safe = QStringLiteral("classe");
    const QString path = QDir(folder).filePath(safe + QStringLiteral(".txt"));
    QString why;
    if (!platform::writePrivateFile(path, text, &why)) {
        *error = QStringLiteral("No es pot escriure %1: %2").arg(path, why);
        return std::nullopt;
    }
    return path;
}

}  // namespace

// Goes from checks to files to the database row, and returns the options the session is to run
// with. notTakingPart holds pupil ids from the class's current list; an empty one serves the whole
// class.
std::optional<Options> Home::newSession(qint64 classId, const QDate& today, QString* error,
                                        const std::vector<qint64>& notTakingPart) {
    if (!store_) {
        *error = error_;
        return std::nullopt;
    }
    auto classes = store_->classes({});
    QString name;
    if (classes) {
        for (const auto& c : classes.value()) {
            if (c.id == classId) name = c.name;
        }
    }
    auto pupils = store_->pupils(classId);
    // No pupils and a failed query both end here, but with different messages.
    if (!pupils || pupils.value().empty()) {
        *error = pupils ? QStringLiteral("La classe no té cap alumne a la llista.")
                        : storeMessage(pupils.error());
        return std::nullopt;
    }
    // Checked before anything is made: a session nobody can answer, or a mark for a pupil
    // the list has lost since, would leave a folder and a row for nothing.
    QByteArray whole, served;
    QStringList leftOut;
    for (const store::PupilInfo& p : pupils.value()) {
        // Two texts are built in list order. With Anna, Biel and Carla and Biel marked, whole has
        // three lines, served has Anna and Carla, and leftOut has Biel. Pupils are numbered by
        // their place in served, so the order must not change afterwards.
        whole += p.name.toUtf8() + '\n';
        if (std::find(notTakingPart.begin(), notTakingPart.end(), p.id) != notTakingPart.end())
            leftOut << p.name;
        else
            served += p.name.toUtf8() + '\n';
    }
    // The set removes repeated ids so its size can be compared with the pupils found. Ids 7, 7 and
    // 9 count as two; if 9 has left the list, leftOut has one name and the session is refused.
    const auto marked = std::set<qint64>(notTakingPart.begin(), notTakingPart.end());
    if (static_cast<qsizetype>(marked.size()) != leftOut.size()) {
        *error = QStringLiteral(
            "Algun dels alumnes marcats «no participa» ja no és a la llista de la classe. "
            "Torna a fer «Nova sessió…».");
        return std::nullopt;
    }
    if (served.isEmpty()) {
        *error =
            QStringLiteral("Cap alumne no hi participaria: desmarca «no participa» d'almenys un.");
        return std::nullopt;
    }
    const QString folder = defaultSessionFolder(name, today);
    const QString answers = QDir(folder).filePath(kAnswersFileName);
    // The folder follows from the class name and the day, so a second session on the same day
    // would land on the first one's answers. It is refused before any file is written.
    if (QFileInfo::exists(answers)) {
        *error = QStringLiteral("Ja hi ha una sessió d'avui per a %1 a %2: continua-la o obre-la.")
                     .arg(name, folder);
        return std::nullopt;
    }
    if (!platform::makePrivateFolder(folder)) {
        *error = QStringLiteral("No es pot crear la carpeta %1.").arg(folder);
        return std::nullopt;
    }
    // The copy is the list served, as the report numbers pupils; only how many were left
    // out is kept beside it, never who.
    const QString copy = server::classCopyPath(answers);
    QString why;
    // The files are written before the database row, so a failure here does not leave a recorded
    // session without its list. continueSession() will not go on without this copy.
    if (!platform::writePrivateFile(copy, served, &why)) {
        *error = QStringLiteral("No es pot escriure %1: %2").arg(copy, why);
        return std::nullopt;
    }
    if (!server::keepNotTakingPart(answers, static_cast<int>(leftOut.size()), &why)) {
        *error = QStringLiteral("No es pot desar a %1 quants alumnes no hi participen: %2")
                     .arg(server::notTakingPartPath(answers), why);
        return std::nullopt;
    }
    // The ids come from the set, so repeats do not reach the store. The start time is written in
    // UTC with milliseconds, the form dayOf() reads back.
    auto started = store_->startSession(classId, folder, answers,
                                        QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs),
                                        std::vector<qint64>(marked.begin(), marked.end()));
    if (!started) {
        *error = storeMessage(started.error());
        return std::nullopt;
    }
    // The whole class, for the window to show those left out marked so.
    const auto named = namedList(folder, name, whole, error);
    if (!named) return std::nullopt;
    Options options;
    // The window's list has the whole class, while the copy beside the answers has just those
    // served; notTakingPart carries the names that make up the difference.
    options.classFile = *named;
    options.answersFile = answers;
    options.notTakingPart = leftOut;
    return options;
}

// Resumes from the session's own files, so later edits to the class list do not alter who is
// served or how pupils are numbered.
std::optional<Options> Home::continueSession(const store::SessionInfo& session, QString* error) {
    if (!QFileInfo::exists(server::classCopyPath(session.answersPath))) {
        *error = QStringLiteral("No es troba la llista de la sessió al costat de %1.")
                     .arg(session.answersPath);
        return std::nullopt;
    }
    // The folder's name stands in for the class name when there is no store or the class is not
    // found in it.
    QString name = QFileInfo(session.folder).fileName();
    if (store_) {
        // The result is not looked at: the answers live in the session's file, so an unavailable
        // database does not stop the session from going on.
        store_->setSessionState(session.id, store::SessionState::Listening, {});
        if (auto all = store_->classes({})) {
            for (const auto& c : all.value()) {
                if (c.id == session.classId) name = c.name;
            }
        }
    }
    QFile copy(server::classCopyPath(session.answersPath));
    if (!copy.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("No es pot llegir %1: %2").arg(copy.fileName(), copy.errorString());
        return std::nullopt;
    }
    // The copy lists just the pupils served, so those left out at the start are absent from this
    // list and options.notTakingPart stays empty.
    const auto named = namedList(session.folder, name, copy.readAll(), error);
    if (!named) return std::nullopt;
    Options options;
    options.classFile = *named;
    options.answersFile = session.answersPath;
    return options;
}

// Returns true also when the answers were already imported, so repeating the call is no error.
// worthRetrying may be null; it is set to true when waiting may help, as with a busy database or
// an unreachable server, and to false when the same call would meet the same refusal.
bool Home::importSession(const QString& answersPath, QString* message, bool* worthRetrying) {
    if (worthRetrying) *worthRetrying = false;
    // Opens the store on demand, because it may have failed at the start or been dropped below
    // after a lost connection.
    if (!store_ && !open()) {
        *message = error_;
        if (worthRetrying) *worthRetrying = true;
        return false;
    }
    store::ImportRequest request;
    request.answersPath = answersPath;
    const auto done = store_->importAnswers(request);
    if (!done) {
        *message = storeMessage(done.error());
        const Problem p = done.error().problem;
        // Dropping the store makes the next call go through open() and connect afresh. Until then
        // the other methods behave as they do without a database. The problem was copied to p
        // first, as it is still needed for the line below.
        if (p == Problem::Unreachable) store_.reset();  // connect again next time
        if (worthRetrying) *worthRetrying = p == Problem::Unreachable || p == Problem::Locked;
        return false;
    }
    *message = done.value().already ? QStringLiteral("La sessió ja era a la base de dades.")
               : done.value().remarked
                   ? QStringLiteral(
                         "Sessió actualitzada a la base de dades: hi compten les "
                         "respostes de l'ordinador que has conservat.")
                   : QStringLiteral("Sessió importada: %1 respostes.").arg(done.value().rows);
    return true;
}

// Gives the path of the session's report page and makes it if there is none yet or it is out of
// date; otherwise the existing page is returned without running anything.
std::optional<QString> Home::report(const store::SessionInfo& session, QString* error) {
    const QString html = reportHtml(session);
    // A computer kept for a pupil after the report was made changes its numbers.
    const QFileInfo made(html), kept(server::keptPath(session.answersPath));
    // A report made at 10:00 is reused when the kept choices were last saved at 9:55 and made
    // again when they were saved at 10:05. With no kept file, an existing report stands.
    if (made.exists() && !(kept.exists() && kept.lastModified() > made.lastModified())) return html;
    // The report's console output goes to a temporary file that vanishes when closed. If none can
    // be created, stderr takes its place and must stay open, hence the test before fclose.
    std::FILE* sink = std::tmpfile();
    // The output folder is taken from html itself, so the run writes where reportHtml() says the
    // page is.
    const int code = server::runReport({}, session.answersPath, QFileInfo(html).absolutePath(),
                                       sink ? sink : stderr);
    if (sink) std::fclose(sink);
    if (!QFileInfo::exists(html)) {
        *error = QStringLiteral("No s'ha pogut fer l'informe de %1 (codi %2).")
                     .arg(session.answersPath)
                     .arg(code);
        return std::nullopt;
    }
    return html;
}

// Picks the earlier session and leaves the work to compare(). It relies on the store listing a
// class's sessions from oldest to newest.
std::optional<QString> Home::compareWithPrevious(const store::SessionInfo& session,
                                                 QString* error) {
    if (!store_) {
        *error = error_;
        return std::nullopt;
    }
    const auto sessions = store_->sessions(session.classId);
    if (!sessions) {
        *error = storeMessage(sessions.error());
        return std::nullopt;
    }
    const store::SessionInfo* previous = nullptr;
    for (const auto& s : sessions.value()) {
        // Stopping at the session itself leaves previous at the last imported one before it. With
        // A imported, B not imported and C asked for, the result is A. The pointer refers into
        // sessions, which lives until compare() has returned.
        if (s.id == session.id) break;
        if (s.imported) previous = &s;
    }
    if (!previous || !session.imported) {
        *error = QStringLiteral(
            "Per comparar cal una sessió acabada i una altra d'anterior de la "
            "mateixa classe.");
        return std::nullopt;
    }
    return compare(*previous, session, error);
}

// Reads both sessions from their answers files and asks the store for the pupils' ids alone. The
// page goes into the later session's folder, so the order of the arguments matters.
std::optional<QString> Home::compare(const store::SessionInfo& before,
                                     const store::SessionInfo& after, QString* error) {
    if (!store_) {
        *error = error_;
        return std::nullopt;
    }
    const store::SessionInfo& session = after;
    // The compare before "::" names the namespace although this method has the same name, because
    // lookup there ignores functions.
    compare::Side sides[2];
    const store::SessionInfo* which[2] = {&before, &after};
    for (int i = 0; i < 2; ++i) {
        auto read = store::readSessionFile(which[i]->answersPath);
        if (!read) {
            *error = storeMessage(read.error());
            return std::nullopt;
        }
        const auto roster = store_->roster(which[i]->id);
        sides[i].in = std::move(read->in);
        sides[i].label = read->label.toStdString();
        // Walks the names in sides[i].in, since read->in has just been moved from.
        for (std::size_t k = 0; k < sides[i].in.names.size(); ++k) {
            // Ids let a pupil match across sessions after a change of name: pupil 42 has the key
            // "id:42" in both. The k-th roster entry must be the k-th name, so when the roster is
            // missing or differs in length the names themselves are the keys.
            sides[i].keys.push_back(roster && roster.value().size() == sides[i].in.names.size()
                                        ? "id:" + std::to_string(roster.value()[k].pupilId)
                                        : sides[i].in.names[k]);
        }
    }
    const QString out = QDir(session.folder).filePath(QStringLiteral("comparacio"));
    // Succeeds when the folder already exists; if it cannot be made, writing the comparison fails
    // and reports it.
    QDir().mkpath(out);
    const compare::Comparison c = compare::compare(std::move(sides[0]), std::move(sides[1]));
    std::string why;
    if (!compare::writeComparison(c, out.toStdString(), &why)) {
        *error = QStringLiteral("No s'ha pogut escriure la comparació a %1.").arg(out);
        return std::nullopt;
    }
    return QDir(out).filePath(QStringLiteral("comparacio.html"));
}

// Builds one page for all the classes of a school year from figures already in the database,
// without opening the answers files.
std::optional<QString> Home::overview(const QString& year, QString* error) {
    if (!store_) {
        *error = error_;
        return std::nullopt;
    }
    const auto listed = store_->schoolYear(year);
    if (!listed) {
        *error = storeMessage(listed.error());
        return std::nullopt;
    }
    std::vector<compare::OverviewClass> classes;
    for (const auto& c : listed.value()) {
        compare::OverviewClass o{c.info.name.toStdString(), c.info.group.toStdString(), {}};
        for (const store::SessionInfo& s : c.sessions) {
            // The values are matched to the fields by position. Several neighbours are plain
            // numbers, so swapping two could compile and put figures under the wrong heading.
            o.sessions.push_back({s.startedUtc.left(10).toStdString(), s.respondents, s.rosterSize,
                                  s.cohesion, s.mutualFriendPairs, s.attention, s.imported});
        }
        classes.push_back(std::move(o));
    }
    // The folder sits beside the session folders under the same root. foundOnDisk() passes it by
    // because it holds no answers file.
    const QString folder = QDir(root_).filePath(QStringLiteral("resum-escola-%1").arg(year));
    QDir().mkpath(folder);
    QFile file(QDir(folder).filePath(QStringLiteral("resum-escola.html")));
    const std::string page = compare::schoolOverviewHtml(year.toStdString(), classes);
    // Truncating lets a new page replace a longer old one without leftovers. A short write, as on
    // a full disk, counts as failure too, not just an error return.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(page.data(), static_cast<qint64>(page.size())) !=
            static_cast<qint64>(page.size())) {
        *error =
            QStringLiteral("No es pot escriure %1: %2").arg(file.fileName(), file.errorString());
        return std::nullopt;
    }
    return file.fileName();
}

// On success returns how the chosen date compares with the default, so the caller can tell the
// teacher about an unusual one; an empty result means error has been filled.
std::optional<privacy::KeepDate> Home::setKeepUntil(const store::SessionInfo& session,
                                                    const QDate& until, QString* error) {
    if (!store_) {
        *error = error_;
        return std::nullopt;
    }
    const auto done = privacy::setKeepUntil(*store_, session, until);
    if (!done) {
        *error = storeMessage(done.error());
        return std::nullopt;
    }
    return done.value();
}

exporting::StoredExportResult Home::exportWithoutNames(const store::SessionInfo& session,
                                                       const QString& outDir,
                                                       const QString& keyPath) {
    // Opens the store on demand as importSession() does. If that fails, the error is built by hand
    // as a store error of the import stage, with the text from open() as its detail.
    if (!store_ && !open()) {
        exporting::StoredExportError e;
        e.stage = exporting::StoredExportError::Stage::Import;
        e.store.problem = Problem::CannotOpen;
        e.store.path = path_;
        e.store.detail = error_;
        return e;
    }
    // Names the session by its answers file and not by its database id.
    return exporting::exportFromStore(*store_, {session.answersPath, outDir, keyPath});
}

}  // namespace companys::teacher
