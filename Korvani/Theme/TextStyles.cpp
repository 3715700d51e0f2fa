/*
 * Builds the fonts for titles and for system text from a shared cached family name and a table of
 * sizes. loadBundledFonts() fills the cache and titleFont() reads it through titleFamily(); the
 * text fonts bypass it and start from the system font. A title font made before the load gets the
 * system family, so the load belongs first.
 */
#include "Theme/TextStyles.h"

#include <QDirIterator>
#include <QFontDatabase>
#include <QFontInfo>

namespace korvani::theme {

namespace {

QString& loadedFamily() {
    static QString family;
    return family;
}

QString systemSans() {
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

}  // namespace

QString loadBundledFonts() {
    QString& family = loadedFamily();
    // The fallback family is cached too, so a failed load is not tried again.
    if (!family.isEmpty()) return family;
    QString loaded;
    QDirIterator it(QStringLiteral(":/fonts"), QDir::Files);
    while (it.hasNext()) {
        const int id = QFontDatabase::addApplicationFont(it.next());
        if (id < 0) continue;
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        // With several font files, the last one that registers decides the family.
        if (!families.isEmpty()) loaded = families.first();
    }
    family = loaded.isEmpty() ? systemSans() : loaded;
    return family;
}

QString titleFamily() {
    const QString& family = loadedFamily();
    return family.isEmpty() ? systemSans() : family;
}

QFont titleFont(qreal pointSize, QFont::Weight weight, qreal tracking) {
    QFont f(titleFamily());
    f.setPixelSize(qRound(pointSize));
    f.setWeight(weight);
    if (tracking != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    return f;
}

qreal textSize(TextStyle style) {
    switch (style) {
    case TextStyle::largeTitle: return 26;
    case TextStyle::title: return 22;
    case TextStyle::title2: return 17;
    case TextStyle::title3: return 15;
    case TextStyle::headline: return 13;
    case TextStyle::body: return 13;
    case TextStyle::callout: return 12;
    case TextStyle::subheadline: return 11;
    case TextStyle::footnote: return 10;
    case TextStyle::caption: return 10;
    case TextStyle::caption2: return 10;
    }
    // Reached only by a value outside the enum; without a default label a compiler can warn about
    // an unhandled style.
    return 13;
}

QFont textFont(TextStyle style) {
    return textFont(style, style == TextStyle::headline ? QFont::DemiBold : QFont::Normal);
}

QFont textFont(TextStyle style, QFont::Weight weight) {
    QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    f.setPixelSize(qRound(textSize(style)));
    f.setWeight(weight);
    return f;
}

}  // namespace korvani::theme
