#pragma once

#include <QWidget>

// A user's round avatar: the first character of the name in upper case on a filled circle
// ("U" for an empty name). The signed-in user's own avatar is filled with the primary container
// colour, anyone else's with the outline colour.
class Avatar : public QWidget
{
    Q_OBJECT
public:
    enum class Whose { Own, Other };

    Avatar(const QString &username, int diameter, Whose whose, QWidget *parent = nullptr);

    QString letter() const { return m_letter; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_letter;
    Whose m_whose;
};
