#pragma once

#include <QStackedWidget>

class QLabel;
class QPushButton;

// The body of a screen that loads what it shows: a spinner while loading, the failure's text with
// "Försök igen" ("Try again"), or the content page (a vertical layout without margins for the screen's own
// widgets). The screen connects the retry button and chooses the page.
class LoadStateStack : public QStackedWidget
{
    Q_OBJECT
public:
    explicit LoadStateStack(QWidget *parent = nullptr);

    QWidget *progressPage() const { return m_progressPage; }
    QWidget *errorPage() const { return m_errorPage; }
    QWidget *contentPage() const { return m_contentPage; }
    QLabel *errorLabel() const { return m_errorLabel; }
    QPushButton *tryAgainButton() const { return m_tryAgain; }

private:
    void retranslate();

    QWidget *m_progressPage;
    QWidget *m_errorPage;
    QWidget *m_contentPage;
    QLabel *m_errorLabel;
    QPushButton *m_tryAgain;
};
