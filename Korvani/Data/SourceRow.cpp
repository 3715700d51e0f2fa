/*
 * Shows one source as a row: icon, title, state badge, record count and button on top, and below
 * them a detail area that is hidden when it has nothing to show. The constructor makes the widgets
 * once and ends in setStatus(), which the owner also calls for each later change, so first and
 * later states are drawn by the same code. setStatus() takes the look of the top line from
 * sourceRowStyle() and the content below from sourceRowDetail(). A press of the button only runs
 * the callback; the row itself changes when a new status is set.
 */
#include "Data/SourceRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "Theme/ClampedText.h"
#include "Data/SourceRowLogic.h"
#include "KorvaniTexts.h"
#include "Theme/Icons.h"
#include "Theme/Labels.h"
#include "Theme/Palette.h"
#include "Theme/TextStyles.h"
#include "Theme/WidgetColors.h"

using korvani::theme::animationsEnabled;
using korvani::theme::symbolPixmap;
using korvani::theme::textFont;
using korvani::theme::TextStyle;
namespace palette = korvani::theme::palette;

namespace korvani::data {

namespace {

// The extra alpha multiplies the colour's own: 0.14 on an opaque colour gives 0.140, on a half
// transparent one about 0.070. QString::number() writes a point in every locale, as style sheets
// require.
QString rgba(const QColor& color, qreal alpha = 1.0) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(QString::number(color.alphaF() * alpha, 'f', 3));
}

// The row's progress bar: a thin track and its fill, a third of the track
// sweeping across while the total is unknown. Fusion's own bar draws its
// texture line by line, and a progress bar repaints at once on every new
// value: during a sync that was a full style drawing per progress step.
class RowProgressBar final : public QProgressBar {
public:
    explicit RowProgressBar(QWidget* parent) : QProgressBar(parent) {
        m_sweep.setInterval(50);
        connect(&m_sweep, &QTimer::timeout, this, [this] {
            // The timer also runs while the total is known, but then neither moves nor repaints
            // anything. A later change to an unknown total therefore needs no restart.
            if (maximum() > minimum()) return;
            // Two steps of a hundred every 50 ms: one sweep takes 2.5 seconds.
            m_phase = (m_phase + 2) % 100;
            update();
        });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF track(rect());
        const qreal radius = track.height() / 2;
        p.setPen(Qt::NoPen);
        p.setBrush(palette::fieldBorder());
        p.drawRoundedRect(track, radius, radius);
        p.setBrush(palette::accent());
        // An empty range is QProgressBar's own sign for an unknown total; setStatus() asks for it
        // with setRange(0, 0).
        if (maximum() <= minimum()) {
            const qreal w = track.width() / 3;
            // The fill starts just outside the left edge and leaves at the right. On a track 300
            // wide it is 100 wide: phase 0 puts it at -100, phase 50 at 100 and phase 98 at 292.
            const qreal x = track.left() - w + (track.width() + w) * m_phase / 100.0;
            p.setClipRect(track);
            p.drawRoundedRect(QRectF(x, track.top(), w, track.height()), radius, radius);
            return;
        }
        const qreal share = static_cast<qreal>(value() - minimum()) / (maximum() - minimum());
        // A bar that was reset holds a value one below its minimum, which makes the share
        // negative; only the track is drawn then.
        if (share <= 0) return;
        // At least as wide as the bar is high, so the rounded ends keep their shape: on a track of
        // 200 by 6, a share of 0.01 would be 2 wide and is drawn 6 wide.
        p.drawRoundedRect(QRectF(track.left(), track.top(), std::max(track.height(), track.width() * share),
                                 track.height()),
                          radius, radius);
    }
    void showEvent(QShowEvent* event) override {
        QProgressBar::showEvent(event);
        if (animationsEnabled()) m_sweep.start();
    }
    void hideEvent(QHideEvent* event) override {
        QProgressBar::hideEvent(event);
        m_sweep.stop();
    }

private:
    QTimer m_sweep;
    int m_phase = 0;
};

QLabel* captionLabel(const QString& objectName, QWidget* parent) {
    auto* label = theme::plainLabel({}, parent);
    label->setObjectName(objectName);
    label->setFont(textFont(TextStyle::caption));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(palette::textSecondary())));
    return label;
}

}  // namespace

SourceRow::SourceRow(const qelt::SourceStatus& status, std::function<void()> onRetry, QWidget* parent)
    : QWidget(parent), m_onRetry(std::move(onRetry)) {
    // The source's raw value makes the name differ from row to row, while the child widgets have
    // the same names in each row.
    setObjectName(QStringLiteral("sourceRow_") + QString::fromUtf8(qelt::rawValue(status.source)));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 10, 14, 10);
    column->setSpacing(6);

    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    m_icon = new QLabel(this);
    m_icon->setObjectName(QStringLiteral("sourceIcon"));
    m_icon->setFixedWidth(20);
    m_icon->setAlignment(Qt::AlignCenter);
    m_title = theme::plainLabel(QString::fromUtf8(qelt::displayName(status.source)), this);
    m_title->setObjectName(QStringLiteral("sourceTitle"));
    m_title->setFont(textFont(TextStyle::body, QFont::DemiBold));
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(palette::textPrimary())));
    m_badge = theme::plainLabel({}, this);
    m_badge->setObjectName(QStringLiteral("stateBadge"));
    m_badge->setFont(textFont(TextStyle::caption2, QFont::Bold));
    m_count = theme::plainLabel({}, this);
    m_count->setObjectName(QStringLiteral("recordCount"));
    QFont countFont = textFont(TextStyle::subheadline, QFont::Medium);
    m_count->setFont(countFont);
    m_count->setStyleSheet(QStringLiteral("color: %1;").arg(rgba(palette::textSecondary())));
    m_button = new QPushButton(this);
    m_button->setObjectName(QStringLiteral("rowSyncButton"));
    m_button->setFlat(true);
    m_button->setCursor(Qt::PointingHandCursor);
    connect(m_button, &QPushButton::clicked, this, [this] {
        // The callback may be empty, and calling an empty std::function would throw.
        if (m_onRetry) m_onRetry();
    });
    top->addWidget(m_icon);
    top->addWidget(m_title);
    top->addWidget(m_badge);
    top->addStretch(1);
    top->addSpacing(8);
    top->addWidget(m_count);
    top->addWidget(m_button);
    column->addLayout(top);

    m_detail = new QWidget(this);
    m_detail->setObjectName(QStringLiteral("rowDetail"));
    auto* detail = new QVBoxLayout(m_detail);
    // Lines the detail up with the title: 20 of icon width plus 10 of spacing.
    detail->setContentsMargins(30, 0, 0, 0);
    detail->setSpacing(4);
    m_progress = new RowProgressBar(m_detail);
    m_progress->setObjectName(QStringLiteral("rowProgress"));
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(6);
    m_footer = captionLabel(QStringLiteral("rowFooter"), m_detail);
    m_progressText = new theme::ClampedText(2, m_detail);
    m_progressText->setObjectName(QStringLiteral("rowProgressText"));
    theme::setTextColor(m_progressText, palette::textSecondary());
    m_message = new theme::ClampedText(3, m_detail);
    m_message->setObjectName(QStringLiteral("rowMessage"));
    m_message->setFont(textFont(TextStyle::caption));
    detail->addWidget(m_progress);
    detail->addWidget(m_footer);
    detail->addWidget(m_progressText);
    detail->addWidget(m_message);
    column->addWidget(m_detail);

    setStatus(status);
}

// Sets hidden parts too, so that nothing of an earlier status comes back when they are shown
// again. It can run for each progress step, which is why fonts and style sheets are replaced only
// when they differ: each replacement makes Qt polish or lay out the widget again.
void SourceRow::setStatus(const qelt::SourceStatus& status) {
    m_status = status;
    const SourceRowStyle style = sourceRowStyle(status.state);

    m_icon->setPixmap(symbolPixmap(sourceSymbol(status.source), 18, style.stateColor, devicePixelRatioF()));
    m_title->setText(QString::fromUtf8(qelt::displayName(status.source)));

    m_badge->setVisible(!style.badge.isEmpty());
    m_badge->setText(style.badge);
    // The badge's background is its text colour at 14 percent of the opacity.
    theme::setStyleSheetIfChanged(m_badge, QStringLiteral("color: %1; background: %2; border-radius: 8px; padding: 2px 6px;")
                               .arg(rgba(style.stateColor), rgba(style.stateColor, 0.14)));

    m_count->setVisible(style.showsRecordCount);
    const QString count = groupedCount(status.rowCount);
    m_count->setText(count);
    m_count->setToolTip(texts::data::recordsTooltip.toString().arg(count));

    m_button->setText(style.buttonTitle);
    m_button->setEnabled(style.buttonEnabled);
    const QFont buttonFont = textFont(TextStyle::callout, style.buttonSemibold ? QFont::DemiBold : QFont::Normal);
    if (m_button->font() != buttonFont) m_button->setFont(buttonFont);
    const QColor buttonColor = style.buttonAccent ? palette::accent() : palette::textSecondary();
    theme::setStyleSheetIfChanged(
        m_button,
        QStringLiteral("QPushButton { color: %1; border: none; background: transparent; padding: 2px 4px; }"
                       "QPushButton:disabled { color: %2; }")
            .arg(rgba(buttonColor), rgba(palette::textTertiary())));

    const SourceRowDetail detail = sourceRowDetail(status);
    using Kind = SourceRowDetail::Kind;
    const bool busy = detail.kind == Kind::indeterminate || detail.kind == Kind::progress;
    m_progress->setVisible(busy);
    if (detail.kind == Kind::indeterminate) {
        m_progress->setRange(0, 0);
    } else if (detail.kind == Kind::progress) {
        // QProgressBar counts in int; keep the ratio for totals beyond its range.
        const double scale = detail.total > 1000000 ? 1000000.0 / static_cast<double>(detail.total) : 1.0;
        m_progress->setRange(0, static_cast<int>(static_cast<double>(detail.total) * scale));
        // The range has to be set first, because QProgressBar ignores a value outside it. For the
        // same reason a count that has run past the total is cut to the total, which shows a full
        // bar.
        m_progress->setValue(static_cast<int>(static_cast<double>(std::min(detail.current, detail.total)) * scale));
    }
    m_progressText->setVisible(busy);
    m_progressText->setText(detail.text);
    const QFont progressFont = textFont(detail.kind == Kind::progress ? TextStyle::caption2 : TextStyle::caption);
    if (m_progressText->font() != progressFont) m_progressText->setFont(progressFont);
    m_progressText->setMaxLines(detail.kind == Kind::progress ? 1 : 2);

    // The footer can stand together with a message but gives way to the bar while the source is
    // busy.
    const bool showsFooter = !busy && !detail.footer.isEmpty();
    m_footer->setVisible(showsFooter);
    m_footer->setText(detail.footer);

    m_message->setVisible(detail.kind == Kind::message);
    // The same text also went to m_progressText above; the kind decides which of the two is
    // visible.
    m_message->setText(detail.text);
    theme::setTextColor(m_message, detail.messageColor);

    // Worked out from the flags and not from the children's isVisible(), which is false for all of
    // them as long as the row itself is not on screen. Hiding the whole area also removes its
    // spacing from the row.
    m_detail->setVisible(busy || showsFooter || detail.kind == Kind::message);
}

}  // namespace korvani::data
