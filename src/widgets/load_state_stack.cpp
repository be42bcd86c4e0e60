/*
 * Builds the three pages of a loading screen once and leaves the switching between them to its
 * owner. The pages and the retry button are created in the initialiser list, the constructor body
 * fills them, and retranslate() supplies the button's text.
 */
#include "widgets/load_state_stack.h"

#include "session/app_state.h"
#include "utils/translations.h"
#include "widgets/collapsible_sidebar_section.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

LoadStateStack::LoadStateStack(QWidget *parent)
    : QStackedWidget(parent)
    , m_progressPage(new QWidget(this))
    , m_errorPage(new QWidget(this))
    , m_contentPage(new QWidget(this))
    , m_errorLabel(new QLabel(m_errorPage))
    , m_tryAgain(new QPushButton(m_errorPage))
{
    auto *progressLayout = new QVBoxLayout(m_progressPage);
    progressLayout->addWidget(new SpinnerWidget(32, 3, m_progressPage), 0, Qt::AlignCenter);
    // QStackedWidget makes the first page added the current one, so the spinner shows until the
    // screen chooses another page.
    addWidget(m_progressPage);

    auto *errorLayout = new QVBoxLayout(m_errorPage);
    errorLayout->addStretch(1);
    m_errorLabel->setObjectName(QStringLiteral("errorLabel"));
    m_errorLabel->setAlignment(Qt::AlignCenter);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont errorFont = m_errorLabel->font();
    errorFont.setPixelSize(15);
    m_errorLabel->setFont(errorFont);
    errorLayout->addWidget(m_errorLabel);
    m_tryAgain->setObjectName(QStringLiteral("tryAgainButton"));
    m_tryAgain->setProperty("primary", true);
    m_tryAgain->setCursor(Qt::PointingHandCursor);
    errorLayout->addSpacing(12);
    errorLayout->addWidget(m_tryAgain, 0, Qt::AlignHCenter);
    errorLayout->addStretch(1);
    addWidget(m_errorPage);

    auto *contentLayout = new QVBoxLayout(m_contentPage);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    addWidget(m_contentPage);

    // The first call gives the button its text, which it does not have yet; the connection repeats
    // it when the language changes.
    retranslate();
    connect(AppState::languageNotifier, &StringNotifier::changed, this,
        &LoadStateStack::retranslate);
}

void LoadStateStack::retranslate()
{
    m_tryAgain->setText(S::text(QStringLiteral("try_again")));
}
