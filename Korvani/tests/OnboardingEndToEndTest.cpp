// The real wizard end to end: typed fields, the key file dropped, the checks
// run against the fake App Store Connect server with a generated key, apps
// chosen and the finish handed to a real app model in the real main window;
// the window then shows the dashboard and the first sync fills the warehouse.

#include <gtest/gtest.h>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>

#include <fstream>

#include "App/MainWindow.h"
#include "App/RootView.h"
#include "Dashboard/MainDashboardView.h"
#include "Onboarding/OnboardingFlowView.h"
#include "Onboarding/OnboardingMotion.h"
#include "OnboardingTestSupport.h"
#include "model/AppModel.h"
#include "model/AppModelTesting.h"
#include "warehouse/Warehouse.h"
#include "support/FakeAppStoreConnect.h"
#include "support/ReviewsFixtures.h"
#include "support/TestKeys.h"

namespace onboarding = korvani::onboarding;
using namespace onboarding::test;
using onboarding::OnboardingFlowView;
using qelt::AppModel;
using qelt::AppModelTesting;
using qelt::DataSourceKind;
using qelt::test::FakeAppStoreConnect;
using qelt::test::FakeRequest;
using qelt::test::FakeResponse;
using qelt::test::TestKeys;

namespace {

void dropFile(QWidget* target, const QString& path) {
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent event(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &event);
}

}  // namespace

class OnboardingEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ensureApplication();
        onboarding::setAnimationsEnabled(false);
        ASSERT_TRUE(dir.isValid());
        nlohmann::json apps = nlohmann::json::array();
        for (const auto& [id, name] :
             std::vector<std::pair<std::string, std::string>>{{"9002", "Wander"}, {"9001", "Atlas"}}) {
            apps.push_back({{"type", "apps"}, {"id", id},
                            {"attributes", {{"name", name}, {"bundleId", "com.example." + name}, {"sku", name}}}});
        }
        fake.route("GET", "/v1/apps", [apps](const FakeRequest&) { return FakeResponse::page(apps); });
        fake.routePrefix("GET", "/v1/apps/9002/customerReviews",
                         [](const FakeRequest&) { return FakeResponse::page(qelt::test::reviewResources(3, "w")); });
        fake.route("GET", "/v1/salesReports", [](const FakeRequest&) { return FakeResponse::appleError(404); });
        auto deps = AppModelTesting::inertDependencies(dir.path().toStdString());
        deps.clientOptions = fake.clientOptions();
        model = std::make_unique<AppModel>(std::move(deps));
    }

    // Opens the real window (its root shows the wizard while onboarding is
    // not done) and walks the wizard to the Apps step as a user would.
    void openAndWalkToApps() {
        window = std::make_unique<korvani::MainWindow>(*model);  // the wizard asks the model's fake server
        window->resize(1100, 820);
        window->show();
        settle();
        root = window->rootView();
        ASSERT_EQ(root->choice(), korvani::RootChoice::onboarding);
        view = qobject_cast<OnboardingFlowView*>(root->current());
        ASSERT_NE(view, nullptr);
        OnboardingFlowView& wizard = *view;

        primary = child<QPushButton>(wizard, "primaryButton");
        click(primary);
        typeText(child<QLineEdit>(wizard, "keyIDField"), u8(TestKeys::kKeyID));
        typeText(child<QLineEdit>(wizard, "issuerIDField"), u8(TestKeys::kIssuerID));
        const QString keyPath = dir.filePath(QStringLiteral("AuthKey_TESTKEY123.p8"));
        std::ofstream(keyPath.toStdString()) << TestKeys::p256PrivateKeyPEM();
        dropFile(child(wizard, "pemDropView"), keyPath);
        ASSERT_TRUE(waitUntil([&] { return primary->isEnabled(); }));
        screenshot(wizard, QStringLiteral("onboarding-e2e-2-credentials"));
        click(primary);
        typeText(child<QLineEdit>(wizard, "vendorNumberField"), u8(TestKeys::kVendorNumber));
        click(primary);
        ASSERT_TRUE(waitUntil([&] { return !wizard.state().isWorking; }));
        settle();
        screenshot(wizard, QStringLiteral("onboarding-e2e-4-verify"));
        const auto& rows = wizard.state().capabilityResults;
        ASSERT_EQ(rows.size(), 4u);
        EXPECT_TRUE(rows[0].ok) << rows[0].detail.toStdString();
        EXPECT_TRUE(rows[1].ok) << rows[1].detail.toStdString();
        EXPECT_FALSE(rows[2].ok) << "no sales report for that day";
        EXPECT_TRUE(shown(child(wizard, "roleCallout")));

        EXPECT_FALSE(model->credentialsPresent()) << "nothing is stored before the finish";
        click(primary);
        ASSERT_EQ(wizard.state().step, onboarding::Apps);
        screenshot(wizard, QStringLiteral("onboarding-e2e-5-apps"));
    }

    QTemporaryDir dir;
    FakeAppStoreConnect fake;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<korvani::MainWindow> window;
    korvani::RootView* root = nullptr;
    QPointer<OnboardingFlowView> view;
    QPushButton* primary = nullptr;
};

TEST_F(OnboardingEndToEnd, WizardToFirstSyncAgainstTheFakeServer) {
    AppModelTesting::openWarehouse(*model);
    ASSERT_NO_FATAL_FAILURE(openAndWalkToApps());
    AppModel& model = *this->model;
    click(primary);

    // The finish flips the root to a fresh dashboard; the wizard goes.
    ASSERT_EQ(root->choice(), korvani::RootChoice::dashboard);
    ASSERT_TRUE(waitUntil([&] { return view.isNull(); }));
    auto* dashboard = qobject_cast<MainDashboardView*>(root->current());
    ASSERT_NE(dashboard, nullptr);

    EXPECT_TRUE(model.hasCompletedOnboarding());
    EXPECT_TRUE(model.credentialsPresent());
    ASSERT_EQ(model.trackedApps().size(), 2u);
    EXPECT_EQ(model.trackedApps()[0].id, "9002") << "listing order, the first selected";
    ASSERT_TRUE(model.selectedApp());
    EXPECT_EQ(model.selectedApp()->id, "9002");

    // The first sync, started by the finish, stores the listed app's reviews.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto& statuses = model.statusStore().statuses();
            const auto it = statuses.find(DataSourceKind::reviews);
            return it != statuses.end() && it->second.rowCount >= 3;
        },
        60000));
    EXPECT_TRUE(model.warehouse()->reviewExists("w-1"));
    screenshot(*window, QStringLiteral("onboarding-e2e-6-dashboard"));
}

TEST_F(OnboardingEndToEnd, AFailedFinishStaysOnAppsWithTheModelsError) {
    // No warehouse could be opened: the model refuses the finish.
    ASSERT_NO_FATAL_FAILURE(openAndWalkToApps());
    click(primary);
    ASSERT_FALSE(view.isNull());
    EXPECT_EQ(root->choice(), korvani::RootChoice::onboarding);
    EXPECT_EQ(view->state().step, onboarding::Apps);
    EXPECT_EQ(textOf(*view, "errorMessage"), QStringLiteral("Warehouse not ready"));
    EXPECT_TRUE(primary->isEnabled()) << "the finish can be tried again";
    EXPECT_FALSE(model->hasCompletedOnboarding());
}
