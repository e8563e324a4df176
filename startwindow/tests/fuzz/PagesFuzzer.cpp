// libFuzzer target: arbitrary page text through the page rewriting, and
// arbitrary recent-document entries through the table and the argument text.
// Input: two bytes of missing tools, a lock state, a keyword choice, then the
// page (UTF-8). A keyword that is not on the page must leave it unchanged.

#include "startwindow/PageRewriting.h"
#include "startwindow/RecentDocuments.h"
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <cstdlib>

namespace {

// The install folder is never created: image variants are only looked for.
const QString kInstall = QStringLiteral("/nonexistent-norvo-fuzz-install");

struct SMaskTools : IInstalledTools {
    unsigned mask = 0;
    bool Bit(int i) const { return !(mask & (1u << i)); }
    bool IsCalibroInstalled() const override { return Bit(0); }
    bool IsControlPanelInstalled() const override { return Bit(1); }
    bool IsKeyboardInstalled() const override { return Bit(2); }
    bool IsMagnifierInstalled() const override { return Bit(3); }
    bool IsRecorderInstalled() const override { return Bit(4); }
    bool IsVideoPlayerInstalled() const override { return Bit(5); }
    bool IsQuinletInstalled() const override { return Bit(6); }
    bool IsDiagRoomlinkInstalled() const override { return Bit(7); }
    bool IsQuilloRoomlinkInstalled() const override { return Bit(8); }
    bool IsHoverToolsInstalled() const override { return Bit(9); }
    bool IsBoardDriverInstalled() const override { return Bit(10); }
    QString GetProductUpdateExePath() const override
    {
        return Bit(11) ? QStringLiteral("/opt/update") : QString();
    }
};

const char* const kKeywords[] = {"norvokeyboard", "customizeHT", "a", "<a", "src=\"", "img",
                                 "disabled", "startconference"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    SMaskTools tools;
    tools.mask = data[0] | (unsigned(data[1]) << 8);
    std::atomic<int> lockState{1 + data[2] % 4};
    const char* keyword = kKeywords[data[3] % (sizeof kKeywords / sizeof kKeywords[0])];
    const QString page =
        QString::fromUtf8(reinterpret_cast<const char*>(data + 4), int(size - 4));

    PreprocessHtml(page, tools, kInstall, lockState);
    const QString once = DisableButton(keyword, page, kInstall);
    if (!page.contains(QLatin1String(keyword)) && once != page)
        std::abort();
    DisableButton(keyword, once, kInstall);

    const QStringList entries = page.split(QLatin1Char('\n'));
    BuildRecentFilesHtml(entries);
    for (const QString& entry : entries) {
        RecentFileArgument(entry);
        RecentFileArgumentForLink(entries, QUrl(entry));
    }
    return 0;
}
