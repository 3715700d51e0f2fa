// The palette's hex reader, the monogram letter, the tile shape and the
// symbol icons drawn from the bundled set.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QImage>
#include <QPainter>
#include <QRadioButton>

#include "Theme/AppTheme.h"

#include "TestApp.h"
#include "Theme/AppMonogram.h"
#include "Theme/CardSurface.h"
#include "Theme/IconWell.h"
#include "Theme/Icons.h"
#include "Theme/Palette.h"
#include "Theme/TextStyles.h"

namespace korvani::theme {
namespace {

TEST(ColorFromHex, ReadsEachLayoutAndFallsBackToOpaqueBlack) {
    struct Case {
        const char16_t* text;
        int r, g, b, a;
    };
    // The number of characters left after trimming picks the layout: 3, 6 or 8. In the short form
    // each digit is doubled, so FA0 becomes FF AA 00, which is 255, 170, 0. In "0x123456" the
    // prefix makes eight characters and the number read is 0x00123456, so the top byte, the alpha,
    // is 0.
    const Case cases[] = {
        {u"#FFF", 255, 255, 255, 255},
        {u"FFFFFF", 255, 255, 255, 255},
        {u"#6ea8ff", 0x6E, 0xA8, 0xFF, 255},
        {u"  6EA8FF  ", 0x6E, 0xA8, 0xFF, 255},
        {u"6EA8FF;", 0x6E, 0xA8, 0xFF, 255},
        {u"#FA0", 255, 170, 0, 255},
        {u"#80000000", 0, 0, 0, 128},  // alpha first
        {u"#80FF0000", 255, 0, 0, 128},
        {u"#00FFFFFF", 255, 255, 255, 0},
        {u"#12345", 0, 0, 0, 255},  // five characters
        {u"", 0, 0, 0, 255},
        {u"#", 0, 0, 0, 255},
        {u"#GG0000", 0, 0, 0, 255},  // no leading hex digit reads 0
        {u"#1G3456", 0, 0, 1, 255},  // only the leading 1 is read
        {u"0x12345678", 0, 0, 0, 255},  // ten characters: no layout
        {u"0x123456", 0x12, 0x34, 0x56, 0},  // eight characters: the prefix counts in the length
    };
    for (const Case& c : cases) {
        // Channels are compared one by one, so a failure names the channel as well as the text.
        const QColor color = colorFromHex(QStringView(c.text));
        const QString text = QString::fromUtf16(c.text);
        EXPECT_EQ(color.red(), c.r) << text.toStdString();
        EXPECT_EQ(color.green(), c.g) << text.toStdString();
        EXPECT_EQ(color.blue(), c.b) << text.toStdString();
        EXPECT_EQ(color.alpha(), c.a) << text.toStdString();
    }
}

TEST(ColorFromHex, TrimsUnicodeLettersAsLetters) {
    // A trailing "é" is a letter, so it stays and makes the length 7.
    EXPECT_EQ(colorFromHex(u"#6EA8FFé"), QColor(0, 0, 0));
    // A no-break space in front and an ideographic space behind are trimmed like plain blanks,
    // which leaves the six digits.
    EXPECT_EQ(colorFromHex(u"\u00A0#6EA8FF\u3000"), QColor(0x6E, 0xA8, 0xFF));
}

TEST(PaletteTest, NamedColours) {
    EXPECT_EQ(palette::info(), palette::accent());
    EXPECT_EQ(palette::accent(), QColor(0x6E, 0xA8, 0xFF));
    // The tolerance covers the rounding of a stored channel: 0.22 in eight bits is 56 of 255,
    // about 0.2196.
    EXPECT_NEAR(palette::accentWash().alphaF(), 0.22, 0.005);
    // `rgb()` leaves the alpha out, so this compares the base colour of the wash and nothing else.
    EXPECT_EQ(palette::accentWash().rgb(), palette::accent().rgb());
    EXPECT_EQ(palette::surface(), QColor(0x16, 0x19, 0x22));
    EXPECT_EQ(palette::windowBackground(), QColor(0x0F, 0x11, 0x15));
    // `QColor` keeps 16 bits per channel and compares them all. The expected value must be built
    // from the same fractions, because 0.76 rounded to an eight-bit 194 would not be equal.
    EXPECT_EQ(palette::warning(), QColor::fromRgbF(0.76f, 0.52f, 0.20f));
    EXPECT_EQ(palette::danger(), QColor::fromRgbF(0.74f, 0.30f, 0.28f));
}

TEST(MonogramLetter, FirstCharacterUpperCased) {
    struct Case {
        QString name;
        // A string and not a single `QChar`, since one visible letter can take several: "ß"
        // becomes "SS" in upper case, and the emoji and the accented pair take two UTF-16 units
        // each.
        QString letter;
    };
    const Case cases[] = {
        {QStringLiteral("  zeta"), QStringLiteral("Z")},
        {QStringLiteral("élan"), QStringLiteral("É")},
        {QStringLiteral("e\u0301lan"), QStringLiteral("E\u0301")},  // a combining accent stays with its letter
        {QStringLiteral("ßeta"), QStringLiteral("SS")},
        {QStringLiteral("\U0001F600 Smile"), QStringLiteral("\U0001F600")},
        {QStringLiteral("9 Lives"), QStringLiteral("9")},
        {QString(), QStringLiteral("\u2022")},
        {QStringLiteral(" \n\t "), QStringLiteral("\u2022")},
        // What shows nothing is passed over: the tile shows a letter.
        {QStringLiteral("\u202Egnp.exe"), QStringLiteral("G")},
        {QStringLiteral("\u200D\u2066 zeta"), QStringLiteral("Z")},
        {QStringLiteral("\u200B\u202E"), QStringLiteral("\u2022")},
    };
    for (const Case& c : cases) EXPECT_EQ(monogramLetter(c.name), c.letter) << c.name.toStdString();
}

TEST(TilePathTest, StaysInsideItsSquareAndSquareWithoutRadius) {
    const QRectF r(0, 0, 100, 100);
    const QPainterPath tile = tilePath(r, 22.37);
    EXPECT_TRUE(r.contains(tile.boundingRect()));
    // With a round corner of radius 22.37, the arc's centre is at (22.37, 22.37) and the point (1,
    // 1) lies about 30.2 away from it, well outside. The middle of the top edge, checked next,
    // must still belong to the tile.
    EXPECT_FALSE(tile.contains(QPointF(1, 1)));  // the corner is cut
    EXPECT_TRUE(tile.contains(QPointF(50, 1)));
    // Radius 0 must give the full square, up to a point half a unit from the corner.
    const QPainterPath square = tilePath(r, 0);
    EXPECT_TRUE(square.contains(QPointF(0.5, 0.5)));
}

TEST(CardSurfaceTest, SquareCornersStillDrawTheBorderInside) {
    test::app();
    // The image starts transparent, so a pixel the card leaves unpainted cannot pass for one of
    // the palette's colours.
    QImage image(40, 30, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    paintCardSurface(p, QRectF(image.rect()), 0);
    // The painter is ended before the pixels are read, so the image is complete and no longer in
    // use.
    p.end();
    // The outermost pixels are the border colour, the inside the surface.
    EXPECT_EQ(image.pixelColor(0, 15).rgb(), palette::surfaceBorder().rgb());
    // Column 39 is the last of 40. A border centred on the edge of the rectangle would fall half
    // outside the image, so this also shows that it is drawn inside.
    EXPECT_EQ(image.pixelColor(39, 15).rgb(), palette::surfaceBorder().rgb());
    EXPECT_EQ(image.pixelColor(20, 0).rgb(), palette::surfaceBorder().rgb());
    EXPECT_EQ(image.pixelColor(20, 15).rgb(), palette::surface().rgb());
}

TEST(SymbolIcons, EveryNameTheViewsUseIsBundledAndTinted) {
    // Pixmaps need a running GUI application, so it is created before the first symbol is drawn.
    test::app();
    for (const char* name : {"chart.xyaxis.line", "externaldrive", "gearshape", "questionmark.circle",
                             "arrow.triangle.2.circlepath", "exclamationmark.triangle", "clock",
                             "chart.bar.doc.horizontal", "checkmark.circle.fill", "xmark.circle.fill"}) {
        EXPECT_TRUE(hasSymbol(QString::fromLatin1(name))) << name;
    }
    // Shows that the lookup can fail; otherwise the loop above would prove nothing.
    EXPECT_FALSE(hasSymbol(QStringLiteral("no.such.symbol")));
    const QImage image = symbolPixmap(QStringLiteral("checkmark.circle.fill"), 24, palette::success()).toImage();
    int tinted = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Only opaque pixels are compared. Along the smoothed edges the alpha is partial, and
            // turning premultiplied values back into colours can shift them by a step.
            if (c.alpha() == 255) {
                EXPECT_EQ(c.rgb(), palette::success().rgb());
                ++tinted;
            }
        }
    // Without this count an empty or fully transparent picture would pass, as the loop would have
    // compared nothing.
    EXPECT_GT(tinted, 100);
}

TEST(TitleFace, BundledFaceLoads) {
    test::app();
    // The family name returned by the loader is the one `titleFont` must report below, which ties
    // the title style to the bundled face.
    EXPECT_EQ(loadBundledFonts(), QStringLiteral("Bricolage Grotesque"));
    EXPECT_EQ(titleFont(18).family(), QStringLiteral("Bricolage Grotesque"));
}

TEST(IconWellTest, PulseStartsAndStops) {
    test::app();
    IconWell well(QStringLiteral("sparkles"), 36, false);
    EXPECT_FALSE(well.isPulsing());
    well.setPulsing(true);
    EXPECT_TRUE(well.isPulsing());
    well.setPulsing(false);
    EXPECT_FALSE(well.isPulsing());
    // A stopped pulse must leave the symbol fully opaque, not at the opacity it had reached when
    // it was stopped.
    EXPECT_EQ(well.symbolOpacity(), 1.0);
}

// On the dark sheet both states must show: an unticked box or radio button
// by its border, a ticked one by the accent with its mark in it.
TEST(ThemeStyle, CheckBoxesAndRadioButtonsShowBothStates) {
    // The style is applied to the one application that all tests share, and nothing here takes it
    // off again.
    applyAppTheme(test::app());
    // Adds up the differences of the three channels, so smoothed pixels still match: 13 off in
    // each channel gives 39 and passes, 14 gives 42 and does not.
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) < 40;
    };
    // The expected border is lighter than the plain field border: `lighter(135)` raises its
    // brightness by 35 percent.
    const QColor ring = palette::fieldBorder().lighter(135);
    for (const bool radio : {false, true}) {
        for (const bool on : {false, true}) {
            // A new sheet in each round. It owns the button, so both go at the end of the loop
            // body and no state carries over to the next combination.
            QWidget sheet;
            sheet.setAutoFillBackground(true);
            QPalette pal = sheet.palette();
            pal.setColor(QPalette::Window, palette::surface());
            sheet.setPalette(pal);
            // The casts give both branches one type; pointers to two sibling classes have no
            // common type the conditional operator could pick.
            QAbstractButton* button = radio ? static_cast<QAbstractButton*>(new QRadioButton(&sheet))
                                            : static_cast<QAbstractButton*>(new QCheckBox(&sheet));
            button->setChecked(on);
            // No layout runs here, so the sizes are set by hand. The button has no text, which
            // keeps the picture close to the bare box or dot.
            button->resize(button->sizeHint());
            sheet.resize(button->size());
            const QImage image = sheet.grab().toImage();
            int ringPixels = 0;
            int accentPixels = 0;
            QRect filled;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    ringPixels += near(c, ring) ? 1 : 0;
                    if (near(c, palette::accent())) {
                        ++accentPixels;
                        // Joins one-pixel rectangles, so `filled` grows into the bounding box of
                        // all accent pixels.
                        filled |= QRect(x, y, 1, 1);
                    }
                }
            }
            // The mark (or dot) crosses the middle of the filled box.
            int markPixels = 0;
            // Cuts three tenths off each side so that only the core is searched for the mark: a
            // fill 16 pixels wide loses 4 on the left and 4 on the right and keeps 8. When nothing
            // was filled the rectangle stays empty and the loops below do not run.
            const QRect middle = filled.adjusted(filled.width() * 3 / 10, filled.height() * 3 / 10,
                                                 -filled.width() * 3 / 10, -filled.height() * 3 / 10);
            for (int y = middle.top(); y <= middle.bottom(); ++y) {
                for (int x = middle.left(); x <= middle.right(); ++x) {
                    markPixels += near(image.pixelColor(x, y), palette::onAccent()) ? 1 : 0;
                }
            }
            const std::string what = std::string(radio ? "radio " : "check box ") + (on ? "on" : "off");
            if (on) {
                // The limits are low on purpose: they ask whether the fill and the mark are there
                // at all, not for an exact shape, which may change with the drawing.
                EXPECT_GT(accentPixels, 20) << what;
                EXPECT_GT(markPixels, 2) << what;
            } else {
                EXPECT_GT(ringPixels, 12) << what << ": the border shows on the dark sheet";
                // An unticked control must hold no accent pixel at all, or the two states would be
                // harder to tell apart.
                EXPECT_EQ(accentPixels, 0) << what;
            }
        }
    }
}

}  // namespace
}  // namespace korvani::theme
