#pragma once
// The dashboard's Data tab. (Placeholder until the tab lands.)

#include <QWidget>

#include "Dashboard/DashboardActions.h"

namespace qelt {
class AppModel;
}
using qelt::AppModel;

class DataTab : public QWidget {
    Q_OBJECT
public:
    DataTab(AppModel& model, const DashboardActions& actions, QWidget* parent = nullptr);

private:
    AppModel& m_model;
    DashboardActions m_actions;
};
