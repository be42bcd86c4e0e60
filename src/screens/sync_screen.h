#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

class QCheckBox;
class QFrame;
class AppBar;
class ElidedLabel;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class SpinnerWidget;

// Where the user sets up folder synchronisation: the local folder, the server folder, the
// automatic start, and whether the background service runs now. Shows the service's state, the
// progress of a run and the sync log, which it follows while it is shown. Pushed on top of the
// screen the user came from; the service keeps running when it closes.
class SyncScreen : public QWidget
{
    Q_OBJECT
public:
    explicit SyncScreen(QWidget *parent = nullptr);

    // State
    QString localPath() const { return m_localPath; }
    QString remotePath() const { return m_remotePath; }
    bool autoSync() const { return m_autoSync; }
    std::optional<QString> remoteError() const { return m_remoteError; }
    const QStringList &logLines() const { return m_logLines; }

    // Reads the three settings and shows them (the remote field gets the stored text).
    QCoro::Task<> loadSettings();
    // Opens the folder picker; a chosen folder is shown and stored, a cancel changes nothing.
    QCoro::Task<> chooseLocalFolder();
    // The error text for a remote folder, or none when the session's user may synchronise it.
    static std::optional<QString> validateRemotePath(const QString &path);
    // On every change of the remote field: validates, shows, and stores the text when valid.
    void saveRemotePath(const QString &text);
    void toggleAutoSync(bool on); // stored; takes effect at the next start-up
    // Writes or removes the autostart entry that starts the app hidden at login.
    void toggleStartAtLogin(bool on);
    void startSyncService(); // (re)starts the service with the settings shown
    void stopSyncService();

    // Parts, for tests
    QLabel *statusTitle() const { return m_statusTitle; }
    QPushButton *stopButton() const { return m_stopButton; }
    QLabel *localPathLabel() const;
    QPushButton *selectFolderButton() const { return m_selectFolder; }
    QLineEdit *remoteField() const { return m_remoteField; }
    QLabel *remoteErrorLabel() const { return m_remoteErrorLabel; }
    QCheckBox *autoSyncSwitch() const { return m_autoSwitch; }
    QCheckBox *loginStartSwitch() const { return m_loginStartSwitch; }
    QPushButton *mainButton() const { return m_mainButton; }
    QFrame *logCard() const { return m_logCard; }
    QFrame *heldDeletionsBar() const { return m_heldBar; }
    QLabel *percentLabel() const { return m_percent; }
    QProgressBar *progressBar() const { return m_progress; }
    QPlainTextEdit *logView() const { return m_logView; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildTitleBar();
    QFrame *buildStatusCard();
    QFrame *buildSettingsCard();
    QFrame *buildLogCard();
    QFrame *buildHeldDeletionsBar();
    void redrawHeldDeletions();
    void appendLogLine(const QString &line);
    void redraw();
    void redrawProgress();
    void applyTheme();

    QString m_localPath;
    QString m_remotePath;
    bool m_autoSync = false;
    std::optional<QString> m_remoteError;
    QStringList m_logLines;

    QFrame *m_statusCard = nullptr;
    QLabel *m_statusIcon = nullptr;
    QLabel *m_statusTitle = nullptr;
    QLabel *m_statusText = nullptr;
    QPushButton *m_stopButton = nullptr;
    ElidedLabel *m_localPathLabel = nullptr;
    AppBar *m_appBar = nullptr;
    QPushButton *m_selectFolder = nullptr;
    QLineEdit *m_remoteField = nullptr;
    QLabel *m_remoteErrorLabel = nullptr;
    QCheckBox *m_autoSwitch = nullptr;
    QCheckBox *m_loginStartSwitch = nullptr;
    QPushButton *m_mainButton = nullptr;
    SpinnerWidget *m_buttonSpinner = nullptr;
    QFrame *m_logCard = nullptr;
    QFrame *m_heldBar = nullptr;
    QLabel *m_heldIcon = nullptr;
    QLabel *m_heldText = nullptr;
    QLabel *m_percent = nullptr;
    QProgressBar *m_progress = nullptr;
    QPlainTextEdit *m_logView = nullptr;
};
