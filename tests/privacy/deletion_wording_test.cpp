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

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

class DeletionWording : public testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(session / "informe");
        for (const char* name :
             {"respostes.csv", "respostes.class.txt", "registre.txt", "informe/informe.html",
              "informe/pupils.csv", "informe/informe.xlsx"}) {
            writeFile(session / name, "x");
        }
        plan = companys::privacy::planDeletion(
            companys::privacy::sessionFiles(q(session / "respostes.csv")));
    }
    ScratchDir dir;
    fs::path session = dir / "4tA-2026-10-07";
    companys::privacy::DeletionPlan plan;
};

TEST_F(DeletionWording, TheQuestionNamesWhatWillGoAndThatItCannotBeUndone) {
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
    partly.failures = {{q(session / "informe"), ENOTEMPTY}, {q(session / "registre.txt"), EACCES}};
    EXPECT_EQ(deletionOutcome(plan, partly),
              QStringLiteral("No s'ha pogut esborrar tot:\n· %1: hi ha fitxers que no són de la "
                             "sessió\n· %2: no tens permís per esborrar-lo")
                  .arg(q(session / "informe"), q(session / "registre.txt")));
}

}  // namespace
