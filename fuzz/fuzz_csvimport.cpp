// SPDX-License-Identifier: GPL-3.0-or-later
// The teacher's CSV import on arbitrary exports: the column titles match the columns, the
// class text has one trimmed name per line, the checks the window shows give one line per
// refusal with that line's own text, and an accepted list is exactly the text's names.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "server/core/classlist.h"
#include "teacher/core/classcheck.h"
#include "teacher/core/csvimport.h"

namespace {

using namespace companys;

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    if (size < 1) return 0;
    const QByteArray csv(reinterpret_cast<const char*>(bytes) + 1,
                         static_cast<qsizetype>(size - 1));
    const teacher::CsvTable table = teacher::readCsv(csv);
    require(table.separator == u',' || table.separator == u';');
    const int columns = table.columnCount();
    for (const bool header : {true, false}) {
        const QStringList titles = teacher::columnTitles(table, header);
        require(titles.size() == columns);
        for (const QString& t : titles) require(!t.isEmpty());
    }
    // The first byte picks the columns.
    const teacher::NameColumns chosen{(bytes[0] & 1) != 0, (bytes[0] >> 1) % 4,
                                      static_cast<int>((bytes[0] >> 3) % 5) - 1};
    const QString text = teacher::classListText(table, chosen);
    QStringList lines = text.split(QLatin1Char('\n'));
    require(text.isEmpty() || text.endsWith(QLatin1Char('\n')));
    lines.removeLast();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines[i];
        // A first name starting with U+FEFF carries a mark of its own before it.
        const QString name =
            i == 0 && line.startsWith(QStringLiteral("\uFEFF\uFEFF")) ? line.mid(1) : line;
        require(!name.isEmpty() && name == name.simplified());
    }
    const teacher::ClassCheck check = teacher::checkClassList(text.toUtf8());
    const QStringList said = check.describe();
    require(static_cast<std::size_t>(said.size()) == check.errors.size());
    if (check.ok()) {
        require(check.errors.empty());
        QStringList names = lines;
        if (!names.isEmpty() && names.first().startsWith(QChar(0xFEFF))) names.first().remove(0, 1);
        require(check.list->names == names);
    } else {
        for (std::size_t i = 0; i < check.errors.size(); ++i) {
            const int line = check.errors[i].line;
            if (line == 0) continue;
            require(line <= lines.size());
            require(said[static_cast<qsizetype>(i)].startsWith(
                QStringLiteral("Línia %1: «").arg(line)));
        }
    }
    return 0;
}
