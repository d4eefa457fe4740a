// SPDX-License-Identifier: GPL-3.0-or-later
// CSV as every reader of the project reads it: fields and rows, in pieces, bounded.
#include "common/csv/csv.h"

#include <gtest/gtest.h>

#include <string>

using namespace companys::server;
using namespace std::string_literals;

namespace {

// Checks the CSV reader and writer against each other and against fixed expectations. A table of
// inputs goes through the reader twice, once whole and once a byte at a time, and both must give
// the same rows. The remaining tests cover what a table of rows can't show: writing and reading
// back, the row length bound, and what a reader reports between feeds and at the finish.
struct ReadCase {
    const char* name;
    // A std::string, not a char pointer, so that the NUL case keeps its length: its literal needs
    // the s suffix, or the text would stop at "a".
    std::string text;
    csv::Dialect dialect;
    csv::Rows rows;
};

const ReadCase kReads[] = {
    {"Plain", "a,b\nc,d\n", {}, {{"a", "b"}, {"c", "d"}}},
    {"CrLf", "a,b\r\nc\r\n", {}, {{"a", "b"}, {"c"}}},
    {"CrInsideQuotesBeforeLfIsKept", "b,\"a\r\"\n", {}, {{"b", "a\r"}}},
    {"CrLfInsideQuotesIsKept", "\"a\r\nb\",c\r\n", {}, {{"a\r\nb", "c"}}},
    {"LoneCrIsACharacter", "a\rb,c\n", {}, {{"a\rb", "c"}}},
    {"LoneCrEndsARowWhenAsked", "a;b\rc;d\r\ne\n", {';', true}, {{"a", "b"}, {"c", "d"}, {"e"}}},
    {"Semicolons", "\"x;y\";z,w\n", {';', false}, {{"x;y", "z,w"}}},
    {"NulKept", "a\0b,c\n"s, {}, {{"a\0b"s, "c"}}},
    {"EmptyLineIsOneEmptyField", "a\n\nb\n", {}, {{"a"}, {""}, {"b"}}},
    {"TrailingCrOfATornCrLfDropped", "a,b\r", {}, {{"a", "b"}}},
};

class CsvRead : public testing::TestWithParam<ReadCase> {};

TEST_P(CsvRead, GivesTheRowsWhereverThePiecesEnd) {
    const auto& c = GetParam();
    EXPECT_EQ(csv::parse(c.text, c.dialect), c.rows);
    csv::Rows bytewise;
    csv::Reader reader(
        [&](csv::Row& row) {
            bytewise.push_back(row.fields);
            return true;
        },
        c.dialect);
    // One byte per feed puts a piece boundary at every possible place, also between CR and LF and
    // right after a quote, so the reader must carry its state across calls.
    for (char ch : c.text) ASSERT_TRUE(reader.feed(std::string_view(&ch, 1)));
    ASSERT_TRUE(reader.finish());
    EXPECT_EQ(bytewise, c.rows);
}

INSTANTIATE_TEST_SUITE_P(Table, CsvRead, testing::ValuesIn(kReads),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CsvWrite, EveryRowReadsBackAsWritten) {
    const std::vector<std::string> fields = {"a,b",    "\"q\"", "cr\r",  "\r\nx", " lead",
                                             "tail\t", "",      "plain", "\tx"};
    EXPECT_EQ(csv::parse(csv::row(fields)), csv::Rows{fields});
}

TEST(CsvWrite, SpreadsheetCellsQuoteLikeEveryOtherCell) {
    EXPECT_EQ(csv::spreadsheetField("=1"), "'=1");
    EXPECT_EQ(csv::spreadsheetField("\tx"), "'\tx");
    EXPECT_EQ(csv::spreadsheetField("x\t"), "\"x\t\"");  // as the answers file quotes it
    EXPECT_EQ(csv::spreadsheetField("a,b"), "\"a,b\"");
    EXPECT_EQ(csv::spreadsheetRow({"=1", "x\t"}), "'=1,\"x\t\"\n");
}

TEST(CsvRead, RowLongerThanTheBoundComesWithoutItsFieldsAndReadingGoesOn) {
    const std::string longRow(csv::kMaxRowBytes + 1, ',');
    // Exactly kMaxRowBytes long: kMaxRowBytes - 1 letters and one comma. It must still be accepted
    // and split into two fields, the second empty, while longRow is one byte over.
    const std::string atBound = std::string(csv::kMaxRowBytes - 1, 'x') + ",";
    std::vector<csv::Row> rows;
    csv::Reader reader([&](csv::Row& row) {
        rows.push_back(row);
        return true;
    });
    ASSERT_TRUE(reader.feed("a\n" + longRow + "\n\"" + longRow + "\"\n" + atBound + "\nb"));
    ASSERT_TRUE(reader.finish());
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].fields, std::vector<std::string>{"a"});
    EXPECT_TRUE(rows[1].tooLong);
    EXPECT_TRUE(rows[1].fields.empty());
    EXPECT_TRUE(rows[2].tooLong);  // quoted: its separators are no row end either
    EXPECT_FALSE(rows[3].tooLong);
    EXPECT_EQ(rows[3].fields.size(), 2u);
    EXPECT_EQ(rows[4].fields, std::vector<std::string>{"b"});
    EXPECT_FALSE(rows[4].ended);
    // parse fails as a whole here, where the reader hands over a row marked tooLong and goes on.
    EXPECT_FALSE(csv::parse(longRow));
}

TEST(CsvRead, UnendedQuoteIsAnErrorAndSaysWhetherItSpansLines) {
    EXPECT_FALSE(csv::parse("a,\"b\n"));
    csv::Reader reader([](csv::Row&) { return true; });
    reader.feed("a\nb,\"c");
    EXPECT_TRUE(reader.pending());
    EXPECT_FALSE(reader.pendingSpansLines());
    // Counts the bytes up to the end of the last finished row: "a\n" is 2, and the pending b,"c
    // starts there.
    EXPECT_EQ(reader.wholeRowsEnd(), 2u);
    reader.feed("\nd");
    EXPECT_TRUE(reader.pendingSpansLines());
    EXPECT_FALSE(reader.finish());
}

TEST(CsvRead, LoneCrIsNoticed) {
    csv::Reader reader([](csv::Row&) { return true; });
    reader.feed("a\r\nb\n");
    EXPECT_FALSE(reader.loneCrSeen());
    // Only this CR counts, as the one fed before stood right in front of an LF.
    reader.feed("c\rd\n");
    EXPECT_TRUE(reader.loneCrSeen());
}

}  // namespace
