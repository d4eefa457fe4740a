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
    Notice n = makeNotice(kind, QStringLiteral("/home/docent/Documents/companys/5A/respostes.csv"));
    n.other = QStringLiteral("/home/docent/Documents/companys/5A/respostes-continued.csv");
    n.renamedTo = QStringLiteral("/home/docent/Documents/companys/5A/vell.csv");
    n.text = QStringLiteral("nom,edat");
    n.lastFailure = QStringLiteral(
        "2026-05-06T09:20:00Z: cannot write the answers file: No space left on device");
    n.details = {QStringLiteral("row 2: pupil 1 is \"Ana\" there but \"Anna\" in the class list")};
    n.count = 3;
    n.line = 2;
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

TEST(TeacherWording, EveryNoticeIsCatalanWithNoOption) {
    for (const NoticeKind kind : kAllNoticeKinds) {
        for (const Moved moved :
             {Moved::Deleted, Moved::Renamed, Moved::Truncated, Moved::Changed}) {
            for (const ListenError listen :
                 {ListenError::AddressInUse, ListenError::AddressNotAvailable, ListenError::Access,
                  ListenError::Other}) {
                Notice n = sample(kind);
                n.moved = moved;
                n.listenError = listen;
                const QString text = catalan(n);
                const std::string shown = english(n).toStdString();
                ASSERT_FALSE(text.isEmpty()) << shown;
                EXPECT_FALSE(text.contains(QStringLiteral("--"))) << text.toStdString();
                for (const char* word : kEnglishWords) {
                    const QRegularExpression english(
                        QStringLiteral("\\b%1\\b").arg(QString::fromLatin1(word)));
                    EXPECT_FALSE(english.match(text).hasMatch())
                        << "\"" << word << "\" in: " << text.toStdString();
                }
                // The teacher is "tu" throughout, as the buttons are.
                for (const char* plural : kPluralAddress) {
                    const QRegularExpression you(
                        QStringLiteral("\\b%1\\b").arg(QString::fromUtf8(plural)),
                        QRegularExpression::CaseInsensitiveOption);
                    EXPECT_FALSE(you.match(text).hasMatch())
                        << "\"" << plural << "\" in: " << text.toStdString();
                }
                // Every kind has its own English words too, for the terminal and the log.
                EXPECT_FALSE(english(n).isEmpty());
            }
        }
    }
}

struct ErrnoCase {
    const char* name;
    int error;
    const char* words;
};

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
    Notice many = one;
    many.count = 551;
    EXPECT_TRUE(catalan(many).contains(QStringLiteral("ja té 551 files que anomenen els alumnes")))
        << catalan(many).toStdString();
    Notice copied = makeNotice(NoticeKind::AnswersMoved, QStringLiteral("r.csv"));
    copied.other = QStringLiteral("r.csv");
    copied.count = 1;
    EXPECT_TRUE(catalan(copied).contains(QStringLiteral("amb la 1 resposta que ja hi havia")) ||
                catalan(copied).contains(QStringLiteral("amb 1 resposta que ja hi havia")))
        << catalan(copied).toStdString();
}

TEST(TeacherWording, TheReportSaysItsCountsPluralRight) {
    companys::server::ReportSummary one;
    one.outDir = QStringLiteral("/tmp/informe");
    one.pupils = 1;
    one.answers = 1;
    one.silent = 1;
    EXPECT_EQ(companys::teacher::reportCatalan(one),
              QStringLiteral("Informe fet a /tmp/informe: 1 alumne i 1 resposta; 1 alumne no ha "
                             "respost res."));
    companys::server::ReportSummary many = one;
    many.pupils = 25;
    many.answers = 534;
    many.silent = 5;
    many.namelessRows = 2;
    EXPECT_EQ(companys::teacher::reportCatalan(many),
              QStringLiteral("Informe fet a /tmp/informe: 25 alumnes i 534 respostes; 5 alumnes no "
                             "han respost res; no s'hi compten 2 respostes d'ordinadors que no "
                             "havien triat cap nom."));
}

}  // namespace
