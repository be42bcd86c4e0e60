#pragma once

#include <QString>

// A name from a user or the server as the text of a button or a menu entry: a lone "&" would
// make a keyboard shortcut of the next letter and vanish, so every "&" is doubled.
inline QString mnemonicFree(QString text)
{
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}
