// SPDX-License-Identifier: GPL-3.0-or-later
#include "server/session/serve_options.h"

#include "common/facts/port.h"

namespace companys::session {

// Builds the command-line options that start a session and checks the address and port texts given
// to them. Both checks answer with an empty optional on bad text, so the caller words the refusal.
QCommandLineOption serveOption(ServeOption option, const QString& description,
                               const QString& answersDefault) {
    switch (option) {
        case ServeOption::Class:
            return {QStringLiteral("class"), description, QStringLiteral("FILE")};
        case ServeOption::Listen:
            return {QStringLiteral("listen"), description, QStringLiteral("ADDRESS"),
                    QStringLiteral("127.0.0.1")};
        case ServeOption::Port:
            return {QStringLiteral("port"), description, QStringLiteral("PORT"),
                    QString::number(facts::kDefaultPort)};
        case ServeOption::NotTakingPart:
            return {QStringLiteral("not-taking-part"), description, QStringLiteral("NAME")};
        case ServeOption::Answers:
            // Leaves the switch for the return after it, the one place that uses answersDefault.
            break;
    }
    return {QStringLiteral("answers"), description, QStringLiteral("FILE"), answersDefault};
}

std::optional<QHostAddress> listenAddress(const QString& text) {
    QHostAddress address;
    if (!address.setAddress(text)) return std::nullopt;
    return address;
}

std::optional<quint16> portNumber(const QString& text) {
    bool ok = false;
    const uint port = text.toUInt(&ok);
    // toUInt accepts 32 bits: 65536 parses well, and without this bound the cast would turn it
    // into 0, any free port.
    if (!ok || port > 65535) return std::nullopt;
    return static_cast<quint16>(port);
}

}  // namespace companys::session
