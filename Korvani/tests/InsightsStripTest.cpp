// The insights strip offscreen: period chips call the model, the cards show
// the snapshot with coloured changes; and the strip and the Overview in real
// windows on the real model over a temporary warehouse holding fixture rows,
// the figures shown checked against the outcome query's own result, with
// screenshots saved to the build folder.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include "Dashboard/MainDashboardView.h"
#include "Insights/InsightsStrip.h"
#include "Overview/OverviewTab.h"
#include "Shared/Qs.h"
#include "TestApp.h"
#include "Theme/AppTheme.h"
#include "Theme/Palette.h"
#include "Theme/WidgetColors.h"
#include "model/AppModelTesting.h"
#include "support/ScopedEnv.h"
#include "warehouse/Warehouse.h"

using korvani::dashboard::MainDashboardView;
using korvani::shared::qs;

namespace {

using korvani::insights::InsightsStrip;
using korvani::overview::OverviewTab;
using korvani::test::waitUntil;
using qelt::AppModelTesting;
using qelt::OutcomesSnapshot;
using Metric = OutcomesSnapshot::Metric;

// Tests the strip from two sides: against snapshots injected into an inert model, and against a
// warehouse filled with known rows, where the shown figures must equal a direct run of the outcome
// query. Labels repeat their object names from card to card, so cardLabel finds the card first and
// then the label inside it, giving null if the card is missing. The window test depends on its
// order: environment and settings paths, model, warehouse, rows, app selection, and only then the
// widgets.
QLabel* cardLabel(QWidget* root, const char* card, const char* label) {
    QWidget* c = root->findChild<QWidget*>(QLatin1String(card));
    return c ? c->findChild<QLabel*>(QLatin1String(label)) : nullptr;
}

// Gives each test its own model over its own temporary folder. The folder is declared before the
// model, so the model is destroyed while the folder still exists. A strip made inside a test
// refers to the model and goes away before the fixture does.
class InsightsStripTest : public ::testing::Test {
protected:
    void SetUp() override {
        korvani::test::app();
        ASSERT_TRUE(dir.isValid());
        model = std::make_unique<qelt::AppModel>(AppModelTesting::inertDependencies(dir.path().toStdString()));
    }
    QTemporaryDir dir;
    std::unique_ptr<qelt::AppModel> model;
};

TEST_F(InsightsStripTest, ChipsCallSetInsightsPeriod) {
    InsightsStrip strip(*model);
    EXPECT_EQ(strip.findChild<QLabel*>(QStringLiteral("insightsSubtitle"))->text(),
              QStringLiteral("Last 30 days vs prior period"));
    EXPECT_TRUE(strip.findChild<QPushButton*>(QStringLiteral("periodChip30"))->property("selected").toBool());
    auto* chip = strip.findChild<QPushButton*>(QStringLiteral("periodChip90"));
    EXPECT_EQ(chip->text(), QStringLiteral("90d"));
    EXPECT_EQ(chip->toolTip(), QStringLiteral("Show last 90 days"));
    // The click has to travel through the model and back: the model's period changes to 90, and
    // the strip then updates its subtitle and moves the selected mark from chip 30 to chip 90.
    chip->click();
    EXPECT_EQ(model->insightsPeriodDays(), 90);
    EXPECT_EQ(strip.findChild<QLabel*>(QStringLiteral("insightsSubtitle"))->text(),
              QStringLiteral("Last 90 days vs prior period"));
    EXPECT_TRUE(chip->property("selected").toBool());
    EXPECT_FALSE(strip.findChild<QPushButton*>(QStringLiteral("periodChip30"))->property("selected").toBool());
    // The selected chip calls too; the model ignores the unchanged period.
    chip->click();
    EXPECT_EQ(model->insightsPeriodDays(), 90);
}

TEST_F(InsightsStripTest, CardsShowFiguresChangesAndPlaceholders) {
    InsightsStrip strip(*model);
    // No snapshot has been set yet, so the cards show the dash and the general reason.
    EXPECT_EQ(cardLabel(&strip, "downloadsCard", "metricPlaceholder")->text(), QString::fromUtf16(u"\u2014"));
    EXPECT_EQ(cardLabel(&strip, "downloadsCard", "metricReason")->text(), QStringLiteral("Not ready yet"));
    // The card shows its title in capitals, while titledMetrics supplies it as "Active subs".
    EXPECT_EQ(cardLabel(&strip, "activeSubscribersCard", "metricTitle")->text(), QStringLiteral("ACTIVE SUBS"));

    OutcomesSnapshot s;
    s.downloads = Metric{"12,480", "+1,204 vs prior", "Last 30 days", true};
    s.averageRating = Metric{"4.6", "-0.2 vs prior", std::nullopt, true};
    s.conversionRate = Metric{"3.1%", "0.0 pp vs prior", std::nullopt, true};
    s.activeSubscribers = Metric{"\u2014", std::nullopt,
                                 std::string(qelt::OutcomesSnapshotQuery::kPreparingFootnote), false};
    // Set after the strip was built, so the checks below also show that an existing strip follows
    // the model without being made again.
    AppModelTesting::setOutcomes(*model, s);
    struct Case {
        const char* card;
        const char* value;
        QColor color;
    };
    // One case for each tone: "+1,204" is a rise, "-0.2" a fall, and "0.0 pp" starts with a digit
    // and stays neutral.
    const Case cases[] = {
        {"downloadsCard", "12,480", korvani::theme::palette::success()},
        {"averageRatingCard", "4.6", korvani::theme::palette::danger()},
        {"conversionRateCard", "3.1%", korvani::theme::palette::textSecondary()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        EXPECT_EQ(cardLabel(&strip, c.card, "metricValue")->text(), QString::fromUtf8(c.value));
        EXPECT_EQ(korvani::theme::textColor(cardLabel(&strip, c.card, "metricDelta")), c.color);
        // isHidden reads the label's own flag, so it works although the strip was never shown;
        // isVisible would be false for every label here.
        EXPECT_TRUE(cardLabel(&strip, c.card, "metricPlaceholder")->isHidden());
    }
    EXPECT_EQ(cardLabel(&strip, "downloadsCard", "metricFootnote")->text(), QStringLiteral("Last 30 days"));
    EXPECT_TRUE(cardLabel(&strip, "averageRatingCard", "metricFootnote")->isHidden());
    EXPECT_FALSE(cardLabel(&strip, "activeSubscribersCard", "metricReason")->isHidden());
    EXPECT_EQ(cardLabel(&strip, "activeSubscribersCard", "metricReason")->text(),
              QString::fromUtf16(u"Preparing \u2014 Apple usually delivers within 24\u201348h"));
}

// A warehouse with a month of downloads, ratings and subscribers for one app.
void seedFixture(qelt::Warehouse& w, const std::string& appId) {
    // Day 1 is 2026-10-18 and day 60 is 2026-12-16, the date the test's clock is fixed at. Sixty
    // days leave data for a 30-day period and for the 30 days before it.
    for (int day = 1; day <= 60; ++day) {
        const QString date = QDate(2026, 10, 17).addDays(day).toString(Qt::ISODate);
        // Units rise by one a day, from 41 to 100, so the later 30 days outsell the earlier ones
        // and the change is not zero.
        w.upsertSalesMetric(appId, date.toStdString(), "ZETA", "1", "US", 40 + day, 0.0, 0.0, "USD", appId,
                            "Zeta Notes");
        w.upsertSalesMetric(appId, date.toStdString(), "ZETA", "1F", "GB", 7, 0.0, 0.0, "GBP", appId, "Zeta Notes");
        w.upsertSubscriberSnapshot(appId, date.toStdString(), "Zeta Pro", 300 + day * 2);
        // Every third day gets a review, 20 in all, with ratings cycling through 4, 2, 5, 3, 1.
        // The day in the id keeps each review a separate row.
        if (day % 3 == 0) {
            w.upsertReview("r" + std::to_string(day), appId, 1 + day % 5, std::string("Title"), std::string("Body"),
                           std::string("USA"), std::string("nick"), date.toStdString() + "T10:00:00Z");
        }
    }
}

TEST(OverviewWindows, FiguresShownMatchTheOutcomeQueryAndScreenshotsAreSaved) {
    korvani::theme::applyAppTheme(korvani::test::app());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Agent detection reads this folder only.
    qelt::test::ScopedEnv home("HOME", dir.path().toStdString());
    qelt::test::ScopedEnv config("XDG_CONFIG_HOME", (dir.path() + QStringLiteral("/config")).toStdString());
    // Set before the model and windows exist, because QSettings objects created earlier would keep
    // their old path.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());

    auto deps = AppModelTesting::inertDependencies(dir.path().toStdString());
    // A fixed date keeps the reporting period on the seeded days, whatever day the test runs.
    deps.clock = std::make_shared<qelt::FixedClock>(qelt::Clock::TimePoint(std::chrono::sys_days(
        std::chrono::year_month_day(std::chrono::year(2026), std::chrono::month(12), std::chrono::day(16)))));
    qelt::AppModel model(std::move(deps));
    // Marks the first steps as done, so that the window opens on the regular Overview; the end of
    // the test turns this off again.
    model.setUserFlag(qelt::UserFlag::completedGettingStarted, true);
    AppModelTesting::openWarehouse(model);
    // The warehouse is dereferenced just below, so a failed opening must end the test here.
    ASSERT_NE(model.warehouse(), nullptr);
    const qelt::QeltAppSummary app{"6440000001", "Zeta Notes", "com.example.zeta", std::nullopt};
    seedFixture(*model.warehouse(), app.id);
    model.saveTrackedApps({app});
    model.selectApp(app);
    for (const auto kind : {qelt::DataSourceKind::salesReports, qelt::DataSourceKind::reviews,
                            qelt::DataSourceKind::subscriptionEvents}) {
        qelt::SourceStatus s = qelt::SourceStatus::defaultRow(kind);
        // Three sources are reported as synced with rows, which the "Data ready" headline further
        // down is checked against.
        s.state = qelt::SyncSourceState::ok;
        s.rowCount = 60;
        s.lastSync = QDateTime::currentDateTimeUtc().addSecs(-600).toString(Qt::ISODate).toStdString();
        model.statusStore().update(s);
    }
    // The outcomes are not taken as ready when selectApp returns; the test waits until the model
    // has published them.
    ASSERT_TRUE(waitUntil([&] { return model.outcomes().has_value(); }));
    const OutcomesSnapshot expected = qelt::OutcomesSnapshotQuery::run(*model.warehouse(), app.id, 30);
    ASSERT_EQ(*model.outcomes(), expected);
    // Guards the comparison itself: if no figure were available, the cards would match on
    // placeholders alone.
    ASSERT_TRUE(expected.downloads.available);

    const QString shots = QStringLiteral(KORVANI_SCREENSHOT_DIR);
    // QPixmap::save does not create folders, so the target must exist before the first screenshot.
    QDir().mkpath(shots);

    InsightsStrip strip(model);
    strip.resize(900, strip.sizeHint().height());
    strip.show();
    const std::pair<const char*, const Metric*> figures[] = {
        {"downloadsCard", &expected.downloads},
        {"averageRatingCard", &expected.averageRating},
        {"conversionRateCard", &expected.conversionRate},
        {"activeSubscribersCard", &expected.activeSubscribers},
    };
    for (const auto& [card, metric] : figures) {
        SCOPED_TRACE(card);
        // An unavailable figure shows its label in the placeholder, an available one in the value
        // label. The choice follows the query's result, so the loop holds for either.
        const char* label = metric->available ? "metricValue" : "metricPlaceholder";
        EXPECT_EQ(cardLabel(&strip, card, label)->text(), qs(metric->valueLabel));
        if (metric->deltaLabel) {
            EXPECT_EQ(cardLabel(&strip, card, "metricDelta")->text(), qs(*metric->deltaLabel));
        }
    }
    EXPECT_TRUE(strip.grab().save(shots + QStringLiteral("/insights-strip.png")));

    MainDashboardView window(model);
    window.resize(1280, 900);
    window.show();
    ASSERT_TRUE(waitUntil([&] { return window.findChild<OverviewTab*>() != nullptr; }));
    auto* overview = window.findChild<OverviewTab*>();
    // Detection must be finished before the agent statuses are read or the window is grabbed.
    ASSERT_TRUE(waitUntil([&] { return !overview->isDetecting(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(overview->findChild<QLabel*>(QStringLiteral("syncHeadline"))->text(), QStringLiteral("Data ready"));
    // HOME points at the temporary folder, so a Cursor setup on the machine running the test
    // cannot affect this result.
    EXPECT_EQ(overview->agentStatuses().cursor, korvani::agentconfig::AgentConfigStatus::notDetected);
    EXPECT_TRUE(window.grab().save(shots + QStringLiteral("/overview.png")));

    // A first visit: the checklist in place of the server and clients cards.
    model.setUserFlag(qelt::UserFlag::completedGettingStarted, false);
    window.setTab(korvani::dashboard::DashboardTab::overview);
    // Fetched anew from the window after setTab; the pointer taken earlier belongs to the previous
    // visit and should not be used from here on.
    auto* firstVisit = qobject_cast<OverviewTab*>(window.detailView());
    ASSERT_NE(firstVisit, nullptr);
    ASSERT_TRUE(waitUntil([&] { return !firstVisit->isDetecting(); }));
    // Widgets passed to deleteLater wait for an event loop, and processEvents alone may leave them
    // alive. Delivering those deletions now keeps an old tab out of the screenshot.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_TRUE(firstVisit->showsGettingStarted());
    EXPECT_TRUE(window.grab().save(shots + QStringLiteral("/overview-getting-started.png")));
}

}  // namespace
