// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/core/classlist.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "common/protocol/protocol.h"
#include "common/text/cp1252.h"
#include "common/text/utf8.h"

namespace companys::server {

// Numbers start at 1 while names starts at index 0, so pupil 1 is names[0]. The range check has to
// come before the index: 0 would otherwise read index -1.
QString ClassList::name(int number) const {
    if (number < 1 || number > size()) return {};
    return names[number - 1];
}

// Built from wire, not from names, so both must hold the same pupils in the same order;
// parseClassList appends to the two together.
std::string ClassList::reply() const { return protocol::classListReply(wire); }

// Each name ends in LF, the last one too. A name taken by parseClassList holds no LF, so splitting
// this text at LF gives the same names again.
QByteArray ClassList::text() const {
    QByteArray out;
    for (const QString& n : names) out += n.toUtf8() + '\n';
    return out;
}

QString ClassListError::describe(const QString& path) const {
    if (line == 0) return QStringLiteral("%1: %2").arg(path, message);
    return QStringLiteral("%1:%2: %3").arg(path).arg(line).arg(message);
}

namespace {

// Takes in tab, CR, LF and DEL as well as 0x80 to 0x9F. The no-break space, 0xA0, lies just past
// the end and is not a control character here.
bool isControl(char32_t c) { return c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0); }

// An empty string counts as blank, because the loop finds nothing to object to. A line of tabs is
// blank too, so nameFault reports it as a blank line and not as a control character.
bool isBlank(const QString& s) {
    for (QChar c : s) {
        if (!c.isSpace()) return false;
    }
    return true;
}

// The name as the pupils tell it apart in a list: blanks at either end, runs of blanks and
// no-break spaces all look alike there.
QString asSeen(const QString& s) { return s.simplified(); }

// Pads to four hex digits and never cuts: 7 becomes U+0007, while 0x1F600 keeps its five digits.
QString codePoint(char32_t c) {
    return QStringLiteral("U+") +
           QString::number(static_cast<uint>(c), 16).toUpper().rightJustified(4, u'0');
}

QString quoted(const QString& name) {
    return QLatin1Char('"') + shownText(name) + QLatin1Char('"');
}

// What is wrong with the name on a line, if anything.
std::optional<ClassListError> nameFault(int line, const QString& name) {
    // The order of the checks decides which fault is told, since a line gets only one: a name with
    // both "#" and a tab is reported for the "#".
    if (isBlank(name)) {
        return ClassListError{line,
                              QStringLiteral("blank line: every line must hold one pupil's name"),
                              ClassProblem::BlankLine,
                              {}};
    }
    // The separator ends each name in the reply, so a name holding one would arrive as two pupils
    // and shift every number after it.
    if (name.contains(QLatin1Char(protocol::kSeparator))) {
        return ClassListError{line,
                              QStringLiteral("%1: a name cannot contain \"#\"").arg(quoted(name)),
                              ClassProblem::Separator,
                              {shownText(name)}};
    }
    // Code points rather than UTF-16 units, so that a character outside the basic plane is looked
    // at, and named in a message, as one.
    for (char32_t c : name.toUcs4()) {
        if (isControl(c)) {
            return ClassListError{line,
                                  QStringLiteral("%1: a name cannot contain control character %2")
                                      .arg(quoted(name), codePoint(c)),
                                  ClassProblem::ControlCharacter,
                                  {shownText(name), codePoint(c)}};
        }
    }
    for (char32_t c : name.toUcs4()) {
        // Not QString::fromUcs4, which drops a lone U+FEFF and would let it pass.
        const auto units = QChar::fromUcs4(c);
        const QString letter = QStringView(units).toString();
        // Tested letter by letter, not on the whole name, so that the message can show the first
        // letter that does not fit.
        if (!text::fitsWindows1252(letter)) {
            return ClassListError{
                line,
                QStringLiteral("%1: the pupils' program cannot show \"%2\" (%3); "
                               "write the name with Windows-1252 (Western) letters")
                    .arg(quoted(name), letter, codePoint(c)),
                ClassProblem::NotWindows1252,
                {shownText(name), letter, codePoint(c)}};
        }
    }
    return std::nullopt;
}

}  // namespace

// Goes by UTF-16 units. The characters it escapes all lie below U+00A0, so half of a surrogate
// pair never matches and pairs pass through whole.
QString shownText(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\t') {
            out += QStringLiteral("\\t");
        } else if (u == '\r') {
            out += QStringLiteral("\\r");
        } else if (u == '\n') {
            out += QStringLiteral("\\n");
        } else if (isControl(u)) {
            // Two hex digits are enough, as the highest control character is 0x9F; escape, 0x1B,
            // shows as \x1b.
            out += QStringLiteral("\\x%1").arg(static_cast<uint>(u), 2, 16, QLatin1Char('0'));
        } else {
            out += c;
        }
    }
    return out;
}

// At each position it tries to decode one whole letter. If that fails it shows a single byte as
// \xNN and tries again from the next, so one bad byte does not spoil the readable text after it.
QString shownBytes(QByteArrayView bytes) {
    QString out;
    qsizetype i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        // The top bits of the first byte give the length of the sequence: 0xC3 starts two bytes,
        // 0xE2 three. A continuation byte such as 0x82 cannot start a letter and gets 0, which
        // leads to the escape below.
        const qsizetype length = lead < 0x80             ? 1
                                 : (lead & 0xE0) == 0xC0 ? 2
                                 : (lead & 0xF0) == 0xE0 ? 3
                                 : (lead & 0xF8) == 0xF0 ? 4
                                                         : 0;
        // A sequence cut off by the end of the bytes must not be sliced: E2 82 alone announces
        // three bytes, has two, and shows as \xe2\x82.
        if (length > 0 && i + length <= bytes.size()) {
            // A new decoder for each letter, so an earlier error does not stick. Each letter is
            // then the start of its decoder's input, where U+FEFF would be dropped without
            // ConvertInitialBom.
            QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                          QStringDecoder::Flag::ConvertInitialBom);
            const QString letter = utf8(bytes.sliced(i, length));
            if (!utf8.hasError()) {
                out += shownText(letter);
                i += length;
                continue;
            }
        }
        out += QStringLiteral("\\x%1").arg(lead, 2, 16, QLatin1Char('0'));
        // One byte only, whatever length was announced: in C3 28 the 28 is a good "(" and is shown
        // as such.
        ++i;
    }
    return out;
}

std::vector<QByteArrayView> classFileLines(QByteArrayView bytes) {
    if (bytes.startsWith(text::kUtf8Mark))
        bytes = bytes.sliced(text::kUtf8Mark.size());  // Notepad's byte-order mark
    std::vector<QByteArrayView> lines;
    // An LF at the very end adds no empty line: "A\nB\n" gives two lines, "A\n\n" gives "A" and an
    // empty one. Empty input gives none.
    while (!bytes.isEmpty()) {
        const qsizetype end = bytes.indexOf('\n');
        QByteArrayView raw = end < 0 ? bytes : bytes.first(end);
        bytes = end < 0 ? QByteArrayView() : bytes.sliced(end + 1);
        // Takes off one CR at most. Any other CR stays in the line, where nameFault refuses it as
        // a control character unless the line is blank.
        if (raw.endsWith('\r')) raw.chop(1);
        lines.push_back(raw);
    }
    return lines;
}

// Decodes all lines first, then checks them one by one and goes on after a fault, so each bad line
// adds one error. A list comes back only if there was none.
std::optional<ClassList> parseClassList(const QByteArray& bytes,
                                        std::vector<ClassListError>* errors) {
    std::vector<ClassListError> found;
    // Every return goes through here, so *errors is replaced on success too, by an empty vector.
    auto result = [&](std::optional<ClassList> list) {
        if (errors) *errors = std::move(found);
        return list;
    };
    std::vector<QString> lines;
    std::vector<bool> decoded;
    for (const QByteArrayView raw : classFileLines(bytes)) {
        // A byte-order mark starting a line is a character of the name, not a mark to drop.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                      QStringDecoder::Flag::ConvertInitialBom);
        // Turning the result into a QString is what runs the decoder, so hasError() means
        // something only after this line.
        QString line = utf8(raw);
        decoded.push_back(!utf8.hasError());
        lines.push_back(std::move(line));
    }
    // lines and decoded run in parallel and must shrink together. A last line that did not decode
    // is kept, so that it is reported and not dropped as blank.
    while (!lines.empty() && decoded.back() && isBlank(lines.back())) {
        lines.pop_back();
        decoded.pop_back();
    }
    if (lines.empty()) {
        found.push_back(
            {0, QStringLiteral("the class list holds no names"), ClassProblem::NoNames, {}});
        return result(std::nullopt);
    }

    ClassList list;
    QHash<QString, int> firstLineOf;  // name as the pupils see it -> line
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Counts refused lines too, so the number matches the one in an editor. As any fault
        // refuses the whole list, in an accepted one it is also the pupil's number.
        const int lineNo = static_cast<int>(i) + 1;
        const QString& name = lines[i];
        // Skips nameFault, which would otherwise judge the decoder's replacement characters and
        // not what the file holds.
        if (!decoded[i]) {
            found.push_back(
                {lineNo, QStringLiteral("not valid UTF-8 text"), ClassProblem::NotUtf8, {}});
            continue;
        }
        if (auto fault = nameFault(lineNo, name)) {
            found.push_back(std::move(*fault));
            continue;
        }
        const QString seen = asSeen(name);
        // The map keeps the first line of a name, so a third copy is also reported against the
        // first one, not the second.
        if (const auto it = firstLineOf.constFind(seen); it != firstLineOf.cend()) {
            // Lines, not kept names: refused lines before it keep no name.
            const QString& earlier = lines[static_cast<std::size_t>(*it - 1)];
            found.push_back(
                {lineNo,
                 QStringLiteral("%1: the same name as line %2 (%3); the pupils could not "
                                "tell them apart")
                     .arg(quoted(name))
                     .arg(*it)
                     .arg(quoted(earlier)),
                 ClassProblem::SameName,
                 {shownText(name), QString::number(*it), shownText(earlier)}});
            continue;
        }
        firstLineOf.insert(seen, lineNo);
        list.names.push_back(name);
        list.wire.push_back(text::toWindows1252(name));
    }
    // Must come before the size check, which needs every name in the list.
    if (!found.empty()) return result(std::nullopt);

    const std::size_t replySize = list.reply().size();
    if (replySize > kClassListReplyLimit) {
        // How many of these names would fit, to say the limit in names too.
        std::size_t size = protocol::classListReply({}).size();
        int fitting = 0;
        // Each name costs its bytes plus one for the separator. With 2 bytes for an empty reply
        // and names of 9 bytes, 5999 fit: 2 + 5999 * 10 is 59992, and one more would pass 60000.
        for (const std::string& w : list.wire) {
            size += w.size() + 1;
            if (size > kClassListReplyLimit) break;
            ++fitting;
        }
        found.push_back(
            {0,
             QStringLiteral("the class list is too long for the pupils' program: its %1 names "
                            "take %2 bytes on the network and at most %3 bytes arrive whole "
                            "(the first %4 names of this list); split the class")
                 .arg(list.size())
                 .arg(replySize)
                 .arg(kClassListReplyLimit)
                 .arg(fitting),
             ClassProblem::ReplyTooLong,
             {QString::number(list.size()), QString::number(replySize),
              QString::number(kClassListReplyLimit), QString::number(fitting)}});
        return result(std::nullopt);
    }
    return result(std::move(list));
}

std::optional<ClassList> parseClassList(const QByteArray& bytes, ClassListError* error) {
    std::vector<ClassListError> errors;
    auto list = parseClassList(bytes, &errors);
    // Unlike the vector form, this leaves *error untouched on success.
    if (!list && error && !errors.empty()) *error = errors.front();
    return list;
}

std::optional<ClassList> loadClassList(const QString& path, std::vector<ClassListError>* errors) {
    auto fail = [&](const QString& message, ClassProblem problem,
                    QStringList details) -> std::optional<ClassList> {
        if (errors) *errors = {{0, message, problem, std::move(details)}};
        return std::nullopt;
    };
    // Opened without blocking, so that a pipe with no writer is refused, not waited on; a
    // pipe or a device would be read without end.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // errno is read at once, before a later call can change it.
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        return fail(QStringLiteral("cannot read the class list: %1").arg(why),
                    ClassProblem::Unreadable, {why});
    }
    QFile file;
    // Hands the descriptor to file, which closes it on every return below; that is why this comes
    // before the check of the file type.
    file.open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle);
    struct stat st {};
    // Asks the open descriptor, not the path, so the file checked is the file read even if the
    // path is changed meanwhile. A folder can be opened for reading and is refused here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(QStringLiteral("the class list must be a plain text file"),
                    ClassProblem::NotPlainFile, {});
    // Far more than any list under the reply limit takes, even in three-byte letters.
    constexpr qint64 kFileLimit = 1 << 20;
    // One byte past the limit tells a file that is too large from one of exactly 1048576 bytes.
    const QByteArray bytes = file.read(kFileLimit + 1);
    // The read stops just past the limit, so st_size gives the true size of a larger file; the
    // bytes read count if the file grew after fstat.
    const qint64 size = std::max<qint64>(st.st_size, bytes.size());
    if (size > kFileLimit) {
        return fail(QStringLiteral("the class list is %1 bytes, far more than the pupils' program "
                                   "can take (%2 bytes of names)")
                        .arg(size)
                        .arg(kClassListReplyLimit),
                    ClassProblem::FileTooLarge,
                    {QString::number(size), QString::number(kClassListReplyLimit)});
    }
    // Without this a failed read would pass for a short or empty list.
    if (file.error() != QFileDevice::NoError)
        return fail(QStringLiteral("cannot read the class list: %1").arg(file.errorString()),
                    ClassProblem::Unreadable, {file.errorString()});
    return parseClassList(bytes, errors);
}

std::optional<ClassList> loadClassList(const QString& path, ClassListError* error) {
    std::vector<ClassListError> errors;
    auto list = loadClassList(path, &errors);
    if (!list && error && !errors.empty()) *error = errors.front();
    return list;
}

}  // namespace companys::server
