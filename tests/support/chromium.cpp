// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/chromium.h"

#include <unistd.h>

#include <QProcess>
#include <QTemporaryDir>

namespace companys::test {

namespace {

QStringList common(const std::filesystem::path& profile) {
    return {QStringLiteral("--headless"),
            QStringLiteral("--disable-gpu"),
            QStringLiteral("--no-first-run"),
            QStringLiteral("--disable-background-networking"),
            QStringLiteral("--disable-component-update"),
            QStringLiteral("--disable-sync"),
            QStringLiteral("--user-data-dir=") + QString::fromStdString(profile.string())};
}

// Asked once per test program: a blank page with the sandbox either loads or says why not.
bool sandboxUsable() {
    static const bool usable = [] {
        if (::geteuid() == 0) return false;
        QTemporaryDir profile;
        QProcess probe;
        probe.setProcessChannelMode(QProcess::MergedChannels);
        probe.start(QStringLiteral("chromium"), common(profile.path().toStdString())
                                                    << QStringLiteral("--dump-dom")
                                                    << QStringLiteral("about:blank"));
        if (!probe.waitForFinished(120000)) return true;
        return !probe.readAll().contains("No usable sandbox");
    }();
    return usable;
}

}  // namespace

QStringList chromiumArguments(const std::filesystem::path& profile) {
    QStringList args = common(profile);
    if (!sandboxUsable()) args.prepend(QStringLiteral("--no-sandbox"));
    return args;
}

std::string chromiumCommand(const std::filesystem::path& profile) {
    std::string command = "timeout 120 chromium";
    for (const QString& a : chromiumArguments(profile)) {
        // Single quotes keep a profile folder with blanks one word.
        std::string word = a.toStdString();
        std::string quoted = "'";
        for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += " " + quoted + "'";
    }
    return command;
}

}  // namespace companys::test
