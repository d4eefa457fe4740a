// SPDX-License-Identifier: GPL-3.0-or-later
// What the teacher reads before and after deleting a session.
#include "teacher/ui/deletion_wording.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/server_process.h"

namespace {

namespace fs = std::filesystem;
using companys::privacy::DeletionOutcome;
using companys::privacy::DeletionResult;
using companys::test::ScratchDir;
using companys::test::writeFile;

// Small session folders are written to disk and planned for deletion, and the Catalan texts built
// from those plans and from hand-filled results are compared in full. No deletion runs here: each
// outcome is set directly in a result object, which makes refusals and partial failures easy to
// produce. The fixture's plan serves the single-session texts and is reused inside the plans for a
// whole class. This helper converts paths for the planning calls and for the expected messages.
QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

class DeletionWording : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(session / "informe");
        // Three files at the top and three in informe give the 6 of the question. They all hold
        // the same single byte, which a later test relies on to make a matching class list.
        for (const char* name :
             {"respostes.csv", "respostes.class.txt", "registre.txt", "informe/informe.html",
              "informe/pupils.csv", "informe/informe.xlsx"}) {
            writeFile(session / name, "x");
        }
        // The plan reflects the folder at this moment, so a test that adds files has to plan
        // again.
        plan = companys::privacy::planDeletion(
            companys::privacy::sessionFiles(q(session / "respostes.csv")));
    }
    ScratchDir dir;
    fs::path session = dir / "4tA-2026-10-07";
    companys::privacy::DeletionPlan plan;
};

TEST_F(DeletionWording, TheQuestionNamesWhatWillGoAndThatItCannotBeUndone) {
    // The report's files are counted in the total but shown as one line with their own count.
    // Folders are not counted as files.
    EXPECT_EQ(companys::teacher::deletionQuestion(plan),
              QStringLiteral("S'esborraran 6 fitxers de la sessió de la carpeta %1:\n"
                             "· les respostes (respostes.csv)\n"
                             "· la llista de la classe tal com es va servir (respostes.class.txt)\n"
                             "· el registre de la sessió (registre.txt)\n"
                             "· l'informe (informe, 3 fitxers)\n"
                             "La carpeta també s'esborrarà si no hi queda res més. Això no es "
                             "pot desfer.")
                  .arg(q(session)));
}

TEST_F(DeletionWording, WhatHappenedIsSaid) {
    using companys::teacher::deletionOutcome;
    // A result left at its defaults reads as a complete deletion, so each case below sets only
    // what differs from that.
    DeletionResult done;
    EXPECT_EQ(deletionOutcome(plan, done), QStringLiteral("S'ha esborrat la sessió."));
    done.folderKept = true;
    EXPECT_EQ(deletionOutcome(plan, done),
              QStringLiteral("S'ha esborrat la sessió. La carpeta %1 es manté perquè hi ha "
                             "altres fitxers que no són de la sessió.")
                  .arg(q(session)));
    DeletionResult inUse;
    inUse.outcome = DeletionOutcome::InUse;
    EXPECT_EQ(deletionOutcome(plan, inUse),
              QStringLiteral("No s'ha esborrat res: la sessió encara està oberta (s'hi estan "
                             "desant respostes). Acaba-la i torna-ho a provar."));
    DeletionResult partly;
    partly.outcome = DeletionOutcome::Incomplete;
    // Each error code has its own explanation: ENOTEMPTY means that other files are in the folder,
    // and EACCES that permission is lacking. The failures are told in the order they are given.
    partly.failures = {{q(session / "informe"), ENOTEMPTY}, {q(session / "registre.txt"), EACCES}};
    EXPECT_EQ(deletionOutcome(plan, partly),
              QStringLiteral("No s'ha pogut esborrar tot:\n· %1: hi ha fitxers que no són de la "
                             "sessió\n· %2: no tens permís per esborrar-lo")
                  .arg(q(session / "informe"), q(session / "registre.txt")));
}

TEST_F(DeletionWording, TheWindowsOwnFoldersAreOneLineEachAndTheListUnderItsName) {
    fs::create_directories(session / "comparacio");
    fs::create_directories(session / "grups");
    for (const char* name : {"comparacio/comparacio.html", "comparacio/comparison.csv",
                             "grups/grups.html", "grups/groups.csv", "4tA.txt"}) {
        // The same byte as in respostes.class.txt, together with the class name taken from the
        // dated folder, makes 4tA.txt part of the session.
        writeFile(session / name, "x");  // 4tA.txt: the class copy's bytes
    }
    // This file must appear neither in the lines nor in the total, which is 6 + 2 + 2 + 1 = 11.
    writeFile(session / "notes.txt", "the teacher's own\n");
    plan = companys::privacy::planDeletion(
        companys::privacy::sessionFiles(q(session / "respostes.csv")));
    EXPECT_EQ(companys::teacher::deletionQuestion(plan),
              QStringLiteral("S'esborraran 11 fitxers de la sessió de la carpeta %1:\n"
                             "· les respostes (respostes.csv)\n"
                             "· la llista de la classe tal com es va servir (respostes.class.txt)\n"
                             "· la llista de la classe amb el seu nom (4tA.txt)\n"
                             "· el registre de la sessió (registre.txt)\n"
                             "· la comparació amb una altra sessió (comparacio, 2 fitxers)\n"
                             "· els grups de treball (grups, 2 fitxers)\n"
                             "· l'informe (informe, 3 fitxers)\n"
                             "La carpeta també s'esborrarà si no hi queda res més. Això no es "
                             "pot desfer.")
                  .arg(q(session)));
}

TEST_F(DeletionWording, WhatHappenedToAClassIsSaid) {
    using companys::privacy::ClassDeletion;
    companys::privacy::ClassDeletionPlan whole;
    whole.info.name = QStringLiteral("4tA");
    whole.info.schoolYear = QStringLiteral("2026-27");
    whole.pupils = 3;
    whole.sessions.resize(2);
    // Plans and file results are matched by position. The second plan gets another folder so that
    // the messages show which of the two they mean.
    whole.plans = {plan, plan};
    whole.plans[1].files.folder = q(dir / "4tA-2027-03-01");
    using companys::teacher::classDeletionOutcome;

    ClassDeletion done;
    // classRemoved decides between the plain success text and the others. With it set, a kept
    // folder only adds a sentence, here naming the folder at index 1.
    done.classRemoved = true;
    done.sessionsRemoved = 2;
    done.files.resize(2);
    EXPECT_EQ(classDeletionOutcome(whole, done), QStringLiteral("S'ha esborrat la classe 4tA."));
    done.files[1].folderKept = true;
    EXPECT_EQ(classDeletionOutcome(whole, done),
              QStringLiteral("S'ha esborrat la classe 4tA. La carpeta %1 es manté perquè hi ha "
                             "altres fitxers que no són de la sessió.")
                  .arg(q(dir / "4tA-2027-03-01")));

    ClassDeletion refused;
    // With a database error and nothing removed, the text says that nothing was deleted and gives
    // the reason with the database's address. No file results are needed for it.
    refused.rows = companys::store::Error{};
    refused.rows->problem = companys::store::Problem::Denied;
    refused.rows->path = QStringLiteral("postgresql://carla@/escola");
    EXPECT_EQ(classDeletionOutcome(whole, refused),
              QStringLiteral("No s'ha esborrat res. La base de dades postgresql://carla@/escola no "
                             "us deixa fer-ho."));

    ClassDeletion partly;
    partly.files.resize(2);
    // Session 0 is still being served and the other one is gone, so the class itself stays. The
    // text puts the folder of plan 0 before the same sentence that a single session in use would
    // get.
    partly.files[0].outcome = DeletionOutcome::InUse;
    partly.sessionsRemoved = 1;
    EXPECT_EQ(classDeletionOutcome(whole, partly),
              QStringLiteral("No s'ha pogut esborrar tota la classe 4tA:\n"
                             "%1: No s'ha esborrat res: la sessió encara està oberta (s'hi estan "
                             "desant respostes). Acaba-la i torna-ho a provar.\n"
                             "La classe es manté amb les sessions que no s'han pogut esborrar: "
                             "torna-ho a provar.")
                  .arg(q(session)));
}

TEST_F(DeletionWording, TheClassQuestionNamesTheClassEachFolderAndThatItCannotBeUndone) {
    companys::privacy::ClassDeletionPlan whole;
    whole.info.name = QStringLiteral("4tA");
    whole.info.schoolYear = QStringLiteral("2026-27");
    // One pupil calls for the singular alumne; the class of 25 in the next test gets the plural.
    whole.pupils = 1;
    whole.sessions.resize(2);
    // The empty plan adds no folder paragraph, yet the text still speaks of 2 sessions, because
    // that number comes from the sessions and not from their files.
    whole.plans = {plan, companys::privacy::DeletionPlan{}};  // the second's files are gone
    EXPECT_EQ(companys::teacher::classDeletionQuestion(whole),
              QStringLiteral("S'esborrarà la classe 4tA del curs 2026-27: 1 alumne de la llista i "
                             "els seus codis per a les exportacions sense noms, i les seves 2 "
                             "sessions amb totes les seves dades de la base de dades.\n\n"
                             "De la carpeta %1, 6 fitxers:\n"
                             "· les respostes (respostes.csv)\n"
                             "· la llista de la classe tal com es va servir (respostes.class.txt)\n"
                             "· el registre de la sessió (registre.txt)\n"
                             "· l'informe (informe, 3 fitxers)\n\n"
                             "Cada carpeta també s'esborrarà si no hi queda res més. Això no es "
                             "pot desfer.")
                  .arg(q(session)));
}

TEST_F(DeletionWording, AClassWithNoSessionIsSaidSo) {
    // With no sessions and no plans, the text says so and leaves out the sentence about folders,
    // while the warning that it cannot be undone remains.
    companys::privacy::ClassDeletionPlan empty;
    empty.info.name = QStringLiteral("5èA");
    empty.info.schoolYear = QStringLiteral("2026-27");
    empty.pupils = 25;
    EXPECT_EQ(companys::teacher::classDeletionQuestion(empty),
              QStringLiteral("S'esborrarà la classe 5èA del curs 2026-27: 25 alumnes de la llista "
                             "i els seus codis per a les exportacions sense noms. No té cap "
                             "sessió.\n\nAixò no es pot desfer."));
}

}  // namespace
