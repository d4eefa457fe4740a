// SPDX-License-Identifier: GPL-3.0-or-later
// The class-list parser on arbitrary files: an accepted list obeys every rule the README
// gives (no blank, "#", control character or letter outside Windows-1252 in a name, no two
// names the pupils could not tell apart, a reply under the limit) and survives the
// class-list reply as the pupils' program reads it; a refused one names lines that are in
// the file, in order, each with the line's own text at hand.
#include <QByteArray>
#include <QSet>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/protocol/protocol.h"
#include "common/text/cp1252.h"
#include "server/core/classlist.h"

namespace {

using namespace companys;

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const QByteArray file(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(size));
    std::vector<server::ClassListError> errors;
    const auto list = server::parseClassList(file, &errors);
    const std::vector<QByteArrayView> lines = server::classFileLines(file);

    if (!list) {
        require(!errors.empty());
        int previous = 0;
        for (const server::ClassListError& e : errors) {
            require(e.line >= 0 && static_cast<std::size_t>(e.line) <= lines.size());
            require(e.line == 0 || e.line > previous);  // one error per line, in order
            if (e.line > 0) previous = e.line;
            require(!e.message.isEmpty());
            if (e.problem == server::ClassProblem::SameName) {
                // The earlier line named is a line before it holding that name.
                require(e.details.size() == 3);
                const int earlier = e.details[1].toInt();
                require(earlier >= 1 && earlier < e.line);
                const QString there =
                    QString::fromUtf8(lines[static_cast<std::size_t>(earlier - 1)]);
                require(server::shownText(there) == e.details[2]);
            }
        }
        // The first-error form agrees.
        server::ClassListError first;
        require(!server::parseClassList(file, &first));
        require(first.line == errors.front().line && first.problem == errors.front().problem);
        return 0;
    }

    require(errors.empty());
    require(list->size() >= 1);
    require(static_cast<std::size_t>(list->size()) == list->wire.size());
    QSet<QString> seen;
    for (int i = 0; i < list->size(); ++i) {
        const QString& name = list->names[i];
        require(!name.trimmed().isEmpty());
        require(!name.contains(QLatin1Char('#')));
        for (const char32_t c : name.toUcs4()) {
            require(c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0));
            require(c != 0xFEFF);
        }
        require(text::fitsWindows1252(name));
        require(text::toWindows1252(name) == list->wire[static_cast<std::size_t>(i)]);
        // Names that differ only in blanks are one name to the pupils.
        const QString asSeen = name.simplified();
        require(!seen.contains(asSeen));
        seen.insert(asSeen);
        // Line i + 1 holds this name (blank lines only at the end).
        require(QString::fromUtf8(lines[static_cast<std::size_t>(i)]) == name);
    }
    for (std::size_t i = static_cast<std::size_t>(list->size()); i < lines.size(); ++i)
        require(QString::fromUtf8(lines[i]).trimmed().isEmpty());

    const std::string reply = list->reply();
    require(reply.size() <= server::kClassListReplyLimit);
    require(protocol::classify(reply) == protocol::ReplyKind::ClassList);
    const auto names = protocol::classListNames(reply);
    require(names.size() == list->wire.size());
    for (std::size_t i = 0; i < names.size(); ++i) require(names[i] == list->wire[i]);

    // The copy kept beside the answers reads back as the same list.
    const auto again =
        server::parseClassList(list->text(), static_cast<server::ClassListError*>(nullptr));
    require(again && again->names == list->names);
    return 0;
}
