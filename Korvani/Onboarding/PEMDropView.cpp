/*
 * Shows a fixed-height zone that obtains one key file by drag and drop or from a chooser, and
 * paints its own icon, text and dashed outline. Drops and chooser answers both go to loadFirstOf,
 * which reads the file on a worker, passes the text to the m_onKeyRead callback and then emits
 * readFinished. The event handlers change m_targeted, m_pressed and m_choosing and request
 * repaints, and paintEvent derives the look from the current state. The view doesn't mark itself
 * loaded after a read: its owner must call setLoaded.
 */
#include "Onboarding/PEMDropView.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QStandardPaths>
#include <QTreeView>
#include <QVariantAnimation>

#include <algorithm>
#include <memory>

#include "KorvaniTexts.h"
#include "Onboarding/OnboardingLogic.h"
#include "Onboarding/OnboardingMotion.h"
#include "Onboarding/OnboardingPainting.h"
#include "Onboarding/OnboardingStyle.h"
#include "Shared/OffUIThread.h"
#include "Shared/Qs.h"
#include "Theme/Palette.h"

namespace korvani::onboarding {

using shared::qs;

PEMDropView::PEMDropView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("pemDropView"));
    // Without this Qt delivers no drag or drop events to the widget, and the three handlers below
    // would not run.
    setAcceptDrops(true);
    // A button too: in the tab order, and a click, Enter or Space chooses a file.
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(140);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // The text is painted rather than held in a label, so assistive tools get it from the
    // accessible name. setLoaded must refresh the name whenever the text changes.
    setAccessibleName(text());
}

QSize PEMDropView::sizeHint() const { return {320, 140}; }

QString PEMDropView::text() const {
    return qs(m_loaded ? texts::onboarding::dropLoaded : texts::onboarding::dropEmpty);
}

void PEMDropView::setLoaded(bool loaded) {
    m_loaded = loaded;
    setAccessibleName(text());
    update();
}

void PEMDropView::setTargeted(bool targeted) {
    // Repeated calls with the same value stop here, so they don't start another animation.
    if (m_targeted == targeted) return;
    m_targeted = targeted;
    const double target = targeted ? 1.15 : 1.0;
    // With animations off the icon takes its end size at once, 1.15 while a file hovers and 1.0
    // otherwise.
    if (!animationsEnabled()) {
        m_iconScale = target;
        update();
        return;
    }
    auto* anim = new QVariantAnimation(this);
    anim->setStartValue(m_iconScale);
    anim->setEndValue(target);
    anim->setDuration(200);
    anim->setEasingCurve(QEasingCurve::InOutQuad);
    connect(anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_iconScale = v.toDouble();
        update();
    });
    // The animation deletes itself when it ends. If the view goes first, it is deleted as the
    // view's child.
    anim->start(QAbstractAnimation::DeleteWhenStopped);
    update();
}

void PEMDropView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Keyboard focus draws the outline in the accent, as a hovering file does.
    const bool accented = m_targeted || hasFocus();
    fillRounded(p, rect(), 12, m_targeted ? korvani::theme::palette::accentWash() : korvani::theme::palette::fieldBackground(),
                accented ? korvani::theme::palette::accent() : korvani::theme::palette::fieldBorder(), 1.5, Qt::DashLine);
    const QColor iconColour = m_loaded ? korvani::theme::palette::success() : (m_targeted ? korvani::theme::palette::accent() : korvani::theme::palette::textSecondary());
    const QFont font = style::text(style::TextStyle::Body);
    const QFontMetricsF fm(font);
    const double icon = 30;
    // The line wraps in a narrow zone rather than being cut.
    const QRectF textArea(12, 0, std::max(1, width() - 24), height());
    // Measured with the same width, font and wrapping as the drawing below, so that icon and text
    // can be centred as one block. With a text 20 high the block is 30 + 10 + 20 = 60, and in a
    // height of 140 it starts at 40.
    const double textHeight =
        fm.boundingRect(textArea, Qt::AlignHCenter | Qt::TextWordWrap, text()).height();
    const double total = icon + 10 + textHeight;
    const double top = (height() - total) / 2;
    p.save();
    const QPointF c(width() / 2.0, top + icon / 2);
    // The origin moves to the icon's centre before scaling, so the icon grows evenly in place
    // instead of sliding away from the corner.
    p.translate(c);
    p.scale(m_iconScale, m_iconScale);
    style::drawSymbol(p, m_loaded ? style::Symbol::CheckCircle : style::Symbol::DocPlus,
                      QRectF(-icon / 2, -icon / 2, icon, icon), iconColour);
    p.restore();
    p.setFont(font);
    p.setPen(korvani::theme::palette::textSecondary());
    p.drawText(QRectF(textArea.left(), top + icon + 10, textArea.width(), textHeight),
               Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text());
}

namespace {
// A dragged web link also carries URLs, so having URLs is not enough: at least one must point to a
// local file.
bool offersFile(const QMimeData* mime) {
    if (!mime || !mime->hasUrls()) return false;
    const auto urls = mime->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& u) { return u.isLocalFile(); });
}
}  // namespace

void PEMDropView::dragEnterEvent(QDragEnterEvent* event) {
    if (!offersFile(event->mimeData())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    setTargeted(true);
}

void PEMDropView::dragLeaveEvent(QDragLeaveEvent* event) {
    setTargeted(false);
    event->accept();
}

void PEMDropView::dropEvent(QDropEvent* event) {
    // Qt sends no leave event after a drop, so the highlight has to be cleared here as well.
    setTargeted(false);
    if (!event->mimeData() || !loadFirstOf(event->mimeData()->urls())) {
        event->ignore();
        return;
    }
    // Handled at once; the file is read afterwards.
    event->acceptProposedAction();
}

void PEMDropView::mousePressEvent(QMouseEvent* event) {
    // Pressing another button while the left one is held sets this to false, which cancels the
    // pending click.
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

void PEMDropView::mouseReleaseEvent(QMouseEvent* event) {
    // As with an ordinary button, moving out of the zone before releasing cancels the click.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    if (click) chooseFile();
}

void PEMDropView::keyPressEvent(QKeyEvent* event) {
    // Enter on the numeric keypad arrives with KeypadModifier set, so that modifier is masked out.
    // Any other modifier leaves the key to the base class.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    // Auto-repeat is excluded so that a held key asks for a file once rather than again and again.
    if (plain && !event->isAutoRepeat() &&
        (event->key() == Qt::Key_Space || event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // Taken here, so Return chooses a file rather than pressing the wizard's button.
        event->accept();
        chooseFile();
        return;
    }
    QWidget::keyPressEvent(event);
}

void PEMDropView::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    update();
}

void PEMDropView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    update();
}

void PEMDropView::chooseFile() {
    if (m_choosing || !m_chooser) return;  // one chooser at a time
    // Set before the call, because a chooser may answer before it returns. Set afterwards, the
    // flag would stay true and block every later choice.
    m_choosing = true;
    // The answer can come long after this function returns, when the view may already be deleted.
    // The guarded pointer turns such an answer into a no-op.
    QPointer<PEMDropView> guard(this);
    m_chooser(this, [guard](std::optional<QString> path) {
        if (!guard) return;
        // Cleared for a cancelled choice too, so the user can try again.
        guard->m_choosing = false;
        // The chosen file is read exactly as a dropped one.
        if (path && !path->isEmpty()) guard->loadFirstOf({QUrl::fromLocalFile(*path)});
    });
}

void PEMDropView::systemFileChooser(QWidget* parent, std::function<void(std::optional<QString>)> done) {
    // The key is usually where the browser saved it.
    QString start = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Falls back to the home folder when no download location is known or the folder doesn't
    // exist.
    if (start.isEmpty() || !QFileInfo(start).isDir()) start = QDir::homePath();
    auto* dialog = new QFileDialog(parent, qs(texts::onboarding::chooseKeyTitle), start,
                                   qs(texts::onboarding::chooseKeyFilter));
    dialog->setObjectName(QStringLiteral("keyFileChooser"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // open() returns at once and nobody keeps the pointer, so the dialog must free itself when
    // closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Qt's own dialog (where the desktop offers none) opens at its size hint
    // with fixed column widths, cutting the size, type and date short: those
    // three take what they show (measured over a bounded number of rows), the
    // name the rest, in a dialog wide enough for all four.
    if (auto* files = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = files->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column < header->count(); ++column) {
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
        }
    }
    const QFontMetrics metrics(dialog->font());
    // The size follows the font: characters 8 wide and 16 high ask for 1120 by 480. It is raised
    // to the size hint if that is larger, then cut to the screen's available area.
    QSize size = QSize(metrics.averageCharWidth() * 140, metrics.height() * 30).expandedTo(dialog->sizeHint());
    if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen()) {
        size = size.boundedTo(screen->availableGeometry().size());
    }
    dialog->resize(size);
    // Shared by both handlers, which outlive this function. A selection sets it, so finished
    // reports none only if no path was given; this relies on fileSelected arriving before
    // finished.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [done, answered](const QString& path) {
        *answered = true;
        done(path);
    });
    QObject::connect(dialog, &QDialog::finished, dialog, [done, answered](int) {
        if (!*answered) done(std::nullopt);
    });
    dialog->open();
}

bool PEMDropView::loadFirstOf(const QList<QUrl>& urls) {
    // Only an empty list returns false. With a list from which firstLocalFile gets no path, the
    // call still returns true and the failure arrives later as readFinished(false).
    if (urls.isEmpty()) return false;
    const std::optional<QString> path = firstLocalFile(urls);
    shared::runOffUIThread(
        this,
        [path]() -> std::shared_ptr<SecretText> {
            if (!path) return nullptr;
            auto text = readKeyFile(*path);
            if (!text) return nullptr;
            auto key = std::make_shared<SecretText>();
            key->assign(std::move(*text));
            return key;  // dropped unread (and wiped) if the wizard has gone
        },
        [this](shared::WorkResult<std::shared_ptr<SecretText>> result) {
            // Both levels must hold something: the worker returns a null pointer when there is no
            // path or the file can't be read.
            const bool read = result.value && *result.value;
            // An empty file is read too: its empty text replaces the key.
            if (read && m_onKeyRead) m_onKeyRead((*result.value)->take());
            // Emitted after the callback, so a listener finds the key text already delivered, and
            // emitted for failed reads as well.
            Q_EMIT readFinished(read);
        });
    return true;
}

}  // namespace korvani::onboarding
