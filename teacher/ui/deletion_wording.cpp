// SPDX-License-Identifier: GPL-3.0-or-later
#include "teacher/ui/deletion_wording.h"

#include <QDir>
#include <QStringList>
#include <algorithm>
#include <cerrno>

namespace companys::teacher {

namespace {

constexpr int kShownFailures = 8;

QString files(int n) {
    return n == 1 ? QStringLiteral("1 fitxer") : QStringLiteral("%1 fitxers").arg(n);
}

// A file of the session by its role, as the teacher knows it.
QString role(const privacy::SessionFiles& f, const QString& path) {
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
    return name;
}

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

QString deletionQuestion(const privacy::DeletionPlan& plan) {
    const privacy::SessionFiles& f = plan.files;
    QStringList lines;
    int reportFiles = 0;
    const QString reportInside = f.report + QLatin1Char('/');
    for (const privacy::DeletionItem& item : plan.items) {
        if (item.path.startsWith(reportInside)) {
            if (!item.folder) ++reportFiles;
            continue;
        }
        if (item.folder) continue;
        lines << QStringLiteral("· %1").arg(role(f, item.path));
    }
    if (std::any_of(plan.items.begin(), plan.items.end(),
                    [&](const privacy::DeletionItem& i) { return i.path == f.report; })) {
        lines << QStringLiteral("· l'informe (%1, %2)")
                     .arg(QDir(f.folder).relativeFilePath(f.report), files(reportFiles));
    }
    return QStringLiteral(
               "S'esborraran %1 de la sessió de la carpeta %2:\n%3\n"
               "La carpeta també s'esborrarà si no hi queda res més. "
               "Això no es pot desfer.")
        .arg(files(plan.fileCount()), QDir::toNativeSeparators(f.folder),
             lines.join(QLatin1Char('\n')));
}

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
    for (std::size_t i = 0; i < result.failures.size() && i < kShownFailures; ++i) {
        const privacy::DeletionFailure& failure = result.failures[i];
        lines << QStringLiteral("· %1: %2")
                     .arg(QDir::toNativeSeparators(failure.path), reason(failure.error));
    }
    if (result.failures.size() > kShownFailures)
        lines << QStringLiteral("i %1 més").arg(result.failures.size() - kShownFailures);
    return QStringLiteral("No s'ha pogut esborrar tot:\n%1").arg(lines.join(QLatin1Char('\n')));
}

}  // namespace companys::teacher
