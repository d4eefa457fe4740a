// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Deleting a session: its answers, class copy, state file, continued answers, log and
// report go, and its folder when nothing else is left in it. What will go is listed first,
// for a confirmation that names it (it cannot be undone); only what was listed goes.
#include <QString>
#include <vector>

#include "server/privacy/session_files.h"

namespace companys::privacy {

struct DeletionItem {
    QString path;
    bool folder = false;
};

// What deleting the session removes, files before the folders holding them, the session
// folder last (removed only if empty by then). Only what is there now.
struct DeletionPlan {
    SessionFiles files;
    std::vector<DeletionItem> items;
    int fileCount() const;
};

DeletionPlan planDeletion(const SessionFiles& files);

enum class DeletionOutcome {
    Deleted,     // every item listed is gone
    InUse,       // a server is writing the answers file: nothing was touched
    Incomplete,  // failures says what stayed and why
};

struct DeletionFailure {
    QString path;
    int error = 0;  // errno
};

struct DeletionResult {
    DeletionOutcome outcome = DeletionOutcome::Deleted;
    int removed = 0;  // files and folders
    std::vector<DeletionFailure> failures;
    // The session folder stays when it holds something that was not the session's.
    bool folderKept = false;
};

DeletionResult deleteSession(const DeletionPlan& plan);

}  // namespace companys::privacy
