// SPDX-License-Identifier: GPL-3.0-or-later
#include "teacher/core/classcheck.h"

#include <QFile>
#include <algorithm>

namespace companys::teacher {

namespace {

// Why a line or the file is refused, in the window's language.
QString reason(const server::ClassListError& e) {
    using server::ClassProblem;
    // A detail the error does not carry reads as an empty string, so a short details list leaves a
    // gap in the sentence instead of indexing past the end.
    const auto detail = [&e](int i) { return i < e.details.size() ? e.details[i] : QString(); };
    switch (e.problem) {
        case ClassProblem::Unreadable:
            return QStringLiteral("no es pot llegir el fitxer: %1").arg(detail(0));
        case ClassProblem::NotPlainFile:
            return QStringLiteral("la llista ha de ser un fitxer de text normal");
        case ClassProblem::FileTooLarge:
            return QStringLiteral(
                       "el fitxer fa %1 bytes, molt més del que el programa dels alumnes pot "
                       "rebre (%2 bytes de noms)")
                .arg(detail(0), detail(1));
        case ClassProblem::NoNames:
            return QStringLiteral("la llista no té cap nom");
        case ClassProblem::NotUtf8:
            return QStringLiteral("no és text UTF-8; desa el fitxer com a UTF-8");
        case ClassProblem::BlankLine:
            return QStringLiteral("línia en blanc: cada línia ha de tenir el nom d'un alumne");
        case ClassProblem::Separator:
            return QStringLiteral("un nom no pot contenir «#»");
        // This case and the next two quote from detail 1 onwards, while the cases that describe
        // the file or the list as a whole start at detail 0.
        case ClassProblem::ControlCharacter:
            return QStringLiteral("un nom no pot contenir el caràcter de control %1")
                .arg(detail(1));
        case ClassProblem::NotWindows1252:
            return QStringLiteral(
                       "el programa dels alumnes no pot mostrar «%1» (%2); escriu el nom amb "
                       "lletres de l'Europa occidental (Windows-1252)")
                .arg(detail(1), detail(2));
        case ClassProblem::SameName:
            return QStringLiteral(
                       "el mateix nom que la línia %1 («%2»); els alumnes no els podrien "
                       "distingir")
                .arg(detail(1), detail(2));
        case ClassProblem::ReplyTooLong:
            return QStringLiteral(
                       "la llista és massa llarga per al programa dels alumnes: els seus %1 noms "
                       "ocupen %2 bytes a la xarxa i n'arriben sencers com a màxim %3 (els %4 "
                       "primers noms); divideix la classe")
                .arg(detail(0), detail(1), detail(2), detail(3));
    }
    // Reached when the problem matches no case above. The switch has no default, so a compiler
    // that checks enum switches can point out a newly added problem that lacks its sentence.
    return e.message;
}

}  // namespace

// Keeps the bytes beside the result because describe() cuts the refused lines out of them. A
// refused list leaves list empty and the reasons in errors.
ClassCheck checkClassList(const QByteArray& bytes) {
    ClassCheck check;
    check.bytes = bytes;
    check.list = server::parseClassList(bytes, &check.errors);
    return check;
}

// Unlike checkClassList(), this leaves bytes empty when no error names a line, so a caller must
// not take bytes for the file's content.
ClassCheck checkClassFile(const QString& path) {
    ClassCheck check;
    // The library refuses a pipe, a device or a huge file before reading it.
    check.list = server::loadClassList(path, &check.errors);
    const bool linesToQuote =
        std::any_of(check.errors.begin(), check.errors.end(),
                    [](const server::ClassListError& e) { return e.line > 0; });
    if (linesToQuote) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) check.bytes = file.readAll();
    }
    return check;
}

QStringList ClassCheck::describe() const {
    // Split once: the lines are looked up by number, however many are refused.
    const std::vector<QByteArrayView> lines = server::classFileLines(bytes);
    QStringList out;
    for (const server::ClassListError& e : errors) {
        if (e.line == 0) {
            out << reason(e);
        } else {
            const auto at = static_cast<std::size_t>(e.line - 1);
            const QByteArrayView line = at < lines.size() ? lines[at] : QByteArrayView();
            // The number goes in first, leaving %2 and %3; the two texts then go in together. With
            // separate calls, a pupil's line containing "%3" would itself be filled with the
            // reason.
            out << QStringLiteral("Línia %1: «%2» — %3")
                       .arg(e.line)
                       .arg(server::shownBytes(line), reason(e));
        }
    }
    return out;
}

}  // namespace companys::teacher
