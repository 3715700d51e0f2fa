// The how-to sheet on the offscreen platform: its prompts copy to the
// clipboard, its links close the sheet and hand control to the window, and
// the texts built from the server name.

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>

#include "Dashboard/HowToUseView.h"
#include "KorvaniTexts.h"
#include "OnboardingTestSupport.h"
#include "core/SamplePrompts.h"

using namespace korvani::onboarding::test;

namespace {

// Drives the how-to sheet through its real widgets. Actions builds a view whose three callbacks
// each append a word to a list, and the tests click buttons found by object name, then read that
// list, the clipboard and the label texts. The callbacks capture the address of the Actions
// object, so it must stay in place and outlive the view. Each test declares it before the view,
// which destroys the view first at scope end. The application has to exist before a widget or the
// clipboard is touched.
struct Actions {
    QStringList calls;
    std::unique_ptr<HowToUseView> make() {
        return std::make_unique<HowToUseView>([this] { calls << QStringLiteral("data"); },
                                              [this] { calls << QStringLiteral("connect"); },
                                              [this] { calls << QStringLiteral("settings"); });
    }
};

}  // namespace

TEST(HowToUse, SixPromptsInOrderEachCopiedAsPlainText) {
    ensureApplication();
    Actions actions;
    auto view = actions.make();
    view->show();
    settle();
    const auto cards = view->findChildren<QWidget*>(QStringLiteral("promptCard"));
    const auto prompts = qelt::SamplePrompts::connectAgents();
    // Asserted, not expected, because the loop below indexes the prompts by card position and a
    // shorter list would be read past its end.
    ASSERT_EQ(prompts.size(), 6u);
    ASSERT_EQ(cards.size(), 6);
    QClipboard* clipboard = QGuiApplication::clipboard();
    for (int i = 0; i < cards.size(); ++i) {
        const auto& prompt = prompts[static_cast<std::size_t>(i)];
        EXPECT_EQ(textOf(*cards[i], "promptLabel"), QString::fromStdString(prompt.shortLabel));
        EXPECT_EQ(textOf(*cards[i], "promptText"), QString::fromStdString(prompt.prompt));
        auto* copy = child<QPushButton>(*cards[i], "copyPromptButton");
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->toolTip(), u8("Copy prompt"));

        // Earlier contents of any kind are gone after the first press.
        auto* rich = new QMimeData;
        // HTML and a private format are planted so that a copy which merely replaced the text
        // would leave traces. The clipboard takes ownership of this object in setMimeData, so the
        // test must not delete it.
        rich->setHtml(QStringLiteral("<b>old</b>"));
        rich->setData(QStringLiteral("application/x-other"), QByteArray("x"));
        clipboard->setMimeData(rich);
        // Pressed twice to check that a repeat leaves the prompt on the clipboard once, with
        // nothing appended.
        click(copy);
        click(copy);
        EXPECT_EQ(clipboard->text(), QString::fromStdString(prompt.prompt));
        EXPECT_FALSE(clipboard->mimeData()->hasHtml());
        EXPECT_FALSE(clipboard->mimeData()->hasFormat(QStringLiteral("application/x-other")));
    }
    EXPECT_TRUE(view->isVisible()) << "copying leaves the guide open";
    EXPECT_TRUE(actions.calls.isEmpty());
    screenshot(*view, QStringLiteral("howto-1-top"));
    auto* area = child<QScrollArea>(*view, "howToScroll");
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    screenshot(*view, QStringLiteral("howto-2-bottom"));
}

TEST(HowToUse, LinksCloseTheSheetThenRunTheWindowsActions) {
    ensureApplication();
    const std::vector<std::pair<const char*, const char*>> links = {
        {"openDataButton", "data"}, {"openConnectAIButton", "connect"}, {"openSettingsButton", "settings"}};
    for (const auto& [button, call] : links) {
        // Each link gets a new recorder and sheet, since the press hides the sheet it belongs to.
        Actions actions;
        auto view = actions.make();
        bool closedFirst = false;
        auto* b = child<QPushButton>(*view, button);
        ASSERT_NE(b, nullptr) << button;
        view->show();
        settle();
        // Cleared so that the list compared below holds just what the press caused. For
        // openDataButton it must equal one entry, "data"; a doubled call or a neighbour's action
        // fails the match.
        actions.calls.clear();
        click(b);
        closedFirst = !view->isVisible();
        EXPECT_TRUE(closedFirst) << button;
        EXPECT_EQ(actions.calls, QStringList{QString::fromLatin1(call)}) << button;
    }
    Actions actions;
    auto view = actions.make();
    view->show();
    // This button hides the sheet as the links do, but the recorder must stay empty: dismissing
    // the guide asks the window for nothing.
    click(child<QToolButton>(*view, "howToUseCloseButton"));
    EXPECT_FALSE(view->isVisible());
    EXPECT_TRUE(actions.calls.isEmpty());
}

TEST(HowToUse, ServerNameTextsStepsAndTroubleshootingCards) {
    ensureApplication();
    Actions actions;
    auto view = actions.make();
    QStringList bullets;
    for (auto* l : view->findChildren<QLabel*>(QStringLiteral("bulletText"))) bullets << l->text();
    // The fixed indexes 3 and 7 below need this count. Adding or moving a bullet in the guide
    // means updating both the count and the indexes.
    ASSERT_EQ(bullets.size(), 11);
    EXPECT_EQ(bullets[3], u8("Analytics \u2014 the first file often takes 24\u201348 hours. Leave Korvani able to sync, "
                             "or turn on Settings \u2192 Open at login."));
    EXPECT_EQ(bullets[7], u8("Cursor: Settings \u2192 MCP, toggle korvani off, then on."));
    const auto cards = view->findChildren<QWidget*>(QStringLiteral("troubleshootingCard"));
    ASSERT_EQ(cards.size(), 5);
    EXPECT_EQ(textOf(*cards[0], "troubleshootingCardTitle"), u8("Continue is off on Credentials"));
    EXPECT_EQ(textOf(*cards[4], "troubleshootingCardDetail"),
              u8("Connect AI must say Connected. Then toggle korvani off and on in the agent\u2019s MCP settings."));
    EXPECT_EQ(textOf(*view, "stepTitle2"), u8("Connect your AI"));
    // The guide keeps to 760 wide in a wide sheet.
    view->resize(1400, 700);
    view->show();
    settle();
    // With the sheet 1400 wide, a column that simply filled it would break this limit.
    EXPECT_LE(child(*view, "howToColumn")->width(), 760);
    EXPECT_GE(view->minimumWidth(), 640);
    EXPECT_GE(view->minimumHeight(), 520);
}
