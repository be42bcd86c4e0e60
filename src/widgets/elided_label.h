#pragma once

#include <QLabel>

// A one-line label that cuts its text with an ellipsis instead of growing wider; the whole text
// stays its tooltip and accessible name. The text is shown as it stands, never as markup.
class ElidedLabel : public QLabel
{
public:
    explicit ElidedLabel(const QString &text, QWidget *parent = nullptr);

    QString fullText() const { return m_full; }
    void setFullText(const QString &text);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QString m_full;
};
