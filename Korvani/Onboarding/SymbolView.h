/*
 * Declares a small widget that keeps a symbol and its colour, paints them on demand and lets its
 * owner replace both at once, while the side length stays as constructed.
 */
#pragma once
// A symbol drawn in a fixed square.

#include <QColor>
#include <QWidget>

#include "Onboarding/OnboardingStyle.h"

namespace korvani::onboarding {

class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(style::Symbol symbol, QColor colour, int size, QWidget* parent = nullptr);
    void setSymbol(style::Symbol symbol, QColor colour);
    [[nodiscard]] style::Symbol symbol() const { return m_symbol; }
    [[nodiscard]] QColor colour() const { return m_colour; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    style::Symbol m_symbol;
    QColor m_colour;
};

}  // namespace korvani::onboarding
