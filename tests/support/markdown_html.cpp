#include "markdown_html.h"

#include <cmark-gfm.h>

#include <cstdlib>

namespace testsupport {

QString markdownHtml(const QString &source, Markdown::Underline underline)
{
    const Markdown::Tree tree(source, underline);
    char *rendered = cmark_render_html(tree.root(), CMARK_OPT_UNSAFE, tree.extensions());
    QString html = QString::fromUtf8(rendered);
    std::free(rendered);
    // Rich text cannot show check boxes: a ballot box stands for each.
    html.replace(QStringLiteral("<input type=\"checkbox\" checked=\"\" disabled=\"\" />"),
        QStringLiteral("\u2611"));
    html.replace(
        QStringLiteral("<input type=\"checkbox\" disabled=\"\" />"), QStringLiteral("\u2610"));
    return html;
}

} // namespace testsupport
