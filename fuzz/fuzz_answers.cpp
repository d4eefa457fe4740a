// SPDX-License-Identifier: GPL-3.0-or-later
// The answers file's reader on arbitrary files: fed whole, byte by byte and in pieces the
// input chooses, the same rows reach their reader, with the same numbers, and the same
// rows are left out; only rows without a fault are handed over. Opened by the server, a
// refused file is left untouched, an accepted one keeps exactly its whole rows (or gets
// its header), and opening it again changes nothing.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/core/answersfile.h"
#include "server/core/classlist.h"
#include "server/core/english.h"

namespace {

using namespace companys::server;

void require(bool condition) {
    if (!condition) std::abort();
}

struct Event {
    bool added;
    std::uint64_t row;
    std::vector<std::string> fields;  // added
    RowFault fault = RowFault::Columns;
    std::size_t columns = 0;
    bool operator==(const Event&) const = default;
};

struct Recorder : AnswerRows {
    void add(const std::vector<std::string>& row, std::uint64_t rowNumber) override {
        require(!answerRowFault(row));
        events.push_back({true, rowNumber, row});
    }
    void skipped(std::uint64_t rowNumber, RowFault fault, std::size_t columns) override {
        events.push_back({false, rowNumber, {}, fault, columns});
    }
    std::vector<Event> events;
};

struct Outcome {
    std::vector<Event> events;
    bool finished = false;
    QString error;
    bool foreign = false, crOnly = false, headerSeen = false;
    AnswersReader::Problem problem = AnswersReader::Problem::None;
    std::uint64_t wholeRowsEnd = 0, rows = 0;
    bool operator==(const Outcome&) const = default;
};

Outcome read(const std::vector<std::string_view>& pieces, AnswersReader::LastRow last) {
    Recorder recorder;
    AnswersReader reader(&recorder, last);
    for (const std::string_view piece : pieces) reader.feed(piece);
    Outcome out;
    out.wholeRowsEnd = reader.wholeRowsEnd();
    out.finished = reader.finish(&out.error);
    out.foreign = reader.foreign();
    out.crOnly = reader.crOnlyLineEnds();
    out.problem = reader.problem();
    out.headerSeen = reader.headerSeen();
    out.rows = reader.rows();
    out.events = std::move(recorder.events);
    return out;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeAll(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

const std::string& scratch() {
    static const std::string dir = [] {
        std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/fuzz-answers-XXXXXX"
                                                            : "/tmp/fuzz-answers-XXXXXX";
        require(mkdtemp(pattern.data()) != nullptr);
        return pattern;
    }();
    return dir;
}

const ClassList& fixedClass() {
    static const ClassList list =
        *parseClassList(QByteArray("Anna\nBiel Soler\nCarla \"la Gran\", Roca\nD\xC3\xAD"
                                   "dac\n"),
                        static_cast<ClassListError*>(nullptr));
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string_view data(reinterpret_cast<const char*>(bytes), size);

    for (const auto last : {AnswersReader::LastRow::LeftTorn, AnswersReader::LastRow::Read}) {
        const Outcome whole = read({data}, last);
        std::vector<std::string_view> single;
        for (std::size_t i = 0; i < size; ++i) single.push_back(data.substr(i, 1));
        require(read(single, last) == whole);
        std::vector<std::string_view> pieces;
        std::uint32_t state = static_cast<std::uint32_t>(size) * 2654435761u;
        for (std::size_t at = 0; at < size;) {
            state = state * 1103515245u + 12345u;
            const std::size_t length = 1 + (state >> 16) % 251;
            pieces.push_back(data.substr(at, length));
            at += length;
        }
        require(read(pieces, last) == whole);

        std::uint64_t previous = 1;
        for (const Event& e : whole.events) {
            require(e.row > previous);  // after the header, each row once, in order
            previous = e.row;
        }
        require(whole.events.size() <= whole.rows);
        require(whole.wholeRowsEnd <= size);
        if (whole.crOnly) require(whole.foreign && !whole.finished);
        // A refusal has a kind, and the words a front needs.
        require(whole.finished == (whole.problem == AnswersReader::Problem::None));
        if (!whole.finished) require(!whole.error.isEmpty());
    }

    // The server's open.
    const std::string path = scratch() + "/answers.csv";
    writeAll(path, data);
    const QString qpath = QString::fromStdString(path);
    RestoredProgress progress(fixedClass());
    Notice error;
    std::optional<Notice> note;
    bool opened = false;
    {
        AnswersFile file;
        opened = file.open(qpath, &error, &note, &progress);
    }
    const std::string after = readAll(path);
    if (!opened) {
        require(after == data);  // a refused file is left as it was
        require(!english(error).isEmpty());
        return 0;
    }
    // Only whole rows kept, or a header where there was none.
    require((after.size() <= size && data.substr(0, after.size()) == after) ||
            after == kAnswersHeader);
    RestoredProgress again(fixedClass());
    Notice error2;
    std::optional<Notice> note2;
    AnswersFile file;
    require(file.open(qpath, &error2, &note2, &again));
    require(!note2);
    file.close();
    require(readAll(path) == after);  // reopening changes nothing
    require(again.rows() == progress.rows());
    return 0;
}
