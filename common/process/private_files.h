// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Files about pupils are for the teacher alone: they say who rejects or pushes whom. What
// a program makes is its user's only (files 0600, folders 0700) whatever the umask it was
// started with, and what an older version or a copy left readable by others is found and
// put right on request. POSIX only.
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <cstdio>
#include <vector>

namespace companys::platform {

inline constexpr unsigned kPrivateFileMode = 0600;
inline constexpr unsigned kPrivateFolderMode = 0700;

// Sets the process umask to 077, so that every file and folder made from now on by any
// library (Qt, libxlsxwriter, Graphviz, stdio) is its user's only. Called first thing in
// main() of every program that writes session data. Returns the umask it replaced.
unsigned keepNewFilesPrivate();

// Makes path and every missing folder above it with mode 0700 (the umask cannot widen
// it). Folders already there are left as they are. false with errno set on failure.
bool makePrivateFolder(const QString& path);

// Makes an empty file at path, mode 0600, unless something is there already; false with
// errno set when it could not (EEXIST when there was).
bool createPrivateFile(const QString& path);

// Opens path for appending, creating it 0600; nullptr with errno set on failure.
std::FILE* openPrivateForAppend(const QString& path);

// Writes bytes whole to a temporary file beside path, mode 0600 whatever the umask or the
// mode of the file it replaces, renames it over path and syncs the folder: a crash leaves
// the old file or the new one, never a part. false with *error (the system's reason).
bool writePrivateFile(const QString& path, QByteArrayView bytes, QString* error = nullptr);

// Syncs the folder holding path, so that a file made or renamed there outlasts a crash.
bool syncFolderOf(const QString& path);

// Something other users of the computer can get at.
struct Exposure {
    QString path;
    bool folder = false;
    unsigned mode = 0;  // its permission bits, e.g. 0644
};

enum class Depth {
    Whole,       // a folder with everything in it
    ItselfOnly,  // a folder's own mode only
};

// Of paths, those that exist and whose group or others may read, write or enter them.
// Symbolic links are not followed: the link's own mode means nothing, and what it points
// to is not the session's.
std::vector<Exposure> findExposed(const QStringList& paths, Depth depth = Depth::Whole);

// What could not be put right, and why (errno).
struct FixFailure {
    QString path;
    int error = 0;
};

// Takes group and others' permissions off each exposed path (files 0600, folders 0700
// at most; the owner's own bits are kept). Empty when every one was put right.
std::vector<FixFailure> makePrivate(const std::vector<Exposure>& exposed);

// "rw-r--r--" for 0644: how ls shows it, which the teacher's technician knows.
QString modeText(unsigned mode);

}  // namespace companys::platform
