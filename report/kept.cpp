// SPDX-License-Identifier: GPL-3.0-or-later
#include "report/kept.h"

#include <QFile>
#include <cerrno>

#include "common/csv/csv.h"
#include "common/process/private_files.h"
#include "server/core/answersfile.h"

namespace companys::server {

namespace {
// Loads and saves the teacher's choice of computer per pupil as a small CSV, and tests an answer's
// peer against it. readKept fills a map from pupil to computer, leftOut looks a row's pupil up in
// it, and writeKept writes the whole map back. Only the first and third columns are read again;
// the name column is not.
constexpr std::string_view kKeptHeader = "pupil,pupil_name,kept_computer\n";
}

QString keptPath(const QString& answersPath) {
    return besideAnswers(answersPath, QStringLiteral(".kept.csv"));
}

std::optional<KeptComputers> readKept(const QString& path) {
    QFile file(path);
    if (!file.exists()) return KeptComputers{};
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const QByteArray bytes = file.readAll();
    const auto rows = csv::parse(std::string_view(bytes.constData(), bytes.size()));
    if (!rows) return std::nullopt;
    KeptComputers kept;
    // Starts at 1 to pass the header; a later row for the same pupil replaces an earlier one.
    for (std::size_t i = 1; i < rows->size(); ++i) {
        const auto& row = (*rows)[i];
        if (row.size() < 3) continue;
        bool ok = false;
        const int pupil = QString::fromStdString(row[0]).toInt(&ok);
        if (!ok || pupil < 1) continue;
        kept[pupil] = QString::fromStdString(row[2]);
    }
    return kept;
}

bool writeKept(const QString& path, const KeptComputers& kept, const ClassList& classList) {
    std::string text(kKeptHeader);
    for (const auto& [pupil, computer] : kept) {
        text += csv::row({std::to_string(pupil),
                          pupil <= classList.size() ? classList.name(pupil).toStdString() : "",
                          computer.toStdString()});
    }
    // It names pupils: the teacher's only.
    return platform::writePrivateFile(path, QByteArrayView(text.data(), qsizetype(text.size())));
}

QString addressOfPeer(const QString& peer) {
    const qsizetype colon = peer.lastIndexOf(QLatin1Char(':'));
    // A bare IPv6 address has colons but no brackets and no port.
    if (colon < 0 || (!peer.startsWith(QLatin1Char('[')) && peer.count(QLatin1Char(':')) > 1))
        return peer;
    // In "[::1]:5" the last colon is at index 5, so left gives "[::1]" and mid(1, 3) gives "::1".
    QString host = peer.left(colon);
    if (host.startsWith(QLatin1Char('['))) host = host.mid(1, host.size() - 2);
    return host;
}

bool isComputer(const QString& peer, const QString& computer) {
    return peer == computer || addressOfPeer(peer) == computer;
}

bool leftOut(const KeptComputers& kept, int pupil, const QString& peer) {
    const auto k = kept.find(pupil);
    return k != kept.end() && !isComputer(peer, k->second);
}

}  // namespace companys::server
