#pragma once
// The answers file: one CSV row per answer received, appended as it arrives.
//
// Each row goes to the kernel in a single write(2) as soon as it is received, so killing
// the server loses nothing it has read; sync() (fdatasync) is called once per pass of the
// event loop so a power cut loses at most that pass. A row torn by a crash of the machine
// is cut off when the file is opened again, so the file only ever holds whole rows.
#include <QString>
#include <string>
#include <string_view>

#include "server/csv.h"

namespace companys::server {

inline constexpr std::string_view kAnswersHeader =
    "received_utc,peer,pupil,pupil_name,box,question,choice,choice_name\n";

struct AnswerRecord {
    QString receivedUtc;  // ISO 8601, e.g. 2024-05-06T09:15:02.120Z
    QString peer;         // address:port of the seat
    int pupil = 0;
    QString pupilName;
    int box = 0;
    int choice = 0;
    QString choiceName;
};

std::string answerRow(const AnswerRecord& r);

// Columns of a row of the answers file.
enum AnswerColumn {
    kReceived,
    kPeer,
    kPupil,
    kPupilName,
    kBox,
    kQuestion,
    kChoice,
    kChoiceName,
    kColumns
};

class AnswersFile {
public:
    AnswersFile() = default;
    AnswersFile(const AnswersFile&) = delete;
    AnswersFile& operator=(const AnswersFile&) = delete;
    ~AnswersFile();

    // Opens or creates the file for appending, writing the header into a new or empty file
    // and cutting a torn last row. The rows already there are left in existingRows.
    // note tells what was repaired, if anything.
    bool open(const QString& path, QString* error, QString* note, csv::Rows* existingRows);

    bool append(std::string_view row, QString* error);
    bool sync(QString* error);
    void close();
    bool isOpen() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    bool dirty_ = false;
};

}  // namespace companys::server
