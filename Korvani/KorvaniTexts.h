#pragma once
// Every fixed text the desktop app shows, in one UTF-8 file so wording is
// reviewed in one place. Punctuation is byte-exact: U+2026 in every "…",
// U+00B7 middle dots, U+2014 dashes. Texts with a run-time value carry Qt's
// %1, %2 markers for QString::arg.
//
// One nested namespace per view; each view appends its own block.

#include <string_view>

#include <QStringView>

namespace texts {

namespace app {
inline constexpr QStringView windowTitle = u"Korvani";
inline constexpr QStringView helpCommand = u"Korvani Help";
inline constexpr QStringView fileMenu = u"&File";
inline constexpr QStringView helpMenu = u"&Help";
inline constexpr QStringView quitCommand = u"Quit Korvani";
// The warehouse could not be opened at start-up: one line above the window's
// content, with "Try again". A keyring error that brings no hint of its own
// gets the first one; a damaged file the second. A full disk is said with
// the third in place of the sync's wording ("then sync again"): the way out
// here is the button beside it.
inline constexpr QStringView bootstrapErrorLine = u"Korvani could not open its warehouse: %1";
inline constexpr QStringView keyringHint = u"Make sure the system keyring is running and unlocked, then try again.";
inline constexpr QStringView damagedWarehouseHint =
    u"Restore a copy of the warehouse file, or reset the warehouse in Settings.";
inline constexpr QStringView diskFullAtStartup =
    u"The disk holding the warehouse is full. Free some space, then try again.";
// While start-up reads the keyring and opens the warehouse (and, in every
// view, while a reset opens the new one).
inline constexpr QStringView opening = u"Opening…";
// A set-up user whose keyring could not be read: the dashboard's frame with
// this message (the keyring's own sentence below the title) and one action.
inline constexpr QStringView keyringBlockedTitle = u"Korvani can't read the system keyring";
inline constexpr QStringView tryAgain = u"Try again";
// On standard error: another start holds the single-instance lock but took
// no hand-over (it may be stuck starting).
inline constexpr QStringView alreadyRunning =
    u"Korvani is already running but did not answer. Wait a moment, then start it again.";
// A start while the running app quits and has not ended yet.
inline constexpr QStringView stillClosing = u"Korvani is still closing; start it again in a moment.";
// A fault of the open warehouse, found while the app runs: a line above the
// window's content that says what happened and the way out.
inline constexpr QStringView warehouseFileGone =
    u"The warehouse file was deleted while Korvani was running (%1), so nothing more is saved. Reset the "
    u"warehouse in Settings to make a new one, or restart Korvani.";
inline constexpr QStringView warehouseFileReplaced =
    u"The warehouse file was replaced while Korvani was running (%1), so nothing more is saved to it. Restart "
    u"Korvani to open the file now there, or reset the warehouse in Settings to make a new one.";
inline constexpr QStringView warehouseRepairFailed =
    u"Korvani could not mark the sources of an interrupted sync as failed, so some may still show as "
    u"syncing: %1";
}  // namespace app

namespace dashboard {
inline constexpr QStringView overviewTab = u"Overview";
inline constexpr QStringView dataTab = u"Data";
inline constexpr QStringView settingsTab = u"Settings";
inline constexpr QStringView appCaption = u"App";
inline constexpr QStringView noTrackedApps = u"No tracked apps";
inline constexpr QStringView howToUseHelp = u"How to use Korvani";
// While the warehouse could not be opened at start-up, the tracked apps are
// unknown (not none): the sidebar's app section, and the Overview's and the
// Data tab's body, under the start-up error line and its Try again.
inline constexpr QStringView appsUnknown = u"Warehouse not open";
inline constexpr QStringView warehouseClosedTitle = u"Tracked apps not available";
inline constexpr QStringView warehouseClosedText =
    u"Korvani keeps your tracked apps and their data in the warehouse, which it could not open. The line above "
    u"says why; choose Try again there once that is dealt with.";
}  // namespace dashboard

namespace tray {
inline constexpr QStringView appSubmenu = u"App";
inline constexpr QStringView syncingFallback = u"Syncing…";
// "<source>: <state>"
inline constexpr QStringView statusLine = u"%1: %2";
inline constexpr QStringView openOverview = u"Open Overview";
inline constexpr QStringView quit = u"Quit";
}  // namespace tray

// Texts of the shared plain functions (sync button, state label, sync time)
// used by the Overview, the Data tab, the source rows and the tray menu.
namespace shared {
inline constexpr QStringView syncing = u"Syncing…";
inline constexpr QStringView syncNow = u"Sync now";
inline constexpr QStringView resync = u"Resync";
inline constexpr QStringView retry = u"Retry";
inline constexpr QStringView syncAllApps = u"Sync all %1 apps";
inline constexpr QStringView resyncAllApps = u"Resync all %1 apps";
inline constexpr QStringView retryAllApps = u"Retry all %1 apps";
inline constexpr QStringView statePending = u"Pending";
inline constexpr QStringView stateReady = u"Ready · %1";
inline constexpr QStringView stateSyncing = u"Syncing…";
inline constexpr QStringView stateWaitingOnApple = u"Waiting on Apple";
inline constexpr QStringView stateError = u"Error";
inline constexpr QStringView today = u"today";
inline constexpr QStringView yesterday = u"yesterday";
inline constexpr QStringView daysAgo = u"%1d ago";
// A failure that carries no description of its own, on every screen (the
// same words as the model's and the server's).
inline constexpr QStringView unknownFailure = u"Unknown error.";
// Why a sync asked for did not start, where it was asked for.
inline constexpr QStringView syncRefusedOpening = u"Not synced: Korvani is still opening the warehouse.";
inline constexpr QStringView syncRefusedFileGone =
    u"Not synced: the warehouse file was deleted while Korvani was running.";
inline constexpr QStringView syncRefusedFileReplaced =
    u"Not synced: the warehouse file was replaced while Korvani was running.";
inline constexpr QStringView syncRefusedNoSelectedApp = u"Select an app before syncing.";
inline constexpr QStringView syncRefusedNoCredentials = u"Add your App Store Connect API key before syncing.";
}  // namespace shared

namespace onboarding {
// Frame
inline constexpr QStringView stepWelcome = u"Welcome";
inline constexpr QStringView stepCredentials = u"Credentials";
inline constexpr QStringView stepVendor = u"Vendor";
inline constexpr QStringView stepVerify = u"Verify";
inline constexpr QStringView stepApps = u"Apps";
inline constexpr QStringView stepCounter = u"STEP %1 OF %2";
inline constexpr QStringView back = u"Back";
inline constexpr QStringView getStarted = u"Get started";
inline constexpr QStringView continueTitle = u"Continue";
inline constexpr QStringView checking = u"Checking\u2026";
inline constexpr QStringView runChecks = u"Run checks";
inline constexpr QStringView saving = u"Saving\u2026";
inline constexpr QStringView finishAndSync = u"Finish & sync";

// Welcome
inline constexpr QStringView headlineLead = u"App Store";
inline constexpr QStringView headlineTrail = u"data analysis automated by AI Agents";
inline constexpr QStringView showcaseCaption = u"Ask questions directly to your AI agents!";
inline constexpr QStringView privacyNote =
    u"API credentials stay in the system keyring. Synced data never leaves this computer.";
inline constexpr QStringView previewAccessibleName = u"App Store Connect analytics dashboard";

// Credentials
inline constexpr QStringView credentialsTitle = u"One-time setup. Connect your App Store Connect account.";
inline constexpr QStringView credentialsSubtitle =
    u"Create a Team API key, then drop the .p8 here. Credentials stay in the system keyring.";
inline constexpr QStringView howToGetKey = u"How to get the key";
inline constexpr QStringView guideStep1 =
    u"In App Store Connect, open Users and Access \u2192 Integrations \u2192 App Store Connect API.";
inline constexpr QStringView guideStep2 =
    u"Click the Team Keys tab. If no key exists, click Generate API Key (or the + button).";
inline constexpr QStringView guideStep3 = u"Under Access, select Admin. Give it a name (e.g. \u201CKorvani\u201D).";
inline constexpr QStringView guideStep4 =
    u"Click Generate, then immediately Download API Key (.p8). Apple shows the download link only once.";
inline constexpr QStringView guideStep5 = u"Copy the Key ID and Issuer ID from the same row.";
inline constexpr QStringView openAppStoreConnect = u"Open App Store Connect";
inline constexpr QStringView enterDetails = u"Enter your details";
inline constexpr QStringView keyIDLabel = u"Key ID";
inline constexpr QStringView keyIDPlaceholder = u"XXXXXXXXXX";
inline constexpr QStringView issuerIDLabel = u"Issuer ID";
inline constexpr QStringView issuerIDPlaceholder = u"xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx";
inline constexpr QStringView privateKeyLabel = u"Private key (.p8)";
inline constexpr QStringView pemValid = u"PEM looks valid";
inline constexpr QStringView pemInvalid = u"Invalid PEM";
inline constexpr QStringView dropEmpty = u"Drop AuthKey_XXXXX.p8 here or click to choose";
inline constexpr QStringView dropLoaded = u"Key loaded \u2014 drop again to replace";
// The file chooser the drop zone opens.
inline constexpr QStringView chooseKeyTitle = u"Choose the private key (.p8)";
inline constexpr QStringView chooseKeyFilter = u"Private key (*.p8);;All files (*)";

// Vendor
inline constexpr QStringView vendorTitle = u"Vendor Number";
inline constexpr QStringView vendorSubtitle =
    u"Required for sales and subscription reports. Find it under Payments and Financial Reports in App Store "
    u"Connect.";
inline constexpr QStringView vendorLabel = u"Vendor Number";
inline constexpr QStringView vendorPlaceholder = u"e.g. 89123456";
inline constexpr QStringView openPayments = u"Open Payments and Financial Reports";

// Verify
inline constexpr QStringView verifyTitle = u"Verify access";
inline constexpr QStringView verifySubtitle = u"We'll call Apple with your key and show exactly what works.";
inline constexpr QStringView verifyEmpty = u"Click \u201CRun checks\u201D to continue.";
inline constexpr QStringView checkListApps = u"List apps";
inline constexpr QStringView checkReviews = u"Reviews";
inline constexpr QStringView checkSales = u"Sales reports";
inline constexpr QStringView checkAnalytics = u"Analytics";
inline constexpr QStringView credentialsRejected =
    u"Credentials rejected. Check Issuer ID, Key ID, and .p8 match \u2014 and that Access is Admin.";
inline constexpr QStringView fixCredentials = u"Fix credentials, then Run checks.";
inline constexpr QStringView foundApps = u"Found %1 app(s).";
inline constexpr QStringView reviewsOk = u"Can read customer reviews.";
inline constexpr QStringView salesOk = u"Sales download works.";
inline constexpr QStringView analyticsOk = u"Can list analytics report requests.";
inline constexpr QStringView forbiddenAnalytics =
    u"Forbidden \u2014 this usually means the key\u2019s Access is Developer or App Manager, not Admin. Generate "
    u"a new Admin Team key and replace the Key ID and .p8.";
inline constexpr QStringView forbiddenSales =
    u"Forbidden \u2014 sales and finance reports need Admin (or Finance / Sales and Reports). Developer and App "
    u"Manager keys are not enough. Use an Admin Team key.";
inline constexpr QStringView recheck401 =
    u"Re-check Issuer ID, Key ID, and .p8 from the same Team key row. Confirm Access is Admin \u2014 not "
    u"Developer or App Manager.";
inline constexpr QStringView reportMissing =
    u"Report may not exist for that day (no events), or is not published yet (~8am PT).";
inline constexpr QStringView reportGone = u"Daily sales reports are only retained for 365 days.";
inline constexpr QStringView authCalloutTitle = u"Apple couldn\u2019t authenticate this key";
inline constexpr QStringView authCallout1 =
    u"1. Go Back and re-copy Issuer ID and Key ID from the same Team key row as the .p8 you dropped.";
inline constexpr QStringView authCallout2 =
    u"2. Drop that same .p8 again \u2014 don\u2019t mix an old file with a new Key ID.";
inline constexpr QStringView authCallout3 =
    u"3. Under Access, confirm the key is Admin \u2014 not Developer or App Manager. If it isn\u2019t, generate "
    u"a new Admin Team key and use that Key ID + .p8.";
inline constexpr QStringView authCallout4 = u"4. Run checks again.";
inline constexpr QStringView roleCalloutTitle = u"This key\u2019s role is too limited";
inline constexpr QStringView roleCalloutBody =
    u"If Access was set to Developer or App Manager, generate a new Team key with Admin, then go Back and "
    u"replace the Key ID and .p8. The Issuer ID stays the same.";
inline constexpr QStringView adminCalloutTitle = u"Before you continue \u2014 confirm Access is Admin";
inline constexpr QStringView adminCalloutBody =
    u"Confirm Access is set to Admin, not Developer or App Manager. Those roles can list apps and reviews, but "
    u"they cannot create analytics report requests or download full sales and finance reports \u2014 Verify "
    u"will fail until you use an Admin Team key.";

// Apps
inline constexpr QStringView appsTitle = u"Choose apps to track";
inline constexpr QStringView appsSubtitle = u"Select one or more apps. You can change this later in Settings.";
inline constexpr QStringView oneAppSelected = u"%1 app selected";
inline constexpr QStringView manyAppsSelected = u"%1 apps selected";
}  // namespace onboarding

namespace howto {
inline constexpr QStringView windowTitle = u"How to use Korvani";
inline constexpr QStringView sheetTitle = u"How to use";
inline constexpr QStringView close = u"Close";
inline constexpr QStringView heading = u"Quick start";
inline constexpr QStringView intro =
    u"Do these after setup. If you still need an API key, clear credentials in Settings and run the wizard again.";
inline constexpr QStringView step1Title = u"Wait for the data you need";
inline constexpr QStringView step1Bullet1 = u"Open Data. The list is for the app chosen in the sidebar.";
inline constexpr QStringView step1Bullet2 = u"Reviews \u2014 usually seconds. Ask as soon as the row is green.";
inline constexpr QStringView step1Bullet3 =
    u"Subscriptions and sales \u2014 Apple publishes the previous day around 8am Pacific.";
inline constexpr QStringView step1Bullet4 =
    u"Analytics \u2014 the first file often takes 24\u201348 hours. Leave Korvani able to sync, or turn on "
    u"Settings \u2192 Open at login.";
inline constexpr QStringView step1Bullet5 = u"A red row: use Retry on that row, or Sync on Overview / Data.";
inline constexpr QStringView openData = u"Open Data";
inline constexpr QStringView step2Title = u"Connect your AI";
inline constexpr QStringView step2Bullet1 =
    u"Open Connect AI and turn on AI connection. Wait until status says Connected.";
inline constexpr QStringView step2Bullet2 = u"Click Add to Cursor, VS Code, Claude Code, or Claude Desktop.";
inline constexpr QStringView step2Bullet3Lead = u"Cursor: Settings \u2192 MCP, toggle ";
inline constexpr QStringView step2Bullet3Trail = u" off, then on.";
inline constexpr QStringView step2Bullet4 = u"VS Code: reload the window and trust the server if asked.";
inline constexpr QStringView step2Bullet5 = u"Claude Desktop: quit the app and open it again.";
inline constexpr QStringView openConnectAI = u"Open Connect AI";
inline constexpr QStringView step3Title = u"Ask about the selected app";
inline constexpr QStringView step3Bullet1 = u"Choose the app in the sidebar, then paste one of these into the agent.";
inline constexpr QStringView copyPrompt = u"Copy prompt";
inline constexpr QStringView troubleshootingTitle = u"If a step stops";
inline constexpr QStringView trouble1Title = u"Continue is off on Credentials";
inline constexpr QStringView trouble1Detail =
    u"Drop the .p8 file, not a zip. Fill Issuer ID and Key ID. The line under the drop box must say PEM looks "
    u"valid.";
inline constexpr QStringView trouble2Title = u"List apps is red";
inline constexpr QStringView trouble2Detail =
    u"Copy the Issuer ID from the top of Integrations again, and the Key ID from the same row as the file you "
    u"dropped.";
inline constexpr QStringView trouble3Title = u"Sales reports is red";
inline constexpr QStringView trouble3Detail =
    u"Re-enter the eight-digit Vendor Number from Payments and Financial Reports.";
inline constexpr QStringView trouble4Title = u"Analytics is red";
inline constexpr QStringView trouble4Detail =
    u"The key\u2019s Access must be Admin. Generate a new Team key, then Settings \u2192 Clear system keyring "
    u"credentials and enter the new Key ID and .p8. The Issuer ID stays the same.";
inline constexpr QStringView trouble5Title = u"The agent cannot reach Korvani";
inline constexpr QStringView trouble5DetailLead = u"Connect AI must say Connected. Then toggle ";
inline constexpr QStringView trouble5DetailTrail = u" off and on in the agent\u2019s MCP settings.";
inline constexpr QStringView openSettings = u"Open Settings";
}  // namespace howto

namespace overview {
// Header and empty state.
inline constexpr QStringView noTrackedAppsTitle = u"No tracked apps";
inline constexpr QStringView noTrackedAppsBody = u"Add an app so Korvani knows which data to download.";
inline constexpr QStringView manageTrackedApps = u"Manage tracked apps…";
// The sync card.
inline constexpr QStringView headlineSyncing = u"Syncing data";
inline constexpr QStringView headlineReady = u"Data ready";
inline constexpr QStringView headlineFirstSync = u"Sync your data";
inline constexpr QStringView headlineStatus = u"Data status";
inline constexpr QStringView summarySyncing = u"Syncing…";
inline constexpr QStringView summaryNotSynced = u"Not synced yet";
// A first sync whose sources failed: <count>
inline constexpr QStringView summaryNotSyncedAttention = u"Not synced yet · %1 need attention";
// <time> · <count>
inline constexpr QStringView summaryAttention = u"Updated %1 · %2 need attention";
inline constexpr QStringView summaryAllReady = u"Updated %1 · All %2 ready";
inline constexpr QStringView summarySomeReady = u"Updated %1 · %2 of %3 ready";
inline constexpr QStringView openData = u"Open Data";
// The insights strip and its cards.
inline constexpr QStringView insightsTitle = u"Insights";
inline constexpr QStringView insightsSubtitle = u"Last %1 days vs prior period";
inline constexpr QStringView periodChip = u"%1d";
inline constexpr QStringView periodChipTooltip = u"Show last %1 days";
inline constexpr QStringView metricDownloads = u"Downloads";
inline constexpr QStringView metricRating = u"Avg rating";
inline constexpr QStringView metricConversion = u"Conversion";
inline constexpr QStringView metricSubscribers = u"Active subs";
inline constexpr QStringView metricPlaceholder = u"—";
inline constexpr QStringView metricNotReady = u"Not ready yet";
// The analytics banner.
inline constexpr QStringView analyticsBannerTitle = u"Analytics still syncing from Apple";
inline constexpr QStringView analyticsBannerBody =
    u"Downloads and other analytics can take 24–48 hours on Apple’s side. Korvani will pick them up automatically.";
// The getting-started card.
inline constexpr QStringView gettingStartedTitle = u"What to do next";
inline constexpr QStringView gettingStartedSubtitle = u"Three quick steps to get value from Korvani.";
inline constexpr QStringView dismiss = u"Dismiss";
inline constexpr QStringView step1Title = u"Sync your data";
inline constexpr QStringView step1Detail = u"Pull reviews, sales, subscriptions, and analytics into your local warehouse.";
inline constexpr QStringView step1Synced = u"Synced";
inline constexpr QStringView step1Syncing = u"Syncing…";
inline constexpr QStringView step1SyncNow = u"Sync now";
inline constexpr QStringView step2Title = u"Connect an AI agent";
inline constexpr QStringView step2DetailReady =
    u"Turn on the local MCP helper so Cursor, Claude, or VS Code can ask about your data.";
inline constexpr QStringView step2DetailWaiting = u"Sync some data first, then turn on MCP so agents can ask about it.";
inline constexpr QStringView step2Connected = u"Connected";
inline constexpr QStringView step2ConnectAI = u"Connect AI";
inline constexpr QStringView step3Title = u"Ask your first question";
inline constexpr QStringView step3Detail =
    u"Paste this into your AI agent's chat (Cursor, Claude, or VS Code) — Korvani doesn't have a chat window here.";
inline constexpr QStringView copyPrompt = u"Copy prompt";
inline constexpr QStringView done = u"Done";
inline constexpr QStringView fallbackPrompt = u"Summarize this month's 1-star reviews and the top complaints.";
inline constexpr QStringView quotedPrompt = u"“%1”";
// The MCP server card.
inline constexpr QStringView mcpTitle = u"MCP Server";
inline constexpr QStringView mcpRunning = u"Running";
inline constexpr QStringView mcpOff = u"Off";
inline constexpr QStringView mcpError = u"Error";
// The pill while the server is being started or stopped.
inline constexpr QStringView mcpStarting = u"Starting\u2026";
inline constexpr QStringView mcpStopping = u"Stopping\u2026";
// The card's tooltip where no user service manager runs and the app itself
// starts the server again when it finds it gone.
inline constexpr QStringView mcpKeptRunningByApp =
    u"Kept running by Korvani, not by the system: no user service manager runs here, so nothing restarts the "
    u"server once Korvani quits.";
inline constexpr QStringView mcpTurnOff = u"Turn MCP off";
inline constexpr QStringView mcpTurnOn = u"Turn MCP on";
inline constexpr QStringView mcpNeedsData = u"Sync reviews, sales, or subscriptions first";
inline constexpr QStringView mcpLineNotReady = u"Sync data first so your agent has something to ask about.";
inline constexpr QStringView mcpLineStopped = u"Turn on so agents can read this warehouse.";
inline constexpr QStringView mcpUnreachable = u"Server enabled but not reachable.";
inline constexpr QStringView restart = u"Restart";
inline constexpr QStringView copyEndpoint = u"Copy endpoint";
inline constexpr QStringView restarted = u"MCP server restarted.";
// A restart without synced data stops the server and cannot start it again.
inline constexpr QStringView restartLeftOff =
    u"MCP server stopped and left off: sync reviews, sales, or subscriptions first, then turn it on.";
inline constexpr QStringView copied = u"Copied %1";
// The AI clients card.
inline constexpr QStringView clientsTitle = u"AI Clients";
inline constexpr QStringView clientsSubtitle = u"Connect your agent so it can ask Korvani about this app.";
inline constexpr QStringView moreClients = u"More clients";
inline constexpr QStringView hideOthers = u"Hide others";
inline constexpr QStringView badgeUnknown = u"Unknown";
inline constexpr QStringView badgeNotDetected = u"Not configured";
inline constexpr QStringView badgeDetected = u"Detected";
inline constexpr QStringView badgeConfigured = u"Configured";
inline constexpr QStringView connect = u"Connect";
inline constexpr QStringView reconfigure = u"Reconfigure";
inline constexpr QStringView agentNeedsData = u"Sync data first, then connect";
inline constexpr QStringView cursorTitle = u"Cursor";
inline constexpr QStringView cursorReady = u"Ready — ask in Cursor chat";
inline constexpr QStringView cursorInstall = u"Install Cursor, then connect";
inline constexpr QStringView cursorAdd = u"Add Korvani to Cursor MCP";
inline constexpr QStringView vscodeTitle = u"VS Code";
inline constexpr QStringView vscodeReady = u"Ready — ask in Copilot / chat";
inline constexpr QStringView vscodeInstall = u"Install VS Code, then connect";
inline constexpr QStringView vscodeAdd = u"Add Korvani to VS Code MCP";
inline constexpr QStringView claudeDesktopTitle = u"Claude Desktop";
inline constexpr QStringView claudeDesktopReady = u"Ready — restart Claude if needed";
inline constexpr QStringView claudeDesktopAdd = u"Add Korvani MCP configuration";
inline constexpr QStringView claudeCodeTitle = u"Claude Code";
inline constexpr QStringView claudeCodeReady = u"Ready in the Claude CLI";
inline constexpr QStringView claudeCodeInstall = u"Install Claude Code CLI";
inline constexpr QStringView claudeCodeAdd = u"Add via Claude MCP";
}  // namespace overview

namespace data {
inline constexpr QStringView sectionTitle = u"Data sources";
inline constexpr QStringView summarySyncing = u"Syncing…";
inline constexpr QStringView summaryNotSynced = u"Not synced yet";
// <attention count>: a first sync whose sources failed
inline constexpr QStringView summaryNotSyncedAttention = u"Not synced yet · %1 need attention";
// <when>, <attention count>
inline constexpr QStringView summaryAttention = u"Updated %1 · %2 need attention";
// <when>, <total>
inline constexpr QStringView summaryAllReady = u"Updated %1 · All %2 ready";
// <when>, <ready>, <total>
inline constexpr QStringView summarySomeReady = u"Updated %1 · %2 of %3 ready";
inline constexpr QStringView syncNeedsTrackedApp = u"Add a tracked app in Settings before syncing.";
inline constexpr QStringView noTrackedTitle = u"No tracked apps";
inline constexpr QStringView noTrackedText = u"Add an app so Korvani knows which data to download.";
inline constexpr QStringView manageTrackedApps = u"Manage tracked apps…";
inline constexpr QStringView nothingTitle = u"Nothing downloaded yet";
inline constexpr QStringView nothingText =
    u"Sync pulls reviews, sales, subscriptions, and the rest into a private warehouse on this computer.";

// The source rows.
inline constexpr QStringView badgePending = u"Pending";
inline constexpr QStringView badgeSyncing = u"Syncing";
inline constexpr QStringView badgeWaiting = u"Waiting";
inline constexpr QStringView badgeError = u"Error";
inline constexpr QStringView rowSync = u"Sync";
inline constexpr QStringView rowResync = u"Resync";
inline constexpr QStringView rowSyncing = u"Syncing…";
inline constexpr QStringView rowRetry = u"Retry";
inline constexpr QStringView rowSyncingDetail = u"Syncing…";
// <grouped count>
inline constexpr QStringView recordsTooltip = u"%1 records";
inline constexpr QStringView waitingOnAppleDefault =
    u"Your setup is complete. Apple is compiling your first analytics report — this is normal and takes 24–48 "
    u"hours (sometimes a bit longer for brand-new apps). Korvani will pick it up automatically. No action needed.";
// <relative time>
inline constexpr QStringView syncedAt = u"Synced %1";
inline constexpr QStringView partSeparator = u" · ";
inline constexpr QStringView coverageArrow = u" → ";
inline constexpr QStringView oneDay = u"%1 day";
inline constexpr QStringView manyDays = u"%1 days";
}  // namespace data

namespace settings {
inline constexpr QStringView trackedAppsSection = u"Tracked apps";
inline constexpr QStringView syncSection = u"Sync";
inline constexpr QStringView launchSection = u"Launch";
inline constexpr QStringView dataSection = u"Data";
inline constexpr QStringView noAppsTracked = u"No apps tracked.";
// While the warehouse could not be opened at start-up.
inline constexpr QStringView appsUnknown = u"Not available while the warehouse is not open.";
inline constexpr QStringView selected = u"Selected";
inline constexpr QStringView view = u"View";
inline constexpr QStringView manageTrackedApps = u"Manage tracked apps…";
inline constexpr QStringView syncAllSources = u"Sync all sources now";
// <tracked app count>
inline constexpr QStringView syncAllTracked = u"Sync all %1 tracked apps";
inline constexpr QStringView syncCaption =
    u"The Data tab shows the selected app. Sync downloads data for every tracked app.";
inline constexpr QStringView openAtLogin = u"Open at login";
inline constexpr QStringView revealWarehouse = u"Reveal warehouse in file manager";
inline constexpr QStringView resetWarehouse = u"Reset warehouse…";
inline constexpr QStringView clearCredentials = u"Clear system keyring credentials…";

inline constexpr QStringView resetTitle = u"Reset all warehouse data?";
inline constexpr QStringView resetMessage =
    u"This deletes downloaded reports on this computer. Your API key and tracked apps stay. Sync downloads the "
    u"reports again.";
inline constexpr QStringView resetButton = u"Reset";
inline constexpr QStringView clearTitle = u"Clear system keyring credentials?";
inline constexpr QStringView clearMessage =
    u"This removes the App Store Connect API key from the system keyring. You will need to finish onboarding again.";
inline constexpr QStringView clearButton = u"Clear";
inline constexpr QStringView cancel = u"Cancel";

inline constexpr QStringView resetDoneNoApps = u"Warehouse reset. Add a tracked app, then sync.";
inline constexpr QStringView resetDoneSyncing = u"Warehouse reset. Syncing tracked apps again.";
// The settings file did not take what the reset keeps, so the reset was
// refused before anything stopped. <settings folder>
inline constexpr QStringView resetKeptNotSaved =
    u"The warehouse was not reset, and nothing was deleted: Korvani could not save the tracked apps in its "
    u"settings folder (%1). Free some space there or make it writable, then reset again.";
inline constexpr QStringView credentialsCleared = u"Credentials cleared. Restart onboarding.";
// <file>, <system error>
inline constexpr QStringView loginItemWriteFailed = u"Could not write the login item %1: %2.";
inline constexpr QStringView loginItemRemoveFailed = u"Could not remove the login item %1: %2.";
inline constexpr QStringView loginItemNoAppPath = u"Could not find the Korvani program to open at login.";

// The tracked-apps editor.
inline constexpr QStringView editorTitle = u"Manage tracked apps";
inline constexpr QStringView editorHint =
    u"Choose which apps to sync. The Data tab shows one at a time; Sync downloads all tracked apps.";
inline constexpr QStringView editorLoading = u"Loading apps from App Store Connect…";
inline constexpr QStringView editorRetry = u"Retry";
// <count>
inline constexpr QStringView editorSelectedCount = u"%1 selected";
inline constexpr QStringView editorCancel = u"Cancel";
inline constexpr QStringView editorSave = u"Save";
}  // namespace settings

// The product's marketing and guidance sentences, shown by the dashboard,
// onboarding and the how-to guide. UTF-8, as the onboarding views read them.
namespace product {
inline constexpr std::string_view tagline = "Stop digging through App Store Connect. Ask your AI agent instead.";
inline constexpr std::string_view dashboardSubtitle = "Bridge between App Store Connect and your AI agent.";
inline constexpr std::string_view connectAgentsIntro =
    "Once connected, ask Cursor, VS Code, or Claude anything about this app \u2014 reviews, "
    "subscriptions, conversion, payouts.";
inline constexpr std::string_view welcomeHeadline = "App Store data analysis automated by AI Agents";
inline constexpr std::string_view welcomeSubhead =
    "Korvani syncs App Store Connect data and let's AI agents analyse the data!";
}  // namespace product

// Agent configuration: the confirmations shown after a writer succeeds and
// the descriptions of its errors, filled by agentconfig::fill. %1 is a file's
// path wherever a path is named; <reason> is the system's own words
// ("Permission denied").
namespace agentconfig {
// <endpoint>, <server entry's name>
inline constexpr QStringView addedToCursor = u"Cursor \u2192 %1. Toggle %2 off/on in Settings \u2192 MCP.";
inline constexpr QStringView addedToVSCode = u"VS Code \u2192 %1. Reload the window and trust %2 if prompted.";
inline constexpr QStringView addedToClaudeDesktop = u"Claude Desktop config updated. Restart Claude Desktop.";
inline constexpr QStringView addedToClaudeCode = u"Added to Claude Code.";
// The `claude` command cannot be found: <the add command for the user to run>.
inline constexpr QStringView claudeCodeNotFound = u"Claude Code CLI not found. Run:\n%1";
// The `claude` command did not finish in time: <seconds>, <the add command>.
inline constexpr QStringView claudeCodeTimedOutOneSecond = u"Claude Code did not answer within %1 second. Run:\n%2";
inline constexpr QStringView claudeCodeTimedOut = u"Claude Code did not answer within %1 seconds. Run:\n%2";
// Our entry already existed: <entry name>, <the installed server>.
inline constexpr QStringView claudeCodeAlreadyOurs = u"Claude Code already runs %1 from %2.";
// The user entry of that name ran something else and was replaced: <entry
// name>, <what it ran>, <the installed server>.
inline constexpr QStringView claudeCodeReplaced = u"Claude Code's %1 entry ran %2; it now runs %3.";
// The same for an entry that named no command (an HTTP one, say): <entry
// name>, <the installed server>.
inline constexpr QStringView claudeCodeReplacedOther = u"Claude Code's %1 entry ran no local command; it now runs %2.";
// What an entry ran when it named no command, in the texts below.
inline constexpr QStringView claudeCodeNoCommand = u"no local command";
// Entries that ran something else, removed in their own scope, one sentence
// each: a local one (<entry name>, <the folder it was for>, <what it ran>),
// a user one (<entry name>, <what it ran>); then <entry name>, <the
// installed server>.
inline constexpr QStringView claudeCodeRemovedLocal = u"Removed Claude Code's local %1 entry for %2, which ran %3.";
inline constexpr QStringView claudeCodeRemovedUser = u"Removed Claude Code's user %1 entry, which ran %2.";
inline constexpr QStringView claudeCodeNowRuns = u"Claude Code now runs %1 from %2.";
// A project's .mcp.json names another server of that name, which wins over
// the user entry in the folder Korvani runs Claude Code in: <entry name>,
// <what it runs>, <the folder>, <the .mcp.json>, <the installed server>,
// <the command that removes the project's entry>.
inline constexpr QStringView claudeCodeProjectEntry =
    u"The project's .mcp.json at %4 names another %1 server (%2), and Claude Code runs that one in %3 instead of "
    u"%5. Korvani does not edit project files. To use %5 there, remove the project's entry:\n%6";
// After the changes Claude Code still runs something else: <entry name>,
// <its scope, user>, <what it runs>, <the installed server>, <the commands
// that fix it>.
inline constexpr QStringView claudeCodeStillOther = u"Claude Code still runs %1 from its %2 entry (%3), not %4. Run:\n%5";
// The same from a local entry: <entry name>, <the folder it is for>, <what
// it runs>, <the installed server>, <the command that removes it>. Several
// such texts (one per folder) stand one blank line apart.
inline constexpr QStringView claudeCodeStillLocal =
    u"Claude Code still runs %1 in %2 from its local entry there (%3), not %4. Run:\n%5";
// The same from a scope Korvani cannot change: <entry name>, <the scope in
// Claude Code's words, escaped>, <what it runs>, <the installed server>.
inline constexpr QStringView claudeCodeOtherScope =
    u"Claude Code runs %1 from its \"%2\" entry (%3), not %4, and Korvani cannot change entries there. See the "
    u"entry with:\nclaude mcp get %1";
// What `claude mcp get` printed names neither a scope nor a command (it
// printed nothing, or what is not UTF-8): <entry name>, <the installed server>.
inline constexpr QStringView claudeCodeUnreadable =
    u"Korvani could not read Claude Code's description of its %1 entry, so it cannot tell whether the entry runs %2. "
    u"See the entry with:\nclaude mcp get %1";
// No entry after adding it: <entry name>, <the add command>.
inline constexpr QStringView claudeCodeNoEntry = u"Claude Code shows no %1 entry after adding it. Run:\n%2";
// A `claude mcp` command failed: <what it was asked to do>, <exit status>,
// <its output>, <the command for the user to run>.
inline constexpr QStringView claudeCodeFailed =
    u"Claude Code could not %1 (exit status %2):\n%3\nRun:\n%4";
inline constexpr QStringView claudeCodeStepAdd = u"add the server";
inline constexpr QStringView claudeCodeStepRemove = u"remove its stale entry";
// VS Code with two installs whose second file failed: <the file written>,
// <the error about the other, naming it>.
inline constexpr QStringView vsCodePartlyWritten =
    u"Updated %1 for one VS Code install, but not the other's file: %2";

// A configuration file that cannot be read, parsed, backed up or written.
// <path>, <reason>
inline constexpr QStringView cannotRead = u"Could not read %1: %2.";
inline constexpr QStringView notARegularFile = u"not a regular file";
inline constexpr QStringView tooLarge = u"Could not read %1: the file is too large for an MCP configuration.";
// <path>, <the parser's detail>
inline constexpr QStringView notJSON =
    u"Could not read %1: it is not valid JSON (%2). Fix or move the file, then try again.";
// VS Code reads comments and trailing commas; a rewrite would drop the
// comments, so the user is given the member to add by hand. <path>, <the
// server map's key>, <the entry as JSON text ("korvani": {...})>
inline constexpr QStringView hasComments =
    u"Could not update %1: it holds comments or trailing commas, which rewriting it would lose. Add this entry to "
    u"its \"%2\" object by hand:\n%3";
// <path>, <member name, in JSON string escapes>
inline constexpr QStringView duplicateMember =
    u"Could not update %1: the member \"%2\" appears twice in one object, and rewriting it would keep only the "
    u"last. Remove one of them, then try again.";
inline constexpr QStringView readOnly =
    u"Could not update %1: you do not have permission to change it. Make it writable, then try again.";
inline constexpr QStringView busy = u"Could not update %1: another program is changing it. Try again in a moment.";
inline constexpr QStringView numberTooLarge =
    u"Could not update %1: it holds a whole number too large to keep exactly. Edit the number, then try again.";
// <backup path>, <reason>
inline constexpr QStringView cannotBackUp = u"Could not make the backup %1: %2.";
// <path>, <the encoder's detail>
inline constexpr QStringView cannotEncode = u"Could not write %1: %2.";
// <folder>, <reason>
inline constexpr QStringView cannotCreateFolder = u"Could not create the folder %1: %2.";
inline constexpr QStringView cannotWrite = u"Could not write %1: %2.";
}  // namespace agentconfig

}  // namespace texts
