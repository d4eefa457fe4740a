// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The options that start a session, the same on companys-server's and companys-teacher's
// command lines: their names, value names, defaults and checks in one place; each front
// describes them in its own words.
#include <QCommandLineOption>
#include <QHostAddress>
#include <QString>
#include <optional>

namespace companys::session {

enum class ServeOption { Class, Listen, Port, Answers, NotTakingPart };

// --class FILE, --listen ADDRESS (127.0.0.1), --port PORT (the default port), --answers FILE
// (answersDefault, the front's), --not-taking-part NAME (given once per pupil).
QCommandLineOption serveOption(ServeOption option, const QString& description,
                               const QString& answersDefault = {});

// An IP address as --listen takes it.
std::optional<QHostAddress> listenAddress(const QString& text);
// A port as --port takes it: 0 (any free one) to 65535.
std::optional<quint16> portNumber(const QString& text);

}  // namespace companys::session
