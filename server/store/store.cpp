// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/store/store.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>
#include <algorithm>
#include <map>
#include <set>

#include "common/process/private_files.h"
#include "report/analysis/analysis.h"
#include "report/report.h"
#include "server/core/answersfile.h"
#include "server/core/classlist.h"
#include "server/core/not_taking_part.h"

namespace companys::store {

namespace {

// Keeps classes, pupils, sessions, answers and computed results in a local SQLite file or on a
// PostgreSQL server, behind one set of methods. Opening checks the target, registers a named Qt
// connection and brings the schema up to date; later methods look that connection up by name and
// share it. Work of several statements runs in a Transaction that rolls back when it goes out of
// scope, so an early return with an error leaves nothing half written. An import reads and
// computes from the files first, then writes the session, its answers and its results in one
// transaction.
constexpr char kSqliteHeader[] = "SQLite format 3";  // and a NUL: 16 bytes

// SQLite's primary result codes, as Qt's driver passes them on.
constexpr int kBusy = 5, kLocked = 6, kReadOnly = 8, kCorrupt = 11, kCantOpen = 14, kNotADb = 26;

// PostgreSQL's SQLSTATE classes: 08 connection, 42501 privilege, 25006 read-only,
// 55P03 lock not available, 40 rollbacks (serialisation, deadlock).
Error postgresErrorOf(const QSqlError& e, const QString& path) {
    Error out;
    out.path = path;
    out.detail = e.text();
    // The PostgreSQL driver gives the five-character SQLSTATE as its native code. Testing the
    // start, as with 08 and 40, takes in a whole class of errors, while 42501 names a single
    // condition. A code that no branch below knows ends as Failed, with the driver's text kept in
    // detail.
    const QString state = e.nativeErrorCode();
    // Set beside the problem, not instead of it: a unique violation still ends as Failed below,
    // and importAnswers looks at this flag to decide whether to try again.
    out.raced = state == QLatin1String("23505");  // unique_violation
    // An error without a SQLSTATE brings no verdict of the server on a statement, so it is counted
    // with the connection errors.
    if (state.startsWith(QLatin1String("08")) || e.type() == QSqlError::ConnectionError ||
        state.isEmpty()) {
        out.problem = Problem::Unreachable;
    } else if (state == QLatin1String("42501")) {
        out.problem = Problem::Denied;
    } else if (state == QLatin1String("25006")) {
        out.problem = Problem::ReadOnly;
    } else if (state == QLatin1String("55P03") || state.startsWith(QLatin1String("40"))) {
        out.problem = Problem::Locked;
    } else {
        out.problem = Problem::Failed;
    }
    return out;
}

Error errorOf(const QSqlError& e, const QString& path) {
    // Two ways to recognise PostgreSQL: the driver's own text, or the path, since a Store on a
    // server keeps its address as path_. Without this turn a SQLSTATE would be read as a SQLite
    // number below.
    if (e.driverText().startsWith(QLatin1String("QPSQL")) ||
        path.startsWith(QLatin1String("postgres")))
        return postgresErrorOf(e, path);
    // SQLite's extended codes carry the primary code in their low byte: 261, busy while
    // recovering, gives 261 & 0xff = 5 and so Locked. A code that is not a number becomes 0 and
    // ends as Failed.
    const int code = e.nativeErrorCode().toInt() & 0xff;
    Error out;
    out.path = path;
    out.detail = e.text();
    switch (code) {
        case kBusy:
        case kLocked:
            out.problem = Problem::Locked;
            break;
        case kReadOnly:
            out.problem = Problem::ReadOnly;
            break;
        case kCorrupt:
            out.problem = Problem::Corrupt;
            break;
        case kNotADb:
            out.problem = Problem::NotSqlite;
            break;
        case kCantOpen:
            out.problem = Problem::CannotOpen;
            break;
        default:
            out.problem = Problem::Failed;
    }
    return out;
}

QString stateWord(SessionState s) {
    // These words are stored, and the CHECK on sessions.state accepts no others. Changing one
    // needs a migration of the table as well as the same change in stateOf and in the statements
    // that write the word directly.
    switch (s) {
        case SessionState::Listening:
            return QStringLiteral("listening");
        case SessionState::Ended:
            return QStringLiteral("ended");
        case SessionState::Interrupted:
            return QStringLiteral("interrupted");
    }
    return {};
}

SessionState stateOf(const QString& word) {
    // The reverse of stateWord; a word that is neither of the two tested reads as Listening.
    if (word == QLatin1String("ended")) return SessionState::Ended;
    if (word == QLatin1String("interrupted")) return SessionState::Interrupted;
    return SessionState::Listening;
}

QVariant optionalReal(const std::optional<double>& v) {
    // An absent value is bound as a NULL of type double, so that a score that could not be
    // computed stays apart from a score of 0. realOf turns the NULL back into an empty optional.
    return v ? QVariant(*v) : QVariant(QMetaType(QMetaType::Double));
}

std::optional<double> realOf(const QVariant& v) {
    if (v.isNull()) return std::nullopt;
    return v.toDouble();
}

QString nowUtc() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs); }

// One statement with bound values; the first failure is kept.
class Statement {
public:
    // One QSqlQuery serves all runs of the object: running another statement drops the rows of the
    // one before, so callers copy the values they need out of query() first.
    Statement(const QSqlDatabase& db, const QString& path) : q_(db), path_(path) {}
    bool run(const QString& sql, const QVariantList& values = {}) {
        // A statement without values runs as it is: PostgreSQL cannot prepare BEGIN.
        if (values.isEmpty()) return q_.exec(sql) || fail();
        if (!q_.prepare(sql)) return fail();
        for (const QVariant& v : values) q_.addBindValue(v);
        // fail() always returns false, so the expression is true on success and otherwise records
        // the error and gives false. Callers can chain runs with || and return error() at the
        // first that fails.
        return q_.exec() || fail();
    }
    // The same statement again with other values.
    bool again(const QVariantList& values) {
        // Binds by position to the statement run() prepared last, so run() with values must have
        // come first and the new list must have the same order and length. Skipping the
        // preparation is what makes long loops of inserts cheap.
        for (int i = 0; i < values.size(); ++i) q_.bindValue(i, values[i]);
        return q_.exec() || fail();
    }
    QSqlQuery& query() { return q_; }
    const Error& error() const { return error_; }

private:
    bool fail() {
        // A later failure replaces the recorded error. prepare() relies on going on after one it
        // tolerates: the next failure is then reported as itself.
        error_ = errorOf(q_.lastError(), path_);
        return false;
    }
    QSqlQuery q_;
    QString path_;
    Error error_;
};

// BEGIN IMMEDIATE takes the write lock at once, so a writer waits for another program's
// write (up to the busy timeout) instead of failing later half way through.
class Transaction {
public:
    Transaction(const QSqlDatabase& db, const QString& path)
        : db_(db), path_(path), postgres_(db.driverName() == QLatin1String("QPSQL")) {}
    ~Transaction() {
        // Any return between begin() and a successful commit() passes here, which is why the
        // methods can simply return their error. The result of the rollback is not looked at: the
        // caller already has the error that matters.
        if (open_) QSqlQuery(db_).exec(QStringLiteral("ROLLBACK"));
    }
    bool begin() {
        Statement s(db_, path_);
        if (!s.run(postgres_ ? QStringLiteral("BEGIN") : QStringLiteral("BEGIN IMMEDIATE"))) {
            error_ = s.error();
            return false;
        }
        // Set after BEGIN succeeded, so that a transaction that never began is not rolled back.
        open_ = true;
        return true;
    }
    bool commit() {
        Statement s(db_, path_);
        if (!s.run(QStringLiteral("COMMIT"))) {
            error_ = s.error();
            return false;
        }
        // Reached only when COMMIT went through. After a failed one the flag stays set, and the
        // destructor rolls back and lets go of the locks.
        open_ = false;
        return true;
    }
    const Error& error() const { return error_; }

private:
    QSqlDatabase db_;
    QString path_;
    Error error_;
    bool postgres_ = false;
    bool open_ = false;
};

// Moves a damaged database and its journal files aside under a name with the time, so
// nothing ever writes over what may still be rescued.
QString setAside(const QString& path) {
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = QStringLiteral("%1.damaged-%2").arg(path, stamp);
    // A name already taken, as by a second damaged file within the same second, gets a counter:
    // the plain stamp first, then the stamp with -2, then -3. The earlier rescue copy is not
    // touched.
    for (int i = 2; QFileInfo::exists(target); ++i)
        target = QStringLiteral("%1.damaged-%2-%3").arg(path, stamp).arg(i);
    // An empty result means the database is still where it was; its side files are then left
    // beside it, since they belong together.
    if (!QFile::rename(path, target)) return {};
    // SQLite finds these files by the database's name plus the suffix. The WAL may hold commits
    // not yet in the main file, so it must travel with it under the new name; left behind, it
    // would lie beside the next database made at the old path.
    for (const char* suffix : {"-wal", "-shm"}) {
        const QString side = path + QLatin1String(suffix);
        if (QFileInfo::exists(side)) QFile::rename(side, target + QLatin1String(suffix));
    }
    return target;
}

Error simple(Problem p, const QString& path, const QString& detail = {}) {
    Error e;
    e.problem = p;
    e.path = path;
    e.detail = detail;
    return e;
}

}  // namespace

QString schoolYearOf(const QDate& date) {
    // The school year is named after the calendar year of its September. October 2026 and June
    // 2027 both give first = 2026, since June is before month 9 and takes the year before.
    const int first = date.month() >= 9 ? date.year() : date.year() - 1;
    // The second year is cut to two digits and padded with a zero: 2026 gives 2026-27, 2008 gives
    // 2008-09 and 2099 gives 2099-00. The text is part of a class's identity in the database, so a
    // change of format would split classes from their earlier rows.
    return QStringLiteral("%1-%2").arg(first).arg((first + 1) % 100, 2, 10, QLatin1Char('0'));
}

QString classNameOfFolder(const QString& folderName) {
    // Anchored at both ends, so that just one date at the very end is cut: 4tA-2026-10-07 gives
    // 4tA. The digits are not checked as a real date, and a name that is nothing but a dash and a
    // date does not match, since the class part needs a character.
    static const QRegularExpression dated(QStringLiteral("^(.+)-\\d{4}-\\d{2}-\\d{2}$"));
    const auto m = dated.match(folderName);
    // A name without a date comes back unchanged; comparing the result with the input tells a
    // caller whether the folder was a dated one.
    return m.hasMatch() ? m.captured(1) : folderName;
}

namespace {

// Plain columns added alike on both back ends.
QStringList addedInFive() {
    // Tables that already hold rows can take a NOT NULL column only with a default, hence the 0:
    // earlier answers count as not left out, and earlier sessions as having had everyone.
    // keep_until has no default and so starts as NULL.
    return {
        QStringLiteral("ALTER TABLE answers ADD COLUMN left_out INTEGER NOT NULL DEFAULT 0"),
        QStringLiteral("ALTER TABLE sessions ADD COLUMN keep_until TEXT"),
        QStringLiteral(
            "ALTER TABLE sessions ADD COLUMN not_taking_part INTEGER NOT NULL DEFAULT 0"),
    };
}

const std::vector<QStringList>& sqliteMigrations() {
    // A list's place is the version it starts from: entry 0 takes a new database from 0 to 1,
    // entry 3 takes one at 3 to 4. A database past an entry does not run it again, so a change to
    // the schema goes into a new entry at the end, not into an old one. PostgreSQL's list must
    // keep the same numbering, which is why the sixth entry stands here empty. The foreign keys do
    // not cascade: deletions have to remove dependent rows themselves.
    static const std::vector<QStringList> steps = {
        // 1: classes, their pupils, sessions and what each served.
        {
            QStringLiteral("CREATE TABLE classes (id INTEGER PRIMARY KEY, name TEXT NOT NULL, "
                           "school_year TEXT NOT NULL, class_group TEXT NOT NULL DEFAULT '', "
                           "UNIQUE (name, school_year))"),
            // position NULL: left the class; still in the sessions they were part of.
            QStringLiteral("CREATE TABLE pupils (id INTEGER PRIMARY KEY, class_id INTEGER NOT "
                           "NULL REFERENCES classes (id), name TEXT NOT NULL, position INTEGER)"),
            QStringLiteral("CREATE INDEX pupils_of_class ON pupils (class_id, position)"),
            QStringLiteral(
                "CREATE TABLE sessions (id INTEGER PRIMARY KEY, class_id INTEGER NOT NULL "
                "REFERENCES classes (id), started_utc TEXT NOT NULL, ended_utc TEXT, folder TEXT "
                "NOT NULL, answers_path TEXT NOT NULL UNIQUE, state TEXT NOT NULL CHECK (state IN "
                "('listening', 'ended', 'interrupted')))"),
            QStringLiteral("CREATE INDEX sessions_of_class ON sessions (class_id, started_utc)"),
            QStringLiteral("CREATE TABLE roster (session_id INTEGER NOT NULL REFERENCES sessions "
                           "(id), number INTEGER NOT NULL, pupil_id INTEGER NOT NULL REFERENCES "
                           "pupils (id), name TEXT NOT NULL, PRIMARY KEY (session_id, number)) "
                           "WITHOUT ROWID"),
        },
        // 2: the answers of each ended session, and the file they came from.
        {
            QStringLiteral("CREATE TABLE imports (session_id INTEGER PRIMARY KEY REFERENCES "
                           "sessions (id), sha256 TEXT NOT NULL UNIQUE, bytes INTEGER NOT NULL, "
                           "rows INTEGER NOT NULL, imported_utc TEXT NOT NULL)"),
            QStringLiteral("CREATE TABLE answers (session_id INTEGER NOT NULL REFERENCES "
                           "sessions (id), row INTEGER NOT NULL, received_utc TEXT NOT NULL, "
                           "peer TEXT NOT NULL, pupil INTEGER NOT NULL, box INTEGER NOT NULL, "
                           "choice INTEGER NOT NULL, choice_name TEXT NOT NULL, PRIMARY KEY "
                           "(session_id, row)) WITHOUT ROWID"),
        },
        // 3: what the report computed, per pupil and per session.
        {
            QStringLiteral(
                "CREATE TABLE results (session_id INTEGER NOT NULL REFERENCES sessions (id), "
                "number INTEGER NOT NULL, respondent INTEGER NOT NULL, lm INTEGER NOT NULL, ll "
                "INTEGER NOT NULL, z_sp REAL, z_si REAL, status_cd TEXT NOT NULL, status_nb TEXT "
                "NOT NULL, mutual_friends INTEGER NOT NULL, isolated INTEGER NOT NULL, attention "
                "INTEGER NOT NULL, z_physical_aggression REAL, z_verbal_aggression REAL, "
                "z_relational_aggression REAL, z_prosocial REAL, z_physical_victimisation REAL, "
                "z_verbal_victimisation REAL, z_relational_victimisation REAL, PRIMARY KEY "
                "(session_id, number)) WITHOUT ROWID"),
            QStringLiteral("CREATE TABLE session_results (session_id INTEGER PRIMARY KEY "
                           "REFERENCES sessions (id), respondents INTEGER NOT NULL, cohesion "
                           "REAL, mutual_friend_pairs INTEGER NOT NULL, attention INTEGER NOT "
                           "NULL)"),
            QStringLiteral("CREATE TABLE question_results (session_id INTEGER NOT NULL "
                           "REFERENCES sessions (id), question INTEGER NOT NULL, mutual_pairs "
                           "INTEGER NOT NULL, reciprocity REAL, PRIMARY KEY (session_id, "
                           "question)) WITHOUT ROWID"),
        },
        // 4: each pupil's code for exports without names, the same across sessions.
        {
            QStringLiteral("CREATE TABLE pseudonyms (pupil_id INTEGER PRIMARY KEY REFERENCES "
                           "pupils (id), code TEXT NOT NULL UNIQUE)"),
        },
        // 5: rows of a pupil's other computer, left out of the report but never deleted; a
        // keeping date the teacher set (NULL: the default one); how many pupils of the class
        // did not take part (never who).
        addedInFive(),
        // 6: a teacher may delete a class whole; SQLite has no roles to let it.
        {},
    };
    return steps;
}

// Row-level security: a teacher's role reads and writes the classes it owns and what
// hangs from them; the counsellor's reads every class. Enforced by the server, whatever
// program connects.
QStringList secured(const QString& table, const QString& readable, const QString& writable) {
    // Privileges and policies both have to allow an operation. DELETE is not granted here and has
    // no policy, so it stays refused until the later statements that add both. On UPDATE the
    // condition stands twice: USING tests the row as it was and WITH CHECK the row as it becomes,
    // so that an owned row cannot be moved into someone else's class.
    return {
        QStringLiteral("GRANT SELECT, INSERT, UPDATE ON %1 TO companys_teacher, "
                       "companys_counsellor")
            .arg(table),
        QStringLiteral("ALTER TABLE %1 ENABLE ROW LEVEL SECURITY").arg(table),
        QStringLiteral("CREATE POLICY %1_read ON %1 FOR SELECT USING (%2)").arg(table, readable),
        QStringLiteral("CREATE POLICY %1_add ON %1 FOR INSERT WITH CHECK (%2)")
            .arg(table, writable),
        QStringLiteral("CREATE POLICY %1_change ON %1 FOR UPDATE USING (%2) WITH CHECK (%2)")
            .arg(table, writable),
    };
}

// In a policy the bare class_id is the column of the table the policy is on; classes has no column
// of that name, so it cannot be taken for one of c's. The condition therefore fits any table with
// a class_id, here pupils and sessions.
const QString kOwnsClass = QStringLiteral(
    "EXISTS (SELECT 1 FROM classes c WHERE c.id = class_id AND c.owner = current_user)");
// No owner is named because the inner SELECT is itself subject to the read policy on classes: a
// teacher finds just their own classes there, a member of the counsellor role finds them all. A
// change to that policy carries over to the tables read through this condition.
const QString kSeesClass = QStringLiteral("EXISTS (SELECT 1 FROM classes c WHERE c.id = class_id)");
// For tables that know their session but not their class: the owner is reached through the
// session's row. Deleting that row before the rows that hang from it would leave this condition
// false for them.
const QString kOwnsSession = QStringLiteral(
    "EXISTS (SELECT 1 FROM sessions s JOIN classes c ON c.id = s.class_id WHERE s.id = "
    "session_id AND c.owner = current_user)");
// Works through two policies: the read policy on sessions filters this lookup, and that one in
// turn asks the one on classes.
const QString kSeesSession =
    QStringLiteral("EXISTS (SELECT 1 FROM sessions s WHERE s.id = session_id)");

const std::vector<QStringList>& postgresMigrations() {
    // Built by a function called on the spot, since the policies are put together from pieces, and
    // kept for the life of the program like the SQLite list.
    static const std::vector<QStringList> steps = [] {
        // Roles belong to the whole PostgreSQL server and not to one database, so they may exist
        // already and are created only when missing. The grant on companys_schema works because
        // preparePostgres creates that table before it runs any step. The grant on sequences
        // reaches those that exist at that moment, so it has to follow the three tables with
        // identity columns; a later table with one would not be covered by it.
        QStringList one = {
            QStringLiteral(
                "DO $$ BEGIN "
                "IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'companys_teacher') THEN "
                "CREATE ROLE companys_teacher NOLOGIN; END IF; "
                "IF NOT EXISTS (SELECT 1 FROM pg_roles WHERE rolname = 'companys_counsellor') THEN "
                "CREATE ROLE companys_counsellor NOLOGIN; END IF; END $$"),
            QStringLiteral(
                "GRANT SELECT ON companys_schema TO companys_teacher, companys_counsellor"),
            // Each teacher owns the classes they make; names repeat across teachers.
            QStringLiteral("CREATE TABLE classes (id BIGINT GENERATED BY DEFAULT AS IDENTITY "
                           "PRIMARY KEY, name TEXT NOT NULL, school_year TEXT NOT NULL, "
                           "class_group TEXT NOT NULL DEFAULT '', owner TEXT NOT NULL DEFAULT "
                           "current_user, UNIQUE (owner, name, school_year))"),
            QStringLiteral("CREATE TABLE pupils (id BIGINT GENERATED BY DEFAULT AS IDENTITY "
                           "PRIMARY KEY, class_id BIGINT NOT NULL REFERENCES classes (id), name "
                           "TEXT NOT NULL, position INTEGER)"),
            QStringLiteral("CREATE INDEX pupils_of_class ON pupils (class_id, position)"),
            QStringLiteral(
                "CREATE TABLE sessions (id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, "
                "class_id BIGINT NOT NULL REFERENCES classes (id), started_utc TEXT NOT NULL, "
                "ended_utc TEXT, folder TEXT NOT NULL, answers_path TEXT NOT NULL UNIQUE, state "
                "TEXT NOT NULL CHECK (state IN ('listening', 'ended', 'interrupted')))"),
            QStringLiteral("CREATE INDEX sessions_of_class ON sessions (class_id, started_utc)"),
            QStringLiteral("CREATE TABLE roster (session_id BIGINT NOT NULL REFERENCES sessions "
                           "(id), number INTEGER NOT NULL, pupil_id BIGINT NOT NULL REFERENCES "
                           "pupils (id), name TEXT NOT NULL, PRIMARY KEY (session_id, number))"),
            QStringLiteral("GRANT USAGE ON ALL SEQUENCES IN SCHEMA public TO companys_teacher, "
                           "companys_counsellor"),
        };
        // classes is the root of the other policies and so compares owner directly. Reading is
        // open to the owner and to members of the counsellor role, adding and changing to the
        // owner alone. The other three tables derive both conditions from their class or session.
        one << secured(QStringLiteral("classes"),
                       QStringLiteral("owner = current_user OR pg_has_role(current_user, "
                                      "'companys_counsellor', 'MEMBER')"),
                       QStringLiteral("owner = current_user"))
            << secured(QStringLiteral("pupils"), kSeesClass, kOwnsClass)
            << secured(QStringLiteral("sessions"), kSeesClass, kOwnsClass)
            << secured(QStringLiteral("roster"), kSeesSession, kOwnsSession);
        QStringList two = {
            QStringLiteral("CREATE TABLE imports (session_id BIGINT PRIMARY KEY REFERENCES "
                           "sessions (id), sha256 TEXT NOT NULL UNIQUE, bytes BIGINT NOT NULL, "
                           "rows INTEGER NOT NULL, imported_utc TEXT NOT NULL)"),
            QStringLiteral("CREATE TABLE answers (session_id BIGINT NOT NULL REFERENCES sessions "
                           "(id), row BIGINT NOT NULL, received_utc TEXT NOT NULL, peer TEXT NOT "
                           "NULL, pupil INTEGER NOT NULL, box INTEGER NOT NULL, choice INTEGER "
                           "NOT NULL, choice_name TEXT NOT NULL, PRIMARY KEY (session_id, row))"),
        };
        // A new table needs this call in its own step: without the grants the two roles could not
        // use it, and without the policies a role with a grant would see every teacher's rows.
        two << secured(QStringLiteral("imports"), kSeesSession, kOwnsSession)
            << secured(QStringLiteral("answers"), kSeesSession, kOwnsSession);
        QStringList three = {
            QStringLiteral(
                "CREATE TABLE results (session_id BIGINT NOT NULL REFERENCES sessions (id), "
                "number INTEGER NOT NULL, respondent INTEGER NOT NULL, lm INTEGER NOT NULL, ll "
                "INTEGER NOT NULL, z_sp DOUBLE PRECISION, z_si DOUBLE PRECISION, status_cd TEXT "
                "NOT NULL, status_nb TEXT NOT NULL, mutual_friends INTEGER NOT NULL, isolated "
                "INTEGER NOT NULL, attention INTEGER NOT NULL, z_physical_aggression DOUBLE "
                "PRECISION, z_verbal_aggression DOUBLE PRECISION, z_relational_aggression DOUBLE "
                "PRECISION, z_prosocial DOUBLE PRECISION, z_physical_victimisation DOUBLE "
                "PRECISION, z_verbal_victimisation DOUBLE PRECISION, z_relational_victimisation "
                "DOUBLE PRECISION, PRIMARY KEY (session_id, number))"),
            QStringLiteral("CREATE TABLE session_results (session_id BIGINT PRIMARY KEY "
                           "REFERENCES sessions (id), respondents INTEGER NOT NULL, cohesion "
                           "DOUBLE PRECISION, mutual_friend_pairs INTEGER NOT NULL, attention "
                           "INTEGER NOT NULL)"),
            QStringLiteral("CREATE TABLE question_results (session_id BIGINT NOT NULL "
                           "REFERENCES sessions (id), question INTEGER NOT NULL, mutual_pairs "
                           "INTEGER NOT NULL, reciprocity DOUBLE PRECISION, PRIMARY KEY "
                           "(session_id, question))"),
        };
        three << secured(QStringLiteral("results"), kSeesSession, kOwnsSession)
              << secured(QStringLiteral("session_results"), kSeesSession, kOwnsSession)
              << secured(QStringLiteral("question_results"), kSeesSession, kOwnsSession);
        // 4: each pupil's code for exports without names, the same across sessions.
        QStringList four = {
            QStringLiteral("CREATE TABLE pseudonyms (pupil_id BIGINT PRIMARY KEY REFERENCES "
                           "pupils (id), code TEXT NOT NULL UNIQUE)"),
        };
        // A code hangs from a pupil and has neither class_id nor session_id, so the shared
        // conditions do not fit. Reading leans on the read policy on pupils; writing joins pupil
        // to class to compare the owner.
        four << secured(QStringLiteral("pseudonyms"),
                        QStringLiteral("EXISTS (SELECT 1 FROM pupils p WHERE p.id = pupil_id)"),
                        QStringLiteral("EXISTS (SELECT 1 FROM pupils p JOIN classes c ON c.id = "
                                       "p.class_id WHERE p.id = pupil_id AND c.owner = "
                                       "current_user)"));
        // A teacher deletes their own sessions' rows (a counsellor only reads).
        for (const char* table : kSessionTables) {
            const QString name = QLatin1String(table);
            // The sessions table carries class_id itself, while the other tables are tied to a
            // session by session_id. These statements belong to step 4, so a table named in
            // kSessionTables has to exist by then on a new database; one made in a later step
            // would make this step fail.
            const bool session = name == QLatin1String("sessions");
            four << QStringLiteral("GRANT DELETE ON %1 TO companys_teacher").arg(name)
                 << QStringLiteral("CREATE POLICY %1_remove ON %1 FOR DELETE USING (%2)")
                        .arg(name, session ? kOwnsClass : kOwnsSession);
        }
        // 6: a teacher deletes their own class whole: its pupils' codes, its pupils, the class.
        const QStringList six = {
            QStringLiteral("GRANT DELETE ON pseudonyms, pupils, classes TO companys_teacher"),
            QStringLiteral(
                "CREATE POLICY pseudonyms_remove ON pseudonyms FOR DELETE USING (EXISTS (SELECT 1 "
                "FROM pupils p JOIN classes c ON c.id = p.class_id WHERE p.id = pupil_id AND "
                "c.owner = current_user))"),
            QStringLiteral("CREATE POLICY pupils_remove ON pupils FOR DELETE USING (%1)")
                .arg(kOwnsClass),
            QStringLiteral(
                "CREATE POLICY classes_remove ON classes FOR DELETE USING (owner = current_user)"),
        };
        // The order here is the version number, as in the SQLite list. Step 5 is shared because
        // its statements are the same for both databases.
        return std::vector<QStringList>{one, two, three, four, addedInFive(), six};
    }();
    return steps;
}

}  // namespace

bool isPostgresAddress(const QString& a) {
    // Compared exactly, capitals included; any text that starts otherwise is taken by open() as
    // the path of a SQLite file.
    return a.startsWith(QLatin1String("postgresql://")) ||
           a.startsWith(QLatin1String("postgres://"));
}

const std::vector<QStringList>& migrations(Backend backend) {
    return backend == Backend::Postgres ? postgresMigrations() : sqliteMigrations();
}

QString Store::defaultPath() {
    // One file for both fronts: the application's own data folder would be named after each
    // program (companys-server, companys-teacher), and each would see only its own imports.
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    // The fallback for a system that names no such location. Nothing is created here; open() makes
    // the folder when the file is new.
    if (data.isEmpty()) data = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir(data).filePath(QStringLiteral("companys/companys.sqlite"));
}

Store::Store(QString path, QString name, Backend backend)
    : path_(std::move(path)), name_(std::move(name)), backend_(backend) {}

Store::~Store() {
    {
        // The handle lives in its own block so that it is gone before removeDatabase: Qt warns
        // that a connection is still in use while a handle to it exists. The false asks for the
        // connection without opening it again.
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(name_);
}

Result<std::unique_ptr<Store>> Store::open(const QString& path, const QString& connectionName,
                                           Options options) {
    if (isPostgresAddress(path)) {
        const QUrl url(path);
        // The address as it may be shown: never with a password.
        const QString shown = url.toString(QUrl::RemovePassword);
        // Refused outright, before any connection is tried. The text of the error, like path_
        // later, is the address with the password taken out.
        if (!url.password().isEmpty()) return simple(Problem::PasswordGiven, shown);
        // Made before the connection is registered, so that a return with an error from here on
        // runs ~Store, which closes the connection and frees its name. Without that a second try
        // under the same name would meet the failed connection still registered.
        std::unique_ptr<Store> store(new Store(shown, connectionName, Backend::Postgres));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connectionName);
            const QUrlQuery query(url);
            db.setHostName(query.hasQueryItem(QStringLiteral("host"))
                               ? query.queryItemValue(QStringLiteral("host"), QUrl::FullyDecoded)
                               : url.host());
            if (url.port() > 0) db.setPort(url.port());
            db.setUserName(url.userName());
            // The path of the address begins with a slash that is not part of the name: /school
            // becomes school.
            db.setDatabaseName(url.path().mid(1));
            // libpq reads the password from ~/.pgpass or PGPASSFILE itself.
            db.setConnectOptions(QStringLiteral("connect_timeout=%1")
                                     .arg(std::max(1, options.busyTimeoutMs / 1000)));
            // The timeout above is in whole seconds: 5000 ms gives 5, while 400 ms would give 0,
            // which libpq takes as waiting without limit, hence the minimum of 1.
            if (!db.open()) {
                Error e = postgresErrorOf(db.lastError(), shown);
                // No statement has run yet, so an error without a clearer cause is reported as the
                // server not being reached. Causes that were recognised, such as Denied, stay as
                // they are.
                if (e.problem == Problem::Failed) e.problem = Problem::Unreachable;
                return e;
            }
        }
        if (auto e = store->preparePostgres()) return *e;
        return Result<std::unique_ptr<Store>>(std::move(store));
    }
    // path_ and the connection hold the absolute path, so a later change of the working folder
    // does not lead them to another file.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    {
        QFile file(absolute);
        // An empty file is let through without a header check: SQLite takes it as a new database,
        // and it is also what createPrivateFile below leaves for the first opening.
        if (file.exists() && file.size() > 0) {
            if (!file.open(QIODevice::ReadOnly))
                return simple(Problem::CannotOpen, absolute, file.errorString());
            const QByteArray head = file.read(16);
            // A file shorter than 16 bytes gives a shorter head, which cannot be equal, and is
            // refused too. The check comes before SQLite opens the path, so a file of another kind
            // given by mistake is left as it is.
            if (head != QByteArray(kSqliteHeader, 16)) return simple(Problem::NotSqlite, absolute);
            // SQLite would open it for reading and fail at the first change, or not at all
            // in WAL mode without its side files; say so before anything is attempted.
            if (!QFileInfo(absolute).isWritable() ||
                !QFileInfo(QFileInfo(absolute).absolutePath()).isWritable())
                return simple(Problem::ReadOnly, absolute);
        } else if (!file.exists()) {
            const QString folder = QFileInfo(absolute).absolutePath();
            if (!platform::makePrivateFolder(folder)) return simple(Problem::ReadOnly, folder);
            // Made empty first, the teacher's only: SQLite gives its journal and WAL files
            // the database file's mode.
            platform::createPrivateFile(absolute);
        }
    }
    // As for PostgreSQL, the object exists before the connection does, and its destructor cleans
    // up after a failed opening.
    std::unique_ptr<Store> store(new Store(absolute, connectionName, Backend::Sqlite));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName);
        db.setDatabaseName(absolute);
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(options.busyTimeoutMs));
        if (!db.open()) return errorOf(db.lastError(), absolute);
    }
    if (auto e = store->prepare()) {
        // The header said SQLite: what follows is damaged, not foreign.
        if (e->problem == Problem::Corrupt || e->problem == Problem::NotSqlite) {
            e->problem = Problem::Corrupt;
            // The connection must be closed before the file is renamed: an open one would go on
            // with the moved file, and some systems do not let an open file be renamed. The error
            // lives in e and outlasts the store.
            store.reset();
            // Holds the new name, or nothing when the file could not be moved. The opening still
            // fails, so that the caller can tell the teacher; a later one starts an empty database
            // if the damaged file was moved.
            e->setAside = setAside(absolute);
        }
        return *e;
    }
    return Result<std::unique_ptr<Store>>(std::move(store));
}

std::optional<Error> Store::prepare() {
    const QSqlDatabase db = QSqlDatabase::database(name_, false);
    // This one statement object runs the whole preparation, in and out of the transaction below.
    Statement s(db, path_);
    // Reading the schema touches the first pages: a damaged file shows here.
    if (!s.run(QStringLiteral("SELECT count(*) FROM sqlite_master"))) return s.error();
    for (const char* pragma : {"PRAGMA foreign_keys = ON", "PRAGMA synchronous = FULL"}) {
        if (!s.run(QLatin1String(pragma))) return s.error();
    }
    if (!s.run(QStringLiteral("PRAGMA user_version")) || !s.query().next()) return s.error();
    // A file just created has user_version 0, which makes the loop below run the steps from the
    // first on.
    int version = s.query().value(0).toInt();
    // A later program's schema may have columns and rules that this one does not know, so it is
    // neither read nor changed. The version found goes back with the error.
    if (version > schemaVersion()) {
        Error e = simple(Problem::NewerSchema, path_);
        e.version = version;
        return e;
    }
    // WAL lets two windows read while one writes. Changing the mode needs a write, so a
    // read-only file keeps its mode and says so on the first change.
    if (!s.run(QStringLiteral("PRAGMA journal_mode")) || !s.query().next()) return s.error();
    if (s.query().value(0).toString() != QLatin1String("wal")) {
        if (!s.run(QStringLiteral("PRAGMA journal_mode = WAL"))) {
            // Any other failure ends the opening; a read-only file can still be read in the mode
            // it has.
            if (s.error().problem != Problem::ReadOnly) return s.error();
        }
    }
    if (version < schemaVersion()) {
        // The steps and the new version number are committed together: user_version is part of the
        // database file and rolls back with it. A crash between two steps leaves the old schema
        // with the old number, and the next opening begins again.
        Transaction t(db, path_);
        if (!t.begin()) return t.error();
        // Another program may have brought it up to date while this one waited.
        if (!s.run(QStringLiteral("PRAGMA user_version")) || !s.query().next()) return s.error();
        version = s.query().value(0).toInt();
        // The steps are taken from where this database stands: one at version 4 runs entry 4,
        // which is step 5, and those after it. When another program was quicker, version already
        // equals schemaVersion() and nothing runs.
        for (int step = version; step < schemaVersion(); ++step) {
            for (const QString& sql : migrations()[static_cast<std::size_t>(step)]) {
                if (!s.run(sql)) return s.error();
            }
        }
        // PRAGMA takes no bound values; the number is the program's own.
        if (!s.run(QStringLiteral("PRAGMA user_version = %1").arg(schemaVersion())))
            return s.error();
        if (!t.commit()) return t.error();
    }
    return std::nullopt;
}

std::optional<Error> Store::preparePostgres() {
    const QSqlDatabase db = QSqlDatabase::database(name_, false);
    Statement s(db, path_);
    // Used twice, before the lock and after it. It tells a failure, given as an empty optional,
    // from a database at version 0, which is one without the version table or with an empty one.
    auto version = [&]() -> std::optional<int> {
        // A database nobody has set up yet has no version table.
        QSqlQuery exists(db);
        // to_regclass gives NULL for a missing table, where selecting from it would be an error,
        // and inside a transaction PostgreSQL refuses every statement after an error.
        if (!exists.exec(QStringLiteral("SELECT to_regclass('companys_schema') IS NOT NULL")) ||
            !exists.next())
            return std::nullopt;
        if (!exists.value(0).toBool()) return 0;
        if (!s.run(QStringLiteral("SELECT max(version) FROM companys_schema")) || !s.query().next())
            return std::nullopt;
        // max() over no rows is NULL, which toInt() turns into 0.
        return s.query().value(0).toInt();
    };
    auto found = version();
    if (!found) return s.error();
    if (*found > schemaVersion()) {
        Error e = simple(Problem::NewerSchema, path_);
        e.version = *found;
        return e;
    }
    // The usual case ends here, before any lock or change. A teacher's role, which need not have
    // the right to create tables, can thus open a database that someone else has set up.
    if (*found == schemaVersion()) return std::nullopt;
    Transaction t(db, path_);
    if (!t.begin()) return t.error();
    // One program migrates; another waits here and then finds it done.
    if (!s.run(QStringLiteral("SELECT pg_advisory_xact_lock(20262027)"))) return s.error();
    if (!s.run(QStringLiteral(
            "CREATE TABLE IF NOT EXISTS companys_schema (version INTEGER NOT NULL)")))
        return s.error();
    // Read again under the lock: the number found earlier may be out of date if this program
    // waited while another migrated. The lock goes with the transaction, whether it commits or
    // rolls back.
    found = version();
    if (!found) return s.error();
    // PostgreSQL rolls back schema statements like any others, so when a step fails neither the
    // tables of the earlier steps nor the version table made above remain from this attempt.
    for (int step = *found; step < schemaVersion(); ++step) {
        for (const QString& sql : migrations(Backend::Postgres)[static_cast<std::size_t>(step)]) {
            // Schema statements hold no values; DO blocks cannot be prepared.
            QSqlQuery plain(db);
            if (!plain.exec(sql)) return errorOf(plain.lastError(), path_);
        }
    }
    // The table keeps a single row, the current version: the old one is deleted and the new one
    // written in the migration's own transaction, so the number cannot run ahead of the schema.
    if (!s.run(QStringLiteral("DELETE FROM companys_schema")) ||
        !s.run(QStringLiteral("INSERT INTO companys_schema (version) VALUES (?)"),
               {schemaVersion()}))
        return s.error();
    if (!t.commit()) return t.error();
    return std::nullopt;
}

namespace {

// Gives the connection that open() registered, without trying to open it again if it is closed.
QSqlDatabase connection(const QString& name) { return QSqlDatabase::database(name, false); }

}  // namespace

Result<qint64> Store::addClass(const QString& name, const QString& schoolYear, const QString& group,
                               const QStringList& pupilNames) {
    const QSqlDatabase db = connection(name_);
    Transaction t(db, path_);
    // The class and its pupils go in together: an error at any pupil leaves no class with half a
    // list.
    if (!t.begin()) return t.error();
    Statement s(db, path_);
    // A null QString would be bound as SQL NULL, and class_group is NOT NULL; its default does not
    // help once the column is named, so a null group becomes an empty text. A second class of the
    // same name and year breaks the UNIQUE rule and comes back as an error.
    if (!s.run(QStringLiteral("INSERT INTO classes (name, school_year, class_group) VALUES (?, ?, "
                              "?) RETURNING id"),
               {name, schoolYear, group.isNull() ? QStringLiteral("") : group}) ||
        !s.query().next())
        return s.error();
    const qint64 id = s.query().value(0).toLongLong();
    s.query().finish();  // RETURNING: done with, or the commit waits on it
    Statement add(db, path_);
    for (int i = 0; i < pupilNames.size(); ++i) {
        // Positions begin at 1 and follow the order given. The first pupil prepares the statement
        // and the others bind to it again; an empty list skips the loop and makes a class without
        // pupils.
        const QVariantList values{id, pupilNames[i], i + 1};
        if (!(i == 0
                  ? add.run(QStringLiteral(
                                "INSERT INTO pupils (class_id, name, position) VALUES (?, ?, ?)"),
                            values)
                  : add.again(values)))
            return add.error();
    }
    if (!t.commit()) return t.error();
    return id;
}

namespace {

ClassInfo classOf(QSqlQuery& q) {
    // Reads by place, so the SELECTs that feed it must name id, name, school_year and class_group
    // in this order, as findClass and classes do.
    return {q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString(),
            q.value(3).toString()};
}

}  // namespace

Result<std::optional<ClassInfo>> Store::findClass(const QString& name, const QString& schoolYear) {
    Statement s(connection(name_), path_);
    if (!s.run(QStringLiteral("SELECT id, name, school_year, class_group FROM classes WHERE name = "
                              "? AND school_year = ?"),
               {name, schoolYear}))
        return s.error();
    // No such class is an ordinary answer, an empty optional, and not an error: callers can tell
    // it from a database that failed.
    if (!s.query().next()) return std::optional<ClassInfo>();
    return std::optional<ClassInfo>(classOf(s.query()));
}

Result<std::vector<ClassInfo>> Store::classes(const QString& schoolYear) {
    Statement s(connection(name_), path_);
    // An empty year asks for the classes of all years, newest first. Sorting the years as text
    // works because they begin with four digits: 2026-27 comes after 2025-26.
    const bool all = schoolYear.isEmpty();
    if (!s.run(all ? QStringLiteral("SELECT id, name, school_year, class_group FROM classes "
                                    "ORDER BY school_year DESC, name")
                   : QStringLiteral("SELECT id, name, school_year, class_group FROM classes "
                                    "WHERE school_year = ? ORDER BY name"),
               all ? QVariantList{} : QVariantList{schoolYear}))
        return s.error();
    std::vector<ClassInfo> out;
    while (s.query().next()) out.push_back(classOf(s.query()));
    return out;
}

Result<QStringList> Store::schoolYears() {
    Statement s(connection(name_), path_);
    if (!s.run(
            QStringLiteral("SELECT DISTINCT school_year FROM classes ORDER BY school_year DESC")))
        return s.error();
    QStringList out;
    while (s.query().next()) out << s.query().value(0).toString();
    return out;
}

Result<std::vector<PupilInfo>> Store::pupils(qint64 classId) {
    Statement s(connection(name_), path_);
    // A pupil who left the class keeps their row with position NULL, since past rosters point to
    // it, and is not listed here.
    if (!s.run(QStringLiteral("SELECT id, name, position FROM pupils WHERE class_id = ? AND "
                              "position IS NOT NULL ORDER BY position"),
               {classId}))
        return s.error();
    std::vector<PupilInfo> out;
    while (s.query().next()) {
        out.push_back({s.query().value(0).toLongLong(), s.query().value(1).toString(),
                       s.query().value(2).toInt()});
    }
    return out;
}

Result<Done> Store::editClassList(qint64 classId, const std::vector<ListEntry>& list) {
    const QSqlDatabase db = connection(name_);
    Transaction t(db, path_);
    if (!t.begin()) return t.error();
    Statement s(db, path_);
    if (!s.run(QStringLiteral("SELECT count(*) FROM classes WHERE id = ?"), {classId}) ||
        !s.query().next())
        return s.error();
    // Asked first because the UPDATE below succeeds on no rows at all: an unknown class would pass
    // for an empty one until a pupil was inserted.
    if (s.query().value(0).toInt() == 0) return simple(Problem::NoSuchClass, path_);
    // Everyone leaves the current list first; those kept come back at their new place.
    if (!s.run(QStringLiteral("UPDATE pupils SET position = NULL WHERE class_id = ?"), {classId}))
        return s.error();
    Statement keep(db, path_), add(db, path_);
    // Kept and new pupils come in any order, so the first of either kind may stand anywhere in the
    // list. The flags tell whether that kind's statement has been prepared, which the index could
    // not.
    bool keepReady = false, addReady = false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const ListEntry& e = list[i];
        const int position = static_cast<int>(i) + 1;
        // An id of 0 marks a pupil not yet in the database. For a list with the ids 7, 0 and 4,
        // pupil 7 gets position 1, a new row gets 2 and pupil 4 gets 3; a former pupil 5 stays
        // without a position. A kept pupil may be renamed here and keeps their identity and code,
        // while the rosters of past sessions hold their own copy of the name.
        if (e.pupilId != 0) {
            const QVariantList values{e.name, position, e.pupilId, classId};
            const bool ok =
                keepReady ? keep.again(values)
                          : keep.run(QStringLiteral("UPDATE pupils SET name = ?, position = ? "
                                                    "WHERE id = ? AND class_id = ?"),
                                     values);
            keepReady = true;
            if (!ok) return keep.error();
            // The class is part of the condition, so an id from another class, or one no longer
            // there, changes no row. The edit is then refused whole, and the positions cleared
            // above come back with the rollback.
            if (keep.query().numRowsAffected() != 1) return simple(Problem::Failed, path_, e.name);
        } else {
            const QVariantList values{classId, e.name, position};
            const bool ok =
                addReady ? add.again(values)
                         : add.run(QStringLiteral("INSERT INTO pupils (class_id, name, position) "
                                                  "VALUES (?, ?, ?)"),
                                   values);
            addReady = true;
            if (!ok) return add.error();
        }
    }
    if (!t.commit()) return t.error();
    return Done{};
}

Result<qint64> Store::startSession(qint64 classId, const QString& folder,
                                   const QString& answersPath, const QString& startedUtc,
                                   const std::vector<qint64>& notTakingPart) {
    const QSqlDatabase db = connection(name_);
    Transaction t(db, path_);
    if (!t.begin()) return t.error();
    Statement s(db, path_);
    // The roster is the list served: the class in its order less those who do not take
    // part, numbered as the answers number them. They stay in the class.
    if (!s.run(QStringLiteral("SELECT id, name FROM pupils WHERE class_id = ? AND position IS NOT "
                              "NULL ORDER BY position"),
               {classId}))
        return s.error();
    // Collected in memory first, because running the next statement on s drops these rows.
    std::vector<std::pair<qint64, QString>> served;
    int leftOut = 0;
    while (s.query().next()) {
        const qint64 pupil = s.query().value(0).toLongLong();
        // Counted from the pupils found in the class's current list, not from the length of
        // notTakingPart: an id that is not in the list, or one given twice, does not raise the
        // count.
        if (std::find(notTakingPart.begin(), notTakingPart.end(), pupil) != notTakingPart.end())
            ++leftOut;
        else
            served.emplace_back(pupil, s.query().value(1).toString());
    }
    // The count is stored with the session, but not whose it was. Both paths are made absolute
    // since answers_path is later looked up as text by sessionOfAnswers and by the import; the
    // same file under a relative path would not be found. The column is UNIQUE, so a second
    // session for one answers file is refused.
    if (!s.run(QStringLiteral("INSERT INTO sessions (class_id, started_utc, folder, answers_path, "
                              "state, not_taking_part) VALUES (?, ?, ?, ?, 'listening', ?) "
                              "RETURNING id"),
               {classId, startedUtc, QFileInfo(folder).absoluteFilePath(),
                QFileInfo(answersPath).absoluteFilePath(), leftOut}) ||
        !s.query().next())
        return s.error();
    const qint64 id = s.query().value(0).toLongLong();
    s.query().finish();  // RETURNING: done with, or the commit waits on it
    Statement add(db, path_);
    for (std::size_t i = 0; i < served.size(); ++i) {
        // Numbers run without gaps over those served. With four pupils and the second left out,
        // the roster's 1, 2 and 3 are the pupils at positions 1, 3 and 4; numbering by position
        // would credit answers to the wrong pupil. The name is copied, so that a later renaming
        // does not alter this session.
        const QVariantList values{id, static_cast<int>(i + 1), served[i].first, served[i].second};
        if (!(i > 0 ? add.again(values)
                    : add.run(QStringLiteral("INSERT INTO roster (session_id, number, pupil_id, "
                                             "name) VALUES (?, ?, ?, ?)"),
                              values)))
            return add.error();
    }
    if (!t.commit()) return t.error();
    return id;
}

Result<Done> Store::setSessionState(qint64 sessionId, SessionState state, const QString& endedUtc) {
    // An empty endedUtc writes NULL and so clears an end time recorded earlier, as fits a session
    // that is listening again.
    Statement s(connection(name_), path_);
    if (!s.run(
            QStringLiteral("UPDATE sessions SET state = ?, ended_utc = ? WHERE id = ?"),
            {stateWord(state),
             endedUtc.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : endedUtc, sessionId}))
        return s.error();
    // An UPDATE that meets no row is no error in SQL, so the count is what shows an unknown
    // session. On PostgreSQL, a session whose row the role may not change gives the same answer.
    if (s.query().numRowsAffected() != 1) return simple(Problem::NoSuchSession, path_);
    return Done{};
}

Result<Done> Store::setKeepUntil(qint64 sessionId, const QDate& until) {
    Statement s(connection(name_), path_);
    // An invalid date is written as NULL, which stands for the default keeping date. A valid one
    // is stored as ISO text, the form sessionOf parses.
    if (!s.run(QStringLiteral("UPDATE sessions SET keep_until = ? WHERE id = ?"),
               {until.isValid() ? QVariant(until.toString(Qt::ISODate))
                                : QVariant(QMetaType(QMetaType::QString)),
                sessionId}))
        return s.error();
    if (s.query().numRowsAffected() != 1) return simple(Problem::NoSuchSession, path_);
    return Done{};
}

Result<bool> Store::forgetClass(qint64 classId, const std::function<bool()>& beforeCommit) {
    const QSqlDatabase db = connection(name_);
    Transaction t(db, path_);
    if (!t.begin()) return t.error();
    Statement s(db, path_);
    if (!s.run(QStringLiteral("SELECT count(*) FROM classes WHERE id = ?"), {classId}) ||
        !s.query().next())
        return s.error();
    // Tells a class that is not there, or not visible to this role, from one that is seen but may
    // not be deleted; the latter is found out after the statements have run.
    if (s.query().value(0).toInt() == 0) return simple(Problem::NoSuchClass, path_);
    // What hangs from another row first: the row-level policies look their owner up.
    const QString ofSessions =
        QStringLiteral("session_id IN (SELECT id FROM sessions WHERE class_id = ?)");
    // The rows are removed from the outside in: those of the sessions, the sessions, the pupils'
    // codes, the pupils and the class. The foreign keys ask for the same order as the policies.
    // The sessions are picked by a subquery and not listed beforehand, so one added before the
    // transaction began is included.
    QStringList statements;
    for (const char* table : kSessionTables) {
        const QLatin1String name(table);
        statements << (name == QLatin1String("sessions")
                           ? QStringLiteral("DELETE FROM sessions WHERE class_id = ?")
                           : QStringLiteral("DELETE FROM %1 WHERE %2").arg(name, ofSessions));
    }
    statements << QStringLiteral(
                      "DELETE FROM pseudonyms WHERE pupil_id IN (SELECT id FROM pupils WHERE "
                      "class_id = ?)")
               << QStringLiteral("DELETE FROM pupils WHERE class_id = ?")
               << QStringLiteral("DELETE FROM classes WHERE id = ?");
    // The statements take the class id as their one value. The deletion from classes has to stay
    // last, because the count read after the loop is that of the last statement run.
    for (const QString& sql : statements) {
        if (!s.run(sql, {classId})) return s.error();
    }
    // Seen but not removed: a role that may read the class and not delete it.
    if (s.query().numRowsAffected() != 1)
        return simple(Problem::Denied, path_, QStringLiteral("the class was not removed"));
    // The callback runs once the database has accepted all the deletions and before they are
    // final, so a caller can delete files knowing that the rows were not refused. When it returns
    // false, the result is false and not an error, and the rows stay. After it has returned true,
    // the commit can still fail, and that is reported as an error. An empty function counts as
    // consent.
    if (beforeCommit && !beforeCommit()) return false;  // rolled back as t goes
    if (!t.commit()) return t.error();
    return true;
}

namespace {

// sessionOf reads these columns by place, so the two change together. The LEFT JOINs keep sessions
// without an import or results, and both tables have session_id as their key, so a session does
// not appear twice. Missing counts become 0, while cohesion stays NULL because 0 would be a real
// value. The text ends in a space so that callers can append their WHERE or JOIN.
const QString kSessionColumns = QStringLiteral(
    "SELECT s.id, s.class_id, s.started_utc, coalesce(s.ended_utc, ''), s.folder, "
    "s.answers_path, s.state, (SELECT count(*) FROM roster r WHERE r.session_id = s.id), "
    "i.session_id IS NOT NULL, coalesce(sr.respondents, 0), sr.cohesion, "
    "coalesce(sr.mutual_friend_pairs, 0), coalesce(sr.attention, 0), s.keep_until FROM sessions s "
    "LEFT JOIN imports i ON i.session_id = s.id LEFT JOIN session_results sr ON "
    "sr.session_id = s.id ");

SessionInfo sessionOf(QSqlQuery& q) {
    SessionInfo s;
    s.id = q.value(0).toLongLong();
    s.classId = q.value(1).toLongLong();
    s.startedUtc = q.value(2).toString();
    s.endedUtc = q.value(3).toString();
    s.folder = q.value(4).toString();
    s.answersPath = q.value(5).toString();
    s.state = stateOf(q.value(6).toString());
    s.rosterSize = q.value(7).toInt();
    // The column is the test for a matching import row: true once the session's answers are in the
    // database, whatever its state says.
    s.imported = q.value(8).toBool();
    s.respondents = q.value(9).toInt();
    s.cohesion = realOf(q.value(10));
    s.mutualFriendPairs = q.value(11).toInt();
    s.attention = q.value(12).toInt();
    // NULL gives an empty text and that an invalid date, which means that the teacher set none and
    // the default applies.
    s.keepUntil = QDate::fromString(q.value(13).toString(), Qt::ISODate);
    return s;
}

}  // namespace

Result<std::vector<SessionInfo>> Store::sessions(qint64 classId) {
    Statement s(connection(name_), path_);
    // Sessions that started at the same moment are ordered by id, so the list does not change
    // between two calls.
    if (!s.run(
            kSessionColumns + QStringLiteral("WHERE s.class_id = ? ORDER BY s.started_utc, s.id"),
            {classId}))
        return s.error();
    std::vector<SessionInfo> out;
    while (s.query().next()) out.push_back(sessionOf(s.query()));
    return out;
}

Result<std::vector<Store::ClassSessions>> Store::schoolYear(const QString& schoolYear) {
    const auto list = classes(schoolYear);
    if (!list) return list.error();
    std::vector<ClassSessions> out;
    // Maps a class's id to its place in out. Places are kept rather than pointers, because the
    // vector moves its elements as it grows.
    std::map<qint64, std::size_t> at;
    for (const ClassInfo& c : list.value()) {
        // The size before the class is added is the place it will take. Classes are listed even
        // when they have no session, with an empty list, and keep the order that classes() gave.
        at.emplace(c.id, out.size());
        out.push_back({c, {}});
    }
    Statement s(connection(name_), path_);
    if (!s.run(kSessionColumns + QStringLiteral("JOIN classes c ON c.id = s.class_id WHERE "
                                                "c.school_year = ? ORDER BY s.started_utc, s.id"),
               {schoolYear}))
        return s.error();
    while (s.query().next()) {
        SessionInfo info = sessionOf(s.query());
        const auto found = at.find(info.classId);
        // The two queries are not in one transaction, so a class may have been added between them;
        // its sessions are passed over rather than put under another class.
        if (found != at.end()) out[found->second].sessions.push_back(std::move(info));
    }
    return out;
}

Result<std::optional<SessionInfo>> Store::sessionOfAnswers(const QString& answersPath) {
    Statement s(connection(name_), path_);
    // Compared as text with the absolute path that startSession and the import store. Symbolic
    // links are not resolved, so the same file reached through a link is another path here.
    if (!s.run(kSessionColumns + QStringLiteral("WHERE s.answers_path = ?"),
               {QFileInfo(answersPath).absoluteFilePath()}))
        return s.error();
    if (!s.query().next()) return std::optional<SessionInfo>();
    return std::optional<SessionInfo>(sessionOf(s.query()));
}

Result<std::vector<RosterEntry>> Store::roster(qint64 sessionId) {
    Statement s(connection(name_), path_);
    // The name comes from the roster and not from pupils: it is the one the session was served
    // with, also when the pupil has since been renamed or has left.
    if (!s.run(QStringLiteral("SELECT number, pupil_id, name FROM roster WHERE session_id = ? "
                              "ORDER BY number"),
               {sessionId}))
        return s.error();
    std::vector<RosterEntry> out;
    while (s.query().next()) {
        out.push_back({s.query().value(0).toInt(), s.query().value(1).toLongLong(),
                       s.query().value(2).toString()});
    }
    return out;
}

Result<std::vector<Store::Progress>> Store::progress(qint64 sessionId) {
    Statement s(connection(name_), path_);
    // The conditions on answers stand in the ON and not in the WHERE, so that a pupil without
    // answers keeps a row, with 0 boxes and an empty time. A box answered again counts once: rows
    // for boxes 1, 1 and 2 give 2. Rows left out as another computer's do not count. The latest
    // time is found by comparing text.
    if (!s.run(QStringLiteral("SELECT r.number, r.name, count(DISTINCT a.box), "
                              "coalesce(max(a.received_utc), '') FROM roster r LEFT JOIN answers a "
                              "ON a.session_id = r.session_id AND a.pupil = r.number AND "
                              "a.left_out = 0 WHERE "
                              "r.session_id = ? GROUP BY r.number, r.name ORDER BY r.number"),
               {sessionId}))
        return s.error();
    std::vector<Progress> out;
    while (s.query().next()) {
        out.push_back({s.query().value(0).toInt(), s.query().value(1).toString(),
                       s.query().value(2).toInt(), s.query().value(3).toString()});
    }
    return out;
}

Result<std::vector<PupilResult>> Store::results(qint64 sessionId) {
    Statement s(connection(name_), path_);
    // The results are stored by the pupil's number in the session; the join with the roster adds
    // the identity that stays the same from one session to another. The loop below reads by place,
    // so the order of the columns matters.
    if (!s.run(QStringLiteral(
                   "SELECT r.number, ro.pupil_id, respondent, lm, ll, z_sp, z_si, status_cd, "
                   "status_nb, mutual_friends, isolated, attention, z_physical_aggression, "
                   "z_verbal_aggression, z_relational_aggression, z_prosocial, "
                   "z_physical_victimisation, z_verbal_victimisation, z_relational_victimisation "
                   "FROM results r JOIN roster ro ON ro.session_id = r.session_id AND ro.number "
                   "= r.number WHERE r.session_id = ? ORDER BY r.number"),
               {sessionId}))
        return s.error();
    std::vector<PupilResult> out;
    QSqlQuery& q = s.query();
    while (q.next()) {
        PupilResult r;
        r.number = q.value(0).toInt();
        r.pupilId = q.value(1).toLongLong();
        r.respondent = q.value(2).toBool();
        r.lm = q.value(3).toInt();
        r.ll = q.value(4).toInt();
        r.zSp = realOf(q.value(5));
        r.zSi = realOf(q.value(6));
        r.statusCd = q.value(7).toString();
        r.statusNb = q.value(8).toString();
        r.mutualFriends = q.value(9).toInt();
        r.isolated = q.value(10).toBool();
        r.attention = q.value(11).toBool();
        // The scales fill the columns from 12 on, in the order of the SELECT: k = 0 is
        // z_physical_aggression and k = 6, column 18, is z_relational_victimisation. The scale
        // order in the analysis must agree, since writeResults stores them by place too.
        for (int k = 0; k < kStoredScales; ++k)
            r.scales[static_cast<std::size_t>(k)] = realOf(q.value(12 + k));
        out.push_back(r);
    }
    return out;
}

std::optional<QString> fileSha256(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = file.errorString();
        return std::nullopt;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // The hash reads from the open file itself, so a large one is not held in memory. False means
    // that reading stopped on an error; the hash of a part must not pass for that of the file, as
    // the import recognises a file by it.
    if (!hash.addData(&file)) {
        if (error) *error = file.errorString();
        return std::nullopt;
    }
    return QString::fromLatin1(hash.result().toHex());
}

namespace {

// Every row as it stands in the file, for the database; the report's own reader decides
// what is an answers file.
class RawRows : public server::AnswerRows {
public:
    void add(const std::vector<std::string>& row, std::uint64_t rowNumber) override {
        // A row too short to hold the columns is dropped here, so the code that later takes
        // row[kPupil], row[kPeer] and the others can do so without checking the length.
        if (row.size() < server::kColumns) return;
        rows.push_back({static_cast<qint64>(rowNumber), row});
    }
    std::vector<std::pair<qint64, std::vector<std::string>>> rows;
};

struct ReadAnswers {
    RawRows raw;
    // Compared with bytes after reading: a smaller value means that the file ends in the middle of
    // a row.
    std::uint64_t wholeRowsEnd = 0;
    qint64 bytes = 0;
};

std::optional<Error> readAnswers(const QString& path, ReadAnswers* out) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return simple(Problem::AnswersUnreadable, path, file.errorString());
    // The reader passes its rows to out->raw while it is being fed, so on an error out may hold
    // part of the file; callers use it only when nothing is returned.
    server::AnswersReader reader(&out->raw);
    QByteArray chunk;
    // Reads 65536 bytes at a time and stops early once the reader finds that the content is not an
    // answers file.
    while (!(chunk = file.read(1 << 16)).isEmpty() && !reader.foreign())
        reader.feed(std::string_view(chunk.constData(), static_cast<std::size_t>(chunk.size())));
    // read() gives an empty chunk at the end of the file and on an error alike; without this test
    // a file that broke off half way would be imported as if it were whole.
    if (file.error() != QFileDevice::NoError)
        return simple(Problem::AnswersUnreadable, path, file.errorString());
    out->wholeRowsEnd = reader.wholeRowsEnd();
    out->bytes = file.size();
    QString why;
    if (!reader.finish(&why)) return simple(Problem::AnswersRefused, path, why);
    // A file without a header, as an empty one, is refused even when the reader had nothing else
    // against it.
    if (!reader.headerSeen())
        return simple(Problem::AnswersRefused, path, QStringLiteral("no header"));
    return std::nullopt;
}

// The rows a pupil's other computer sent, by their row number, as the report leaves them out.
std::vector<qint64> leftOutRows(const RawRows& raw, const server::KeptComputers& kept) {
    std::vector<qint64> out;
    // When no computer was chosen for any pupil, no row is left out.
    if (kept.empty()) return out;
    for (const auto& [rowNumber, row] : raw.rows) {
        bool ok = false;
        const int pupil = QString::fromStdString(row[server::kPupil]).toInt(&ok);
        // A row whose pupil is not a number is not listed; the import does not store such a row
        // either, so there would be nothing to mark. The result keeps the order of the file, and
        // importAnswersOnce compares it with the marked rows in order of row number.
        if (ok && server::leftOut(kept, pupil, QString::fromStdString(row[server::kPeer])))
            out.push_back(rowNumber);
    }
    return out;
}

// What the report computed, per pupil, per session and per question.
std::optional<Error> writeResults(const QSqlDatabase& db, const QString& path, qint64 sessionId,
                                  const analysis::Analysis& a) {
    // Opens no transaction of its own: both callers have one open, so the results and the answers
    // they were counted from are committed together. It only inserts, so results from an earlier
    // count have to be deleted before.
    Statement addResult(db, path);
    bool resultReady = false;
    for (int i = 1; i <= a.n; ++i) {
        const analysis::Pupil& p = a.pupils[static_cast<std::size_t>(i - 1)];
        // The INSERT names no columns, so the values must follow the CREATE TABLE exactly: 12 here
        // and then the scales, against 19 places. Flags are turned into int because the columns
        // are INTEGER, and PostgreSQL does not take a boolean for one.
        QVariantList values{sessionId,
                            i,
                            int{p.respondent},
                            p.lm(),
                            p.ll(),
                            optionalReal(p.zSp),
                            optionalReal(p.zSi),
                            QString::fromLatin1(analysis::statusKey(p.statusCd)),
                            QString::fromLatin1(analysis::statusKey(p.statusNb)),
                            static_cast<int>(p.mutualFriends.size()),
                            int{p.isolated},
                            int{!p.reasons.empty()}};
        for (const auto& scale : p.scale) values << optionalReal(scale);
        if (!(resultReady
                  ? addResult.again(values)
                  : addResult.run(QStringLiteral("INSERT INTO results VALUES (?, ?, ?, ?, ?, ?, ?, "
                                                 "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                                  values)))
            return addResult.error();
        resultReady = true;
    }
    Statement s(db, path);
    // The attention here is the number of pupils listed, whereas in results it is a yes or no for
    // one pupil. Questions are numbered from 1 and the array from 0, hence the - 1.
    if (!s.run(
            QStringLiteral("INSERT INTO session_results VALUES (?, ?, ?, ?, ?)"),
            {sessionId, a.respondents, optionalReal(a.cohesion),
             a.mutualPairs[analysis::kFriendsQuestion - 1], static_cast<int>(a.attention.size())}))
        return s.error();
    Statement addQuestion(db, path);
    // Each question is stored under its own number, from 1, with an absent reciprocity as NULL.
    for (int q = 1; q <= analysis::kQuestionCount; ++q) {
        const QVariantList values{sessionId, q, a.mutualPairs[static_cast<std::size_t>(q - 1)],
                                  optionalReal(a.reciprocity[static_cast<std::size_t>(q - 1)])};
        if (!(q == 1
                  ? addQuestion.run(
                        QStringLiteral("INSERT INTO question_results VALUES (?, ?, ?, ?)"), values)
                  : addQuestion.again(values)))
            return addQuestion.error();
    }
    return std::nullopt;
}

// The same file with another computer kept: its rows marked anew and its results counted
// again, in one transaction, so that the database says what the report says.
Result<Imported> remark(const QSqlDatabase& db, const QString& path, Imported imported,
                        const std::vector<qint64>& leftOut, const analysis::Analysis& a) {
    // Made before the transaction, so that they are let go of after its rollback.
    Statement s(db, path), mark(db, path);
    Transaction t(db, path);
    if (!t.begin()) return t.error();
    // Clears the old marks before setting the new ones. If rows 4 and 9 were marked and 9 and 12
    // are to be, row 4 counts again and 9 and 12 end marked. The answers themselves stay in the
    // table, so the choice can be changed back later.
    if (!s.run(QStringLiteral("UPDATE answers SET left_out = 0 WHERE session_id = ? AND "
                              "left_out = 1"),
               {imported.sessionId}))
        return s.error();
    for (std::size_t i = 0; i < leftOut.size(); ++i) {
        const QVariantList values{imported.sessionId, leftOut[i]};
        if (!(i > 0 ? mark.again(values)
                    : mark.run(QStringLiteral("UPDATE answers SET left_out = 1 WHERE session_id "
                                              "= ? AND row = ?"),
                               values)))
            return mark.error();
    }
    // The results are keyed by session, so the new ones would collide with the old. The import's
    // own row stays: the file is still the same one.
    for (const char* table : {"question_results", "session_results", "results"}) {
        if (!s.run(QStringLiteral("DELETE FROM %1 WHERE session_id = ?").arg(QLatin1String(table)),
                   {imported.sessionId}))
            return s.error();
    }
    if (auto e = writeResults(db, path, imported.sessionId, a)) return *e;
    if (!t.commit()) return t.error();
    // Tells the caller that the file was known but that this call did change the database, which
    // already alone would deny.
    imported.already = false;
    imported.remarked = true;
    imported.leftOut = static_cast<int>(leftOut.size());
    return imported;
}

}  // namespace

// Two programs may import the same file at once. On PostgreSQL, whose transactions do not
// wait for each other's reads, both can find it new and the second then trips over the
// first's unique row: tried again, it finds the file imported, as on SQLite.
Result<Imported> Store::importAnswers(const ImportRequest& request) {
    constexpr int kAttempts = 3;
    for (int attempt = 1;; ++attempt) {
        Result<Imported> r = importAnswersOnce(request);
        // Another attempt is made only for a unique violation, which postgresErrorOf flags, and at
        // most three are made in all. By then the failed attempt has returned and its transaction
        // is rolled back, so the next one starts from the beginning and looks the file up anew.
        if (r.ok() || !r.error().raced || attempt == kAttempts) return r;
    }
}

Result<Imported> Store::importAnswersOnce(const ImportRequest& request) {
    // The absolute path is the text that sessions are stored under, so it must be formed in the
    // same way as in startSession.
    const QString answersPath = QFileInfo(request.answersPath).absoluteFilePath();
    QString why;
    const auto sha = fileSha256(answersPath, &why);
    if (!sha) return simple(Problem::AnswersUnreadable, answersPath, why);
    const QSqlDatabase db = connection(name_);
    Statement s(db, path_);
    // A file is recognised by its content and not by its name. One imported before is not read
    // into the tables a second time; at most its marks and results are renewed further down.
    if (!s.run(
            QStringLiteral("SELECT i.session_id, s.class_id, i.rows, s.answers_path FROM "
                           "imports i JOIN sessions s ON s.id = i.session_id WHERE i.sha256 = ?"),
            {*sha}))
        return s.error();
    // Imported before: the same file, but the computer kept for a pupil may have changed.
    std::optional<Imported> before;
    if (s.query().next()) {
        before = Imported{true, s.query().value(0).toLongLong(), s.query().value(1).toLongLong(),
                          s.query().value(2).toInt(), *sha};
        // A copy elsewhere (a stick, a mail) is the same session; the choice is the one
        // beside the session's own file, where the window writes it.
        if (s.query().value(3).toString() != answersPath) return *before;
    } else {
        if (!s.run(QStringLiteral("SELECT i.sha256 FROM imports i JOIN sessions s ON s.id = "
                                  "i.session_id WHERE s.answers_path = ?"),
                   {answersPath}))
            return s.error();
        // The path was imported before, but with other content, since the hash was not found. The
        // stored answers are not replaced: the import is refused and the earlier hash goes back
        // with the error.
        if (s.query().next()) {
            Error e = simple(Problem::AnswersChanged, answersPath);
            e.sha256 = s.query().value(0).toString();
            return e;
        }
    }

    // A class list named by the caller goes first; otherwise it is the copy kept beside the
    // answers, whose numbering the answers follow.
    const QString classPath =
        request.classPath.isEmpty() ? server::classCopyPath(answersPath) : request.classPath;
    std::vector<server::ClassListError> classErrors;
    const auto classList = server::loadClassList(classPath, &classErrors);
    const server::ClassListError classError =
        classErrors.empty() ? server::ClassListError{} : classErrors.front();
    if (!classList) return simple(Problem::ClassListRefused, classPath, classError.message);
    ReadAnswers read;
    if (auto e = readAnswers(answersPath, &read)) return *e;
    // How many of the class the session left out of its list; its roster is the list served.
    const auto notTakingPart = server::readNotTakingPart(answersPath, &why);
    if (!notTakingPart)
        return simple(Problem::AnswersUnreadable, server::notTakingPartPath(answersPath), why);
    // A torn last row: the server is still writing or the file was cut short.
    if (read.wholeRowsEnd < static_cast<std::uint64_t>(read.bytes))
        return simple(Problem::AnswersTorn, answersPath);
    // Read once: the rows marked and the results counted follow the same choice.
    const QString keptFile = server::keptPath(answersPath);
    const auto kept = server::readKept(keptFile);
    if (!kept) {
        return simple(
            Problem::AnswersRefused, keptFile,
            QStringLiteral("cannot read %1, which says whose computer to keep").arg(keptFile));
    }
    // Computed for a new file and a known one alike: for a known file it is compared with the
    // marks in the database, for a new one its size is reported.
    const std::vector<qint64> leftOut = leftOutRows(read.raw, *kept);
    if (before) {
        if (!s.run(QStringLiteral("SELECT row FROM answers WHERE session_id = ? AND left_out = 1 "
                                  "ORDER BY row"),
                   {before->sessionId}))
            return s.error();
        std::vector<qint64> marked;
        while (s.query().next()) marked.push_back(s.query().value(0).toLongLong());
        // The choice of computers is as it was at the last import, so the stored results still
        // hold and nothing is written. Otherwise the file is tallied again and ends in remark().
        if (marked == leftOut) {
            before->leftOut = static_cast<int>(marked.size());
            return *before;
        }
    }
    auto tally = server::tallyFile(*classList, answersPath, *kept, &why);
    if (!tally) return simple(Problem::AnswersRefused, answersPath, why);
    // A row whose number and name disagree with the class list means that the list is not the one
    // the session was served with; going on would store answers under other pupils. The first
    // mismatch is shown.
    if (tally->mismatchedRows > 0) {
        return simple(Problem::AnswersRefused, answersPath,
                      tally->mismatches.isEmpty() ? QString() : tally->mismatches.first());
    }
    analysis::Nominations nominations;
    for (const QString& name : tally->classList.names)
        nominations.names.push_back(name.toStdString());
    nominations.latest = tally->latest;
    nominations.firstAnswer = tally->firstAnswer;
    nominations.lastAnswer = tally->lastAnswer;
    const analysis::Analysis a = analysis::analyse(nominations);
    // A known file leaves here: its session, roster and answers exist already, so only marks and
    // results are written. What follows is for files new to the database.
    if (before) return remark(db, path_, *before, leftOut, a);

    const QFileInfo answersInfo(answersPath);
    const QString folder = answersInfo.absolutePath();
    // Without a name from the caller, the class is taken from the folder: answers in
    // 4tA-2026-10-07 belong to 4tA.
    const QString className = request.className.isEmpty()
                                  ? classNameOfFolder(answersInfo.dir().dirName())
                                  : request.className;
    QDateTime firstTime =
        QDateTime::fromString(QString::fromStdString(tally->firstAnswer), Qt::ISODateWithMs);
    // A file without a usable first answer still needs a date for its school year; the time it was
    // last changed stands in.
    if (!firstTime.isValid()) firstTime = answersInfo.lastModified().toUTC();
    const QString year =
        request.schoolYear.isEmpty() ? schoolYearOf(firstTime.toUTC().date()) : request.schoolYear;
    const QString started = tally->firstAnswer.empty() ? firstTime.toString(Qt::ISODateWithMs)
                                                       : QString::fromStdString(tally->firstAnswer);
    const QString ended =
        tally->lastAnswer.empty() ? started : QString::fromStdString(tally->lastAnswer);

    // Reading, tallying and analysing are done by now, so the write lock, which other programs may
    // be waiting for, is held just for the writing.
    Transaction t(db, path_);
    if (!t.begin()) return t.error();
    // Another program may have imported it while this one read the file.
    if (!s.run(QStringLiteral("SELECT i.session_id, s.class_id, i.rows FROM imports i JOIN "
                              "sessions s ON s.id = i.session_id WHERE i.sha256 = ?"),
               {*sha}))
        return s.error();
    if (s.query().next()) {
        return Imported{true, s.query().value(0).toLongLong(), s.query().value(1).toLongLong(),
                        s.query().value(2).toInt(), *sha};
    }

    // The session the window started for this file, or a new one of its class.
    qint64 sessionId = 0, classId = 0;
    // A session that the window started has its class and roster already, so for it neither pupils
    // nor roster are written.
    if (!s.run(QStringLiteral("SELECT id, class_id FROM sessions WHERE answers_path = ?"),
               {answersPath}))
        return s.error();
    if (s.query().next()) {
        sessionId = s.query().value(0).toLongLong();
        classId = s.query().value(1).toLongLong();
        // An end time already recorded is kept; the last answer's time fills in when there is
        // none. The count of those not taking part is taken from the file beside the answers,
        // replacing what the session had.
        if (!s.run(QStringLiteral(
                       "UPDATE sessions SET state = 'ended', ended_utc = coalesce(ended_utc, ?), "
                       "not_taking_part = ? WHERE id = ?"),
                   {ended, *notTakingPart, sessionId}))
            return s.error();
    } else {
        if (!s.run(QStringLiteral("SELECT id FROM classes WHERE name = ? AND school_year = ?"),
                   {className, year}))
            return s.error();
        // An existing class of that name and school year takes the session in; otherwise one is
        // made, with the group left at its default.
        if (s.query().next()) {
            classId = s.query().value(0).toLongLong();
        } else {
            if (!s.run(QStringLiteral(
                           "INSERT INTO classes (name, school_year) VALUES (?, ?) RETURNING id"),
                       {className, year}) ||
                !s.query().next())
                return s.error();
            classId = s.query().value(0).toLongLong();
            s.query().finish();
        }
        // Pupils by exact name within the class; a name it has not seen is a new pupil.
        std::map<QString, qint64> known;
        int lastPosition = 0;
        // The order decides between pupils of the same name: false sorts before true, so those on
        // the current list come before those who left, and emplace keeps the first it meets. Those
        // who left count as position 0 and so do not push lastPosition up.
        if (!s.run(QStringLiteral("SELECT id, name, coalesce(position, 0) FROM pupils WHERE "
                                  "class_id = ? ORDER BY position IS NULL, id"),
                   {classId}))
            return s.error();
        while (s.query().next()) {
            known.emplace(s.query().value(1).toString(), s.query().value(0).toLongLong());
            lastPosition = std::max(lastPosition, s.query().value(2).toInt());
        }
        if (!s.run(QStringLiteral("INSERT INTO sessions (class_id, started_utc, ended_utc, folder, "
                                  "answers_path, state, not_taking_part) VALUES (?, ?, ?, ?, ?, "
                                  "'ended', ?) RETURNING id"),
                   {classId, started, ended, folder, answersPath, *notTakingPart}) ||
            !s.query().next())
            return s.error();
        sessionId = s.query().value(0).toLongLong();
        s.query().finish();
        Statement addPupil(db, path_), addRoster(db, path_);
        bool pupilReady = false, rosterReady = false;
        for (int number = 1; number <= classList->size(); ++number) {
            const QString& name = classList->names[number - 1];
            auto found = known.find(name);
            qint64 pupilId = 0;
            if (found != known.end()) {
                pupilId = found->second;
            } else {
                // A new pupil goes to the end of the current list: with places up to 24 taken, the
                // next two get 25 and 26. A pupil who was found is not moved, so one who left the
                // class stays off its list although they are in this roster.
                const QVariantList values{classId, name, ++lastPosition};
                if (!(pupilReady
                          ? addPupil.again(values)
                          : addPupil.run(QStringLiteral("INSERT INTO pupils (class_id, name, "
                                                        "position) VALUES (?, ?, ?) RETURNING id"),
                                         values)) ||
                    !addPupil.query().next())
                    return addPupil.error();
                pupilReady = true;
                pupilId = addPupil.query().value(0).toLongLong();
                // Ends the rows of RETURNING before the statement is bound again for the next new
                // pupil.
                addPupil.query().finish();
                known.emplace(name, pupilId);
            }
            // The number is the pupil's place in the class list, the one the answers use, and not
            // their position in the class.
            const QVariantList values{sessionId, number, pupilId, name};
            if (!(rosterReady ? addRoster.again(values)
                              : addRoster.run(QStringLiteral("INSERT INTO roster (session_id, "
                                                             "number, pupil_id, name) VALUES (?, "
                                                             "?, ?, ?)"),
                                              values)))
                return addRoster.error();
            rosterReady = true;
        }
    }

    Statement addAnswer(db, path_);
    bool answerReady = false;
    // The rows keep the numbers they have in the file, which is how remark() finds them later.
    // Rows skipped below leave gaps in the numbering.
    for (const auto& [rowNumber, row] : read.raw.rows) {
        bool pupilOk = false, boxOk = false, choiceOk = false;
        const int pupil = QString::fromStdString(row[server::kPupil]).toInt(&pupilOk);
        const int box = QString::fromStdString(row[server::kBox]).toInt(&boxOk);
        const int choice = QString::fromStdString(row[server::kChoice]).toInt(&choiceOk);
        if (!pupilOk || !boxOk || !choiceOk) continue;  // the report leaves these out too
        const QString peer = QString::fromStdString(row[server::kPeer]);
        // Rows from another computer are stored as well, marked by the same leftOut() that
        // leftOutRows uses. The two must agree, or a second import would find a difference and
        // count the results again each time.
        const QVariantList values{sessionId,
                                  rowNumber,
                                  QString::fromStdString(row[server::kReceived]),
                                  peer,
                                  pupil,
                                  box,
                                  choice,
                                  QString::fromStdString(row[server::kChoiceName]),
                                  int{server::leftOut(*kept, pupil, peer)}};
        if (!(answerReady ? addAnswer.again(values)
                          : addAnswer.run(QStringLiteral("INSERT INTO answers (session_id, row, "
                                                         "received_utc, peer, pupil, box, choice, "
                                                         "choice_name, left_out) VALUES (?, ?, ?, "
                                                         "?, ?, ?, ?, ?, ?)"),
                                          values)))
            return addAnswer.error();
        answerReady = true;
    }

    if (auto e = writeResults(db, path_, sessionId, a)) return *e;
    // Counts the rows kept from the file, including those skipped above for a value that is not a
    // number, so it can be larger than the number of rows in answers.
    const int rows = static_cast<int>(read.raw.rows.size());
    // The values follow the columns of imports by place. The hash is UNIQUE: when two programs
    // import one file at once on PostgreSQL, this insert, or an earlier one on a unique column, is
    // where the second stops, and its transaction takes back what it had written.
    if (!s.run(QStringLiteral("INSERT INTO imports VALUES (?, ?, ?, ?, ?)"),
               {sessionId, *sha, read.bytes, rows, nowUtc()}))
        return s.error();
    if (!t.commit()) return t.error();
    return Imported{false, sessionId, classId, rows, *sha, false, static_cast<int>(leftOut.size())};
}

}  // namespace companys::store
