/*
 * Builds a column with a title, a labelled text field and a button that opens the payments page in
 * the browser. Each change of the field is copied to the shared WizardState and then announced
 * through edited(). The step keeps no copy of the number, and it doesn't fill the field from the
 * state.
 */
#include "Onboarding/VendorStep.h"

#include <QDesktopServices>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "KorvaniTexts.h"
#include "Onboarding/OnboardingFlowParts.h"
#include "Onboarding/OnboardingLogic.h"
#include "Onboarding/OnboardingStyle.h"
#include "Shared/Qs.h"

namespace korvani::onboarding {

namespace t = texts::onboarding;
using shared::qs;
using style::Symbol;
using style::TextStyle;

const char* const VendorStep::kPaymentsURL = "https://appstoreconnect.apple.com/itc/payments_and_financial_reports";

VendorStep::VendorStep(WizardState& state, QWidget* parent) : QWidget(parent), m_state(state) {
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(18);
    v->addWidget(titleBlock(t::vendorTitle, t::vendorSubtitle));
    auto* box = new QVBoxLayout;
    box->setSpacing(6);
    box->addWidget(capsLabel(qs(t::vendorLabel)));
    auto* vendor = new QLineEdit;
    vendor->setObjectName(QStringLiteral("vendorNumberField"));
    vendor->setPlaceholderText(qs(t::vendorPlaceholder));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // The system's fixed-width font has a size of its own, so it is set to the body text's pixel
    // size to match.
    mono.setPixelSize(style::text(TextStyle::Body).pixelSize());
    vendor->setFont(mono);
    vendor->setStyleSheet(style::fieldStyle());
    vendor->setAccessibleName(qs(t::vendorLabel));
    vendor->setMaximumWidth(420);
    box->addWidget(vendor);
    v->addLayout(box);
    connect(vendor, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Written before the signal, so listeners already read the new number. The text is stored
        // exactly as typed, without trimming or checking.
        m_state.vendorNumber = text;
        Q_EMIT edited();
    });
    auto* open = borderedButton(qs(t::openPayments), Symbol::OpenExternal, QStringLiteral("openPaymentsButton"));
    connect(open, &QPushButton::clicked, this,
            [] { QDesktopServices::openUrl(QUrl(QString::fromUtf8(kPaymentsURL))); });
    v->addWidget(open);
    v->addStretch(1);
}

}  // namespace korvani::onboarding
