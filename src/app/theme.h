#pragma once

#include "session/notifier.h"

#include <QColor>
#include <QPalette>
#include <QReadWriteLock>
#include <QString>

// The colour roles of the two themes: the fixed dark palette and the light scheme derived from
// the seed colour. Widgets take their colours from here (or the palette), never hard-coded.
struct ThemeColors
{
    QColor primary, onPrimary;
    QColor primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary;
    QColor error, onError;
    QColor danger, onDanger; // the same red in both themes: error bars, delete buttons
    QColor dangerIcon; // a lighter red for delete icons on a card or a file row
    QColor folder; // folder icons
    QColor surface, onSurface, onSurfaceVariant;
    QColor outline, outlineVariant;
    QColor background, onBackground;
    QColor pageBackground, card, divider;
    QColor bodyText, bodyTextSmall;
    QColor strongText; // white in the dark theme, black in the light: the editor, the splash title
    QColor splashBackground;
    QColor logoTile, onLogoTile; // the app's logo: a black tile with a white anchor
    QColor imageBackdrop, onImageBackdrop; // behind a picture, and its loading text
    QColor placeholderIcon; // a picture that could not be shown
    QColor scrim; // dims the page behind a drawer
    QColor shadow; // a raised element's drop shadow
    QColor shadowLayer; // one layer of a soft shadow painted in several rings
};

namespace Theme {
// A colour in style sheet syntax, its alpha included.
QString css(const QColor &color);
QColor withAlpha(QColor color, double alpha);
ThemeColors dark();
ThemeColors light();
const ThemeColors &colors(); // of the current mode (AppState::themeModeNotifier)
QPalette palette(const ThemeColors &colors);
// Held for reading while a worker thread reads the application's palette (Qt's HTML import takes
// its link colour from it), and for writing while the palette is replaced.
QReadWriteLock &paletteLock();
// Rounded buttons, fields and cards. A QPushButton with the property primary=true (or the
// default button of a dialog) is filled with the primary colour, one with danger=true with the
// danger red; flat=true makes it a text button; a QFrame with card=true is a rounded card.
QString styleSheet(const ThemeColors &colors);
} // namespace Theme
