// The sales import read straight from a report's text gives what the same
// report gives once parsed into rows: the header rules (a column found by
// another case, repeated names, candidate columns that are empty), short and
// long lines, blanks and every kind of line break.

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "core/TSVParser.h"
#include "engine/SalesReportImport.h"

namespace qelt {
namespace {

// Every field of the merged rows, as text, to compare and to show.
std::vector<std::string> described(const SalesImport& import) {
    std::vector<std::string> out;
    const auto opt = [](const auto& v) {
        if (!v) return std::string("-");
        if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, std::string>) return *v;
        else return std::to_string(*v);
    };
    for (const SalesMetricRow& r : import.rows) {
        out.push_back(r.appId + "|" + r.reportDate + "|" + r.sku + "|" + r.productType + "|" + r.territory + "|" +
                      std::to_string(r.units) + "|" + opt(r.customerPrice) + "|" + opt(r.developerProceeds) + "|" +
                      opt(r.currency) + "|" + opt(r.appleIdentifier) + "|" + opt(r.title));
    }
    return out;
}

void expectSameImport(const std::string& text, const std::vector<ImportTarget>& targets) {
    const SalesImport fromRows = buildSalesImport(TSVParser::parse(text), "2025-03-15", targets);
    const SalesImport fromText = buildSalesImport(std::string_view(text), "2025-03-15", targets);
    EXPECT_EQ(fromText.matchedPerTarget, fromRows.matchedPerTarget) << text;
    EXPECT_EQ(fromText.skuPerTarget, fromRows.skuPerTarget) << text;
    EXPECT_EQ(described(fromText), described(fromRows)) << text;
}

TEST(SalesReportTextImportTest, ReadsTheTextAsTheParsedRowsRead) {
    const std::vector<ImportTarget> targets = {{"111", "foo", std::nullopt}, {"888", std::nullopt, "sku-888"}};
    const std::vector<std::string> reports = {
        // The usual columns; an in-app purchase by parent id, one by the app's SKU, one by title.
        "Apple Identifier\tParent Identifier\tSKU\tTitle\tUnits\tBegin Date\tProduct Type Identifier\t"
        "Country Code\tCustomer Price\tDeveloper Proceeds\tCustomer Currency\n"
        "111\t\tapp-sku\tFoo\t1,234\t03/14/2025\t1F\tUS\t0\t0\tUSD\n"
        "111\t\tapp-sku\tFoo\t6\t03/14/2025\t1F\tUS\t0.99\t0.70\tUSD\r\n"
        "555\t111\tcoins\tCoins\t2\t03/14/2025\tIA1\tGB\t1.99\t1.40\tGBP\r"
        "556\tapp-sku\tgems\tGems\t-1\t03/14/2025\tIA1\tGB\t4.99\t3.50\tGBP\n"
        "557\tsku-888\tpack\tPack\t3\t\tIA1\tFR\t2\t1\tEUR\n"
        "777\t\tb\t FOO \t\tgarbage\t1F\t\t1\t1\t\n\n"
        "999\t\tz\tUnrelated\t9\t03/14/2025\t1F\tUS\t1\t1\tUSD\n",
        // Header names in other cases, a repeated name (the later column
        // counts), an empty candidate giving way to the next, short and long
        // lines, blanks around cells, Unicode line breaks.
        "apple identifier\tSKU\tsku\tTITLE\tUnits\tCountry Of Sale\tTerritory\tCountry Code\tUnits\n"
        "111\tfirst\tlower\tFoo\t1\t\tJP\t\t5\textra\u2028"
        " 111 \tx\t\u00a0y\u00a0\tfoo\t2\tDE\tAT\n"
        "111\u2029"
        "888\ta\tb\tThing\t\t\t\tCA\t7\u0085",
        // A header only, and nothing at all.
        "Apple Identifier\tUnits\n",
        "",
    };
    for (const std::string& text : reports) expectSameImport(text, targets);
}

// Column choice over a header with every trap at once, cell by cell against
// field() on the parsed rows.
TEST(SalesReportTextImportTest, ColumnsPickedOnceMatchFieldOnEveryLine) {
    const std::string text =
        "Units\tUNITS\tunits\tUnits\tName\tNAME\n"
        "1\t2\t3\t\tn\tN\n"
        "\t2\t3\t4\t\tN\n"
        "\t\t\t\t\t\n"
        "9\n";
    const auto rows = TSVParser::parse(text);
    const TSVTable table = TSVParser::parseTable(text);
    ASSERT_EQ(table.rowCount(), rows.size());
    const std::vector<std::vector<std::string_view>> lists = {
        {"Units"}, {"units"}, {"uNiTs"}, {"name"}, {"Name", "Units"}, {"Missing", "NAME"}, {"Missing"}};
    for (const auto& list : lists) {
        for (std::size_t r = 0; r < rows.size(); ++r) {
            std::string expected;
            std::string_view got;
            switch (list.size()) {
                case 1:
                    expected = TSVParser::field(rows[r], {list[0]});
                    got = TSVColumn(table, {list[0]}).in(table, r);
                    break;
                default:
                    expected = TSVParser::field(rows[r], {list[0], list[1]});
                    got = TSVColumn(table, {list[0], list[1]}).in(table, r);
            }
            EXPECT_EQ(got, expected) << "line " << r << ", first name " << list[0];
        }
    }
}

}  // namespace
}  // namespace qelt
