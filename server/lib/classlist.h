#pragma once
// The teacher's class list: a UTF-8 text file, one pupil per line, in the order the
// pupils are numbered on the wire.
//
// Blank lines at the end of the file are ignored (editors leave them). A blank line
// anywhere else is refused: the client numbers pupils by position, so a stray empty
// line would shift every name after it. Names are taken as written, blanks included.
#include <QString>
#include <QStringList>
#include <optional>
#include <string>
#include <vector>

namespace companys::server {

struct ClassList {
    QStringList names;              // as the teacher wrote them
    std::vector<std::string> wire;  // the same names in Windows-1252

    int size() const { return static_cast<int>(names.size()); }
    // The name of a 1-based pupil number; empty for 0 or out of range.
    QString name(int number) const;
    // "L#" + each name + "#": the whole class-list reply.
    std::string reply() const;
};

struct ClassListError {
    int line = 0;  // 1-based; 0 when the file as a whole is at fault
    QString message;
    QString describe(const QString& path) const;
};

// Parses the file's bytes.
std::optional<ClassList> parseClassList(const QByteArray& bytes, ClassListError* error);

// Reads and parses the file.
std::optional<ClassList> loadClassList(const QString& path, ClassListError* error);

}  // namespace companys::server
