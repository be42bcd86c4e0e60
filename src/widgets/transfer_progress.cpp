/*
 * Shows a running transfer as texts and progress bars and passes a press of the cancel button on
 * to the transfers. The setters store what they are told and end in refresh(), which works out the
 * byte texts and bar positions anew from the members, so no widget keeps a count of its own. For a
 * batch, setBatch() gives the totals, and each file then goes through startFile(), progress calls
 * and finishFile(), which moves its bytes into the batch sum. Progress can come straight from the
 * callback. Cancelling only triggers the shared token; the strip stays until dismiss() is called.
 */
#include "widgets/transfer_progress.h"

#include "app/theme.h"
#include "models/file_entry.h"
#include "session/app_state.h"
#include "utils/translations.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>

namespace {

constexpr int kBarSteps = 1000; // bar positions as parts of a thousand: sizes exceed an int

int barValue(qint64 done, qint64 total)
{
    if (total <= 0)
        return 0;
    // The clamp keeps a count outside 0..total within the bar. The result is cut, not rounded: 512
    // of 2048 gives 250, and 2047 of 2048 gives 999, not yet a full bar.
    return int(double(qBound<qint64>(0, done, total)) / double(total) * kBarSteps);
}

QProgressBar *thinBar(const QString &objectName, QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setObjectName(objectName);
    bar->setRange(0, kBarSteps);
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    return bar;
}

} // namespace

TransferProgress::TransferProgress(Direction direction, QWidget *parent)
    : QFrame(parent)
{
    setObjectName(QStringLiteral("transferProgress"));
    setAttribute(Qt::WA_StyledBackground);
    refreshLook();
    connect(
        AppState::themeModeNotifier, &ThemeModeNotifier::changed, this, [this] { refreshLook(); });

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(16);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(4);
    m_title = new QLabel(direction == Direction::Upload
            ? S::pick(QStringLiteral("Laddar upp"), QStringLiteral("Uploading"))
            : S::pick(QStringLiteral("Laddar ner"), QStringLiteral("Downloading")),
        this);
    m_title->setObjectName(QStringLiteral("transferTitle"));
    m_fileName = new QLabel(this);
    m_fileName->setObjectName(QStringLiteral("transferFileName"));
    QFont nameFont = m_fileName->font();
    nameFont.setWeight(QFont::DemiBold);
    m_fileName->setFont(nameFont);
    // Keeps a file name that looks like markup from being rendered as rich text.
    m_fileName->setTextFormat(Qt::PlainText);
    // A long name is cut at the strip's edge instead of widening the window.
    m_fileName->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_fileBytes = new QLabel(this);
    m_fileBytes->setObjectName(QStringLiteral("transferFileBytes"));
    m_fileBar = thinBar(QStringLiteral("transferFileBar"), this);
    m_batchText = new QLabel(this);
    m_batchText->setObjectName(QStringLiteral("transferBatch"));
    m_batchBar = thinBar(QStringLiteral("transferBatchBar"), this);
    grid->addWidget(m_title, 0, 0);
    grid->addWidget(m_fileName, 0, 1);
    grid->addWidget(m_fileBytes, 0, 2, Qt::AlignRight);
    grid->addWidget(m_fileBar, 1, 0, 1, 3);
    grid->addWidget(m_batchText, 2, 0, 1, 3);
    grid->addWidget(m_batchBar, 3, 0, 1, 3);
    // Only the name's column takes spare width, so the byte count stays at the right edge.
    grid->setColumnStretch(1, 1);
    row->addLayout(grid, 1);

    m_cancelButton = new QPushButton(S::text(QStringLiteral("cancel")), this);
    m_cancelButton->setObjectName(QStringLiteral("transferCancelButton"));
    m_cancelButton->setAccessibleName(m_cancelButton->text());
    m_cancelButton->setCursor(Qt::PointingHandCursor);
    connect(m_cancelButton, &QPushButton::clicked, this, [this] {
        m_cancelButton->setEnabled(false); // once is enough; the transfer stops at once
        m_cancel.cancel();
    });
    row->addWidget(m_cancelButton, 0, Qt::AlignVCenter);
    // Brings the strip to its starting look: no batch line, and a file bar in busy mode because
    // the size is still -1.
    refresh();
}

void TransferProgress::setBatch(int files, qint64 totalBytes)
{
    m_batch = true;
    m_fileCount = files;
    m_batchTotal = totalBytes;
    refresh();
}

void TransferProgress::startFile(const QString &name, qint64 size)
{
    // Counted at the start, not at the end, so the number shown stays with a finished file until
    // the next one begins.
    ++m_fileIndex;
    m_fileSize = size;
    m_fileDone = 0;
    m_fileRunning = true;
    m_fileName->setText(name);
    m_fileName->setToolTip(name);
    m_fileBar->setAccessibleName(name);
    refresh();
}

void TransferProgress::setFileProgress(qint64 done, qint64 total)
{
    m_fileDone = done;
    // A negative total leaves the size from startFile() in force.
    if (total >= 0)
        m_fileSize = total;
    refresh();
}

void TransferProgress::finishFile()
{
    // A second call for the same file would add its size to the batch twice.
    if (!m_fileRunning)
        return;
    m_fileRunning = false;
    // With 300 bytes finished before, a 200-byte file that stopped at 120 brings the sum to 500. A
    // size still at -1 adds nothing.
    m_batchFinished += qMax<qint64>(0, m_fileSize);
    refresh();
}

ProgressCallback TransferProgress::fileProgressCallback()
{
    // The callback may outlive the strip; the pointer is then null and the call does nothing.
    QPointer<TransferProgress> strip(this);
    return [strip](qint64 done, qint64 total) {
        if (strip)
            strip->setFileProgress(done, total);
    };
}

void TransferProgress::dismiss()
{
    hide();
    deleteLater();
}

QString TransferProgress::sizeText(qint64 bytes)
{
    // A throwaway entry lends its label, so the format has a single source.
    FileEntry sized;
    sized.size = qMax<qint64>(0, bytes);
    return sized.sizeLabel();
}

void TransferProgress::refreshLook()
{
    const ThemeColors &colors = Theme::colors();
    // The selector matches the object name set in the constructor and keeps background and border
    // off the child widgets.
    setStyleSheet(
        QStringLiteral("#transferProgress { background-color: %1; border-top: 1px solid %2; }")
            .arg(colors.card.name(), colors.outline.name()));
}

void TransferProgress::refresh()
{
    const QString done = sizeText(m_fileDone);
    m_fileBytes->setText(m_fileSize < 0
            ? done
            : S::pick(QStringLiteral("%1 av %2"), QStringLiteral("%1 of %2"))
                  .arg(done, sizeText(m_fileSize)));
    m_fileBar->setRange(0, m_fileSize < 0 ? 0 : kBarSteps); // an unknown size runs to and fro
    m_fileBar->setValue(barValue(m_fileDone, m_fileSize));

    m_batchText->setVisible(m_batch);
    m_batchBar->setVisible(m_batch);
    if (!m_batch)
        return;
    // Files that are over count whole; the running one as far as it got.
    const qint64 running = m_fileRunning ? qMax<qint64>(0, m_fileDone) : 0;
    // Files can turn out larger than announced: 600 finished and 500 running of 1000 show as 1000.
    // The index below is at least 1, so the line reads "file 1" before the first startFile().
    const qint64 batchDone = qMin(m_batchTotal, m_batchFinished + running);
    m_batchText->setText(
        S::pick(QStringLiteral("Totalt %1 av %2 · fil %3 av %4"),
            QStringLiteral("Total %1 of %2 · file %3 of %4"))
            .arg(sizeText(batchDone), sizeText(m_batchTotal), QString::number(qMax(1, m_fileIndex)),
                QString::number(m_fileCount)));
    m_batchBar->setValue(barValue(batchDone, m_batchTotal));
    // The bar draws no text, so assistive tools get the batch line as its name.
    m_batchBar->setAccessibleName(m_batchText->text());
}
