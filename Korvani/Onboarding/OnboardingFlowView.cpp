#include "Onboarding/OnboardingFlowView.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QGraphicsOpacityEffect>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QKeyEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <mutex>

#include "KorvaniTexts.h"
#include "Onboarding/OnboardingFlowParts.h"
#include "Onboarding/OnboardingStyle.h"
#include "Onboarding/OnboardingWidgets.h"
#include "Shared/OffUIThread.h"
#include "Theme/CardSurface.h"
#include "Theme/KorvaniMark.h"
#include "core/ProductTexts.h"
#include "core/QeltPaths.h"
#include "model/AppModel.h"

using namespace onboarding;
namespace t = texts::onboarding;
using style::Symbol;
using style::TextStyle;

const char* const OnboardingFlowView::kAppStoreConnectURL = "https://appstoreconnect.apple.com/access/integrations/api";
const char* const OnboardingFlowView::kPaymentsURL =
    "https://appstoreconnect.apple.com/itc/payments_and_financial_reports";

OnboardingFlowView::OnboardingFlowView(qelt::AppModel& model, QWidget* parent)
    : OnboardingFlowView(
          [&model](const qelt::QeltCredentials& credentials, const std::vector<qelt::QeltAppSummary>& apps) {
              model.completeOnboarding(credentials, apps);
          },
          model.clientOptions(), parent) {}

OnboardingFlowView::OnboardingFlowView(FinishHandler finish, qelt::QeltClientOptions options, QWidget* parent)
    : QWidget(parent), m_finish(std::move(finish)) {
    setObjectName(QStringLiteral("onboardingFlowView"));
    m_clientFactory = [options](qelt::QeltCredentials credentials) -> std::unique_ptr<AccessCheckClient> {
        return std::make_unique<QeltAccessCheckClient>(std::move(credentials), options);
    };
    build();
    refresh();
}

OnboardingFlowView::~OnboardingFlowView() {
    // A check run still going ends early; its results are dropped. The key
    // text is wiped by the state's own holder.
    m_stop.request_stop();
}

void OnboardingFlowView::setClientFactory(ClientFactory factory) { m_clientFactory = std::move(factory); }

// ---- Layout ---------------------------------------------------------------------------

void OnboardingFlowView::build() {
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, korvani::theme::palette::windowBackground());
    setPalette(pal);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(buildHeader());
    root->addWidget(divider());

    m_stack = new QStackedWidget;
    m_stack->setObjectName(QStringLiteral("stepStack"));
    const auto padded = [](QWidget* content) {
        auto* holder = new QWidget;
        auto* v = new QVBoxLayout(holder);
        v->setContentsMargins(28, 28, 28, 28);
        v->addWidget(content);
        return holder;
    };
    auto* welcomePage = padded(buildWelcome());
    auto* welcomeArea = makeScrollArea(welcomePage);
    // The stage gives up height in a short window, so the page fits without
    // cutting the lower prompt cards at the fold.
    // Measured after the layout pass that resized the viewport (a height
    // set inside that pass would be laid out with stale sizes).
    auto fitPending = std::make_shared<bool>(false);
    onGeometryChange(welcomeArea->viewport(), [this, welcomePage, fitPending, viewport = welcomeArea->viewport()] {
        if (*fitPending) return;
        *fitPending = true;
        QTimer::singleShot(0, m_welcomeStage, [this, welcomePage, fitPending, viewport] {
            *fitPending = false;
            const int page = welcomePage->hasHeightForWidth() ? welcomePage->heightForWidth(viewport->width())
                                                              : welcomePage->sizeHint().height();
            m_welcomeStage->fitHeight(viewport->height() - (page - m_welcomeStage->height()));
        });
    });
    m_stack->addWidget(welcomeArea);
    m_stack->addWidget(makeScrollArea(padded(buildCredentials())));
    m_stack->addWidget(padded(buildVendor()));
    m_stack->addWidget(padded(buildVerify()));
    m_stack->addWidget(padded(buildApps()));
    root->addWidget(m_stack, 1);

    root->addWidget(divider());
    root->addWidget(buildFooter());

}

QWidget* OnboardingFlowView::buildHeader() {
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("wizardHeader"));
    bar->setAutoFillBackground(true);
    QPalette pal = bar->palette();
    pal.setColor(QPalette::Window, korvani::theme::palette::surface());
    bar->setPalette(pal);
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(20, 20, 20, 20);
    h->setSpacing(12);
    h->addWidget(new korvani::theme::KorvaniMark(32));
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    names->addWidget(label(fromView(qelt::QeltPaths::productName), style::display(22, QFont::Bold, -0.44),
                           korvani::theme::palette::textPrimary(), false, QStringLiteral("productName")));
    m_stepTitle = label({}, style::display(14, QFont::Medium), korvani::theme::palette::textSecondary(), false,
                        QStringLiteral("stepTitle"));
    names->addWidget(m_stepTitle);
    h->addLayout(names);
    h->addStretch(1);
    auto* right = new QVBoxLayout;
    right->setSpacing(6);
    QFont counterFont = style::text(TextStyle::Caption, QFont::DemiBold);
    counterFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.72);
    m_stepCounter = label({}, counterFont, korvani::theme::palette::textTertiary(), false, QStringLiteral("stepCounter"));
    m_stepCounter->setAlignment(Qt::AlignRight);
    right->addWidget(m_stepCounter, 0, Qt::AlignRight);
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("stepProgress"));
    m_progress->setFixedSize(160, 6);
    m_progress->setTextVisible(false);
    m_progress->setRange(0, progressTotal());
    m_progress->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                             "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                                  .arg(korvani::theme::palette::fieldBorder().name(), korvani::theme::palette::accent().name()));
    right->addWidget(m_progress, 0, Qt::AlignRight);
    h->addLayout(right);
    return bar;
}

QWidget* OnboardingFlowView::buildFooter() {
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("wizardFooter"));
    bar->setAutoFillBackground(true);
    QPalette pal = bar->palette();
    pal.setColor(QPalette::Window, korvani::theme::palette::surface());
    bar->setPalette(pal);
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(16, 16, 16, 16);
    h->setSpacing(12);
    m_back = new QPushButton(tr8(t::back));
    m_back->setObjectName(QStringLiteral("backButton"));
    m_back->setStyleSheet(style::borderedButtonStyle() +
                          QStringLiteral("QPushButton { color: %1; }").arg(korvani::theme::palette::textSecondary().name()));
    connect(m_back, &QPushButton::clicked, this, &OnboardingFlowView::backPressed);
    h->addWidget(m_back);
    h->addStretch(1);
    m_error = label({}, style::text(TextStyle::Callout), korvani::theme::palette::danger(), true, QStringLiteral("errorMessage"));
    m_error->setMaximumHeight(QFontMetrics(m_error->font()).lineSpacing() * 2 + 2);  // two lines at most
    m_error->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    h->addWidget(m_error, 1);
    m_primary = new QPushButton;
    m_primary->setObjectName(QStringLiteral("primaryButton"));
    m_primary->setStyleSheet(style::prominentButtonStyle());
    m_primary->setDefault(true);
    connect(m_primary, &QPushButton::clicked, this, &OnboardingFlowView::primaryPressed);
    h->addWidget(m_primary);
    return bar;
}

QWidget* OnboardingFlowView::buildWelcome() {
    auto* outer = new QWidget;
    auto* centre = new QHBoxLayout(outer);
    centre->setContentsMargins(0, 8, 0, 8);
    auto* column = new QWidget;
    column->setMaximumWidth(860);
    centre->addWidget(column);
    auto* v = new QVBoxLayout(column);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(28);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(12);
    auto* headline = new HeadlineRow;
    headline->setObjectName(QStringLiteral("welcomeHeadline"));
    titles->addWidget(headline);
    auto* subhead = label(fromView(qelt::QeltCopy::welcomeSubhead), style::display(16, QFont::Medium),
                          korvani::theme::palette::textSecondary(), true, QStringLiteral("welcomeSubhead"));
    subhead->setAlignment(Qt::AlignHCenter);
    titles->addLayout(centredLine(subhead, 640));
    v->addLayout(titles);

    auto* showcase = new QVBoxLayout;
    showcase->setContentsMargins(0, 12, 0, 0);
    showcase->setSpacing(16);
    m_welcomeStage = new WelcomeStage;
    connect(m_welcomeStage, &WelcomeStage::promptsVisibleChanged, this, [this](bool visible) {
        m_state.welcomePromptsVisible = visible;
    });
    showcase->addWidget(m_welcomeStage);
    auto* caption = label(tr8(t::showcaseCaption), style::display(20, QFont::Bold, -0.4), korvani::theme::palette::textPrimary(), true,
                          QStringLiteral("showcaseCaption"));
    caption->setAlignment(Qt::AlignHCenter);
    showcase->addWidget(caption);
    v->addLayout(showcase);

    auto* note = label(tr8(t::privacyNote), style::text(TextStyle::Callout), korvani::theme::palette::textSecondary(), true,
                       QStringLiteral("privacyNote"));
    note->setAlignment(Qt::AlignHCenter);
    auto* privacy = centredLine(note, 760);
    privacy->insertWidget(1, new SymbolView(Symbol::Lock, korvani::theme::palette::textSecondary(), 16), 0, Qt::AlignVCenter);
    v->addLayout(privacy);
    v->addStretch(1);
    return outer;
}

QWidget* OnboardingFlowView::buildCredentials() {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(20);
    v->addWidget(titleBlock(t::credentialsTitle, t::credentialsSubtitle));

    auto* columns = new QHBoxLayout;
    columns->setSpacing(24);

    auto* guide = new QVBoxLayout;
    guide->setSpacing(14);
    guide->addWidget(label(tr8(t::howToGetKey), style::text(TextStyle::Subheadline, QFont::DemiBold),
                           korvani::theme::palette::textSecondary()));
    auto* steps = new QVBoxLayout;
    steps->setSpacing(10);
    const std::array<QStringView, 5> guideTexts = {t::guideStep1, t::guideStep2, t::guideStep3, t::guideStep4,
                                                   t::guideStep5};
    for (std::size_t i = 0; i < guideTexts.size(); ++i) {
        auto* row = new QHBoxLayout;
        row->setSpacing(14);
        row->addWidget(new NumberBadge(static_cast<int>(i) + 1, 24, korvani::theme::palette::accent(), korvani::theme::palette::onAccent()), 0,
                       Qt::AlignTop);
        auto* text = label(tr8(guideTexts[i]), style::text(TextStyle::Body), korvani::theme::palette::textPrimary());
        text->setContentsMargins(0, 2, 0, 0);
        row->addWidget(text, 1);
        steps->addLayout(row);
    }
    guide->addLayout(steps);
    auto* open = borderedButton(tr8(t::openAppStoreConnect), Symbol::OpenExternal,
                                QStringLiteral("openAppStoreConnectButton"));
    connect(open, &QPushButton::clicked, this, [] { QDesktopServices::openUrl(QUrl(QString::fromUtf8(kAppStoreConnectURL))); });
    guide->addWidget(open);
    guide->addStretch(1);

    auto* form = new QVBoxLayout;
    form->setSpacing(14);
    form->addWidget(label(tr8(t::enterDetails), style::text(TextStyle::Subheadline, QFont::DemiBold),
                          korvani::theme::palette::textSecondary()));
    auto* card = new korvani::theme::CardSurface(12);
    auto* cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(16, 16, 16, 16);
    cardLayout->setSpacing(14);
    const auto field = [&](QStringView name, QStringView placeholder, const QString& objectName) {
        auto* box = new QVBoxLayout;
        box->setSpacing(6);
        box->addWidget(capsLabel(tr8(name)));
        auto* edit = new QLineEdit;
        edit->setObjectName(objectName);
        edit->setPlaceholderText(tr8(placeholder));
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(style::text(TextStyle::Body).pixelSize());
        edit->setFont(mono);
        edit->setStyleSheet(style::fieldStyle());
        edit->setAccessibleName(tr8(name));
        box->addWidget(edit);
        cardLayout->addLayout(box);
        return edit;
    };
    m_keyID = field(t::keyIDLabel, t::keyIDPlaceholder, QStringLiteral("keyIDField"));
    m_issuerID = field(t::issuerIDLabel, t::issuerIDPlaceholder, QStringLiteral("issuerIDField"));
    connect(m_keyID, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_state.keyID = text;
        refresh();
    });
    connect(m_issuerID, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_state.issuerID = text;
        refresh();
    });
    form->addWidget(card);

    auto* keyBlock = new QVBoxLayout;
    keyBlock->setSpacing(8);
    keyBlock->addWidget(capsLabel(tr8(t::privateKeyLabel)));
    m_drop = new PEMDropView;
    m_drop->setOnKeyRead([this](std::string&& text) {
        m_state.privateKeyPEM.assign(std::move(text));
        refresh();
    });
    keyBlock->addWidget(m_drop);
    m_keyStatus = new QWidget;
    m_keyStatus->setObjectName(QStringLiteral("keyStatus"));
    auto* statusRow = new QHBoxLayout(m_keyStatus);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(6);
    m_keyStatusIcon = new SymbolView(Symbol::CheckCircle, korvani::theme::palette::success(), 14);
    statusRow->addWidget(m_keyStatusIcon);
    m_keyStatusText = label({}, style::text(TextStyle::Callout), korvani::theme::palette::success(), false,
                            QStringLiteral("keyStatusText"));
    statusRow->addWidget(m_keyStatusText);
    statusRow->addStretch(1);
    keyBlock->addWidget(m_keyStatus);
    form->addLayout(keyBlock);
    form->addStretch(1);

    columns->addLayout(guide, 1);
    columns->addLayout(form, 1);
    v->addLayout(columns);

    m_adminReminder = callout(QStringLiteral("adminReminder"), korvani::theme::palette::warning(), 0.12, Symbol::Warning,
                              t::adminCalloutTitle, {t::adminCalloutBody}, 4);
    m_adminReminder->setVisible(false);
    v->addWidget(m_adminReminder);
    // It appears below the form, often below the fold: followed into view
    // while it enters.
    onGeometryChange(m_adminReminder, [this] {
        if (!m_followReminder || !m_adminReminder->isVisible()) return;
        if (auto* area = enclosingScrollArea(m_adminReminder)) area->ensureWidgetVisible(m_adminReminder, 0, 28);
        if (!m_adminAnimation && m_adminReminder->height() >= m_adminReminder->sizeHint().height()) {
            m_followReminder = false;
        }
    });
    v->addStretch(1);
    return page;
}

QWidget* OnboardingFlowView::buildVendor() {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(18);
    v->addWidget(titleBlock(t::vendorTitle, t::vendorSubtitle));
    auto* box = new QVBoxLayout;
    box->setSpacing(6);
    box->addWidget(capsLabel(tr8(t::vendorLabel)));
    m_vendor = new QLineEdit;
    m_vendor->setObjectName(QStringLiteral("vendorNumberField"));
    m_vendor->setPlaceholderText(tr8(t::vendorPlaceholder));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(style::text(TextStyle::Body).pixelSize());
    m_vendor->setFont(mono);
    m_vendor->setStyleSheet(style::fieldStyle());
    m_vendor->setAccessibleName(tr8(t::vendorLabel));
    m_vendor->setMaximumWidth(420);
    box->addWidget(m_vendor);
    v->addLayout(box);
    connect(m_vendor, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_state.vendorNumber = text;
        refresh();
    });
    auto* open = borderedButton(tr8(t::openPayments), Symbol::OpenExternal, QStringLiteral("openPaymentsButton"));
    connect(open, &QPushButton::clicked, this, [] { QDesktopServices::openUrl(QUrl(QString::fromUtf8(kPaymentsURL))); });
    v->addWidget(open);
    v->addStretch(1);
    return page;
}

QWidget* OnboardingFlowView::buildVerify() {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(16);
    v->addWidget(titleBlock(t::verifyTitle, t::verifySubtitle));

    auto* empty = new CardFrame(korvani::theme::palette::fieldBackground(), korvani::theme::palette::fieldBorder(), 10);
    empty->setObjectName(QStringLiteral("verifyEmpty"));
    auto* eh = new QHBoxLayout(empty);
    eh->setContentsMargins(16, 16, 16, 16);
    eh->setSpacing(10);
    eh->addWidget(new SymbolView(Symbol::Shield, korvani::theme::palette::textSecondary(), 18));
    eh->addWidget(label(tr8(t::verifyEmpty), style::text(TextStyle::Body), korvani::theme::palette::textSecondary()), 1);
    m_verifyEmpty = empty;
    v->addWidget(empty);

    m_authCallout = callout(QStringLiteral("authCallout"), korvani::theme::palette::danger(), 0.1, Symbol::PersonKey,
                            t::authCalloutTitle, {t::authCallout1, t::authCallout2, t::authCallout3, t::authCallout4},
                            8);
    m_roleCallout = callout(QStringLiteral("roleCallout"), korvani::theme::palette::danger(), 0.1, Symbol::Key, t::roleCalloutTitle,
                            {t::roleCalloutBody}, 4);
    v->addWidget(m_authCallout);
    v->addWidget(m_roleCallout);

    auto* rows = new QWidget;
    rows->setObjectName(QStringLiteral("capabilityRows"));
    m_rowsLayout = new QVBoxLayout(rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(16);
    v->addWidget(rows);
    v->addStretch(1);
    return page;
}

QWidget* OnboardingFlowView::buildApps() {
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(14);
    v->addWidget(titleBlock(t::appsTitle, t::appsSubtitle));
    auto* list = new QWidget;
    list->setObjectName(QStringLiteral("appList"));
    m_appsLayout = new QVBoxLayout(list);
    m_appsLayout->setContentsMargins(0, 0, 0, 0);
    m_appsLayout->setSpacing(2);
    m_appsLayout->addStretch(1);
    // As tall as the rows (at least 220), so the count sits right under a
    // short list; a long one scrolls.
    m_appsArea = makeScrollArea(list, true);
    m_appsArea->setMinimumHeight(220);
    v->addWidget(m_appsArea);
    m_selectionCount = label({}, style::text(TextStyle::Caption), korvani::theme::palette::textSecondary(), false,
                             QStringLiteral("selectionCount"));
    v->addWidget(m_selectionCount);
    v->addStretch(1);
    return page;
}

// ---- Behaviour ------------------------------------------------------------------------

void OnboardingFlowView::keyPressEvent(QKeyEvent* event) {
    // Return reaches here from the fields, which leave it to the window: it
    // is the primary button's key.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        if (m_primary->isEnabled()) primaryPressed();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void OnboardingFlowView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_shownStep == -1) {
        m_shownStep = m_state.step;
        if (m_state.step == Welcome) m_welcomeStage->playEntrance();
    }
}

void OnboardingFlowView::primaryPressed() {
    switch (pressPrimary(m_state)) {
    case PrimaryAction::None: return;
    case PrimaryAction::Advance: refresh(); return;
    case PrimaryAction::AdvanceAndRunChecks:
        refresh();
        runChecks();
        return;
    case PrimaryAction::RunChecks:
        refresh();
        runChecks();
        return;
    case PrimaryAction::Finish: finishOnboarding(); return;
    }
}

void OnboardingFlowView::backPressed() {
    goBack(m_state);
    refresh();
}

void OnboardingFlowView::runChecks() {
    m_state.isWorking = true;
    refresh();
    std::shared_ptr<AccessCheckClient> client;
    {
        qelt::QeltCredentials credentials = enteredCredentials(m_state);
        client = m_clientFactory(std::move(credentials));
        wipe(credentials.privateKeyPEM);
    }
    const QString vendor = m_state.vendorNumber;
    std::stop_token stop = m_stop.get_token();
    korvani::runOffUIThread(
        this,
        [client = std::move(client), vendor, stop]() mutable {
            CheckRunResult result = runAccessChecks(*client, vendor, QDateTime::currentDateTime(), stop);
            client.reset();  // the run's client and its copy of the key go now
            return result;
        },
        [this](korvani::WorkResult<CheckRunResult> result) {
            // The checks never throw; should that change, the step still ends.
            applyChecks(result.value ? std::move(*result.value) : CheckRunResult{});
        });
}

void OnboardingFlowView::applyChecks(CheckRunResult&& result) {
    applyCheckRun(m_state, std::move(result));
    m_rowsDirty = true;
    m_appsDirty = true;
    refresh();
    Q_EMIT checksFinished();
}

void OnboardingFlowView::finishOnboarding() {
    m_state.isWorking = true;
    refresh();
    qelt::QeltCredentials credentials = enteredCredentials(m_state);
    const std::vector<qelt::QeltAppSummary> apps = chosenApps(m_state);
    QPointer<OnboardingFlowView> guard(this);
    std::optional<QString> failure;
    try {
        m_finish(credentials, apps);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        failure = tr8(texts::shared::unknownFailure);
    }
    wipe(credentials.privateKeyPEM);
    // The model's change may already have replaced (and deleted) this wizard.
    if (!guard) return;
    if (failure) m_state.errorMessage = failure;
    m_state.isWorking = false;
    refresh();
}

void OnboardingFlowView::setAdminReminderShown(bool shown) {
    if (m_adminShown == shown) return;
    m_adminShown = shown;
    m_followReminder = shown;
    if (!animationsEnabled()) {
        m_adminReminder->setVisible(shown);
        return;
    }
    // Fades and slides from the top edge within a quarter second; a newer
    // change takes over from a running one.
    if (m_adminAnimation) m_adminAnimation->stop();
    m_adminReminder->setVisible(true);
    auto* fade = qobject_cast<QGraphicsOpacityEffect*>(m_adminReminder->graphicsEffect());
    if (!fade) {
        fade = new QGraphicsOpacityEffect(m_adminReminder);
        fade->setOpacity(shown ? 0.0 : 1.0);
        m_adminReminder->setGraphicsEffect(fade);
    }
    auto* group = new QParallelAnimationGroup(m_adminReminder);
    auto* slide = new QPropertyAnimation(m_adminReminder, "maximumHeight", group);
    slide->setStartValue(shown ? 0 : m_adminReminder->height());
    slide->setEndValue(shown ? m_adminReminder->sizeHint().height() : 0);
    auto* opacity = new QPropertyAnimation(fade, "opacity", group);
    opacity->setStartValue(fade->opacity());
    opacity->setEndValue(shown ? 1.0 : 0.0);
    for (auto* a : {slide, opacity}) {
        a->setDuration(250);
        a->setEasingCurve(QEasingCurve::InOutQuad);
        group->addAnimation(a);
    }
    connect(group, &QAbstractAnimation::finished, m_adminReminder, [w = m_adminReminder, shown] {
        w->setMaximumHeight(QWIDGETSIZE_MAX);
        w->setGraphicsEffect(nullptr);  // drawn directly once settled
        w->setVisible(shown);
    });
    m_adminAnimation = group;
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void OnboardingFlowView::refresh() {
    const int step = m_state.step;
    m_stepTitle->setText(stepTitle(step));
    m_stepCounter->setText(stepCounterText(step));
    m_progress->setValue(step);
    m_back->setVisible(step >= Credentials);
    m_error->setVisible(m_state.errorMessage.has_value());
    m_error->setText(m_state.errorMessage.value_or(QString()));
    // A title's "&" is text, not a mnemonic.
    m_primary->setText(primaryTitle(m_state).replace(QLatin1Char('&'), QStringLiteral("&&")));
    m_primary->setEnabled(primaryEnabled(m_state));

    if (m_stack->currentIndex() != step) {
        m_stack->setCurrentIndex(step);
        // Each return to Welcome replays its entrance.
        if (step == Welcome && m_shownStep != -1) m_welcomeStage->playEntrance();
        if (m_shownStep != -1) m_shownStep = step;
    }
    refreshCredentials();
    refreshVerify();
    refreshApps();
    Q_EMIT stateChanged();
}

void OnboardingFlowView::refreshCredentials() {
    m_drop->setLoaded(!m_state.privateKeyPEM.empty());
    const auto status = keyStatus(m_state.privateKeyPEM.view());
    m_keyStatus->setVisible(status.has_value());
    if (status) {
        const QColor colour = status->valid ? korvani::theme::palette::success() : korvani::theme::palette::danger();
        m_keyStatusIcon->setSymbol(status->valid ? Symbol::CheckCircle : Symbol::XOctagon, colour);
        m_keyStatusText->setText(status->text);
        m_keyStatusText->setStyleSheet(style::labelStyle(colour));
    }
    setAdminReminderShown(credentialsEntered(m_state));
}

void OnboardingFlowView::refreshVerify() {
    const auto& rows = m_state.capabilityResults;
    m_verifyEmpty->setVisible(rows.empty());
    const bool auth = authFailed(rows);
    m_authCallout->setVisible(!rows.empty() && auth);
    m_roleCallout->setVisible(!rows.empty() && !auth && roleLimited(rows));
    if (!m_rowsDirty) return;
    m_rowsDirty = false;
    while (auto* item = m_rowsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& row : rows) {
        auto* card = new korvani::theme::CardSurface(10);
        card->setObjectName(QStringLiteral("capabilityRow"));
        card->setProperty("ok", row.ok);
        auto* h = new QHBoxLayout(card);
        h->setContentsMargins(12, 12, 12, 12);
        h->setSpacing(12);
        h->addWidget(new SymbolView(row.ok ? Symbol::CheckCircle : Symbol::XCircle,
                                    row.ok ? korvani::theme::palette::success() : korvani::theme::palette::danger(), 20),
                     0, Qt::AlignTop);
        auto* v = new QVBoxLayout;
        v->setSpacing(2);
        v->addWidget(label(row.name, style::text(TextStyle::Body, QFont::Bold), korvani::theme::palette::textPrimary(), false,
                           QStringLiteral("capabilityName")));
        v->addWidget(label(row.detail, style::text(TextStyle::Callout), korvani::theme::palette::textSecondary(), true,
                           QStringLiteral("capabilityDetail")));
        h->addLayout(v, 1);
        m_rowsLayout->addWidget(card);
    }
}

void OnboardingFlowView::refreshApps() {
    if (m_appsDirty) {
        m_appsDirty = false;
        while (m_appsLayout->count() > 1) {
            auto* item = m_appsLayout->takeAt(0);
            delete item->widget();
            delete item;
        }
        int index = 0;
        for (const auto& app : m_state.availableApps) {
            auto* row = new AppRowButton(app);
            const std::string id = app.id;
            connect(row, &QPushButton::clicked, this, [this, id] {
                toggleApp(m_state, id);
                refresh();
            });
            m_appsLayout->insertWidget(index++, row);
        }
        m_appsArea->updateGeometry();
    }
    for (int i = 0; i < m_appsLayout->count(); ++i) {
        auto* row = dynamic_cast<AppRowButton*>(m_appsLayout->itemAt(i)->widget());
        if (row) row->setChosen(m_state.selectedAppIDs.contains(row->property("appId").toString().toStdString()));
    }
    const auto count = selectionCountText(m_state.selectedAppIDs.size());
    m_selectionCount->setVisible(count.has_value());
    m_selectionCount->setText(count.value_or(QString()));
}
