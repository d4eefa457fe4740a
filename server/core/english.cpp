// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/core/english.h"

#include <cstring>

#include "server/core/answersfile.h"

namespace companys::server {

// strerror answers in the encoding of the locale, hence fromLocal8Bit and not fromUtf8.
QString systemErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

namespace {

// Class-list lines listed before "N more lines like these".
constexpr std::size_t kClassErrorsShown = 20;

// Other leaves the switch for the general wording below, which also serves a value outside the
// enum. Having no default lets a compiler that checks switches over enums point out a type added
// later.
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

// A failure recorded by the last session wins over the caller's wording. The result has to fit in
// mid-sentence: "rewrote a header torn by a crash" or "rewrote a header torn after a failed write
// (...)".
QString failureCause(const Notice& n, const QString& crash) {
    return n.lastFailure.isEmpty()
               ? crash
               : QStringLiteral("after a failed write (the last session: %1)").arg(n.lastFailure);
}

// Gives a phrase that goes on from "the answers file" and its path, so each case starts with a
// verb and none ends in a full stop.
QString whatHappened(const Notice& n) {
    QString what;
    switch (n.moved) {
        case Moved::Deleted:
            what = QStringLiteral("was deleted");
            break;
        case Moved::Renamed:
            what = QStringLiteral("was renamed to %1").arg(n.renamedTo);
            break;
        // Here and in Changed, line and count are bytes, not rows: line is what the file holds
        // now, count what was written. With 40 and 100 it reads "40 bytes of the 100 written are
        // left".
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
    // Added after the switch because it can go with any of the cases.
    if (n.anotherThere) what += QStringLiteral(" and another file stands at its place");
    return what;
}

// Has no full stop at either end: the callers put it after ". " and one of them carries on the
// sentence behind it. They call it only when notTakingPart is above 0.
QString leftOutHint(const Notice& n) {
    return QStringLiteral(
               "This session left out %1 of the class: leave out the same with "
               "--not-taking-part")
        .arg(n.notTakingPart == 1 ? QStringLiteral("1 pupil")
                                  : QStringLiteral("%1 pupils").arg(n.notTakingPart));
}

// Leaves off the last byte of kAnswersHeader so that the line can stand inside quotes in a
// message. The constant must not be empty, or size() - 1 would wrap around.
QString headerLine() {
    return QString::fromUtf8(kAnswersHeader.data(),
                             static_cast<qsizetype>(kAnswersHeader.size() - 1));
}

}  // namespace

// The kind decides what the shared fields mean: line may be a row, a pupil's number or a count of
// bytes, and text and other change in the same way. Whoever fills in a notice and the case here
// must agree on it. A new kind needs its own case, or its text is empty.
QString english(const Notice& n) {
    // Made for every kind before the switch; the kinds without a system error simply do not use
    // it.
    const QString os = systemErrorText(n.osError);
    const QString& path = n.path;
    switch (n.kind) {
        case NoticeKind::ClassListRefused: {
            QStringList lines;
            // Shows at most the first 20 errors, each on its own line; with 25, a last line says
            // "5 more lines like these".
            for (std::size_t i = 0; i < std::min(kClassErrorsShown, n.classErrors.size()); ++i)
                lines << n.classErrors[i].describe(path);
            // The subtraction below is on unsigned numbers, so it is done only when there are more
            // errors than are shown.
            if (n.classErrors.size() > kClassErrorsShown) {
                lines << QStringLiteral("%1: %2 more lines like these")
                             .arg(path)
                             .arg(n.classErrors.size() - kClassErrorsShown);
            }
            return lines.join(QLatin1Char('\n'));
        }
        case NoticeKind::AnswersNotPlainFile:
            // Both texts go into one arg() call, which fills the markers in a single pass, so a
            // "%2" within the path is not taken for a marker.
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
        // text is the line this file starts with, set beside the expected header so that the two
        // can be compared.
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
        // count is the number of rows that disagree, while details holds examples of them. The
        // last marker stays empty unless pupils were left out of the session; then the hint
        // follows, with the class copy, whose path is worked out from that of the answers file, as
        // another way to start.
        case NoticeKind::AnswersOtherNames:
            return QStringLiteral(
                       "%1: %2 rows name pupils otherwise than the class list given with --class "
                       "does, so it is not the list these answers were given with; the first: "
                       "%3. Start the server with that session's class list, or name another "
                       "answers file with --answers%4")
                .arg(path)
                .arg(n.count)
                .arg(n.details.join(QStringLiteral("; ")),
                     n.notTakingPart > 0 ? QStringLiteral(". %1, or start with its class copy %2")
                                               .arg(leftOutHint(n), classCopyPath(path))
                                         : QString());
        case NoticeKind::AnswersCannotRepair:
            return QStringLiteral("%1: cannot repair the answers file: %2").arg(path, os);
        case NoticeKind::AnswersCannotAppend:
            return QStringLiteral("%1: cannot append to the answers file: %2").arg(path, os);
        case NoticeKind::AnswersCannotWrite:
            return QStringLiteral("%1: cannot write the answers file: %2").arg(path, os);
        case NoticeKind::AnswersCannotSync:
            return QStringLiteral("%1: cannot sync the answers file: %2").arg(path, os);
        // path is the class copy here, not the answers file. line is the first pupil whose name
        // differs, text the name in the copy and other the name in the list given with --class.
        case NoticeKind::ClassCopyDiffers:
            return QStringLiteral(
                       "%1 holds the class list these answers were given with, and it differs "
                       "from the one given with --class from pupil %2 on (\"%3\" there, \"%4\" "
                       "here); start with that list, or name another answers file with "
                       "--answers%5")
                .arg(path)
                .arg(n.line)
                .arg(n.text, n.other,
                     n.notTakingPart > 0 ? QStringLiteral(". ") + leftOutHint(n) : QString());
        // The reason comes ready made in text; osError is not used for this kind.
        case NoticeKind::ClassCopyCannotWrite:
            return QStringLiteral("%1: cannot write the class list copy: %2").arg(path, n.text);
        // The template holds the outermost quotes and the join puts in the inner ones, so Ann and
        // Bob come out as "Ann", "Bob".
        case NoticeKind::NotInClass:
            return QStringLiteral(
                       "%1: --not-taking-part names %2 not in this class list: \"%3\"; give "
                       "each name as the list writes it")
                .arg(path,
                     n.details.size() == 1 ? QStringLiteral("a pupil")
                                           : QStringLiteral("%1 pupils").arg(n.details.size()),
                     n.details.join(QStringLiteral("\", \"")));
        case NoticeKind::NobodyTakesPart:
            return QStringLiteral(
                       "%1: --not-taking-part names every pupil of the class list; nobody "
                       "would be left to answer")
                .arg(path);
        // As with the class copy, the reason is in text and not in osError.
        case NoticeKind::NotTakingPartCannotKeep:
            return QStringLiteral("%1: cannot keep the count of pupils who do not take part: %2")
                .arg(path, n.text);
        // count is the number of bytes cut off, and text shows what they held.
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
        // The end of the sentence says where the earlier rows are now: in the renamed file, in the
        // file left in place, or gone with the deleted one.
        case NoticeKind::AnswersMoved: {
            QString after;
            if (n.moved == Moved::Renamed) {
                after = QStringLiteral("; the rows before stay in the renamed file");
            } else if (n.moved != Moved::Deleted) {
                // Truncated and Changed have to be caught here, before count is read below: for
                // them it is a number of bytes, and only for a deleted file is it the rows it
                // held.
                after = QStringLiteral("; the file is left as it is");
            } else if (n.count > 0) {
                // A deleted file that held no rows gets no ending at all, as nothing was lost with
                // it.
                after = n.count == 1 ? QStringLiteral(", with the 1 row it held")
                                     : QStringLiteral(", with the %1 rows it held").arg(n.count);
            }
            // other is the path of the new file that takes the answers from here on.
            return QStringLiteral(
                       "WARNING: the answers file %1 %2 while the server was writing it; answers "
                       "go on into a new file %3%4")
                .arg(path, whatHappened(n), n.other, after);
        }
        // other is the place where a new file could not be made, and os says why. renamedTo has to
        // be filled in whatever happened to the file, since it names where the answers still go;
        // whatHappened reads it as well for a renamed file.
        case NoticeKind::AnswersMovedKeptThere:
            return QStringLiteral(
                       "WARNING: the answers file %1 %2, and no new one can be made at %3: %4; "
                       "answers keep going to %5")
                .arg(path, whatHappened(n), n.other, os, n.renamedTo);
        // The same failure as above but with nowhere left to write, so no place is named for the
        // answers.
        case NoticeKind::AnswersLost:
            return QStringLiteral("the answers file %1 %2, and no new one can be made at %3: %4")
                .arg(path, whatHappened(n), n.other, os);
        case NoticeKind::WriteFailed:
            return QStringLiteral("cannot write the answers file: %1").arg(os);
        case NoticeKind::SyncFailed:
            return QStringLiteral("cannot sync the answers file: %1").arg(os);
        case NoticeKind::FolderNotCreated:
            return QStringLiteral("%1: cannot create the folder").arg(path);
        // The reason is taken from text, so osError need not be set for this kind.
        case NoticeKind::CannotListen:
            return QStringLiteral("cannot listen on %1 port %2: %3")
                .arg(n.address)
                .arg(n.port)
                .arg(n.text);
        // count is the limit on open files itself, not the number in use.
        case NoticeKind::TooFewDescriptors:
            return QStringLiteral(
                       "the limit on open files (%1, ulimit -n) leaves no room for a seat; raise "
                       "it")
                .arg(n.count);
        // pupil is the number that came later and is refused; otherPupil is the one the connection
        // answered as first and may go on using. The marker %4 stands twice and one arg() fills
        // both.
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
    // Reached only by a value with no case above; the caller then gets an empty text.
    return {};
}

namespace {

// Number 0 means that no pupil was picked on this seat, and the name is then ignored.
QString pupilLabel(int number, const QString& name) {
    if (number == 0) return QStringLiteral("no name picked");
    return QStringLiteral("pupil %1 %2").arg(number).arg(name);
}

// Divides as a double, so the part below a millisecond is kept for the one decimal shown: 2340000
// ns gives "2.3".
QString milliseconds(qint64 ns) { return QString::number(static_cast<double>(ns) / 1e6, 'f', 1); }

}  // namespace

// Works like the overload for notices: count and limit are shared fields whose meaning changes
// with the kind, so a case must be read together with the code that fills in the event.
QString english(const LogEvent& e) {
    switch (e.kind) {
        case LogKind::ConnectionAborted:
            return QStringLiteral("a connection was reset before it was taken");
        // limit is the time between two tries in milliseconds here, not a number of seats.
        case LogKind::CannotAccept:
            return QStringLiteral(
                       "cannot take new connections: %1 (%2 seats connected); trying again "
                       "every %3 ms")
                .arg(systemErrorText(e.osError))
                .arg(e.seats)
                .arg(e.limit);
        case LogKind::AcceptingAgain:
            return QStringLiteral("taking new connections again");
        case LogKind::ResetBeforeTaken:
            return QStringLiteral("%1 reset its connection before it was taken").arg(e.peer);
        // One line stands for count refusals, and limit is the number of seats at which they
        // start.
        case LogKind::RefusedSeatCap:
            return QStringLiteral(
                       "refused %1 connections: %2 seats connected, the most this class is "
                       "served")
                .arg(e.count)
                .arg(e.limit);
        // count may take in other addresses over the cap, which the words in brackets admit;
        // address names just one of them.
        case LogKind::RefusedAddressCap:
            return QStringLiteral(
                       "refused %1 connections from %2 (and any others over the cap): at most "
                       "%3 seats per address")
                .arg(e.count)
                .arg(e.address)
                .arg(e.limit);
        case LogKind::Connected:
            return QStringLiteral("%1 connected (%2 seats connected)").arg(e.peer).arg(e.seats);
        // More than one part of an answer can be wrong, so the parts are gathered first: pupil 40
        // and box 99 give "pupil 40, box 99". The choice is named without its value, and limit is
        // the number of pupils in the class.
        case LogKind::OutOfRange: {
            QStringList wrong;
            if (e.pupilOutOfRange) wrong << QStringLiteral("pupil %1").arg(e.pupil);
            if (e.boxOutOfRange) wrong << QStringLiteral("box %1").arg(e.box);
            if (e.choiceOutOfRange) wrong << QStringLiteral("choice");
            return QStringLiteral("%1 dropped an answer out of range (%2; the class has %3 pupils)")
                .arg(e.peer, wrong.join(QStringLiteral(", ")))
                .arg(e.limit);
        }
        // count is the full number of bytes dropped, while text may hold only the start of them;
        // the dots after the quote show that it was cut.
        case LogKind::Malformed:
            return QStringLiteral("%1 dropped %2 bytes that are no message: \"%3\"%4")
                .arg(e.peer)
                .arg(e.count)
                .arg(e.text, e.cut ? QStringLiteral("...") : QString());
        case LogKind::JunkClosed:
            return QStringLiteral("%1 closed: %2 bytes without a valid message")
                .arg(e.peer)
                .arg(e.count);
        // count is a number of pieces here, not of bytes as in the two cases above.
        case LogKind::JunkUnsaid:
            return QStringLiteral(
                       "%1 sent %2 more pieces that are no answer it may give (not shown one by "
                       "one)")
                .arg(e.peer)
                .arg(e.count);
        // limit is the rate in answers a second, and count the waiting answers whose place a later
        // one took.
        case LogKind::AnswersReplaced:
            return QStringLiteral(
                       "%1 sends answers faster than %2 a second: %3 replaced by a later answer "
                       "to the same box (the latest of each box is written)")
                .arg(e.peer)
                .arg(e.limit)
                .arg(e.count);
        case LogKind::Answer:
            return QStringLiteral("%1 answer from %2, box %3 (question %4)")
                .arg(e.peer, pupilLabel(e.pupil, e.pupilName))
                .arg(e.box)
                .arg(e.question);
        case LogKind::SharedPupil: {
            // A copy, because the event is const and a last entry may be added. count is the seats
            // beyond those listed: two names and a count of 3 give "A, B, 3 more".
            QStringList others = e.others;
            if (e.count > 0) others << QStringLiteral("%1 more").arg(e.count);
            return QStringLiteral("WARNING: %1 is answered from more than one seat: %2 and %3")
                .arg(pupilLabel(e.pupil, e.pupilName), e.peer, others.join(QStringLiteral(", ")));
        }
        case LogKind::NotReading:
            return QStringLiteral(
                       "%1 disconnected: %2 bytes of replies waiting, it does not read them")
                .arg(e.peer)
                .arg(e.count);
        // The two notes are independent and may both appear, the cut first. limit is read only for
        // a message that was cut.
        case LogKind::MessageSent: {
            QString notes;
            if (e.cut) {
                notes += QStringLiteral(
                             " (cut to its first %1 characters, as the pupils' program shows)")
                             .arg(e.limit);
            }
            if (e.unshowable) {
                notes +=
                    QStringLiteral(" (characters the pupils' program cannot show became \"?\")");
            }
            return QStringLiteral("message sent to %1 seats%2").arg(e.seats).arg(notes);
        }
        case LogKind::ConnectionLost:
            return QStringLiteral("%1 connection lost: %2").arg(e.peer, systemErrorText(e.osError));
        // Replaced and refused answers are named only when there were some, so an ordinary line
        // stays short: "12 answers; 5 seats connected". With 2 replaced it becomes "12 answers, 2
        // more replaced by a later answer to the same box".
        case LogKind::Disconnected: {
            QString extra;
            if (e.replaced > 0) {
                extra += QStringLiteral(", %1 more replaced by a later answer to the same box")
                             .arg(e.replaced);
            }
            if (e.forged > 0)
                extra += QStringLiteral(", %1 refused as another pupil's").arg(e.forged);
            return QStringLiteral("%1 disconnected (%2, %3 answers%4; %5 seats connected)")
                .arg(e.peer, pupilLabel(e.pupil, e.pupilName))
                .arg(e.count)
                .arg(extra)
                .arg(e.seats);
        }
        case LogKind::TellingSeats:
            return QStringLiteral("answers can no longer be saved: telling %1 seats").arg(e.seats);
        // The times come in nanoseconds and are shown in milliseconds. They go into one arg() call
        // in the order of the sentence: the longest time unsynced, the longest wait before a sync,
        // the longest sync.
        case LogKind::Summary:
            return QStringLiteral(
                       "answers file: %1 rows written in %2 syncs, longest unsynced %3 ms (%4 ms "
                       "before its sync started, %5 ms the longest sync)")
                .arg(e.count)
                .arg(e.syncs)
                .arg(milliseconds(e.longestUnsyncedNs), milliseconds(e.longestSyncWaitNs),
                     milliseconds(e.longestSyncNs));
        case LogKind::LinesDropped:
            return QStringLiteral(
                       "%1 log lines dropped: the log was not read fast enough (the answers file "
                       "has every answer)")
                .arg(e.count);
        // A notice carried by a log event gets the same words as one shown directly. The type of
        // e.notice picks the other overload, so this does not call itself.
        case LogKind::Notice:
            return english(e.notice);
    }
    // As in the overload for notices, only a value with no case comes this far.
    return {};
}

}  // namespace companys::server
