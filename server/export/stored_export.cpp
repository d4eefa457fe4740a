// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/export/stored_export.h"

#include <QDir>
#include <QFileInfo>

#include "server/core/answersfile.h"

namespace companys::exporting {

namespace {

// Gathers from the school database what an export needs, then leaves the files to
// exportPseudonymised. The session is imported first, because its id leads to the codes and its
// class to the other sessions, from which the one to compare with is chosen. Trouble with the
// earlier session's files costs the comparison and not the export. In a failure, stage says which
// half to read: store for Import and Codes, exported for Export.
StoredExportError storeFailed(StoredExportError::Stage stage, store::Error error) {
    StoredExportError e;
    e.stage = stage;
    e.store = std::move(error);
    return e;
}

}  // namespace

StoredExportResult exportFromStore(store::Store& db, const StoredExportRequest& request) {
    using Stage = StoredExportError::Stage;
    store::ImportRequest import;
    import.answersPath = request.answersPath;
    const auto imported = db.importAnswers(import);
    if (!imported) return storeFailed(Stage::Import, imported.error());
    const qint64 sessionId = imported.value().sessionId;
    const auto codes = db.pseudonyms(sessionId);
    if (!codes) return storeFailed(Stage::Codes, codes.error());

    PseudonymisedRequest what;
    what.answersPath = request.answersPath;
    what.outDir = request.outDir;
    what.codes = codes.value();
    what.keyPath = request.keyPath;
    StoredExport done;
    const auto sessions = db.sessions(imported.value().classId);
    if (!sessions) return storeFailed(Stage::Codes, sessions.error());
    // No session's own folder: respostes.csv there would replace its answers.
    const QString outDir = QDir::cleanPath(QFileInfo(request.outDir).absoluteFilePath());
    // Goes through the whole class, where exportPseudonymised knows of two sessions at most. The
    // error keeps its default stage, Export, so the caller reads exported.
    for (const store::SessionInfo& s : sessions.value()) {
        if (QDir::cleanPath(QFileInfo(s.answersPath).absolutePath()) == outDir) {
            StoredExportError e;
            e.exported = {ExportProblem::OutIsSessionFolder, request.outDir, {}};
            return e;
        }
    }
    // The class's latest session before this one with answers in the database.
    const store::SessionInfo* earlier = nullptr;
    // Relies on the order of the list: what stands before this session counts as earlier, and the
    // last imported one wins. With A imported, B not and this session third, A is taken.
    for (const store::SessionInfo& s : sessions.value()) {
        if (s.id == sessionId) break;
        if (s.imported) earlier = &s;
    }
    if (earlier) {
        // Both files are needed, the answers and the class copy beside them. If one is gone the
        // export goes on without a comparison and the result names the session.
        if (QFileInfo::exists(earlier->answersPath) &&
            QFileInfo::exists(server::classCopyPath(earlier->answersPath))) {
            const auto earlierCodes = db.pseudonyms(earlier->id);
            if (!earlierCodes) return storeFailed(Stage::Codes, earlierCodes.error());
            what.earlier = EarlierSession{earlier->answersPath, earlierCodes.value()};
            done.comparedWith = earlier->answersPath;
            done.comparedDay = earlier->startedUtc.left(10);
        } else {
            done.earlierUnreadable = earlier->answersPath;
        }
    }
    auto problem = exportPseudonymised(what);
    // The problems that reading a session can give. They can also come from this session's own
    // files; the second try then fails in the same way and that problem is returned. A key or
    // folder out of place, or a failed write, is not tried again.
    const bool earlierRefused = problem && (problem->problem == ExportProblem::ClassListRefused ||
                                            problem->problem == ExportProblem::AnswersUnreadable ||
                                            problem->problem == ExportProblem::AnswersRefused ||
                                            problem->problem == ExportProblem::CodesDoNotMatch);
    if (earlierRefused && what.earlier) {
        // The earlier session's files refused (changed or damaged since): this session's
        // export does not depend on them.
        what.earlier.reset();
        // Can start afresh, since these four problems arise before exportPseudonymised makes the
        // folder or writes a file. On success the earlier session moves from compared to
        // unreadable, so that the result does not claim a comparison.
        problem = exportPseudonymised(what);
        if (!problem) {
            done.earlierUnreadable = done.comparedWith;
            done.comparedWith.clear();
            done.comparedDay.clear();
        }
    }
    if (problem) {
        StoredExportError e;
        e.stage = Stage::Export;
        e.exported = *problem;
        return e;
    }
    done.pupils = static_cast<int>(what.codes.size());
    done.outDir = request.outDir;
    return done;
}

}  // namespace companys::exporting
