#include "startwindow/PageLayoutChecker.h"

#include "startwindow/PageChildLimits.h"
#include "startwindow/PageImageHandler.h"
#include "startwindow/PageLayoutCheck.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QHash>
#include <QPixmap>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>

#include <cerrno>

#include <unistd.h>

namespace {

// About what the tab's document lays out in one pass of the event loop.
constexpr int kStepCharacters = 1000;
// The last stop, should the watchdog not end the checker.
constexpr int kCpuSeconds = 60;

// Each answer allocates nothing, so that it can say "out of memory".
void AnswerOutOfMemory()
{
    pagechild::WriteLine(kCheckerOutOfMemory);
    ::_exit(kCheckerExitOutOfMemory);
}

void AnswerTooSlow()
{
    pagechild::WriteLine(kCheckerTooSlow);
    ::_exit(kCheckerExitTooSlow);
}

// The request, refused past its bound.
bool ReadStandardInput(QByteArray* bytes)
{
    char block[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, block, sizeof block);
        if (n == 0)
            return true;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || bytes->size() + n > CPageLayoutCheck::kRequestByteLimit)
            return false;
        bytes->append(block, static_cast<int>(n));
    }
}

// Every image a placeholder: the page's own width and height, where it
// gives them, size it as the tab will before the image arrives. Style
// sheets are text, so that nothing takes them for an image. Nothing is ever
// read from a file or fetched.
class CPlaceholderBrowser : public QTextBrowser
{
public:
    CPlaceholderBrowser() : m_image(16, 16)
    {
        m_image.fill(Qt::transparent);
        CPageImageHandler::Install(document(), [this](const QString&) { return m_image; });
    }

    // The style sheets by the names the page gives them.
    QHash<QUrl, QString> styleSheets;

    QVariant loadResource(int type, const QUrl& name) override
    {
        if (type == QTextDocument::ImageResource)
            return m_image;
        if (type == QTextDocument::StyleSheetResource) {
            const auto sheet = styleSheets.constFind(name);
            if (sheet != styleSheets.cend())
                return *sheet;
        }
        return QString(QLatin1Char(' '));
    }

private:
    QPixmap m_image;
};

} // namespace

int RunPageLayoutChecker(int argc, char** argv)
{
    const pagechild::SChildLimits limits = pagechild::Begin(argc, argv, kCpuSeconds, CPageLayoutCheck::kMemoryLimit,
                                                            CPageLayoutCheck::kTimeLimitMs);
    QApplication application(argc, argv);

    QByteArray bytes;
    SPageLayoutRequest request;
    if (!ReadStandardInput(&bytes) || !DecodePageLayoutRequest(bytes, &request))
        return kCheckerExitBadRequest;
    bytes = QByteArray();

    CPlaceholderBrowser browser;
    browser.setFrameShape(QFrame::NoFrame);
    browser.setFont(request.font);
    browser.resize(request.viewport);
    browser.document()->setDefaultStyleSheet(request.defaultStyleSheet);
    browser.show();
    // The fonts load with the first text laid out: not the page's time.
    browser.setHtml(QStringLiteral("<p>x</p>"));
    browser.document()->size();
    QCoreApplication::processEvents();
    for (const SPageStyleSheet& sheet : request.styleSheets) {
        const QString text = QString::fromUtf8(sheet.text);
        for (const QString& name : sheet.names)
            browser.styleSheets.insert(QUrl(name), text);
    }

    // The layout is timed by this thread's CPU clock.
    pagechild::CCpuWatchdog watchdog(AnswerTooSlow);
    // A checker without its memory limit answers nothing of the page.
    if (!pagechild::LimitAddressSpace(limits.memoryLimit, AnswerOutOfMemory))
        return pagechild::kExitNoMemoryLimit;
    pagechild::WriteLine(kCheckerReady);

    // The tab reads the page at once and lays it out in steps of its
    // blocks, each timed; a block or a table is never split, in the tab as
    // here.
    const qint64 startedNs = watchdog.CpuNs();
    watchdog.Arm(limits.timeLimitMs, CPageLayoutCheck::kStepsInTotal * limits.timeLimitMs);
    browser.setHtml(request.html);
    watchdog.Step();
    QTextDocument* document = browser.document();
    QAbstractTextDocumentLayout* layout = document->documentLayout();
    int laidOutTo = 0;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block.position() < laidOutTo + kStepCharacters)
            continue;
        layout->blockBoundingRect(block);
        laidOutTo = block.position();
        watchdog.Step();
    }
    document->size();
    // What the scroll bars' coming and going lays out again.
    QCoreApplication::processEvents();
    watchdog.Disarm();
    const qint64 layoutMs = (watchdog.CpuNs() - startedNs) / 1000000;
    const QByteArray line = QByteArray(kCheckerLaidOut) + ' ' + QByteArray::number(layoutMs);
    pagechild::WriteLine(line.constData());
    // The document's teardown is no part of the answer.
    ::_exit(kCheckerExitLaidOut);
}
