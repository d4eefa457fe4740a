// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/core/english.h"

#include <cstring>

#include "server/core/answersfile.h"

namespace companys::server {

QString systemErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

namespace {

// Class-list lines listed before "N more lines like these".
constexpr std::size_t kClassErrorsShown = 20;

QString fileTypeText(FileType type) {
    switch (type) {
        case FileType::Folder:
            return QStringLiteral("a folder");
        case FileType::Pipe:
            return QStringLiteral("a pipe (FIFO)");
        case FileType::Device:
            return QStringLiteral("a device");
        case FileType::Socket:
            return QStringLiteral("a socket");
        case FileType::Other:
            break;
    }
    return QStringLiteral("not a plain file");
}

QString failureCause(const Notice& n, const QString& crash) {
    return n.lastFailure.isEmpty()
               ? crash
               : QStringLiteral("after a failed write (the last session: %1)").arg(n.lastFailure);
}

QString whatHappened(const Notice& n) {
    QString what;
    switch (n.moved) {
        case Moved::Deleted:
            what = QStringLiteral("was deleted");
            break;
        case Moved::Renamed:
            what = QStringLiteral("was renamed to %1").arg(n.renamedTo);
            break;
        case Moved::Truncated:
            what = QStringLiteral("was cut short in place (%1 bytes of the %2 written are left)")
                       .arg(n.line)
                       .arg(n.count);
            break;
        case Moved::Changed:
            what = QStringLiteral("was written by another program (%1 bytes where %2 were written)")
                       .arg(n.line)
                       .arg(n.count);
            break;
    }
    if (n.anotherThere) what += QStringLiteral(" and another file stands at its place");
    return what;
}

QString headerLine() {
    return QString::fromUtf8(kAnswersHeader.data(),
                             static_cast<qsizetype>(kAnswersHeader.size() - 1));
}

}  // namespace

QString english(const Notice& n) {
    const QString os = systemErrorText(n.osError);
    const QString& path = n.path;
    switch (n.kind) {
        case NoticeKind::ClassListRefused: {
            QStringList lines;
            for (std::size_t i = 0; i < std::min(kClassErrorsShown, n.classErrors.size()); ++i)
                lines << n.classErrors[i].describe(path);
            if (n.classErrors.size() > kClassErrorsShown) {
                lines << QStringLiteral("%1: %2 more lines like these")
                             .arg(path)
                             .arg(n.classErrors.size() - kClassErrorsShown);
            }
            return lines.join(QLatin1Char('\n'));
        }
        case NoticeKind::AnswersNotPlainFile:
            return QStringLiteral(
                       "%1: this is %2, not a file the answers can be kept in; name a file with "
                       "--answers")
                .arg(path, fileTypeText(n.fileType));
        case NoticeKind::AnswersCannotOpen:
            return QStringLiteral("%1: cannot open the answers file: %2").arg(path, os);
        case NoticeKind::AnswersLocked:
            return QStringLiteral("%1: another server is writing this answers file").arg(path);
        case NoticeKind::AnswersCannotLock:
            return QStringLiteral("%1: cannot lock the answers file: %2").arg(path, os);
        case NoticeKind::AnswersCannotRead:
            return QStringLiteral("%1: cannot read the answers file: %2").arg(path, os);
        case NoticeKind::AnswersForeign:
            return QStringLiteral(
                       "%1: this is not an answers file: one starts with the line \"%2\", this "
                       "one with \"%3\"; name another file")
                .arg(path, headerLine(), n.text);
        case NoticeKind::AnswersCrOnlyLineEnds:
            return QStringLiteral(
                       "%1: this answers file's line ends are CR only (as old Mac programs saved "
                       "text), so its rows cannot be told apart; save it with LF or CRLF line "
                       "ends")
                .arg(path);
        case NoticeKind::AnswersUnendedQuote:
            return QStringLiteral(
                       "%1: the answers file has a quoted field that never ends, from row %2 on")
                .arg(path)
                .arg(n.line);
        case NoticeKind::AnswersOtherNames:
            return QStringLiteral(
                       "%1: %2 rows name pupils otherwise than the class list given with --class "
                       "does, so it is not the list these answers were given with; the first: "
                       "%3. Start the server with that session's class list, or name another "
                       "answers file with --answers")
                .arg(path)
                .arg(n.count)
                .arg(n.details.join(QStringLiteral("; ")));
        case NoticeKind::AnswersCannotRepair:
            return QStringLiteral("%1: cannot repair the answers file: %2").arg(path, os);
        case NoticeKind::AnswersCannotAppend:
            return QStringLiteral("%1: cannot append to the answers file: %2").arg(path, os);
        case NoticeKind::AnswersCannotWrite:
            return QStringLiteral("%1: cannot write the answers file: %2").arg(path, os);
        case NoticeKind::AnswersCannotSync:
            return QStringLiteral("%1: cannot sync the answers file: %2").arg(path, os);
        case NoticeKind::ClassCopyDiffers:
            return QStringLiteral(
                       "%1 holds the class list these answers were given with, and it differs "
                       "from the one given with --class from pupil %2 on (\"%3\" there, \"%4\" "
                       "here); start with that list, or name another answers file with "
                       "--answers")
                .arg(path)
                .arg(n.line)
                .arg(n.text, n.other);
        case NoticeKind::ClassCopyCannotWrite:
            return QStringLiteral("%1: cannot write the class list copy: %2").arg(path, n.text);
        case NoticeKind::TornRowCut:
            return QStringLiteral("%1: cut off a torn last row of %2 bytes %3: \"%4\"")
                .arg(path)
                .arg(n.count)
                .arg(failureCause(n, QStringLiteral("left by a crash")), n.text);
        case NoticeKind::TornHeaderRewritten:
            return QStringLiteral("%1: rewrote a header torn %2")
                .arg(path, failureCause(n, QStringLiteral("by a crash")));
        case NoticeKind::LastSessionCrashed:
            return QStringLiteral(
                       "%1: the previous session ended abruptly; every row is whole. The pupils' "
                       "programs must be opened again to reconnect")
                .arg(path);
        case NoticeKind::LastSessionFailed:
            return QStringLiteral(
                       "%1: the last session stopped after a failed write (%2); every row in the "
                       "file is whole")
                .arg(path, n.lastFailure);
        case NoticeKind::AnswersMoved: {
            QString after;
            if (n.moved == Moved::Renamed) {
                after = QStringLiteral("; the rows before stay in the renamed file");
            } else if (n.moved != Moved::Deleted) {
                after = QStringLiteral("; the file is left as it is");
            } else if (n.count > 0) {
                after = n.count == 1 ? QStringLiteral(", with the 1 row it held")
                                     : QStringLiteral(", with the %1 rows it held").arg(n.count);
            }
            return QStringLiteral(
                       "WARNING: the answers file %1 %2 while the server was writing it; answers "
                       "go on into a new file %3%4")
                .arg(path, whatHappened(n), n.other, after);
        }
        case NoticeKind::AnswersMovedKeptThere:
            return QStringLiteral(
                       "WARNING: the answers file %1 %2, and no new one can be made at %3: %4; "
                       "answers keep going to %5")
                .arg(path, whatHappened(n), n.other, os, n.renamedTo);
        case NoticeKind::AnswersLost:
            return QStringLiteral("the answers file %1 %2, and no new one can be made at %3: %4")
                .arg(path, whatHappened(n), n.other, os);
        case NoticeKind::WriteFailed:
            return QStringLiteral("cannot write the answers file: %1").arg(os);
        case NoticeKind::SyncFailed:
            return QStringLiteral("cannot sync the answers file: %1").arg(os);
        case NoticeKind::FolderNotCreated:
            return QStringLiteral("%1: cannot create the folder").arg(path);
        case NoticeKind::CannotListen:
            return QStringLiteral("cannot listen on %1 port %2: %3")
                .arg(n.address)
                .arg(n.port)
                .arg(n.text);
        case NoticeKind::TooFewDescriptors:
            return QStringLiteral(
                       "the limit on open files (%1, ulimit -n) leaves no room for a seat; raise "
                       "it")
                .arg(n.count);
        case NoticeKind::SeatForging:
            return QStringLiteral(
                       "WARNING: %1 answered as pupil %2 %3 after answering as pupil %4 %5 on the "
                       "same connection, which the pupils' program cannot do: its answers as "
                       "anybody but pupil %4 are refused")
                .arg(n.peer)
                .arg(n.pupil)
                .arg(n.pupilName)
                .arg(n.otherPupil)
                .arg(n.otherPupilName);
    }
    return {};
}

}  // namespace companys::server
