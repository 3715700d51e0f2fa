// The Data tab offscreen, on a model put into given states: header, insights,
// empty states, the sync-all button and the order and content of the rows.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>

#include "Theme/ClampedText.h"
#include "Data/DataTab.h"
#include "Data/SourceRow.h"
#include "TestApp.h"
#include "model/AppModelTesting.h"
#include "support/TempWarehouse.h"

using korvani::theme::ClampedText;
using korvani::data::DataTab;

namespace {

namespace fs = std::filesystem;
using qelt::AppModel;
using qelt::AppModelTesting;
using qelt::DataSourceKind;
using qelt::SourceStatus;
using K = qelt::DataSourceKind;
using S = qelt::SyncSourceState;

// Leaves the last sync at its default, which is why the summaries below read "Not synced yet" even
// for ready sources with records.
SourceStatus row(K kind, S state, std::int64_t rows = 0) {
    SourceStatus s = SourceStatus::defaultRow(kind);
    s.state = state;
    s.rowCount = rows;
    return s;
}

// Holds one tab on one model in a temporary directory of its own. The tests change the model
// through its store or AppModelTesting and read the result back from the widgets by object name,
// without waiting in between.
struct DataFixture {
    DataFixture() {
        korvani::test::app();
        model = std::make_unique<AppModel>(AppModelTesting::inertDependencies(dir));
        tab = std::make_unique<DataTab>(*model);
        // The lambda captures this, so the connection must not outlive the fixture. It ends with
        // the tab, which the destructor resets first.
        QObject::connect(tab.get(), &DataTab::openSettingsRequested, [this] { ++settingsOpened; });
        tab->resize(760, 1000);
        // isVisible() is false for every child of a window that is not shown, so without this the
        // visibility checks would mean nothing.
        tab->show();
    }
    // The tab was built on a reference to the model, so it goes first. The directory is removed
    // last, once the model that was given it is gone.
    ~DataFixture() {
        tab.reset();
        model.reset();
        fs::remove_all(dir);
    }
    // Returns null when no child has that name and type. text() uses the result unchecked, so it
    // needs an existing label, while visible() turns null into false.
    template <typename T>
    T* find(const char* name) const {
        return tab->findChild<T*>(QString::fromUtf8(name));
    }
    QString text(const char* name) const { return find<QLabel>(name)->text(); }
    // False means hidden or not there at all. A misspelt name would therefore satisfy
    // EXPECT_FALSE, so a name checked that way should also be seen as true somewhere.
    bool visible(const char* name) const {
        auto* w = find<QWidget>(name);
        return w && w->isVisible();
    }
    // The rows from top to bottom.
    std::vector<std::string> rowOrder() const {
        std::vector<std::string> order;
        // Reads the layout because its item order is the order on screen. The order of child
        // objects need not follow when rows are moved.
        QLayout* layout = find<QWidget>("rowsCard")->layout();
        for (int i = 0; i < layout->count(); ++i) {
            // Dividers fail the cast, and a spacer item has a null widget, which also casts to
            // null, so both are skipped.
            if (auto* r = qobject_cast<korvani::data::SourceRow*>(layout->itemAt(i)->widget())) {
                order.emplace_back(qelt::rawValue(r->status().source));
            }
        }
        return order;
    }
    // The object name ends in the kind's raw value, for example "sourceRow_finance_reports".
    korvani::data::SourceRow* sourceRow(K kind) const {
        return tab->findChild<korvani::data::SourceRow*>(QStringLiteral("sourceRow_") + QString::fromUtf8(qelt::rawValue(kind)));
    }

    fs::path dir = qelt::makeUniqueTempDir("korvani-data");
    std::unique_ptr<AppModel> model;
    std::unique_ptr<DataTab> tab;
    int settingsOpened = 0;
};

// Walks one tab through no apps, one app, a running sync and three apps. Each stage starts from
// what the previous one left, so the order of the blocks matters.
TEST(DataTab, EmptyStatesAndTheSyncAllButton) {
    DataFixture f;
    EXPECT_FALSE(f.visible("appHeader"));
    EXPECT_FALSE(f.visible("insightsStrip"));
    EXPECT_EQ(f.text("sectionTitle"), u"Data sources");
    ASSERT_TRUE(f.visible("emptyState"));
    EXPECT_FALSE(f.visible("rowsCard"));
    EXPECT_EQ(f.text("emptyTitle"), u"No tracked apps");
    EXPECT_EQ(f.text("emptyText"), u"Add an app so Korvani knows which data to download.");
    // This pointer and emptyButton below are kept for the whole test, so the tab has to update
    // these buttons in place and not replace them.
    auto* sync = f.find<QPushButton>("syncAllButton");
    EXPECT_FALSE(sync->isEnabled());
    EXPECT_EQ(sync->toolTip(), u"Add a tracked app in Settings before syncing.");
    auto* emptyButton = f.find<QPushButton>("emptyButton");
    EXPECT_EQ(emptyButton->text(), u"Manage tracked apps…");
    // Without tracked apps the click asks for the settings. The counter is read straight after, as
    // the signal arrives within the click.
    emptyButton->click();
    EXPECT_EQ(f.settingsOpened, 1);

    const qelt::QeltAppSummary alpha{"1", "Alpha", "com.example.alpha", std::nullopt};
    // Tracks the app without selecting it. The empty state changes with the tracked apps, while
    // the header waits for the selection further down.
    AppModelTesting::setTrackedApps(*f.model, {alpha});
    EXPECT_EQ(f.text("emptyTitle"), u"Nothing downloaded yet");
    EXPECT_EQ(emptyButton->text(), u"Sync now");
    EXPECT_TRUE(sync->isEnabled());
    EXPECT_EQ(sync->text(), u"Sync now");
    EXPECT_EQ(sync->toolTip(), QString());
    EXPECT_FALSE(f.visible("syncSpinner"));
    EXPECT_EQ(f.text("syncSummary"), u"Not synced yet");

    // The header follows the selection.
    AppModelTesting::setSelectedApp(*f.model, alpha);
    ASSERT_TRUE(f.visible("appHeader"));
    EXPECT_EQ(f.text("appName"), u"Alpha");
    EXPECT_EQ(f.text("appBundleId"), u"com.example.alpha");
    AppModelTesting::setSelectedApp(*f.model, std::nullopt);
    EXPECT_FALSE(f.visible("appHeader"));

    // A sync-all run replaces the empty state with the rows.
    f.model->statusStore().setIsAnySyncing(true);
    // No status was stored, so the run flag alone brings the rows out.
    EXPECT_FALSE(f.visible("emptyState"));
    EXPECT_TRUE(f.visible("rowsCard"));
    EXPECT_TRUE(f.visible("syncSpinner"));
    EXPECT_FALSE(sync->isEnabled());
    EXPECT_EQ(sync->text(), u"Syncing…");
    EXPECT_EQ(f.text("syncSummary"), u"Syncing…");
    f.model->statusStore().setGlobalMessage("Syncing Alpha (1/1)…");
    EXPECT_EQ(f.text("syncSummary"), u"Syncing Alpha (1/1)…");
    // Both the message and the flag are cleared, which puts the store back to its start, and the
    // empty state must return.
    f.model->statusStore().setGlobalMessage(std::nullopt);
    f.model->statusStore().setIsAnySyncing(false);
    EXPECT_TRUE(f.visible("emptyState"));

    // Three apps: the titles count them.
    AppModelTesting::setTrackedApps(*f.model, {alpha, {"2", "Beta", "b", std::nullopt}, {"3", "Gamma", "c", std::nullopt}});
    EXPECT_EQ(sync->text(), u"Sync all 3 apps");
    EXPECT_EQ(emptyButton->text(), u"Sync all 3 apps");
}

TEST(DataTab, RowsSortByUrgencyAndKeepTheirIdentity) {
    DataFixture f;
    AppModelTesting::setTrackedApps(*f.model, {{"1", "Alpha", "a", std::nullopt}});
    auto& store = f.model->statusStore();
    // Ten records per source take the tab out of the empty state, and equal states make the first
    // order the plain source order.
    for (const K k : qelt::kAllDataSourceKinds) store.update(row(k, S::ok, 10));
    ASSERT_TRUE(f.visible("rowsCard"));
    EXPECT_EQ(f.rowOrder(), (std::vector<std::string>{"reviews", "subscription_events", "analytics", "sales_reports",
                                                      "iap_catalog", "finance_reports"}));
    // Dividers stand between rows, so 6 rows have 5. The same check after the reorder catches
    // dividers that pile up or get lost.
    EXPECT_EQ(f.tab->findChildren<QWidget*>(QStringLiteral("rowDivider")).size(), 5);
    // Kept from before the reorder, to be compared by address afterwards.
    korvani::data::SourceRow* finance = f.sourceRow(K::financeReports);

    SourceStatus failed = row(K::financeReports, S::error);
    failed.error = "HTTP 403";
    // The row has both an error and a hint. The message shown below is the hint, so it takes the
    // place of "HTTP 403".
    failed.fixHint = "Check the vendor number in Settings.";
    store.update(failed);
    store.update(row(K::analytics, S::waitingOnApple));
    store.update(row(K::iapCatalog, S::syncing, 3));
    EXPECT_EQ(f.rowOrder(), (std::vector<std::string>{"finance_reports", "analytics", "iap_catalog", "reviews",
                                                      "subscription_events", "sales_reports"}));
    EXPECT_EQ(f.sourceRow(K::financeReports), finance);  // the same row, moved
    EXPECT_EQ(f.tab->findChildren<QWidget*>(QStringLiteral("rowDivider")).size(), 5);
    EXPECT_EQ(f.text("syncSummary"), u"Syncing…");  // a source syncing counts as a run

    // The failed row's content.
    EXPECT_EQ(finance->findChild<QLabel*>(QStringLiteral("stateBadge"))->text(), u"Error");
    EXPECT_FALSE(finance->findChild<QLabel*>(QStringLiteral("recordCount"))->isVisible());
    auto* message = finance->findChild<korvani::theme::ClampedText*>(QStringLiteral("rowMessage"));
    EXPECT_TRUE(message->isVisible());
    EXPECT_EQ(message->text(), u"Check the vendor number in Settings.");
    auto* retry = finance->findChild<QPushButton*>(QStringLiteral("rowSyncButton"));
    EXPECT_EQ(retry->text(), u"Retry");
    EXPECT_TRUE(retry->isEnabled());

    // The syncing row: its count, a disabled button, the busy bar.
    korvani::data::SourceRow* iap = f.sourceRow(K::iapCatalog);
    EXPECT_EQ(iap->findChild<QLabel*>(QStringLiteral("recordCount"))->text(), u"3");
    EXPECT_FALSE(iap->findChild<QPushButton*>(QStringLiteral("rowSyncButton"))->isEnabled());
    EXPECT_TRUE(iap->findChild<QProgressBar*>(QStringLiteral("rowProgress"))->isVisible());
    EXPECT_EQ(iap->findChild<korvani::theme::ClampedText*>(QStringLiteral("rowProgressText"))->text(), u"Syncing…");
    // With this source ready again nothing is syncing, so the summary goes from "Syncing…" to
    // counting problems.
    store.update(row(K::iapCatalog, S::ok, 3));
    EXPECT_EQ(f.text("syncSummary"), u"Not synced yet · 2 need attention")
        << "problems but no sync time: the error and the wait on Apple";
    // It falls back to its source position. Finance reports would come after it, but as an error
    // they stand at the top, so this row is last.
    EXPECT_EQ(f.rowOrder().back(), "iap_catalog");

    // A ready row with many records.
    SourceStatus big = row(K::reviews, S::ok, 12345);
    // Both ends count as covered days: March 1 to March 31 is 31 - 1 + 1 = 31. There is no last
    // sync, so the footer ends there.
    big.coverageFrom = "2024-03-01";
    big.coverageTo = "2024-03-31";
    store.update(big);
    korvani::data::SourceRow* reviews = f.sourceRow(K::reviews);
    auto* count = reviews->findChild<QLabel*>(QStringLiteral("recordCount"));
    EXPECT_EQ(count->text(), u"12,345");
    EXPECT_EQ(count->toolTip(), u"12,345 records");
    EXPECT_FALSE(reviews->findChild<QLabel*>(QStringLiteral("stateBadge"))->isVisible());
    EXPECT_EQ(reviews->findChild<QLabel*>(QStringLiteral("rowFooter"))->text(), u"Mar 1, 2024 → Mar 31, 2024 · 31 days");

    // Insights only with an available figure.
    qelt::OutcomesSnapshot outcomes{qelt::OutcomesSnapshot::Metric::unavailable(),
                                    qelt::OutcomesSnapshot::Metric::unavailable(),
                                    qelt::OutcomesSnapshot::Metric::unavailable(),
                                    qelt::OutcomesSnapshot::Metric::unavailable()};
    AppModelTesting::setOutcomes(*f.model, outcomes);
    EXPECT_FALSE(f.visible("insightsStrip"));
    // The other three figures stay unavailable, and this one brings the strip out.
    outcomes.downloads = {"1,204", "+12 vs prior", std::nullopt, true};
    AppModelTesting::setOutcomes(*f.model, outcomes);
    EXPECT_TRUE(f.visible("insightsStrip"));
}

}  // namespace

namespace {

TEST(ClampedText, LongMessagesStopAtTheirLineLimit) {
    korvani::test::app();
    korvani::theme::ClampedText text(3);
    text.resize(200, 100);
    text.setText(QStringLiteral("short"));
    // A text that fits comes back as one unchanged line and needs no tooltip.
    EXPECT_EQ(text.shownLines(200), QStringList{QStringLiteral("short")});
    EXPECT_TRUE(text.toolTip().isEmpty());

    // Six repeats are far more than three lines of 200 pixels can hold. Trimming drops the space
    // after the last repeat.
    const QString longText = QStringLiteral("Apple answered with an error that goes on and on ").repeated(6).trimmed();
    text.setText(longText);
    const QStringList lines = text.shownLines(200);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines.back().endsWith(QChar(0x2026))) << lines.back().toStdString();
    // Clamping affects the lines shown and not the stored text: text() and the tooltip keep the
    // whole message.
    EXPECT_EQ(text.text(), longText);
    EXPECT_EQ(text.toolTip(), longText);
    // The height asked for is that of the three lines shown, so a long message cannot stretch its
    // row.
    EXPECT_EQ(text.heightForWidth(200), 3 * text.fontMetrics().lineSpacing());
    // The new limit applies to the text already set, without another setText().
    text.setMaxLines(1);
    EXPECT_EQ(text.shownLines(200).size(), 1);
}

}  // namespace
