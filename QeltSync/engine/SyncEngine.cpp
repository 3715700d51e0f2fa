#include "engine/SyncEngine.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>

#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include "core/QeltAPIError.h"
#include "core/QeltClient.h"
#include "warehouse/Warehouse.h"

namespace qelt {

namespace {

constexpr std::string_view kVendorNumberMissing = "Vendor number is required.";
constexpr std::string_view kVendorNumberHint = "Find it under Payments and Financial Reports in App Store Connect.";

std::string trimmed(std::string_view text) {
    auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && isSpace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && isSpace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

std::optional<int> parseDigits(std::string_view text, std::size_t minDigits, std::size_t maxDigits) {
    if (text.size() < minDigits || text.size() > maxDigits) return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && isLeapYear(year)) return 29;
    return kDays[month - 1];
}

std::string formatDay(int year, int month, int day) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
    return buffer;
}

// A whole-number text as Swift's Int() reads it: optional sign, digits only.
bool readsAsInteger(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// ---- Helpers ------------------------------------------------------------------

FailureText describeFailure(const std::exception& error) {
    if (const auto* api = dynamic_cast<const QeltAPIError*>(&error)) {
        return {api->errorDescription(), api->fixHint()};
    }
    return {error.what(), std::nullopt};
}

FailureText describeFailure(std::exception_ptr error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return describeFailure(e);
    } catch (...) {
    }
    return {"Unknown error.", std::nullopt};
}

std::optional<int> httpStatusOf(const std::exception& error) {
    const auto* api = dynamic_cast<const QeltAPIError*>(&error);
    if (!api) return std::nullopt;
    switch (api->kind()) {
    case QeltAPIError::Kind::Forbidden: return 403;
    case QeltAPIError::Kind::NotFound: return 404;
    case QeltAPIError::Kind::Gone: return 410;
    case QeltAPIError::Kind::RateLimited: return 429;
    case QeltAPIError::Kind::Http: return api->statusCode();
    default: return std::nullopt;
    }
}

bool isNotFound(const std::exception& error) { return httpStatusOf(error) == 404; }

bool isGone(const std::exception& error) { return httpStatusOf(error) == 410; }

std::int64_t checkedSum(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) throw ValueOutOfRangeError();
    return sum;
}

double finiteValue(double value) {
    if (!std::isfinite(value)) throw ValueOutOfRangeError();
    return value;
}

std::string appResourcePath(const std::string& appId, std::string_view relation) {
    if (appId.empty() || appId.find('/') != std::string::npos || appId == "." || appId == "..") {
        throw InvalidAppIdError(appId);
    }
    return "v1/apps/" + appId + "/" + std::string(relation);
}

std::string dayText(Clock::TimePoint instant) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    return formatDay(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
}

std::string isoTimestamp(Clock::TimePoint instant) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(instant);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return buffer;
}

namespace {

std::optional<std::string> calendarDay(std::optional<int> year, std::optional<int> month, std::optional<int> day) {
    if (!year || !month || !day) return std::nullopt;
    if (*year < 1000 || *month < 1 || *month > 12) return std::nullopt;
    if (*day < 1 || *day > daysInMonth(*year, *month)) return std::nullopt;
    return formatDay(*year, *month, *day);
}

}  // namespace

std::optional<std::string> normalizedReportDate(std::optional<std::string_view> cell) {
    if (!cell) return std::nullopt;
    const std::string text = trimmed(*cell);
    const std::string_view view(text);
    // yyyy-MM-dd, alone or followed by a time ("2025-11-30T00:00:00Z").
    if (text.size() >= 10 && text[4] == '-' && text[7] == '-') {
        if (text.size() > 10 && text[10] != 'T' && text[10] != ' ') return std::nullopt;
        return calendarDay(parseDigits(view.substr(0, 4), 4, 4), parseDigits(view.substr(5, 2), 2, 2),
                           parseDigits(view.substr(8, 2), 2, 2));
    }
    // MM/dd/yyyy, as Apple writes US dates; one-digit month and day read too,
    // a two-digit year never (it would be read as the year 25).
    const auto firstSlash = view.find('/');
    if (firstSlash == std::string_view::npos) return std::nullopt;
    const auto secondSlash = view.find('/', firstSlash + 1);
    if (secondSlash == std::string_view::npos) return std::nullopt;
    return calendarDay(parseDigits(view.substr(secondSlash + 1), 4, 4), parseDigits(view.substr(0, firstSlash), 1, 2),
                       parseDigits(view.substr(firstSlash + 1, secondSlash - firstSlash - 1), 1, 2));
}

bool isDayText(std::string_view text) {
    return text.size() == 10 && normalizedReportDate(text) == std::optional<std::string>(std::string(text));
}

std::optional<SyncSourceState> stateFromStoredStatus(const std::optional<std::string>& status) {
    if (!status) return std::nullopt;
    return syncSourceStateFromRaw(*status);
}

std::optional<std::string> fiscalPeriodLabel(const std::optional<std::string>& period) {
    if (!period || period->empty()) return std::nullopt;
    std::vector<std::string_view> pieces;
    std::string_view rest(*period);
    while (!rest.empty()) {
        const auto dash = rest.find('-');
        const auto piece = rest.substr(0, dash);
        if (!piece.empty()) pieces.push_back(piece);
        if (dash == std::string_view::npos) break;
        rest.remove_prefix(dash + 1);
    }
    if (pieces.size() < 2) return *period;
    if (pieces[0].size() == 4 && pieces[1].size() == 2 && readsAsInteger(pieces[0]) && readsAsInteger(pieces[1])) {
        return "FY" + std::string(pieces[0]) + " P" + std::string(pieces[1]);
    }
    return *period;
}

bool containsIgnoringCase(std::string_view text, std::string_view needle) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()))
        .contains(QString::fromUtf8(needle.data(), static_cast<qsizetype>(needle.size())), Qt::CaseInsensitive);
}

namespace {

Clock::TimePoint localDayStartAt(Clock::TimePoint now, int dayOffset) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_mday += dayOffset;
    local.tm_isdst = -1;  // let the zone decide, across daylight-saving changes
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

}  // namespace

Clock::TimePoint localDayStart(const Clock& clock, int dayOffset) { return localDayStartAt(clock.now(), dayOffset); }

std::vector<ReportDay> reportWindow(const Clock& clock, int windowDays) {
    std::vector<ReportDay> days;
    if (windowDays < 1) return days;
    days.reserve(static_cast<std::size_t>(windowDays));
    const Clock::TimePoint now = clock.now();  // one "today" for the whole window
    for (int i = 0; i < windowDays; ++i) {
        ReportDay day;
        day.start = localDayStartAt(now, i - windowDays);  // the last one is yesterday
        day.text = dayText(day.start);
        day.index = i + 1;
        day.age = windowDays - 1 - i;
        days.push_back(std::move(day));
    }
    return days;
}

// ---- JobFrame -------------------------------------------------------------------

JobFrame::JobFrame(SyncEngine& engine, DataSourceKind kind, std::string appId)
    : m_engine(engine), m_kind(kind), m_appId(std::move(appId)), m_acquired(engine.tryClaim(kind)) {}

JobFrame::~JobFrame() {
    if (m_acquired) m_engine.release(m_kind);
}

void JobFrame::openRun() noexcept {
    try {
        m_runId = m_engine.warehouse().beginSyncRun(m_appId, std::string(rawValue(m_kind)));
    } catch (...) {
        m_runId.reset();
    }
}

void JobFrame::readStoredState() noexcept {
    m_backfill = true;
    m_cursor.reset();
    try {
        if (auto row = m_engine.warehouse().getSyncState(m_appId, m_kind)) {
            m_cursor = row->lastCursor;
            m_backfill = !row->lastCursor.has_value();
        }
    } catch (...) {
        m_backfill = true;
        m_cursor.reset();
    }
}

void JobFrame::raiseCursor(const std::string& key) {
    // A text compared as a string against days must itself be a day (or a
    // fiscal period "yyyy-MM"), or it could pass every real one.
    const bool period = key.size() == 7 && isDayText(key + "-01");
    if (!isDayText(key) && !period) return;
    if (!m_cursor || *m_cursor < key) m_cursor = key;
}

void JobFrame::writeSyncing() noexcept {
    // Without an open run nothing would tell this live sync from one whose
    // process ended (see Warehouse::repairInterruptedSyncs): no mark then.
    if (!m_runId) return;
    try {
        m_engine.warehouse().setSyncState(m_appId, m_kind, std::nullopt, std::nullopt,
                                          std::string(rawValue(SyncSourceState::syncing)), std::nullopt);
    } catch (...) {
    }
}

bool retryClosingWrite(const std::function<void()>& write) noexcept {
    // Each try already waits for the other program's lock; a few more cover
    // a lock held longer than that or a moment of contention right after.
    constexpr std::array<int, 4> kPauseMs = {0, 100, 400, 1000};
    for (int pause : kPauseMs) {
        if (pause > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        try {
            write();
            return true;
        } catch (...) {
        }
    }
    return false;
}

void JobFrame::succeed(std::int64_t rows, std::optional<std::string> closingDetail, SyncSourceState status,
                       bool writeCursor) {
    std::exception_ptr lastFailure;
    const bool stored = retryClosingWrite([&] {
        try {
            m_engine.warehouse().setSyncState(m_appId, m_kind, m_engine.nowText(),
                                              writeCursor ? m_cursor : std::optional<std::string>(),
                                              std::string(rawValue(status)), std::nullopt);
        } catch (...) {
            lastFailure = std::current_exception();
            throw;
        }
    });
    if (!stored) std::rethrow_exception(lastFailure);
    if (m_runId) retryClosingWrite([&] { m_engine.warehouse().finishSyncRun(*m_runId, rows, std::nullopt); });
    m_engine.refreshStatus(m_appId, m_kind, closingDetail);
}

void JobFrame::fail(const std::exception& error, std::int64_t rows, bool writeCursor) {
    const FailureText failure = describeFailure(error);
    retryClosingWrite([&] {
        m_engine.warehouse().setSyncState(m_appId, m_kind, std::nullopt,
                                          writeCursor ? m_cursor : std::optional<std::string>(),
                                          std::string(rawValue(SyncSourceState::error)), failure.message);
    });
    if (m_runId) retryClosingWrite([&] { m_engine.warehouse().finishSyncRun(*m_runId, rows, failure.message); });
    m_engine.publishError(m_kind, failure.message, failure.fixHint);
}

void JobFrame::fail(std::exception_ptr error, std::int64_t rows, bool writeCursor) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        fail(e, rows, writeCursor);
        return;
    } catch (...) {
    }
    fail(QeltError("Unknown error."), rows, writeCursor);
}

void JobFrame::failVendorNumberMissing() noexcept {
    const std::string message(kVendorNumberMissing);
    retryClosingWrite([&] {
        m_engine.warehouse().setSyncState(m_appId, m_kind, std::nullopt, std::nullopt,
                                          std::string(rawValue(SyncSourceState::error)), message);
    });
    if (m_runId) retryClosingWrite([&] { m_engine.warehouse().finishSyncRun(*m_runId, 0, message); });
    m_engine.publishVendorNumberMissing(m_kind);
}

// ---- SyncEngine -----------------------------------------------------------------

SyncEngine::SyncEngine(std::shared_ptr<QeltClient> client, std::shared_ptr<Warehouse> warehouse,
                       SyncStatusStore* statusStore, std::optional<std::uint64_t> statusEpoch,
                       std::shared_ptr<const Clock> clock)
    : m_client(std::move(client)),
      m_warehouse(std::move(warehouse)),
      m_statusStore(statusStore),
      m_statusEpoch(statusEpoch),
      m_clock(clock ? std::move(clock) : systemClock()) {}

SyncEngine::~SyncEngine() = default;

void SyncEngine::setHistoryDaysCap(int days) {
    m_historyDaysCap.store(std::clamp(days, kMinHistoryDays, kMaxHistoryDays));
}

std::set<DataSourceKind> SyncEngine::running() const {
    std::lock_guard lock(m_mutex);
    return m_running;
}

bool SyncEngine::tryClaim(DataSourceKind kind) {
    std::lock_guard lock(m_mutex);
    return m_running.insert(kind).second;
}

void SyncEngine::release(DataSourceKind kind) {
    std::lock_guard lock(m_mutex);
    m_running.erase(kind);
}

void SyncEngine::throwIfStopped() const {
    if (m_stop.stop_requested()) throw SyncCancelledError();
}

void SyncEngine::start(std::function<void(SyncEngine&)> work, QObject* context, std::function<void()> done) {
    std::shared_ptr<SyncEngine> self = shared_from_this();
    QPointer<QObject> receiver(context);
    std::thread([self = std::move(self), work = std::move(work), receiver, done = std::move(done)]() mutable {
        try {
            if (work) work(*self);
        } catch (...) {
            // Jobs report their own failures in the status rows.
        }
        if (done && receiver) QMetaObject::invokeMethod(receiver.data(), std::move(done), Qt::QueuedConnection);
        self.reset();
    }).detach();
}

std::string SyncEngine::vendorNumber() const { return m_client ? m_client->vendorNumber() : std::string(); }

// ---- Entry points -----------------------------------------------------------------

void SyncEngine::refreshAllStatuses(const std::string& appId) {
    for (DataSourceKind kind : kAllDataSourceKinds) refreshStatus(appId, kind, std::nullopt);
}

void SyncEngine::syncApp(const std::string& appId, const std::optional<std::string>& appName,
                         const std::optional<std::string>& bundleId) {
    const int window = historyDaysCap();
    // One thread per job: they overlap wherever one waits on the network.
    std::vector<std::function<void()>> jobs = {
        [&] { syncReviews(appId, appName, bundleId); },
        [&] { syncSubscriptionEvents(appId, window); },
        [&] { syncAnalytics(appId); },
        [&] { syncSales(appId, appName, window); },
        [&] { syncIAPCatalog(appId); },
        [&] { syncFinance(appId, appName, kFinancePeriods); },
    };
    std::vector<std::jthread> threads;
    threads.reserve(jobs.size());
    for (auto& job : jobs) {
        threads.emplace_back([&job] {
            try {
                job();
            } catch (...) {
                // A job never throws; never let anything leave a thread.
            }
        });
    }
    // jthread joins on destruction: return once all six have ended.
}

void SyncEngine::syncSource(DataSourceKind kind, const std::string& appId, const std::optional<std::string>& appName,
                            const std::optional<std::string>& bundleId) {
    switch (kind) {
    case DataSourceKind::reviews: syncReviews(appId, appName, bundleId); break;
    case DataSourceKind::subscriptionEvents: syncSubscriptionEvents(appId, historyDaysCap()); break;
    case DataSourceKind::analytics: syncAnalytics(appId); break;
    case DataSourceKind::salesReports: syncSales(appId, appName, historyDaysCap()); break;
    case DataSourceKind::iapCatalog: syncIAPCatalog(appId); break;
    case DataSourceKind::financeReports: syncFinance(appId, appName, kFinancePeriods); break;
    }
}

void SyncEngine::processPendingSyncRequests(const std::optional<std::string>& defaultAppId,
                                            const std::optional<std::string>& appName,
                                            const std::optional<std::string>& bundleId) {
    std::vector<SyncRequestRow> requests;
    try {
        requests = warehouse().pendingSyncRequests();
    } catch (...) {
        return;  // they stay pending for the next pass
    }
    for (const SyncRequestRow& request : requests) {
        const std::optional<std::string> app = request.appId ? request.appId : defaultAppId;
        if (app) {
            // Only the default app's own name and bundle id go with it.
            const bool isDefault = !request.appId || (defaultAppId && *request.appId == *defaultAppId);
            const std::optional<std::string> name = isDefault ? appName : std::nullopt;
            const std::optional<std::string> bundle = isDefault ? bundleId : std::nullopt;
            std::optional<DataSourceKind> kind;
            if (request.source) kind = dataSourceKindFromRaw(*request.source);
            try {
                if (kind) {
                    syncSource(*kind, *app, name, bundle);
                } else {
                    syncApp(*app, name, bundle);
                }
            } catch (...) {
            }
        }
        try {
            warehouse().markSyncRequestProcessed(request.id);
        } catch (...) {
            // Left pending: it runs again in the next pass.
        }
    }
}

// ---- Publishing -------------------------------------------------------------------

void SyncEngine::publishStatus(DataSourceKind source, StatusChange change) {
    SyncStatusStore* store = m_statusStore;
    if (!store || !change) return;
    const std::optional<std::uint64_t> epoch = m_statusEpoch;
    auto apply = [store, epoch, source, change = std::move(change)] {
        // The check and the update happen in one turn of the store's thread,
        // so a reset cannot slip in between.
        if (epoch && *epoch != store->epoch()) return;
        const auto& rows = store->statuses();
        const auto it = rows.find(source);
        SourceStatus row = it != rows.end() ? it->second : SourceStatus::defaultRow(source);
        change(row);
        store->update(row);
    };
    if (QThread::currentThread() == store->thread()) {
        apply();
    } else {
        QMetaObject::invokeMethod(store, std::move(apply), Qt::QueuedConnection);
    }
}

void SyncEngine::publishSyncing(DataSourceKind source, const std::string& detail, bool clearFixHint) {
    publishStatus(source, [detail, clearFixHint](SourceStatus& row) {
        row.state = SyncSourceState::syncing;
        row.detail = detail;
        row.error.reset();
        if (clearFixHint) row.fixHint.reset();
    });
}

void SyncEngine::publishDetail(DataSourceKind source, const std::string& detail) {
    publishStatus(source, [detail](SourceStatus& row) { row.detail = detail; });
}

void SyncEngine::publishNotPublishedYet(DataSourceKind source, const std::string& label) {
    publishDetail(source, label + " not published yet; will retry later");
}

void SyncEngine::publishError(DataSourceKind source, const std::string& message,
                              const std::optional<std::string>& fixHint) {
    publishStatus(source, [message, fixHint](SourceStatus& row) {
        row.state = SyncSourceState::error;
        row.error = message;
        row.fixHint = fixHint;
    });
}

void SyncEngine::publishFailure(DataSourceKind source, const std::string& message, const std::exception& error) {
    publishError(source, message, describeFailure(error).fixHint);
}

void SyncEngine::publishVendorNumberMissing(DataSourceKind source) {
    publishError(source, std::string(kVendorNumberMissing), std::string(kVendorNumberHint));
}

void SyncEngine::publishAnalyticsRequestDenied(DataSourceKind source) {
    publishStatus(source, [](SourceStatus& row) {
        row.state = SyncSourceState::waitingOnApple;
        row.error = "Could not create analytics report requests.";
        row.fixHint = "Use an Admin API key to request analytics reports the first time.";
    });
}

void SyncEngine::publishAnalyticsPreparing(DataSourceKind source, const std::string& hint) {
    publishStatus(source, [hint](SourceStatus& row) {
        row.state = SyncSourceState::waitingOnApple;
        row.detail = "Everything is set up correctly — Apple is preparing your first analytics report.";
        row.error.reset();
        row.fixHint = hint;
        row.rowCount = 0;
        row.nextSync = "Check back in ~24h, or tap Retry anytime — nothing else is required.";
    });
}

void SyncEngine::publishReviewsImported(DataSourceKind source, std::int64_t inserted, const std::string& appId) {
    std::int64_t count = inserted;
    try {
        count = warehouse().reviewCount(appId);
    } catch (...) {
        count = inserted;
    }
    publishStatus(source, [inserted, count](SourceStatus& row) {
        row.detail = "Imported " + std::to_string(inserted) + " reviews…";
        row.rowCount = count;
    });
}

void SyncEngine::publishProgress(DataSourceKind source, std::int64_t current, std::int64_t total,
                                 const std::string& detail) {
    publishStatus(source, [current, total, detail](SourceStatus& row) {
        row.progressCurrent = current;
        row.progressTotal = total;
        row.detail = detail;
    });
}

// ---- Refresh ------------------------------------------------------------------------

void SyncEngine::refreshStatus(const std::string& appId, DataSourceKind source,
                               const std::optional<std::string>& detail) {
    std::optional<SyncStateRow> state;
    try {
        state = warehouse().getSyncState(appId, source);
    } catch (...) {
        state.reset();
    }

    auto count = [](auto&& read) -> std::int64_t {
        try {
            return read();
        } catch (...) {
            return 0;
        }
    };
    auto stats = [this](const char* reportSource, const char* reportType) -> std::optional<ReportDayStats> {
        try {
            return warehouse().reportDayStats(reportSource, reportType);
        } catch (...) {
            return std::nullopt;
        }
    };

    std::int64_t rowCount = 0;
    std::optional<std::string> coverageFrom;
    std::optional<std::string> coverageTo;
    std::optional<std::string> summary;
    switch (source) {
    case DataSourceKind::reviews:
        rowCount = count([&] { return warehouse().reviewCount(appId); });
        summary = rowCount < 1 ? "No reviews synced yet." : "Full written-review history available via API (kept locally).";
        break;
    case DataSourceKind::subscriptionEvents:
        rowCount = count([&] { return warehouse().subscriptionEventCount(appId); });
        if (auto days = stats("subscriptions", "SUBSCRIPTION_EVENT")) {
            coverageFrom = days->minDate;
            coverageTo = days->maxDate;
            summary = std::to_string(days->ok) + " days with events · Apple keeps ~365 days; older days expire (410).";
        }
        break;
    case DataSourceKind::analytics:
        rowCount = count([&] { return warehouse().analyticsMetricCount(appId); });
        summary = rowCount == 0
                      ? "Waiting on Apple — typically 24–48 hours for the first analytics report."
                      : "Analytics API segments — ASC UI Impressions ≈ undimensioned impressions_unique (Unique "
                        "Counts); total Counts are additive across dimensions.";
        break;
    case DataSourceKind::salesReports:
        rowCount = count([&] { return warehouse().salesMetricCount(appId); });
        if (auto days = stats("sales", "SALES")) {
            coverageFrom = days->minDate;
            coverageTo = days->maxDate;
            summary = std::to_string(days->ok) + " days with sales · Apple keeps ~365 days; we keep what we downloaded forever.";
        }
        break;
    case DataSourceKind::iapCatalog:
        rowCount = count([&] { return warehouse().iapProductCount(appId); });
        summary = rowCount > 0 ? std::to_string(rowCount) + " products (current catalog snapshot)."
                               : std::string("No IAPs or subscriptions found");
        break;
    case DataSourceKind::financeReports: {
        std::optional<std::string> vendor = vendorNumber();
        if (vendor->empty()) vendor.reset();
        rowCount = count([&] { return warehouse().financeEventCount(vendor); });
        if (auto periods = stats("finance", "FINANCIAL")) {
            coverageFrom = fiscalPeriodLabel(periods->minDate);
            coverageTo = fiscalPeriodLabel(periods->maxDate);
            summary = std::to_string(periods->ok) + " fiscal periods · as far back as Apple still publishes for your vendor.";
        }
        break;
    }
    }

    std::optional<std::string> newDetail;
    if (summary && detail) {
        newDetail = *summary + " " + *detail;
    } else if (summary) {
        newDetail = summary;
    } else {
        newDetail = detail;
    }

    SyncSourceState newState = SyncSourceState::neverSynced;
    if (state) newState = stateFromStoredStatus(state->status).value_or(SyncSourceState::idle);

    std::optional<std::string> newError = state ? state->lastError : std::nullopt;
    std::optional<std::string> newHint = newError;
    if (source == DataSourceKind::analytics && rowCount == 0 &&
        (newState == SyncSourceState::idle || newState == SyncSourceState::ok)) {
        newState = SyncSourceState::waitingOnApple;
        newHint = "Your setup is complete. Apple is compiling your first analytics report — this is normal and "
                  "takes 24–48 hours (sometimes a bit longer for brand-new apps). Korvani will pick it up "
                  "automatically. No action needed.";
        newError.reset();
    } else if (newState == SyncSourceState::waitingOnApple && state && state->lastError) {
        newError.reset();
    }

    const std::optional<std::string> lastSync = state ? state->lastSyncedAt : std::nullopt;
    publishStatus(source, [=](SourceStatus& row) {
        row.state = newState;
        row.rowCount = rowCount;
        row.lastSync = lastSync;
        row.coverageFrom = coverageFrom;
        row.coverageTo = coverageTo;
        if (newDetail) row.detail = newDetail;
        row.error = newError;
        if (newHint) row.fixHint = newHint;
        if (newState == SyncSourceState::waitingOnApple) row.nextSync = "Retry after ~24h, or tap Retry anytime to check.";
        row.progressCurrent = 0;
        row.progressTotal = 0;
    });
}

// ---- Vendor-wide report days ----------------------------------------------------------

std::vector<ImportTarget> SyncEngine::importTargets(const std::string& appId,
                                                    const std::optional<std::string>& appName) {
    std::vector<ImportTarget> targets{{appId, appName, std::nullopt}};
    try {
        for (const QeltAppSummary& app : warehouse().trackedApps()) {
            if (app.id == appId) continue;
            targets.push_back(
                {app.id, app.name.empty() ? std::nullopt : std::optional<std::string>(app.name), std::nullopt});
        }
    } catch (...) {
        // The job's own app still gets its rows.
    }
    try {
        warehouse().read([&](Db& db) {
            auto& statement = db.prepare("SELECT sku FROM apps WHERE app_id = ?1");
            for (ImportTarget& target : targets) {
                statement.reset();
                statement.bind(1, target.appId);
                if (statement.step()) {
                    auto sku = statement.optText(0);
                    if (sku && !sku->empty()) target.sku = std::move(sku);
                }
            }
        });
    } catch (...) {
        // Without a stored SKU the report itself may still name it.
    }
    return targets;
}

std::set<std::string> SyncEngine::importedReportDays(std::string_view source, std::string_view reportType,
                                                     const std::string& appId) {
    std::set<std::string> days;
    warehouse().read([&](Db& db) {
        auto& statement = db.prepare(
            "SELECT report_date FROM report_day_imports"
            " WHERE source = ?1 AND report_type = ?2 AND app_id IN (?3, ?4)");
        statement.bind(1, source).bind(2, reportType).bind(3, appId).bind(4, kLedgerEveryApp);
        while (statement.step()) days.insert(statement.text(0));
    });
    return days;
}

void SyncEngine::markReportImported(std::string_view source, std::string_view reportType, const std::string& date,
                                    const std::vector<std::string>& appIds) {
    if (appIds.empty()) return;
    const std::string now = nowText();
    warehouse().write([&](Db& db) {
        auto& statement = db.prepare(
            "INSERT INTO report_day_imports (source, report_type, report_date, app_id, imported_at)"
            " VALUES (?1, ?2, ?3, ?4, ?5)"
            " ON CONFLICT (source, report_type, report_date, app_id) DO UPDATE SET imported_at = excluded.imported_at");
        for (const std::string& app : appIds) {
            statement.reset();
            statement.bind(1, source).bind(2, reportType).bind(3, date).bind(4, app).bind(5, now);
            statement.run();
        }
    });
}

}  // namespace qelt
