// The insights strip's plain functions: what a card shows for each kind of
// figure, the colour of a change, and when the analytics banner shows.
#include <gtest/gtest.h>

#include "Insights/InsightsLogic.h"
#include "TestApp.h"
#include "Theme/Palette.h"

namespace korvani::insights {
namespace {

using qelt::DataSourceKind;
using qelt::OutcomesSnapshot;
using qelt::SyncSourceState;
using Metric = OutcomesSnapshot::Metric;
namespace palette = theme::palette;

// Checks the strip's display rules as plain values, with no widget or model built. A period in
// days becomes the subtitle, chip and tooltip texts; an optional metric becomes the value, change,
// tone and footnote of a card; a snapshot becomes titled cards; and a map of source statuses
// decides whether the banner shows. The exact strings matter, since the card and chip wording is
// compared character by character.
TEST(InsightsTexts, SubtitleChipsAndTooltips) {
    EXPECT_EQ(subtitle(30), QStringLiteral("Last 30 days vs prior period"));
    EXPECT_EQ(subtitle(365), QStringLiteral("Last 365 days vs prior period"));
    EXPECT_EQ(chipLabel(7), QStringLiteral("7d"));
    EXPECT_EQ(chipTooltip(90), QStringLiteral("Show last 90 days"));
}

// The tone comes from the leading character alone and no number is parsed: "+1,234 vs prior" is a
// rise, "-12 vs prior" a fall, and a label starting with a digit is neutral. A change to how
// labels are formatted can therefore change their colour.
TEST(InsightsDelta, ToneByFirstCharacter) {
    struct Case {
        const char16_t* label;
        DeltaTone tone;
    };
    const Case cases[] = {
        {u"+1,234 vs prior", DeltaTone::rise},
        {u"-12 vs prior", DeltaTone::fall},
        {u"0 vs prior", DeltaTone::neutral},
        {u"0.0 pp vs prior", DeltaTone::neutral},
        {u"\u22125 vs prior", DeltaTone::neutral},  // a minus sign that is not the hyphen-minus
        {u"", DeltaTone::neutral},
    };
    for (const Case& c : cases) EXPECT_EQ(deltaTone(QString::fromUtf16(c.label)), c.tone) << QString::fromUtf16(c.label).toStdString();
    EXPECT_EQ(deltaColor(DeltaTone::rise), palette::success());
    EXPECT_EQ(deltaColor(DeltaTone::fall), palette::danger());
    EXPECT_EQ(deltaColor(DeltaTone::neutral), palette::textSecondary());
}

TEST(MetricCard, ContentForEachKindOfFigure) {
    const MetricCardContent none = metricCardContent(std::nullopt);
    EXPECT_FALSE(none.available);
    EXPECT_EQ(none.value, QString::fromUtf16(u"\u2014"));
    EXPECT_EQ(none.footnote, QStringLiteral("Not ready yet"));

    // An unavailable metric that brings its own footnote keeps it, so the card can give the reason
    // for the wait in place of the general "Not ready yet".
    const Metric waiting{"\u2014", std::nullopt, std::string(qelt::OutcomesSnapshotQuery::kPreparingFootnote), false};
    const MetricCardContent w = metricCardContent(waiting);
    EXPECT_FALSE(w.available);
    EXPECT_EQ(w.footnote, QString::fromUtf16(u"Preparing \u2014 Apple usually delivers within 24\u201348h"));

    // Without a footnote the general reason fills in, yet the metric's own value label survives:
    // "n/a" is shown, not the dash used when there is no metric at all.
    const MetricCardContent bare = metricCardContent(Metric{"n/a", std::nullopt, std::nullopt, false});
    EXPECT_EQ(bare.value, QStringLiteral("n/a"));
    EXPECT_EQ(bare.footnote, QStringLiteral("Not ready yet"));

    const MetricCardContent shown = metricCardContent(Metric{"4.6", "-0.2 vs prior", "312 ratings", true});
    EXPECT_TRUE(shown.available);
    EXPECT_EQ(shown.value, QStringLiteral("4.6"));
    EXPECT_EQ(shown.delta, QStringLiteral("-0.2 vs prior"));
    EXPECT_EQ(shown.tone, DeltaTone::fall);
    EXPECT_EQ(shown.footnote, QStringLiteral("312 ratings"));

    // Without a change the line holds a blank, so the card keeps its height.
    const MetricCardContent plain = metricCardContent(Metric{"1,204", std::nullopt, std::nullopt, true});
    EXPECT_EQ(plain.delta, QStringLiteral(" "));
    EXPECT_EQ(plain.tone, std::nullopt);
    EXPECT_TRUE(plain.footnote.isEmpty());
}

TEST(MetricCard, TitlesAndFiguresInStripOrder) {
    // The values "1" to "4" serve as tags: the card at index i must carry i + 1, so two figures
    // swapped between titles would be caught.
    OutcomesSnapshot s;
    s.downloads = Metric{"1", {}, {}, true};
    s.averageRating = Metric{"2", {}, {}, true};
    s.conversionRate = Metric{"3", {}, {}, true};
    s.activeSubscribers = Metric{"4", {}, {}, true};
    const auto cards = titledMetrics(s);
    const char* titles[] = {"Downloads", "Avg rating", "Conversion", "Active subs"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(cards[i].title, QString::fromLatin1(titles[i]));
        EXPECT_EQ(cards[i].metric->valueLabel, std::to_string(i + 1));
    }
    // With no snapshot the cards still exist but carry no metric, which is the input that gives
    // the dash and "Not ready yet".
    for (const auto& c : titledMetrics(std::nullopt)) EXPECT_FALSE(c.metric.has_value());
}

TEST(AnalyticsBanner, ShowsWhileNoAnalyticsRowsAndNoError) {
    auto with = [](SyncSourceState state, std::int64_t rows) {
        qelt::SyncStatusStore::Statuses m;
        // Starts from the default row so that the cases differ in state and row count only.
        qelt::SourceStatus s = qelt::SourceStatus::defaultRow(DataSourceKind::analytics);
        s.state = state;
        s.rowCount = rows;
        m[DataSourceKind::analytics] = s;
        return m;
    };
    // An empty map, with no analytics status recorded, counts as having no rows.
    EXPECT_TRUE(showsAnalyticsBanner({}));
    EXPECT_TRUE(showsAnalyticsBanner(with(SyncSourceState::waitingOnApple, 0)));
    EXPECT_TRUE(showsAnalyticsBanner(with(SyncSourceState::ok, 0)));
    // A negative count is treated like zero: the banner needs at least one row to go away.
    EXPECT_TRUE(showsAnalyticsBanner(with(SyncSourceState::syncing, -1)));
    // An error hides the banner even with zero rows, while a single row hides it in the ok state.
    EXPECT_FALSE(showsAnalyticsBanner(with(SyncSourceState::error, 0)));
    EXPECT_FALSE(showsAnalyticsBanner(with(SyncSourceState::ok, 1)));
}

}  // namespace
}  // namespace korvani::insights
