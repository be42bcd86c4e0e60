#pragma once

#include <QString>

#include <stdexcept>

// A successful answer that could not be read: undecodable text, bad JSON, wrong member types.
class FormatError : public std::runtime_error
{
public:
    explicit FormatError(const QString &message)
        : std::runtime_error(message.toStdString())
    { }
    QString message() const { return QString::fromUtf8(what()); }
};
