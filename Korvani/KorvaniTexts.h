#pragma once
// Every fixed user-visible text of the desktop app, in one UTF-8 file so the
// wording (and its Unicode punctuation) is reviewed in one place.

namespace texts {

namespace onboarding {
// Frame
inline constexpr const char* stepWelcome = "Welcome";
inline constexpr const char* stepCredentials = "Credentials";
inline constexpr const char* stepVendor = "Vendor";
inline constexpr const char* stepVerify = "Verify";
inline constexpr const char* stepApps = "Apps";
inline constexpr const char* stepCounter = "STEP %1 OF %2";
inline constexpr const char* back = "Back";
inline constexpr const char* getStarted = "Get started";
inline constexpr const char* continueTitle = "Continue";
inline constexpr const char* checking = "Checking\u2026";
inline constexpr const char* runChecks = "Run checks";
inline constexpr const char* saving = "Saving\u2026";
inline constexpr const char* finishAndSync = "Finish & sync";

// Welcome
inline constexpr const char* headlineLead = "App Store";
inline constexpr const char* headlineTrail = "data analysis automated by AI Agents";
inline constexpr const char* showcaseCaption = "Ask questions directly to your AI agents!";
inline constexpr const char* privacyNote =
    "API credentials stay in the system keyring. Synced data never leaves this computer.";
inline constexpr const char* previewAccessibleName = "App Store Connect analytics dashboard";

// Credentials
inline constexpr const char* credentialsTitle = "One-time setup. Connect your App Store Connect account.";
inline constexpr const char* credentialsSubtitle =
    "Create a Team API key, then drop the .p8 here. Credentials stay in the system keyring.";
inline constexpr const char* howToGetKey = "How to get the key";
inline constexpr const char* guideStep1 =
    "In App Store Connect, open Users and Access \u2192 Integrations \u2192 App Store Connect API.";
inline constexpr const char* guideStep2 =
    "Click the Team Keys tab. If no key exists, click Generate API Key (or the + button).";
inline constexpr const char* guideStep3 = "Under Access, select Admin. Give it a name (e.g. \u201CKorvani\u201D).";
inline constexpr const char* guideStep4 =
    "Click Generate, then immediately Download API Key (.p8). Apple shows the download link only once.";
inline constexpr const char* guideStep5 = "Copy the Key ID and Issuer ID from the same row.";
inline constexpr const char* openAppStoreConnect = "Open App Store Connect";
inline constexpr const char* enterDetails = "Enter your details";
inline constexpr const char* keyIDLabel = "Key ID";
inline constexpr const char* keyIDPlaceholder = "XXXXXXXXXX";
inline constexpr const char* issuerIDLabel = "Issuer ID";
inline constexpr const char* issuerIDPlaceholder = "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
inline constexpr const char* privateKeyLabel = "Private key (.p8)";
inline constexpr const char* pemValid = "PEM looks valid";
inline constexpr const char* pemInvalid = "Invalid PEM";
inline constexpr const char* dropEmpty = "Drop AuthKey_XXXXX.p8 here";
inline constexpr const char* dropLoaded = "Key loaded \u2014 drop again to replace";

// Vendor
inline constexpr const char* vendorTitle = "Vendor Number";
inline constexpr const char* vendorSubtitle =
    "Required for sales and subscription reports. Find it under Payments and Financial Reports in App Store "
    "Connect.";
inline constexpr const char* vendorLabel = "Vendor Number";
inline constexpr const char* vendorPlaceholder = "e.g. 89123456";
inline constexpr const char* openPayments = "Open Payments and Financial Reports";

// Verify
inline constexpr const char* verifyTitle = "Verify access";
inline constexpr const char* verifySubtitle = "We'll call Apple with your key and show exactly what works.";
inline constexpr const char* verifyEmpty = "Click \u201CRun checks\u201D to continue.";
inline constexpr const char* checkListApps = "List apps";
inline constexpr const char* checkReviews = "Reviews";
inline constexpr const char* checkSales = "Sales reports";
inline constexpr const char* checkAnalytics = "Analytics";
inline constexpr const char* credentialsRejected =
    "Credentials rejected. Check Issuer ID, Key ID, and .p8 match \u2014 and that Access is Admin.";
inline constexpr const char* fixCredentials = "Fix credentials, then Run checks.";
inline constexpr const char* foundApps = "Found %1 app(s).";
inline constexpr const char* reviewsOk = "Can read customer reviews.";
inline constexpr const char* salesOk = "Sales download works.";
inline constexpr const char* analyticsOk = "Can list analytics report requests.";
inline constexpr const char* forbiddenAnalytics =
    "Forbidden \u2014 this usually means the key\u2019s Access is Developer or App Manager, not Admin. Generate "
    "a new Admin Team key and replace the Key ID and .p8.";
inline constexpr const char* forbiddenSales =
    "Forbidden \u2014 sales and finance reports need Admin (or Finance / Sales and Reports). Developer and App "
    "Manager keys are not enough. Use an Admin Team key.";
inline constexpr const char* recheck401 =
    "Re-check Issuer ID, Key ID, and .p8 from the same Team key row. Confirm Access is Admin \u2014 not "
    "Developer or App Manager.";
inline constexpr const char* reportMissing =
    "Report may not exist for that day (no events), or is not published yet (~8am PT).";
inline constexpr const char* reportGone = "Daily sales reports are only retained for 365 days.";
inline constexpr const char* authCalloutTitle = "Apple couldn\u2019t authenticate this key";
inline constexpr const char* authCallout1 =
    "1. Go Back and re-copy Issuer ID and Key ID from the same Team key row as the .p8 you dropped.";
inline constexpr const char* authCallout2 =
    "2. Drop that same .p8 again \u2014 don\u2019t mix an old file with a new Key ID.";
inline constexpr const char* authCallout3 =
    "3. Under Access, confirm the key is Admin \u2014 not Developer or App Manager. If it isn\u2019t, generate "
    "a new Admin Team key and use that Key ID + .p8.";
inline constexpr const char* authCallout4 = "4. Run checks again.";
inline constexpr const char* roleCalloutTitle = "This key\u2019s role is too limited";
inline constexpr const char* roleCalloutBody =
    "If Access was set to Developer or App Manager, generate a new Team key with Admin, then go Back and "
    "replace the Key ID and .p8. The Issuer ID stays the same.";
inline constexpr const char* adminCalloutTitle = "Before you continue \u2014 confirm Access is Admin";
inline constexpr const char* adminCalloutBody =
    "Confirm Access is set to Admin, not Developer or App Manager. Those roles can list apps and reviews, but "
    "they cannot create analytics report requests or download full sales and finance reports \u2014 Verify "
    "will fail until you use an Admin Team key.";

// Apps
inline constexpr const char* appsTitle = "Choose apps to track";
inline constexpr const char* appsSubtitle = "Select one or more apps. You can change this later in Settings.";
inline constexpr const char* oneAppSelected = "%1 app selected";
inline constexpr const char* manyAppsSelected = "%1 apps selected";
}  // namespace onboarding

namespace howto {
inline constexpr const char* windowTitle = "How to use Korvani";
inline constexpr const char* sheetTitle = "How to use";
inline constexpr const char* close = "Close";
inline constexpr const char* heading = "Quick start";
inline constexpr const char* intro =
    "Do these after setup. If you still need an API key, clear credentials in Settings and run the wizard again.";
inline constexpr const char* step1Title = "Wait for the data you need";
inline constexpr const char* step1Bullet1 = "Open Data. The list is for the app chosen in the sidebar.";
inline constexpr const char* step1Bullet2 = "Reviews \u2014 usually seconds. Ask as soon as the row is green.";
inline constexpr const char* step1Bullet3 =
    "Subscriptions and sales \u2014 Apple publishes the previous day around 8am Pacific.";
inline constexpr const char* step1Bullet4 =
    "Analytics \u2014 the first file often takes 24\u201348 hours. Leave Korvani able to sync, or turn on "
    "Settings \u2192 Open at login.";
inline constexpr const char* step1Bullet5 = "A red row: use Retry on that row, or Sync on Overview / Data.";
inline constexpr const char* openData = "Open Data";
inline constexpr const char* step2Title = "Connect your AI";
inline constexpr const char* step2Bullet1 =
    "Open Connect AI and turn on AI connection. Wait until status says Connected.";
inline constexpr const char* step2Bullet2 = "Click Add to Cursor, VS Code, Claude Code, or Claude Desktop.";
inline constexpr const char* step2Bullet3Lead = "Cursor: Settings \u2192 MCP, toggle ";
inline constexpr const char* step2Bullet3Trail = " off, then on.";
inline constexpr const char* step2Bullet4 = "VS Code: reload the window and trust the server if asked.";
inline constexpr const char* step2Bullet5 = "Claude Desktop: quit the app and open it again.";
inline constexpr const char* openConnectAI = "Open Connect AI";
inline constexpr const char* step3Title = "Ask about the selected app";
inline constexpr const char* step3Bullet1 = "Choose the app in the sidebar, then paste one of these into the agent.";
inline constexpr const char* copyPrompt = "Copy prompt";
inline constexpr const char* troubleshootingTitle = "If a step stops";
inline constexpr const char* trouble1Title = "Continue is off on Credentials";
inline constexpr const char* trouble1Detail =
    "Drop the .p8 file, not a zip. Fill Issuer ID and Key ID. The line under the drop box must say PEM looks "
    "valid.";
inline constexpr const char* trouble2Title = "List apps is red";
inline constexpr const char* trouble2Detail =
    "Copy the Issuer ID from the top of Integrations again, and the Key ID from the same row as the file you "
    "dropped.";
inline constexpr const char* trouble3Title = "Sales reports is red";
inline constexpr const char* trouble3Detail =
    "Re-enter the eight-digit Vendor Number from Payments and Financial Reports.";
inline constexpr const char* trouble4Title = "Analytics is red";
inline constexpr const char* trouble4Detail =
    "The key\u2019s Access must be Admin. Generate a new Team key, then Settings \u2192 Clear system keyring "
    "credentials and enter the new Key ID and .p8. The Issuer ID stays the same.";
inline constexpr const char* trouble5Title = "The agent cannot reach Korvani";
inline constexpr const char* trouble5DetailLead = "Connect AI must say Connected. Then toggle ";
inline constexpr const char* trouble5DetailTrail = " off and on in the agent\u2019s MCP settings.";
inline constexpr const char* openSettings = "Open Settings";
}  // namespace howto

}  // namespace texts
