#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// The translation table: S::text(key, args) in the language S::lang, "{name}" placeholders
// filled from args in the order given; a missing key gives the key itself.
class S
{
public:
    static QString lang; // "sv" until a session is restored
    static QString text(const QString &key, const QList<QPair<QString, QString>> &args = {});
    static const QHash<QString, QHash<QString, QString>> &dict();
};
