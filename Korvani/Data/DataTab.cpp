#include "Data/DataTab.h"

#include <QLabel>
#include <QVBoxLayout>

#include "KorvaniTexts.h"
#include "Theme/TextStyles.h"

DataTab::DataTab(AppModel& model, const DashboardActions& actions, QWidget* parent)
    : QWidget(parent), m_model(model), m_actions(actions) {
    setObjectName(QStringLiteral("dataTab"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 24);
    auto* title = new QLabel(texts::dashboard::dataTab.toString(), this);
    title->setFont(korvani::titleFont(26));
    layout->addWidget(title);
    layout->addStretch();
}
