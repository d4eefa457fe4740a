// SPDX-License-Identifier: GPL-3.0-or-later
// Files the teacher alone can read: new ones whatever the umask, old ones found and put right.
#include "common/process/private_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <filesystem>

#include "modes.h"
#include "server/privacy/session_files.h"
#include "support/server_process.h"

namespace {

namespace fs = std::filesystem;
using companys::platform::Exposure;
using companys::test::notPrivate;
using companys::test::ScratchDir;
using companys::test::UmaskFor;
using companys::test::writeFile;

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// lstat reports on a symbolic link itself, not its target. The mask drops the file-type bits and
// keeps the permissions, so a plain file's 0100644 comes back as 0644.
unsigned modeOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
}

// chmod ignores the umask, so the file ends up with exactly this mode whatever mask the test runs
// under.
void writeWithMode(const fs::path& p, unsigned mode) {
    writeFile(p, "x\n");
    ::chmod(p.c_str(), mode);
}

TEST(PrivateFiles, TheProcessUmaskMakesEveryNewFileAndFolderTheOwnersOnly) {
    ScratchDir dir;
    // The mask belongs to the whole process. It starts at 022 so that privacy can only come from
    // the call below, and the old value goes back once the files are made.
    const mode_t before = ::umask(022);
    companys::platform::keepNewFilesPrivate();
    // Three ways of making an entry, none of which names a private mode. fopen asks for 0666,
    // which a mask of 077 cuts to 0600; a folder's 0777 becomes 0700.
    writeFile(dir / "made.txt", "x");
    fs::create_directory(dir / "made");
    std::FILE* opened = std::fopen((dir / "made" / "stdio.txt").c_str(), "w");
    ASSERT_NE(opened, nullptr);
    std::fclose(opened);
    EXPECT_EQ(companys::platform::keepNewFilesPrivate(), 077u);
    ::umask(before);
    EXPECT_EQ(notPrivate(dir.path()), "");
}

TEST(PrivateFiles, FoldersAreMadeWholePathPrivateAndOnesThereLeftAlone) {
    ScratchDir dir;
    UmaskFor lab(022);
    fs::create_directory(dir / "there");
    ::chmod((dir / "there").c_str(), 0755);
    // Three levels are missing. Under 022 an ordinary recursive mkdir would leave each at 0755, so
    // every new level has to be restricted, not just the last.
    ASSERT_TRUE(companys::platform::makePrivateFolder(q(dir / "there" / "a" / "b" / "c")));
    EXPECT_EQ(modeOf(dir / "there"), 0755u);
    EXPECT_EQ(notPrivate(dir / "there" / "a"), "");
    EXPECT_TRUE(companys::platform::makePrivateFolder(q(dir / "there" / "a")));  // again: fine

    writeFile(dir / "file", "x");
    // Cleared first, so that the ENOTDIR below can only come from this call. The function must
    // leave errno intact for its caller to report.
    errno = 0;
    EXPECT_FALSE(companys::platform::makePrivateFolder(q(dir / "file" / "below")));
    EXPECT_EQ(errno, ENOTDIR);
}

TEST(PrivateFiles, AFileOpenedForAppendingIsMadePrivateAndAppendedTo) {
    ScratchDir dir;
    // A mask of 0 removes nothing, so the 0600 expected below must come from the opening function.
    // The second pass opens a file that already exists and must not truncate it.
    UmaskFor lab(0);
    for (const char* line : {"one\n", "two\n"}) {
        std::FILE* log = companys::platform::openPrivateForAppend(q(dir / "registre.txt"));
        ASSERT_NE(log, nullptr);
        std::fputs(line, log);
        std::fclose(log);
    }
    EXPECT_EQ(companys::test::readFile(dir / "registre.txt"), "one\ntwo\n");
    EXPECT_EQ(modeOf(dir / "registre.txt"), 0600u);
    // A missing parent folder gives null and is not created, so callers have to check before
    // writing.
    EXPECT_EQ(companys::platform::openPrivateForAppend(q(dir / "none" / "registre.txt")), nullptr);
}

TEST(PrivateFiles, ExposedEntriesAreFoundInsideFoldersAndPutRight) {
    ScratchDir dir;
    const fs::path session = dir / "session";
    fs::create_directories(session / "informe" / "deeper");
    ::chmod(session.c_str(), 0755);
    ::chmod((session / "informe").c_str(), 0700);
    ::chmod((session / "informe" / "deeper").c_str(), 0750);
    // Any single group or other bit counts as exposure: 0604 opens a file to others only, 0620
    // gives the group write without read. The 0600 file is the control.
    writeWithMode(session / "respostes.csv", 0644);
    writeWithMode(session / "informe" / "informe.html", 0604);
    writeWithMode(session / "informe" / "deeper" / "x.svg", 0620);
    writeWithMode(session / "ok.txt", 0600);
    writeWithMode(session / "owner-read-only.txt", 0444);
    writeWithMode(dir / "elsewhere.txt", 0666);
    // Following this link would report, and later change, a file outside the session.
    fs::create_symlink(dir / "elsewhere.txt", session / "link.txt");

    std::vector<Exposure> found = companys::platform::findExposed({q(session)});
    // Sorting by path means the comparison does not depend on the order in which the search
    // returns entries.
    std::sort(found.begin(), found.end(),
              [](const Exposure& a, const Exposure& b) { return a.path < b.path; });
    std::vector<std::tuple<std::string, bool, unsigned>> got;
    for (const Exposure& e : found) got.emplace_back(e.path.toStdString(), e.folder, e.mode);
    // The informe folder is missing here because it is 0700, yet what lies below it is listed: the
    // search goes down through private folders too.
    const std::vector<std::tuple<std::string, bool, unsigned>> wanted = {
        {session.string(), true, 0755},
        {(session / "informe" / "deeper").string(), true, 0750},
        {(session / "informe" / "deeper" / "x.svg").string(), false, 0620},
        {(session / "informe" / "informe.html").string(), false, 0604},
        {(session / "owner-read-only.txt").string(), false, 0444},
        {(session / "respostes.csv").string(), false, 0644},
    };
    EXPECT_EQ(got, wanted);  // the link and what it points to are not looked at

    // Only the session folder itself: what else the folder holds is not the session's.
    const auto itself =
        companys::platform::findExposed({q(session)}, companys::platform::Depth::ItselfOnly);
    // The full search of the same folder gave six entries; here the five below it must be left
    // out.
    ASSERT_EQ(itself.size(), 1u);
    EXPECT_EQ(itself[0].path, q(session));

    // The returned list holds failures, so empty means everything was changed. Group and other
    // bits are removed and nothing is added: 0750 becomes 0700, 0620 becomes 0600 and 0444 becomes
    // 0400.
    EXPECT_TRUE(companys::platform::makePrivate(found).empty());
    EXPECT_EQ(modeOf(session), 0700u);
    EXPECT_EQ(modeOf(session / "informe" / "deeper"), 0700u);
    EXPECT_EQ(modeOf(session / "respostes.csv"), 0600u);
    EXPECT_EQ(modeOf(session / "informe" / "informe.html"), 0600u);
    EXPECT_EQ(modeOf(session / "informe" / "deeper" / "x.svg"), 0600u);
    EXPECT_EQ(modeOf(session / "owner-read-only.txt"), 0400u);  // the owner's bits are kept
    EXPECT_EQ(modeOf(dir / "elsewhere.txt"), 0666u);
    EXPECT_TRUE(companys::platform::findExposed({q(session)}).empty());
}

TEST(PrivateFiles, WhatCannotBePutRightSaysWhichAndWhy) {
    ScratchDir dir;
    // An entry built by hand acts as a file that vanished between the search and the repair. It
    // must come back with its path and errno value.
    const std::vector<Exposure> gone = {{q(dir / "gone.csv"), false, 0644}};
    const auto failures = companys::platform::makePrivate(gone);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].path, q(dir / "gone.csv"));
    EXPECT_EQ(failures[0].error, ENOENT);
}

TEST(PrivateFiles, ModesReadAsLsShowsThem) {
    EXPECT_EQ(companys::platform::modeText(0644), QStringLiteral("rw-r--r--"));
    EXPECT_EQ(companys::platform::modeText(0700), QStringLiteral("rwx------"));
    // One digit per group of three: 7 is rwx, 5 is r-x, 1 is --x. There is no leading letter for
    // the file type.
    EXPECT_EQ(companys::platform::modeText(0751), QStringLiteral("rwxr-x--x"));
}

TEST(SessionFiles, TheSessionsOwnFilesAndItsFolderButNothingElseThere) {
    ScratchDir dir;
    // The session sits in a folder shared with unrelated files, so its files must be picked out by
    // name.
    const fs::path shared = dir / "Documents";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 0755);
    writeWithMode(shared / "answers.csv", 0644);
    writeWithMode(shared / "answers.class.txt", 0600);
    writeWithMode(shared / "answers-continued.csv", 0640);
    writeWithMode(shared / "answers-continued-2.csv", 0600);
    writeWithMode(shared / "registre.txt", 0644);
    writeWithMode(shared / "holiday-photos.txt", 0644);  // the teacher's own, not the session's
    fs::create_directory(shared / "informe");
    ::chmod((shared / "informe").c_str(), 0755);
    writeWithMode(shared / "informe" / "pupils.csv", 0644);

    // The class copy and state file take their names from the stem of the answers file, while
    // registre.txt and informe are fixed. The state path is given although no such file exists
    // here.
    const auto files = companys::privacy::sessionFiles(q(shared / "answers.csv"));
    EXPECT_EQ(files.folder, q(shared));
    EXPECT_EQ(files.classCopy, q(shared / "answers.class.txt"));
    EXPECT_EQ(files.state, q(shared / "answers.state.txt"));
    EXPECT_EQ(files.log, q(shared / "registre.txt"));
    EXPECT_EQ(files.report, q(shared / "informe"));
    EXPECT_EQ(files.continued, QStringList({q(shared / "answers-continued.csv"),
                                            q(shared / "answers-continued-2.csv")}));
    // The shared folder is checked for its own mode only, which keeps holiday-photos.txt out, but
    // the report folder is searched inside. Files already at 0600 are named by sessionFiles and
    // absent here.
    QStringList exposed;
    for (const Exposure& e : companys::privacy::findExposed(files)) exposed << e.path;
    exposed.sort();
    QStringList wanted = {q(shared),
                          q(shared / "answers.csv"),
                          q(shared / "answers-continued.csv"),
                          q(shared / "registre.txt"),
                          q(shared / "informe"),
                          q(shared / "informe" / "pupils.csv")};
    wanted.sort();
    EXPECT_EQ(exposed, wanted);

    // A report folder passed explicitly replaces the default one beside the answers.
    const auto elsewhere =
        companys::privacy::sessionFiles(q(shared / "answers.csv"), q(dir / "report"));
    EXPECT_EQ(elsewhere.report, q(dir / "report"));
}

}  // namespace
