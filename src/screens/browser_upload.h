#pragma once

#include <QCoro/QCoroTask>
#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

class CorvaneApi;
class QObject;
class TransferProgress;

// A batch of local files uploaded one after another into one server folder, followed by a
// progress strip whose "Cancel" stops the running upload and the rest of the batch.
namespace BrowserUpload {

enum class Source { Picker, Drop };

struct Outcome
{
    int uploaded = 0;
    bool cancelled = false;

    bool changedFolder() const { return uploaded > 0 || cancelled; }
    QString summary() const; // the plain message after the batch
};

// Asks for files to upload with the system's file picker; none when it is dismissed.
QCoro::Task<QStringList> pickFiles();

// The files of a batch: dropped paths that are no regular file (folders, vanished files) are
// left out silently; picked ones are all kept.
QList<QFileInfo> filesToUpload(const QStringList &paths, Source source);

// Uploads `files` into `destination`. Every failure shows a red bar with the file's name (while
// `owner` is open) and the batch goes on with the next file. The uploads run on when the owner
// closes; `progress` may go with it.
QCoro::Task<Outcome> send(QObject *owner, std::shared_ptr<CorvaneApi> api, QString destination,
    QList<QFileInfo> files, Source source, TransferProgress *progress);

} // namespace BrowserUpload
