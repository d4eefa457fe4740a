// SPDX-License-Identifier: GPL-3.0-or-later
#include "teacher/ui/deletion_wording.h"

#include <QDir>
#include <QStringList>
#include <algorithm>
#include <cerrno>

#include "teacher/core/home.h"

namespace companys::teacher {

namespace {

// Turns the plans and results of deleting a session or a class into the Catalan texts the teacher
// reads. The two questions are built from a plan before it is carried out; the two outcomes need
// that same plan beside the result, since folder and class names come from the plan. The class
// texts reuse the session ones: sessionLines lists the files in both questions, and
// deletionOutcome explains a session that stayed inside the class's outcome. Nothing here deletes
// or keeps state, so the texts depend on the arguments alone.
constexpr int kShownFailures = 8;

// Singular for exactly one, plural for the rest, so 0 reads "0 fitxers".
QString files(int n) {
    return n == 1 ? QStringLiteral("1 fitxer") : QStringLiteral("%1 fitxers").arg(n);
}

// A file of the session by its role, as the teacher knows it.
QString role(const privacy::SessionFiles& f, const QString& path) {
    // The name is relative to the session's folder, to keep the lines short. The comparisons below
    // need the plan's path and the paths in f written the same way, because they match whole
    // strings.
    const QString name = QDir(f.folder).relativeFilePath(path);
    if (path == f.answers) return QStringLiteral("les respostes (%1)").arg(name);
    if (path == f.classCopy)
        return QStringLiteral("la llista de la classe tal com es va servir (%1)").arg(name);
    if (path == f.state) return QStringLiteral("l'estat de la sessió (%1)").arg(name);
    if (path == f.log) return QStringLiteral("el registre de la sessió (%1)").arg(name);
    if (path == f.kept)
        return QStringLiteral("els ordinadors triats per a qui va respondre des de dos (%1)")
            .arg(name);
    if (path == f.notTakingPart)
        return QStringLiteral("quants alumnes no hi van participar (%1)").arg(name);
    if (f.continued.contains(path))
        return QStringLiteral("les respostes continuades (%1)").arg(name);
    if (f.listCopies.contains(path))
        return QStringLiteral("la llista de la classe amb el seu nom (%1)").arg(name);
    // A file with no role of its own is still listed, under its bare name, so that the question
    // leaves no loose file unmentioned.
    return name;
}

// The session's folders of many files, each as one line with its count.
struct Bundle {
    QString path;
    QString what;  // "l'informe"
};

// The order here is the order in which sessionLines prints the bundles, after the loose files.
std::vector<Bundle> bundles(const privacy::SessionFiles& f) {
    return {{f.comparison, QStringLiteral("la comparació amb una altra sessió")},
            {f.groups, QStringLiteral("els grups de treball")},
            {f.report, QStringLiteral("l'informe")}};
}

// One line per file of the session, each bundled folder as one line.
QStringList sessionLines(const privacy::DeletionPlan& plan) {
    const privacy::SessionFiles& f = plan.files;
    const auto folders = bundles(f);
    // counts and present run parallel to folders: index b means the same bundle in the three
    // vectors.
    std::vector<int> counts(folders.size(), 0);
    std::vector<bool> present(folders.size(), false);
    QStringList lines;
    for (const privacy::DeletionItem& item : plan.items) {
        bool bundled = false;
        for (std::size_t b = 0; b < folders.size(); ++b) {
            // The folder's own item marks the bundle as present, without counting as a file. A
            // bundle whose folder is not among the items gets no line, while one that is there but
            // empty is shown with "0 fitxers".
            if (item.path == folders[b].path) {
                present[b] = true;
                bundled = true;
            } else if (item.path.startsWith(folders[b].path + QLatin1Char('/'))) {
                // The slash added to the prefix keeps a neighbour with a longer name out: for a
                // bundle at "s/a", the path "s/a/x" belongs to it and "s/ab/x" does not.
                // Subfolders are swallowed by the bundle but not counted, so the number is of
                // files at any depth.
                if (!item.folder) ++counts[b];
                bundled = true;
            }
        }
        // Folders outside the bundles get no line of their own; the files inside them do.
        if (bundled || item.folder) continue;
        lines << QStringLiteral("· %1").arg(role(f, item.path));
    }
    for (std::size_t b = 0; b < folders.size(); ++b) {
        if (!present[b]) continue;
        // The three values go in one arg call, which fills the places in a single pass. With
        // chained calls, a folder name containing something like "%2" would be taken as a place to
        // fill.
        lines << QStringLiteral("· %1 (%2, %3)")
                     .arg(folders[b].what, QDir(f.folder).relativeFilePath(folders[b].path),
                          files(counts[b]));
    }
    return lines;
}

// Maps the errno of a failed removal to a phrase that can follow the path in deletionOutcome.
// ENOTEMPTY and EEXIST share one because systems may report either for a folder that still has
// something in it. A code not named here is shown as its number, so it can still be looked up.
QString reason(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
            return QStringLiteral("no tens permís per esborrar-lo");
        case EBUSY:
            return QStringLiteral("algun programa l'està fent servir");
        case ENOTEMPTY:
        case EEXIST:
            return QStringLiteral("hi ha fitxers que no són de la sessió");
        case EROFS:
            return QStringLiteral("el disc és només de lectura");
        default:
            return QStringLiteral("error del sistema %1").arg(error);
    }
}

}  // namespace

// The count comes from the plan's fileCount while the lines come from sessionLines, so a bundle of
// many files is one line but adds its full number to the total.
QString deletionQuestion(const privacy::DeletionPlan& plan) {
    return QStringLiteral(
               "S'esborraran %1 de la sessió de la carpeta %2:\n%3\n"
               "La carpeta també s'esborrarà si no hi queda res més. "
               "Això no es pot desfer.")
        .arg(files(plan.fileCount()), QDir::toNativeSeparators(plan.files.folder),
             sessionLines(plan).join(QLatin1Char('\n')));
}

QString classDeletionQuestion(const privacy::ClassDeletionPlan& plan) {
    const int sessions = static_cast<int>(plan.sessions.size());
    QStringList parts;
    const QString pupils = plan.pupils == 1 ? QStringLiteral("1 alumne")
                                            : QStringLiteral("%1 alumnes").arg(plan.pupils);
    // The first paragraph is about the class itself and has one wording without sessions and
    // another with them. With one session it says "la seva sessió", with three "les seves 3
    // sessions".
    parts << (sessions == 0
                  ? QStringLiteral("S'esborrarà la classe %1 del curs %2: %3 de la llista i els "
                                   "seus codis per a les exportacions sense noms. No té cap "
                                   "sessió.")
                        .arg(plan.info.name, plan.info.schoolYear, pupils)
                  : QStringLiteral("S'esborrarà la classe %1 del curs %2: %3 de la llista i els "
                                   "seus codis per a les exportacions sense noms, i %4 amb totes "
                                   "les seves dades de la base de dades.")
                        .arg(plan.info.name, plan.info.schoolYear, pupils,
                             sessions == 1
                                 ? QStringLiteral("la seva sessió")
                                 : QStringLiteral("les seves %1 sessions").arg(sessions)));
    for (const privacy::DeletionPlan& p : plan.plans) {
        // A session without files gets no paragraph, but it is still counted in the first one,
        // because that number comes from plan.sessions and not from these plans.
        if (p.items.empty()) continue;
        parts << QStringLiteral("De la carpeta %1, %2:\n%3")
                     .arg(QDir::toNativeSeparators(p.files.folder), files(p.fileCount()),
                          sessionLines(p).join(QLatin1Char('\n')));
    }
    // More than the opening paragraph means that some folder was listed, and only then does the
    // sentence about folders make sense. It has to be worked out before the closing paragraph is
    // added, which would make the size at least 2.
    const bool folders = parts.size() > 1;
    parts << (folders ? QStringLiteral("Cada carpeta també s'esborrarà si no hi queda res més. "
                                       "Això no es pot desfer.")
                      : QStringLiteral("Això no es pot desfer."));
    return parts.join(QStringLiteral("\n\n"));
}

// InUse and Deleted return a sentence of their own; Incomplete leaves the switch and goes on to
// the list of failures. A folder that was kept still counts as a deleted session: the text just
// says why the folder is there.
QString deletionOutcome(const privacy::DeletionPlan& plan, const privacy::DeletionResult& result) {
    using privacy::DeletionOutcome;
    switch (result.outcome) {
        case DeletionOutcome::InUse:
            return QStringLiteral(
                "No s'ha esborrat res: la sessió encara està oberta (s'hi estan desant "
                "respostes). Acaba-la i torna-ho a provar.");
        case DeletionOutcome::Deleted:
            return result.folderKept ? QStringLiteral(
                                           "S'ha esborrat la sessió. La carpeta %1 es manté perquè "
                                           "hi ha altres fitxers que no són de la sessió.")
                                           .arg(QDir::toNativeSeparators(plan.files.folder))
                                     : QStringLiteral("S'ha esborrat la sessió.");
        case DeletionOutcome::Incomplete:
            break;
    }
    QStringList lines;
    // At most kShownFailures lines, so a folder full of refused files does not outgrow the message
    // box. With 11 failures, 8 are listed and the last line reads "i 3 més"; with exactly 8 there
    // is no such line.
    for (std::size_t i = 0; i < result.failures.size() && i < kShownFailures; ++i) {
        const privacy::DeletionFailure& failure = result.failures[i];
        lines << QStringLiteral("· %1: %2")
                     .arg(QDir::toNativeSeparators(failure.path), reason(failure.error));
    }
    if (result.failures.size() > kShownFailures)
        lines << QStringLiteral("i %1 més").arg(result.failures.size() - kShownFailures);
    return QStringLiteral("No s'ha pogut esborrar tot:\n%1").arg(lines.join(QLatin1Char('\n')));
}

QString classDeletionOutcome(const privacy::ClassDeletionPlan& plan,
                             const privacy::ClassDeletion& done) {
    // done.files[i] is the result of plan.plans[i]. The folder names in this function depend on
    // both lists keeping that order, and on done having no more entries than the plan.
    if (done.complete()) {
        QStringList lines{QStringLiteral("S'ha esborrat la classe %1.").arg(plan.info.name)};
        for (std::size_t i = 0; i < done.files.size(); ++i) {
            if (done.files[i].folderKept) {
                lines << QStringLiteral(
                             "La carpeta %1 es manté perquè hi ha altres fitxers que no són de "
                             "la sessió.")
                             .arg(QDir::toNativeSeparators(plan.plans[i].files.folder));
            }
        }
        return lines.join(QLatin1Char(' '));
    }
    // No file results together with a store error means that it stopped before any session was
    // tried, so the text can say that nothing was deleted and give the store's reason.
    if (done.files.empty() && done.rows) {
        return QStringLiteral("No s'ha esborrat res. %1").arg(storeMessage(*done.rows));
    }
    QStringList lines{
        QStringLiteral("No s'ha pogut esborrar tota la classe %1:").arg(plan.info.name)};
    for (std::size_t i = 0; i < done.files.size(); ++i) {
        // Sessions that did go are left out, so the list holds just what the teacher has to try
        // again. The text for each of the others is deletionOutcome's and may run over several
        // lines.
        if (done.files[i].outcome == privacy::DeletionOutcome::Deleted) continue;
        lines << QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(plan.plans[i].files.folder),
                                              deletionOutcome(plan.plans[i], done.files[i]));
    }
    // A store error can come on top of sessions that stayed, so it is added to the list and does
    // not replace it.
    if (done.rows) lines << storeMessage(*done.rows);
    lines << QStringLiteral(
        "La classe es manté amb les sessions que no s'han pogut esborrar: torna-ho a provar.");
    return lines.join(QLatin1Char('\n'));
}

}  // namespace companys::teacher
