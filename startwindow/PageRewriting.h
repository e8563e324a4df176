#pragma once

// Rewriting of a local page before it is shown: links whose tool is missing,
// or whose lock command does not apply to the board's lock state, stay
// visible but stop being links ("!" after the "<" of their start tag; a text
// link is greyed, an image link shows the image's disabled variant).
// GUI thread; the lock state is the one value shared with the messaging
// thread.

#include <QString>

#include <atomic>

// What the rewriting must ask. The window answers from its launcher
// (CBoardToolsLauncher, same member names) and the settings store
// (ReadProductUpdateExePath). Every question is asked again on every page.
class IInstalledTools
{
public:
    virtual ~IInstalledTools() = default;

    virtual bool IsCalibroInstalled() const = 0;
    virtual bool IsControlPanelInstalled() const = 0;
    virtual bool IsKeyboardInstalled() const = 0;
    virtual bool IsMagnifierInstalled() const = 0;
    virtual bool IsRecorderInstalled() const = 0;
    virtual bool IsVideoPlayerInstalled() const = 0;
    virtual bool IsQuinletInstalled() const = 0;
    virtual bool IsDiagRoomlinkInstalled() const = 0;
    virtual bool IsQuilloRoomlinkInstalled() const = 0;
    virtual bool IsHoverToolsInstalled() const = 0;
    virtual bool IsBoardDriverInstalled() const = 0;
    // "ExePath" of the product update; empty when absent.
    virtual QString GetProductUpdateExePath() const = 0;
};

// The settings value behind IInstalledTools::GetProductUpdateExePath:
// "ExePath" under "Software\NORVO Technologies\NORVO Product Update",
// machine scope, empty when absent.
QString ReadProductUpdateExePath();

// Disables every link whose start tag holds keyword (exact case). An
// occurrence counts only inside a real anchor start tag ("<a" followed by a
// blank, "/" or ">"; never "<abbr" or "<area"); anything else is left alone.
// A text link's content is wrapped in <font color="#aaaaaa">; an image right
// after the start tag is replaced by its "disabled" variant when
// installDir/<variant> exists, else by evRes/disabled.png.
QString DisableButton(char const* keyword, QString html, const QString& installDir);

// Runs every installation test in its fixed order and disables the links of
// what is missing, then the lock links that do not apply: state 1 disables
// both, 3 the slate lock only, 2 none. Reads lockState once; when the board
// driver is missing it stores 1 there first (the next lock answer replaces it).
QString PreprocessHtml(QString html, const IInstalledTools& tools, const QString& installDir,
                       std::atomic<int>& lockState);
