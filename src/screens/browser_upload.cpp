/*
 * Uploads a list of local files one at a time and counts how it went. Paths from pickFiles or from
 * a drop go through filesToUpload, send works through the result, and the Outcome it returns words
 * the closing message. A failed file is reported and the loop goes on, while a cancel ends the
 * loop. Owner and strip may be destroyed during a wait, so both are checked again after it.
 */
#include "screens/browser_upload.h"

#include "api/api_errors.h"
#include "api/corvane_api.h"
#include "app/corvane_app.h"
#include "app/dialog_host.h"
#include "screens/browser_file_operations.h"
#include "session/async.h"
#include "utils/translations.h"
#include "widgets/transfer_progress.h"

#include <QDebug>
#include <QFileDialog>
#include <QPointer>

namespace BrowserUpload {

QString Outcome::summary() const
{
    // Only finished files count: a cancel during the third file after two successes reports 2.
    if (cancelled)
        return S::pick(QStringLiteral("Uppladdningen avbröts. %1 fil(er) hann laddas upp."),
            QStringLiteral("Upload cancelled. %1 file(s) were uploaded before that."))
            .arg(uploaded);
    return S::text(QStringLiteral("files_uploaded"),
        { { QStringLiteral("count"), QString::number(uploaded) } });
}

QCoro::Task<QStringList> pickFiles()
{
    auto *picker = new QFileDialog(nullptr, QStringLiteral("Ladda upp fil"));
    picker->setObjectName(QStringLiteral("uploadPicker"));
    picker->setFileMode(QFileDialog::ExistingFiles);
    picker->setAcceptMode(QFileDialog::AcceptOpen);
    // The dialog may be deleted by the time the wait ends, so it is read through a pointer that
    // turns null.
    QPointer<QFileDialog> chosen(picker);
    const int result = co_await runDialog(picker, Dismiss::OnlyByButtons);
    if (result != QDialog::Accepted || !chosen)
        co_return QStringList();
    co_return chosen->selectedFiles();
}

QList<QFileInfo> filesToUpload(const QStringList &paths, Source source)
{
    QList<QFileInfo> files;
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (source == Source::Drop && !info.isFile())
            continue;
        files.append(info);
    }
    return files;
}

QCoro::Task<Outcome> send(QObject *owner, std::shared_ptr<CorvaneApi> api, QString destination,
    QList<QFileInfo> files, Source source, TransferProgress *strip)
{
    const Guard guard(owner);
    const QPointer<TransferProgress> progress(strip);
    // Fetched before the first wait, while the strip surely exists; the token is then used for
    // every file.
    const CancelToken cancel = strip->cancelToken();
    Outcome outcome;
    for (const QFileInfo &info : std::as_const(files)) {
        const QString name = info.fileName();
        if (progress)
            progress->startFile(name, info.size());
        // Named, not built inside the co_await: g++ 12 frees a conditional's temporary there
        // while the call still holds it (a use after free under the sanitizers).
        ProgressCallback onProgress;
        if (progress)
            onProgress = progress->fileProgressCallback();
        try {
            co_await api->uploadFile(destination, info.filePath(), name, onProgress, cancel);
            // Reached only when the upload did not throw.
            ++outcome.uploaded;
        } catch (const TransferCancelled &) {
            outcome.cancelled = true;
        } catch (const std::exception &error) {
            if (source == Source::Drop && !dynamic_cast<const ApiException *>(&error))
                qDebug().noquote()
                    << QStringLiteral("Error uploading dropped file: ") + describeError(error);
            if (!guard.stale())
                CorvaneApp::showMessage(
                    name + QStringLiteral(": ") + BrowserFileOperations::failureText(error), true);
        }
        if (outcome.cancelled)
            break;
        // Runs after a failed file too, but not after a cancelled one.
        if (progress)
            progress->finishFile();
    }
    if (progress)
        progress->dismiss();
    co_return outcome;
}

} // namespace BrowserUpload
