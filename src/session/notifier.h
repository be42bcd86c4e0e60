/*
 * Two observable values, a theme mode and a string, whose setters signal only a real change.
 */
#pragma once

#include <QObject>
#include <QString>

enum class ThemeMode { Dark, Light };

// An observable value: holds the current value and tells listeners of every change.
class ThemeModeNotifier : public QObject
{
    Q_OBJECT
public:
    ThemeMode value() const { return m_value; }
    void setValue(ThemeMode mode)
    {
        // Setting the present value again is silent: setValue(Dark) on a new notifier emits
        // nothing.
        if (mode == m_value)
            return;
        m_value = mode;
        emit changed(mode);
    }
signals:
    void changed(ThemeMode mode);

private:
    ThemeMode m_value = ThemeMode::Dark;
};

class StringNotifier : public QObject
{
    Q_OBJECT
public:
    explicit StringNotifier(QString initial = {}) : m_value(std::move(initial)) {}
    QString value() const { return m_value; }
    void setValue(const QString &value)
    {
        if (value == m_value)
            return;
        // Stored before the signal, so a listener that calls value() already reads the new text.
        m_value = value;
        emit changed(value);
    }
signals:
    void changed(const QString &value);

private:
    QString m_value;
};
