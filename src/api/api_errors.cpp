#include "api/api_errors.h"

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

TransportError::TransportError(const QString &message)
    : std::runtime_error(message.toStdString())
{ }

FormatError::FormatError(const QString &message)
    : std::runtime_error(message.toStdString())
{ }

LocalFileError::LocalFileError(const QString &message)
    : std::runtime_error(message.toStdString())
{ }
