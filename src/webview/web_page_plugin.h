#pragma once

#include "widgets/web_page.h"

#include <QObject>

// The plugin's entry: makes locked-down web views on an off-the-record profile of its own.
class WebPagePlugin : public QObject, public WebPageFactory
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID CorvaneWebPageFactory_iid)
    Q_INTERFACES(WebPageFactory)
public:
    WebPage *create(QWidget *parent) override;
};
