#pragma once
// The onboarding wizard's decisions as plain functions over its view state:
// the step machine, what the primary button says and allows, the key status
// line, the Admin reminder, the access checks and their rows and callouts,
// and what the finish hands to the model. The widgets only draw these.

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <exception>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/QeltClient.h"
#include "core/QeltCredentials.h"
#include "core/Vocabulary.h"

namespace korvani::onboarding {

inline constexpr int kStepCount = 5;
enum Step : int { Welcome = 0, Credentials = 1, Vendor = 2, Verify = 3, Apps = 4 };

// One result row of the access checks.
struct CapabilityItem {
    QString id;  // fresh per row
    QString name;
    bool ok = false;
    QString detail;

    static CapabilityItem make(const QString& name, bool ok, const QString& detail);
};

// Overwrites a secret's bytes before its buffer is released, then empties it.
void wipe(std::string& secret) noexcept;

// The private key text: kept in one buffer that is wiped on every
// replacement and when the holder goes away. Never copied into a QString.
class SecretText {
public:
    SecretText() = default;
    ~SecretText() { wipe(m_text); }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    void assign(std::string&& text) noexcept;
    // Moves the text out, leaving this holder empty.
    [[nodiscard]] std::string take() noexcept { return std::exchange(m_text, {}); }
    void clear() noexcept { wipe(m_text); }
    [[nodiscard]] const std::string& view() const noexcept { return m_text; }
    [[nodiscard]] bool empty() const noexcept { return m_text.empty(); }

private:
    std::string m_text;
};

// The wizard's whole view state, in the fields' declaration order.
struct WizardState {
    int step = Welcome;
    QString keyID;
    QString issuerID;
    SecretText privateKeyPEM;
    QString vendorNumber;
    std::vector<CapabilityItem> capabilityResults;
    std::vector<qelt::QeltAppSummary> availableApps;
    std::set<std::string> selectedAppIDs;
    std::optional<QString> errorMessage;
    bool isWorking = false;
    bool welcomePromptsVisible = false;
};

// The drop target's read: the first local file of a drop, as UTF-8 text.
// Only regular files up to the cap are read (a key file is a few hundred
// bytes); anything larger, unreadable or not valid UTF-8 gives none.
inline constexpr qint64 kMaxKeyFileBytes = 64 * 1024;
[[nodiscard]] std::optional<QString> firstLocalFile(const QList<QUrl>& urls);
[[nodiscard]] std::optional<std::string> readKeyFile(const QString& path, qint64 maxBytes = kMaxKeyFileBytes);

// Header: the step's title, "STEP n OF 5" and the progress value of total 4.
[[nodiscard]] QString stepTitle(int step);
[[nodiscard]] QString stepCounterText(int step);
[[nodiscard]] int progressTotal();

[[nodiscard]] bool listAppsPassed(const std::vector<CapabilityItem>& rows);
[[nodiscard]] QString primaryTitle(const WizardState& state);
// Fields are tested as they stand: blanks count as filled.
[[nodiscard]] bool canContinue(const WizardState& state);
[[nodiscard]] bool primaryEnabled(const WizardState& state);
// Key ID and Issuer ID hold more than blanks and some key text is present.
[[nodiscard]] bool credentialsEntered(const WizardState& state);

// What the primary press does after clearing the footer message.
enum class PrimaryAction { None, Advance, AdvanceAndRunChecks, RunChecks, Finish };
// Applies the step change of a press and says which work follows.
PrimaryAction pressPrimary(WizardState& state);
// One step back; nothing else changes.
void goBack(WizardState& state);

// The line under the drop box: none while the key text is empty.
struct KeyStatus {
    bool valid = false;
    QString text;
};
[[nodiscard]] std::optional<KeyStatus> keyStatus(std::string_view pem);

// A failure of one App Store Connect call, reduced to what the checks decide on.
struct CheckError {
    enum class Kind { Token, Http, Forbidden, NotFound, Gone, RateLimited, Decoding, InvalidURL, Other };
    Kind kind = Kind::Other;
    std::optional<int> status;
    QString description;

    // Reads the error a client call threw.
    static CheckError from(std::exception_ptr error);
};

[[nodiscard]] bool isAuthError(const CheckError& e);
[[nodiscard]] bool isForbidden(const CheckError& e);
[[nodiscard]] QString checkFailureText(const CheckError& e, bool forAnalytics);

// Which guidance callout the Verify step shows.
[[nodiscard]] bool authFailed(const std::vector<CapabilityItem>& rows);
[[nodiscard]] bool roleLimited(const std::vector<CapabilityItem>& rows);

// The sales check's report day: two calendar days back in local time,
// written as its GMT day.
[[nodiscard]] QString reportDay(const QDateTime& now);
[[nodiscard]] qelt::QueryItems salesCheckQuery(const QString& day, const QString& vendorNumber);

// The calls the checks make. Implementations block and may run on any thread.
class AccessCheckClient {
public:
    virtual ~AccessCheckClient() = default;
    virtual std::vector<qelt::QeltAppSummary> listApps(std::stop_token stop) = 0;
    virtual void getJSON(const std::string& path, const qelt::QueryItems& query, std::stop_token stop) = 0;
    virtual void downloadReport(const qelt::QueryItems& query, std::stop_token stop) = 0;
};

// The real client over App Store Connect (or the address the options name).
class QeltAccessCheckClient final : public AccessCheckClient {
public:
    QeltAccessCheckClient(qelt::QeltCredentials credentials, qelt::QeltClientOptions options);
    ~QeltAccessCheckClient() override;
    std::vector<qelt::QeltAppSummary> listApps(std::stop_token stop) override;
    void getJSON(const std::string& path, const qelt::QueryItems& query, std::stop_token stop) override;
    void downloadReport(const qelt::QueryItems& query, std::stop_token stop) override;

private:
    qelt::QeltClient m_client;
};

// What one run found; applied to the wizard state in one go.
struct CheckRunResult {
    std::vector<CapabilityItem> rows;
    std::optional<std::vector<qelt::QeltAppSummary>> apps;  // only when the listing succeeded
    std::optional<QString> errorMessage;                    // only when the listing failed
};

// The four checks, one after another, on the calling thread. Never throws.
[[nodiscard]] CheckRunResult runAccessChecks(AccessCheckClient& client, const QString& vendorNumber,
                                             const QDateTime& now, std::stop_token stop = {});
// Stores a run's outcome: rows replaced, apps and a full selection on a
// successful listing, the footer message on a failed one; work ends.
void applyCheckRun(WizardState& state, CheckRunResult&& result);

// The credentials built from the typed fields (every field trimmed).
[[nodiscard]] qelt::QeltCredentials enteredCredentials(const WizardState& state);
// The chosen apps in listing order; ids not listed are ignored.
[[nodiscard]] std::vector<qelt::QeltAppSummary> chosenApps(const WizardState& state);
void toggleApp(WizardState& state, const std::string& appID);
// "1 app selected", "3 apps selected"; none for an empty selection.
[[nodiscard]] std::optional<QString> selectionCountText(std::size_t count);

}  // namespace korvani::onboarding
