/*
 * Builds the dialog that lists the account's apps, ticks the tracked ones and hands the ticked set
 * to the model. The constructor lays out three stacked pages and a footer, then starts the first
 * load. A load resets the ticks, asks the model and, when the answer arrives, fills the list or
 * records an error text. Methods change the member state first and then call showState, which
 * alone picks the page, the count text and whether Save is enabled. The ticks live in m_tickedIds,
 * and new rows take their initial state from it.
 */
#include "Settings/TrackedAppsEditor.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "KorvaniTexts.h"
#include "Settings/SettingsLogic.h"
#include "Theme/ButtonStyle.h"
#include "Theme/ElidedLabel.h"
#include "Theme/Icons.h"
#include "Theme/Labels.h"
#include "Theme/Palette.h"
#include "Theme/TextStyles.h"

using korvani::theme::symbolPixmap;
using korvani::theme::textFont;
using korvani::theme::TextStyle;
namespace palette = korvani::theme::palette;

namespace korvani::settings {

namespace {

QLabel* styledLabel(const QString& text, const QString& objectName, const QFont& font, const QColor& color,
                    QWidget* parent) {
    return theme::makeLabel(text, font, color, objectName, parent);
}

// One of an app's texts from Apple: a longer one ends in "…" rather than
// making the list scroll sideways.
QLabel* appText(const std::string& text, const QString& objectName, const QFont& font, const QColor& color,
                QWidget* parent) {
    return theme::makeElidedLabel(theme::outsideWords(QString::fromStdString(text)), font, color, objectName, parent);
}

// A list row: the check box and the app's three texts; a click anywhere on
// the row toggles the box.
class AppRow : public QWidget {
public:
    AppRow(const qelt::QeltAppSummary& app, bool ticked, QWidget* parent) : QWidget(parent) {
        const QString id = QString::fromStdString(app.id);
        setObjectName(QStringLiteral("appRow_") + id);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 6, 12, 6);
        row->setSpacing(10);
        m_box = new QCheckBox(this);
        m_box->setObjectName(QStringLiteral("appCheck_") + id);
        // The tick is set before rebuildList connects to toggled, so building a row does not call
        // back into setTicked.
        m_box->setChecked(ticked);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        texts->addWidget(appText(app.name, QStringLiteral("appName"), textFont(TextStyle::body, QFont::Bold),
                                 palette::textPrimary(), this));
        texts->addWidget(appText(app.bundleId, QStringLiteral("appBundleId"), textFont(TextStyle::caption),
                                 palette::textSecondary(), this));
        texts->addWidget(appText(app.id, QStringLiteral("appId"), textFont(TextStyle::caption2),
                                 palette::textTertiary(), this));
        row->addWidget(m_box, 0, Qt::AlignTop);
        row->addLayout(texts, 1);
    }
    [[nodiscard]] QCheckBox* box() const { return m_box; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // The release point must still lie inside the row, so pressing and then dragging off it
        // changes nothing. A click the check box handles itself does not arrive here and is not
        // toggled twice. toggle() emits the same toggled signal as a direct click, so both ways
        // end in setTicked.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) m_box->toggle();
    }

private:
    QCheckBox* m_box = nullptr;
};

}  // namespace

TrackedAppsEditor::TrackedAppsEditor(qelt::AppModel& model, QWidget* parent) : QDialog(parent), m_model(model) {
    setObjectName(QStringLiteral("trackedAppsEditor"));
    setWindowTitle(texts::settings::editorTitle.toString());
    setMinimumSize(520, 420);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(16, 16, 16, 8);
    titleRow->addWidget(theme::makeLabel(texts::settings::editorTitle.toString(), textFont(TextStyle::title2, QFont::Bold), palette::textPrimary(), QStringLiteral("editorTitle"), this));
    titleRow->addStretch(1);
    column->addLayout(titleRow);

    auto* hintRow = new QHBoxLayout;
    hintRow->setContentsMargins(16, 0, 16, 4);
    hintRow->setSpacing(6);
    auto* hintIcon = new QLabel(this);
    hintIcon->setPixmap(symbolPixmap(QStringLiteral("info.circle"), 14, palette::textSecondary(), devicePixelRatioF()));
    hintRow->addWidget(hintIcon, 0, Qt::AlignTop);
    auto* hint = theme::makeLabel(texts::settings::editorHint.toString(), textFont(TextStyle::caption), palette::textSecondary(), QStringLiteral("editorHint"), this);
    hint->setWordWrap(true);
    hintRow->addWidget(hint, 1);
    column->addLayout(hintRow);
    column->addSpacing(4);

    // The stack numbers its pages in the order they are added: loading 0, error 1, list 2.
    // showState selects the list by its number, so a page inserted before it would shift that
    // number.
    m_content = new QStackedWidget(this);
    m_content->setObjectName(QStringLiteral("editorContent"));
    column->addWidget(m_content, 1);

    m_loadingPage = new QWidget(m_content);
    m_loadingPage->setObjectName(QStringLiteral("loadingState"));
    {
        auto* l = new QVBoxLayout(m_loadingPage);
        l->addStretch(1);
        auto* bar = new QProgressBar(m_loadingPage);
        // A range of 0 to 0 makes Qt draw a busy indicator, which suits a load that reports no
        // progress.
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedSize(160, 6);
        l->addWidget(bar, 0, Qt::AlignHCenter);
        l->addWidget(theme::makeLabel(texts::settings::editorLoading.toString(), textFont(TextStyle::callout), palette::textSecondary(), QStringLiteral("loadingLabel"), m_loadingPage),
                     0, Qt::AlignHCenter);
        l->addStretch(1);
    }
    m_content->addWidget(m_loadingPage);

    m_errorPage = new QWidget(m_content);
    m_errorPage->setObjectName(QStringLiteral("errorState"));
    {
        auto* l = new QVBoxLayout(m_errorPage);
        l->setSpacing(12);
        l->addStretch(1);
        m_errorText = theme::makeLabel(QString(), textFont(TextStyle::body), palette::danger(), QStringLiteral("editorError"), m_errorPage);
        m_errorText->setWordWrap(true);
        m_errorText->setAlignment(Qt::AlignCenter);
        m_errorText->setTextInteractionFlags(Qt::TextSelectableByMouse);
        auto* retry = new QPushButton(texts::settings::editorRetry.toString(), m_errorPage);
        retry->setObjectName(QStringLiteral("retryButton"));
        // Push buttons in a QDialog are auto-default unless told otherwise and would take Enter
        // while focused. Turning that off here and on Cancel leaves Enter to Save, the default
        // button.
        retry->setAutoDefault(false);
        theme::styleButton(retry, theme::ButtonLook::bordered);
        connect(retry, &QPushButton::clicked, this, &TrackedAppsEditor::loadAccountApps);
        l->addWidget(m_errorText);
        l->addWidget(retry, 0, Qt::AlignHCenter);
        l->addStretch(1);
    }
    m_content->addWidget(m_errorPage);

    auto* scroll = new QScrollArea(m_content);
    scroll->setObjectName(QStringLiteral("appList"));
    // The page follows the width of the viewport, which gives the labels a limit to shorten their
    // texts against.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Created without a parent because setWidget below makes the scroll area its owner.
    m_listPage = new QWidget;
    m_listLayout = new QVBoxLayout(m_listPage);
    m_listLayout->setContentsMargins(4, 0, 4, 0);
    m_listLayout->setSpacing(0);
    scroll->setWidget(m_listPage);
    m_content->addWidget(scroll);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(16, 10, 16, 16);
    m_count = styledLabel(QString(), QStringLiteral("selectedCount"), textFont(TextStyle::caption),
                          palette::textSecondary(), this);
    footer->addWidget(m_count);
    footer->addStretch(1);
    auto* cancel = new QPushButton(texts::settings::editorCancel.toString(), this);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAutoDefault(false);
    theme::styleButton(cancel, theme::ButtonLook::bordered);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_save = new QPushButton(texts::settings::editorSave.toString(), this);
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_save->setDefault(true);
    theme::styleButton(m_save, theme::ButtonLook::prominent);
    connect(m_save, &QPushButton::clicked, this, &TrackedAppsEditor::saveSelection);
    footer->addWidget(cancel);
    footer->addWidget(m_save);
    column->addLayout(footer);

    // This has to stay last: it calls showState, which uses the stack, the count label and the
    // Save button, all null until the lines above have run.
    loadAccountApps();
}

void TrackedAppsEditor::loadAccountApps() {
    m_isLoading = true;
    m_errorMessage.reset();
    m_tickedIds.clear();
    // Ticks not yet saved are dropped here. The ids are known before the list arrives, so the
    // footer already shows the tracked count during the load.
    for (const auto& app : m_model.trackedApps()) m_tickedIds.insert(app.id);
    showState();
    // Each call takes a new number, and its callback keeps a copy. If a second load starts before
    // the first has answered, the first returns with 1 while the member holds 2, and it is dropped
    // without touching the list, the error or m_isLoading, which now belong to load 2.
    const std::uint64_t generation = ++m_loadGeneration;
    // The answer comes back on this dialog's thread, and not at all once it is gone.
    m_model.fetchAccountApps(this, [this, generation](std::vector<qelt::QeltAppSummary> apps, std::exception_ptr error) {
        if (generation != m_loadGeneration) return;
        // On failure m_accountApps and the existing rows stay as they were; showState merely puts
        // the error page in front of them.
        if (error) {
            m_errorMessage = QString::fromStdString(qelt::describeError(error));
        } else {
            // The merged list is stored first because rebuildList reads the member.
            m_accountApps = withMissingTrackedApps(sortedAccountApps(std::move(apps)), m_model.trackedApps());
            rebuildList();
        }
        m_isLoading = false;
        showState();
    });
}

void TrackedAppsEditor::saveSelection() {
    // The method is public, so the rule that enables the button is checked again here for callers
    // that do not go through it.
    if (!editorCanSave(m_tickedIds.size(), m_isSaving, m_isLoading)) return;
    m_isSaving = true;
    showState();
    try {
        // Failure arrives as an exception, so the dialog is accepted only once this call has
        // returned normally.
        m_model.saveTrackedApps(appsToSave(m_accountApps, m_tickedIds));
        m_isSaving = false;
        accept();
        return;
    } catch (...) {
        // The ticks are left alone. The text stays set, and keeps the error page up, until the
        // next loadAccountApps resets it.
        m_errorMessage = QString::fromStdString(qelt::describeError(std::current_exception()));
    }
    m_isSaving = false;
    showState();
}

// Called for each toggle of a row's box. Setting an id twice or clearing an absent one does no
// harm in a set, and only showState follows, so the rows and the scroll position are kept.
void TrackedAppsEditor::setTicked(const std::string& id, bool ticked) {
    if (ticked) {
        m_tickedIds.insert(id);
    } else {
        m_tickedIds.erase(id);
    }
    showState();
}

void TrackedAppsEditor::rebuildList() {
    // takeAt hands over the layout item but not its widget, so both are deleted, the widget first
    // because it is reached through the item. The trailing stretch has no widget, and deleting
    // null does nothing.
    while (QLayoutItem* item = m_listLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& app : m_accountApps) {
        auto* row = new AppRow(app, m_tickedIds.count(app.id) != 0, m_listPage);
        // The id is captured by value because the connection lives as long as the row, while the
        // loop's reference into m_accountApps does not.
        connect(row->box(), &QCheckBox::toggled, this, [this, id = app.id](bool on) { setTicked(id, on); });
        m_listLayout->addWidget(row);
    }
    // Takes up the spare height, so a short list stays at the top.
    m_listLayout->addStretch(1);
}

// Loading wins over an error, and an error wins over the list. It can be called at any time after
// construction, since it derives everything from the members.
void TrackedAppsEditor::showState() {
    if (m_isLoading) {
        m_content->setCurrentWidget(m_loadingPage);
    } else if (m_errorMessage) {
        m_errorText->setText(theme::outsideWords(*m_errorMessage, /*keepLineEnds=*/true));
        m_content->setCurrentWidget(m_errorPage);
    } else {
        m_content->setCurrentIndex(2);
    }
    m_count->setText(texts::settings::editorSelectedCount.toString().arg(m_tickedIds.size()));
    m_save->setEnabled(editorCanSave(m_tickedIds.size(), m_isSaving, m_isLoading));
}

}  // namespace korvani::settings
