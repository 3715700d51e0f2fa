#pragma once
// A full-width button row that lays out its own content: one app of the
// list, ticked or not.

#include <QPushButton>

#include "core/Vocabulary.h"

namespace korvani::onboarding {

class SymbolView;

class AppRowButton : public QPushButton {
public:
    explicit AppRowButton(const qelt::QeltAppSummary& app, QWidget* parent = nullptr);

    void setChosen(bool chosen);

    QSize sizeHint() const override;

private:
    SymbolView* m_icon;
};

}  // namespace korvani::onboarding
