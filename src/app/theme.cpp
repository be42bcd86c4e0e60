/*
 * Turns colours into the shapes Qt needs, for a dark and a light scheme. The dark scheme is a
 * table of constants, while the light one is mostly computed: a seed colour is split into hue and
 * chroma, and each role then asks a palette for a given lightness. `colors()` builds both schemes
 * once and picks one by the current theme mode. `palette()` and `styleSheet()` read nothing but
 * the scheme they are handed, so after a mode change both must be produced again from the new one.
 */
#include "app/theme.h"

#include "session/app_state.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// Colour arithmetic for the light scheme: tonal palettes whose hue and colourfulness come from
// the seed and whose tone is the CIE L* lightness (0 black, 100 white), so "tone 40" is equally
// light in every palette. Hue and chroma are taken in OKLab, which keeps blues blue as they get
// lighter (CIE Lab turns them purple).
constexpr double kEpsilon = 6.0 / 29.0;

// Decodes an sRGB channel (0 to 1) to linear light. Luminance and the OKLab matrices hold for
// linear values only, so each channel passes through here first and through `fromLinear` on the
// way back.
double toLinear(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double fromLinear(double c)
{
    // The straight piece near black also takes the slightly negative values that `inGamut`
    // tolerates, so `std::pow` is not given a negative base, which would yield NaN.
    return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

// The relative luminance Y of an L* tone.
double luminanceOfTone(double tone)
{
    // Tone 40 gives f = 56/116 ≈ 0.483 and a luminance of f³ ≈ 0.113. Up to tone 8, where f
    // reaches 6/29, the straight piece applies instead and runs down to exactly 0 at tone 0.
    const double f = (tone + 16) / 116;
    return f > kEpsilon ? f * f * f : 3 * kEpsilon * kEpsilon * (f - 4.0 / 29.0);
}

// A colour in linear light. Its channels may lie outside 0 to 1 while a palette is searching, and
// `inGamut` tells whether sRGB can show it.
struct LinearRgb
{
    double r, g, b;

    double luminance() const { return 0.2126729 * r + 0.7151522 * g + 0.0721750 * b; }
    bool inGamut() const
    {
        // Rounding in the matrices can push a colour on the gamut's edge, such as a very light
        // grey, just past 0 or 1. Without the slack it would be rejected; `toColor` clamps the
        // remainder.
        constexpr double slack = 1e-6;
        return r >= -slack && r <= 1 + slack && g >= -slack && g <= 1 + slack && b >= -slack
            && b <= 1 + slack;
    }
    QColor toColor() const
    {
        auto channel = [](double c) { return float(std::clamp(fromLinear(c), 0.0, 1.0)); };
        return QColor::fromRgbF(channel(r), channel(g), channel(b));
    }
};

// The inverse of `toOklch`, from rectangular a and b: the first matrix yields cube roots, which
// are cubed and mixed into linear RGB. Both functions must keep matching coefficients, or a colour
// would not survive the round trip.
LinearRgb fromOklab(double l, double a, double b)
{
    const double l_ = l + 0.3963377774 * a + 0.2158037573 * b;
    const double m_ = l - 0.1055613458 * a - 0.0638541728 * b;
    const double s_ = l - 0.0894841775 * a - 1.2914855480 * b;
    const double l3 = l_ * l_ * l_, m3 = m_ * m_ * m_, s3 = s_ * s_ * s_;
    return { 4.0767416621 * l3 - 3.3077115913 * m3 + 0.2309699292 * s3,
        -1.2684380046 * l3 + 2.6097574011 * m3 - 0.3413193965 * s3,
        -0.0041960863 * l3 - 0.7034186147 * m3 + 1.7076147010 * s3 };
}

// Hue (radians) and chroma of a colour in OKLab's polar form.
void toOklch(const QColor &color, double &hue, double &chroma)
{
    const double r = toLinear(color.redF()), g = toLinear(color.greenF()),
                 b = toLinear(color.blueF());
    const double l_ = std::cbrt(0.4122214708 * r + 0.5363985451 * g + 0.0514459929 * b);
    const double m_ = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s_ = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    const double a = 1.9779984951 * l_ - 2.4285922050 * m_ + 0.4505937099 * s_;
    const double bb = 0.0259040371 * l_ + 0.7827717662 * m_ - 0.8086757660 * s_;
    // For a grey, a and b are both close to 0, so the angle is mere rounding noise. It does no
    // harm there, since the chroma is close to 0 too.
    hue = std::atan2(bb, a);
    chroma = std::hypot(a, bb);
}

// A hue and chroma whose colours of every tone are wanted. Where the chroma does not fit the
// sRGB gamut at a tone, the largest chroma that does is taken, keeping hue and tone.
struct TonalPalette
{
    double hue; // radians
    double chroma; // OKLab chroma

    // Bisects for the largest chroma that fits the gamut at this tone. Every probe is solved for
    // the same luminance, so reducing the chroma does not change how light the result is.
    QColor tone(double tone) const
    {
        // The ends are answered directly: black and white have no room for chroma, and the search
        // would only approach them.
        if (tone <= 0)
            return QColor(0, 0, 0);
        if (tone >= 100)
            return QColor(255, 255, 255);
        const double luminance = luminanceOfTone(tone);
        // `low` is the largest chroma known to fit, starting from 0, a grey. It is the one
        // returned, so the result stays in gamut. If even the full chroma fits, `low` closes in on
        // it to within chroma / 2^24.
        double low = 0, high = chroma;
        for (int step = 0; step < 24; ++step) {
            const double mid = (low + high) / 2;
            (atLuminance(mid, luminance).inGamut() ? low : high) = mid;
        }
        return atLuminance(low, luminance).toColor();
    }

private:
    // The colour of this hue and the given chroma whose luminance is `luminance`.
    LinearRgb atLuminance(double c, double luminance) const
    {
        const double a = c * std::cos(hue), b = c * std::sin(hue);
        // OKLab's lightness is not L*, and the luminance at a given lightness shifts with hue and
        // chroma, so the lightness is found by bisection. This relies on luminance rising with
        // lightness; 40 halvings narrow the range to below 1e-12.
        double low = 0, high = 1;
        for (int step = 0; step < 40; ++step) {
            const double mid = (low + high) / 2;
            (fromOklab(mid, a, b).luminance() < luminance ? low : high) = mid;
        }
        return fromOklab((low + high) / 2, a, b);
    }
};

// The roles that are the same in both themes.
void fixedRoles(ThemeColors &c)
{
    // A `QColor` made from a plain 0xRRGGBB number is opaque. Translucent roles therefore use the
    // four-argument constructor, as the scrim does with 110 of 255, about 43 % black.
    c.danger = QColor(0xD32F2F); // red, dark enough for white text to be read easily
    c.onDanger = Qt::white;
    c.logoTile = Qt::black;
    c.onLogoTile = Qt::white;
    c.imageBackdrop = Qt::black;
    c.onImageBackdrop = QColor(0xE0E0E0);
    c.placeholderIcon = QColor(0x9E9E9E);
    c.scrim = QColor(0, 0, 0, 110);
    c.shadow = QColor(0, 0, 0, 90);
    c.shadowLayer = QColor(0, 0, 0, 12);
    c.dangerIcon = QColor(0xE53935);
    c.folder = QColor(0xFFA000);
}

// The palette through a colour: its hue, with the given chroma or, when none is given, the
// colour's own.
TonalPalette paletteOf(const QColor &color, std::optional<double> chroma = {})
{
    double hue, ownChroma;
    toOklch(color, hue, ownChroma);
    return { hue, chroma.value_or(ownChroma) };
}

} // namespace

namespace Theme {

// Writes the alpha as 0 to 255, like the other channels: 0x58A6FF becomes "rgba(88, 166, 255,
// 255)".
QString css(const QColor &color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

// Works on its own copy, so the caller's colour is unchanged. The alpha is replaced, not
// multiplied with the one already there.
QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

ThemeColors dark()
{
    ThemeColors c;
    c.primary = QColor(0x58A6FF);
    c.onPrimary = Qt::black;
    c.primaryContainer = QColor(0x1F2937);
    c.onPrimaryContainer = QColor(0xF0F6FC);
    c.secondary = QColor(0x03DAC6);
    c.onSecondary = Qt::black;
    c.error = QColor(0xCF6679);
    c.onError = Qt::black;
    fixedRoles(c);
    c.surface = QColor(0x161B22);
    c.onSurface = QColor(0xC9D1D9);
    c.onSurfaceVariant = QColor(0x8B949E);
    c.outline = QColor(0x30363D);
    // The outline colour at alpha 0x80, about half. `fromRgba` is needed because the plain
    // constructor would ignore the alpha byte.
    c.outlineVariant = QColor::fromRgba(0x8030363D);
    c.background = QColor(0x0D1117);
    c.onBackground = Qt::white;
    c.pageBackground = QColor(0x0D1117);
    c.card = QColor(0x161B22);
    c.divider = QColor(0x30363D);
    c.bodyText = QColor(0xC9D1D9);
    c.bodyTextSmall = QColor(0x8B949E);
    c.strongText = Qt::white;
    c.splashBackground = QColor(0x0A0A0A);
    return c;
}

// Pairs each fill with a text tone far from it. Tone 40 has a luminance near 0.113 and white has
// 1, a contrast of 1.05 / 0.163, about 6.5 to 1. As tones are equally light in every palette, this
// holds whatever the seed's hue; bringing the tones of a pair closer lowers it.
ThemeColors light()
{
    static const QColor seed = QColor::fromRgba(0xFF0969DA);
    const TonalPalette primary = paletteOf(seed);
    // These three share the seed's hue with small fixed chromas, so greys and secondary colours
    // are tinted towards it. The error palette keeps a hue of its own.
    const TonalPalette secondary { primary.hue, 0.045 };
    const TonalPalette neutral { primary.hue, 0.008 };
    const TonalPalette neutralVariant { primary.hue, 0.02 };
    const TonalPalette error = paletteOf(QColor(0xB3261E));

    ThemeColors c;
    c.primary = primary.tone(40);
    c.onPrimary = primary.tone(100);
    c.primaryContainer = primary.tone(90);
    c.onPrimaryContainer = primary.tone(10);
    c.secondary = secondary.tone(40);
    c.onSecondary = secondary.tone(100);
    c.error = error.tone(40);
    c.onError = error.tone(100);
    fixedRoles(c);
    c.surface = neutral.tone(98);
    c.onSurface = QColor(0x111111);
    c.onSurfaceVariant = QColor(0x222222);
    c.outline = neutralVariant.tone(50);
    c.outlineVariant = neutralVariant.tone(80);
    c.background = neutral.tone(98);
    c.onBackground = neutral.tone(10);
    // Copied from a role set above, as the divider is below, so these lines must stay after the
    // assignments they read.
    c.pageBackground = c.background;
    c.card = neutral.tone(95);
    c.divider = c.outlineVariant;
    c.bodyText = QColor(0x111111);
    c.bodyTextSmall = QColor(0x222222);
    c.strongText = Qt::black;
    c.splashBackground = Qt::white;
    return c;
}

// Both schemes are built on the first call and live until the program ends, so the reference stays
// valid. It does not follow a mode change, though: call again afterwards. Any mode but `Light`
// gives the dark scheme.
const ThemeColors &colors()
{
    static const ThemeColors darkColors = dark();
    static const ThemeColors lightColors = light();
    return AppState::themeModeNotifier->value() == ThemeMode::Light ? lightColors : darkColors;
}

// One lock for the whole process, created on first use; readers and writers exclude each other
// only by going through this function.
QReadWriteLock &paletteLock()
{
    static QReadWriteLock lock;
    return lock;
}

QPalette palette(const ThemeColors &c)
{
    QPalette p;
    p.setColor(QPalette::Window, c.pageBackground);
    p.setColor(QPalette::WindowText, c.onSurface);
    p.setColor(QPalette::Base, c.surface);
    p.setColor(QPalette::AlternateBase, c.card);
    p.setColor(QPalette::Text, c.bodyText);
    p.setColor(QPalette::PlaceholderText, c.onSurfaceVariant);
    p.setColor(QPalette::Button, c.card);
    p.setColor(QPalette::ButtonText, c.onSurface);
    p.setColor(QPalette::BrightText, c.error);
    p.setColor(QPalette::Highlight, c.primary);
    p.setColor(QPalette::HighlightedText, c.onPrimary);
    p.setColor(QPalette::Link, c.primary);
    p.setColor(QPalette::LinkVisited, c.primary);
    p.setColor(QPalette::ToolTipBase, c.card);
    p.setColor(QPalette::ToolTipText, c.onSurface);
    // The bevel shades come from the outline by scaling its brightness: for 0x30363D, whose
    // brightest channel is 61, 130 gives about 79 when lighter and 47 when darker.
    p.setColor(QPalette::Light, c.outline.lighter(130));
    p.setColor(QPalette::Midlight, c.outline.lighter(115));
    p.setColor(QPalette::Mid, c.outline);
    p.setColor(QPalette::Dark, c.outline.darker(130));
    p.setColor(QPalette::Shadow, Qt::black);

    // The calls above set a role for all colour groups at once, so the disabled colours must come
    // after them or they would be overwritten.
    const QColor disabledText = withAlpha(c.onSurface, 0.38);
    for (auto role : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        p.setColor(QPalette::Disabled, role, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Highlight, c.outline);
    p.setColor(QPalette::Disabled, QPalette::HighlightedText, disabledText);
    return p;
}

QString styleSheet(const ThemeColors &c)
{
    const QString primary = css(c.primary), onPrimary = css(c.onPrimary), card = css(c.card),
                  outline = css(c.outline), surface = css(c.surface), onSurface = css(c.onSurface),
                  hover = css(withAlpha(c.primary, 0.10)),
                  pressed = css(withAlpha(c.primary, 0.18)),
                  disabledText = css(withAlpha(c.onSurface, 0.38)),
                  disabledFill = css(withAlpha(c.onSurface, 0.12));
    // Between rules of equal weight the later one wins, so the order matters: the danger rules
    // follow the default button's to keep a default danger button red. Selectors such as
    // [flat="true"] are evaluated when a widget is polished, so a property changed later shows
    // only after polishing again.
    QString sheet = QStringLiteral(R"(
QPushButton {
    background-color: %card; color: %primary; border: 1px solid %outline;
    border-radius: 8px; padding: 6px 16px; min-height: 20px;
}
QPushButton:hover { background-color: %hover; }
QPushButton:pressed { background-color: %pressed; }
QPushButton:focus { border-color: %primary; }
QPushButton:disabled { color: %disabledText; border-color: %outline; }
QPushButton:default, QPushButton[primary="true"] {
    background-color: %primary; color: %onPrimary; border: 1px solid %primary;
}
QPushButton:default:focus, QPushButton[primary="true"]:focus { border: 2px solid %onSurface; }
QPushButton:default:disabled, QPushButton[primary="true"]:disabled {
    background-color: %disabledFill; color: %disabledText; border-color: transparent;
}
QPushButton[danger="true"], QPushButton[danger="true"]:default {
    background-color: %danger; color: %onDanger; border: 1px solid %danger;
}
QPushButton[flat="true"] { background-color: transparent; border: none; color: %primary; }
QPushButton[flat="true"]:hover { background-color: %hover; }
QPushButton[flat="true"]:focus { border: 1px solid %primary; }
QPushButton[flat="true"]:disabled { color: %disabledText; }
QToolButton {
    background-color: transparent; border: 1px solid transparent; border-radius: 8px; padding: 4px;
}
QToolButton:hover { background-color: %hover; }
QToolButton:pressed, QToolButton:checked { background-color: %pressed; }
QToolButton:focus { border-color: %primary; }
QLineEdit, QTextEdit, QPlainTextEdit {
    background-color: %surface; color: %onSurface; border: 1px solid %outline;
    border-radius: 8px; padding: 6px 8px;
    selection-background-color: %primary; selection-color: %onPrimary;
}
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus { border: 1px solid %primary; }
QLineEdit:disabled { color: %disabledText; }
QFrame[card="true"] { background-color: %card; border: 1px solid %outline; border-radius: 12px; }
QToolTip { background-color: %card; color: %onSurface; border: 1px solid %outline; padding: 4px; }
)");
    // Replacement is plain text, in list order. A new name that begins with an existing one must
    // come before it: "%cardText" after "%card" would already have been broken into a colour
    // followed by "Text".
    const QList<QPair<QString, QString>> values = {
        { QStringLiteral("%disabledFill"), disabledFill },
        { QStringLiteral("%onDanger"), css(c.onDanger) },
        { QStringLiteral("%danger"), css(c.danger) },
        { QStringLiteral("%disabledText"), disabledText },
        { QStringLiteral("%onPrimary"), onPrimary },
        { QStringLiteral("%onSurface"), onSurface },
        { QStringLiteral("%primary"), primary },
        { QStringLiteral("%pressed"), pressed },
        { QStringLiteral("%surface"), surface },
        { QStringLiteral("%outline"), outline },
        { QStringLiteral("%hover"), hover },
        { QStringLiteral("%card"), card },
    };
    for (const auto &[name, value] : values)
        sheet.replace(name, value);
    return sheet;
}

} // namespace Theme
