/*
 * Paints the app's small tiles and card backgrounds and runs the shared fold-and-fade transition.
 * The widgets keep their inputs and draw them in paintEvent, partly through free paint functions;
 * the setters store a value and ask for a repaint. Image assets go through paintAsset, which
 * copies from Qt's pixmap cache and has drawAsset render on a miss; when that fails, BrandMark
 * falls back to a letter tile. Both transitions use foldAndFade, which animates a widget's maximum
 * height and opacity together.
 */
#include "Theme/SmallViews.h"

#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QImageReader>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QParallelAnimationGroup>
#include <QPixmapCache>
#include <QPropertyAnimation>
#include <QSvgRenderer>
#include <QTextBoundaryFinder>
#include <QVariantAnimation>

#include <functional>

#include "Theme/Icons.h"
#include "Theme/Palette.h"
#include "Theme/TextStyles.h"

namespace korvani {

void paintCardSurface(QPainter& painter, const QRectF& rect, qreal radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette::surface());
    painter.drawPath(tilePath(rect, radius));
    // The border sits inside the shape: inset by half the line width.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(palette::surfaceBorder(), 1.0));
    // A stroke straddles its path, so a line on the very edge would lose its outer half to the
    // widget's clip. The radius shrinks with the inset to keep both curves parallel: 12 becomes
    // 11.5, and one under 0.5 stops at 0.
    painter.drawPath(tilePath(rect.adjusted(0.5, 0.5, -0.5, -0.5), std::max<qreal>(0, radius - 0.5)));
    painter.restore();
}

CardSurface::CardSurface(qreal radius, QWidget* parent) : QFrame(parent), m_radius(radius) {
    setFrameShape(QFrame::NoFrame);
    setContentsMargins(0, 0, 0, 0);
}

void CardSurface::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintCardSurface(p, QRectF(rect()), m_radius);
}

// ---- Transitions -----------------------------------------------------------

namespace {

// Height from `from` to `to` and opacity from `fromOpacity` to its opposite,
// together; `finished` runs when both are done.
void foldAndFade(QWidget* target, int from, int to, qreal fromOpacity, const std::function<void()>& finished) {
    auto* fade = new QGraphicsOpacityEffect(target);
    fade->setOpacity(fromOpacity);
    target->setGraphicsEffect(fade);
    target->setMaximumHeight(from);
    // The group is the target's child, so deleting the target ends the motion too; otherwise the
    // group deletes itself once it has run.
    auto* group = new QParallelAnimationGroup(target);
    auto* height = new QPropertyAnimation(target, "maximumHeight", group);
    height->setStartValue(from);
    height->setEndValue(to);
    auto* opacity = new QPropertyAnimation(fade, "opacity", group);
    opacity->setStartValue(fromOpacity);
    opacity->setEndValue(1.0 - fromOpacity);
    for (auto* a : {height, opacity}) {
        a->setDuration(kTransitionMs);
        a->setEasingCurve(QEasingCurve::InOutQuad);
        group->addAnimation(a);
    }
    // With the target as the connection's context, `finished` cannot run after the target is gone.
    QObject::connect(group, &QAbstractAnimation::finished, target, finished);
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace

// Works only for a direct item of a QBoxLayout, because the picture needs an index to go in at;
// elsewhere there is no motion. Call it before hiding or changing the widget: a hidden one returns
// at once, and a changed one is grabbed in its new look.
void foldAwayPicture(QWidget* widget) {
    if (!animationsEnabled() || !widget || !widget->isVisible() || !widget->parentWidget()) return;
    QLayout* layout = widget->parentWidget()->layout();
    auto* box = qobject_cast<QBoxLayout*>(layout);
    if (!box || box->indexOf(widget) < 0) return;
    auto* picture = new QLabel(widget->parentWidget());
    picture->setObjectName(QStringLiteral("foldingPicture"));
    picture->setPixmap(widget->grab());
    picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    picture->setMinimumHeight(0);
    // The ignored width keeps the pixmap from holding the layout wide. With a fixed policy the
    // height is the label's hint cut down to its maximum height, which is what foldAndFade
    // shrinks.
    picture->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    box->insertWidget(box->indexOf(widget), picture);
    foldAndFade(picture, widget->height(), 0, 1.0, [picture] { picture->deleteLater(); });
    picture->show();
}

void unfold(QWidget* widget) {
    if (!widget) return;
    // Read before setVisible clears it: a widget that was already showing must not collapse and
    // open again.
    const bool wasHidden = widget->isHidden();
    widget->setVisible(true);
    if (!animationsEnabled() || !wasHidden) return;
    const int full = widget->sizeHint().height();
    QPointer<QWidget> target(widget);
    foldAndFade(widget, 0, full, 0.0, [target] {
        if (!target) return;
        // The cap goes to Qt's no-limit value, not back to a maximum set earlier, so the layout
        // may now give more than the size hint's height.
        target->setMaximumHeight(QWIDGETSIZE_MAX);
        target->setGraphicsEffect(nullptr);  // drawn directly once settled
    });
}

// ---- KorvaniMark -----------------------------------------------------------

namespace {

// The asset drawn into a square of `rect`'s size, its tile corners clipped;
// null when there is no such asset.
QPixmap drawAsset(const QRectF& rect, const QString& assetName, bool stretch, qreal dpr) {
    const QString svg = QStringLiteral(":/assets/") + assetName + QStringLiteral(".svg");
    const QString png = QStringLiteral(":/assets/") + assetName + QStringLiteral(".png");
    // The canvas is sized in device pixels while the painter works in logical ones: 40 by 40 at a
    // ratio of 2 gives an 80 by 80 image, still drawn on as 0 to 40.
    QImage canvas((rect.size() * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(dpr);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    const QRectF local(QPointF(0, 0), rect.size());
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setClipPath(tilePath(local, local.width() * kTileRadiusFactor));
    bool drawn = false;
    // An SVG wins over a PNG of the same name; one that exists but does not parse gives null
    // without the PNG being tried.
    if (QFile::exists(svg)) {
        QSvgRenderer renderer(svg);
        QRectF target = local;
        if (!stretch) {
            QSizeF s = renderer.defaultSize();
            s.scale(local.size(), Qt::KeepAspectRatio);
            target = QRectF(local.center() - QPointF(s.width() / 2, s.height() / 2), s);
        }
        renderer.render(&painter, target);
        drawn = renderer.isValid();
    } else if (QFile::exists(png)) {
        const QImage image(png);
        // Fitted into a 40 square, a 200 by 100 image scales to 40 by 20 and starts at y 10;
        // stretched, it fills the square.
        QSizeF s = image.size();
        s.scale(local.size(), stretch ? Qt::IgnoreAspectRatio : Qt::KeepAspectRatio);
        painter.drawImage(QRectF(local.center() - QPointF(s.width() / 2, s.height() / 2), s), image);
        drawn = !image.isNull();
    }
    painter.end();
    return drawn ? QPixmap::fromImage(canvas) : QPixmap();
}

}  // namespace

bool paintAsset(QPainter& painter, const QRectF& rect, const QString& assetName, bool stretch) {
    // Marks are painted on every redraw of their card: each asset is parsed
    // and drawn once per size, then copied from Qt's pixmap cache.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The key holds what changes the pixels: name, size, stretch and device ratio. The position is
    // left out, as drawAsset draws from the origin and the copy is placed at the top left of
    // `rect`.
    const QString key = QStringLiteral("korvani.asset|%1|%2x%3|%4|%5")
                            .arg(assetName)
                            .arg(rect.width())
                            .arg(rect.height())
                            .arg(stretch)
                            .arg(dpr);
    QPixmap drawn;
    if (!QPixmapCache::find(key, &drawn)) {
        drawn = drawAsset(rect, assetName, stretch, dpr);
        // A failure is not cached, so a missing asset is looked up again on the next paint.
        if (drawn.isNull()) return false;
        QPixmapCache::insert(key, drawn);
    }
    painter.drawPixmap(rect.topLeft(), drawn);
    return true;
}

KorvaniMark::KorvaniMark(int size, QWidget* parent) : QWidget(parent) {
    setFixedSize(size, size);
}

void KorvaniMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintAsset(p, QRectF(rect()), QStringLiteral("KorvaniLogo"), true);
}

// ---- IconWell --------------------------------------------------------------

IconWell::IconWell(const QString& systemName, int size, bool pulsing, QWidget* parent)
    : QWidget(parent), m_systemName(systemName) {
    setFixedSize(size, size);
    setPulsing(pulsing);
}

void IconWell::setSystemName(const QString& systemName) {
    m_systemName = systemName;
    update();
}

void IconWell::setPulsing(bool pulsing) {
    // The constructor relies on m_pulsing starting false: a still well returns here. The flag
    // records the request, so it is set even when animations are off.
    if (pulsing == m_pulsing) return;
    m_pulsing = pulsing;
    if (m_pulse) {
        m_pulse->stop();
        delete m_pulse;
    }
    // A pulse stopped halfway would otherwise leave the symbol dim.
    m_opacity = 1.0;
    if (pulsing && animationsEnabled()) {
        auto* pulse = new QVariantAnimation(this);
        pulse->setStartValue(1.0);
        // Lowest at 600 ms and full at both ends, so the endless loop has no jump where it
        // restarts.
        pulse->setKeyValueAt(0.5, 0.35);
        pulse->setEndValue(1.0);
        pulse->setDuration(1200);
        pulse->setLoopCount(-1);
        connect(pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
            m_opacity = v.toReal();
            update();
        });
        pulse->start();
        m_pulse = pulse;
    }
    update();
}

void IconWell::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(palette::accentWash());
    p.drawPath(tilePath(r, r.width() * kSymbolTileRadiusFactor));
    const int glyph = qRound(r.width() * kTileGlyphFactor);
    // Set after the tile is drawn, so only the symbol fades.
    p.setOpacity(m_opacity);
    const QPixmap pm = symbolPixmap(m_systemName, glyph, palette::accent(), devicePixelRatioF());
    p.drawPixmap(QPointF((r.width() - glyph) / 2, (r.height() - glyph) / 2), pm);
}

// ---- BrandMark -------------------------------------------------------------

BrandMark::BrandMark(const QString& assetName, int size, QWidget* parent) : QWidget(parent), m_assetName(assetName) {
    setFixedSize(size, size);
}

void BrandMark::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (!paintAsset(p, QRectF(rect()), m_assetName, false)) paintMonogram(p, QRectF(rect()), monogramLetter(m_assetName));
}

// ---- AppMonogram -----------------------------------------------------------

QString monogramLetter(const QString& name) {
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) return QStringLiteral("\u2022");
    // Cutting at a grapheme boundary keeps a combining accent or a surrogate pair whole: "e"
    // followed by a combining acute ends at 2, not 1.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, trimmed);
    const qsizetype end = finder.toNextBoundary();
    return trimmed.left(end > 0 ? end : 1).toUpper();
}

void paintMonogram(QPainter& painter, const QRectF& rect, const QString& letter) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette::accentWash());
    painter.drawPath(tilePath(rect, rect.width() * kTileRadiusFactor));
    QFont f = textFont(TextStyle::body, QFont::DemiBold);
    // QFont takes only pixel sizes above zero, so a tiny tile is held at 1; a tile 40 wide gives
    // 18.
    f.setPixelSize(std::max(1, qRound(rect.width() * kTileGlyphFactor)));
    painter.setFont(f);
    painter.setPen(palette::accent());
    painter.drawText(rect, Qt::AlignCenter, letter);
    painter.restore();
}

AppMonogram::AppMonogram(const QString& name, int size, QWidget* parent)
    : QWidget(parent), m_letter(monogramLetter(name)) {
    setFixedSize(size, size);
}

void AppMonogram::setName(const QString& name) {
    m_letter = monogramLetter(name);
    update();
}

void AppMonogram::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintMonogram(p, QRectF(rect()), m_letter);
}

}  // namespace korvani
