// SPDX-License-Identifier: GPL-3.0-or-later
#include "teacher/ui/wording.h"

#include <cerrno>

#include "common/facts/port.h"
#include "teacher/core/home.h"

namespace companys::teacher {

namespace {

using server::Moved;
using server::Notice;
using server::NoticeKind;

// Turns server notices, log events, report summaries, export results and keep-date decisions into
// Catalan text for the teacher. The functions hold no changing state and show nothing themselves:
// they pick a template by kind, fill it from the struct's fields and return a string. catalanLog
// passes a notice carried by an event on to catalan, and both take errno wording from
// systemErrorCatalan. Small helpers supply fragments that agree in number, so a fragment's
// capitals, leading space and final stop have to suit the template it lands in.
constexpr int kFirstUnprivilegedPort = 1024;
// A whole sentence with its own capital and full stop, so templates place it last, after a full
// stop of their own.
const QString kOtherFolder = QStringLiteral("Tria una altra carpeta de respostes.");
// Closes the two notices where answers go on being written after their file was disturbed.
// AnswersLost leaves it out, since there the teacher is told to begin a new session instead.
const QString kHandsOff =
    QStringLiteral("No toquis els fitxers de la carpeta de respostes mentre dura la sessió.");

// Gives a predicate that starts with its verb, to follow a path: "/x/answers és una carpeta, i no
// s'hi poden desar les respostes". Changing it to a bare noun would break that sentence.
QString fileType(server::FileType type) {
    switch (type) {
        case server::FileType::Folder:
            return QStringLiteral("és una carpeta");
        case server::FileType::Pipe:
            return QStringLiteral("és una canonada (FIFO)");
        case server::FileType::Device:
            return QStringLiteral("és un dispositiu");
        case server::FileType::Socket:
            return QStringLiteral("és un sòcol");
        // Other leaves the switch for the general wording below. Without a default label, a
        // compiler that checks enum switches can point out an enumerator added later.
        case server::FileType::Other:
            break;
    }
    return QStringLiteral("no és un fitxer normal");
}

// Shared frame for failures that differ only in the operation. The argument doing is an infinitive
// that fits after "No es pot", such as "obrir" or "desar al disc". With ENOSPC and "obrir" the
// reason reads "el disc és ple". The four strings go in through one arg call, which substitutes in
// a single pass, so a path that contains "%2" is not taken for a placeholder.
QString fileTrouble(const QString& doing, const Notice& n) {
    return QStringLiteral("No es pot %1 el fitxer de respostes %2: %3. %4")
        .arg(doing, n.path, systemErrorCatalan(n.osError), kOtherFolder);
}

// Used alone for LastSessionCrashed and also appended to the torn row notice, so its wording has
// to make sense in both places.
const QString kCrashed = QStringLiteral(
    "La sessió anterior es va tancar de cop: digues als alumnes que tornin a obrir el programa.");

// Gives the reason the file was left torn, as a fragment opening with "per" or "perquè" to follow
// "quedat" or "tallada". An empty lastFailure means no write failure was recorded, and the text
// then blames an unexpected stop.
QString crashCause(const Notice& n) {
    return n.lastFailure.isEmpty()
               ? QStringLiteral("per una aturada inesperada")
               : QStringLiteral("perquè la sessió anterior no hi va poder escriure");
}

// Gives the predicate that follows the answers file's path in the three moved-file notices. It has
// no capital and no full stop, because the callers carry on the sentence after it.
QString whatHappened(const Notice& n) {
    QString what;
    switch (n.moved) {
        case Moved::Deleted:
            what = QStringLiteral("s'ha esborrat");
            break;
        case Moved::Renamed:
            what = QStringLiteral("ha canviat de nom (ara és %1)").arg(n.renamedTo);
            break;
        case Moved::Truncated:
            what = QStringLiteral("s'ha escurçat (en queden %1 bytes dels %2 escrits)")
                       .arg(n.line)
                       .arg(n.count);
            break;
        case Moved::Changed:
            what = QStringLiteral("l'ha modificat un altre programa");
            break;
    }
    // Independent of the kind of move: a deleted or renamed file may have had another put in its
    // place, and the clause is then added to whichever text was chosen above.
    if (n.anotherThere) what += QStringLiteral(" i ara hi ha un altre fitxer al seu lloc");
    return what;
}

// The session continued left pupils out: marking the same ones again serves its list.
QString leftOutHint(const Notice& n) {
    // Zero or less yields an empty string, so callers append the result without testing it. The
    // other texts begin with a space because they follow a sentence that already ended in a full
    // stop.
    if (n.notTakingPart <= 0) return {};
    return n.notTakingPart == 1
               ? QStringLiteral(
                     " Aquesta sessió deixava fora 1 alumne de la classe: torna'l a marcar "
                     "«no participa».")
               : QStringLiteral(
                     " Aquesta sessió deixava fora %1 alumnes de la classe: torna'ls a marcar "
                     "«no participa».")
                     .arg(n.notTakingPart);
}

// Counts answers in the teacher's words. Zero takes the plural, "0 respostes". The parameter is 64
// bits wide and unsigned, which is why callers holding other integer types cast first. Texts about
// lines of the file say "fila" and do not use this helper.
QString rows(std::uint64_t n) {
    return n == 1 ? QStringLiteral("1 resposta") : QStringLiteral("%1 respostes").arg(n);
}

QString pupils(int n) {
    return n == 1 ? QStringLiteral("1 alumne") : QStringLiteral("%1 alumnes").arg(n);
}

}  // namespace

// The first number is the whole class, with marked pupils still included: 25 and 2 give "25
// alumnes, en aquest ordre. 2 no hi participen...". The second sentence changes role with marked:
// at 0 it explains how to mark somebody, and otherwise it tells what the marks will do.
QString participationCatalan(int classSize, int marked) {
    QString text = QStringLiteral("%1, en aquest ordre.").arg(pupils(classSize));
    if (marked == 0) {
        return text + QStringLiteral(
                          " Si algun no participa en aquesta sessió, marca'l: clica'n la "
                          "casella, o prem l'espai.");
    }
    return text + (marked == 1
                       ? QStringLiteral(" 1 no hi participa: no sortirà a la llista dels companys "
                                        "ni podrà respondre.")
                       : QStringLiteral(" %1 no hi participen: no sortiran a la llista dels "
                                        "companys ni podran respondre.")
                             .arg(marked));
}

// Returns an empty string when there was no refusal, so the result can also tell a caller whether
// there is something to show. What refusalPath and refusalCount refer to depends on the refusal,
// and some cases use the path alone.
QString reportRefusalCatalan(const server::ReportSummary& s) {
    using server::ReportRefusal;
    const QString& path = s.refusalPath;
    switch (s.refusal) {
        case ReportRefusal::None:
            break;
        case ReportRefusal::NoClassCopy:
            return QStringLiteral(
                       "No hi ha la còpia de la llista de la classe al costat de les "
                       "respostes (%1): torna-la a la carpeta de la sessió, o obre la "
                       "sessió des de «Les meves classes» perquè la llista hi torni.")
                .arg(path);
        // refusalCount is the number of unreadable lines here. In the next case it is the number
        // of lines that differ from the session's list, and in RowsNameOthers the number of answer
        // rows that name other pupils.
        case ReportRefusal::ClassListRefused:
            return QStringLiteral(
                       "La llista de la classe %1 té %2: corregeix-la i torna a fer "
                       "l'informe.")
                .arg(path,
                     s.refusalCount == 1
                         ? QStringLiteral("1 línia que no es pot llegir")
                         : QStringLiteral("%1 línies que no es poden llegir").arg(s.refusalCount));
        case ReportRefusal::ClassDiffersFromCopy:
            return QStringLiteral(
                       "La llista de la classe %1 no és la que es va fer servir en aquesta "
                       "sessió (%2): fes l'informe amb la llista de la sessió.")
                .arg(path, s.refusalCount == 1
                               ? QStringLiteral("1 línia diferent")
                               : QStringLiteral("%1 línies diferents").arg(s.refusalCount));
        case ReportRefusal::AnswersRefused:
            return QStringLiteral(
                       "El fitxer %1 no es pot llegir com a fitxer de respostes: "
                       "comprova que és el de la sessió i que no s'ha editat.")
                .arg(path);
        case ReportRefusal::RowsNameOthers:
            return QStringLiteral(
                       "El fitxer de respostes %1 anomena alumnes d'una altra llista (%2): "
                       "obre-hi la sessió amb la llista de la classe que es va fer servir.")
                .arg(path, s.refusalCount == 1 ? QStringLiteral("1 fila")
                                               : QStringLiteral("%1 files").arg(s.refusalCount));
        case ReportRefusal::FolderNotMade:
            return QStringLiteral(
                       "No s'ha pogut crear la carpeta de l'informe %1: comprova que hi "
                       "pots escriure i que el disc no és ple.")
                .arg(path);
    }
    return {};
}

// Builds one long sentence and then extra lines. The opening clause gives folder, pupils and
// answers; each condition that holds adds a clause starting with "; "; the full stop comes after
// the last of them. With 24 pupils, 310 answers and 2 silent it ends "24 alumnes i 310 respostes;
// 2 alumnes no han respost res." The refusal field is not looked at, so callers must deal with a
// refused report before using this.
QString reportCatalan(const server::ReportSummary& s) {
    QString text =
        QStringLiteral("Informe fet a %1: %2 i %3")
            .arg(s.outDir, pupils(s.pupils), rows(static_cast<std::uint64_t>(s.answers)));
    // Counts are tested for being above zero, so an ordinary report stays short and no clause says
    // "0 alumnes".
    if (s.silent > 0) {
        text += s.silent == 1 ? QStringLiteral("; 1 alumne no ha respost res")
                              : QStringLiteral("; %1 alumnes no han respost res").arg(s.silent);
    }
    if (s.notTakingPart > 0) {
        text += s.notTakingPart == 1
                    ? QStringLiteral("; 1 alumne de la classe no hi ha participat")
                    : QStringLiteral("; %1 alumnes de la classe no hi han participat")
                          .arg(s.notTakingPart);
    }
    // These rows came from computers where no name had been chosen. They get a clause of their
    // own, apart from the doubtful rows below, because the reason for leaving them out is
    // different.
    if (s.namelessRows > 0) {
        text += QStringLiteral("; no s'hi compten %1 d'ordinadors que no havien triat cap nom")
                    .arg(rows(static_cast<std::uint64_t>(s.namelessRows)));
    }
    if (s.rowsSkipped > 0) {
        text +=
            s.rowsSkipped == 1
                ? QStringLiteral("; s'ha deixat fora 1 fila dubtosa del fitxer de respostes")
                : QStringLiteral("; s'han deixat fora %1 files dubtoses del fitxer de respostes")
                      .arg(s.rowsSkipped);
    }
    // The two size limits are separate flags, so a report may lose the per-question tables, the
    // drawings or both. Each text names the file that still holds the complete choices, and those
    // names must follow the report's real file names.
    if (s.matricesLeftOut) {
        text += QStringLiteral(
            "; la classe és massa gran per a les taules per pregunta (question-NN.csv): "
            "informe.xlsx té totes les tries");
    }
    if (s.drawingsLeftOut) {
        text += QStringLiteral(
            "; la classe és massa gran per dibuixar-ne els sociogrames: sociograms.graphml té "
            "totes les tries");
    }
    // Counts drawings that were tried and failed, unlike drawingsLeftOut, which says they were
    // skipped because of the size of the class.
    if (s.failedDrawings > 0) {
        text +=
            s.failedDrawings == 1
                ? QStringLiteral("; 1 sociograma no s'ha pogut dibuixar")
                : QStringLiteral("; %1 sociogrames no s'han pogut dibuixar").arg(s.failedDrawings);
    }
    // Ends the sentence of clauses. A new "; " clause has to be added above this line, since what
    // follows starts on lines of its own.
    text += QLatin1Char('.');
    // One line per pupil who answered from several computers, each opened by a newline. No newline
    // is left at the end, and with an empty list the text stays on one line.
    for (const server::TwoComputers& two : s.twoComputers) {
        text += QStringLiteral("\n%1 ha respost des de %2 ordinadors (%3): ")
                    .arg(two.name)
                    .arg(two.computers.size())
                    .arg(two.computers.join(QStringLiteral(", ")));
        // States which answers count. With no computer kept, the latest answer for each box wins
        // wherever it came from. With one kept, only its answers count, and rowsLeftOut tells how
        // many were set aside: 4 gives "4 respostes de l'altre ordinador no". rowsLeftOut is read
        // only in that second case.
        text += two.kept.isEmpty()
                    ? QStringLiteral(
                          "s'hi compta la darrera resposta de cada casella, vingui "
                          "d'on vingui.")
                    : QStringLiteral(
                          "s'hi compten només les respostes de %1 (%2 de l'altre "
                          "ordinador no).")
                          .arg(two.kept, rows(static_cast<std::uint64_t>(two.rowsLeftOut)));
    }
    return text;
}

// Returns a lower-case fragment without a full stop, because callers put it after a colon or
// inside brackets. It takes an errno value and serves both file errors and network ones, such as a
// lost connection.
QString systemErrorCatalan(int error) {
    switch (error) {
        case ENOSPC:
            return QStringLiteral("el disc és ple");
        case EDQUOT:
            return QStringLiteral("s'ha acabat l'espai que et correspon al disc");
        case EFBIG:
            return QStringLiteral("el fitxer ha arribat a la mida màxima permesa");
        // EACCES and EPERM are different errno values that mean the same to a teacher: the
        // operation is not permitted. The other paired labels below are merged for the same
        // reason.
        case EACCES:
        case EPERM:
            return QStringLiteral("no hi tens permís");
        case EROFS:
            return QStringLiteral("el disc només es pot llegir");
        // The text speaks of a folder whatever path was missing, so a caller that could meet
        // ENOENT for something else needs wording of its own.
        case ENOENT:
            return QStringLiteral("la carpeta no existeix");
        case EIO:
            return QStringLiteral("el disc ha fallat");
        case EMFILE:
        case ENFILE:
            return QStringLiteral("el sistema no deixa obrir més fitxers");
        case ENOMEM:
        case ENOBUFS:
            return QStringLiteral("el sistema no té prou memòria");
        case ETIMEDOUT:
            return QStringLiteral("l'altre ordinador ha deixat de respondre");
        case EHOSTUNREACH:
        case ENETUNREACH:
            return QStringLiteral("no s'arriba a l'altre ordinador per la xarxa");
        // An unlisted error still gives the teacher a number to pass on, so this function never
        // returns an empty string.
        default:
            return QStringLiteral("error del sistema número %1").arg(error);
    }
}

// Chooses the text for a notice. Which fields count depends on the kind: line, count, text, other
// and renamedTo are reused with different meanings, so check the case here before filling them for
// a new kind. A kind that reaches no return gives an empty string at the end.
QString catalan(const Notice& n) {
    switch (n.kind) {
        case NoticeKind::ClassListRefused:
            return QStringLiteral(
                       "La llista %1 no es pot fer servir: %2 línies no són correctes. Corregeix-"
                       "les al fitxer i torna'l a obrir.")
                .arg(n.path)
                .arg(n.classErrors.size());
        // Joins the path and fileType's predicate directly, which is why fileType has to begin
        // with a verb.
        case NoticeKind::AnswersNotPlainFile:
            return QStringLiteral("%1 %2, i no s'hi poden desar les respostes. %3")
                .arg(n.path, fileType(n.fileType), kOtherFolder);
        case NoticeKind::AnswersCannotOpen:
            return fileTrouble(QStringLiteral("obrir"), n);
        case NoticeKind::AnswersLocked:
            return QStringLiteral(
                       "Una altra sessió (una altra finestra de companys-teacher, o "
                       "companys-server) ja "
                       "escriu al fitxer de respostes %1. Tanca-la, o tria una altra carpeta "
                       "de respostes.")
                .arg(n.path);
        case NoticeKind::AnswersCannotLock:
            return fileTrouble(QStringLiteral("reservar"), n);
        case NoticeKind::AnswersCannotRead:
            return fileTrouble(QStringLiteral("llegir"), n);
        // n.text is the beginning of the file, quoted so that the teacher can recognise what was
        // opened by mistake.
        case NoticeKind::AnswersForeign:
            return QStringLiteral("%1 no és un fitxer de respostes (comença amb «%2»). %3")
                .arg(n.path, n.text, kOtherFolder);
        case NoticeKind::AnswersCrOnlyLineEnds:
            return QStringLiteral(
                       "Les línies del fitxer de respostes %1 acaben només amb CR (com desaven "
                       "el text els Mac antics) i no es poden separar. Desa'l amb finals de "
                       "línia LF o CRLF, o tria una altra carpeta de respostes.")
                .arg(n.path);
        case NoticeKind::AnswersUnendedQuote:
            return QStringLiteral(
                       "El fitxer de respostes %1 està malmès a partir de la fila %2 (unes "
                       "cometes que no es tanquen). %3")
                .arg(n.path)
                .arg(n.line)
                .arg(kOtherFolder);
        // The verb changes with the noun ("1 fila que anomena", "3 files que anomenen"), so the
        // whole phrase is swapped and not just the number. leftOutHint is added because a list may
        // seem different merely for lacking the same "no participa" marks.
        case NoticeKind::AnswersOtherNames:
            return QStringLiteral(
                       "El fitxer de respostes %1 ja té %2 els alumnes d'una altra manera que "
                       "aquesta llista: no és la llista amb què es van donar. Obre la llista "
                       "d'aquella sessió, o tria una altra carpeta de respostes.")
                       .arg(n.path, n.count == 1
                                        ? QStringLiteral("1 fila que anomena")
                                        : QStringLiteral("%1 files que anomenen").arg(n.count)) +
                   leftOutHint(n);
        case NoticeKind::AnswersCannotRepair:
            return fileTrouble(QStringLiteral("reparar"), n);
        case NoticeKind::AnswersCannotAppend:
            return fileTrouble(QStringLiteral("continuar"), n);
        case NoticeKind::AnswersCannotWrite:
            return fileTrouble(QStringLiteral("escriure"), n);
        case NoticeKind::AnswersCannotSync:
            return fileTrouble(QStringLiteral("desar al disc"), n);
        // n.line is a pupil's position in the list, the first at which the two lists differ.
        // n.text is the name in the copy kept with the answers and n.other the name in the list
        // now open; swapping them would reverse "allà" and "aquí" and send the teacher to the
        // wrong list.
        case NoticeKind::ClassCopyDiffers:
            return QStringLiteral(
                       "La carpeta de respostes ja té la llista amb què es van donar les "
                       "respostes (%1), i és diferent d'aquesta a partir de l'alumne %2 («%3» "
                       "allà, «%4» aquí). Obre aquella llista, o tria una altra carpeta de "
                       "respostes.")
                       .arg(n.path)
                       .arg(n.line)
                       .arg(n.text, n.other) +
                   leftOutHint(n);
        case NoticeKind::ClassCopyCannotWrite:
            return QStringLiteral(
                       "No es pot desar la còpia de la llista a %1. Tria una altra carpeta de "
                       "respostes on puguis escriure.")
                .arg(n.path);
        case NoticeKind::NotInClass:
            // Marks are made on the list itself: a name it lacks is a list changed since.
            return QStringLiteral(
                "Algun dels alumnes marcats «no participa» ja no és a la llista de la classe. "
                "Torna a obrir la llista i marca'ls-hi.");
        case NoticeKind::NobodyTakesPart:
            return QStringLiteral(
                "Has marcat tots els alumnes com a «no participa»: no quedaria ningú per "
                "respondre. Desmarca els que sí que hi participen.");
        case NoticeKind::NotTakingPartCannotKeep:
            return QStringLiteral(
                       "No es pot desar a %1 quants alumnes no hi participen. Tria una altra "
                       "carpeta de respostes on puguis escriure.")
                .arg(n.path);
        // count is the number of bytes cut off. The advice to have pupils reopen their program is
        // added only when lastFailure is empty, that is, when the cause given is an unexpected
        // stop. After a recorded write failure the last placeholder is filled with nothing, so no
        // stray space remains.
        case NoticeKind::TornRowCut:
            return QStringLiteral(
                       "S'ha tret del fitxer de respostes una darrera resposta tallada (%1 "
                       "bytes), que hi havia quedat %2. Les altres respostes hi són senceres.%3")
                .arg(n.count)
                .arg(crashCause(n),
                     n.lastFailure.isEmpty() ? QLatin1Char(' ') + kCrashed : QString());
        case NoticeKind::TornHeaderRewritten:
            return QStringLiteral(
                       "S'ha refet la capçalera del fitxer de respostes, que havia quedat "
                       "tallada %1.")
                .arg(crashCause(n));
        case NoticeKind::LastSessionCrashed:
            return kCrashed;
        // The counterpart of LastSessionCrashed: the session stopped over a write failure, so the
        // text reassures about the stored answers and does not ask the pupils to reopen anything.
        case NoticeKind::LastSessionFailed:
            return QStringLiteral(
                "La sessió anterior es va aturar perquè no podia escriure les respostes; totes "
                "les respostes del fitxer són senceres.");
        // The answers file was disturbed but writing goes on in the file named by n.other. The
        // variable after says what became of the earlier answers, and it may stay empty.
        case NoticeKind::AnswersMoved: {
            QString after;
            if (n.moved == Moved::Renamed) {
                // count is read as a number of answers only when the file was deleted: 12 gives ",
                // amb les 12 respostes que ja hi havia". With 0 there is nothing to add. For a
                // truncated file the same field holds bytes, so it must not be used as answers
                // there.
                after = QStringLiteral("; les d'abans són al fitxer reanomenat");
            } else if (n.moved == Moved::Deleted && n.count > 0) {
                after = n.count == 1
                            ? QStringLiteral(", amb 1 resposta que ja hi havia")
                            : QStringLiteral(", amb les %1 que ja hi havia").arg(rows(n.count));
            } else if (n.moved != Moved::Deleted) {
                // Reached for Truncated and Changed. A deletion with a count of 0 also gets this
                // far, and the test keeps it from claiming that an old file is still there.
                after = QStringLiteral("; el fitxer antic es deixa tal com és");
            }
            return QStringLiteral(
                       "ATENCIÓ: el fitxer de respostes %1 %2 mentre s'hi escrivia. Les "
                       "respostes continuen a %3%4. %5")
                .arg(n.path, whatHappened(n), n.other, after, kHandsOff);
        }
        // Two paths beside the original matter here: n.other is where a new file could not be
        // made, and n.renamedTo is where the answers go on being written. After a rename,
        // whatHappened shows renamedTo as well, so the same name appears twice.
        case NoticeKind::AnswersMovedKeptThere:
            return QStringLiteral(
                       "ATENCIÓ: el fitxer de respostes %1 %2, i no se'n pot fer un de nou a %3 "
                       "(%4); les respostes continuen a %5. %6")
                .arg(n.path, whatHappened(n), n.other, systemErrorCatalan(n.osError), n.renamedTo,
                     kHandsOff);
        // Nowhere is left to write, so the advice is to free space and start again. This text and
        // the WriteFailed one begin in lower case, ready to follow a lead-in; shown alone they
        // would look cut.
        case NoticeKind::AnswersLost:
            return QStringLiteral(
                       "el fitxer de respostes %1 %2, i no se'n pot fer un de nou a %3 (%4). "
                       "Fes lloc al disc i comença una sessió nova amb la mateixa carpeta.")
                .arg(n.path, whatHappened(n), n.other, systemErrorCatalan(n.osError));
        // Writing to the file and flushing it to disk fail at different steps, but the teacher has
        // to do the same in both cases. Only the verb phrase varies, picked by testing the kind
        // again.
        case NoticeKind::WriteFailed:
        case NoticeKind::SyncFailed:
            return QStringLiteral(
                       "no es pot %1 (%2). Fes lloc al disc i comença una sessió nova amb la "
                       "mateixa carpeta: les respostes hi continuaran.")
                .arg(n.kind == NoticeKind::WriteFailed
                         ? QStringLiteral("escriure al fitxer de respostes")
                         : QStringLiteral("desar al disc el fitxer de respostes"),
                     systemErrorCatalan(n.osError));
        case NoticeKind::FolderNotCreated:
            return QStringLiteral(
                       "No es pot crear la carpeta %1. Tria-ne una altra on puguis escriure.")
                .arg(n.path);
        // The reason given by listenError decides the advice: another port, another address
        // choice, or both left open. The inner switch has its own fallback, so the branches either
        // return there or reach the general text after it.
        case NoticeKind::CannotListen:
            switch (n.listenError) {
                case server::ListenError::AddressInUse:
                    return QStringLiteral(
                               "El port %1 ja el fa servir un altre programa d'aquest ordinador "
                               "(potser una altra finestra de companys-teacher o companys-server "
                               "que "
                               "encara és obert). Tanca'l, o tria un altre port i digues-lo "
                               "als alumnes.")
                        .arg(n.port);
                // Concerns the address and not the port, so the advice is to choose one of the two
                // radio button options in the set-up. Their names are quoted and must match the
                // labels the window shows.
                case server::ListenError::AddressNotAvailable:
                    return QStringLiteral(
                               "Aquest ordinador no té l'adreça %1, i no s'hi pot escoltar. "
                               "Tria «Només aquest ordinador» o «La xarxa de l'aula».")
                        .arg(n.address);
                // A refusal below port 1024 has a known cause, so the text explains it and
                // proposes the default port: port 80 takes this branch. Port 1024 itself does not,
                // because the comparison is strict, and gets the general advice to try another.
                case server::ListenError::Access:
                    if (n.port < kFirstUnprivilegedPort) {
                        return QStringLiteral(
                                   "Els ports per sota de %1 només els pot fer servir "
                                   "l'administrador. Tria'n un de més alt, per exemple %2.")
                            .arg(kFirstUnprivilegedPort)
                            .arg(facts::kDefaultPort);
                    }
                    return QStringLiteral(
                               "El sistema no deixa escoltar al port %1. Tria un altre port.")
                        .arg(n.port);
                // This break leaves the inner switch only. Control goes on to the general text
                // just below, still inside CannotListen, and that return keeps it from running
                // into the next case.
                case server::ListenError::Other:
                    break;
            }
            return QStringLiteral("No es pot escoltar a %1, port %2. Prova un altre port.")
                .arg(n.address)
                .arg(n.port);
        case NoticeKind::TooFewDescriptors:
            return QStringLiteral(
                       "El sistema no deixa obrir prou fitxers (%1) per connectar-hi cap alumne. "
                       "Tanca la finestra i torna-la a obrir des de l'escriptori.")
                .arg(n.count);
        // pupilName is the pupil the computer now claims to be, and otherPupilName the one it
        // answered as before. If the two were exchanged, the notice would accuse the computer of
        // the opposite switch.
        case NoticeKind::SeatForging:
            return QStringLiteral(
                       "L'ordinador %1 ha enviat respostes com a %2 després d'haver respost com "
                       "a %3. El programa dels alumnes no ho pot fer: aquestes respostes no es "
                       "desen. Mira qui hi ha en aquell ordinador.")
                .arg(n.peer, n.pupilName, n.otherPupilName);
    }
    return {};
}

namespace {

using server::LogEvent;
using server::LogKind;

// The plain noun, for limits and for the number of computers a message reached. connectedNow is
// separate because its adjective has to agree in number too.
QString computers(int n) {
    return n == 1 ? QStringLiteral("1 ordinador") : QStringLiteral("%1 ordinadors").arg(n);
}

QString connectedNow(int n) {
    return n == 1 ? QStringLiteral("1 ordinador connectat")
                  : QStringLiteral("%1 ordinadors connectats").arg(n);
}

// Unlike the helpers above, this is the capitalised opening of a sentence with its verb, since
// "S'ha rebutjat" and "S'han rebutjat" also change with the number. It has to stand first in a
// template.
QString connections(std::uint64_t n) {
    return n == 1 ? QStringLiteral("S'ha rebutjat 1 connexió")
                  : QStringLiteral("S'han rebutjat %1 connexions").arg(n);
}

// Pupil number 0 stands for a computer where no name has been chosen, and pupilName is not read
// then. Other numbers are shown with the name.
QString pupilLabel(const LogEvent& e) {
    if (e.pupil == 0) return QStringLiteral("sense nom triat");
    return QStringLiteral("alumne %1 %2").arg(e.pupil).arg(e.pupilName);
}

// Turns nanoseconds into milliseconds with one decimal and a decimal comma: 12345678 ns is
// 12.345678 ms, shown as "12,3". QString::number writes a point whatever the locale, so replacing
// that one character is enough. Anything under 0.05 ms shows as "0,0".
QString milliseconds(qint64 ns) {
    return QString::number(static_cast<double>(ns) / 1e6, 'f', 1)
        .replace(QLatin1Char('.'), QLatin1Char(','));
}

}  // namespace

// Chooses the line for a log event. As in a notice, fields are reused: limit is a retry delay in
// CannotAccept, a cap on connections, the class size in OutOfRange, answers per second in
// AnswersReplaced and a number of characters in MessageSent; count may be connections, bytes,
// pieces or answers.
QString catalanLog(const LogEvent& e) {
    switch (e.kind) {
        case LogKind::ConnectionAborted:
            return QStringLiteral("Una connexió s'ha tallat abans de poder-la atendre.");
        case LogKind::CannotAccept:
            return QStringLiteral(
                       "No es poden acceptar connexions noves: %1 (%2); es torna a provar cada "
                       "%3 ms.")
                .arg(systemErrorCatalan(e.osError), connectedNow(e.seats))
                .arg(e.limit);
        case LogKind::AcceptingAgain:
            return QStringLiteral("Es tornen a acceptar connexions noves.");
        case LogKind::ResetBeforeTaken:
            return QStringLiteral("L'ordinador %1 ha tallat la connexió abans de poder-la atendre.")
                .arg(e.peer);
        // The number shown as connected is the limit itself, because this refusal happens when the
        // places are full; e.seats is not used.
        case LogKind::RefusedSeatCap:
            return QStringLiteral("%1: ja hi ha %2, el màxim per a aquesta classe.")
                .arg(connections(e.count), connectedNow(e.limit));
        case LogKind::RefusedAddressCap:
            return QStringLiteral(
                       "%1 de %2 (i de qualsevol altra adreça que passi del límit): com a màxim "
                       "%3 per adreça.")
                .arg(connections(e.count), e.address, computers(e.limit));
        case LogKind::Connected:
            return QStringLiteral("L'ordinador %1 s'ha connectat (%2).")
                .arg(e.peer, connectedNow(e.seats));
        // More than one value can be out of range in one answer, so the wrong ones are gathered
        // and joined with commas. Pupil 40 and box 99 in a class of 25 give "alumne 40, casella
        // 99; la classe té 25 alumnes". A wrong choice is named without its value.
        case LogKind::OutOfRange: {
            QStringList wrong;
            if (e.pupilOutOfRange) wrong << QStringLiteral("alumne %1").arg(e.pupil);
            if (e.boxOutOfRange) wrong << QStringLiteral("casella %1").arg(e.box);
            if (e.choiceOutOfRange) wrong << QStringLiteral("tria");
            return QStringLiteral(
                       "L'ordinador %1 ha enviat una resposta fora de límits (%2; la classe té "
                       "%3 alumnes), que no es desa.")
                .arg(e.peer, wrong.join(QStringLiteral(", ")))
                .arg(e.limit);
        }
        // The received text goes in with the last arg call. An earlier place would let a "%4"
        // inside those bytes be taken for a placeholder by the calls after it. The dots appear
        // only when the excerpt was cut.
        case LogKind::Malformed:
            return QStringLiteral(
                       "L'ordinador %1 ha enviat %2 bytes que no són cap missatge: «%3»%4. No es "
                       "tenen en compte.")
                .arg(e.peer)
                .arg(e.count)
                .arg(e.text, e.cut ? QStringLiteral("...") : QString());
        case LogKind::JunkClosed:
            return QStringLiteral(
                       "S'ha tancat la connexió de l'ordinador %1: %2 bytes sense cap missatge "
                       "vàlid.")
                .arg(e.peer)
                .arg(e.count);
        case LogKind::JunkUnsaid:
            return QStringLiteral(
                       "L'ordinador %1 ha enviat %2 trossos més que no són cap resposta possible "
                       "(no es detallen un per un).")
                .arg(e.peer)
                .arg(e.count);
        // Two different numbers: limit is the rate per second and count is how many answers gave
        // way to a later one for the same box. Those were superseded, not lost, and the closing
        // words say so.
        case LogKind::AnswersReplaced:
            return QStringLiteral(
                       "L'ordinador %1 envia respostes més de pressa que %2 per segon; "
                       "substituïdes per una de posterior a la mateixa casella: %3 (es desa la "
                       "darrera de cada casella).")
                .arg(e.peer)
                .arg(e.limit)
                .arg(e.count);
        // Without a chosen name there is no number or name to print, so pupil 0 gets a sentence of
        // its own instead of "alumne 0".
        case LogKind::Answer:
            if (e.pupil == 0) {
                return QStringLiteral(
                           "L'ordinador %1 ha respost sense haver triat cap nom: casella %2 "
                           "(pregunta %3).")
                    .arg(e.peer)
                    .arg(e.box)
                    .arg(e.question);
            }
            return QStringLiteral(
                       "L'ordinador %1 ha respost com a alumne %2 %3: casella %4 "
                       "(pregunta %5).")
                .arg(e.peer)
                .arg(e.pupil)
                .arg(e.pupilName)
                .arg(e.box)
                .arg(e.question);
        // The list is copied because the event is const and an item may be added. count is how
        // many further computers are not listed: others B and C with a count of 2 read "A i B, C,
        // 2 més", where A is e.peer.
        case LogKind::SharedPupil: {
            QStringList others = e.others;
            if (e.count > 0) others << QStringLiteral("%1 més").arg(e.count);
            return QStringLiteral(
                       "ATENCIÓ: l'alumne %1 %2 respon des de més d'un ordinador: %3 i %4.")
                .arg(e.pupil)
                .arg(e.pupilName, e.peer, others.join(QStringLiteral(", ")));
        }
        case LogKind::NotReading:
            return QStringLiteral(
                       "S'ha desconnectat l'ordinador %1: té %2 bytes de respostes per rebre i "
                       "no els llegeix.")
                .arg(e.peer)
                .arg(e.count);
        // Being cut and having characters that cannot be shown are independent, so a message may
        // get both notes. Each brings its own leading space, and with neither the sentence closes
        // right after the number of computers.
        case LogKind::MessageSent: {
            QString notes;
            if (e.cut) {
                notes += QStringLiteral(
                             " (tallat als primers %1 caràcters, els que mostra el programa "
                             "dels alumnes)")
                             .arg(e.limit);
            }
            if (e.unshowable) {
                notes += QStringLiteral(
                    " (els caràcters que el programa dels alumnes no pot mostrar hi han sortit "
                    "com a «?»)");
            }
            return QStringLiteral("Missatge enviat a %1%2.").arg(computers(e.seats), notes);
        }
        case LogKind::ConnectionLost:
            return QStringLiteral("S'ha perdut la connexió amb l'ordinador %1: %2.")
                .arg(e.peer, systemErrorCatalan(e.osError));
        // The extras open with a comma because they continue the answer count. With 10 answers, 2
        // replaced and 1 forged the brackets hold "10 respostes, 2 més substituïdes per una de
        // posterior, 1 rebutjada perquè era d'un altre alumne". Counts of zero are left out, and
        // the number still connected comes last.
        case LogKind::Disconnected: {
            QString extra;
            if (e.replaced > 0) {
                extra += e.replaced == 1
                             ? QStringLiteral(", 1 més substituïda per una de posterior")
                             : QStringLiteral(", %1 més substituïdes per una de posterior")
                                   .arg(e.replaced);
            }
            if (e.forged > 0) {
                extra += e.forged == 1
                             ? QStringLiteral(", 1 rebutjada perquè era d'un altre alumne")
                             : QStringLiteral(", %1 rebutjades perquè eren d'un altre alumne")
                                   .arg(e.forged);
            }
            return QStringLiteral("L'ordinador %1 s'ha desconnectat (%2, %3%4; %5).")
                .arg(e.peer, pupilLabel(e), rows(e.count), extra, connectedNow(e.seats));
        }
        case LogKind::TellingSeats:
            return e.seats == 1
                       ? QStringLiteral("Ja no es poden desar més respostes: s'avisa 1 ordinador.")
                       : QStringLiteral(
                             "Ja no es poden desar més respostes: s'avisen %1 "
                             "ordinadors.")
                             .arg(e.seats);
        // Five strings fill the template in one call, so their order is what ties them to the
        // words: answers, number of syncs, longest time unsynced, longest wait before a sync
        // began, longest sync. The three times are given in nanoseconds and look alike, so a swap
        // would go unnoticed.
        case LogKind::Summary:
            return QStringLiteral(
                       "%1 al fitxer de respostes, desat al disc %2; el màxim sense desar, %3 "
                       "ms (%4 ms fins a començar a desar; el desament més llarg, %5 ms).")
                .arg(e.count == 1 ? QStringLiteral("S'ha escrit 1 resposta")
                                  : QStringLiteral("S'han escrit %1 respostes").arg(e.count),
                     e.syncs == 1 ? QStringLiteral("1 vegada")
                                  : QStringLiteral("%1 vegades").arg(e.syncs),
                     milliseconds(e.longestUnsyncedNs), milliseconds(e.longestSyncWaitNs),
                     milliseconds(e.longestSyncNs));
        case LogKind::LinesDropped:
            return QStringLiteral(
                       "S'han perdut %1 línies del registre perquè no es llegia prou de pressa "
                       "(el fitxer de respostes té totes les respostes).")
                .arg(e.count);
        // Reuses the notice's own text, so the log and anything else that shows the notice say the
        // same.
        case LogKind::Notice:
            return catalan(e.notice);
    }
    return {};
}

namespace {

// Day and month with two digits, then the year with four. An invalid date gives an empty string,
// which would leave a gap in the sentence around it.
QString day(const QDate& d) { return d.toString(QStringLiteral("dd/MM/yyyy")); }

}  // namespace

// The first sentence grows by the comparison clause when there was one and is then closed; the
// unreadable session and the key follow as sentences of their own. keyPath comes from the caller,
// not from the export result, and when it is empty the key is not mentioned.
QString exportDoneCatalan(const exporting::StoredExport& done, const QString& keyPath) {
    QString text = QStringLiteral("Exportació sense noms feta a %1: %2, cadascun amb el seu codi")
                       .arg(done.outDir, pupils(done.pupils));
    // comparedDay is ISO text and is parsed just to be shown in the day format used here. Other
    // text would parse to an invalid date and print as nothing.
    if (!done.comparedDay.isEmpty()) {
        text += QStringLiteral(", i la comparació amb la sessió del %1")
                    .arg(day(QDate::fromString(done.comparedDay, Qt::ISODate)));
    }
    text += QLatin1Char('.');
    if (!done.earlierUnreadable.isEmpty()) {
        text += QStringLiteral(
                    " No s'ha pogut llegir la sessió anterior (%1): l'exportació no porta la "
                    "comparació.")
                    .arg(done.earlierUnreadable);
    }
    if (!keyPath.isEmpty()) {
        text += QStringLiteral(
                    " La clau que diu qui és cada codi és a %1: guarda-la a part i no l'enviïs "
                    "mai amb l'exportació.")
                    .arg(keyPath);
    }
    return text;
}

// Works in two steps. The stage says which half of the error is filled: Import and Codes take
// their reason from e.store through storeMessage, while Export goes on to the second switch over
// e.exported. Reading e.exported for an earlier stage would describe a problem that did not occur.
QString exportRefusalCatalan(const exporting::StoredExportError& e) {
    using Stage = exporting::StoredExportError::Stage;
    using exporting::ExportProblem;
    switch (e.stage) {
        case Stage::Import:
            return QStringLiteral("No s'ha exportat res: %1").arg(storeMessage(e.store));
        case Stage::Codes:
            return QStringLiteral(
                       "No s'ha exportat res: no s'han pogut desar els codis dels "
                       "alumnes a la base de dades. %1")
                .arg(storeMessage(e.store));
        case Stage::Export:
            break;
    }
    const QString& path = e.exported.path;
    switch (e.exported.problem) {
        case ExportProblem::ClassListRefused:
            return QStringLiteral(
                       "No s'ha exportat res: la llista de la classe %1 no es pot fer servir.")
                .arg(path);
        case ExportProblem::AnswersUnreadable:
            return QStringLiteral(
                       "No s'ha exportat res: no es pot llegir el fitxer de respostes "
                       "%1.")
                .arg(path);
        case ExportProblem::AnswersRefused:
            return QStringLiteral(
                       "No s'ha exportat res: %1 no és un fitxer de respostes d'aquesta classe.")
                .arg(path);
        case ExportProblem::CodesDoNotMatch:
            return QStringLiteral(
                "No s'ha exportat res: la llista de la sessió no és la que en té la base de "
                "dades. Obre la sessió des de «Les meves classes» i torna-ho a provar.");
        // The path here is the key's, while in the next case it is the chosen output folder. The
        // key tells which pupil each code stands for, so it has to stay out of the folder that is
        // sent on.
        case ExportProblem::KeyInsideExport:
            return QStringLiteral(
                       "No s'ha exportat res: la clau (%1) no pot anar dins de la carpeta de "
                       "l'exportació, perquè no hi viatgi mai junta. Tria un altre lloc per a la "
                       "clau.")
                .arg(path);
        case ExportProblem::OutIsSessionFolder:
            return QStringLiteral(
                       "No s'ha exportat res: %1 és la carpeta d'una sessió, i l'exportació "
                       "n'hi escriuria les respostes a sobre. Tria una altra carpeta.")
                .arg(path);
        // Falls to the last text, which says the export could not be finished rather than that
        // nothing was exported, since a failed write can come after others succeeded.
        case ExportProblem::CannotWrite:
            break;
    }
    return QStringLiteral(
               "L'exportació no s'ha pogut acabar: no es pot escriure %1. Tria una altra "
               "carpeta.")
        .arg(path);
}

// Words a decision already taken: kind is trusted as given and not checked against the dates.
// Default uses fallback, Earlier uses until, BeforeSession uses until and sessionDay, and Later
// uses until and fallback. The caller therefore has to pass a kind that agrees with the dates.
QString keepDateCatalan(privacy::KeepDate kind, const QDate& until, const QDate& fallback,
                        const QDate& sessionDay) {
    switch (kind) {
        case privacy::KeepDate::Default:
            return QStringLiteral(
                       "La sessió es guarda fins al %1, la data per defecte (el 31 d'agost del "
                       "curs següent al seu).")
                .arg(day(fallback));
        case privacy::KeepDate::Earlier:
            return QStringLiteral("La sessió es guarda fins al %1.").arg(day(until));
        case privacy::KeepDate::BeforeSession:
            return QStringLiteral(
                       "No pots triar el %1: és abans de la sessió (%2). Tria un dia a partir "
                       "del de la sessió.")
                .arg(day(until), day(sessionDay));
        // Later is the one kind worded as a question, because keeping pupils' data past the
        // default date needs the teacher's agreement. The caller has to get a yes or no; the other
        // kinds are plain statements.
        case privacy::KeepDate::Later:
            break;
    }
    return QStringLiteral(
               "El %1 és més tard que la data per defecte de l'escola, el %2 (el 31 d'agost del "
               "curs següent al de la sessió). Guarda les dades dels alumnes només el temps que "
               "calgui per a la seva orientació. Vols conservar la sessió fins al %1?")
        .arg(day(until), day(fallback));
}

}  // namespace companys::teacher
