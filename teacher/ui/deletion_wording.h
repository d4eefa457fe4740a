// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the window says before and after deleting a session, in the teacher's words.
#include <QString>

#include "server/privacy/deletion.h"

namespace companys::teacher {

// The confirmation: what will go, named, and that it cannot be undone.
QString deletionQuestion(const privacy::DeletionPlan& plan);
// What happened.
QString deletionOutcome(const privacy::DeletionPlan& plan, const privacy::DeletionResult& result);

}  // namespace companys::teacher
