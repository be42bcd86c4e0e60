#pragma once

#include "app/routes.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

// The start-up screen, the home page of the window: restores a saved session and opens the view
// used last, or the login screen. It stays at least `kMinimumMs` and never shows an error.
class Splash : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kMinimumMs = 1500;

    explicit Splash(QWidget *parent = nullptr);

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<> run();
    static QCoro::Task<Route> routeForLastView(QString view);
    void applyLook();

    bool m_started = false;
    QLabel *m_title;
    QLabel *m_version;
    QWidget *m_spinner;
};

// What the login form's check found wrong with each field; empty texts where a field is fine.
struct LoginFormErrors
{
    QString serverUrl;
    QString username;
    QString password;

    bool ok() const { return serverUrl.isEmpty() && username.isEmpty() && password.isEmpty(); }
};

// Asks for server URL, user name and password, signs in, saves the session and opens the
// browser at the user's home folder.
class LoginScreen : public QWidget
{
    Q_OBJECT
public:
    static inline const QString kDefaultServerUrl = QStringLiteral("http://localhost:8080");
    static inline const QString kConnectionError = QStringLiteral(
        "Kunde inte ansluta till servern. Kontrollera URL:en.");

    explicit LoginScreen(QWidget *parent = nullptr);

    // The checks made when signing in, on the texts as typed.
    static LoginFormErrors checkForm(const QString &serverUrl, const QString &username,
                                     const QString &password);
    // The URL as it is sent: trimmed, without trailing "/".
    static QString normalisedUrl(const QString &serverUrl);

    // Signing in (the button, or Enter in the password field). Never throws.
    QCoro::Task<> signIn();

    bool isBusy() const { return m_busy; }
    QString errorText() const { return m_error; }

    QLineEdit *usernameField() const { return m_username; }
    QLineEdit *passwordField() const { return m_password; }
    QLabel *fieldErrorLabel(QLineEdit *field) const;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildForm();
    QLineEdit *addField(QWidget *form, const QString &label, const QString &objectName,
                        QLabel **errorLabel);
    void startSignIn();
    bool validate();
    void setBusy(bool busy);
    void setError(const QString &text);
    void setPasswordVisible(bool visible);
    void placePasswordToggle();
    void applyLook();

    bool m_busy = false;
    bool m_focusedOnce = false;
    QString m_error;
    QLineEdit *m_serverUrl = nullptr;
    QLineEdit *m_username = nullptr;
    QLineEdit *m_password = nullptr;
    QLabel *m_serverUrlError = nullptr;
    QLabel *m_usernameError = nullptr;
    QLabel *m_passwordError = nullptr;
    QToolButton *m_passwordToggle = nullptr;
    QFrame *m_errorBox = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_loginButton = nullptr;
    QWidget *m_spinner = nullptr;
    QLabel *m_subtitle = nullptr;
};
