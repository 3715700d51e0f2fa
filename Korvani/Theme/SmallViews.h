#pragma once
// The small shared views every screen uses: the card surface, the product
// logo, the symbol tile, the brand tile and the letter tile. None holds state
// beyond its inputs; all live on the UI thread.

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QWidget>

class QVariantAnimation;

namespace korvani {

// Paints a card's rounded background (surface) and its 1-point border
// (surfaceBorder) drawn inside the edge.
void paintCardSurface(class QPainter& painter, const QRectF& rect, qreal radius);

// A container drawn as a card: children go into its layout; it adds no
// spacing of its own.
class CardSurface : public QFrame {
    Q_OBJECT
public:
    explicit CardSurface(qreal radius, QWidget* parent = nullptr);
    [[nodiscard]] qreal radius() const noexcept { return m_radius; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_radius;
};

// The product logo, stretched to a size × size tile.
class KorvaniMark : public QWidget {
    Q_OBJECT
public:
    explicit KorvaniMark(int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A symbol in accent on an accentWash tile; pulses while `pulsing`.
class IconWell : public QWidget {
    Q_OBJECT
public:
    IconWell(const QString& systemName, int size, bool pulsing = false, QWidget* parent = nullptr);
    void setSystemName(const QString& systemName);
    void setPulsing(bool pulsing);
    [[nodiscard]] bool isPulsing() const noexcept { return m_pulsing; }
    // The symbol's current opacity (1 when still).
    [[nodiscard]] qreal symbolOpacity() const noexcept { return m_opacity; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_systemName;
    bool m_pulsing = false;
    qreal m_opacity = 1.0;
    QPointer<QVariantAnimation> m_pulse;
};

// An image of ours (":/assets/<assetName>.svg" or ".png") fitted into a tile.
// Marks of other companies are neutral glyphs of our own, never their logos.
class BrandMark : public QWidget {
    Q_OBJECT
public:
    BrandMark(const QString& assetName, int size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_assetName;
};

// The first letter of `name`, upper-cased, on an accentWash tile.
class AppMonogram : public QWidget {
    Q_OBJECT
public:
    AppMonogram(const QString& name, int size, QWidget* parent = nullptr);
    void setName(const QString& name);
    [[nodiscard]] QString letter() const { return m_letter; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_letter;
};

// The monogram's letter: the first user-perceived character of the trimmed
// name, fully upper-cased ("ß" gives "SS"); "•" for a blank name.
[[nodiscard]] QString monogramLetter(const QString& name);

// Draws `letter` centred on an accentWash tile filling `rect`.
void paintMonogram(QPainter& painter, const QRectF& rect, const QString& letter);

// The views' one short transition: a quarter second, easing in and out.
inline constexpr int kTransitionMs = 250;

// Leaves a picture of `widget` in its place in its parent's layout that
// fades out while its height folds to nothing; the widget itself may be
// hidden or changed at once. Does nothing with animations off.
void foldAwayPicture(QWidget* widget);

// Shows `widget`, its height unfolding from nothing while it fades in; at
// once with animations off.
void unfold(QWidget* widget);

// Draws an image resource of ours, fitted (aspect kept) or stretched into
// `rect` and clipped to the tile shape. False when no such asset exists.
bool paintAsset(QPainter& painter, const QRectF& rect, const QString& assetName, bool stretch);

}  // namespace korvani
