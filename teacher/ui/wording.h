// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What the server's library says, as the teacher reads it in the window: Catalan, with
// what can be done in the window (never a command-line option). One table.
#include <QDate>
#include <QString>

#include "report/report.h"
#include "server/core/notice.h"
#include "server/export/stored_export.h"
#include "server/privacy/keeping.h"

namespace companys::teacher {

QString catalan(const server::Notice& notice);

// One line of the session's log (registre.txt), without its time stamp: who connected,
// who answered which box, what went wrong; never what a pupil chose.
QString catalanLog(const server::LogEvent& event);

// The class's list as marked before a session: how many, and who of them does not take part
// ("5 alumnes, en aquest ordre. 1 no hi participa: …").
QString participationCatalan(int classSize, int marked);

// What the report did: "Informe fet a DIR: 25 alumnes i 534 respostes; 5 alumnes no han
// respost res", plurals right.
QString reportCatalan(const server::ReportSummary& summary);
// Why the report was not made (summary.refusal is not None), with what to do in the window.
QString reportRefusalCatalan(const server::ReportSummary& summary);

// An errno value in the teacher's words: the common ones by name, the rest by number.
QString systemErrorCatalan(int error);

// The export without names: where it went and what it holds, or why it was not made.
QString exportDoneCatalan(const exporting::StoredExport& done, const QString& keyPath);
QString exportRefusalCatalan(const exporting::StoredExportError& error);

// A keeping date the teacher chose, against the session's default date: kept, refused
// (before the session) or, later than the default, the question whether to keep it so.
QString keepDateCatalan(privacy::KeepDate kind, const QDate& until, const QDate& fallback,
                        const QDate& sessionDay);

}  // namespace companys::teacher
