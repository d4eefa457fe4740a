// SPDX-License-Identifier: GPL-3.0-or-later
#include "common/process/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstdio>

namespace companys::platform {

namespace {

// Creates files and folders that only their owner can use, and finds and narrows existing ones
// that group or others can reach. Files written whole get their narrow mode before any content
// goes in. Repair takes two steps: findExposed() lists paths with their modes, and makePrivate()
// works through such a list but reads each mode again before changing it.
constexpr unsigned kOthersBits = 077;

QByteArray bytesOf(const QString& path) { return QFile::encodeName(path); }

// lstat: a link is neither followed nor reported.
bool statOf(const QString& path, struct stat* st) {
    return ::lstat(bytesOf(path).constData(), st) == 0;
}

void note(const QString& path, const struct stat& st, std::vector<Exposure>* out) {
    // The mask drops the file type: 0100644 becomes 0644, whose others' bits are 044, so it is
    // recorded; 0600 leaves 0 and is passed over.
    const unsigned mode = static_cast<unsigned>(st.st_mode) & 07777;
    if ((mode & kOthersBits) == 0) return;
    out->push_back({path, S_ISDIR(st.st_mode), mode});
}

}  // namespace

unsigned keepNewFilesPrivate() { return static_cast<unsigned>(::umask(077)); }

bool makePrivateFolder(const QString& path) {
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList missing;
    QString at = absolute;
    // Climbs until something exists. For /a/b/c with only /a present, missing ends as /a/b,
    // /a/b/c: parents first, as mkdir() needs.
    for (;;) {
        struct stat st {};
        if (::stat(bytesOf(at).constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                errno = ENOTDIR;
                return false;
            }
            break;
        }
        if (errno != ENOENT) return false;
        missing.prepend(at);
        const QString parent = QFileInfo(at).path();
        // The root is its own parent; without this test the climb could not end there.
        if (parent == at) break;
        at = parent;
    }
    for (const QString& folder : missing) {
        const QByteArray name = bytesOf(folder);
        // EEXIST is no failure: another process may have made the folder since the stat() above.
        if (::mkdir(name.constData(), kPrivateFolderMode) != 0 && errno != EEXIST) return false;
        // A umask wider than 077 cannot have added bits, but one may have taken the
        // owner's: the owner must be able to use what they made.
        ::chmod(name.constData(), kPrivateFolderMode);
    }
    return true;
}

bool createPrivateFile(const QString& path) {
    // O_EXCL joins the existence test and the creation in one step; even a dangling link at path
    // counts as existing.
    const int fd = ::open(bytesOf(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                          kPrivateFileMode);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

std::FILE* openPrivateForAppend(const QString& path) {
    // The mode counts only when this call creates the file; one already there keeps its own.
    const int fd = ::open(bytesOf(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                          kPrivateFileMode);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "a");
    if (!file) {
        // close() may overwrite errno, and the caller needs the reason fdopen() failed.
        const int saved = errno;
        ::close(fd);
        errno = saved;
    }
    return file;
}

std::vector<Exposure> findExposed(const QStringList& paths, Depth depth) {
    std::vector<Exposure> out;
    for (const QString& path : paths) {
        struct stat st {};
        if (!statOf(path, &st) || S_ISLNK(st.st_mode)) continue;
        note(path, st, &out);
        if (!S_ISDIR(st.st_mode) || depth == Depth::ItselfOnly) continue;
        // Without FollowSymlinks the iterator does not descend into linked folders.
        QDirIterator it(path, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        // In name order, so that what is listed reads the same every time.
        QStringList entries;
        while (it.hasNext()) entries << it.next();
        entries.sort();
        for (const QString& entry : entries) {
            struct stat inner {};
            if (!statOf(entry, &inner) || S_ISLNK(inner.st_mode)) continue;
            note(entry, inner, &out);
        }
    }
    return out;
}

std::vector<FixFailure> makePrivate(const std::vector<Exposure>& exposed) {
    std::vector<FixFailure> failures;
    for (const Exposure& e : exposed) {
        struct stat st {};
        const QByteArray name = bytesOf(e.path);
        // Its mode now, not when it was found: the owner's bits may have changed since.
        if (::lstat(name.constData(), &st) != 0) {
            failures.push_back({e.path, errno});
            continue;
        }
        // chmod() follows links, so it would change the target's mode.
        if (S_ISLNK(st.st_mode)) continue;
        // 0754 becomes 0700 and 0644 becomes 0600.
        const auto mode = static_cast<mode_t>((st.st_mode & 07777) & ~kOthersBits);
        if (::chmod(name.constData(), mode) != 0) failures.push_back({e.path, errno});
    }
    return failures;
}

QString modeText(unsigned mode) {
    QString text;
    const char* letters = "rwx";
    for (int shift = 6; shift >= 0; shift -= 3) {
        for (int bit = 0; bit < 3; ++bit) {
            // Shifts 6, 3 and 0 select owner, group and others, and r is the highest bit of each
            // three: 0640 is 110 100 000, hence rw-r-----.
            const bool set = (mode >> (shift + 2 - bit)) & 1U;
            text += set ? QLatin1Char(letters[bit]) : QLatin1Char('-');
        }
    }
    return text;
}

bool writePrivateFile(const QString& path, QByteArrayView bytes, QString* error) {
    QSaveFile file(path);
    // The order matters: the mode is narrowed before the bytes go in, and commit() replaces path
    // only once all were accepted. After an earlier failure path keeps its old content.
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(bytes.data(), bytes.size()) != bytes.size() || !file.commit()) {
        if (error) *error = file.errorString();
        return false;
    }
    syncFolderOf(path);
    return true;
}

bool syncFolderOf(const QString& path) {
    // A rename changes the folder's entries, so the folder itself is opened and synced.
    const int fd = ::open(bytesOf(QFileInfo(path).absolutePath()).constData(),
                          O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

}  // namespace companys::platform
