/*
 * Paints one symbol across a square widget whose side is set at construction; setSymbol swaps
 * symbol and colour together and asks for a repaint, leaving the size alone.
 */
#include "Onboarding/SymbolView.h"

#include <QPainter>

namespace korvani::onboarding {

SymbolView::SymbolView(style::Symbol symbol, QColor colour, int size, QWidget* parent)
    : QWidget(parent), m_symbol(symbol), m_colour(colour) {
    setFixedSize(size, size);
}

void SymbolView::setSymbol(style::Symbol symbol, QColor colour) {
    m_symbol = symbol;
    m_colour = colour;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    style::drawSymbol(p, m_symbol, rect(), m_colour);
}

}  // namespace korvani::onboarding
