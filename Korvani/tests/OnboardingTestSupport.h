#pragma once
// Shared helpers of the onboarding and how-to widget tests: the tests'
// application object, clicks and typing as the window system delivers them,
// and screenshots saved beside the test binary.

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QWidget>

#include <string>
#include <string_view>

#include "TestApp.h"
#include "Theme/AppTheme.h"
#include "Theme/TextStyles.h"

namespace korvani::onboarding::test {

// The tests' application, themed as the app themes itself and with the
// bundled title face, so screenshots show what a user sees.
inline void ensureApplication() {
    static const bool themed = [] {
        korvani::theme::applyAppTheme(korvani::test::app());
        korvani::theme::loadBundledFonts();
        return true;
    }();
    (void)themed;
}
using korvani::test::waitUntil;

// Expected texts written as UTF-8 literals (or the app's own text views).
inline QString u8(const char* s) { return QString::fromUtf8(s); }
inline QString u8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
inline QString u8(QStringView s) { return s.toString(); }

// A loopback address where nothing listens (the discard port): "no network".
inline constexpr const char* kNothingListens = "http://127.0.0.1:9/";

inline void settle() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

// Saves a picture of the widget to <working folder>/screenshots/<name>.png.
inline QString screenshot(QWidget& widget, const QString& name) {
    settle();
    QDir().mkpath(QStringLiteral("screenshots"));
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("screenshots/%1.png").arg(name));
    widget.grab().save(path);
    return path;
}

// A left click in the middle of the widget, as the window system delivers it.
inline void click(QWidget* w) {
    const QPointF at(w->width() / 2.0, w->height() / 2.0);
    const QPointF global = w->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &release);
    settle();
}

inline void keyClick(QWidget* w, int key, const QString& text = {}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(w, &release);
}

// Types the text character by character into the widget.
inline void typeText(QWidget* w, const QString& text) {
    for (const QChar c : text) keyClick(w, c.isLetter() ? c.toUpper().unicode() : c.unicode(), QString(c));
}

template <typename T = QWidget>
T* child(QWidget& root, const char* objectName) {
    return root.findChild<T*>(QString::fromLatin1(objectName));
}

inline QString textOf(QWidget& root, const char* objectName) {
    auto* l = child<QLabel>(root, objectName);
    return l ? l->text() : QStringLiteral("<missing %1>").arg(QString::fromLatin1(objectName));
}

// Visible to the user: shown itself and inside shown parents.
inline bool shown(QWidget* w) { return w && w->isVisibleTo(w->window()); }

}  // namespace korvani::onboarding::test
