// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The teacher's class list: a UTF-8 text file, one pupil per line, in the order the
// pupils are numbered on the wire.
//
// Blank lines at the end of the file are ignored (editors leave them). A blank line
// anywhere else is refused: the client numbers pupils by position, so a stray empty
// line would shift every name after it. Names are taken as written, blanks included, but
// two names the pupils could not tell apart (the same, or differing only in blanks: at
// either end, doubled, or a no-break space for a space) are refused.
#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace companys::server {

// The pupils' program takes each read as one whole reply, and the system hands it at most
// 64 KiB in one read, so a longer class-list reply would arrive cut without a word. This
// leaves room for the reply's framing under that.
inline constexpr std::size_t kClassListReplyLimit = 60000;

struct ClassList {
    QStringList names;              // as the teacher wrote them
    std::vector<std::string> wire;  // the same names in Windows-1252

    int size() const { return static_cast<int>(names.size()); }
    // The name of a 1-based pupil number; empty for 0 or out of range.
    QString name(int number) const;
    // "L#" + each name + "#": the whole class-list reply.
    std::string reply() const;
    // The list as it is served, one name per line in UTF-8, each line ending in LF: what
    // the copy kept beside the answers file holds.
    QByteArray text() const;
};

// What is wrong, so that a front can say it in its own language; `message` says it in
// the command line's English.
enum class ClassProblem {
    Unreadable,        // details: the system's reason
    NotPlainFile,      //
    FileTooLarge,      // details: the file's bytes, the reply limit
    NoNames,           //
    NotUtf8,           //
    BlankLine,         //
    Separator,         // details: the name
    ControlCharacter,  // details: the name, the character as U+XXXX
    NotWindows1252,    // details: the name, the letter, the letter as U+XXXX
    SameName,          // details: the name, the earlier line, the earlier name
    ReplyTooLong,      // details: names, bytes of the reply, the limit, names that fit
};

struct ClassListError {
    int line = 0;  // 1-based; 0 when the file as a whole is at fault
    QString message;
    ClassProblem problem = ClassProblem::Unreadable;
    QStringList details;  // names shown with shownText(), numbers in decimal
    QString describe(const QString& path) const;
};

// The lines of a class file as the parser numbers them: without the byte-order mark at the
// start and without each line's LF or CRLF. Views into bytes.
std::vector<QByteArrayView> classFileLines(QByteArrayView bytes);

// Parses the file's bytes. errors receives every offending line, in line order.
std::optional<ClassList> parseClassList(const QByteArray& bytes,
                                        std::vector<ClassListError>* errors);
// The same, keeping only the first error.
std::optional<ClassList> parseClassList(const QByteArray& bytes, ClassListError* error);

// Reads and parses the file.
std::optional<ClassList> loadClassList(const QString& path, std::vector<ClassListError>* errors);
std::optional<ClassList> loadClassList(const QString& path, ClassListError* error);

// Text from a file as a message shows it: tab, carriage return and line feed as \t, \r
// and \n, other control characters as \xNN, so a message stays on one line and shows
// what the file holds.
QString shownText(const QString& text);
// The same for bytes that may not be UTF-8: what is not shows as \xNN.
QString shownBytes(QByteArrayView bytes);

}  // namespace companys::server
