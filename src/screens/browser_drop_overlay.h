#pragma once

#include <QWidget>

class QLabel;

// Shown over the whole browser screen while files from the desktop are held over it: the primary
// colour at 15 % and, in its centre, a card naming the folder the files will be uploaded to.
// Mouse and drag events pass through to the widgets below.
class BrowserDropOverlay : public QWidget
{
public:
    explicit BrowserDropOverlay(QWidget *parent);

    void setFolder(const QString &path); // "" is the root folder
    void refreshLook();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_icon = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_text = nullptr;
};
