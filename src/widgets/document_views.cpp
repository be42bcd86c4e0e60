#include "widgets/document_views.h"

#include "api/corvane_api.h"
#include "app/icons.h"
#include "app/theme.h"
#include "session/async.h"
#include "utils/markdown_document.h"
#include "utils/translations.h"

#include <QBuffer>
#include <QCoro/QCoroSignal>
#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#include <QCoro/QCoroNetworkReply>
#include <QDesktopServices>
#include <QDir>
#include <QImageReader>
#include <QMouseEvent>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>
#include <QReadLocker>
#include <QScrollBar>
#include <QThread>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>

namespace {


// The bytes of a "data:" URL ("data:[type][;base64],payload"), or none when it is malformed.
// An inline "data:" picture larger than this stays a placeholder.
constexpr qsizetype kInlinePictureLimit = 1024 * 1024;

std::optional<QByteArray> dataUrlBytes(const QUrl &url)
{
    const QString text = url.toString(QUrl::FullyEncoded);
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    if (comma < 0)
        return std::nullopt;
    const QByteArray payload = QByteArray::fromPercentEncoding(text.mid(comma + 1).toLatin1());
    if (text.left(comma).endsWith(QLatin1String(";base64"), Qt::CaseInsensitive))
        return QByteArray::fromBase64(payload);
    return payload;
}

QImage placeholderImage()
{
    return Icons::pixmap(QStringLiteral("broken_image"), Theme::colors().placeholderIcon, 24).toImage();
}

struct DeleteLater
{
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};

struct Fetched
{
    QString failure; // the status or the network's text; empty when the body arrived
    QByteArray body;
};

// Fetches `url` with the session's authorisation. The token goes only to the server's own
// origin, as with every request of the client: callers pass its addresses only, and a redirect
// may not leave that origin.
QCoro::Task<Fetched> fetchWithSession(QUrl url, QString authorization)
{
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", authorization.toUtf8());
    request.setAttribute(
        QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    std::unique_ptr<QNetworkReply, DeleteLater> reply(CorvaneApi::network().get(request));
    co_await reply.get();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status >= 400 || (status == 0 && reply->error() != QNetworkReply::NoError))
        co_return Fetched { status ? QString::number(status) : reply->errorString(), {} };
    co_return Fetched { {}, reply->readAll() };
}

QImage decodePicture(const QByteArray &bytes, QString *problem)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull() && problem)
        *problem = reader.errorString();
    return image;
}

// Where a picture of a document is fetched from: a relative name from the document's folder on
// its server, an absolute address only on the server's own origin; nothing for anything else
// (other hosts, "file:", a name that climbs above the server's root).
QUrl pictureAddress(const QString &name, const PictureSource &source)
{
    const QUrl url(name);
    const QUrl server(source.api->baseUrl);
    if (!url.isValid())
        return {};
    if (url.scheme().isEmpty() && url.host().isEmpty()) {
        if (url.path().startsWith(QLatin1Char('/')))
            return server.resolved(url);
        const QString folder = source.document.section(QLatin1Char('/'), 0, -2);
        const QString rel
            = QDir::cleanPath(folder + QLatin1Char('/') + url.path(QUrl::FullyDecoded));
        if (rel.startsWith(QLatin1String("..")) || rel.startsWith(QLatin1Char('/')))
            return {};
        return QUrl(source.api->imageUrl(rel));
    }
    const bool sameOrigin = url.scheme() == server.scheme() && url.host() == server.host()
        && url.port(-1) == server.port(-1);
    return sameOrigin ? url : QUrl();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// SafeTextDocument

SafeTextDocument::SafeTextDocument(QObject *parent)
    : QTextDocument(parent)
{ }

// Never the base implementation for anything else: it asks the view, which reads local files,
// and then reads local files itself. An image must get a picture here, or the image handler
// falls back to reading the name as a file.
QVariant SafeTextDocument::loadResource(int type, const QUrl &name)
{
    if (type != QTextDocument::ImageResource)
        return {};
    if (name.scheme().compare(QLatin1String("data"), Qt::CaseInsensitive) == 0) {
        if (const auto bytes = dataUrlBytes(name); bytes && bytes->size() <= kInlinePictureLimit) {
            const QImage image = QImage::fromData(*bytes);
            if (!image.isNull())
                return image;
        }
    }
    return placeholderImage();
}

// ---------------------------------------------------------------------------------------------
// RichTextView

RichTextView::RichTextView(Links links, QWidget *parent)
    : QTextBrowser(parent)
    , m_links(links)
{
    setDocument(new SafeTextDocument(this));
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    auto flags = Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard;
    if (links == Links::OpenWebLinks)
        flags |= Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard;
    setTextInteractionFlags(flags);
    connect(this, &QTextBrowser::anchorClicked, this, &RichTextView::activate);
}

QString RichTextView::markdownStyleSheet(const QColor &codeBackground, const QColor &border)
{
    const QString code = Theme::css(codeBackground);
    return QStringLiteral("code { font-family: monospace; font-size: small; background-color: %1; }"
                          "pre { font-family: monospace; background-color: %1; margin: 8px 0; }"
                          "table { border-collapse: collapse; }"
                          "th, td { border: 1px solid %2; padding: 4px 8px; }")
        .arg(code, Theme::css(border));
}

RichTextView::~RichTextView() = default;

namespace {

// Where a long HTML text may be cut for its first screen: before a tag after about `chars`
// characters (or as many after a comment or an element whose text is not markup, such as a style
// sheet, that runs past that place); -1 when the text is short or there is no such place.
qsizetype htmlHeadCut(const QString &html, qsizetype chars)
{
    if (html.size() < 4 * chars)
        return -1;
    static const std::pair<QLatin1String, QLatin1String> verbatim[] = {
        { QLatin1String("<!--"), QLatin1String("-->") },
        { QLatin1String("<script"), QLatin1String("</script") },
        { QLatin1String("<style"), QLatin1String("</style") },
        { QLatin1String("<textarea"), QLatin1String("</textarea") },
        { QLatin1String("<title"), QLatin1String("</title") },
    };
    qsizetype cut = html.indexOf(QLatin1Char('<'), chars);
    for (bool moved = true; moved && cut >= 0;) {
        moved = false;
        for (const auto &[open, close] : verbatim) {
            const qsizetype opened = html.lastIndexOf(open, cut - 1, Qt::CaseInsensitive);
            if (opened < 0 || html.lastIndexOf(close, cut - 1, Qt::CaseInsensitive) > opened)
                continue;
            // About `chars` further on, so that the head still shows some text.
            const qsizetype closed = html.indexOf(close, cut, Qt::CaseInsensitive);
            cut = closed < 0 ? -1 : html.indexOf(QLatin1Char('<'), closed + close.size() + chars);
            moved = true;
            break;
        }
    }
    return cut;
}

// The format of every line of a plain text: the line height is set once, on the first block,
// which every later block takes.
void startPlainDocument(QTextDocument *document, const QFont &font, int lineHeightPercent)
{
    document->setDefaultFont(font);
    document->setUndoRedoEnabled(false);
    document->clear();
    QTextBlockFormat format;
    format.setLineHeight(lineHeightPercent, QTextBlockFormat::ProportionalHeight);
    QTextCursor(document).setBlockFormat(format);
}

} // namespace

void RichTextView::setMonospaceText(const QString &text, int pixelSize, int lineHeightPercent)
{
    QFont font(QStringLiteral("monospace"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(pixelSize);
    m_fills.start(); // the filling of an earlier content is stale
    discardNextDocument();
    startPlainDocument(document(), font, lineHeightPercent);
    m_text = text;
    m_filled = 0;
    if (!appendText(document(), kFirstScreenChars)) {
        fill([] { return false; });
        return;
    }
    // The whole text goes into a document of its own, off screen, where no layout follows each
    // part; it takes the first screen's place once it is all in.
    QTextDocument *next = nextDocument();
    startPlainDocument(next, font, lineHeightPercent);
    m_filled = 0;
    fill([this, next] { return appendText(next, kFillChars); });
}

void RichTextView::setMarkdown(const QString &source, Markdown::Underline underline)
{
    document()->setUndoRedoEnabled(false);
    discardNextDocument();
    m_step = [] { return true; }; // filling, while the whole document is read
    startDetached(fillMarkdown(source, underline), QStringLiteral("showing a Markdown document"));
}

// A long document shows the blocks of its head at once. The whole document is parsed meanwhile
// on a worker thread, so that the window answers, and then built again from its start in parts
// from the event loop; the first part holds the head, so the page the reader sees stays put.
// (Built off screen and shown at once, the page would be laid out by the view itself in parts
// that double in size, up to a fifth of a second each for a page of tables.)
QCoro::Task<> RichTextView::fillMarkdown(QString source, Markdown::Underline underline)
{
    const Guard guard(this, m_fills); // a newer content makes this one stale
    const qsizetype cut = Markdown::firstScreenCut(source, kFirstScreenChars);
    m_builder = std::make_unique<Markdown::DocumentBuilder>(document());
    if (cut < 0) {
        m_builder->start(std::make_shared<Markdown::Tree>(source, underline));
        fill([this] { return m_builder->append(kFillMilliseconds); });
        co_return;
    }
    const int headBlocks
        = m_builder->startWithHead(std::make_shared<Markdown::Tree>(source.left(cut), underline));
    m_builder->append(std::numeric_limits<int>::max());
    // Awaited through the watcher's signal, which resumes once: QCoro's own awaiter of a future
    // can resume a coroutine twice when the future finishes as it is being watched.
    QFutureWatcher<std::shared_ptr<Markdown::Tree>> parsing;
    parsing.setFuture(QtConcurrent::run(
        [source, underline] { return std::make_shared<Markdown::Tree>(source, underline); }));
    co_await qCoro(&parsing, &QFutureWatcherBase::finished);
    if (guard.stale())
        co_return;
    const int scrolled = verticalScrollBar()->value();
    m_builder->start(parsing.result());
    m_builder->append(0, headBlocks);
    verticalScrollBar()->setValue(scrolled);
    fill([this] { return m_builder->append(kFillMilliseconds); });
}

void RichTextView::showHtml(const QString &html)
{
    discardNextDocument();
    m_step = [] { return true; }; // filling, while the whole document is read
    startDetached(fillHtml(html), QStringLiteral("showing an HTML document"));
}

// A long document shows its head at once. The whole document is imported meanwhile into a document
// of its own on a worker thread, so that the window answers, and takes the head's place once in.
QCoro::Task<> RichTextView::fillHtml(QString html)
{
    const Guard guard(this, m_fills); // a newer content makes this one stale
    const qsizetype cut = htmlHeadCut(html, kFirstScreenChars);
    if (cut < 0) {
        setHtml(html);
        fill([] { return false; });
        co_return;
    }
    setHtml(html.left(cut));
    QThread *const here = thread();
    const qreal margin = document()->documentMargin();
    QFutureWatcher<QTextDocument *> importing; // see fillMarkdown
    importing.setFuture(QtConcurrent::run([html, margin, here] {
        QTextDocument *whole = new SafeTextDocument;
        whole->setUndoRedoEnabled(false);
        whole->setDocumentMargin(margin);
        {
            const QReadLocker palette(&Theme::paletteLock());
            whole->setHtml(html);
        }
        whole->moveToThread(here);
        return whole;
    }));
    co_await qCoro(&importing, &QFutureWatcherBase::finished);
    std::unique_ptr<QTextDocument> whole(importing.result());
    if (guard.stale())
        co_return;
    whole->setParent(this);
    m_next = whole.release();
    fill([] { return false; });
}

void RichTextView::fill(FillStep step)
{
    m_step = std::move(step);
    fillLater(m_fills.current());
}

void RichTextView::fillLater(quint64 run)
{
    if (m_step()) {
        QTimer::singleShot(0, this, [this, run] {
            if (run == m_fills.current()) // else another content took the view's place
                fillLater(run);
        });
        return;
    }
    m_step = nullptr;
    m_text.clear();
    m_builder.reset();
    if (m_next)
        showNextDocument();
    whenFilled();
}

// Appends about `chars` characters of the text still to come to `target`, up to the end of a
// line; answers whether any are left.
bool RichTextView::appendText(QTextDocument *target, qsizetype chars)
{
    qsizetype end = std::min(m_text.size(), m_filled + chars);
    const qsizetype lineEnd = m_text.indexOf(QLatin1Char('\n'), end);
    end = end >= m_text.size() || lineEnd < 0 ? m_text.size() : lineEnd + 1;
    QTextCursor cursor(target);
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringView(m_text).mid(m_filled, end - m_filled).toString());
    m_filled = end;
    return m_filled < m_text.size();
}

// A document like the one shown (style sheet, font, margin), to be filled off screen.
QTextDocument *RichTextView::nextDocument()
{
    discardNextDocument();
    m_next = new SafeTextDocument(this);
    m_next->setDefaultStyleSheet(document()->defaultStyleSheet());
    m_next->setDefaultFont(document()->defaultFont());
    m_next->setDocumentMargin(document()->documentMargin());
    m_next->setUndoRedoEnabled(false);
    return m_next;
}

void RichTextView::discardNextDocument()
{
    delete m_next;
    m_next = nullptr;
}

// The filled document takes the place of the first screen's, at the same place of the page: the
// new document is laid out down to the text that stood at the top of the view.
void RichTextView::showNextDocument()
{
    const int scrolled = verticalScrollBar()->value();
    const int top = cursorForPosition(QPoint(0, 0)).position();
    QTextDocument *shown = document();
    setDocument(m_next);
    m_next = nullptr;
    delete shown;
    if (scrolled > 0) {
        document()->documentLayout()->blockBoundingRect(document()->findBlock(top));
        verticalScrollBar()->setValue(scrolled);
    }
}

bool RichTextView::isFilling() const
{
    return bool(m_step);
}

void RichTextView::setPictureSource(PictureSource source)
{
    m_pictures = std::move(source);
}

void RichTextView::whenFilled()
{
    emit filled();
    if (m_pictures)
        startDetached(loadPictures(*m_pictures), QStringLiteral("loading the pictures of a document"));
}

QCoro::Task<> RichTextView::loadPictures(PictureSource source)
{
    const Guard guard(this);
    if (!source.api)
        co_return;
    QList<QString> names;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isImageFormat() && !names.contains(format.toImageFormat().name()))
                names.append(format.toImageFormat().name());
        }
    }
    for (const QString &name : std::as_const(names)) {
        const QUrl address = pictureAddress(name, source);
        if (address.isEmpty())
            continue;
        const Fetched fetched = co_await fetchWithSession(address, source.api->authorization);
        if (guard.closed())
            co_return;
        QImage picture = decodePicture(fetched.body, nullptr);
        if (!fetched.failure.isEmpty() || picture.isNull())
            continue;
        const int room = viewport()->width() - 2 * int(document()->documentMargin());
        if (room > 0 && picture.width() > room)
            picture = picture.scaledToWidth(room, Qt::SmoothTransformation);
        document()->addResource(QTextDocument::ImageResource, QUrl(name), picture);
        document()->markContentsDirty(0, document()->characterCount());
        emit pictureShown(name);
    }
}

bool RichTextView::isWebUrl(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty()
        && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

void RichTextView::activate(const QUrl &url)
{
    if (m_links == Links::OpenWebLinks && isWebUrl(url))
        QDesktopServices::openUrl(url);
}

// ---------------------------------------------------------------------------------------------
// ImageView

ImageView::ImageView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("imageView"));
    setMouseTracking(false);
    setCursor(Qt::OpenHandCursor);
}

QCoro::Task<> ImageView::load(QUrl url, QString authorization)
{
    const Guard guard(this);
    m_loading = true;
    m_message.clear();
    update();
    const Fetched fetched = co_await fetchWithSession(url, authorization);
    if (guard.closed())
        co_return;
    m_loading = false;
    if (!fetched.failure.isEmpty()) {
        setFailure(S::pick(QStringLiteral("Bilden kunde inte laddas (%1)"),
            QStringLiteral("The picture could not be loaded (%1)"))
                .arg(fetched.failure));
        co_return;
    }
    QString problem;
    const QImage image = decodePicture(fetched.body, &problem);
    if (image.isNull()) {
        setFailure(S::pick(QStringLiteral("Bilden kan inte visas: %1"),
            QStringLiteral("The picture cannot be shown: %1"))
                .arg(problem));
        co_return;
    }
    setImage(image);
}

void ImageView::setImage(const QImage &image)
{
    m_loading = false;
    m_image = image;
    m_message.clear();
    fit();
}

void ImageView::setFailure(const QString &message)
{
    m_loading = false;
    m_image = QImage();
    m_message = message;
    update();
}

qreal ImageView::fitZoom() const
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return 1;
    return std::min(qreal(width()) / m_image.width(), qreal(height()) / m_image.height());
}

qreal ImageView::maxZoom() const
{
    if (m_image.isNull() || width() <= 0 || height() <= 0)
        return 1;
    const qreal cover
        = std::max(qreal(width()) / m_image.width(), qreal(height()) / m_image.height());
    return 4 * cover;
}

void ImageView::fit()
{
    m_zoom = fitZoom();
    m_offset = {};
    m_fitted = true;
    update();
}

void ImageView::zoomBy(qreal factor, QPointF anchor)
{
    if (m_image.isNull())
        return;
    const qreal zoom = std::clamp(m_zoom * factor, fitZoom(), maxZoom());
    // Keep the picture's point under the anchor where it is.
    const QPointF centre = QPointF(width(), height()) / 2;
    const QPointF fromCentre = anchor - centre - m_offset;
    m_offset += fromCentre - fromCentre * (zoom / m_zoom);
    m_zoom = zoom;
    m_fitted = qFuzzyCompare(m_zoom, fitZoom());
    clampOffset();
    update();
}

// The picture may not be pushed out of the view: where it is larger than the view its edges stay
// beyond the view's edges, where it is smaller it stays centred.
void ImageView::clampOffset()
{
    const QSizeF shown = QSizeF(m_image.size()) * m_zoom;
    const qreal slackX = std::max<qreal>(0, (shown.width() - width()) / 2);
    const qreal slackY = std::max<qreal>(0, (shown.height() - height()) / 2);
    m_offset.setX(std::clamp(m_offset.x(), -slackX, slackX));
    m_offset.setY(std::clamp(m_offset.y(), -slackY, slackY));
}

QRectF ImageView::imageRect() const
{
    const QSizeF shown = QSizeF(m_image.size()) * m_zoom;
    const QPointF centre = QPointF(width(), height()) / 2 + m_offset;
    return QRectF(centre - QPointF(shown.width(), shown.height()) / 2, shown);
}

void ImageView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::colors().imageBackdrop);
    if (!m_image.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(imageRect(), m_image);
        return;
    }
    painter.setPen(Theme::colors().onImageBackdrop);
    const QString text = m_loading
        ? S::pick(QStringLiteral("Laddar bild…"), QStringLiteral("Loading picture…"))
        : m_message;
    painter.drawText(rect().adjusted(24, 24, -24, -24), Qt::AlignCenter | Qt::TextWordWrap, text);
}

void ImageView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_fitted) {
        fit();
        return;
    }
    m_zoom = std::clamp(m_zoom, fitZoom(), maxZoom());
    clampOffset();
}

void ImageView::wheelEvent(QWheelEvent *event)
{
    const qreal steps = event->angleDelta().y() / 120.0;
    if (steps != 0)
        zoomBy(std::pow(1.2, steps), event->position());
    event->accept();
}

void ImageView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_dragFrom = event->position();
    setCursor(Qt::ClosedHandCursor);
}

void ImageView::mouseMoveEvent(QMouseEvent *event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    m_offset += event->position() - m_dragFrom;
    m_dragFrom = event->position();
    clampOffset();
    update();
}

void ImageView::mouseReleaseEvent(QMouseEvent *event)
{
    setCursor(Qt::OpenHandCursor);
    QWidget::mouseReleaseEvent(event);
}
