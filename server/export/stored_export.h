// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The export without names as both fronts make it from the school database: the session
// taken into the database if it is not there yet, its pupils' codes from there (drawn the
// first time), and the comparison with the class's previous session.
#include <QString>
#include <optional>
#include <variant>

#include "server/export/pseudonymise.h"
#include "server/store/store.h"

namespace companys::exporting {

struct StoredExportRequest {
    QString answersPath;  // an ended session's
    QString outDir;
    QString keyPath;  // empty: no key
};

struct StoredExport {
    int pupils = 0;
    QString outDir;
    // The class's previous session compared with this one: its answers file, and the day
    // it started ("2026-10-07"); empty when the class has none.
    QString comparedWith, comparedDay;
    // A previous session whose files are gone or refused: exported without the comparison.
    QString earlierUnreadable;
};

// Why nothing, or not everything, was exported.
struct StoredExportError {
    enum class Stage {
        Import,  // store: the session could not be taken into the database
        Codes,   // store: the codes could not be drawn or kept
        Export,  // exported: a file could not be read or written
    };
    Stage stage = Stage::Export;
    store::Error store;
    ExportError exported;
};

using StoredExportResult = std::variant<StoredExport, StoredExportError>;

StoredExportResult exportFromStore(store::Store& db, const StoredExportRequest& request);

}  // namespace companys::exporting
