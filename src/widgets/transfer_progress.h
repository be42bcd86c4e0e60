#pragma once

#include "api/transfer.h"

#include <QFrame>
#include <QString>

class QLabel;
class QProgressBar;
class QPushButton;

// A strip that follows a running transfer: what moves (upload or download), the current file's
// name, its bytes done of its size and, for a batch of files, the batch's bytes of its total,
// with a "Cancel" button. The button cancels the token that the transfers were handed; the
// owner learns of it from the transfer itself (TransferCancelled) and removes the strip.
class TransferProgress : public QFrame
{
    Q_OBJECT
public:
    enum class Direction { Upload, Download };

    explicit TransferProgress(Direction direction, QWidget *parent = nullptr);

    // Hand this to every transfer the strip follows.
    CancelToken cancelToken() const { return m_cancel; }

    // A batch of `files` files with `totalBytes` bytes together; shows the batch line.
    void setBatch(int files, qint64 totalBytes);
    // The next file starts: its name and size in bytes (-1 when not known yet).
    void startFile(const QString &name, qint64 size);
    // Bytes of the current file done so far, of `total` (-1 when not known).
    void setFileProgress(qint64 done, qint64 total);
    // The current file is over, whatever its outcome: its whole size counts as done.
    void finishFile();
    // A callback for the transfer that feeds setFileProgress while the strip exists.
    ProgressCallback fileProgressCallback();
    // Hides the strip and deletes it later: the cancel that ended its transfer may have come
    // from its own button, which is still on the stack.
    void dismiss();

    // "<n> B", "<n.n> KB" or "<n.n> MB", as sizes are shown in the file table.
    static QString sizeText(qint64 bytes);

    QPushButton *cancelButton() const { return m_cancelButton; }

private:
    void refresh();
    void refreshLook();

    CancelToken m_cancel;
    int m_fileCount = 0;
    int m_fileIndex = 0; // 1-based while a file runs
    qint64 m_batchTotal = 0;
    qint64 m_batchFinished = 0; // bytes of the files that are over
    qint64 m_fileSize = -1;
    qint64 m_fileDone = 0;
    bool m_fileRunning = false;
    bool m_batch = false;

    QLabel *m_title = nullptr;
    QLabel *m_fileName = nullptr;
    QLabel *m_fileBytes = nullptr;
    QProgressBar *m_fileBar = nullptr;
    QLabel *m_batchText = nullptr;
    QProgressBar *m_batchBar = nullptr;
    QPushButton *m_cancelButton = nullptr;
};
