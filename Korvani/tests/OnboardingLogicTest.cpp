// The wizard's decisions without widgets: step machine, button titles and
// enablement, key status line, Admin reminder, access checks against the fake
// App Store Connect server, callouts and the finish's app order.

#include <gtest/gtest.h>

#include <QTimeZone>

#include <functional>

#include "KorvaniTexts.h"
#include "Onboarding/OnboardingLogic.h"
#include "OnboardingTestSupport.h"
#include "core/HttpTransport.h"
#include "core/JWTGenerator.h"
#include "core/QeltAPIError.h"
#include "support/FakeAppStoreConnect.h"
#include "support/TestKeys.h"

namespace onboarding = korvani::onboarding;
using namespace onboarding;
using onboarding::test::u8;
using qelt::QeltAppSummary;
using qelt::test::FakeAppStoreConnect;
using qelt::test::FakeRequest;
using qelt::test::FakeResponse;
using qelt::test::TestKeys;

namespace {

const std::string kPEM = "-----BEGIN PRIVATE KEY-----\nabc\n-----END PRIVATE KEY-----\n";

QeltAppSummary app(const std::string& id, const std::string& name) { return {id, name, "com.example." + id, {}}; }

nlohmann::json appResource(const QeltAppSummary& a) {
    return {{"type", "apps"}, {"id", a.id}, {"attributes", {{"name", a.name}, {"bundleId", a.bundleId}}}};
}

void fillCredentials(WizardState& s) {
    s.keyID = QStringLiteral("K");
    s.issuerID = QStringLiteral("I");
    s.privateKeyPEM.assign(std::string(kPEM));
}

}  // namespace

TEST(OnboardingStepMachine, WalksForwardAndBackWithTitlesCountersAndKeptValues) {
    WizardState s;
    EXPECT_EQ(stepTitle(s.step), u8("Welcome"));
    EXPECT_EQ(stepCounterText(s.step), u8("STEP 1 OF 5"));
    EXPECT_EQ(progressTotal(), 4);
    EXPECT_EQ(primaryTitle(s), u8("Get started"));
    EXPECT_TRUE(primaryEnabled(s));

    EXPECT_EQ(pressPrimary(s), PrimaryAction::Advance);
    EXPECT_EQ(s.step, Credentials);
    EXPECT_EQ(primaryTitle(s), u8("Continue"));
    EXPECT_FALSE(primaryEnabled(s));
    EXPECT_EQ(pressPrimary(s), PrimaryAction::None) << "a disabled press does nothing";
    EXPECT_EQ(s.step, Credentials);

    fillCredentials(s);
    EXPECT_EQ(pressPrimary(s), PrimaryAction::Advance);
    EXPECT_EQ(s.step, Vendor);
    EXPECT_FALSE(canContinue(s));
    s.vendorNumber = QStringLiteral("   ");
    EXPECT_TRUE(canContinue(s)) << "blanks count as filled";

    s.errorMessage = QStringLiteral("old");
    goBack(s);
    EXPECT_EQ(s.step, Credentials);
    EXPECT_EQ(s.errorMessage, u8("old")) << "Back leaves the message";
    EXPECT_EQ(s.keyID, u8("K"));
    EXPECT_EQ(s.privateKeyPEM.view(), kPEM);
    pressPrimary(s);
    EXPECT_FALSE(s.errorMessage) << "a press clears the message";
    EXPECT_EQ(s.vendorNumber, u8("   "));

    EXPECT_EQ(pressPrimary(s), PrimaryAction::AdvanceAndRunChecks);
    EXPECT_EQ(s.step, Verify);
    EXPECT_EQ(stepCounterText(s.step), u8("STEP 4 OF 5"));
    s.isWorking = true;
    EXPECT_EQ(primaryTitle(s), u8("Checking\u2026"));
    EXPECT_FALSE(primaryEnabled(s));
    s.isWorking = false;
    EXPECT_EQ(primaryTitle(s), u8("Run checks"));
    EXPECT_EQ(pressPrimary(s), PrimaryAction::RunChecks);
    EXPECT_EQ(s.step, Verify);

    // A passed listing with failing later rows still leads on.
    s.capabilityResults = {CapabilityItem::make(u8("List apps"), true, u8("Found 1 app(s).")),
                           CapabilityItem::make(u8("Analytics"), false, u8("x"))};
    EXPECT_EQ(primaryTitle(s), u8("Continue"));
    EXPECT_EQ(pressPrimary(s), PrimaryAction::Advance);
    EXPECT_EQ(s.step, Apps);
    EXPECT_FALSE(primaryEnabled(s)) << "no app chosen";
    s.selectedAppIDs = {"1"};
    EXPECT_EQ(primaryTitle(s), u8("Finish & sync"));
    s.isWorking = true;
    EXPECT_EQ(primaryTitle(s), u8("Saving\u2026"));
    EXPECT_FALSE(primaryEnabled(s));
    s.isWorking = false;
    EXPECT_EQ(pressPrimary(s), PrimaryAction::Finish);
    EXPECT_EQ(s.step, Apps);

    // Back from Apps keeps the rows; Continue returns without a new run.
    goBack(s);
    EXPECT_EQ(s.capabilityResults.size(), 2u);
    EXPECT_EQ(pressPrimary(s), PrimaryAction::Advance);
    EXPECT_EQ(s.selectedAppIDs, std::set<std::string>{"1"});

    for (int i = 0; i < 10; ++i) goBack(s);
    EXPECT_EQ(s.step, Welcome) << "never below the first step";
}

TEST(OnboardingStepMachine, CredentialsGateUsesTheMarkersAndUntrimmedFields) {
    struct Case {
        const char* keyID;
        const char* issuerID;
        std::string pem;
        bool canContinue;
        bool entered;
    };
    const std::string onlyBegin = "-----BEGIN PRIVATE KEY-----\nabc\n";
    const std::vector<Case> cases = {
        {"K", "I", kPEM, true, true},
        {" ", "\t", kPEM, true, false},  // blanks pass the gate but not the reminder
        {"K", "I", onlyBegin, false, true},  // an invalid key still shows the reminder
        {"K", "I", "", false, false},
        {"", "I", kPEM, false, false},
        {"K", "", kPEM, false, false},
        {"K", "I", "-----BEGIN ENCRYPTED PRIVATE KEY-----\n-----END ENCRYPTED PRIVATE KEY-----", false, true},
        {"K", "I", "-----BEGIN EC PRIVATE KEY-----\n-----END EC PRIVATE KEY-----", false, true},
    };
    for (const auto& c : cases) {
        WizardState s;
        s.step = Credentials;
        s.keyID = u8(c.keyID);
        s.issuerID = u8(c.issuerID);
        s.privateKeyPEM.assign(std::string(c.pem));
        EXPECT_EQ(canContinue(s), c.canContinue) << c.keyID << "|" << c.issuerID << "|" << c.pem;
        EXPECT_EQ(credentialsEntered(s), c.entered) << c.keyID << "|" << c.issuerID << "|" << c.pem;
    }
}

TEST(OnboardingKeyStatus, EmptyValidAndInvalidKeys) {
    EXPECT_FALSE(keyStatus(""));
    const auto valid = keyStatus(kPEM);
    ASSERT_TRUE(valid);
    EXPECT_TRUE(valid->valid);
    EXPECT_EQ(valid->text, u8("PEM looks valid"));
    const auto invalid = keyStatus("hello");
    ASSERT_TRUE(invalid);
    EXPECT_FALSE(invalid->valid);
    EXPECT_EQ(invalid->text, u8("Invalid PEM"));
}

TEST(OnboardingSecret, ReplacementAndClearingLeaveNoKeyText) {
    SecretText secret;
    std::string incoming = kPEM;
    secret.assign(std::move(incoming));
    EXPECT_EQ(secret.view(), kPEM);
    EXPECT_TRUE(incoming.empty());
    const char* buffer = secret.view().data();
    const std::size_t length = secret.view().size();
    secret.clear();
    EXPECT_TRUE(secret.empty());
    // The storage is still owned (clear keeps capacity), so reading it is safe.
    EXPECT_EQ(std::string(buffer, length).find("PRIVATE KEY"), std::string::npos);
}

TEST(OnboardingErrors, AuthForbiddenAndFailureTexts) {
    using K = CheckError::Kind;
    struct Case {
        CheckError error;
        bool auth;
        bool forbidden;
        QStringView salesText;      // null: the description
        QStringView analyticsText;  // null: the description
    };
    const std::vector<Case> cases = {
        {{K::Token, {}, u8("Private key PEM is invalid.")}, true, false, nullptr, nullptr},
        {{K::Http, 401, u8("HTTP 401: x")}, true, false, texts::onboarding::recheck401, texts::onboarding::recheck401},
        {{K::Http, 403, u8("HTTP 403: x")}, false, true, texts::onboarding::forbiddenSales,
         texts::onboarding::forbiddenAnalytics},
        {{K::Forbidden, 403, u8("Forbidden: x")}, false, true, texts::onboarding::forbiddenSales,
         texts::onboarding::forbiddenAnalytics},
        {{K::NotFound, 404, u8("Not found: x")}, false, false, texts::onboarding::reportMissing,
         texts::onboarding::reportMissing},
        {{K::Gone, 410, u8("Gone: x")}, false, false, texts::onboarding::reportGone, texts::onboarding::reportGone},
        {{K::RateLimited, 429, u8("Rate limited by App Store Connect. Retrying\u2026")}, false, false, nullptr,
         nullptr},
        // Client errors are never judged by their words...
        {{K::NotFound, 404, u8("Not found: forbidden 403")}, false, false, texts::onboarding::reportMissing,
         texts::onboarding::reportMissing},
        // ...other errors are, in any letter case.
        {{K::Other, {}, u8("Server says UnAuthorized")}, true, false, nullptr, nullptr},
        {{K::Http, 500, u8("HTTP 500: bearer token expired")}, true, false, nullptr, nullptr},
        {{K::Other, {}, u8("Operation not permitted")}, false, true, texts::onboarding::forbiddenSales,
         texts::onboarding::forbiddenAnalytics},
        {{K::Other, {}, u8("Could not connect")}, false, false, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error.description.toStdString());
        EXPECT_EQ(isAuthError(c.error), c.auth);
        EXPECT_EQ(isForbidden(c.error), c.forbidden);
        EXPECT_EQ(checkFailureText(c.error, false), !c.salesText.isNull() ? u8(c.salesText) : c.error.description);
        EXPECT_EQ(checkFailureText(c.error, true), !c.analyticsText.isNull() ? u8(c.analyticsText) : c.error.description);
    }
}

TEST(OnboardingErrors, ThrownErrorsAreReadByKindAndStatus) {
    const auto read = [](auto error) { return CheckError::from(std::make_exception_ptr(error)); };
    EXPECT_EQ(read(qelt::JWTError(qelt::JWTError::Kind::InvalidPEM)).kind, CheckError::Kind::Token);
    const CheckError http = read(qelt::QeltAPIError::http(401, "NOT_AUTHORIZED", "{}"));
    EXPECT_EQ(http.kind, CheckError::Kind::Http);
    EXPECT_EQ(http.status, 401);
    EXPECT_EQ(read(qelt::QeltAPIError::gone("x")).kind, CheckError::Kind::Gone);
    const CheckError net = read(qelt::HttpTransportError(7, "Couldn't connect to server"));
    EXPECT_EQ(net.kind, CheckError::Kind::Other);
    EXPECT_EQ(net.description, u8("Couldn't connect to server"));
}

TEST(OnboardingCallouts, AuthAndRoleConditions) {
    const auto row = [](const char* name, bool ok, const QString& detail) {
        return CapabilityItem::make(u8(name), ok, detail);
    };
    const QString rejected = u8(texts::onboarding::credentialsRejected);
    EXPECT_TRUE(authFailed({row("List apps", false, rejected)}));
    EXPECT_FALSE(roleLimited({row("List apps", false, rejected), row("Analytics", false, u8("x"))}));
    EXPECT_FALSE(authFailed({row("List apps", false, u8("network down"))}));
    EXPECT_FALSE(roleLimited({row("List apps", false, u8("network down"))}));
    EXPECT_TRUE(roleLimited({row("List apps", true, u8("ok")), row("Sales reports", false, u8("missing"))}));
    EXPECT_FALSE(roleLimited({row("List apps", true, u8("ok")), row("Reviews", false, u8("x"))}));
}

TEST(OnboardingReportDay, IsTwoDaysBackAsAGmtDay) {
    // Runs under a far-west time zone: both moments ask for the 13th.
    const QDateTime early(QDate(2026, 3, 15), QTime(0, 30), QTimeZone::utc());
    const QDateTime late(QDate(2026, 3, 15), QTime(23, 30), QTimeZone::utc());
    EXPECT_EQ(reportDay(early), u8("2026-03-13"));
    EXPECT_EQ(reportDay(late), u8("2026-03-13"));
    EXPECT_EQ(reportDay(QDateTime(QDate(2026, 1, 1), QTime(12, 0), QTimeZone::utc())), u8("2025-12-30"));
}

TEST(OnboardingFinish, AppsInListingOrderAndCountText) {
    WizardState s;
    s.availableApps = {app("1", "A"), app("2", "B"), app("3", "C")};
    toggleApp(s, "3");
    toggleApp(s, "1");
    toggleApp(s, "9");  // an id not listed is ignored
    const auto chosen = chosenApps(s);
    ASSERT_EQ(chosen.size(), 2u);
    EXPECT_EQ(chosen[0].id, "1");
    EXPECT_EQ(chosen[1].id, "3");
    toggleApp(s, "3");
    EXPECT_FALSE(s.selectedAppIDs.contains("3"));

    EXPECT_FALSE(selectionCountText(0));
    EXPECT_EQ(selectionCountText(1), u8("1 app selected"));
    EXPECT_EQ(selectionCountText(3), u8("3 apps selected"));

    s.keyID = u8(" KEY\n");
    s.issuerID = u8("\tISS ");
    s.vendorNumber = u8(" 123 ");
    s.privateKeyPEM.assign("\n" + kPEM + "  ");
    const auto creds = enteredCredentials(s);
    EXPECT_EQ(creds.keyID, "KEY");
    EXPECT_EQ(creds.issuerID, "ISS");
    EXPECT_EQ(creds.vendorNumber, "123");
    EXPECT_EQ(creds.privateKeyPEM, kPEM.substr(0, kPEM.size() - 1));
    EXPECT_FALSE(creds.defaultBundleID);
}

// The checks through the real client against the fake server.
class AccessChecks : public ::testing::Test {
protected:
    void SetUp() override {
        apps = {app("111", "Alpha"), app("222", "Beta")};
        nlohmann::json data = nlohmann::json::array();
        for (const auto& a : apps) data.push_back(appResource(a));
        fake.route("GET", "/v1/apps", [data](const FakeRequest&) { return FakeResponse::page(data); });
        fake.routePrefix("GET", "/v1/apps/111/customerReviews",
                         [](const FakeRequest&) { return FakeResponse::page(nlohmann::json::array()); });
        fake.route("GET", "/v1/salesReports", [](const FakeRequest&) { return FakeResponse::gzip("Provider\tx\n"); });
        fake.route("GET", "/v1/apps/111/analyticsReportRequests",
                   [](const FakeRequest&) { return FakeResponse::page(nlohmann::json::array()); });
    }

    CheckRunResult run() {
        QeltAccessCheckClient client(fake.credentials(), fake.clientOptions());
        return runAccessChecks(client, u8(TestKeys::kVendorNumber.data()), now);
    }

    FakeAppStoreConnect fake;
    std::vector<QeltAppSummary> apps;
    QDateTime now{QDate(2026, 3, 15), QTime(0, 30), QTimeZone::utc()};
};

TEST_F(AccessChecks, AllPassAndAskForTheRightThings) {
    const auto r = run();
    ASSERT_EQ(r.rows.size(), 4u);
    const std::vector<std::pair<QString, QString>> expected = {
        {u8("List apps"), u8("Found 2 app(s).")},
        {u8("Reviews"), u8("Can read customer reviews.")},
        {u8("Sales reports"), u8("Sales download works.")},
        {u8("Analytics"), u8("Can list analytics report requests.")},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_TRUE(r.rows[i].ok) << i;
        EXPECT_EQ(r.rows[i].name, expected[i].first);
        EXPECT_EQ(r.rows[i].detail, expected[i].second);
    }
    EXPECT_NE(r.rows[0].id, r.rows[1].id);
    ASSERT_TRUE(r.apps);
    EXPECT_EQ(*r.apps, apps);
    EXPECT_FALSE(r.errorMessage);

    EXPECT_EQ(fake.requestsTo("/v1/apps").at(0).queryValue("limit"), "200");
    EXPECT_EQ(fake.requestsTo("/v1/apps/111/customerReviews").at(0).queryValue("limit"), "1");
    const auto sales = fake.requestsTo("/v1/salesReports").at(0).query;
    const std::vector<std::pair<std::string, std::string>> salesQuery = {
        {"filter[frequency]", "DAILY"},    {"filter[reportDate]", "2026-03-13"},
        {"filter[reportType]", "SALES"},   {"filter[reportSubType]", "SUMMARY"},
        {"filter[vendorNumber]", std::string(TestKeys::kVendorNumber)}, {"filter[version]", "1_0"}};
    EXPECT_EQ(sales, salesQuery);
    EXPECT_EQ(fake.requestsTo("/v1/apps/222/customerReviews").size(), 0u) << "only the first app is used";

    WizardState s;
    s.selectedAppIDs = {"old"};
    s.isWorking = true;
    applyCheckRun(s, CheckRunResult(r));
    EXPECT_EQ(s.selectedAppIDs, (std::set<std::string>{"111", "222"}));
    EXPECT_FALSE(s.isWorking);
    EXPECT_FALSE(authFailed(s.capabilityResults) || roleLimited(s.capabilityResults));
}

TEST_F(AccessChecks, NoAppsStopsAfterTheListing) {
    fake.route("GET", "/v1/apps", [](const FakeRequest&) { return FakeResponse::page(nlohmann::json::array()); });
    const auto r = run();
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_TRUE(r.rows[0].ok);
    EXPECT_EQ(r.rows[0].detail, u8("Found 0 app(s)."));
    EXPECT_EQ(fake.requestCount(), 1u);
    WizardState s;
    applyCheckRun(s, CheckRunResult(r));
    EXPECT_TRUE(s.selectedAppIDs.empty());
    s.step = Apps;
    EXPECT_FALSE(canContinue(s));
}

TEST_F(AccessChecks, ListingFailuresEndTheRunAndKeepEarlierApps) {
    struct Case {
        const char* what;
        std::function<void(FakeAppStoreConnect&)> script;
        bool rejected;
    };
    const std::vector<Case> cases = {
        {"401", [](auto& f) { f.route("GET", "/v1/apps", [](auto&) { return FakeResponse::appleError(401); }); },
         true},
        {"wrong key", [](auto& f) { f.setRequireToken(true); }, true},
        {"403", [](auto& f) { f.route("GET", "/v1/apps", [](auto&) { return FakeResponse::appleError(403); }); },
         false},
        {"429", [](auto& f) { f.route("GET", "/v1/apps", [](auto&) { return FakeResponse::rateLimited(); }); },
         false},
        {"cut-off body",
         [](auto& f) {
             f.route("GET", "/v1/apps", [](auto&) {
                 FakeResponse r = FakeResponse::text("{\"data\": [");
                 r.truncateTransfer = true;
                 return r;
             });
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeAppStoreConnect server;
        c.script(server);
        qelt::QeltCredentials creds = server.credentials();
        if (std::string(c.what) == "wrong key") creds.privateKeyPEM = TestKeys::otherP256PrivateKeyPEM();
        QeltAccessCheckClient client(creds, server.clientOptions());
        auto r = runAccessChecks(client, u8("1"), now);
        ASSERT_EQ(r.rows.size(), 1u);
        EXPECT_FALSE(r.rows[0].ok);
        EXPECT_FALSE(r.apps);
        ASSERT_TRUE(r.errorMessage);
        if (c.rejected) {
            EXPECT_EQ(r.rows[0].detail, u8(texts::onboarding::credentialsRejected));
            EXPECT_EQ(*r.errorMessage, u8("Fix credentials, then Run checks."));
        } else {
            EXPECT_EQ(r.rows[0].detail, *r.errorMessage);
            EXPECT_FALSE(r.errorMessage->isEmpty());
        }
        EXPECT_FALSE(r.errorMessage->contains(QStringLiteral("PRIVATE KEY")));

        WizardState s;
        s.availableApps = apps;
        s.selectedAppIDs = {"222"};
        applyCheckRun(s, std::move(r));
        EXPECT_EQ(s.availableApps, apps);
        EXPECT_EQ(s.selectedAppIDs, std::set<std::string>{"222"});
        EXPECT_EQ(authFailed(s.capabilityResults), c.rejected);
        EXPECT_FALSE(roleLimited(s.capabilityResults));
    }
}

TEST_F(AccessChecks, UnreadableKeyAndNoNetworkOnTheListing) {
    {
        qelt::QeltCredentials creds = fake.credentials();
        creds.privateKeyPEM = TestKeys::p384PrivateKeyPEM();
        QeltAccessCheckClient client(creds, fake.clientOptions());
        const auto r = runAccessChecks(client, u8("1"), now);
        EXPECT_EQ(r.rows.at(0).detail, u8(texts::onboarding::credentialsRejected));
        EXPECT_EQ(fake.requestCount(), 0u) << "nothing is sent without a token";
    }
    {
        qelt::QeltClientOptions options = fake.clientOptions();
        options.baseURL = onboarding::test::kNothingListens;
        QeltAccessCheckClient client(fake.credentials(), options);
        const auto r = runAccessChecks(client, u8("1"), now);
        ASSERT_EQ(r.rows.size(), 1u);
        EXPECT_FALSE(r.rows[0].ok);
        EXPECT_EQ(r.errorMessage, r.rows[0].detail);
        EXPECT_FALSE(authFailed(r.rows));
    }
}

TEST_F(AccessChecks, LaterFailuresGiveTheirRowsAndNeverStopTheRun) {
    struct Case {
        const char* what;
        std::function<void(FakeAppStoreConnect&)> script;
        QStringView reviews;    // null: passes
        QStringView sales;      // null: passes; empty: any description
        QStringView analytics;  // null: passes; empty: any description
    };
    namespace t = texts::onboarding;
    const std::vector<Case> cases = {
        {"analytics 403",
         [](auto& f) {
             f.route("GET", "/v1/apps/111/analyticsReportRequests",
                     [](auto&) { return FakeResponse::appleError(403); });
         },
         nullptr, nullptr, t::forbiddenAnalytics},
        {"sales 403",
         [](auto& f) { f.route("GET", "/v1/salesReports", [](auto&) { return FakeResponse::appleError(403); }); },
         nullptr, t::forbiddenSales, nullptr},
        {"sales 404",
         [](auto& f) { f.route("GET", "/v1/salesReports", [](auto&) { return FakeResponse::appleError(404); }); },
         nullptr, t::reportMissing, nullptr},
        {"sales 410",
         [](auto& f) { f.route("GET", "/v1/salesReports", [](auto&) { return FakeResponse::appleError(410); }); },
         nullptr, t::reportGone, nullptr},
        {"sales 401 and reviews 429",
         [](auto& f) {
             f.route("GET", "/v1/salesReports", [](auto&) { return FakeResponse::appleError(401); });
             f.routePrefix("GET", "/v1/apps/111/customerReviews",
                           [](auto&) { return FakeResponse::rateLimited(); });
         },
         u"Rate limited by App Store Connect. Retrying\u2026", t::recheck401, nullptr},
        {"sales cut-off gzip",
         [](auto& f) { f.route("GET", "/v1/salesReports", [](auto&) { return FakeResponse::cutGzip("Provider\tx\n"); }); },
         nullptr, u"", nullptr},
        {"analytics cut-off body",
         [](auto& f) {
             f.route("GET", "/v1/apps/111/analyticsReportRequests", [](auto&) {
                 FakeResponse r = FakeResponse::text("{\"data\": [");
                 r.truncateTransfer = true;
                 return r;
             });
         },
         nullptr, nullptr, u""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.script(fake);
        const auto r = run();
        ASSERT_EQ(r.rows.size(), 4u);
        EXPECT_TRUE(r.rows[0].ok);
        EXPECT_FALSE(r.errorMessage) << "only the listing sets the footer";
        const std::array<QStringView, 3> want = {c.reviews, c.sales, c.analytics};
        for (std::size_t i = 0; i < 3; ++i) {
            const auto& row = r.rows[i + 1];
            EXPECT_EQ(row.ok, want[i].isNull()) << row.name.toStdString();
            if (!want[i].isEmpty()) {
                EXPECT_EQ(row.detail, u8(want[i])) << row.name.toStdString();
            } else if (!want[i].isNull()) {
                EXPECT_FALSE(row.detail.isEmpty());
            }
        }
        EXPECT_EQ(roleLimited(r.rows), !c.sales.isNull() || !c.analytics.isNull());
        SetUp();  // back to every route answering
    }
}
