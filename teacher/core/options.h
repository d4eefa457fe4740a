// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The teacher's command line: the server's own options with the same meanings, so a class
// started from a terminal or a launcher behaves as companys-server would.
#include <QHostAddress>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <optional>

#include "common/facts/port.h"

namespace companys::teacher {

inline constexpr quint16 kDefaultPort = facts::kDefaultPort;  // the pupils' program's default
inline constexpr int kRefused = 2;  // as companys-server: bad options, nothing started

struct Options {
    QString classFile;  // empty: the teacher chooses in the window
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = kDefaultPort;
    QString answersFile;  // empty: the session folder's
    // Pupils of classFile, by name, marked as not taking part before the window starts.
    QStringList notTakingPart;
};

struct CommandLine {
    std::optional<Options> options;  // set when the window should start
    int exitCode = 0;                // otherwise: what to exit with
    QString out;                     // for standard output (--help, --version)
    QString err;                     // for standard error (refusals)
};

// arguments as QCoreApplication::arguments() gives them, program name first.
CommandLine parseCommandLine(const QStringList& arguments);

// The one line said on the terminal when there is none.
QString noDisplayMessage();

}  // namespace companys::teacher
