#include "widgets/file_dialogs.h"

#include "app/async.h"

#include "app/corvane_app.h"
#include "app/theme.h"
#include "utils/translations.h"

#include <QCoro/QCoroSignal>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

QLabel *titleLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("dialogTitle"));
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

QPushButton *textButton(const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QPushButton *filledButton(
    const QString &text, const QColor &background, const QColor &foreground, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setAccessibleName(text);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none;"
                                         " border-radius: 18px; padding: 8px 20px; }")
                              .arg(background.name(QColor::HexArgb), foreground.name()));
    return button;
}

QHBoxLayout *buttonRow(QPushButton *cancel, QPushButton *confirm)
{
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(cancel);
    row->addWidget(confirm);
    return row;
}

} // namespace

QWidget *dialogParent()
{
    return CorvaneApp::instance();
}

NameDialog::NameDialog(const NameDialogOptions &options, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("nameDialog"));
    setWindowTitle(options.title);
    setAccessibleName(options.title);
    setMinimumWidth(420);
    const ThemeColors &colors = Theme::colors();

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(12);
    layout->addWidget(titleLabel(options.title, this));

    m_field = new QLineEdit(options.initialText, this);
    m_field->setObjectName(QStringLiteral("nameField"));
    m_field->setPlaceholderText(options.hint);
    m_field->setAccessibleName(options.label.isEmpty() ? options.title : options.label);
    if (!options.label.isEmpty()) {
        auto *label = new QLabel(options.label, this);
        label->setBuddy(m_field);
        layout->addWidget(label);
    }
    layout->addWidget(m_field);

    m_cancel = textButton(S::text(QStringLiteral("cancel")), this);
    m_cancel->setAutoDefault(false);
    m_confirm = filledButton(options.confirmText, colors.primary, colors.onPrimary, this);
    m_confirm->setDefault(true); // Enter in the field confirms
    layout->addLayout(buttonRow(m_cancel, m_confirm));

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_field, &QLineEdit::returnPressed, this, &QDialog::accept);
    setTabOrder(m_field, m_cancel);
    setTabOrder(m_cancel, m_confirm);
    m_field->selectAll();
    m_field->setFocus();
}

QCoro::Task<std::optional<QString>> NameDialog::ask(NameDialogOptions options)
{
    auto *dialog = new NameDialog(options, dialogParent());
    const int result = co_await runDialog(dialog);
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    co_return dialog->field()->text();
}

ConfirmDialog::ConfirmDialog(const QString &title, const QString &body, QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("confirmDialog"));
    setWindowTitle(title);
    setAccessibleName(title);
    setMinimumWidth(420);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(12);
    layout->addWidget(titleLabel(title, this));
    auto *bodyLabel = new QLabel(body, this);
    bodyLabel->setObjectName(QStringLiteral("dialogBody"));
    bodyLabel->setWordWrap(true);
    layout->addWidget(bodyLabel);

    m_cancel = textButton(S::text(QStringLiteral("cancel")), this);
    m_delete = filledButton(
        S::text(QStringLiteral("delete")), QColor(0xD3, 0x2F, 0x2F), Qt::white, this);
    // A stray Enter must not delete: the default answer is no.
    m_delete->setAutoDefault(false);
    m_cancel->setDefault(true);
    layout->addLayout(buttonRow(m_cancel, m_delete));

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_delete, &QPushButton::clicked, this, &QDialog::accept);
}

QCoro::Task<bool> ConfirmDialog::ask(QString title, QString body)
{
    const int result = co_await runDialog(new ConfirmDialog(title, body, dialogParent()));
    co_return result == QDialog::Accepted;
}
