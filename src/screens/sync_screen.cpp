/*
 * Draws and controls folder synchronisation: it keeps the folders, the automatic start and the log
 * lines in members and leaves the syncing itself to FolderSyncer and SyncService. The constructor
 * builds the cards first, then loads the settings, replays the log and connects to the service's
 * signals. Clicks and signals change a member or the service and then call redraw(), which sets
 * the widgets from that state, so what is visible is mostly decided in one place. Progress and
 * held deletions have smaller redraws of their own. Changed settings are written in the background
 * while the screen already shows them.
 */
#include "screens/sync_screen.h"

#include "app/autostart.h"
#include "app/corvane_app.h"
#include "app/dialog_host.h"
#include "app/icons.h"
#include "app/routes.h"
#include "app/sync_settings.h"
#include "app/theme.h"
#include "session/app_state.h"
#include "session/async.h"
#include "sync/folder_syncer.h"
#include "sync/sync_service.h"
#include "utils/translations.h"
#include "widgets/app_bar.h"
#include "widgets/collapsible_sidebar_section.h"
#include "widgets/elided_label.h"
#include "widgets/focus_order.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {


// Makes an empty panel. The object name matters: style rules such as #statusCard select by it,
// which keeps a card's colour off the widgets inside it.
QFrame *card(QWidget *parent, const QString &objectName)
{
    auto *frame = new QFrame(parent);
    frame->setObjectName(objectName);
    frame->setProperty("card", true);
    return frame;
}

// Writes one setting without waiting; a failure is logged.
void store(const QString &key, const QString &value)
{
    startDetached(AppState::store().write(key, value), u"storing "_s + key);
}

} // namespace

// The order counts: the cards and the main button must exist before anything calls appendLogLine()
// or redraw(), because those use the widgets without checking for null.
SyncScreen::SyncScreen(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"syncScreen"_s);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(buildTitleBar());

    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setFocusPolicy(Qt::NoFocus); // Tab goes to the cards' controls
    auto *column = new QWidget(scroll);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(24, 16, 24, 24);
    layout->setSpacing(16);
    layout->addWidget(buildStatusCard());
    layout->addWidget(buildHeldDeletionsBar());
    layout->addWidget(buildSettingsCard());

    m_mainButton = new QPushButton(column);
    m_mainButton->setObjectName(u"mainSyncButton"_s);
    m_mainButton->setProperty("primary", true);
    m_mainButton->setMinimumHeight(44);
    // A layout inside the button holds only the spinner; the stretch keeps it at the left edge,
    // while the button draws its own icon and text.
    auto *buttonLayout = new QHBoxLayout(m_mainButton);
    buttonLayout->setContentsMargins(16, 0, 16, 0);
    m_buttonSpinner = new SpinnerWidget(16, 2, m_mainButton);
    buttonLayout->addWidget(m_buttonSpinner);
    buttonLayout->addStretch();
    connect(m_mainButton, &QPushButton::clicked, this, &SyncScreen::startSyncService);
    layout->addWidget(m_mainButton);

    layout->addWidget(buildLogCard());
    layout->addStretch();
    scroll->setWidget(column);
    outer->addWidget(scroll, 1);

    // When the screen opens: the settings load, the log so far is copied, and every later line
    // is followed while the screen is shown.
    startDetached(loadSettings(), u"loading the sync settings"_s);
    for (const QString &line : std::as_const(FolderSyncer::globalLogs))
        appendLogLine(line);
    // The handle is kept so that closing the page can end just this subscription, without waiting
    // for the widget to be destroyed.
    const auto subscription = connect(FolderSyncer::logStreamController, &SyncLogStream::line,
        this, &SyncScreen::appendLogLine);
    // The navigator is asked for only when there is an app object. Without one, the log is
    // followed until the screen is destroyed, when Qt drops the connection.
    if (CorvaneApp::instance()) {
        connect(&CorvaneApp::navigator(), &Navigator::pageClosed, this,
            [this, subscription](QWidget *page) {
                // The signal names the page that closed; another page closing must not stop the
                // log here.
                if (page == this)
                    disconnect(subscription);
            });
    }
    // A run ends without a click on this screen, so both signals lead to redraw(), which reads the
    // two states afresh.
    connect(&SyncService::instance(), &SyncService::activeChanged, this, &SyncScreen::redraw);
    connect(&SyncService::instance(), &SyncService::runningChanged, this, &SyncScreen::redraw);
    connect(FolderSyncer::heldDeletions, &HeldDeletions::changed, this,
        &SyncScreen::redrawHeldDeletions);
    connect(FolderSyncer::syncProgressNotifier, &ProgressNotifier::changed, this,
        &SyncScreen::redrawProgress);
    connect(AppState::themeModeNotifier, &ThemeModeNotifier::changed, this,
        &SyncScreen::applyTheme);

    // Gives icons and colours their first values. It also makes the first call of
    // redrawHeldDeletions(), which hides the bar when there is no question to answer.
    applyTheme();
    redraw();
}

void SyncScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    settleFocus(this, { m_appBar->backButton() });
}

// Defined here and not in the header, where ElidedLabel is only declared: turning it into a QLabel
// pointer needs the full class.
QLabel *SyncScreen::localPathLabel() const
{
    return m_localPathLabel;
}

QWidget *SyncScreen::buildTitleBar()
{
    m_appBar = new AppBar(S::text(u"folder_sync"_s), AppBar::Title::Elided, this);
    connect(m_appBar, &AppBar::backRequested, this, [this] { Routes::close(this); });
    return m_appBar;
}

QFrame *SyncScreen::buildStatusCard()
{
    m_statusCard = card(this, u"statusCard"_s);
    auto *layout = new QHBoxLayout(m_statusCard);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(16);
    m_statusIcon = new QLabel(m_statusCard);
    m_statusIcon->setObjectName(u"statusIcon"_s);
    layout->addWidget(m_statusIcon, 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    m_statusTitle = new QLabel(m_statusCard);
    m_statusTitle->setObjectName(u"statusTitle"_s);
    QFont bold = m_statusTitle->font();
    bold.setBold(true);
    m_statusTitle->setFont(bold);
    m_statusText = new QLabel(m_statusCard);
    m_statusText->setObjectName(u"statusText"_s);
    m_statusText->setWordWrap(true);
    texts->addWidget(m_statusTitle);
    texts->addWidget(m_statusText);
    layout->addLayout(texts, 1);
    m_stopButton = new QPushButton(u"Stoppa"_s, m_statusCard);
    m_stopButton->setObjectName(u"stopButton"_s);
    m_stopButton->setProperty("flat", true);
    connect(m_stopButton, &QPushButton::clicked, this, &SyncScreen::stopSyncService);
    layout->addWidget(m_stopButton, 0, Qt::AlignVCenter);
    return m_statusCard;
}

// Shown while a run holds back deletions because they were too many: the user either carries
// them out on the other side too or has the files copied back.
QFrame *SyncScreen::buildHeldDeletionsBar()
{
    m_heldBar = card(this, u"heldDeletionsBar"_s);
    auto *layout = new QHBoxLayout(m_heldBar);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->setSpacing(12);
    m_heldIcon = new QLabel(m_heldBar);
    layout->addWidget(m_heldIcon, 0, Qt::AlignVCenter);
    m_heldText = new QLabel(m_heldBar);
    m_heldText->setObjectName(u"heldDeletionsText"_s);
    m_heldText->setTextFormat(Qt::PlainText);
    m_heldText->setWordWrap(true);
    layout->addWidget(m_heldText, 1);
    auto *carryOut = new QPushButton(S::pick(u"Radera"_s, u"Delete"_s), m_heldBar);
    carryOut->setObjectName(u"carryOutDeletionsButton"_s);
    // Both buttons only pass on the answer. The bar disappears when the held deletions report a
    // change and their count is 0.
    connect(carryOut, &QPushButton::clicked, this, [] { FolderSyncer::answerHeldDeletions(true); });
    auto *restore = new QPushButton(S::pick(u"Återställ"_s, u"Restore"_s), m_heldBar);
    restore->setObjectName(u"restoreDeletionsButton"_s);
    restore->setProperty("primary", true);
    connect(restore, &QPushButton::clicked, this, [] { FolderSyncer::answerHeldDeletions(false); });
    layout->addWidget(carryOut, 0, Qt::AlignVCenter);
    layout->addWidget(restore, 0, Qt::AlignVCenter);
    return m_heldBar;
}

void SyncScreen::redrawHeldDeletions()
{
    const HeldDeletions::Question question = FolderSyncer::heldDeletions->question();
    m_heldBar->setVisible(question.count > 0);
    if (question.count == 0)
        return;
    const bool local = question.removedOn == HeldDeletions::Local;
    // The count fills %1, then the two-argument arg() fills %2 and %3 in one step. For 12 files
    // removed locally the English text becomes "12 files were deleted on this computer. Delete
    // them on the server too?"; otherwise the two places swap.
    m_heldText->setText(S::pick(u"%1 filer har tagits bort på %2. Radera även på %3?"_s
                                    .arg(question.count)
                                    .arg(local ? u"datorn"_s : u"servern"_s,
                                        local ? u"servern"_s : u"datorn"_s),
        u"%1 files were deleted on %2. Delete them on %3 too?"_s.arg(question.count)
            .arg(local ? u"this computer"_s : u"the server"_s,
                local ? u"the server"_s : u"this computer"_s)));
    m_heldBar->setAccessibleName(m_heldText->text());
}

QFrame *SyncScreen::buildSettingsCard()
{
    QFrame *settings = card(this, u"settingsCard"_s);
    auto *layout = new QVBoxLayout(settings);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);

    auto *heading = new QLabel(S::text(u"settings"_s), settings);
    heading->setObjectName(u"settingsHeading"_s);
    QFont headingFont = heading->font();
    headingFont.setBold(true);
    heading->setFont(headingFont);
    layout->addWidget(heading);

    layout->addWidget(new QLabel(S::text(u"local_folder"_s), settings));
    auto *localRow = new QHBoxLayout;
    m_localPathLabel = new ElidedLabel({}, settings);
    m_localPathLabel->setObjectName(u"localPathBox"_s);
    m_localPathLabel->setMinimumWidth(80);
    localRow->addWidget(m_localPathLabel, 1);
    m_selectFolder = new QPushButton(
        Icons::icon(u"folder"_s), S::text(u"select_folder"_s), settings);
    m_selectFolder->setObjectName(u"selectFolderButton"_s);
    connect(m_selectFolder, &QPushButton::clicked, this, [this] {
        startDetached(chooseLocalFolder(), u"choosing the local sync folder"_s);
    });
    localRow->addWidget(m_selectFolder);
    layout->addLayout(localRow);

    layout->addSpacing(8);
    auto *remoteLabel = new QLabel(S::text(u"remote_folder"_s), settings);
    layout->addWidget(remoteLabel);
    m_remoteField = new QLineEdit(settings);
    remoteLabel->setBuddy(m_remoteField); // the field's name for a screen reader
    m_remoteField->setObjectName(u"remoteField"_s);
    m_remoteField->setPlaceholderText(u"t.ex. Users/"_s + AppState::username + u"/Sync"_s);
    // textEdited reports the user's own edits, not the setText() in loadSettings(). With
    // textChanged, loading would store the default path as if the user had entered it.
    connect(m_remoteField, &QLineEdit::textEdited, this, &SyncScreen::saveRemotePath);
    layout->addWidget(m_remoteField);
    m_remoteErrorLabel = new QLabel(settings);
    m_remoteErrorLabel->setObjectName(u"remoteError"_s);
    m_remoteErrorLabel->setWordWrap(true);
    layout->addWidget(m_remoteErrorLabel);

    layout->addSpacing(8);
    m_autoSwitch = new QCheckBox(S::text(u"sync_auto_startup"_s), settings);
    m_autoSwitch->setObjectName(u"autoSyncSwitch"_s);
    // clicked, unlike toggled, is not sent for setChecked(), so redraw() can set the box without
    // storing the value again.
    connect(m_autoSwitch, &QCheckBox::clicked, this, &SyncScreen::toggleAutoSync);
    layout->addWidget(m_autoSwitch);
    m_loginStartSwitch
        = new QCheckBox(S::pick(u"Starta vid inloggning"_s, u"Start at login"_s), settings);
    m_loginStartSwitch->setObjectName(u"loginStartSwitch"_s);
    // The autostart entry itself is the state: no member or stored setting mirrors it, and
    // redraw() leaves this box alone.
    m_loginStartSwitch->setChecked(Autostart::isEnabled());
    connect(m_loginStartSwitch, &QCheckBox::clicked, this, &SyncScreen::toggleStartAtLogin);
    layout->addWidget(m_loginStartSwitch);
    return settings;
}

QFrame *SyncScreen::buildLogCard()
{
    m_logCard = card(this, u"logCard"_s);
    auto *layout = new QVBoxLayout(m_logCard);
    layout->setContentsMargins(16, 16, 16, 16);
    auto *titleRow = new QHBoxLayout;
    auto *title = new QLabel(u"Synkroniseringslogg"_s, m_logCard);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    titleRow->addWidget(title, 1);
    m_percent = new QLabel(m_logCard);
    m_percent->setObjectName(u"progressPercent"_s);
    titleRow->addWidget(m_percent);
    layout->addLayout(titleRow);
    m_progress = new QProgressBar(m_logCard);
    m_progress->setObjectName(u"progressBar"_s);
    // 1000 steps let the bar move by a tenth of a percent. redrawProgress() multiplies by the same
    // number, so the two must change together.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setMaximumHeight(6);
    layout->addWidget(m_progress);
    m_logView = new QPlainTextEdit(m_logCard);
    m_logView->setObjectName(u"logView"_s);
    m_logView->setReadOnly(true);
    m_logView->setFixedHeight(250);
    m_logView->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_logView->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(m_logView);
    return m_logCard;
}

// ---- Operations ----

QCoro::Task<> SyncScreen::loadSettings()
{
    // The screen may be gone when a co_await returns, so the guard is asked after each one before
    // any member is touched.
    const Guard guard(this);
    // Copied before the first await, so the default remote folder belongs to the user for whom
    // loading began.
    const QString username = AppState::username;
    const QString localPath
        = (co_await AppState::store().read(FolderSyncer::localPathKey)).value_or(QString());
    if (guard.stale())
        co_return;
    // With nothing stored, a user named user1 gets Users/user1.
    const QString remotePath = (co_await AppState::store().read(FolderSyncer::remotePathKey))
                                   .value_or(u"Users/"_s + username);
    if (guard.stale())
        co_return;
    const QString autoStartup
        = (co_await AppState::store().read(FolderSyncer::autoStartupKey)).value_or(u"false"_s);
    if (guard.stale())
        co_return;
    // The members are set together after the third read, so a redraw in the meantime does not show
    // a half-loaded set.
    m_localPath = localPath;
    m_remotePath = remotePath;
    // Only the exact text "true" means on; a missing value or any other text counts as off.
    // toggleAutoSync() writes the matching words.
    m_autoSync = autoStartup == u"true"_s;
    // A stored path is checked again because the result depends on the user name and role of the
    // present session. An error here keeps the main button disabled.
    m_remoteError = validateRemotePath(remotePath);
    m_remoteField->setText(remotePath);
    redraw();
}

QCoro::Task<> SyncScreen::chooseLocalFolder()
{
    const Guard guard(this);
    auto *picker = new QFileDialog(window(), S::text(u"select_folder"_s));
    picker->setObjectName(u"localFolderPicker"_s);
    picker->setFileMode(QFileDialog::Directory);
    picker->setOption(QFileDialog::ShowDirsOnly, true);
    picker->setAcceptMode(QFileDialog::AcceptOpen);
    if (!m_localPath.isEmpty())
        picker->setDirectory(m_localPath);
    // If the dialog is deleted while it is awaited, this pointer turns null instead of dangling.
    QPointer<QFileDialog> chosen(picker);
    const int result = co_await runDialog(picker, Dismiss::OnlyByButtons);
    // A closed screen, a cancel and a deleted dialog all end here, with m_localPath and the store
    // untouched. The guard comes first, before any use of this object.
    if (guard.stale() || result != QDialog::Accepted || !chosen)
        co_return;
    const QStringList folders = chosen->selectedFiles();
    if (folders.isEmpty())
        co_return;
    m_localPath = folders.first();
    redraw();
    store(FolderSyncer::localPathKey, m_localPath);
}

// Only adds the session's user name and role; the rules themselves are in remotePathError().
std::optional<QString> SyncScreen::validateRemotePath(const QString &path)
{
    return remotePathError(path, AppState::username, AppState::role);
}

// An invalid text is still kept in m_remotePath together with its error, so the screen matches
// what was typed and the main button is disabled. The store keeps what it had until the text is
// valid.
void SyncScreen::saveRemotePath(const QString &text)
{
    const std::optional<QString> error = validateRemotePath(text);
    m_remotePath = text;
    m_remoteError = error;
    redraw();
    if (!error)
        store(FolderSyncer::remotePathKey, text);
}

void SyncScreen::toggleAutoSync(bool on)
{
    // Must change before redraw(), which sets the box from m_autoSync; the other way round, the
    // click would be undone on screen.
    m_autoSync = on;
    redraw();
    store(FolderSyncer::autoStartupKey, on ? u"true"_s : u"false"_s);
}

void SyncScreen::toggleStartAtLogin(bool on)
{
    // The click has already flipped the box, so after a failed attempt it has to be set back. That
    // is why the entry is read again below instead of trusting the wanted value.
    const std::optional<QString> error = on ? Autostart::enable() : Autostart::disable();
    m_loginStartSwitch->setChecked(Autostart::isEnabled()); // as the entry stands now
    if (error)
        CorvaneApp::showMessage(*error, true);
}

// Serves both labels of the main button, "Starta synkbevakning" and "Synkronisera nu": either way
// the service is started with the folders held at that moment.
void SyncScreen::startSyncService()
{
    // The same two conditions also disable the button in redraw(); they are repeated because this
    // method is public and can be called without a click.
    if (m_localPath.isEmpty() || m_remoteError)
        return;
    FolderSyncer::startRealtimeSync(AppState::api, m_localPath, m_remotePath, AppState::username);
    redraw();
}

void SyncScreen::stopSyncService()
{
    FolderSyncer::stopRealtimeSync();
    // Has to follow the stop, since redraw() asks FolderSyncer whether the service is active.
    redraw();
}

// ---- Drawing ----

void SyncScreen::appendLogLine(const QString &line)
{
    // Comes before redraw(), which shows the log card once this list has a line; the first line
    // thus makes the card appear.
    m_logLines.append(line);
    m_logView->appendPlainText(line); // keeps the newest line in view
    redraw();
}

// Reads the members and the service's state and changes neither, so it can be called as often as
// needed once the widgets are built.
void SyncScreen::redraw()
{
    const ThemeColors &colors = Theme::colors();
    // Two separate states: active means that watching is switched on, running that a run is in
    // progress now. Active without a run gives the label "Synkronisera nu".
    const bool active = FolderSyncer::isServiceActive();
    const bool running = SyncService::instance().isRunning();

    m_statusIcon->setPixmap(Icons::pixmap(active ? u"radar"_s : u"sync_disabled"_s,
        active ? colors.primary : colors.onSurfaceVariant, 32));
    m_statusTitle->setText(active ? u"Realtidsbevakning aktiv"_s : u"Bevakning inaktiv"_s);
    // The interval is 120000 ms, the "varannan minut" (every second minute) of the text below.
    // Changing it stops the build here until the text is changed too.
    static_assert(SyncService::periodicCheckMs == 2 * 60 * 1000, "the text names the interval");
    m_statusText->setText(active
            ? u"Bevakar lokala filändringar och kollar servern varannan minut."_s
            : u"Tryck på knappen nedan för att starta bakgrundstjänsten."_s);
    m_stopButton->setVisible(active);
    m_statusCard->setProperty("active", active);
    // Selecting by #statusCard keeps the background off the labels and the button inside. The
    // empty sheet takes the colour away again when watching stops.
    m_statusCard->setStyleSheet(active
            ? u"#statusCard { background-color: %1; }"_s.arg(Theme::css(colors.primaryContainer))
            : QString());

    // An empty path means that no folder is chosen, and a hint in a muted colour takes its place.
    // The other branch must clear that colour again.
    if (m_localPath.isEmpty()) {
        m_localPathLabel->setFullText(u"Ingen mapp vald"_s);
        m_localPathLabel->setStyleSheet(u"color: %1;"_s.arg(Theme::css(colors.onSurfaceVariant)));
    } else {
        m_localPathLabel->setFullText(m_localPath);
        m_localPathLabel->setStyleSheet(QString());
    }
    m_remoteErrorLabel->setText(m_remoteError.value_or(QString()));
    m_remoteErrorLabel->setVisible(m_remoteError.has_value());
    m_autoSwitch->setChecked(m_autoSync);

    m_buttonSpinner->setVisible(running);
    if (running) {
        // The icon is removed while the spinner is shown.
        m_mainButton->setIcon(QIcon());
        m_mainButton->setText(u"Synkroniserar..."_s);
    } else {
        m_mainButton->setIcon(Icons::icon(u"sync"_s));
        m_mainButton->setText(active ? u"Synkronisera nu"_s : u"Starta synkbevakning"_s);
    }
    // With a folder chosen and a valid path, a run in progress still disables the button;
    // runningChanged brings the redraw that enables it again.
    m_mainButton->setEnabled(!running && !m_localPath.isEmpty() && !m_remoteError);

    // The log stays visible after a run because its lines remain, while percentage and bar are
    // shown only during one.
    m_logCard->setVisible(running || !m_logLines.isEmpty());
    m_percent->setVisible(running);
    m_progress->setVisible(running);
    redrawProgress();
}

// The value is a share of 1. At 0.125 the label gets floor(12.5 + 0.5) = 13, so "13%", and the bar
// gets 125 of its 1000 steps.
void SyncScreen::redrawProgress()
{
    const double value = FolderSyncer::syncProgressNotifier->value();
    m_percent->setText(QString::number(qint64(std::floor(value * 100 + 0.5))) + u"%"_s);
    m_progress->setValue(int(std::lround(value * 1000)));
}

void SyncScreen::applyTheme()
{
    const ThemeColors &colors = Theme::colors();
    m_stopButton->setIcon(Icons::icon(u"stop"_s, colors.error));
    m_stopButton->setStyleSheet(u"color: %1;"_s.arg(Theme::css(colors.error)));
    m_remoteErrorLabel->setStyleSheet(u"color: %1;"_s.arg(Theme::css(colors.error)));
    m_heldIcon->setPixmap(Icons::pixmap(u"warning"_s, colors.error, 28));
    m_heldBar->setStyleSheet(u"#heldDeletionsBar { border: 1px solid %1; }"_s.arg(Theme::css(colors.error)));
    // The status icon, the status card and the folder hint take their colours in redraw(), so a
    // theme change must run it as well.
    redraw();
    redrawHeldDeletions();
}
