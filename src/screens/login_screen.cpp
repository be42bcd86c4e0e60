/*
 * Restores a saved session at start and signs the user in, then replaces itself with the page that
 * follows. Splash starts one coroutine on its first show, which asks AppState for the session and
 * opens either the last view or the login page. LoginScreen checks its three fields, sends them
 * through CorvaneApi, stores the result in AppState and opens the file browser. Both coroutines
 * check after waiting that their page still exists before they touch it, and both screens colour
 * themselves again when the theme mode changes.
 */
#include "screens/login_screen.h"

#include "api/api_errors.h"
#include "api/corvane_api.h"
#include "app/corvane_app.h"
#include "app/icons.h"
#include "app/routes.h"
#include "app/startup_trace.h"
#include "app/theme.h"
#include "session/app_state.h"
#include "session/async.h"

#include <QCoro/QCoroTimer>
#include <QDebug>
#include <QElapsedTimer>
#include <QEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <chrono>

namespace {

// A small turning arc, the busy indicator. It turns only while it is visible.
class Spinner : public QWidget
{
public:
    // Used on the splash page and inside the login button. Its size is fixed here, so the place
    // where it sits decides only its position.
    Spinner(int diameter, QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(diameter, diameter);
        // Clicks pass through to the widget underneath, which matters where the arc lies on top of
        // the login button.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAccessibleName(QStringLiteral("Laddar"));
        m_timer.setInterval(16);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // Six degrees per 16 ms step makes a full turn in 60 steps, a little under a second.
            // The remainder keeps the angle in 0 to 359.
            m_angle = (m_angle + 6) % 360;
            update();
        });
    }

    void setColor(const QColor &color)
    {
        m_color = color;
        update();
    }

protected:
    void showEvent(QShowEvent *) override { m_timer.start(); }
    void hideEvent(QHideEvent *) override { m_timer.stop(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const int pen = std::max(2, width() / 10);
        painter.setPen(QPen(m_color, pen, Qt::SolidLine, Qt::RoundCap));
        // The stroke is centred on the arc's outline, so the rectangle is drawn in by the pen
        // width to keep the edge from being clipped. At 24 px the pen is 2 and the arc is 20 px
        // wide.
        const QRectF arc = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
        // Qt measures arcs in sixteenths of a degree, counter-clockwise from three o'clock. The
        // negated start angle therefore turns the arc clockwise, and its length stays at three
        // quarters of a circle.
        painter.drawArc(arc, -m_angle * 16, 270 * 16);
    }

private:
    QTimer m_timer;
    QColor m_color = Theme::colors().primary;
    int m_angle = 0;
};

// The product mark: a black rounded square holding a white anchor.
QLabel *anchorBadge(int size, int radius, QWidget *parent)
{
    // The pixmap is made in device pixels and then told its ratio, so the drawing below can use
    // logical units and stay sharp. At a ratio of 2, a badge of 100 has 200 by 200 real pixels.
    const qreal scale = parent->devicePixelRatioF();
    QPixmap pixmap(QSize(size, size) * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath square;
    square.addRoundedRect(QRectF(0, 0, size, size), radius, radius);
    painter.fillPath(square, Theme::colors().logoTile);
    // The glyph takes 55 % of the badge in whole numbers: size 100 gives 55 with an offset of 22,
    // size 80 gives 44 with an offset of 18.
    const int glyph = size * 11 / 20;
    painter.drawPixmap((size - glyph) / 2, (size - glyph) / 2,
        Icons::pixmap(QStringLiteral("anchor"), Theme::colors().onLogoTile, glyph));
    // Painting has to be finished before the label takes the pixmap.
    painter.end();

    auto *badge = new QLabel(parent);
    badge->setPixmap(pixmap);
    badge->setFixedSize(size, size);
    badge->setAccessibleName(QStringLiteral("corvane"));
    return badge;
}

// Sets only the font and alignment. A caller that needs a theme colour sets it with setTextColor
// and repeats that when the theme changes.
QLabel *titleLabel(int pixelSize, QWidget *parent)
{
    auto *title = new QLabel(QStringLiteral("corvane"), parent);
    QFont font = title->font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Black);
    title->setFont(font);
    title->setAlignment(Qt::AlignCenter);
    return title;
}

// Whether `page` is still the page the window shows: screens that finish async work open their
// target only then, so a screen closed meanwhile opens nothing.
bool isCurrentPage(const Guard &guard, QWidget *page)
{
    // The guard is asked first, so a stale page is rejected before the navigator is consulted. The
    // page pointer is only compared here, not followed.
    return !guard.stale() && CorvaneApp::instance() && CorvaneApp::navigator().top() == page;
}

// A label's own colour. Set by style sheet: the application's style sheet re-polishes widgets
// and may drop colours set through their palettes.
void setTextColor(QLabel *label, const QColor &color)
{
    label->setStyleSheet(
        QStringLiteral("QLabel { color: %1; }").arg(Theme::css(color)));
}

// Completes once `stopwatch` shows at least `ms`. Timers may fire a little early, so it looks
// again after each wait.
QCoro::Task<> waitUntilElapsed(QElapsedTimer stopwatch, qint64 ms)
{
    // The stopwatch is a copy that keeps the original start time, so only the remainder is waited
    // for. With 1000 ms wanted and 400 gone it sleeps 600; if it wakes at 998 it sleeps 2 more.
    // Once the time has passed it returns without sleeping.
    while (stopwatch.elapsed() < ms)
        co_await QCoro::sleepFor(std::chrono::milliseconds(ms - stopwatch.elapsed()));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Splash

Splash::Splash(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("splash"));
    StartupTrace::markFirstPaint(this, QStringLiteral("splash"));
    auto *badge = anchorBadge(100, 24, this);
    auto *shadow = new QGraphicsDropShadowEffect(badge);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 6);
    shadow->setColor(Theme::colors().shadow);
    badge->setGraphicsEffect(shadow);
    m_title = titleLabel(44, this);
    // Spinner is local to this source file, so the member holds it under a base type. The cast in
    // applyLook relies on the object being a Spinner.
    auto *spinner = new Spinner(24, this);
    m_spinner = spinner;
    m_version = new QLabel(QStringLiteral("v") + AppState::appVersion, this);
    m_version->setObjectName(QStringLiteral("splashVersion"));
    m_version->setAlignment(Qt::AlignCenter);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->addStretch(1);
    layout->addWidget(badge, 0, Qt::AlignHCenter);
    layout->addSpacing(24);
    layout->addWidget(m_title);
    layout->addSpacing(24);
    layout->addWidget(m_spinner, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    layout->addWidget(m_version);

    // Must come after the labels and the spinner are created, since it uses all three.
    applyLook();
    connect(AppState::themeModeNotifier, &ThemeModeNotifier::changed, this, &Splash::applyLook);
}

// Runs once from the constructor and again at each theme change. The background is read from the
// theme when painting, so the update at the end is enough to renew it.
void Splash::applyLook()
{
    const ThemeColors &colors = Theme::colors();
    setTextColor(m_title, colors.strongText);
    setTextColor(m_version,
        QColor(
            colors.bodyText.red(), colors.bodyText.green(), colors.bodyText.blue(), 102)); // 40 %
    static_cast<Spinner *>(m_spinner)->setColor(colors.primary);
    update();
}

void Splash::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), Theme::colors().splashBackground);
}

void Splash::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A widget can be shown more than once, for example after being hidden, but the session must
    // be restored a single time.
    if (m_started)
        return;
    m_started = true;
    startDetached(run(), QStringLiteral("restoring the session"));
}

// Tries the restore and opens one page: the stored view on success, the login page if there is no
// session or an exception was thrown. Nothing is opened once the splash is no longer the current
// page.
QCoro::Task<> Splash::run()
{
    const Guard guard(this);
    QElapsedTimer stopwatch;
    stopwatch.start();

    // C++ does not allow co_await inside a catch handler. The handlers only record the failure
    // here, and the clean-up that has to wait follows after the try block.
    bool failed = false;
    try {
        const bool restored = co_await AppState::tryRestore();
        // The minimum counts from the start of run, so the splash does not just flash by after a
        // quick restore, and a slow restore is not delayed further.
        co_await waitUntilElapsed(stopwatch, kMinimumMs);
        if (!isCurrentPage(guard, this))
            co_return;
        if (!restored) {
            Routes::replace(Route::login());
            co_return;
        }
        const auto view = co_await AppState::store().read(QStringLiteral("last_view"));
        // Without a stored view the text is "files", which leads to the browser at home.
        const Route target = co_await routeForLastView(view.value_or(QStringLiteral("files")));
        // Two more waits have passed since the last check, so the page may have been closed or
        // covered in the meantime.
        if (!isCurrentPage(guard, this))
            co_return;
        Routes::replace(target);
        co_return;
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("Error restoring session: ")
                + QString::fromUtf8(e.what()) + QLatin1Char('\n');
        failed = true;
    } catch (...) {
        qDebug().noquote() << "Error restoring session: unknown error\n";
        failed = true;
    }
    if (!failed)
        co_return;

    // Saved data that made the restore throw is cleared so that the next start does not meet it
    // again. A restore that merely reports no session does not come here.
    try {
        co_await AppState::clearSaved();
    } catch (...) {
        // A store that failed to restore may fail to delete as well; the login screen follows.
    }
    // The same stopwatch is still running, so this waits only if the failure came before the
    // minimum time was up.
    co_await waitUntilElapsed(stopwatch, kMinimumMs);
    if (isCurrentPage(guard, this))
        Routes::replace(Route::login());
}

// The main screen that a restored session opens for its stored last view; the browser at home
// for "files", any other text, and a view whose screen the app does not have.
QCoro::Task<Route> Splash::routeForLastView(QString view)
{
    // Availability is tested before the last list is fetched, so a screen the app lacks costs no
    // read and falls through to the browser.
    if (view == QLatin1String("todo") && Routes::available(Screen::Todo))
        co_return Route::todo(co_await AppState::getLastTodoList());
    if (view == QLatin1String("kanban") && Routes::available(Screen::Kanban))
        co_return Route::kanban(co_await AppState::getLastKanbanBoard());
    co_return Route::browser(AppState::homePath());
}

// ---------------------------------------------------------------------------------------------
// LoginScreen

LoginScreen::LoginScreen(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("loginScreen"));
    auto *scroll = new QScrollArea(this);
    // The page grows with the window, which lets the stretches centre the form. When the window is
    // lower than the form, the scroll area scrolls instead of squeezing it.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    auto *page = new QWidget;
    auto *column = buildForm();
    column->setParent(page);

    auto *rows = new QVBoxLayout(page);
    rows->setContentsMargins(24, 24, 24, 24);
    rows->addStretch(1);
    auto *centred = new QHBoxLayout;
    centred->addStretch(1);
    // Stretches of 1, 4 and 1 give the form about two thirds of the width until it reaches its 400
    // px maximum; the sides then share the rest equally.
    centred->addWidget(column, 4);
    centred->addStretch(1);
    rows->addLayout(centred);
    rows->addStretch(1);
    scroll->setWidget(page);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    // Needs the widgets made by buildForm, so it cannot move above that call.
    applyLook();
    connect(
        AppState::themeModeNotifier, &ThemeModeNotifier::changed, this, &LoginScreen::applyLook);
}

// Creates the form without a parent; the constructor puts it in the scrolled page. The rows appear
// in the order they are added, and addField appends to the same layout, so the order of the calls
// is the order on screen.
QWidget *LoginScreen::buildForm()
{
    auto *form = new QWidget;
    form->setMaximumWidth(400);
    form->setMinimumWidth(280);
    auto *layout = new QVBoxLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);

    layout->addWidget(anchorBadge(80, 20, form), 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    layout->addWidget(titleLabel(32, form));
    m_subtitle = new QLabel(QStringLiteral("Logga in på din server"), form);
    m_subtitle->setAlignment(Qt::AlignCenter);
    layout->addWidget(m_subtitle);
    layout->addSpacing(24);

    // addField returns the input and hands back its error label through the last argument.
    // validate later finds that label through fieldErrorLabel.
    m_serverUrl = addField(
        form, QStringLiteral("Server-URL"), QStringLiteral("serverUrl"), &m_serverUrlError);
    m_serverUrl->setText(kDefaultServerUrl);
    m_serverUrl->setPlaceholderText(kDefaultServerUrl);
    m_serverUrl->setInputMethodHints(
        Qt::ImhUrlCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);

    m_username = addField(
        form, QStringLiteral("Användarnamn"), QStringLiteral("username"), &m_usernameError);
    m_username->setInputMethodHints(Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText);

    m_password
        = addField(form, QStringLiteral("Lösenord"), QStringLiteral("password"), &m_passwordError);
    m_password->setEchoMode(QLineEdit::Password);
    // The button is a child of the input and belongs to no layout, so placePasswordToggle has to
    // position it.
    m_passwordToggle = new QToolButton(m_password);
    m_passwordToggle->setObjectName(QStringLiteral("passwordToggle"));
    // Without its own cursor the button would inherit the text cursor of the input it lies in.
    m_passwordToggle->setCursor(Qt::ArrowCursor);
    m_passwordToggle->setFocusPolicy(Qt::TabFocus);
    m_passwordToggle->setIconSize(QSize(20, 20));
    // The echo mode itself is the state: a hidden password is shown and a shown one is hidden,
    // with no separate flag to keep in step.
    connect(m_passwordToggle, &QToolButton::clicked, this,
        [this] { setPasswordVisible(m_password->echoMode() == QLineEdit::Password); });
    // The filter reports resizes of the input, which is when the button inside it has to be moved.
    m_password->installEventFilter(this);
    // Besides hiding the text, this gives the button its first icon, tooltip and accessible name.
    setPasswordVisible(false);
    connect(m_password, &QLineEdit::returnPressed, this, &LoginScreen::startSignIn);

    m_errorBox = new QFrame(form);
    m_errorBox->setObjectName(QStringLiteral("errorBox"));
    m_errorLabel = new QLabel(m_errorBox);
    m_errorLabel->setObjectName(QStringLiteral("errorText"));
    m_errorLabel->setWordWrap(true);
    // The text can come from a failed API call, so it is shown literally and never interpreted as
    // rich text.
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *errorLayout = new QHBoxLayout(m_errorBox);
    errorLayout->setContentsMargins(12, 10, 12, 10);
    errorLayout->addWidget(m_errorLabel);
    m_errorBox->hide();
    layout->addSpacing(8);
    layout->addWidget(m_errorBox);

    m_loginButton = new QPushButton(QStringLiteral("Logga in"), form);
    m_loginButton->setObjectName(QStringLiteral("loginButton"));
    m_loginButton->setAccessibleName(QStringLiteral("Logga in"));
    m_loginButton->setProperty("primary", true);
    m_loginButton->setMinimumHeight(44);
    m_loginButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(m_loginButton, &QPushButton::clicked, this, &LoginScreen::startSignIn);
    // Lies on the button without a layout; setBusy centres it. It is hidden explicitly so that it
    // does not appear together with the button.
    auto *spinner = new Spinner(20, m_loginButton);
    spinner->setObjectName(QStringLiteral("loginSpinner"));
    spinner->hide();
    m_spinner = spinner;
    m_loginButton->installEventFilter(this);
    layout->addSpacing(8);
    layout->addWidget(m_loginButton);

    // Each call places the second widget right after the first, so the chain has to be built from
    // front to back.
    QWidget::setTabOrder(m_serverUrl, m_username);
    QWidget::setTabOrder(m_username, m_password);
    QWidget::setTabOrder(m_password, m_passwordToggle);
    QWidget::setTabOrder(m_passwordToggle, m_loginButton);
    return form;
}

QLineEdit *LoginScreen::addField(
    QWidget *form, const QString &label, const QString &objectName, QLabel **errorLabel)
{
    // The form must already have a vertical box layout, since the cast does not check it.
    // buildForm sets one before the first field.
    auto *layout = static_cast<QVBoxLayout *>(form->layout());
    auto *caption = new QLabel(label, form);
    auto *field = new QLineEdit(form);
    field->setObjectName(objectName);
    field->setAccessibleName(label);
    field->setMinimumHeight(36);
    caption->setBuddy(field);
    auto *error = new QLabel(form);
    // The name is derived from the input's: "username" gets an error label named "usernameError".
    error->setObjectName(objectName + QStringLiteral("Error"));
    error->setWordWrap(true);
    error->hide();
    layout->addWidget(caption);
    layout->addWidget(field);
    layout->addWidget(error);
    layout->addSpacing(6);
    *errorLabel = error;
    return field;
}

// Returns null for an input that is not one of the three. validate uses the result unchecked, so a
// field added to its list needs a branch here too.
QLabel *LoginScreen::fieldErrorLabel(QLineEdit *field) const
{
    if (field == m_serverUrl)
        return m_serverUrlError;
    if (field == m_username)
        return m_usernameError;
    if (field == m_password)
        return m_passwordError;
    return nullptr;
}

// Works on its arguments alone and touches no widget. A text left empty means that the field
// passed.
LoginFormErrors LoginScreen::checkForm(
    const QString &serverUrl, const QString &username, const QString &password)
{
    LoginFormErrors errors;
    if (serverUrl.trimmed().isEmpty())
        errors.serverUrl = QStringLiteral("Ange server-URL");
    else if (!serverUrl.startsWith(QLatin1String("http"))) // as typed: a leading blank fails
        errors.serverUrl = QStringLiteral("URL måste börja med http:// eller https://");
    if (username.trimmed().isEmpty())
        errors.username = QStringLiteral("Ange användarnamn");
    // The password is not trimmed, because blanks may belong to it: three blanks pass here but
    // fail as a username.
    if (password.isEmpty())
        errors.password = QStringLiteral("Ange lösenord");
    return errors;
}

QString LoginScreen::normalisedUrl(const QString &serverUrl)
{
    QString url = serverUrl.trimmed();
    // Removes every trailing slash, so "host//" becomes "host". The loop also ends on an empty
    // text, which ends with no slash.
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    return url;
}

void LoginScreen::startSignIn()
{
    startDetached(signIn(), QStringLiteral("signing in"));
}

// Rewrites all three error labels on each attempt, so messages from the previous one disappear
// once a field is corrected.
bool LoginScreen::validate()
{
    const LoginFormErrors errors
        = checkForm(m_serverUrl->text(), m_username->text(), m_password->text());
    // Listed in the order shown on screen, because the first wrong field in this list gets the
    // focus.
    const QList<QPair<QLineEdit *, QString>> fields = {
        { m_serverUrl, errors.serverUrl },
        { m_username, errors.username },
        { m_password, errors.password },
    };
    QLineEdit *firstWrong = nullptr;
    for (const auto &[field, text] : fields) {
        QLabel *label = fieldErrorLabel(field);
        label->setText(text);
        label->setVisible(!text.isEmpty());
        // Gives screen readers the same message; an empty text removes the old one.
        field->setAccessibleDescription(text);
        if (!text.isEmpty() && !firstWrong)
            firstWrong = field;
    }
    if (firstWrong)
        firstWrong->setFocus(Qt::OtherFocusReason);
    return errors.ok();
}

QCoro::Task<> LoginScreen::signIn()
{
    // The disabled button stops clicks only. Return in the password field also leads here, so the
    // flag is what prevents a second sign-in while one is running.
    if (m_busy || !validate())
        co_return;
    const Guard guard(this);
    setBusy(true);
    setError({});
    // The fields are read before the first wait, so typing during the request cannot mix old and
    // new values. The trimmed username and the URL without end slashes are also what AppState
    // receives; the password goes as typed.
    const QString url = normalisedUrl(m_serverUrl->text());
    const QString username = m_username->text().trimmed();
    const QString password = m_password->text();

    QString error;
    std::optional<QString> storeFailure;
    try {
        const auto result = co_await CorvaneApi::login(url, username, password);
        AppState::login(result.token, url, username, result.role);
        // Saving has its own try block so that a store failure does not reach the outer handlers,
        // which would present a successful login as a failed one.
        try {
            co_await AppState::save();
        } catch (const SecureStoreError &e) {
            // Signed in, but the session cannot be kept for the next start: say so plainly
            // and go on for this run.
            storeFailure = e.message();
        }
        // If the page is gone or covered, the user remains signed in, but no message is shown and
        // no page is opened.
        if (!isCurrentPage(guard, this))
            co_return;
        if (storeFailure) {
            qWarning().noquote() << "The session could not be stored:" << *storeFailure;
            CorvaneApp::showMessage(
                QStringLiteral(
                    "Inloggningen kan inte sparas till nästa start, du är inloggad tills "
                    "appen stängs. ")
                    + *storeFailure,
                true);
        }
        // The busy state is left on along this path, because the screen is being replaced.
        Routes::replace(Route::browser(AppState::homePath()));
        co_return;
    } catch (const ApiException &e) {
        // The API's own message goes to the user as it is. Other exceptions get the general
        // connection text, with details only in the debug output.
        error = e.message;
    } catch (const std::exception &e) {
        qDebug().noquote() << "Login failed:" << e.what();
        error = kConnectionError;
    } catch (...) {
        error = kConnectionError;
    }
    // Only the guard is asked here, not whether the page is on top: a covered login page must also
    // leave its busy state, or it could not be used again.
    if (guard.stale())
        co_return;
    setError(error);
    setBusy(false);
}

// Switches the button between its text and the spinner. The accessible name set in buildForm
// stays, so the button keeps its name while its text is empty.
void LoginScreen::setBusy(bool busy)
{
    m_busy = busy;
    m_loginButton->setEnabled(!busy);
    m_loginButton->setText(busy ? QString() : QStringLiteral("Logga in"));
    m_loginButton->setAccessibleDescription(busy ? QStringLiteral("Loggar in") : QString());
    m_spinner->setVisible(busy);
    // Centres the spinner for the button's present size: on a button of 300 by 44 the 20 px
    // spinner lands at 140, 12. eventFilter calls this again when the size changes.
    if (busy)
        m_spinner->move((m_loginButton->width() - m_spinner->width()) / 2,
            (m_loginButton->height() - m_spinner->height()) / 2);
}

// An empty text hides the whole box, which is how signIn clears the previous error before a new
// attempt.
void LoginScreen::setError(const QString &text)
{
    m_error = text;
    m_errorLabel->setText(text);
    m_errorBox->setVisible(!text.isEmpty());
}

void LoginScreen::setPasswordVisible(bool visible)
{
    m_password->setEchoMode(visible ? QLineEdit::Normal : QLineEdit::Password);
    // An open eye offers to show the hidden password; a crossed-out eye offers to hide it.
    m_passwordToggle->setIcon(
        Icons::icon(visible ? QStringLiteral("visibility_off") : QStringLiteral("visibility")));
    const QString action
        = visible ? QStringLiteral("Dölj lösenord") : QStringLiteral("Visa lösenord");
    m_passwordToggle->setToolTip(action);
    m_passwordToggle->setAccessibleName(action);
}

void LoginScreen::placePasswordToggle()
{
    // Leaves 3 px above, below and to the right. An input of 300 by 36 gives a button of 30 px at
    // x 267, y 3.
    const int side = m_password->height() - 6;
    m_passwordToggle->setGeometry(m_password->width() - side - 3, 3, side, side);
    // Reserves the button's width on the right so that a long password does not run underneath it.
    m_password->setTextMargins(0, 0, side, 0);
}

void LoginScreen::applyLook()
{
    const ThemeColors &colors = Theme::colors();
    setTextColor(m_subtitle, colors.onSurfaceVariant);
    for (QLabel *label : { m_serverUrlError, m_usernameError, m_passwordError })
        setTextColor(label, colors.error);
    setTextColor(m_errorLabel, colors.error);
    // The selector names the box, so the border and background do not spread to the label inside
    // it.
    m_errorBox->setStyleSheet(QStringLiteral(
        "#errorBox { background-color: %1; border: 1px solid %2; border-radius: 8px; }")
                                  .arg(Theme::css(Theme::withAlpha(colors.error, 0.12)), Theme::css(colors.error)));
    static_cast<Spinner *>(m_spinner)->setColor(colors.primary);
}

void LoginScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Only the first show moves the focus. Later shows leave the cursor and selection where the
    // user had them.
    if (m_focusedOnce)
        return;
    m_focusedOnce = true;
    // The screen opens ready for a new address: focus in the URL field, its text selected.
    m_serverUrl->setFocus(Qt::OtherFocusReason);
    m_serverUrl->selectAll();
}

bool LoginScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Resize) {
        // The resize event arrives after the widget has its new size, so the positions can be
        // computed from it at once.
        if (watched == m_password)
            placePasswordToggle();
        else if (watched == m_loginButton && m_busy)
            setBusy(true);
    }
    // The event is passed on after the extra work, so the input and the button still handle their
    // own resize.
    return QWidget::eventFilter(watched, event);
}
