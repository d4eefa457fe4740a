/*
 * Turns a UTF-8 text with one name per line into the class list, held both as text and as
 * Windows-1252 bytes for the reply to the pupils' program. loadClassList reads the file and hands
 * its bytes to parseClassList, which splits them into lines and then checks each name. The first
 * fault refuses the whole list. A pupil's number is the number of the line, so no line may be
 * skipped or moved.
 */
#include "server/classlist.h"

#include <QFile>
#include <QStringDecoder>

#include "link/protocol.h"
#include "text/cp1252.h"

namespace companys::server {

// Numbers start at 1; one outside the list gives an empty name and not an error.
QString ClassList::name(int number) const {
    if (number < 1 || number > size()) return {};
    return names[number - 1];
}

std::string ClassList::reply() const { return protocol::classListReply(wire); }

QString ClassListError::describe(const QString& path) const {
    if (line == 0) return QStringLiteral("%1: %2").arg(path, message);
    return QStringLiteral("%1:%2: %3").arg(path).arg(line).arg(message);
}

namespace {

// An empty line counts as blank too.
bool isBlank(const QString& s) {
    for (QChar c : s) {
        if (!c.isSpace()) return false;
    }
    return true;
}

// Pads to four digits at least: a tab gives U+0009, while U+1F600 keeps its five.
QString codePoint(char32_t c) {
    return QStringLiteral("U+") +
           QString::number(static_cast<uint>(c), 16).toUpper().rightJustified(4, u'0');
}

}  // namespace

std::optional<ClassList> parseClassList(const QByteArray& bytes, ClassListError* error) {
    auto fail = [&](int line, QString message) -> std::optional<ClassList> {
        if (error) *error = {line, std::move(message)};
        return std::nullopt;
    };
    QByteArrayView data(bytes);
    if (data.startsWith("\xEF\xBB\xBF")) data = data.sliced(3);  // Notepad's byte-order mark

    std::vector<QString> lines;
    while (!data.isEmpty()) {
        const qsizetype end = data.indexOf('\n');
        QByteArrayView raw = end < 0 ? data : data.first(end);
        data = end < 0 ? QByteArrayView() : data.sliced(end + 1);
        if (raw.endsWith('\r')) raw.chop(1);
        // A stateless decoder, new for each line, so a character broken off at the end of a line
        // is an error of that line and does not run on into the next.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString line = utf8(raw);
        if (utf8.hasError()) {
            return fail(static_cast<int>(lines.size()) + 1, QStringLiteral("not valid UTF-8 text"));
        }
        lines.push_back(std::move(line));
    }
    while (!lines.empty() && isBlank(lines.back())) lines.pop_back();
    if (lines.empty()) return fail(0, QStringLiteral("the class list holds no names"));

    ClassList list;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int lineNo = static_cast<int>(i) + 1;
        const QString& name = lines[i];
        if (isBlank(name)) {
            return fail(lineNo,
                        QStringLiteral("blank line: every line must hold one pupil's name"));
        }
        if (name.contains(QLatin1Char(protocol::kSeparator))) {
            return fail(lineNo, QStringLiteral("\"%1\": a name cannot contain \"#\"").arg(name));
        }
        // Goes by whole code points. It comes before the Windows-1252 test so that a tab or other
        // control character gets a message of its own.
        for (char32_t c : name.toUcs4()) {
            if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) {
                return fail(lineNo,
                            QStringLiteral("\"%1\": a name cannot contain control character %2")
                                .arg(name, codePoint(c)));
            }
        }
        // The loop only finds which letter to blame: for "Łukasz" it names Ł (U+0141).
        if (!text::fitsWindows1252(name)) {
            for (char32_t c : name.toUcs4()) {
                if (!text::fitsWindows1252(QString::fromUcs4(&c, 1))) {
                    return fail(lineNo, QStringLiteral(
                                            "\"%1\": the pupils' program cannot show \"%2\" (%3); "
                                            "write the name with Windows-1252 (Western) letters")
                                            .arg(name, QString::fromUcs4(&c, 1), codePoint(c)));
                }
            }
        }
        // Both lists grow together, so one index means the same pupil in each.
        list.names.push_back(name);
        list.wire.push_back(text::toWindows1252(name));
    }
    return list;
}

std::optional<ClassList> loadClassList(const QString& path, ClassListError* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = {0, QStringLiteral("cannot read the class list: %1").arg(file.errorString())};
        return std::nullopt;
    }
    return parseClassList(file.readAll(), error);
}

}  // namespace companys::server
