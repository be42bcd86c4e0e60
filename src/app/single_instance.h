#pragma once

#include <QObject>
#include <QString>

// One app per desktop session: the first start owns a name on the session bus; a later start
// asks that one to show itself and ends.
class SingleInstance : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.github.corvane.Corvane")
public:
    static const QString serviceName;
    static const QString objectPath;

    explicit SingleInstance(QObject *parent = nullptr);
    ~SingleInstance() override;

    // True when this process owns the name now, or when there is no session bus (then every
    // start stands alone); false when another process owns it.
    bool claim();
    // Asks the process that owns the name to show its window; true when it answered.
    static bool activateRunning();

public slots:
    // Called over the bus by a later start.
    Q_SCRIPTABLE void Activate();

signals:
    void activationRequested();

private:
    bool m_owned = false;
};
