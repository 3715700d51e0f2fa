/*
 * Builds a dialog with a title and a close button in a header row above an empty body, all in the
 * constructor. The close button ends the dialog through reject, the same way Escape does. The
 * model is held by reference and must outlive the dialog, while the actions are held as a copy.
 */
#include "Onboarding/HowToUseView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "KorvaniTexts.h"
#include "Theme/Icons.h"
#include "Theme/Palette.h"
#include "Theme/TextStyles.h"

HowToUseView::HowToUseView(AppModel& model, const DashboardActions& actions, QWidget* parent)
    : QDialog(parent), m_model(model), m_actions(actions) {
    setObjectName(QStringLiteral("howToUseView"));
    setWindowTitle(texts::howto::sheetTitle.toString());
    setMinimumSize(640, 520);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 20, 20, 20);
    auto* title = new QLabel(texts::howto::sheetTitle.toString(), this);
    title->setObjectName(QStringLiteral("howToUseTitle"));
    title->setFont(korvani::textFont(korvani::TextStyle::title2, QFont::Bold));
    header->addWidget(title);
    header->addStretch();
    auto* close = new QToolButton(this);
    close->setObjectName(QStringLiteral("howToUseCloseButton"));
    close->setAutoRaise(true);
    close->setIcon(korvani::symbolIcon(QStringLiteral("xmark.circle.fill"), korvani::palette::textSecondary()));
    close->setIconSize(QSize(20, 20));
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    header->addWidget(close);
    layout->addLayout(header);
    // Takes up the spare height, which keeps the header at the top edge.
    layout->addStretch();
}
