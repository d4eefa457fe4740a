// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Qt's own texts (file dialogs, message boxes, a line edit's menu) in Catalan, from the
// translations Debian ships in qt6-translations-l10n.
#include <QString>

class QCoreApplication;

namespace companys::teacher {

// Installs qtbase_ca.qm on app; false when it is not there (Qt's texts stay English).
bool installCatalanQt(QCoreApplication& app);

}  // namespace companys::teacher
