/*
 * Decides what the settings screens say, enable, list and save, from arguments alone and without
 * touching widgets or keeping state. The list functions are meant to be chained: account apps are
 * sorted, tracked ones that are absent get appended, and appsToSave then filters that combined
 * list by the ticked ids. Each returns a new list and leaves the caller's const inputs as they
 * were.
 */
#include "Settings/SettingsLogic.h"

#include <algorithm>

#include <QCollator>
#include <QLocale>

#include "KorvaniTexts.h"
#include "model/AppModel.h"

namespace korvani::settings {

QString settingsSyncTitle(int trackedAppCount) {
    if (trackedAppCount < 2) return texts::settings::syncAllSources.toString();
    return texts::settings::syncAllTracked.toString().arg(trackedAppCount);
}

bool settingsSyncEnabled(shared::TrackedAppsState apps) noexcept {
    return apps != shared::TrackedAppsState::unknown && apps != shared::TrackedAppsState::opening;
}

bool settingsManageEnabled(shared::TrackedAppsState apps) noexcept {
    return apps != shared::TrackedAppsState::opening;
}

ConfirmTexts confirmTexts(SettingsConfirm confirm) {
    switch (confirm) {
    case SettingsConfirm::resetWarehouse:
        return {texts::settings::resetTitle.toString(), texts::settings::resetMessage.toString(),
                texts::settings::resetButton.toString()};
    case SettingsConfirm::clearCredentials:
        return {texts::settings::clearTitle.toString(), texts::settings::clearMessage.toString(),
                texts::settings::clearButton.toString()};
    }
    // Both enumerators return above; this serves a value outside the enum and gives empty texts.
    return {};
}

QString resetDoneMessage(bool trackedAppsEmpty) {
    return (trackedAppsEmpty ? texts::settings::resetDoneNoApps : texts::settings::resetDoneSyncing).toString();
}

QString resetFailedMessage(const std::exception_ptr& error, const QString& settingsFolder) {
    // This code gets its own wording because the user needs to know which folder to look at.
    if (qelt::brantwellCode(error) == qelt::AppModelError::kKeptNotSaved)
        return texts::settings::resetKeptNotSaved.toString().arg(settingsFolder);
    return QString::fromStdString(qelt::describeError(error));
}

std::vector<qelt::QeltAppSummary> sortedAccountApps(std::vector<qelt::QeltAppSummary> apps) {
    QCollator collator{QLocale()};
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    std::vector<QString> names;
    names.reserve(apps.size());
    for (const auto& app : apps) names.push_back(QString::fromStdString(app.name));
    // Sorts indices instead of the apps, so each name is converted once and each app is moved
    // once. With the names b, A, a the order becomes 1, 2, 0: A and a compare equal and the stable
    // sort keeps them as listed.
    std::vector<std::size_t> order(apps.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return collator.compare(names[a], names[b]) < 0; });
    std::vector<qelt::QeltAppSummary> sorted;
    sorted.reserve(apps.size());
    // Each index occurs once in `order`, so no app is read after it has been moved away.
    for (const std::size_t i : order) sorted.push_back(std::move(apps[i]));
    return sorted;
}

std::vector<qelt::QeltAppSummary> withMissingTrackedApps(std::vector<qelt::QeltAppSummary> accountApps,
                                                        const std::vector<qelt::QeltAppSummary>& tracked) {
    std::set<std::string> listed;
    for (const auto& app : accountApps) listed.insert(app.id);
    for (const auto& app : tracked) {
        // insert reports false for an id already seen, which also drops repeats within `tracked`:
        // account a, b and tracked c, b, c give a, b, c.
        if (listed.insert(app.id).second) accountApps.push_back(app);
    }
    return accountApps;
}

std::vector<qelt::QeltAppSummary> appsToSave(const std::vector<qelt::QeltAppSummary>& accountApps,
                                           const std::set<std::string>& tickedIds) {
    std::vector<qelt::QeltAppSummary> apps;
    // A ticked id that is not in `accountApps` is left out without notice, so tracked apps the
    // account lacks must have been added by withMissingTrackedApps first.
    for (const auto& app : accountApps) {
        if (tickedIds.count(app.id) != 0) apps.push_back(app);
    }
    return apps;
}

bool editorCanSave(std::size_t tickedCount, bool isSaving, bool isLoading) {
    return tickedCount > 0 && !isSaving && !isLoading;
}

}  // namespace korvani::settings
