// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The file descriptors a program starts with. POSIX only: called first thing in main(),
// before any library opens a file.
namespace companys::platform {

// Opens /dev/null on whichever of 0, 1 and 2 is closed. A launcher that closes stderr
// would otherwise have the next file opened (the X connection, an eventfd, the answers
// file) become descriptor 2, and every log line written into it.
void openStandardDescriptors();

// Raises the soft limit on open files to the hard one (one descriptor per seat: a whole
// lab must not hit the default soft limit). Returns the soft limit in force after.
long raiseDescriptorLimit();

// The soft limit on open files now; -1 when unlimited or unknown.
long descriptorLimit();

// A write to a peer gone (SIGPIPE) or past the file size limit (SIGXFSZ) fails with an
// error the caller handles, instead of killing the process.
void ignoreWriteSignals();

}  // namespace companys::platform
