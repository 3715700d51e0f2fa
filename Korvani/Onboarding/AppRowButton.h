#pragma once
// A full-width button row that lays out its own content: one app of the
// list, ticked or not.

#include <QPushButton>

#include "core/Vocabulary.h"

namespace korvani::theme {
class ElidedLabel;
}

namespace korvani::onboarding {

class SymbolView;

class AppRowButton : public QPushButton {
public:
    explicit AppRowButton(const qelt::QeltAppSummary& app, QWidget* parent = nullptr);

    void setChosen(bool chosen);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;

private:
    SymbolView* m_icon;
    korvani::theme::ElidedLabel* m_name;
    korvani::theme::ElidedLabel* m_bundleId;
};

}  // namespace korvani::onboarding
