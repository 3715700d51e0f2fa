#pragma once
// The notice that Apple prepares analytics reports a day or two after the
// first request, so a new app shows none for a while although nothing is
// wrong. No inputs, no actions; insights::showsAnalyticsBanner says when.

#include <QWidget>
#include "Theme/CardSurface.h"

namespace korvani::insights {

// A notice that Apple prepares analytics with a delay; shown by the Overview
// while the analytics source holds no rows and is not in error.
class AnalyticsSyncBanner final : public theme::CardSurface {
    Q_OBJECT
public:
    explicit AnalyticsSyncBanner(QWidget* parent = nullptr);

protected:
};

}  // namespace korvani::insights
