#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/TSVParser.h"

using namespace qelt;

namespace {

std::string readFixture(const std::string& name) {
    std::ifstream in(std::string(QELT_TEST_DATA_DIR) + "/foundation/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

}  // namespace

TEST(TSVParserTest, FinanceReportWithBomCrlfShortLinesAndFooter) {
    const auto rows = TSVParser::parse(readFixture("finance_bom_crlf.tsv"));
    // Three data lines and three footer lines; the blank line gives no row.
    ASSERT_EQ(rows.size(), 6u);
    for (const auto& row : rows) {
        EXPECT_EQ(row.size(), 15u);  // every header column, whatever the line held
        for (const auto& [name, value] : row) {
            EXPECT_EQ(name.find('\r'), std::string::npos);
            EXPECT_EQ(value.find('\r'), std::string::npos);
        }
    }
    // The byte-order mark stays part of the first column's name.
    EXPECT_TRUE(rows[0].count("\xEF\xBB\xBFStart Date"));
    EXPECT_FALSE(rows[0].count("Start Date"));
    EXPECT_EQ(TSVParser::field(rows[0], "Start Date"), "");
    EXPECT_EQ(TSVParser::field(rows[0], "End Date"), "10/31/2025");

    EXPECT_EQ(TSVParser::toInt(TSVParser::field(rows[0], "Quantity")), 1234);
    EXPECT_EQ(TSVParser::toInt(TSVParser::field(rows[1], "Quantity")), -2);
    EXPECT_DOUBLE_EQ(TSVParser::number(TSVParser::field(rows[1], "Extended Partner Share")), -1.40);
    // Cells holding a single space read as empty.
    EXPECT_EQ(rows[0].at("UPC"), "");
    EXPECT_EQ(TSVParser::field(rows[0], "UPC", "Vendor Identifier"), "com.example.focus");
    // The empty last column and the missing last cell both read as "".
    EXPECT_EQ(rows[0].at("Promo Code"), "");
    EXPECT_EQ(rows[2].at("Promo Code"), "");
    EXPECT_EQ(rows[2].at("Customer Price"), "4.99");

    // Footer lines are rows like any other: their first cell sits under the first column.
    EXPECT_EQ(rows[3].at("\xEF\xBB\xBFStart Date"), "Total_Rows");
    EXPECT_EQ(rows[3].at("End Date"), "3");
    EXPECT_EQ(rows[5].at("UPC"), "");
}

TEST(TSVParserTest, LineBreaksOfEveryKindSplitAlike) {
    const std::string expectedNames[] = {"A", "B"};
    const char* texts[] = {
        "A\tB\n1\t2\n3\t4\n",
        "A\tB\r\n1\t2\r\n3\t4\r\n",
        "A\tB\r1\t2\r3\t4",
        "A\tB\v1\t2\f3\t4",
        "A\tB\xC2\x85" "1\t2\xE2\x80\xA8" "3\t4\xE2\x80\xA9",
        "\n\nA\tB\n\n\r\n1\t2\n\n\n3\t4\n\n",
    };
    for (const char* text : texts) {
        const auto rows = TSVParser::parse(text);
        ASSERT_EQ(rows.size(), 2u) << text;
        EXPECT_EQ(rows[0], (TSVRow{{"A", "1"}, {"B", "2"}}));
        EXPECT_EQ(rows[1], (TSVRow{{"A", "3"}, {"B", "4"}}));
    }
}

TEST(TSVParserTest, CellsAlignWithHeader) {
    const auto rows = TSVParser::parse(
        " Name \t\tUnits\tName\n"
        "a\tx\t5\tlater\n"
        "b\n"
        "c\ty\t7\tz\textra\tmore\n"
        "\t \t\t\n"
        "  in ner  \t\u00A0nbsp\u3000\t 3 \t\n");
    ASSERT_EQ(rows.size(), 5u);
    // A repeated column name keeps the later position's value; two tabs give an empty name.
    EXPECT_EQ(rows[0], (TSVRow{{"Name", "later"}, {"", "x"}, {"Units", "5"}}));
    EXPECT_EQ(rows[1], (TSVRow{{"Name", ""}, {"", ""}, {"Units", ""}}));
    EXPECT_EQ(rows[2], (TSVRow{{"Name", "z"}, {"", "y"}, {"Units", "7"}}));
    // A line of only tabs and blanks still gives a row.
    EXPECT_EQ(rows[3], (TSVRow{{"Name", ""}, {"", ""}, {"Units", ""}}));
    // Inner blanks stay; outer Unicode blanks are trimmed.
    EXPECT_EQ(rows[4].at(""), "nbsp");
    EXPECT_EQ(rows[4].at("Units"), "3");
}

TEST(TSVParserTest, NoRowsWithoutDataLines) {
    for (const char* text : {"", "\n\r\n\r", "Provider\tUnits", "Provider\tUnits\r\n\r\n"}) {
        EXPECT_TRUE(TSVParser::parse(text).empty()) << '"' << text << '"';
    }
    // Quotes are ordinary characters.
    EXPECT_EQ(TSVParser::parse("\"A\"\n\"x\ty\"")[0].at("\"A\""), "\"x");
}

TEST(TSVParserTest, FieldPrefersCandidatesInOrder) {
    const TSVRow row{{"Units", "12"}, {"Title", ""}, {"Name", "Focus"}, {"PROCEEDS", ""}, {"proceeds", "9"}};
    EXPECT_EQ(TSVParser::field(row, "units"), "12");            // case-blind
    EXPECT_EQ(TSVParser::field(row, "Title", "Name"), "Focus");  // an empty exact column gives way
    EXPECT_EQ(TSVParser::field(row, {"Missing", "Name"}), "Focus");
    EXPECT_EQ(TSVParser::field(row, "Missing"), "");
    EXPECT_EQ(TSVParser::field(row, "TITLE"), "");
    // The exact name wins over a case-blind one.
    EXPECT_EQ(TSVParser::field(row, "proceeds"), "9");
}

TEST(TSVParserTest, Numbers) {
    struct Case {
        std::optional<std::string_view> text;
        double value;
        std::int64_t whole;
    };
    const Case cases[] = {
        {std::nullopt, 0, 0},
        {"", 0, 0},
        {"12", 12, 12},
        {"1,234", 1234, 1234},
        {"1,234,567.89", 1234567.89, 1234567},
        {"-3.7", -3.7, -3},
        {"12.9", 12.9, 12},
        {"+5", 5, 5},
        {".5", 0.5, 0},
        {"5.", 5, 5},
        {"1e3", 1000, 1000},
        {"-0.99", -0.99, 0},
        {"12%", 0, 0},
        {"$12", 0, 0},
        {"1 234", 0, 0},
        {"1,5", 15, 15},  // commas go before reading, wherever they stand
        {"12.34.5", 0, 0},
        {"abc", 0, 0},
        {"-", 0, 0},
        {"1e", 0, 0},
        {"inf", 0, 0},
        {"nan", 0, 0},
        {"0x10", 0, 0},
        {"1e999", 0, 0},
        {" 12", 0, 0},
        {"1e19", 1e19, 0},  // outside the 64-bit range: 0 instead of undefined behaviour
        {"-9223372036854775808", -9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& c : cases) {
        const std::string shown(c.text.value_or("<absent>"));
        EXPECT_DOUBLE_EQ(TSVParser::number(c.text), c.value) << shown;
        EXPECT_EQ(TSVParser::toInt(c.text), c.whole) << shown;
    }
}

TEST(TSVParserTest, ArbitraryBytesNeverCrash) {
    std::string text;
    std::uint32_t seed = 12345;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const char alphabet[] = "\t\n\r\x0b\x0c ,.-e1\xC2\x85\xE2\x80\xA8\xEF\xBB\xBF" "a";
        text.push_back(alphabet[(seed >> 16) % (sizeof alphabet - 1)]);
    }
    for (std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{7}, text.size()}) {
        const auto rows = TSVParser::parse(std::string_view(text).substr(0, cut));
        for (const auto& row : rows) {
            for (const auto& [k, v] : row) {
                (void)TSVParser::number(v);
                (void)TSVParser::toInt(k);
            }
        }
    }
}
