/*
 * Builds the client's exception types and turns a caught exception into text for logs and
 * messages.
 */
#include "api/api_errors.h"

// m_what is declared last and so initialised last, when toString can already read the other two
// members. It keeps the bytes alive for the pointer what() returns.
ApiException::ApiException(int statusCode, QString message)
    : statusCode(statusCode)
    , message(std::move(message))
    , m_what(toString().toUtf8())
{ }

QString ApiException::toString() const
{
    return QStringLiteral("ApiException(%1): %2").arg(QString::number(statusCode), message);
}

const char *ApiException::what() const noexcept
{
    return m_what.constData();
}

TransportError::TransportError(const QString &message, Kind kind)
    : std::runtime_error(message.toStdString())
    , kind(kind)
{ }

LocalFileError::LocalFileError(const QString &message)
    : std::runtime_error(message.toStdString())
{ }

QString describeError(const std::exception &error)
{
    if (const auto *refusal = dynamic_cast<const ApiException *>(&error))
        return refusal->toString();
    return QString::fromUtf8(error.what());
}

// Rethrows to learn the type; `error` must not be null.
QString describeError(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return describeError(e);
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}
