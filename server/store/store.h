// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The school database: classes and their pupils over the school years, the sessions each
// class ran, the roster each session served, its answers and its results. One SQLite file
// through Qt SQL. The answers file stays each session's journal: the database is filled
// from it after the session, and nothing in a session depends on it.
//
// A Store is one connection, used by the thread that opened it only; every connection is
// named by its caller so two in one process never share one by accident.
#include <QDate>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace companys::store {

// Why the database or an input could not be used. Each front words it.
enum class Problem {
    NotSqlite,          // path: the file; not a database at all, left alone
    NewerSchema,        // version: the file's schema, newer than this program's
    Locked,             // another program holds the database past the wait
    ReadOnly,           // the file or its folder cannot be written
    Corrupt,            // setAside: where the damaged file was moved, never overwritten
    CannotOpen,         // detail: the driver's reason
    Failed,             // detail: the driver's reason for a statement that should not fail
    AnswersUnreadable,  // path: the answers file; detail: the system's reason
    AnswersRefused,     // detail: the report's reason (foreign file, names not the list's)
    AnswersTorn,        // the last row is cut: the session is not over or the file was cut
    AnswersChanged,     // sha256: the one imported; the file changed after its import
    ClassListRefused,   // path: the class list; detail: its first refusal
    NoSuchClass,        //
    NoSuchSession,      //
    Unreachable,        // the database server cannot be reached; detail: the driver's reason
    PasswordGiven,      // a password in the address: it belongs in ~/.pgpass, never here
    Denied,             // the database refuses this role what was asked
};

// SQLite by default; PostgreSQL for an address postgresql://user@host[:port]/dbname
// (a Unix socket's folder as ?host=/path), its password from ~/.pgpass or PGPASSFILE.
enum class Backend { Sqlite, Postgres };
bool isPostgresAddress(const QString& pathOrAddress);

struct Error {
    Problem problem = Problem::Failed;
    QString path;
    QString detail;    // for logs, in the driver's or the system's words
    QString setAside;  // Corrupt
    QString sha256;    // AnswersChanged: what was imported
    int version = 0;   // NewerSchema
    // Another program wrote the same unique row at the same moment: the whole change may
    // be tried again and will then find that row.
    bool raced = false;
};

struct Done {};

// A value or why there is none.
template <typename T>
class Result {
public:
    Result(T value) : v_(std::move(value)) {}  // NOLINT: implicit on purpose
    Result(Error error) : v_(std::move(error)) {}
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() & { return std::get<0>(v_); }
    const T& value() const& { return std::get<0>(v_); }
    // A temporary's value is moved out, so that `for (x : f().value())` does not read the
    // temporary after its end.
    T value() && { return std::move(std::get<0>(v_)); }
    T* operator->() { return &value(); }
    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

enum class SessionState { Listening, Ended, Interrupted };

struct ClassInfo {
    qint64 id = 0;
    QString name, schoolYear, group;
};

struct PupilInfo {
    qint64 id = 0;
    QString name;
    int position = 0;  // 1-based order in the class's current list
};

// What the next session's list is made of: an existing pupil (renamed or not) or a new one.
struct ListEntry {
    qint64 pupilId = 0;  // 0: a new pupil
    QString name;
};

struct SessionInfo {
    qint64 id = 0, classId = 0;
    QString startedUtc, endedUtc, folder, answersPath;
    SessionState state = SessionState::Listening;
    int rosterSize = 0;
    bool imported = false;
    // From the results, when imported.
    int respondents = 0;
    std::optional<double> cohesion;
    int mutualFriendPairs = 0;
    int attention = 0;  // pupils to look at first
    QDate keepUntil;    // the date the teacher chose to keep it until; invalid: the default
};

struct RosterEntry {
    int number = 0;  // as served
    qint64 pupilId = 0;
    QString name;  // as served
};

inline constexpr int kStoredScales = 7;

struct PupilResult {
    int number = 0;
    qint64 pupilId = 0;
    bool respondent = false;
    int lm = 0, ll = 0;
    std::optional<double> zSp, zSi;
    QString statusCd, statusNb;  // pupils.csv's words
    int mutualFriends = 0;
    bool isolated = false;
    bool attention = false;
    std::array<std::optional<double>, kStoredScales> scales{};
};

struct ImportRequest {
    QString answersPath;
    QString classPath;   // empty: the copy the server kept beside the answers file
    QString className;   // empty: the session folder's name without its date
    QString schoolYear;  // empty: from the first answer's date
};

struct Imported {
    bool already = false;  // the same file was imported before: nothing changed
    qint64 sessionId = 0, classId = 0;
    int rows = 0;
    QString sha256;
    // The same file imported before with another computer kept for a pupil: its rows were
    // marked anew and its results counted again.
    bool remarked = false;
    int leftOut = 0;  // rows of a pupil's other computer, kept but left out of the results
};

// The tables that hold a session's rows, those that hang from it first.
inline constexpr std::array<const char*, 7> kSessionTables = {
    "question_results", "session_results", "results", "answers", "imports", "roster", "sessions"};

// A fresh pseudonym: eight letters and digits from the system's random source, easy to
// read aloud (no 0/O, 1/I/L), never derived from the name.
QString newPseudonym();

// The school year a date falls in: September starts it ("2026-27").
QString schoolYearOf(const QDate& date);
// "4tA-2026-10-07" -> "4tA": the teacher's window names session folders so.
QString classNameOfFolder(const QString& folderName);

// The schema's steps, version k reached by running steps [0, k); both backends have the
// same versions. Public so that databases of every earlier version can be made and opened.
const std::vector<QStringList>& migrations(Backend backend);
inline const std::vector<QStringList>& migrations() { return migrations(Backend::Sqlite); }
inline int schemaVersion() { return static_cast<int>(migrations().size()); }
// PostgreSQL: the group roles a teacher's and the counsellor's login roles are members of.
inline constexpr const char* kTeacherRole = "companys_teacher";
inline constexpr const char* kCounsellorRole = "companys_counsellor";

class Store {
public:
    struct Options {
        int busyTimeoutMs = 5000;  // how long to wait for another program's write
    };

    // Opens or creates the database and brings its schema up to date in one transaction.
    static Result<std::unique_ptr<Store>> open(const QString& path, const QString& connectionName,
                                               Options options);
    static Result<std::unique_ptr<Store>> open(const QString& path, const QString& connectionName) {
        return open(path, connectionName, Options{});
    }
    // companys.sqlite in the user's data folder.
    static QString defaultPath();

    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const QString& path() const { return path_; }
    const QString& connectionName() const { return name_; }
    Backend backend() const { return backend_; }

    Result<qint64> addClass(const QString& name, const QString& schoolYear, const QString& group,
                            const QStringList& pupils);
    Result<std::optional<ClassInfo>> findClass(const QString& name, const QString& schoolYear);
    // Every class of the year, by name; all years when schoolYear is empty.
    Result<std::vector<ClassInfo>> classes(const QString& schoolYear);
    Result<QStringList> schoolYears();  // newest first
    // The class's current list, in order.
    Result<std::vector<PupilInfo>> pupils(qint64 classId);
    // The list for the next session: renames keep identities, pupils left out leave the
    // current list (and stay in past sessions), new ones get identities.
    Result<Done> editClassList(qint64 classId, const std::vector<ListEntry>& list);

    // A session about to listen, its roster the class's current list less the pupils who do
    // not take part (who stay in the class), numbered as served; how many is kept, not who.
    Result<qint64> startSession(qint64 classId, const QString& folder, const QString& answersPath,
                                const QString& startedUtc,
                                const std::vector<qint64>& notTakingPart = {});
    Result<Done> setSessionState(qint64 sessionId, SessionState state, const QString& endedUtc);
    // The date the session is kept until, as the teacher chose it; an invalid date goes back
    // to the default one. Checking it against the session is the caller's.
    Result<Done> setKeepUntil(qint64 sessionId, const QDate& until);
    Result<std::vector<SessionInfo>> sessions(qint64 classId);  // oldest first
    Result<std::optional<SessionInfo>> sessionOfAnswers(const QString& answersPath);
    // Every class of the year with its sessions, oldest first, in two statements: what the
    // home page and the school overview draw.
    struct ClassSessions {
        ClassInfo info;
        std::vector<SessionInfo> sessions;
    };
    Result<std::vector<ClassSessions>> schoolYear(const QString& schoolYear);
    Result<std::vector<RosterEntry>> roster(qint64 sessionId);
    // Each pupil of the session's roster as a code, in roster order: the pupil's own, the
    // same in every session of the class, made at random the first time (privacy.cpp).
    Result<QStringList> pseudonyms(qint64 sessionId);
    // Removes the session and every row that hangs from it (roster, answers, import,
    // results) in one transaction; its class and pupils stay (privacy.cpp).
    Result<Done> forgetSession(qint64 sessionId);
    // Removes the class whole in one transaction: its sessions' rows as forgetSession does,
    // its pupils' codes, its pupils and the class; NoSuchClass when this role cannot see it,
    // Denied when it may not delete it. beforeCommit, when given, runs once the rows are
    // removed and not yet committed (the class's files go there, and so never when the
    // database refuses); false from it keeps every row: the result is then false.
    Result<bool> forgetClass(qint64 classId, const std::function<bool()>& beforeCommit = {});
    Result<std::vector<PupilResult>> results(qint64 sessionId);
    // Each pupil of the roster with the boxes they answered and when last, from the
    // imported answers: the session's table as it ended.
    struct Progress {
        int number = 0;
        QString name;
        int boxes = 0;
        QString lastAnswerUtc;  // empty when none
    };
    Result<std::vector<Progress>> progress(qint64 sessionId);

    // Imports an ended session from its answers file in one transaction, keyed by the
    // file's SHA-256: the same file again changes nothing; a file that changed after its
    // import is refused with AnswersChanged. The computer the teacher kept for a pupil (the
    // file beside the answers) is an input too: rows of the pupil's other computers are kept
    // with left_out = 1 and count in no result; with another computer kept since, the same
    // file again marks the rows anew and counts the results again.
    Result<Imported> importAnswers(const ImportRequest& request);

private:
    Store(QString path, QString name, Backend backend);
    std::optional<Error> prepare();
    std::optional<Error> preparePostgres();
    Result<Imported> importAnswersOnce(const ImportRequest& request);
    QString path_, name_;
    Backend backend_ = Backend::Sqlite;
};

// The answers file's SHA-256 in hex; nullopt when unreadable.
std::optional<QString> fileSha256(const QString& path, QString* error);

}  // namespace companys::store
