#pragma once

#include "session/async.h"
#include "utils/markdown.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QPointF>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class CorvaneApi;
namespace Markdown {
class DocumentBuilder;
}

// Rich text that loads nothing by itself: no remote resource, no local file through "file:" or a
// relative name, no style sheet. An image stands as a placeholder picture until a picture is
// added for its name (RichTextView::setPictureSource); inline "data:" images up to 1 MB, which carry
// their bytes in the document, are shown.
class SafeTextDocument : public QTextDocument
{
    Q_OBJECT
public:
    explicit SafeTextDocument(QObject *parent = nullptr);

protected:
    QVariant loadResource(int type, const QUrl &name) override;
};

// Where the pictures of a document may come from: the signed-in server, through its client and
// with the session's authorisation; relative names are read from the folder of `document`, the
// document's own path on the server.
struct PictureSource
{
    std::shared_ptr<CorvaneApi> api;
    QString document;
};

// A read-only, selectable, vertically scrolling view of a SafeTextDocument. Links never load
// anything into the view: with `openWebLinks` an activated http(s) link opens in the desktop's
// web browser, every other link (and every link without it) does nothing.
class RichTextView : public QTextBrowser
{
    Q_OBJECT
public:
    enum class Links { Inert, OpenWebLinks };

    explicit RichTextView(Links links, QWidget *parent = nullptr);
    ~RichTextView() override;

    // The markdown view's style: inline code and code blocks on `codeBackground`.
    static QString markdownStyleSheet(const QColor &codeBackground, const QColor &border);
    // Plain text in a monospace font at `pixelSize` with the given line height (in %).
    void setMonospaceText(const QString &text, int pixelSize, int lineHeightPercent);
    // Markdown rendered with the document's default style sheet (set that first).
    void setMarkdown(const QString &source, Markdown::Underline underline);
    // An HTML text; a long one is read on a worker thread.
    void showHtml(const QString &html);
    // A long text or document shows its first screen at once and fills in from the event loop, a
    // part at a time, so the window answers meanwhile; filled() when it is all in.
    bool isFilling() const;

    // Whether `url` may be opened in the desktop's web browser: http or https only.
    static bool isWebUrl(const QUrl &url);

    // Once the content is all in, fetches its pictures that lie on its server (see
    // PictureSource), one after another, and shows each, no wider than the view, in place of its
    // placeholder. Pictures anywhere else stay placeholders and no request goes there. Set it
    // before the content.
    void setPictureSource(PictureSource source);

signals:
    void pictureShown(const QString &name);
    void filled(); // the whole text or document is in

private:
    static constexpr qsizetype kFirstScreenChars = 16 * 1024;
    static constexpr qsizetype kFillChars = 256 * 1024;
    // Per step of building a document; the view's layout of the part built takes about as long
    // again.
    static constexpr int kFillMilliseconds = 8;

    // Runs `step` now and then again from the event loop while it answers that more is to come.
    using FillStep = std::function<bool()>;
    void fill(FillStep step);
    void fillLater(quint64 run);
    bool appendText(QTextDocument *target, qsizetype chars);
    QTextDocument *nextDocument();
    void discardNextDocument();
    void showNextDocument();
    QCoro::Task<> fillMarkdown(QString source, Markdown::Underline underline);
    QCoro::Task<> fillHtml(QString html);
    void whenFilled();
    QCoro::Task<> loadPictures(PictureSource source);
    void activate(const QUrl &url);

    FillStep m_step; // the filling going on, if any
    Generation m_fills; // a new content makes the filling of the one before stale
    QString m_text; // the plain text being filled in
    qsizetype m_filled = 0;
    std::unique_ptr<Markdown::DocumentBuilder> m_builder;
    QTextDocument *m_next = nullptr; // filled off screen, shown once it is all in
    std::optional<PictureSource> m_pictures;

    Links m_links;
};

// A picture fetched with the session's authorisation and shown zoomable and pannable on black.
// The smallest zoom fits the whole picture into the view, the largest is four times the zoom at
// which the picture covers the view; it opens fitted. Wheel zooms around the pointer, dragging
// pans. Failed downloads and undecodable data show a message inside the view.
class ImageView : public QWidget
{
    Q_OBJECT
public:
    explicit ImageView(QWidget *parent = nullptr);

    // Fetches the picture; completes when it is shown or its failure is.
    QCoro::Task<> load(QUrl url, QString authorization);
    // The picture itself (tests, or a caller that already has it).
    void setImage(const QImage &image);
    void setFailure(const QString &message);

    const QImage &image() const { return m_image; }
    QString message() const { return m_message; } // empty while the picture is shown
    qreal zoom() const { return m_zoom; }
    qreal fitZoom() const;
    qreal maxZoom() const;
    void zoomBy(qreal factor, QPointF anchor);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void fit();
    void clampOffset();
    QRectF imageRect() const;

    QImage m_image;
    QString m_message;
    qreal m_zoom = 1;
    QPointF m_offset; // of the picture's centre from the view's centre
    QPointF m_dragFrom;
    bool m_fitted = true;
    bool m_loading = false;
};
