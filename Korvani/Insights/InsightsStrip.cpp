/*
 * Draws the strip's header, period chips and four metric cards, and keeps them in step with the
 * model. The widgets are built once; after that, refresh() rewrites the subtitle, the chip styles
 * and the card contents. A chip click only sets the period in the model, and the model's change
 * signals bring the control back to refresh(). Chips, cards, titles and object names are matched
 * by index, so their lists must keep the same order and length.
 */
#include "Insights/InsightsStrip.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "Insights/InsightsLogic.h"
#include "KorvaniTexts.h"
#include "Theme/CardSurface.h"
#include "Theme/FittedLabel.h"
#include "Theme/Labels.h"
#include "Theme/Palette.h"
#include "Theme/TextStyles.h"
#include "Theme/WidgetColors.h"
#include "model/AppModel.h"

using korvani::theme::TextStyle;
using korvani::theme::textFont;
using korvani::theme::titleFont;
namespace palette = korvani::theme::palette;

namespace korvani::insights {

namespace {

// The platform's dimmed label colours.
const QColor& secondaryText() {
    return palette::textSecondary();
}
const QColor& tertiaryText() {
    return palette::textTertiary();
}

// Works on its own copy of the font. The spacing set here replaces what the font carried and isn't
// added to it.
QFont withTracking(QFont font, qreal tracking) {
    font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return font;
}

// In the order of titledMetrics(), since the constructor pairs the two by index.
const char* const kCardNames[] = {"downloadsCard", "averageRatingCard", "conversionRateCard", "activeSubscribersCard"};

}  // namespace

// ---- MetricCard ---------------------------------------------------------------------

MetricCard::MetricCard(const QString& title, QWidget* parent) : theme::CardSurface(12, parent), m_title(title) {
    // A floor for both looks of the card, so one with just a placeholder and a reason doesn't
    // shrink below it.
    setMinimumHeight(118);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(6);
    column->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    // Shown in capitals; the title itself stays as given.
    auto* caption = theme::makeLabel(title.toUpper(), withTracking(textFont(TextStyle::caption, QFont::DemiBold), 0.72),
                                     palette::textTertiary(), QStringLiteral("metricTitle"), this);
    column->addWidget(caption);

    // A long value shrinks to 70% of its size at the least.
    m_value = new theme::FittedLabel(0.7, this);
    m_value->setObjectName(QStringLiteral("metricValue"));
    // The tracking is given twice but doesn't add up: the outer call sets -0.44 as the final
    // spacing.
    QFont valueFont = withTracking(titleFont(22, QFont::Bold, -0.44), -0.44);
    valueFont.setStyleStrategy(QFont::PreferAntialias);
    m_value->setFont(valueFont);
    theme::setTextColor(m_value, palette::textPrimary());
    column->addWidget(m_value);

    m_delta = theme::makeLabel({}, textFont(TextStyle::caption, QFont::Medium), secondaryText(),
                               QStringLiteral("metricDelta"), this);
    column->addWidget(m_delta);
    m_footnote = theme::makeLabel({}, textFont(TextStyle::caption2), tertiaryText(), QStringLiteral("metricFootnote"),
                                  this);
    column->addWidget(m_footnote);

    // The second set of labels shares the column with the first. setMetric() shows one set at a
    // time, and hidden widgets take no room in the layout.
    m_placeholder = theme::makeLabel({}, textFont(TextStyle::title2, QFont::Bold), secondaryText(),
                                     QStringLiteral("metricPlaceholder"), this);
    column->addWidget(m_placeholder);
    m_reason = theme::makeLabel({}, textFont(TextStyle::caption), secondaryText(), QStringLiteral("metricReason"), this);
    m_reason->setWordWrap(true);
    column->addWidget(m_reason);
    // Takes the spare height at the bottom, so the labels stay together at the top of a tall card.
    column->addStretch(1);
    // Must come last: it writes to all the labels made above, whose pointers have no value before
    // that.
    setMetric(std::nullopt);
}

// Switches between the figure and the placeholder. Only the set being shown gets new text; the
// hidden one may hold old text, which is rewritten before it is shown again.
void MetricCard::setMetric(const std::optional<qelt::OutcomesSnapshot::Metric>& metric) {
    const MetricCardContent c = metricCardContent(metric);
    m_value->setVisible(c.available);
    m_delta->setVisible(c.available);
    // An empty footnote is hidden so that it leaves no gap. The change line, by contrast, stays
    // visible with a blank in it to hold its height.
    m_footnote->setVisible(c.available && !c.footnote.isEmpty());
    m_placeholder->setVisible(!c.available);
    m_reason->setVisible(!c.available);
    if (c.available) {
        m_value->setText(c.value);
        m_delta->setText(c.delta);
        // The colour is set on each update, so a card going from a fall to no change loses the red
        // of the fall.
        theme::setTextColor(m_delta, deltaColor(c.tone.value_or(DeltaTone::neutral)));
        m_footnote->setText(c.footnote);
    } else {
        m_placeholder->setText(c.value);
        m_reason->setText(c.footnote);
    }
}

// ---- InsightsStrip ------------------------------------------------------------------

InsightsStrip::InsightsStrip(qelt::AppModel& model, QWidget* parent) : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("insightsStrip"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(theme::makeLabel(texts::overview::insightsTitle.toString(), titleFont(20, QFont::Bold, -0.2),
                                       palette::textPrimary(), QStringLiteral("insightsTitle"), this));
    m_subtitle = theme::makeLabel({}, textFont(TextStyle::caption), palette::textSecondary(),
                                  QStringLiteral("insightsSubtitle"), this);
    titles->addWidget(m_subtitle);
    header->addLayout(titles);
    header->addStretch(1);
    header->addSpacing(8);

    // The chips sit side by side in one box with a 3-point margin.
    auto* selector = new QWidget(this);
    // The style sheet below selects by this name, which keeps the border off the chips inside;
    // change both together.
    selector->setObjectName(QStringLiteral("periodSelector"));
    // Has Qt paint the style sheet's background and border on a plain QWidget.
    selector->setAttribute(Qt::WA_StyledBackground, true);
    selector->setStyleSheet(QStringLiteral("#periodSelector { background: %1; border: 1px solid %2; border-radius: 8px; }")
                                .arg(palette::fieldBackground().name(), palette::fieldBorder().name()));
    auto* chips = new QHBoxLayout(selector);
    chips->setContentsMargins(3, 3, 3, 3);
    chips->setSpacing(0);
    for (std::size_t i = 0; i < m_chips.size(); ++i) {
        // The period list needs at least as many entries as there are chips.
        const int days = qelt::AppModel::kInsightsPeriods[i];
        auto* chip = new QPushButton(chipLabel(days), selector);
        chip->setObjectName(QStringLiteral("periodChip%1").arg(days));
        chip->setToolTip(chipTooltip(days));
        chip->setCursor(Qt::PointingHandCursor);
        chip->setFlat(true);
        // The handler doesn't touch the chip's look; the highlight moves when the model reports
        // the new period. `days` is copied, so each chip keeps its own number.
        connect(chip, &QPushButton::clicked, this, [this, days] { m_model.setInsightsPeriod(days); });
        chips->addWidget(chip);
        m_chips[i] = chip;
    }
    header->addWidget(selector, 0, Qt::AlignVCenter);
    column->addLayout(header);

    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(12);
    // Only the titles are needed here; the figures arrive with the first refresh().
    const auto metrics = titledMetrics(std::nullopt);
    for (std::size_t i = 0; i < m_cards.size(); ++i) {
        auto* card = new MetricCard(metrics[i].title, this);
        card->setObjectName(QString::fromLatin1(kCardNames[i]));
        // An explicit minimum replaces the one from the card's labels, so a long caption or value
        // can't keep the strip from narrowing.
        card->setMinimumWidth(10);
        grid->addWidget(card, 0, static_cast<int>(i));
        // Equal stretch gives the four cards equal shares of the width.
        grid->setColumnStretch(static_cast<int>(i), 1);
        m_cards[i] = card;
    }
    column->addLayout(grid);

    // With this strip as the receiver, Qt drops both connections when it is destroyed.
    connect(&m_model, &qelt::AppModel::outcomesChanged, this, &InsightsStrip::refresh);
    connect(&m_model, &qelt::AppModel::insightsPeriodDaysChanged, this, &InsightsStrip::refresh);
    // The signals report changes only, so the first state is drawn by hand, once every chip and
    // card exists.
    refresh();
}

void InsightsStrip::refresh() {
    const int period = m_model.insightsPeriodDays();
    m_subtitle->setText(subtitle(period));
    for (std::size_t i = 0; i < m_chips.size(); ++i) {
        // With a period of 30, the chip made for 30 gets weight 600 and the accent colour, the
        // others 400 and the secondary one. A period that isn't in the list leaves no chip
        // highlighted.
        const bool selected = qelt::AppModel::kInsightsPeriods[i] == period;
        QPushButton* chip = m_chips[i];
        // Records the state on the chip for lookups; the style sheet below doesn't select on it.
        chip->setProperty("selected", selected);
        theme::setStyleSheetIfChanged(
            chip,
            QStringLiteral("QPushButton { border: none; border-radius: 6px; padding: 5px 10px; font-size: %1px;"
                           " font-weight: %2; color: %3; background: %4; }")
                .arg(qRound(theme::textSize(TextStyle::caption)))
                .arg(selected ? 600 : 400)
                .arg(selected ? palette::accent().name() : palette::textSecondary().name(),
                     selected ? QStringLiteral("rgba(110,168,255,0.16)") : QStringLiteral("transparent")));
    }
    // Without a snapshot this still gives four entries, each with no figure, so every card goes
    // back to its placeholder.
    const auto metrics = titledMetrics(m_model.outcomes());
    for (std::size_t i = 0; i < m_cards.size(); ++i) m_cards[i]->setMetric(metrics[i].metric);
}

}  // namespace korvani::insights
