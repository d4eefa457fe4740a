// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the server's library has to tell its front: refusals before a session starts,
// repairs, trouble with the answers file while serving, seats that misbehave. Each is a
// kind and its particulars, never a sentence: companys-server words them in English
// (english.h, also the server's log), the teacher's window in Catalan.
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

#include "server/core/classlist.h"

namespace companys::server {

enum class NoticeKind {
    // The class list cannot be served. classErrors: every offending line.
    ClassListRefused,
    // Opening the answers file (path): refused, nothing started.
    AnswersNotPlainFile,    // fileType
    AnswersCannotOpen,      // osError
    AnswersLocked,          // another server is writing it
    AnswersCannotLock,      // osError
    AnswersCannotRead,      // osError
    AnswersForeign,         // text: its first line, shown
    AnswersCrOnlyLineEnds,  // its rows cannot be told apart
    AnswersUnendedQuote,    // line: the row the quoted field starts in
    AnswersOtherNames,      // count: rows naming pupils otherwise; details: the first few
    AnswersCannotRepair,    // osError
    AnswersCannotAppend,    // osError
    AnswersCannotWrite,     // osError
    AnswersCannotSync,      // osError
    // The class copy beside the answers file (path).
    ClassCopyDiffers,      // line: the first pupil that differs; text: there; other: here
    ClassCopyCannotWrite,  // text: the system's reason
    // The pupils who do not take part, named as in the class list (path).
    NotInClass,       // details: the names the class list does not hold, as shownText shows
    NobodyTakesPart,  // every pupil of the class list is named
    // The count of pupils who do not take part, beside the answers file (path), cannot be
    // read or written (text: the reason).
    NotTakingPartCannotKeep,
    // Repairs on opening (path); the session goes on. lastFailure: what the previous
    // session's state file said of its failed write, empty after a crash.
    TornRowCut,           // count: bytes cut; text: the torn bytes, shown
    TornHeaderRewritten,  //
    LastSessionFailed,    // every row was whole
    LastSessionCrashed,   // it never closed (the machine or the program stopped); rows whole
    // While serving: the answers file (path) is no longer what was being written.
    // moved: what happened to it; other: where answers go now; count: rows copied over;
    // renamedTo: its name now, when renamed.
    AnswersMoved,
    AnswersMovedKeptThere,  // no new file could be made (osError); goes on in renamedTo
    AnswersLost,            // deleted and no new file (osError, other): fatal
    // While serving: a write or a sync failed (osError): nothing more can be recorded.
    WriteFailed,
    SyncFailed,
    // The session's folder (path) cannot be made.
    FolderNotCreated,
    // Listening (text: the system's reason in Qt's words).
    CannotListen,  // address, port, listenError
    // The limit on open files (count) leaves no room for a single seat.
    TooFewDescriptors,
    // A seat (peer) answered as pupil after answering as otherPupil on the same
    // connection: the pupils' program cannot do that, so the answers are refused.
    SeatForging,
};

enum class FileType { Folder, Pipe, Device, Socket, Other };
// Truncated: shorter than what was written; Changed: longer (another program wrote in it).
enum class Moved { Deleted, Renamed, Truncated, Changed };
enum class ListenError { AddressInUse, AddressNotAvailable, Access, Other };

struct Notice {
    NoticeKind kind = NoticeKind::WriteFailed;
    QString path;
    QString other;
    QString text;
    QString renamedTo;
    QString lastFailure;
    QStringList details;
    std::vector<ClassListError> classErrors;
    std::uint64_t count = 0;
    std::uint64_t line = 0;
    int osError = 0;
    FileType fileType = FileType::Other;
    Moved moved = Moved::Deleted;
    bool anotherThere = false;  // another file stands at the path now
    ListenError listenError = ListenError::Other;
    QString address;
    int port = 0;
    QString peer;
    int pupil = 0;
    int otherPupil = 0;
    QString pupilName;
    QString otherPupilName;
    // AnswersOtherNames, ClassCopyDiffers: how many of the class the session being continued
    // left out of the list it served, the likely reason its list is not this one.
    int notTakingPart = 0;
};

inline Notice makeNotice(NoticeKind kind, QString path = {}) {
    Notice n;
    n.kind = kind;
    n.path = std::move(path);
    return n;
}

// Every kind, for fronts and tests that word them all.
inline constexpr NoticeKind kAllNoticeKinds[] = {
    NoticeKind::ClassListRefused,
    NoticeKind::AnswersNotPlainFile,
    NoticeKind::AnswersCannotOpen,
    NoticeKind::AnswersLocked,
    NoticeKind::AnswersCannotLock,
    NoticeKind::AnswersCannotRead,
    NoticeKind::AnswersForeign,
    NoticeKind::AnswersCrOnlyLineEnds,
    NoticeKind::AnswersUnendedQuote,
    NoticeKind::AnswersOtherNames,
    NoticeKind::AnswersCannotRepair,
    NoticeKind::AnswersCannotAppend,
    NoticeKind::AnswersCannotWrite,
    NoticeKind::AnswersCannotSync,
    NoticeKind::ClassCopyDiffers,
    NoticeKind::ClassCopyCannotWrite,
    NoticeKind::NotInClass,
    NoticeKind::NobodyTakesPart,
    NoticeKind::NotTakingPartCannotKeep,
    NoticeKind::TornRowCut,
    NoticeKind::TornHeaderRewritten,
    NoticeKind::LastSessionFailed,
    NoticeKind::LastSessionCrashed,
    NoticeKind::AnswersMoved,
    NoticeKind::AnswersMovedKeptThere,
    NoticeKind::AnswersLost,
    NoticeKind::WriteFailed,
    NoticeKind::SyncFailed,
    NoticeKind::FolderNotCreated,
    NoticeKind::CannotListen,
    NoticeKind::TooFewDescriptors,
    NoticeKind::SeatForging,
};

// One line of the server's log: what happened and its particulars, never a sentence, so
// each front words it (companys-server in English, the teacher's window in Catalan). What
// a pupil chose is never among them, only who answered which box.
enum class LogKind {
    ConnectionAborted,  // a connection was reset before it was taken
    CannotAccept,       // osError; seats: connected; limit: ms between tries
    AcceptingAgain,     //
    ResetBeforeTaken,   // peer
    RefusedSeatCap,     // count: connections refused; limit: seats at most
    RefusedAddressCap,  // count; address: the last one refused; limit: seats per address
    Connected,          // peer; seats
    // peer; limit: pupils in the class; what was out of range: pupil (its number), box (its
    // number), choice (never its value)
    OutOfRange,
    Malformed,        // peer; count: bytes; text: what they showed, printable; cut
    JunkClosed,       // peer; count: bytes without a valid message
    JunkUnsaid,       // peer; count: pieces not logged one by one
    AnswersReplaced,  // peer; limit: answers a second; count: replaced
    Answer,           // peer; pupil, pupilName (0: no name picked); box; question
    SharedPupil,      // pupil, pupilName; peer; others; count: more seats not named
    NotReading,       // peer; count: bytes of replies waiting
    MessageSent,      // seats: told; cut (limit: characters kept); unshowable
    ConnectionLost,   // peer; osError
    Disconnected,     // peer; pupil, pupilName; count: answers; replaced; forged; seats
    TellingSeats,     // seats: told that answers can no longer be saved
    Summary,          // count: rows; syncs; the longest times in ns
    LinesDropped,     // count: lines the log's reader was too slow for
    Notice,           // notice: worded as the front words its notices
};

struct LogEvent {
    LogKind kind = LogKind::Notice;
    QString peer;
    QString address;
    int pupil = 0;
    QString pupilName;
    int box = 0;
    int question = 0;
    std::uint64_t count = 0;
    int seats = 0;
    int limit = 0;
    int osError = 0;
    QString text;
    bool cut = false;
    bool unshowable = false;
    bool pupilOutOfRange = false;
    bool boxOutOfRange = false;
    bool choiceOutOfRange = false;
    QStringList others;
    std::uint64_t replaced = 0;
    std::uint64_t forged = 0;
    std::uint64_t syncs = 0;
    qint64 longestUnsyncedNs = 0;
    qint64 longestSyncWaitNs = 0;
    qint64 longestSyncNs = 0;
    Notice notice;
};

inline LogEvent makeLogEvent(LogKind kind, QString peer = {}) {
    LogEvent e;
    e.kind = kind;
    e.peer = std::move(peer);
    return e;
}

inline LogEvent logNotice(Notice notice) {
    LogEvent e;
    e.kind = LogKind::Notice;
    e.notice = std::move(notice);
    return e;
}

// Every kind, for fronts and tests that word them all.
inline constexpr LogKind kAllLogKinds[] = {
    LogKind::ConnectionAborted,
    LogKind::CannotAccept,
    LogKind::AcceptingAgain,
    LogKind::ResetBeforeTaken,
    LogKind::RefusedSeatCap,
    LogKind::RefusedAddressCap,
    LogKind::Connected,
    LogKind::OutOfRange,
    LogKind::Malformed,
    LogKind::JunkClosed,
    LogKind::JunkUnsaid,
    LogKind::AnswersReplaced,
    LogKind::Answer,
    LogKind::SharedPupil,
    LogKind::NotReading,
    LogKind::MessageSent,
    LogKind::ConnectionLost,
    LogKind::Disconnected,
    LogKind::TellingSeats,
    LogKind::Summary,
    LogKind::LinesDropped,
    LogKind::Notice,
};

// The system's words for an errno value.
QString systemErrorText(int error);

// How a front words a log line (without its time stamp).
using LogWording = std::function<QString(const LogEvent&)>;

}  // namespace companys::server

Q_DECLARE_METATYPE(companys::server::Notice)
