/*
 * Shows short messages one at a time at the foot of its parent window. showMessage() queues a text
 * and starts it when the bar is free; the single-shot timer or a click calls dismiss(), which
 * hides the bar and takes up the next one. m_showing marks the bar as busy, and text() and
 * isError() answer from it.
 */
#include "app/message_bar.h"

#include "app/theme.h"
#include "session/app_state.h"

#include <QAccessible>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>

namespace {
constexpr int kMargin = 24;
constexpr int kMaxWidth = 640;
} // namespace

MessageBar::MessageBar(QWidget *window)
    : QFrame(window)
    , m_label(new QLabel(this))
{
    setObjectName(QStringLiteral("messageBar"));
    setAutoFillBackground(true);
    m_label->setObjectName(QStringLiteral("messageBarText"));
    m_label->setWordWrap(true);
    m_label->setTextFormat(Qt::PlainText);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 12, 16, 12);
    layout->addWidget(m_label);
    hide();

    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &MessageBar::dismiss);
    connect(AppState::themeModeNotifier, &ThemeModeNotifier::changed, this, &MessageBar::applyLook);
    // The bar is placed by setGeometry(), so it watches the window's resizing to keep its place.
    window->installEventFilter(this);
}

void MessageBar::showMessage(const QString &text, bool error)
{
    m_queue.enqueue({ text, error });
    if (!m_showing)
        showNext();
}

void MessageBar::dismiss()
{
    m_timer.stop();
    // Cleared before showNext() sets it again; with an empty queue it stays false, and the next
    // showMessage() shows its text at once.
    m_showing = false;
    hide();
    m_label->clear();
    if (!m_queue.isEmpty())
        showNext();
}

QString MessageBar::text() const
{
    return m_showing ? m_label->text() : QString();
}

bool MessageBar::isError() const
{
    return m_showing && m_error;
}

QColor MessageBar::errorBackground()
{
    return Theme::colors().danger;
}

void MessageBar::showNext()
{
    const Message message = m_queue.dequeue();
    m_showing = true;
    m_error = message.error;
    m_label->setText(message.text);
    // The name is set before the alert goes out below, so a screen reader finds the new text on
    // the bar.
    setAccessibleName(message.text);
    applyLook();
    // Comes after the text is set, since the height depends on how the text wraps.
    reposition();
    show();
    raise();
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    m_timer.start(m_durationMs);
    emit messageShown(message.text, message.error);
}

void MessageBar::applyLook()
{
    // The usual bar is the inverse of the surface; an error is white on red.
    const ThemeColors &colors = Theme::colors();
    const QColor background = m_error ? errorBackground() : colors.onSurface;
    const QColor foreground = m_error ? colors.onDanger : colors.surface;
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, foreground);
    setPalette(palette);
    m_label->setPalette(palette);
    // The application's style sheet may drop palette colours, so the sheet says them again.
    setStyleSheet(QStringLiteral("#messageBar { background-color: %1; border-radius: 8px; }"
                                 " #messageBar QLabel { color: %2; }")
                      .arg(background.name(), foreground.name()));
}

void MessageBar::reposition()
{
    QWidget *window = parentWidget();
    // A window 1000 wide gives a bar of 640 at x 180; one 500 wide gives 452 at x 24, the margin
    // on both sides.
    const int width = std::min(kMaxWidth, window->width() - 2 * kMargin);
    // Without a positive height for this width, the size hint serves instead.
    const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
    setGeometry((window->width() - width) / 2, window->height() - kMargin - height, width, height);
}

bool MessageBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && m_showing)
        reposition();
    return QFrame::eventFilter(watched, event);
}

void MessageBar::mousePressEvent(QMouseEvent *event)
{
    QFrame::mousePressEvent(event);
    dismiss();
}
