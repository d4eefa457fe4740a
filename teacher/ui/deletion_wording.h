// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the window says before and after deleting a session, in the teacher's words.
#include <QString>

#include "server/privacy/deletion.h"
#include "server/privacy/keeping.h"

namespace companys::teacher {

// The confirmation: what will go, named, and that it cannot be undone.
QString deletionQuestion(const privacy::DeletionPlan& plan);
// What happened.
QString deletionOutcome(const privacy::DeletionPlan& plan, const privacy::DeletionResult& result);

// The confirmation of a class's deletion: the class, its pupils and their codes, its
// sessions' files as each session's own question lists them, and that it cannot be undone.
QString classDeletionQuestion(const privacy::ClassDeletionPlan& plan);
// What happened to the class: deleted, or which sessions stayed and why.
QString classDeletionOutcome(const privacy::ClassDeletionPlan& plan,
                             const privacy::ClassDeletion& done);

}  // namespace companys::teacher
