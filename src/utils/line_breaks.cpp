/*
 * Turns a text into one whose breaks are all "\n" plus an ordered list of the breaks it had, and
 * joins the two again. The constructor fills both, follow() moves them along with an edit, and
 * restore() pairs the nth "\n" with the nth entry. That pairing needs one entry per "\n", so an
 * edit has to pass through follow() before restore() gets the new text.
 */
#include "utils/line_breaks.h"

#include <QHash>

#include <algorithm>

namespace {

qsizetype countBreaks(QStringView text)
{
    return text.count(QLatin1Char('\n'));
}

} // namespace

LineBreaks::LineBreaks(const QString &text)
{
    m_normalized.reserve(text.size());
    QHash<QString, int> seen;
    QString first;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        QString lineBreak;
        if (c == QLatin1Char('\r'))
            lineBreak = i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')
                ? QStringLiteral("\r\n")
                : QStringLiteral("\r");
        else if (c == QLatin1Char('\n') || c == QChar::ParagraphSeparator)
            lineBreak = QString(c);
        if (lineBreak.isEmpty()) {
            m_normalized.append(c);
            continue;
        }
        // Steps over the "\n" of a "\r\n", which would otherwise count as a second break; the
        // other breaks are one character long and add 0.
        i += lineBreak.size() - 1;
        m_normalized.append(QLatin1Char('\n'));
        m_breaks.append(lineBreak);
        if (first.isEmpty())
            first = lineBreak;
        ++seen[lineBreak];
    }
    // The most common break, the first one seen among equals.
    m_typed = QStringLiteral("\n");
    int most = 0;
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        if (it.value() > most || (it.value() == most && it.key() == first)) {
            most = it.value();
            m_typed = it.key();
        }
    }
}

void LineBreaks::follow(const QString &after)
{
    const QString &before = m_normalized;
    // The edit is what lies between the longest common start and end of the two texts.
    const qsizetype shorter = std::min(before.size(), after.size());
    qsizetype start = 0;
    while (start < shorter && before.at(start) == after.at(start))
        ++start;
    // The common end may not reach into the common start. From "a\n" to "a\n\n" the start takes
    // both old characters, which leaves 0 for the end: nothing is removed, one "\n" is added, and
    // its entry goes in at index 1.
    qsizetype end = 0;
    while (end < shorter - start
        && before.at(before.size() - 1 - end) == after.at(after.size() - 1 - end))
        ++end;
    const QStringView removed = QStringView(before).mid(start, before.size() - end - start);
    const QStringView added = QStringView(after).mid(start, after.size() - end - start);

    const qsizetype firstLine = countBreaks(QStringView(before).left(start));
    const qsizetype gone = countBreaks(removed);
    const qsizetype come = countBreaks(added);
    m_breaks.remove(firstLine, gone);
    m_breaks.insert(firstLine, come, m_typed);
    m_normalized = after;
}

QString LineBreaks::restore(const QString &normalized) const
{
    QString text;
    text.reserve(normalized.size() + m_breaks.size());
    qsizetype line = 0;
    for (const QChar c : normalized) {
        if (c != QLatin1Char('\n')) {
            text.append(c);
            continue;
        }
        // A text with more breaks than the list knows gets the typed break for the surplus.
        text.append(line < m_breaks.size() ? m_breaks.at(line) : m_typed);
        ++line;
    }
    return text;
}
