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
    // "sv" until a session is restored; set only through AppState::setLanguage, which also
    // tells the screens (AppState::languageNotifier).
    static QString lang;
    static QString text(const QString &key, const QList<QPair<QString, QString>> &args = {});
    // A fixed pair outside the table: the Swedish text when the language is "sv", else English.
    static QString pick(const QString &swedish, const QString &english);
    static const QHash<QString, QHash<QString, QString>> &dict();
};
