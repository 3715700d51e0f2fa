#pragma once
// The how-to sheet opened by the Help command and the sidebar's help button.
// (A titled placeholder until the guide lands.)

#include <QDialog>

#include "Dashboard/DashboardActions.h"

namespace qelt {
class AppModel;
}
using qelt::AppModel;

class HowToUseView : public QDialog {
    Q_OBJECT
public:
    HowToUseView(AppModel& model, const DashboardActions& actions, QWidget* parent = nullptr);

private:
    AppModel& m_model;
    DashboardActions m_actions;
};
