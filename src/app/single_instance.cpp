/*
 * Limits the app to one process per session by owning a name on the session bus. When claim
 * returns false, activateRunning calls Activate on the owner, where it becomes the
 * activationRequested signal. m_owned remembers the outcome, so the destructor releases the name
 * only if this object got it.
 */
#include "app/single_instance.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

using namespace Qt::Literals::StringLiterals;

const QString SingleInstance::serviceName = u"io.github.corvane.Corvane"_s;
const QString SingleInstance::objectPath = u"/io/github/corvane/Corvane"_s;

SingleInstance::SingleInstance(QObject *parent)
    : QObject(parent)
{ }

SingleInstance::~SingleInstance()
{
    if (m_owned)
        QDBusConnection::sessionBus().unregisterService(serviceName);
}

bool SingleInstance::claim()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return true;
    // The object first: a later start that finds the name finds it answering.
    bus.registerObject(objectPath, this, QDBusConnection::ExportScriptableSlots);
    // Without queueing, a name already taken is answered at once instead of being handed over
    // later.
    const auto reply = bus.interface()->registerService(serviceName,
        QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    m_owned = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
    if (!m_owned)
        bus.unregisterObject(objectPath);
    return m_owned;
}

bool SingleInstance::activateRunning()
{
    // Blocks for at most 5 seconds; an error or a timeout yields another message type, hence
    // false.
    const QDBusMessage reply = QDBusConnection::sessionBus().call(
        QDBusMessage::createMethodCall(serviceName, objectPath, serviceName, u"Activate"_s),
        QDBus::Block, 5000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

void SingleInstance::Activate()
{
    emit activationRequested();
}
