#include "startwindow/PageRewriting.h"

#include "startwindow/LockState.h"

#include "portability/Preference.h"

#include <QFile>

namespace {

const QLatin1String kAnchorStart("<a");
const QLatin1String kAnchorEnd("</a");
const QLatin1String kGreyStart("<font color=\"#aaaaaa\">");
const QLatin1String kGreyEnd("</font>");
const QLatin1String kImageStart("<img");
const QLatin1String kSource("src=\"");
const QLatin1String kNewImage("<IMG border=\"0\" src=\"");
const QLatin1String kFallbackImage("<IMG border=\"0\" src=\"evRes/disabled.png\">");

QChar Folded(QChar c)
{
    const ushort u = c.unicode();
    if (u < 0x80)
        return QChar(u >= 'A' && u <= 'Z' ? ushort(u + ('a' - 'A')) : u);
    return c.toCaseFolded();
}

// Case-blind count of possibly overlapping places of key (folded already),
// as Qt's case-blind search compares (folding each character), without its
// cost at every step.
int CountIgnoringCase(const QString& text, const QString& key)
{
    if (key.isEmpty())
        return 0;
    const QChar* page = text.constData();
    const QChar first = key.at(0);
    const int last = text.size() - key.size();
    int n = 0;
    for (int at = 0; at <= last; ++at) {
        // Most places fail on an ASCII first character; skip them cheaply.
        if (page[at].unicode() < 0x80 && Folded(page[at]) != first)
            continue;
        int i = 0;
        while (i < key.size() && Folded(page[at + i]) == key.at(i))
            ++i;
        if (i == key.size())
            ++n;
    }
    return n;
}

// Whether every exact-case place of keyword is one that CountIgnoringCase
// counts with folded: the folding kept its length and folds it character by
// character.
bool FoldsCharacterWise(const QString& keyword, const QString& folded)
{
    if (folded.size() != keyword.size())
        return false;
    for (int i = 0; i < keyword.size(); ++i) {
        if (Folded(keyword.at(i)) != folded.at(i))
            return false;
    }
    return true;
}

// Whether DisableButton may make pass number pass (from 0), which it may as
// long as pass is below the page's case-blind count of the keyword. Every
// exact-case place of the page as it came is one of those, so the count, a
// scan of the whole page that folds every character, is made only for a
// pass beyond them all: one that a place the rewriting itself made (an image
// name with "disabled" put in) has used up.
class CPassBound
{
public:
    CPassBound(const QString& page, const QString& keyword)
        : m_page(page), m_keyword(keyword), m_folded(keyword.toCaseFolded()),
          m_exactCounts(FoldsCharacterWise(keyword, m_folded))
    {
    }

    bool Allows(int pass)
    {
        if (m_exactCounts) {
            while (m_exactPlaces <= pass && m_nextExact >= 0) {
                m_nextExact = m_page.indexOf(m_keyword, m_nextExact, Qt::CaseSensitive);
                if (m_nextExact >= 0) {
                    ++m_exactPlaces;
                    ++m_nextExact;
                }
            }
            if (pass < m_exactPlaces)
                return true;
        }
        if (m_caseBlindPlaces < 0)
            m_caseBlindPlaces = CountIgnoringCase(m_page, m_folded);
        return pass < m_caseBlindPlaces;
    }

private:
    const QString m_page;  // as it came, before any change
    const QString m_keyword;
    const QString m_folded;
    const bool m_exactCounts;
    int m_exactPlaces = 0;  // exact-case places found so far
    int m_nextExact = 0;    // where the search for the next one starts; -1 past the last
    int m_caseBlindPlaces = -1;  // -1 until counted
};

bool IsAnchorStartTag(const QString& html, int at)
{
    const int next = at + kAnchorStart.size();
    if (next >= html.size())
        return false;
    const QChar c = html.at(next);
    return c == QLatin1Char('>') || c == QLatin1Char('/') || c.isSpace();
}

// The last real anchor start tag at or before p, or -1.
int AnchorStartBefore(const QString& html, int p)
{
    for (int a = qMin(p, html.size() - 1); a >= 0; --a) {
        if (html.at(a) == QLatin1Char('<') && a + 1 < html.size()
            && (html.at(a + 1) == QLatin1Char('a') || html.at(a + 1) == QLatin1Char('A'))
            && IsAnchorStartTag(html, a))
            return a;
    }
    return -1;
}

// Replaces the image tag at img by its disabled variant; leaves it when the
// tag has no end or no quoted source inside it.
void DisableImage(QString& html, int img, const QString& installDir)
{
    const int end = html.indexOf(QLatin1Char('>'), img);
    if (end < 0)
        return;
    const int source = html.indexOf(kSource, img, Qt::CaseInsensitive);
    if (source < 0 || source > end)
        return;
    const int valueStart = source + kSource.size();
    const int quote = html.indexOf(QLatin1Char('"'), valueStart);
    if (quote < 0 || quote > end)
        return;
    QString value = html.mid(valueStart, quote - valueStart);
    const int dot = value.lastIndexOf(QLatin1Char('.'));
    if (dot >= 0)
        value.insert(dot, QLatin1String("disabled"));
    QString candidate = installDir + QLatin1Char('/') + value;
    candidate.replace(QLatin1Char('\\'), QLatin1Char('/'));
    html.remove(img, end - img + 1);
    html.insert(img, QFile::exists(candidate)
                         ? kNewImage + value + QLatin1String("\">")
                         : QString(kFallbackImage));
}

struct SToolStep {
    bool (IInstalledTools::*installed)() const;
    const char* keyword;
};

// Steps 7 and 8 (conferencing) and 10 to 13 are not plain tool tests and stand
// in PreprocessHtml, in their place in this order.
const SToolStep kFirstToolSteps[] = {
    {&IInstalledTools::IsCalibroInstalled, "norvocalibro"},
    {&IInstalledTools::IsControlPanelInstalled, "norvocontrolpanel"},
    {&IInstalledTools::IsKeyboardInstalled, "norvokeyboard"},
    {&IInstalledTools::IsMagnifierInstalled, "norvomagnifier"},
    {&IInstalledTools::IsRecorderInstalled, "norvorecorder"},
    {&IInstalledTools::IsVideoPlayerInstalled, "norvovideoplayer"},
};

}  // namespace

QString ReadProductUpdateExePath()
{
    return GetPreferenceString(0, L"Software\\NORVO Technologies\\NORVO Product Update",
                               L"ExePath", L"", nullptr, NORVO_REGISTRY_DOMAIN);
}

QString DisableButton(char const* keyword, QString html, const QString& installDir)
{
    const QString key = QString::fromLatin1(keyword);
    if (key.isEmpty())
        return html;
    CPassBound bound(html, key);
    int from = 0;
    for (int i = 0;; ++i) {
        // Searching first ends the usual last pass, which finds nothing,
        // without asking the bound.
        const int p = html.indexOf(key, from, Qt::CaseSensitive);
        if (p < 0 || !bound.Allows(i))
            break;
        from = p + key.size();
        const int a = AnchorStartBefore(html, p);
        if (a < 0)
            continue;
        const int g = html.indexOf(QLatin1Char('>'), a);
        // The keyword must stand inside that start tag: in the link's text, in
        // an image name or after the link's end it names no link.
        if (g < 0 || p + key.size() > g)
            continue;
        const int closed = html.indexOf(kAnchorEnd, a, Qt::CaseInsensitive);
        if (closed >= 0 && closed < p)
            continue;
        const int l = html.indexOf(QLatin1Char('<'), g);
        if (l < 0)
            continue;
        if (l != g + 1) {
            html.insert(l, kGreyEnd);
            html.insert(g + 1, kGreyStart);
        } else {
            const int img = html.indexOf(kImageStart, g, Qt::CaseInsensitive);
            if (img >= 0 && img - g >= 1 && img - g <= 4)
                DisableImage(html, img, installDir);
        }
        html.insert(a + 1, QLatin1Char('!'));
        from = p + key.size() + 1;
    }
    return html;
}

QString PreprocessHtml(QString html, const IInstalledTools& tools, const QString& installDir,
                       std::atomic<int>& lockState)
{
    auto disable = [&](char const* keyword) { html = DisableButton(keyword, html, installDir); };

    for (const SToolStep& step : kFirstToolSteps) {
        if (!(tools.*step.installed)())
            disable(step.keyword);
    }
    if (!tools.IsQuinletInstalled()) {
        disable("startconference");
        disable("startsupportsession");
    } else if (!tools.IsDiagRoomlinkInstalled() && !tools.IsQuilloRoomlinkInstalled()) {
        disable("startconference");
    }
    if (!tools.IsHoverToolsInstalled()) {
        disable("norvohovertools");
        disable("customizeHT");
    }
    if (tools.GetProductUpdateExePath().isEmpty())
        disable("checkforupdates");

    int state;
    if (!tools.IsBoardDriverInstalled()) {
        disable("nvdiagnostics");
        state = kLockStateNone;
        lockState.store(state);
    } else {
        state = lockState.load();
    }
    if (state == kLockStateNone) {
        disable("norvoslatevolock");
        disable("norvoboardlock");
    }
    if (state == kLockStateBoardOnly)
        disable("norvoslatevolock");
    return html;
}
