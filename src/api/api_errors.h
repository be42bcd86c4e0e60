#pragma once

#include "models/format_error.h"

#include <QString>

#include <exception>
#include <stdexcept>

// An error answer of the server, turned into the text shown to the user.
class ApiException : public std::exception
{
public:
    ApiException(int statusCode, QString message);

    int statusCode;
    QString message;

    // "ApiException(<code>): <message>", the form some screens show.
    QString toString() const;
    const char *what() const noexcept override;

private:
    QByteArray m_what;
};

// A failure below HTTP: no connection, name resolution, TLS, a refused or reset connection.
// what() holds the network stack's own English text, for logs; `kind` is what the app words for
// the user in the user's language.
class TransportError : public std::runtime_error
{
public:
    enum class Kind { Refused, HostNotFound, Closed, TimedOut, Secure, Other };

    explicit TransportError(const QString &message, Kind kind = Kind::Other);
    QString message() const { return QString::fromUtf8(what()); }

    Kind kind;
};

// A local file that an operation needs (an upload's source) could not be read.
class LocalFileError : public std::runtime_error
{
public:
    explicit LocalFileError(const QString &message);
    QString message() const { return QString::fromUtf8(what()); }
};

// The text of a failure for logs and messages: "ApiException(<code>): <message>" for a refusal
// by the server, the exception's own text otherwise.
QString describeError(const std::exception &error);
QString describeError(const std::exception_ptr &error);
