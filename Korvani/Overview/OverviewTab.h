#pragma once
// The dashboard's Overview tab. (Placeholder until the tab lands.)

#include <QWidget>

#include "Dashboard/DashboardActions.h"

namespace qelt {
class AppModel;
}
using qelt::AppModel;

class OverviewTab : public QWidget {
    Q_OBJECT
public:
    OverviewTab(AppModel& model, const DashboardActions& actions, QWidget* parent = nullptr);

private:
    AppModel& m_model;
    DashboardActions m_actions;
};
