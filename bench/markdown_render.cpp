// Shows a 1 MB Markdown document (headings, tables, code, underlines) in the viewer's view, under
// the app's style sheet, and prints when its first screen is painted (what the reader waits for),
// when the whole document is in (find and copy see all of it), when the view's own layout of it
// has gone down to its end, and the longest step of the event loop meanwhile (what a key press or
// a click may wait for). Then the same for a 10 MB plain text in the text viewer and a 10 MB HTML
// page in the HTML viewer.
// Figures, not a pass or fail: the goals are a first screen under 100 ms, and for the Markdown
// document all in under 400 ms.

#include "app/theme.h"
#include "widgets/document_views.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QElapsedTimer>
#include <QTextStream>

#include <algorithm>

namespace {

// The view as the viewer shows it: a window's width and height, on screen.
void show(RichTextView &view)
{
    view.resize(900, 700);
    view.show();
}

QString sampleDocument(qsizetype bytes)
{
    QString text;
    int section = 0;
    while (text.size() < bytes) {
        ++section;
        text += QStringLiteral("# Avsnitt %1\n\n").arg(section);
        text += QStringLiteral("Ett stycke med **fet**, *kursiv* och <u>understruken</u> text, "
                               "`kod` och en [länk](https://example.org/%1). <u>Två</u> och "
                               "<u>tre</u> på samma rad.\n\n")
                    .arg(section);
        text += QStringLiteral("| Namn | Värde | Not |\n|---|---:|---|\n");
        for (int row = 0; row < 5; ++row)
            text += QStringLiteral("| rad %1 | %2 | <u>not</u> |\n").arg(row).arg(row * section);
        text += QStringLiteral("\n```cpp\nint main() { return %1; } // <u>inte</u>\n```\n\n")
                    .arg(section);
        text += QStringLiteral("- punkt ett\n- punkt två med `kod`\n- [x] klar\n\n");
    }
    return text;
}

struct Figures
{
    qint64 firstScreenMs = 0;
    qint64 longestStepMs = 0;
    qint64 filledMs = 0;
    qint64 laidOutMs = 0;
};

// Fills `view` with `show` and runs the event loop until it is all in, then until the view's own
// layout of the whole document has settled (its size unchanged for 300 ms, which is not counted).
template<typename Show>
Figures measure(RichTextView &view, Show show)
{
    Figures figures;
    QElapsedTimer clock;
    clock.start();
    show();
    view.viewport()->grab();
    figures.firstScreenMs = clock.elapsed();
    const auto step = [&] {
        QElapsedTimer one;
        one.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        figures.longestStepMs = std::max(figures.longestStepMs, one.elapsed());
    };
    while (view.isFilling())
        step();
    figures.filledMs = clock.elapsed();
    qint64 changed = clock.elapsed();
    const QMetaObject::Connection sizes = QObject::connect(view.document()->documentLayout(),
        &QAbstractTextDocumentLayout::documentSizeChanged, [&] { changed = clock.elapsed(); });
    while (clock.elapsed() - changed < 300)
        step();
    QObject::disconnect(sizes);
    figures.laidOutMs = changed;
    return figures;
}

void print(QTextStream &out, int run, const Figures &figures)
{
    out << "  run " << run << ": first screen at " << figures.firstScreenMs << " ms, all in at "
        << figures.filledMs << " ms, laid out at " << figures.laidOutMs << " ms, longest step "
        << figures.longestStepMs << " ms\n";
    out.flush();
}

void markdown(QTextStream &out)
{
    const QString source = sampleDocument(1024 * 1024);
    out << "markdown: " << source.toUtf8().size() << " bytes (goals: first screen < 100 ms, "
        << "all in < 400 ms)\n";
    const ThemeColors &colors = Theme::colors();
    for (int run = 0; run < 3; ++run) {
        RichTextView view(RichTextView::Links::Inert);
        view.document()->setDefaultStyleSheet(
            RichTextView::markdownStyleSheet(colors.card, colors.outlineVariant));
        view.document()->setDocumentMargin(16);
        show(view);
        print(out, run,
            measure(view, [&] { view.setMarkdown(source, Markdown::Underline::On); }));
    }
}

void plainText(QTextStream &out)
{
    QString text;
    for (int line = 0; text.size() < 10 * 1024 * 1024; ++line)
        text += QStringLiteral("%1 en rad vanlig text i en stor loggfil, med lite mer text\n").arg(line);
    out << "plain text: " << text.size() << " characters (goal: first screen < 100 ms)\n";
    for (int run = 0; run < 3; ++run) {
        RichTextView view(RichTextView::Links::Inert);
        show(view);
        print(out, run, measure(view, [&] { view.setMonospaceText(text, 13, 160); }));
    }
}

void html(QTextStream &out)
{
    QString text = QStringLiteral("<html><body>");
    for (int paragraph = 0; text.size() < 10 * 1024 * 1024; ++paragraph)
        text += QStringLiteral("<p>Stycke %1 med <b>fet</b> text och en <a href=\"https://example.org/\">"
                               "länk</a> i en stor HTML-fil.</p>\n")
                    .arg(paragraph);
    text += QStringLiteral("</body></html>");
    out << "html: " << text.size() << " characters (goal: first screen < 100 ms)\n";
    for (int run = 0; run < 3; ++run) {
        RichTextView view(RichTextView::Links::Inert);
        show(view);
        print(out, run, measure(view, [&] { view.showHtml(text); }));
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setStyleSheet(Theme::styleSheet(Theme::colors()));
    QTextStream out(stdout);
    // "markdown", "text" or "html" runs one of them alone.
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (only.isEmpty() || only == u"markdown")
        markdown(out);
    if (only.isEmpty() || only == u"text")
        plainText(out);
    if (only.isEmpty() || only == u"html")
        html(out);
    return 0;
}
