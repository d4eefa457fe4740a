// SPDX-License-Identifier: GPL-3.0-or-later
#include "teacher/ui/catalanqt.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace companys::teacher {

bool installCatalanQt(QCoreApplication& app) {
    // Dates, numbers and the dialogs' own words the teacher's way, whatever the system's
    // locale is.
    QLocale::setDefault(QLocale(QLocale::Catalan, QLocale::Spain));
    auto* translator = new QTranslator(&app);
    if (!translator->load(QLocale(QLocale::Catalan), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

}  // namespace companys::teacher
