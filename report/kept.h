// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Pupils whose answers came from two computers, and which computer's answers the teacher
// kept for each. The choice lives in a small file beside the answers ("answers.csv" ->
// "answers.kept.csv"): the answers file itself is never rewritten, and the report leaves
// the other computers' rows of those pupils out.
//
// A computer is an address ("192.168.1.23"), or an address and port ("127.0.0.1:50132")
// when both seats came from the same address and only the port tells them apart.
#include <QString>
#include <QStringList>
#include <map>
#include <optional>
#include <vector>

#include "server/core/classlist.h"

namespace companys::server {

QString keptPath(const QString& answersPath);

// pupil (1-based) -> the computer kept.
using KeptComputers = std::map<int, QString>;

// An absent file is no choice made; nullopt when the file cannot be read.
std::optional<KeptComputers> readKept(const QString& path);
// Written whole to a temporary file then renamed over, so a crash leaves the old choice or
// the new one; false on failure (errno set).
bool writeKept(const QString& path, const KeptComputers& kept, const ClassList& classList);

// "address:port" -> "address"; "[::1]:5" -> "::1".
QString addressOfPeer(const QString& peer);
// Whether a row's peer belongs to the computer named as kept.
bool isComputer(const QString& peer, const QString& computer);
// Whether the teacher's choice leaves this row of pupil out: another of their computers was
// kept. The report and the school database decide by this one rule.
bool leftOut(const KeptComputers& kept, int pupil, const QString& peer);

// What the report tells of one pupil answering from more than one computer.
struct TwoComputers {
    int pupil = 0;
    QString name;
    QStringList computers;  // as their rows came, first row first
    QString kept;           // empty when the teacher chose none: every row counted
    int rowsLeftOut = 0;
};

}  // namespace companys::server
