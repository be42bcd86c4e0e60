// Renders a 1 MB Markdown document (headings, tables, code, underlines) to the viewer's document
// and prints the time of each step: Markdown to HTML, the HTML into the document, the first
// screen painted (what the reader waits for; the view lays the rest out as it scrolls) and the
// whole document laid out. A figure, not a pass or fail: the goal is under 250 ms. Then a 10 MB
// plain text in the text viewer.

#include "utils/markdown.h"
#include "widgets/document_views.h"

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

// A 10 MB plain text in the text viewer: when its first screen shows, the longest time the event
// loop waits between two steps of the filling (what a key press or a click may wait for), and
// when the whole text is in.
void plainText(QTextStream &out)
{
    QString text;
    for (int line = 0; text.size() < 10 * 1024 * 1024; ++line)
        text += QStringLiteral("%1 en rad vanlig text i en stor loggfil, med lite mer text\n").arg(line);
    out << "plain text: " << text.size() << " characters\n";
    for (int run = 0; run < 3; ++run) {
        RichTextView view(RichTextView::Links::Inert);
        show(view);
        QElapsedTimer clock;
        clock.start();
        view.setMonospaceText(text, 13, 160);
        view.viewport()->grab();
        const qint64 firstScreenMs = clock.elapsed();
        qint64 longestStepMs = 0;
        while (view.isFilling()) {
            QElapsedTimer step;
            step.start();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
            longestStepMs = std::max(longestStepMs, step.elapsed());
        }
        const qint64 allMs = clock.elapsed();
        out << "  run " << run << ": first screen at " << firstScreenMs << " ms, longest step "
            << longestStepMs << " ms, all in at " << allMs << " ms (goal: first screen < 100 ms)\n";
        out.flush();
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QString source = sampleDocument(1024 * 1024);
    QTextStream out(stdout);
    out << "markdown_render: " << source.toUtf8().size() << " bytes of Markdown\n";

    for (int run = 0; run < 3; ++run) {
        RichTextView view(RichTextView::Links::Inert);
        show(view);
        QElapsedTimer clock;
        clock.start();
        const QString html = Markdown::toHtml(source);
        const qint64 htmlMs = clock.elapsed();
        view.setHtml(html);
        const qint64 importMs = clock.elapsed();
        view.viewport()->grab();
        const qint64 firstScreenMs = clock.elapsed();
        view.document()->size(); // lays out the whole document
        const qint64 allMs = clock.elapsed();
        out << "  run " << run << ": to HTML " << htmlMs << " ms, into the document "
            << importMs - htmlMs << " ms, first screen at " << firstScreenMs
            << " ms, whole layout at " << allMs << " ms (goal < 250 ms)\n";
        out.flush();
    }
    plainText(out);
    return 0;
}
