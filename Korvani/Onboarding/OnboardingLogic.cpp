/*
 * Decides what the wizard does without drawing anything: free functions read or change a
 * WizardState passed in by the caller. A press goes through pressPrimary, which moves the step and
 * returns the work to start. For a check run, runAccessChecks makes the calls and builds the rows,
 * and applyCheckRun writes them back and ends the work. Those rows steer the next press, since
 * listAppsPassed decides whether Verify runs the checks or moves on. Rows are recognised by their
 * display text, so code that makes a row and code that looks for it must use the same text
 * constants.
 */
#include "Onboarding/OnboardingLogic.h"

#include <QByteArrayView>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <QUuid>

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <map>

#include "KorvaniTexts.h"
#include "Shared/Qs.h"
#include "core/JWTGenerator.h"
#include "core/QeltAPIError.h"
#include "model/AppModel.h"

namespace korvani::onboarding {

namespace t = texts::onboarding;
using shared::qs;

namespace {

// Only the haystack is lowered, so needles must be lower case already: "Bearer token" would never
// match.
bool containsAny(const QString& haystack, std::initializer_list<const char*> needles) {
    const QString lower = haystack.toLower();
    for (const char* n : needles) {
        if (lower.contains(QLatin1String(n))) return true;
    }
    return false;
}

QString describe(const std::exception& e) { return QString::fromUtf8(e.what()); }

}  // namespace

CapabilityItem CapabilityItem::make(const QString& name, bool ok, const QString& detail) {
    return CapabilityItem{QUuid::createUuid().toString(QUuid::WithoutBraces), name, ok, detail};
}

// Covers the whole capacity, because an earlier, longer text can leave bytes past the current
// size. OPENSSL_cleanse is used since a plain memset just before a free may be optimised away.
void wipe(std::string& secret) noexcept {
    if (secret.capacity() > 0) OPENSSL_cleanse(secret.data(), secret.capacity());
    secret.clear();
}

// Swapping takes over the caller's buffer instead of allocating a new one for the key; the caller
// is left with an empty string.
void SecretText::assign(std::string&& text) noexcept {
    wipe(m_text);
    m_text.swap(text);
    wipe(text);  // the caller's buffer now holds the old (already wiped) storage
}

// Looks at the first URL alone: a web link followed by a file gives none.
std::optional<QString> firstLocalFile(const QList<QUrl>& urls) {
    if (urls.isEmpty() || !urls.front().isLocalFile()) return std::nullopt;
    return urls.front().toLocalFile();
}

// An empty file gives an empty string, which is a successful read and differs from none.
std::optional<std::string> readKeyFile(const QString& path, qint64 maxBytes) {
    // A FIFO or device would block or never end: regular files only.
    const QFileInfo info(path);
    if (!info.isFile() || info.size() > maxBytes) return std::nullopt;
    QFile file(path);
    // Unbuffered: no second copy of the key in the device's own buffer.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return std::nullopt;
    // Sized by the measured file, plus a byte to see it grow; a file that
    // grew meanwhile moves to a larger buffer, the old one wiped.
    const qint64 limit = maxBytes + 1;
    std::string text(static_cast<std::size_t>(info.size() + 1), '\0');
    qint64 total = 0;
    for (;;) {
        if (total == static_cast<qint64>(text.size())) {
            if (total >= limit) break;
            // Doubles, but stops at one byte over the cap: a 300-byte file starts with 301 bytes
            // and, if it grew, goes on to 602. The byte over the cap lets the check after the loop
            // tell a file at the cap from one beyond it.
            std::string larger(static_cast<std::size_t>(std::min(limit, total * 2)), '\0');
            std::copy_n(text.data(), total, larger.data());
            wipe(text);
            text.swap(larger);
        }
        const qint64 n = file.read(text.data() + total, static_cast<qint64>(text.size()) - total);
        if (n < 0) {
            wipe(text);
            return std::nullopt;
        }
        // Zero means end of file; a short read just goes round again.
        if (n == 0) break;
        total += n;
    }
    // The file may have grown since it was measured.
    if (total > maxBytes || !QByteArrayView(text.data(), total).isValidUtf8()) {
        wipe(text);
        return std::nullopt;
    }
    // Shrinking in place keeps the one buffer, so the wipe reaches all of it.
    text.resize(static_cast<std::size_t>(total));
    return text;
}

QString stepTitle(int step) {
    static const std::array<QStringView, kStepCount> titles = {t::stepWelcome, t::stepCredentials, t::stepVendor,
                                                               t::stepVerify, t::stepApps};
    // Clamped so at() cannot throw: step -1 gives the first title and step 9 the last.
    return qs(titles.at(static_cast<std::size_t>(std::clamp(step, 0, kStepCount - 1))));
}

// Steps count from 0 but are shown from 1, so step 2 reads as 3 of 5.
QString stepCounterText(int step) { return qs(t::stepCounter).arg(step + 1).arg(kStepCount); }

// Five steps make four moves, so step 4 fills the bar; the floor of 1 would keep the range
// non-empty with a single step.
int progressTotal() { return std::max(kStepCount - 1, 1); }

// False for an empty list, so before the first run Verify offers to run the checks. The other rows
// do not matter: a failed sales check does not block the wizard.
bool listAppsPassed(const std::vector<CapabilityItem>& rows) {
    return std::any_of(rows.begin(), rows.end(),
                       [](const CapabilityItem& r) { return r.ok && r.name == qs(t::checkListApps); });
}

QString primaryTitle(const WizardState& s) {
    switch (s.step) {
    case Welcome: return qs(t::getStarted);
    case Credentials:
    case Vendor: return qs(t::continueTitle);
    case Verify:
        if (s.isWorking) return qs(t::checking);
        return qs(listAppsPassed(s.capabilityResults) ? t::continueTitle : t::runChecks);
    default: return qs(s.isWorking ? t::saving : t::finishAndSync);
    }
}

// Welcome and Verify fall to the default: on Verify the press itself chooses between running the
// checks and moving on, so no field has to be filled.
bool canContinue(const WizardState& s) {
    switch (s.step) {
    case Credentials:
        return qelt::QeltCredentials::validatePEM(s.privateKeyPEM.view()) && !s.keyID.isEmpty() &&
               !s.issuerID.isEmpty();
    case Vendor: return !s.vendorNumber.isEmpty();
    case Apps: return !s.selectedAppIDs.empty();
    default: return true;
    }
}

bool primaryEnabled(const WizardState& s) { return !s.isWorking && canContinue(s); }

// Looser on the key than canContinue, which also validates the PEM, but stricter on the ids, since
// blanks are trimmed first.
bool credentialsEntered(const WizardState& s) {
    return !s.issuerID.trimmed().isEmpty() && !s.keyID.trimmed().isEmpty() && !s.privateKeyPEM.empty();
}

// A refused press returns before the message is cleared, so the footer keeps its text. Setting
// isWorking is left to the caller that starts the returned work; applyCheckRun clears it.
PrimaryAction pressPrimary(WizardState& s) {
    if (!primaryEnabled(s)) return PrimaryAction::None;
    s.errorMessage.reset();
    switch (s.step) {
    case Welcome:
    case Credentials: ++s.step; return PrimaryAction::Advance;
    // Leaving Vendor asks for a new run even if rows from an earlier one passed, because the
    // number or the key may have changed since.
    case Vendor: s.step = Verify; return PrimaryAction::AdvanceAndRunChecks;
    case Verify:
        if (listAppsPassed(s.capabilityResults)) {
            s.step = Apps;
            return PrimaryAction::Advance;
        }
        return PrimaryAction::RunChecks;
    default: return PrimaryAction::Finish;
    }
}

void goBack(WizardState& s) {
    if (s.step > Welcome) --s.step;
}

std::optional<KeyStatus> keyStatus(std::string_view pem) {
    if (pem.empty()) return std::nullopt;
    const bool valid = qelt::QeltCredentials::validatePEM(pem);
    return KeyStatus{valid, qs(valid ? t::pemValid : t::pemInvalid)};
}

// Turns the thrown type into a kind, a status where there is one, and a text. The pointer must not
// be null, since rethrowing a null one is undefined.
CheckError CheckError::from(std::exception_ptr error) {
    using K = CheckError::Kind;
    try {
        std::rethrow_exception(error);
    } catch (const qelt::JWTError& e) {
        return {K::Token, std::nullopt, describe(e)};
    } catch (const qelt::QeltAPIError& e) {
        // Every API kind needs an entry: at() throws for a missing one, and the catch-all below
        // does not catch what a sibling handler throws.
        static const std::map<qelt::QeltAPIError::Kind, K> kinds = {
            {qelt::QeltAPIError::Kind::Http, K::Http},
            {qelt::QeltAPIError::Kind::Forbidden, K::Forbidden},
            {qelt::QeltAPIError::Kind::NotFound, K::NotFound},
            {qelt::QeltAPIError::Kind::Gone, K::Gone},
            {qelt::QeltAPIError::Kind::RateLimited, K::RateLimited},
            {qelt::QeltAPIError::Kind::Decoding, K::Decoding},
            {qelt::QeltAPIError::Kind::InvalidURL, K::InvalidURL},
        };
        return {kinds.at(e.kind()), e.statusCode(), describe(e)};
    } catch (...) {
        return {K::Other, std::nullopt, qs(qelt::describeError(error))};
    }
}

// A missing status never equals 401. The text search also runs for kinds other than Token, so an
// Other error that mentions "unauthorized" counts as a credentials failure.
bool isAuthError(const CheckError& e) {
    if (e.kind == CheckError::Kind::Token) return true;
    if (e.kind == CheckError::Kind::Http && e.status == 401) return true;
    return containsAny(e.description, {"401", "bearer token", "generating tokens", "unauthorized"});
}

// Token and Other are the kinds that reach the text search. The rest are already definite, so a
// NotFound whose text happens to contain "403" stays false.
bool isForbidden(const CheckError& e) {
    using K = CheckError::Kind;
    switch (e.kind) {
    case K::Http: return e.status == 403;
    case K::Forbidden: return true;
    case K::NotFound:
    case K::Gone:
    case K::RateLimited:
    case K::Decoding:
    case K::InvalidURL: return false;
    default: return containsAny(e.description, {"forbidden", "403", "not permitted"});
    }
}

// Forbidden is tested first, so a 403 gets the sales or analytics wording; kinds without a text of
// their own show the error's description.
QString checkFailureText(const CheckError& e, bool forAnalytics) {
    if (isForbidden(e)) return qs(forAnalytics ? t::forbiddenAnalytics : t::forbiddenSales);
    if (e.kind == CheckError::Kind::Http && e.status == 401) return qs(t::recheck401);
    if (e.kind == CheckError::Kind::NotFound) return qs(t::reportMissing);
    if (e.kind == CheckError::Kind::Gone) return qs(t::reportGone);
    return e.description;
}

// The detail is compared too, because a listing that failed for another reason, such as a timeout,
// carries the error's own description and must not be reported as rejected credentials.
bool authFailed(const std::vector<CapabilityItem>& rows) {
    return std::any_of(rows.begin(), rows.end(), [](const CapabilityItem& r) {
        return !r.ok && r.name == qs(t::checkListApps) && r.detail == qs(t::credentialsRejected);
    });
}

// Rejected credentials take precedence, so the two callouts never apply together. A failed reviews
// row does not count here.
bool roleLimited(const std::vector<CapabilityItem>& rows) {
    if (authFailed(rows)) return false;
    return std::any_of(rows.begin(), rows.end(), [](const CapabilityItem& r) {
        return !r.ok && (r.name == qs(t::checkSales) || r.name == qs(t::checkAnalytics));
    });
}

// The days are taken off in local time and the result is then converted, which can move the date
// once more: 01:00 on the 10th at UTC+2 becomes 01:00 on the 8th, which is 23:00 on the 7th in
// UTC.
QString reportDay(const QDateTime& now) {
    return now.toLocalTime().addDays(-2).toUTC().date().toString(QStringLiteral("yyyy-MM-dd"));
}

// Both arguments go in as they stand, so day must already have the form reportDay writes.
qelt::QueryItems salesCheckQuery(const QString& day, const QString& vendorNumber) {
    return {{"filter[frequency]", "DAILY"},
            {"filter[reportDate]", day.toStdString()},
            {"filter[reportType]", "SALES"},
            {"filter[reportSubType]", "SUMMARY"},
            {"filter[vendorNumber]", vendorNumber.toStdString()},
            {"filter[version]", "1_0"}};
}

QeltAccessCheckClient::QeltAccessCheckClient(qelt::QeltCredentials credentials, qelt::QeltClientOptions options)
    : m_client(std::move(credentials), std::move(options)) {}

QeltAccessCheckClient::~QeltAccessCheckClient() = default;

std::vector<qelt::QeltAppSummary> QeltAccessCheckClient::listApps(std::stop_token stop) {
    return m_client.listApps(stop);
}

void QeltAccessCheckClient::getJSON(const std::string& path, const qelt::QueryItems& query, std::stop_token stop) {
    (void)m_client.getJSON(path, query, stop);
}

void QeltAccessCheckClient::downloadReport(const qelt::QueryItems& query, std::stop_token stop) {
    std::string report = m_client.downloadReport(query, stop);
    (void)report;  // only whether it arrives matters
}

// The listing gates the rest: if it throws, the result has one failed row, a message and no apps,
// and the other three calls are not made.
CheckRunResult runAccessChecks(AccessCheckClient& client, const QString& vendorNumber, const QDateTime& now,
                               std::stop_token stop) {
    CheckRunResult result;
    std::vector<qelt::QeltAppSummary> apps;
    try {
        apps = client.listApps(stop);
    } catch (...) {
        const CheckError e = CheckError::from(std::current_exception());
        if (isAuthError(e)) {
            result.rows.push_back(CapabilityItem::make(qs(t::checkListApps), false, qs(t::credentialsRejected)));
            result.errorMessage = qs(t::fixCredentials);
        } else {
            result.rows.push_back(CapabilityItem::make(qs(t::checkListApps), false, e.description));
            result.errorMessage = e.description;
        }
        return result;
    }
    result.rows.push_back(
        CapabilityItem::make(qs(t::checkListApps), true, qs(t::foundApps).arg(static_cast<qsizetype>(apps.size()))));
    result.apps = apps;
    // An empty listing still passes: result.apps is set but empty, and the run ends here because
    // there is no app id to query with.
    if (apps.empty()) return result;

    const std::string appID = apps.front().id;
    // Later checks always all run: one failure never hides what else works.
    const auto check = [&](QStringView name, const QString& okDetail, auto&& call, auto&& failure) {
        // A call passes if it returns. If it throws, the failure callback words the error for that
        // row and the next check still starts.
        try {
            call();
            result.rows.push_back(CapabilityItem::make(qs(name), true, okDetail));
        } catch (...) {
            result.rows.push_back(CapabilityItem::make(qs(name), false, failure(CheckError::from(std::current_exception()))));
        }
    };
    check(
        t::checkReviews, qs(t::reviewsOk),
        [&] { client.getJSON("v1/apps/" + appID + "/customerReviews", {{"limit", "1"}}, stop); },
        [](const CheckError& e) { return e.description; });
    check(
        t::checkSales, qs(t::salesOk),
        [&] { client.downloadReport(salesCheckQuery(reportDay(now), vendorNumber), stop); },
        [](const CheckError& e) { return checkFailureText(e, false); });
    check(
        t::checkAnalytics, qs(t::analyticsOk),
        [&] { client.getJSON("v1/apps/" + appID + "/analyticsReportRequests", {{"limit", "1"}}, stop); },
        [](const CheckError& e) { return checkFailureText(e, true); });
    return result;
}

// After a failed listing r.apps is not set, so earlier apps and choices stay. After a successful
// one every app is selected again, which drops choices made since a previous run.
void applyCheckRun(WizardState& s, CheckRunResult&& r) {
    s.capabilityResults = std::move(r.rows);
    if (r.apps) {
        s.availableApps = std::move(*r.apps);
        s.selectedAppIDs.clear();
        for (const auto& app : s.availableApps) s.selectedAppIDs.insert(app.id);
    }
    if (r.errorMessage) s.errorMessage = std::move(r.errorMessage);
    s.isWorking = false;
}

// The first two arguments are both plain strings, so the compiler would not catch the key ID and
// issuer ID being swapped.
qelt::QeltCredentials enteredCredentials(const WizardState& s) {
    return qelt::QeltCredentials(s.keyID.toStdString(), s.issuerID.toStdString(), s.privateKeyPEM.view(),
                                 s.vendorNumber.toStdString());
}

std::vector<qelt::QeltAppSummary> chosenApps(const WizardState& s) {
    std::vector<qelt::QeltAppSummary> apps;
    for (const auto& app : s.availableApps) {
        if (s.selectedAppIDs.contains(app.id)) apps.push_back(app);
    }
    return apps;
}

// erase returns how many ids it removed, so 0 means the app was not selected and is added.
void toggleApp(WizardState& s, const std::string& appID) {
    if (!s.selectedAppIDs.erase(appID)) s.selectedAppIDs.insert(appID);
}

std::optional<QString> selectionCountText(std::size_t count) {
    if (count == 0) return std::nullopt;
    return qs(count == 1 ? t::oneAppSelected : t::manyAppsSelected).arg(static_cast<qsizetype>(count));
}

}  // namespace korvani::onboarding
