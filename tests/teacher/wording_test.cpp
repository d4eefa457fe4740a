// SPDX-License-Identifier: GPL-3.0-or-later
// Every notice of the server's library as the teacher's window words it: Catalan, with
// what can be done in the window, never an English sentence or a command-line option.
#include "teacher/ui/wording.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <cerrno>

#include "common/facts/port.h"
#include "server/core/english.h"
#include "server/core/notice.h"

using namespace companys::server;
using companys::teacher::catalan;

namespace {

// Words of the English table that a Catalan sentence never holds.
const char* const kEnglishWords[] = {"the",    "cannot", "file",    "answers",    "with",
                                     "is",     "and",    "WARNING", "server was", "pupil",
                                     "folder", "rows",   "error",   "No space"};

// Each kind with particulars as the library fills them, errno and all.
Notice sample(NoticeKind kind) {
    // One notice carries the particulars of all kinds at once, so the caller need not know which
    // fields a given kind words. A wording may quote any value set here, so a new value must hold
    // no "--" and none of the words in the two lists, or the check fails on the sample and not on
    // the Catalan.
    Notice n = makeNotice(kind, QStringLiteral("/home/docent/Documents/companys/5A/respostes.csv"));
    n.other = QStringLiteral("/home/docent/Documents/companys/5A/respostes-continued.csv");
    n.renamedTo = QStringLiteral("/home/docent/Documents/companys/5A/vell.csv");
    n.text = QStringLiteral("nom,edat");
    // This particular is English on purpose: "cannot", "the", "file" and "No space" are all in
    // kEnglishWords, so a Catalan wording that pasted the stored failure in as it stands would
    // fail.
    n.lastFailure = QStringLiteral(
        "2026-05-06T09:20:00Z: cannot write the answers file: No space left on device");
    // English again, with "pupil", "is" and "the" in it, so a detail copied through word for word
    // is caught too.
    n.details = {QStringLiteral("row 2: pupil 1 is \"Ana\" there but \"Anna\" in the class list")};
    n.count = 3;
    n.line = 2;
    // systemErrorCatalan has words of its own for ENOSPC. Its fallback begins with "error", which
    // kEnglishWords forbids, so an errno that only gets the fallback would fail here wherever the
    // wording shows it.
    n.osError = ENOSPC;
    n.address = QStringLiteral("192.168.1.5");
    n.port = companys::facts::kDefaultPort;
    n.peer = QStringLiteral("192.168.1.23:50132");
    n.pupil = 2;
    n.pupilName = QStringLiteral("Biel Soler");
    n.otherPupil = 1;
    n.otherPupilName = QStringLiteral("Anna Puig");
    ClassListError e;
    e.line = 3;
    e.problem = ClassProblem::BlankLine;
    e.message = QStringLiteral("a blank line between names");
    n.classErrors = {e};
    return n;
}

// The teacher addressed as "vosaltres", or named in the third person.
const char* const kPluralAddress[] = {"trieu",    "tanqueu",  "feu",       "obriu",  "mireu",
                                      "proveu",   "corregiu", "heu",       "teniu",  "pugueu",
                                      "voleu",    "us",       "digueu",    "toqueu", "deseu",
                                      "comenceu", "torneu",   "connecteu", "mestre"};

// What the window says is Catalan, names no command-line option, and speaks to the teacher
// as "tu" throughout, as the buttons do.
void expectWindowsOwnWords(const QString& text) {
    EXPECT_FALSE(text.contains(QStringLiteral("--"))) << text.toStdString();
    for (const char* word : kEnglishWords) {
        // The \b on both sides matches whole words only: "files", Catalan for rows, is not taken
        // for "file", nor the end of a longer word for "is". Case counts, so "WARNING" is found
        // only in capitals.
        const QRegularExpression english(QStringLiteral("\\b%1\\b").arg(QString::fromLatin1(word)));
        EXPECT_FALSE(english.match(text).hasMatch())
            << "\"" << word << "\" in: " << text.toStdString();
    }
    for (const char* plural : kPluralAddress) {
        // Case is ignored because an imperative often opens a sentence: "Trieu" must be found as
        // well as "trieu".
        const QRegularExpression you(QStringLiteral("\\b%1\\b").arg(QString::fromUtf8(plural)),
                                     QRegularExpression::CaseInsensitiveOption);
        EXPECT_FALSE(you.match(text).hasMatch())
            << "\"" << plural << "\" in: " << text.toStdString();
    }
}

TEST(TeacherWording, EveryNoticeIsCatalanWithNoOption) {
    for (const NoticeKind kind : kAllNoticeKinds) {
        // Four values of Moved times four of ListenError give 16 texts for each kind, including
        // kinds that may read neither field. Both lists are written by hand, so a new enumerator
        // is tried only once it is added here.
        for (const Moved moved :
             {Moved::Deleted, Moved::Renamed, Moved::Truncated, Moved::Changed}) {
            for (const ListenError listen :
                 {ListenError::AddressInUse, ListenError::AddressNotAvailable, ListenError::Access,
                  ListenError::Other}) {
                Notice n = sample(kind);
                // Set after sample(), which leaves these two fields alone, so each pass differs
                // from the others only in kind, moved and listenError.
                n.moved = moved;
                n.listenError = listen;
                const QString text = catalan(n);
                const std::string shown = english(n).toStdString();
                // The English wording is printed on failure to tell which kind and case broke.
                // ASSERT ends the whole test at the first empty text, while the EXPECT checks let
                // the loops go on and gather further failures.
                ASSERT_FALSE(text.isEmpty()) << shown;
                expectWindowsOwnWords(text);
                // Every kind has its own English words too, for the terminal and the log.
                EXPECT_FALSE(english(n).isEmpty());
            }
        }
    }
}

// Each kind of log line with particulars as the server fills them; pupil 0 is a seat
// that has picked no name yet.
LogEvent logSample(LogKind kind, std::uint64_t count, int pupil, bool flags) {
    LogEvent e = makeLogEvent(kind, QStringLiteral("192.168.1.23:50132"));
    e.address = QStringLiteral("192.168.1.23");
    e.pupil = pupil;
    // The name goes with the number: pupil 0 gets an empty name, so the wording has to manage
    // without one.
    e.pupilName = pupil > 0 ? QStringLiteral("Biel Soler") : QString();
    e.box = 4;
    e.question = 2;
    e.count = count;
    // The same count also fills seats, replaced, forged and syncs, so a single value puts every
    // number in the line into its zero, singular or plural form together.
    e.seats = static_cast<int>(count);
    e.limit = 25;
    // A lost connection gets a network error, every other kind the one for too many open files, so
    // the errno suits the line it appears in.
    e.osError = kind == LogKind::ConnectionLost ? ETIMEDOUT : EMFILE;
    // The doubled backslashes keep \r and \n as visible characters, so the quoted request stays on
    // one line.
    e.text = QStringLiteral("GET / HTTP/1.1\\r\\n");
    // One flag switches all five booleans together, so the longest form of a line, with every
    // remark it can carry, is tried as well as the plain one.
    e.cut = flags;
    e.unshowable = flags;
    e.pupilOutOfRange = flags;
    e.boxOutOfRange = flags;
    e.choiceOutOfRange = flags;
    e.others = {QStringLiteral("192.168.1.24:40000")};
    e.replaced = count;
    e.forged = count;
    e.syncs = count;
    e.longestUnsyncedNs = 1'500'000;
    // A log event can hold a whole notice, so the Catalan of a nested notice goes through the same
    // checks.
    e.notice = sample(NoticeKind::SeatForging);
    return e;
}

TEST(TeacherWording, EveryLogLineIsCatalanWithNoOption) {
    for (const LogKind kind : kAllLogKinds) {
        // None, one and several: with two pupils and two flag settings this makes 12 events per
        // kind. Only the vocabulary is checked here; exact plurals are pinned by kLogLines.
        for (const std::uint64_t count : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{3}}) {
            for (const int pupil : {0, 2}) {
                for (const bool flags : {false, true}) {
                    const LogEvent e = logSample(kind, count, pupil, flags);
                    const QString text = companys::teacher::catalanLog(e);
                    const std::string shown = english(e).toStdString();
                    ASSERT_FALSE(text.isEmpty()) << shown;
                    EXPECT_FALSE(english(e).isEmpty());
                    expectWindowsOwnWords(text);
                }
            }
        }
    }
}

// The name becomes part of the test's name, so it must be unique in the table and hold only
// letters, digits and underscores.
struct LogLineCase {
    const char* name;
    LogEvent event;
    const char* english;
    const char* catalan;
};

// Takes and returns the event by value, so it can wrap makeLogEvent inside a table initialiser.
LogEvent withSeats(LogEvent e, int seats) {
    e.seats = seats;
    return e;
}

LogEvent message(bool cut, bool unshowable) {
    LogEvent e = withSeats(makeLogEvent(LogKind::MessageSent), 1);
    e.cut = cut;
    // The limit is set even when nothing was cut. MessageToOne expects no mention of it, so the
    // cut flag alone must bring it into the sentence.
    e.limit = 4000;
    e.unshowable = unshowable;
    return e;
}

// A zero for replaced or forged must drop its clause: left(1, 0, 0) expects only the answers,
// left(7, 1, 2) expects both clauses after them.
LogEvent left(std::uint64_t answers, std::uint64_t replaced, std::uint64_t forged) {
    LogEvent e = withSeats(makeLogEvent(LogKind::Disconnected, QStringLiteral("10.0.0.7:5000")), 2);
    e.pupil = 3;
    e.pupilName = QStringLiteral("Carla Roca");
    e.count = answers;
    e.replaced = replaced;
    e.forged = forged;
    return e;
}

// The English keeps one form for any number ("1 seats", "1 answers"), while the Catalan agrees
// with it: "1 ordinador" but "2 ordinadors", "1 més substituïda" but "2 rebutjades". Correcting
// the plural on the English side breaks these rows.
const LogLineCase kLogLines[] = {
    {"Connected", withSeats(makeLogEvent(LogKind::Connected, QStringLiteral("10.0.0.7:5000")), 2),
     "10.0.0.7:5000 connected (2 seats connected)",
     "L'ordinador 10.0.0.7:5000 s'ha connectat (2 ordinadors connectats)."},
    {"MessageToOne", message(false, false), "message sent to 1 seats",
     "Missatge enviat a 1 ordinador."},
    {"MessageCutAndQuestionMarks", message(true, true),
     "message sent to 1 seats (cut to its first 4000 characters, as the pupils' program shows) "
     "(characters the pupils' program cannot show became \"?\")",
     "Missatge enviat a 1 ordinador (tallat als primers 4000 caràcters, els que mostra el "
     "programa dels alumnes) (els caràcters que el programa dels alumnes no pot mostrar hi han "
     "sortit com a «?»)."},
    {"LeftWithOneAnswer", left(1, 0, 0),
     "10.0.0.7:5000 disconnected (pupil 3 Carla Roca, 1 answers; 2 seats connected)",
     "L'ordinador 10.0.0.7:5000 s'ha desconnectat (alumne 3 Carla Roca, 1 resposta; 2 ordinadors "
     "connectats)."},
    {"LeftReplacedAndForged", left(7, 1, 2),
     "10.0.0.7:5000 disconnected (pupil 3 Carla Roca, 7 answers, 1 more replaced by a later "
     "answer to the same box, 2 refused as another pupil's; 2 seats connected)",
     "L'ordinador 10.0.0.7:5000 s'ha desconnectat (alumne 3 Carla Roca, 7 respostes, 1 més "
     "substituïda per una de posterior, 2 rebutjades perquè eren d'un altre alumne; 2 ordinadors "
     "connectats)."},
};

class TeacherWordingLogLine : public testing::TestWithParam<LogLineCase> {};

// companys-server keeps its English; the window says the same in Catalan, plurals right.
TEST_P(TeacherWordingLogLine, BothFrontsWordIt) {
    // Both sides are compared as UTF-8 std::string, which also lets a failure print readable text
    // instead of a QString's raw bytes.
    EXPECT_EQ(english(GetParam().event).toStdString(), GetParam().english);
    EXPECT_EQ(companys::teacher::catalanLog(GetParam().event).toStdString(), GetParam().catalan);
}

INSTANTIATE_TEST_SUITE_P(Table, TeacherWordingLogLine, testing::ValuesIn(kLogLines),
                         [](const auto& info) { return std::string(info.param.name); });

struct ErrnoCase {
    const char* name;
    int error;
    const char* words;
};

// The last row covers an errno without words of its own, which is given by number: EXDEV is 18 on
// Linux, so the expected text depends on the platform.
const ErrnoCase kErrnos[] = {
    {"DiskFull", ENOSPC, "el disc és ple"},
    {"TooLarge", EFBIG, "el fitxer ha arribat a la mida màxima permesa"},
    {"NoPermission", EACCES, "no hi tens permís"},
    {"ReadOnly", EROFS, "el disc només es pot llegir"},
    {"Unnamed", EXDEV, "error del sistema número 18"},
};

class TeacherWordingErrno : public testing::TestWithParam<ErrnoCase> {};

TEST_P(TeacherWordingErrno, SaysWhatTheSystemSaid) {
    EXPECT_EQ(companys::teacher::systemErrorCatalan(GetParam().error).toStdString(),
              GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(Table, TeacherWordingErrno, testing::ValuesIn(kErrnos),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TeacherWording, RowsAndRefusalsArePluralRight) {
    Notice one = makeNotice(NoticeKind::AnswersOtherNames, QStringLiteral("r.csv"));
    one.count = 1;
    EXPECT_TRUE(catalan(one).contains(QStringLiteral("ja té 1 fila que anomena els alumnes")))
        << catalan(one).toStdString();
    // Only the count changes from the copy, so the difference in wording comes from it alone: noun
    // and verb both turn plural, "fila que anomena" to "files que anomenen".
    Notice many = one;
    many.count = 551;
    EXPECT_TRUE(catalan(many).contains(QStringLiteral("ja té 551 files que anomenen els alumnes")))
        << catalan(many).toStdString();
    Notice copied = makeNotice(NoticeKind::AnswersMoved, QStringLiteral("r.csv"));
    copied.other = QStringLiteral("r.csv");
    copied.count = 1;
    // Either form passes, with or without the article before the number; what matters is the
    // singular "resposta".
    EXPECT_TRUE(catalan(copied).contains(QStringLiteral("amb la 1 resposta que ja hi havia")) ||
                catalan(copied).contains(QStringLiteral("amb 1 resposta que ja hi havia")))
        << catalan(copied).toStdString();
}

TEST(TeacherWording, TheReportSaysItsCountsPluralRight) {
    // The fields for nameless rows and absent pupils keep their defaults, and the expected
    // sentence has no clause for them.
    companys::server::ReportSummary one;
    one.outDir = QStringLiteral("/tmp/informe");
    one.pupils = 1;
    one.answers = 1;
    one.silent = 1;
    EXPECT_EQ(companys::teacher::reportCatalan(one),
              QStringLiteral("Informe fet a /tmp/informe: 1 alumne i 1 resposta; 1 alumne no ha "
                             "respost res."));
    // Copied before the loop below changes one, so the absent pupils set there never reach this
    // summary.
    companys::server::ReportSummary many = one;
    many.pupils = 25;
    many.answers = 534;
    many.silent = 5;
    many.namelessRows = 2;
    EXPECT_EQ(companys::teacher::reportCatalan(many),
              QStringLiteral("Informe fet a /tmp/informe: 25 alumnes i 534 respostes; 5 alumnes no "
                             "han respost res; no s'hi compten 2 respostes d'ordinadors que no "
                             "havien triat cap nom."));
    // The verb has to follow the number as well: "ha participat" for 1, "han participat" for 2.
    // Each pass overwrites the field, so the rest of the sentence stays the singular one checked
    // above.
    for (const auto& [leftOut, said] :
         {std::pair{1, "1 alumne de la classe no hi ha participat"},
          std::pair{2, "2 alumnes de la classe no hi han participat"}}) {
        one.notTakingPart = leftOut;
        EXPECT_EQ(companys::teacher::reportCatalan(one),
                  QStringLiteral("Informe fet a /tmp/informe: 1 alumne i 1 resposta; 1 alumne no "
                                 "ha respost res; %1.")
                      .arg(QString::fromUtf8(said)));
    }
}

}  // namespace

// Every refusal of the report's inputs, in the window's words: no English, no option, "tu".
TEST(TeacherWording, EveryReportRefusalIsCatalanWithNoOption) {
    using companys::server::ReportRefusal;
    // Listed by hand, so a new refusal goes unchecked until it is added here.
    for (const ReportRefusal why :
         {ReportRefusal::NoClassCopy, ReportRefusal::ClassListRefused,
          ReportRefusal::ClassDiffersFromCopy, ReportRefusal::AnswersRefused,
          ReportRefusal::RowsNameOthers, ReportRefusal::FolderNotMade}) {
        // One and several, for refusals whose sentence gives a number; the others are simply
        // worded twice.
        for (const int count : {1, 3}) {
            ReportSummary s;
            s.refusal = why;
            s.refusalPath = QStringLiteral("/home/docent/Documents/companys/5A/respostes.csv");
            s.refusalCount = count;
            const QString text = companys::teacher::reportRefusalCatalan(s);
            ASSERT_FALSE(text.isEmpty()) << static_cast<int>(why);
            // The path must appear exactly as given, so the teacher can tell which file or folder
            // is meant.
            EXPECT_TRUE(text.contains(s.refusalPath)) << text.toStdString();
            expectWindowsOwnWords(text);
        }
    }
}
