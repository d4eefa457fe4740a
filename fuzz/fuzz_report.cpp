// SPDX-License-Identifier: GPL-3.0-or-later
// The report from an arbitrary answers file to its documents (all but the drawings, which
// Graphviz lays out far slower than the rest): every question CSV's cells are 0 or 1 and
// its "named" column and "received" row are the sums of its rows and columns, as the tally
// has them; pupils.csv and informe.html are valid UTF-8; every XML part of informe.xlsx
// and the GraphML is well-formed.
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <QBuffer>
#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "common/csv/csv.h"
#include "report/documents/document.h"
#include "report/report.h"
#include "server/core/answersfile.h"
#include "server/core/classlist.h"

namespace {

using namespace companys;
using namespace companys::server;

void require(bool condition) {
    if (!condition) std::abort();
}

bool validUtf8(std::string_view bytes) {
    // Stateless makes a sequence cut short at the end an error instead of keeping it for a next
    // call. The text is not used, but converting to QString is what runs the decoder, so
    // hasError() must come after it.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    return !utf8.hasError();
}

bool wellFormed(const QByteArray& xml) {
    // atEnd() is also true once an error has been met, so the loop stops there; a document that
    // ends too early is an error as well.
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) reader.readNext();
    return !reader.hasError();
}

// Reads a little-endian number of up to four bytes, from its highest byte down: 50 4B 05 06 gives
// 0x06054b50. A read past the end of the file aborts.
std::uint32_t le(const std::string& s, std::size_t at, int bytes) {
    require(at + static_cast<std::size_t>(bytes) <= s.size());
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

// The XML parts of a zip file (central directory, stored or deflated entries).
std::vector<std::pair<std::string, QByteArray>> xmlParts(const std::string& zip) {
    std::vector<std::pair<std::string, QByteArray>> parts;
    // The record that ends a zip file takes 22 bytes when it has no comment, so the search starts
    // there and steps back one byte at a time. npos means not found, which a file under 22 bytes
    // is from the start.
    std::size_t end = zip.size() < 22 ? std::string::npos : zip.size() - 22;
    while (end != std::string::npos && le(zip, end, 4) != 0x06054b50)
        end = end ? end - 1 : std::string::npos;
    require(end != std::string::npos);
    const std::uint32_t entries = le(zip, end + 10, 2);
    std::size_t at = le(zip, end + 16, 4);
    for (std::uint32_t e = 0; e < entries; ++e) {
        require(le(zip, at, 4) == 0x02014b50);
        // Sizes are taken from the central directory, whose entries have 46 fixed bytes before the
        // name, the extra field and the comment.
        const std::uint32_t method = le(zip, at + 10, 2), packed = le(zip, at + 20, 4),
                            size = le(zip, at + 24, 4), nameLength = le(zip, at + 28, 2),
                            extra = le(zip, at + 30, 2), comment = le(zip, at + 32, 2),
                            local = le(zip, at + 42, 4);
        const std::string name = zip.substr(at + 46, nameLength);
        at += 46 + nameLength + extra + comment;
        // The local header has name and extra lengths of its own, and its extra field may differ
        // from the central one, so the data's start is worked out from the local lengths after its
        // 30 fixed bytes.
        const std::size_t data = local + 30 + le(zip, local + 26, 2) + le(zip, local + 28, 2);
        require(data + packed <= zip.size());
        // The buffer has just the size the directory declares, and avail_out below keeps inflate
        // within it.
        QByteArray content(static_cast<qsizetype>(size), '\0');
        if (method == 0) {
            require(packed == size);
            std::memcpy(content.data(), zip.data() + data, size);
        } else {
            require(method == 8);
            z_stream z{};
            // Negative window bits select raw deflate data, without zlib's header and checksum,
            // which is how zip entries hold it.
            require(inflateInit2(&z, -15) == Z_OK);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
            z.avail_in = packed;
            z.next_out = reinterpret_cast<Bytef*>(content.data());
            z.avail_out = size;
            // One call must unpack the whole entry. Data longer than declared does not reach
            // Z_STREAM_END, and shorter data fails on total_out, which can still be read after
            // inflateEnd.
            const int status = inflate(&z, Z_FINISH);
            inflateEnd(&z);
            require(status == Z_STREAM_END && z.total_out == size);
        }
        // Entries of other kinds are unpacked and checked for size too, but not returned.
        if (name.ends_with(".xml") || name.ends_with(".rels")) parts.emplace_back(name, content);
    }
    return parts;
}

// The directory is made on the first call and kept for the process, so each input overwrites the
// same files. mkdtemp writes the final name into the pattern itself, which is why that is a
// modifiable string.
const std::string& scratch() {
    static const std::string dir = [] {
        std::string pattern = access("/dev/shm", W_OK) == 0 ? "/dev/shm/fuzz-report-XXXXXX"
                                                            : "/tmp/fuzz-report-XXXXXX";
        require(mkdtemp(pattern.data()) != nullptr);
        return pattern;
    }();
    return dir;
}

// Names that need quoting, escaping or an apostrophe in one document or another.
const ClassList& fixedClass() {
    // The literal is split after \xAD because a hex escape takes every hex digit that follows, and
    // "dac" is made of them. The cast picks one overload of parseClassList, which also takes a
    // vector of errors.
    static const ClassList list = *parseClassList(QByteArray("Anna\n"
                                                             "Biel <b>&amp;</b>\n"
                                                             "Carla \"la Gran\", Roca\n"
                                                             "D\xC3\xAD"
                                                             "dac\n"
                                                             "=HYPERLINK(\"x\")\n"),
                                                  static_cast<ClassListError*>(nullptr));
    return list;
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    const std::string path = scratch() + "/answers.csv";
    {
        // The inner block closes the stream, so all bytes are written out before tallyFile opens
        // the path.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
    }
    QString error;
    auto counted = tallyFile(fixedClass(), QString::fromStdString(path), &error);
    // A refused file must come with a message, and there is then no tally to write documents from.
    if (!counted) {
        require(!error.isEmpty());
        return 0;
    }
    Tally& t = *counted;
    const int n = t.size();
    if (t.mismatchedRows > 0) return 0;  // refused by the report: nothing is written

    for (int q = 1; q <= questions::kQuestionCount; ++q) {
        std::string text = questionCsv(t, q);
        require(text.starts_with("\xEF\xBB\xBF") && validUtf8(text));
        // The mark's three bytes are cut off first, or they would become part of the first cell.
        const auto rows = csv::parse(std::string_view(text).substr(3));
        // One row per pupil, plus the titles above and the "received" row below: 7 rows for the
        // five names of fixedClass().
        require(rows && rows->size() == static_cast<std::size_t>(n) + 2);
        std::vector<int> columnSums(static_cast<std::size_t>(n), 0);
        int named = 0;
        for (int i = 1; i <= n; ++i) {
            const auto& row = (*rows)[static_cast<std::size_t>(i)];
            // Two leading columns, n cells and the "named" sum: with five pupils, 8 fields, where
            // pupil j's cell is at j + 1 (2 to 6) and the sum is at 7.
            require(row.size() == static_cast<std::size_t>(n) + 3);
            int sum = 0;
            for (int j = 1; j <= n; ++j) {
                const std::string& cell = row[static_cast<std::size_t>(j + 1)];
                require(cell == "0" || cell == "1");
                sum += cell == "1";
                columnSums[static_cast<std::size_t>(j - 1)] += cell == "1";
            }
            // The sum is checked twice, as text in the document and as a number in the tally, so
            // that an error in either one shows.
            require(row.back() == std::to_string(sum) && sum == t.named(q, i));
            named += sum;
        }
        const auto& received = rows->back();
        int receivedTotal = 0;
        for (int j = 1; j <= n; ++j) {
            require(received[static_cast<std::size_t>(j + 1)] ==
                    std::to_string(columnSums[static_cast<std::size_t>(j - 1)]));
            require(t.received(q, j) == columnSums[static_cast<std::size_t>(j - 1)]);
            receivedTotal += t.received(q, j);
        }
        // Rows and columns add up the same cells, so both totals must agree.
        require(receivedTotal == named);
    }
    {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        require(writeGraphml(t, &buffer));
        require(wellFormed(buffer.data()));
    }
    require(validUtf8(unansweredText(t)));

    // Pupils' names go over as UTF-8, in class-list order. The three documents below are written
    // from these nominations and the one analysis made of them.
    analysis::Nominations in;
    for (const QString& name : t.classList.names) in.names.push_back(name.toStdString());
    in.latest = t.latest;
    in.firstAnswer = t.firstAnswer;
    in.lastAnswer = t.lastAnswer;
    // Either time may be empty; one that is set must be readable by answerTime.
    require(in.firstAnswer.empty() || answerTime(in.firstAnswer));
    require(in.lastAnswer.empty() || answerTime(in.lastAnswer));
    const analysis::Analysis a = analysis::analyse(in);
    const std::string pupils = analysis::pupilsCsv(a, in);
    require(validUtf8(pupils) && csv::parse(pupils));
    require(validUtf8(analysis::informeHtml(a, in, {})));
    // The workbook is written to a path, so it is read back from disk to look at its parts.
    const std::string xlsx = scratch() + "/informe.xlsx";
    std::string why;
    require(analysis::writeXlsx(a, in, xlsx, &why));
    const auto parts = xmlParts(readAll(xlsx));
    // Without this, a workbook in which no XML part was found would pass the loop below unchecked.
    require(!parts.empty());
    for (const auto& [name, xml] : parts) require(wellFormed(xml));
    return 0;
}
