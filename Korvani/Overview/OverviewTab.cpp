#include "Overview/OverviewTab.h"

#include <QLabel>
#include <QVBoxLayout>

#include "KorvaniTexts.h"
#include "Shared/Qs.h"
#include "Shared/SyncTexts.h"
#include "Theme/Palette.h"
#include "Theme/TextStyles.h"
#include "model/AppModel.h"

OverviewTab::OverviewTab(AppModel& model, const DashboardActions& actions, QWidget* parent)
    : QWidget(parent), m_model(model), m_actions(actions) {
    setObjectName(QStringLiteral("overviewTab"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 24);
    layout->setSpacing(8);
    auto* title = new QLabel(texts::dashboard::overviewTab.toString(), this);
    title->setFont(korvani::titleFont(26));
    layout->addWidget(title);
    // Until the full tab lands: one line per data source of the selected app.
    auto* lines = new QLabel(this);
    lines->setObjectName(QStringLiteral("overviewStatusLines"));
    lines->setTextFormat(Qt::RichText);
    auto refresh = [this, lines] {
        QString html;
        const auto& statuses = m_model.statusStore().statuses();
        for (const qelt::DataSourceKind kind : qelt::kAllDataSourceKinds) {
            const qelt::SourceStatus s = korvani::statusOf(statuses, kind);
            html += QStringLiteral("<p><span style='color:%1'>\u25CF</span>&nbsp;&nbsp;%2</p>")
                        .arg(korvani::stateColor(s.state).name(),
                             texts::tray::statusLine.toString().arg(
                                 korvani::qs(qelt::displayName(kind)),
                                 korvani::stateLabel(s)).toHtmlEscaped());
        }
        lines->setText(html);
    };
    refresh();
    connect(&model, &AppModel::changed, lines, refresh);
    layout->addWidget(lines);
    layout->addStretch();
}
