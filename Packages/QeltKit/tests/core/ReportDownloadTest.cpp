// Report downloads against the fake server: gzip bodies decoded to text,
// cut-off bodies reported as errors, no retry on 429, and the unauthenticated
// download of a complete address.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/GzipInflater.h"
#include "core/QeltClient.h"
#include "support/AppleReports.h"
#include "support/FakeAppStoreConnect.h"

namespace qelt {
namespace {

using test::FakeAppStoreConnect;
using test::FakeRequest;
using test::FakeResponse;

// The order matters: the gzip test compares the received query with this list position by
// position.
const QueryItems kSalesQuery = {
    {"filter[frequency]", "DAILY"},     {"filter[reportDate]", "2026-12-14"}, {"filter[reportSubType]", "SUMMARY"},
    {"filter[reportType]", "SALES"},    {"filter[vendorNumber]", "85012345"}, {"filter[version]", "1_0"},
};

// Builds 300 rows that differ in country, currency, units and title, so lost or swapped data shows
// up in a comparison. Units run from 1 to 7 and start over: row 6 has 7, row 7 has 1. The titles
// hold multi-byte characters, so the decoded text must match byte for byte.
std::string bigSalesReport() {
    std::vector<test::SalesSummaryRow> rows;
    for (int i = 0; i < 300; ++i) {
        test::SalesSummaryRow row;
        row.countryCode = i % 2 ? "DE" : "US";
        row.customerCurrency = i % 2 ? "EUR" : "USD";
        row.units = std::to_string(i % 7 + 1);
        row.title = "Example App " + std::to_string(i) + " — ünïcödé";
        rows.push_back(row);
    }
    return test::salesSummaryText(rows);
}

class ReportDownloadTest : public ::testing::Test {
protected:
    // Declared before the client, which is built from its credentials and options and is destroyed
    // first.
    FakeAppStoreConnect fake;
    QeltClient client{fake.credentials(), fake.clientOptions()};
};

TEST_F(ReportDownloadTest, GzipReportIsDecodedToText) {
    const std::string report = bigSalesReport();
    fake.route("GET", "/v1/salesReports", [&](const FakeRequest&) { return FakeResponse::gzip(report); });
    EXPECT_EQ(client.downloadReport(kSalesQuery), report);

    // at() throws when no request arrived, which fails the test instead of reading past the end.
    const FakeRequest r = fake.requests().at(0);
    EXPECT_TRUE(r.tokenValid) << r.tokenProblem;
    EXPECT_EQ(r.header("Accept"), "application/a-gzip");
    // An assert, because the loop indexes r.query up to the size of kSalesQuery.
    ASSERT_EQ(r.query.size(), kSalesQuery.size());
    for (std::size_t i = 0; i < kSalesQuery.size(); ++i) {
        EXPECT_EQ(r.query[i].first, kSalesQuery[i].name);
        EXPECT_EQ(r.query[i].second, kSalesQuery[i].value);
    }
}

TEST_F(ReportDownloadTest, FinanceReportsAndPlainTextBodies) {
    const std::string tsv = "Provider\tSKU\nAPPLE\tcom.example\n";
    fake.route("GET", "/v1/financeReports", [&](const FakeRequest&) { return FakeResponse::text(tsv); });
    // A body that is not gzip comes back unchanged.
    EXPECT_EQ(client.downloadFinanceReport({{"filter[regionCode]", "ZZ"}}), tsv);
    EXPECT_EQ(fake.requests().at(0).queryValue("filter[regionCode]"), "ZZ");
}

TEST_F(ReportDownloadTest, CutOffGzipIsAnErrorNeverPartialText) {
    const std::string report = bigSalesReport();
    fake.route("GET", "/v1/salesReports", [&](const FakeRequest&) { return FakeResponse::cutGzip(report); });
    EXPECT_THROW((void)client.downloadReport(kSalesQuery), GzipError);

    // A transfer that ends before its declared length: the transport's error.
    fake.route("GET", "/v1/salesReports", [&](const FakeRequest&) {
        // The gzip data itself is whole here and only the transfer is cut, so the error type tells
        // a broken connection from a broken payload.
        FakeResponse r = FakeResponse::gzip(report);
        r.truncateTransfer = true;
        return r;
    });
    EXPECT_THROW((void)client.downloadReport(kSalesQuery), HttpTransportError);

    // A 200 with no body must be an error too, or it would pass for a report without rows.
    fake.route("GET", "/v1/salesReports", [](const FakeRequest&) { return FakeResponse::text("", 200); });
    try {
        (void)client.downloadReport(kSalesQuery);
        FAIL() << "no error";
    } catch (const GzipError& e) {
        EXPECT_STREQ(e.what(), "Empty gzip payload.");
    }
}

TEST_F(ReportDownloadTest, FailuresAreNotRetried) {
    // The second answer is a good one, so a client that retried would return text and reach FAIL()
    // instead of the catch.
    fake.routeSequence("GET", "/v1/salesReports", {FakeResponse::rateLimited("1"), FakeResponse::gzip("x\ty\n")});
    try {
        (void)client.downloadReport(kSalesQuery);
        FAIL() << "no error";
    } catch (const QeltAPIError& e) {
        EXPECT_EQ(e.kind(), QeltAPIError::Kind::RateLimited);
    }
    EXPECT_EQ(fake.requestCount(), 1u);
    // No back-off wait was started either.
    EXPECT_TRUE(fake.sleeps().empty());

    const struct {
        int status;
        QeltAPIError::Kind kind;
    } cases[] = {{404, QeltAPIError::Kind::NotFound}, {410, QeltAPIError::Kind::Gone}, {403, QeltAPIError::Kind::Forbidden}};
    for (const auto& c : cases) {
        // Routing the same path again replaces the answer for the next request, so each status
        // gets one download.
        fake.route("GET", "/v1/salesReports", [&](const FakeRequest&) { return FakeResponse::appleError(c.status); });
        try {
            (void)client.downloadReport(kSalesQuery);
            // ADD_FAILURE() does not leave the function as FAIL() does, so the remaining statuses
            // are still tried.
            ADD_FAILURE() << "no error for " << c.status;
        } catch (const QeltAPIError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(e.statusCode(), c.status);
            EXPECT_TRUE(e.fixHint().has_value());
        }
    }
}

TEST_F(ReportDownloadTest, DownloadFromURLSendsNothingOfOurs) {
    FakeAppStoreConnect storage;  // a separate host, as the segment addresses are
    // The download carries no token, so this server has to answer without one.
    storage.setRequireToken(false);
    const std::string report = "Date\tApp Apple Identifier\tCounts\n2026-12-14\t1234567890\t17\n";
    storage.route("GET", "/segments/abc.gz", [&](const FakeRequest&) { return FakeResponse::gzip(report); });

    // Encoding the address a second time would turn %2B into %252B, and the server would then read
    // "a%2Bb" instead of "a+b".
    EXPECT_EQ(client.downloadFromURL(storage.url("/segments/abc.gz?X-Sig=a%2Bb")), report);
    const FakeRequest r = storage.requests().at(0);
    EXPECT_FALSE(r.header("Authorization").has_value());
    EXPECT_NE(r.header("Accept"), "application/a-gzip");
    EXPECT_EQ(r.queryValue("X-Sig"), "a+b");  // the address is used as given

    // An address with no route, a text that is no address and a file: address all end in the same
    // error type; the last must not be read from disk.
    EXPECT_THROW((void)client.downloadFromURL(storage.url("/missing")), QeltAPIError);
    EXPECT_THROW((void)client.downloadFromURL("not an address"), QeltAPIError);
    EXPECT_THROW((void)client.downloadFromURL("file:///etc/passwd"), QeltAPIError);
    // None of the four downloads went to the API server.
    EXPECT_EQ(fake.requestCount(), 0u);
}

TEST(ReportDownloadIdleTest, StalledAnswerHitsTheIdleLimit) {
    FakeAppStoreConnect fake;
    // Shared with the handler by value: this local is destroyed before the fake server, whose
    // handler may still be polling the flag.
    auto release = std::make_shared<std::atomic<bool>>(false);
    fake.route("GET", "/v1/salesReports", [release](const FakeRequest&) {
        while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return FakeResponse::gzip("x\ty\n");
    });
    QeltClientOptions options = fake.clientOptions();
    // Keeps the test short; the handler sends nothing until it is released, so this limit is what
    // ends the call.
    options.idleTimeout = std::chrono::seconds(1);
    QeltClient client(fake.credentials(), options);
    try {
        (void)client.downloadReport(kSalesQuery);
        // FAIL() would return here and skip the release below, leaving the handler in its loop.
        ADD_FAILURE() << "no error";
    } catch (const HttpTransportError& e) {
        EXPECT_EQ(e.curlCode(), 28);  // CURLE_OPERATION_TIMEDOUT
    }
    *release = true;
}

TEST(AppleReportsTest, SalesSummaryLooksLikeApples) {
    const std::string text = test::salesSummaryText({test::SalesSummaryRow{}});
    const auto firstLineEnd = text.find('\n');
    const std::string header = text.substr(0, firstLineEnd);
    EXPECT_TRUE(header.starts_with("Provider\tProvider Country\tSKU\tDeveloper\tTitle\tVersion\t"));
    EXPECT_TRUE(header.ends_with("\tProceeds Reason\tPreserved Pricing\tClient\tOrder Type"));
    // 27 tabs separate 28 columns; the data row must have the same number.
    EXPECT_EQ(std::count(header.begin(), header.end(), '\t'), 27);
    // Cuts out the second line without its newline. With newlines at 10 and 25 it takes 25 - 10 -
    // 1 = 14 characters from position 11, that is 11 to 24.
    const std::string row = text.substr(firstLineEnd + 1, text.find('\n', firstLineEnd + 1) - firstLineEnd - 1);
    EXPECT_EQ(std::count(row.begin(), row.end(), '\t'), 27);
    EXPECT_TRUE(row.starts_with("APPLE\tUS\tcom.example.app\t"));
}

}  // namespace
}  // namespace qelt
