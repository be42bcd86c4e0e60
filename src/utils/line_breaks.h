#pragma once

#include <QList>
#include <QString>

// The line breaks of a document as they stand in its file. A text field works on text whose
// every break is "\n"; this remembers each break of the file ("\r\n", "\r", "\n" or U+2029),
// follows the user's edits, and puts every break the user did not touch back as it was. A break
// the user types takes the file's most common one ("\n" in a file without breaks).
class LineBreaks
{
public:
    // Remembers the breaks of `text`; normalized() is the text for the field.
    explicit LineBreaks(const QString &text);

    QString normalized() const { return m_normalized; }
    // Follows one edit of the field: its text before is the last one seen, `after` its text now.
    void follow(const QString &after);
    // The field's text with each break as it stands in the file (or was typed).
    QString restore(const QString &normalized) const;

private:
    QString m_normalized;
    QList<QString> m_breaks; // one per "\n" of m_normalized, in order
    QString m_typed; // what a new break is written as
};
