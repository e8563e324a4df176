#pragma once

// The page rewriting's questions answered by a tool launcher (its
// installation tests, each asked again on every call) and the settings store
// (the product update's "ExePath"). GUI thread, like the launcher.

#include "launcher/BoardToolsLauncher.h"
#include "startwindow/PageRewriting.h"

class CLauncherInstalledTools : public IInstalledTools
{
public:
    // launcher must outlive this object.
    explicit CLauncherInstalledTools(CBoardToolsLauncher& launcher) : m_launcher(launcher) {}

    bool IsCalibroInstalled() const override { return m_launcher.IsCalibroInstalled(); }
    bool IsControlPanelInstalled() const override { return m_launcher.IsControlPanelInstalled(); }
    bool IsKeyboardInstalled() const override { return m_launcher.IsKeyboardInstalled(); }
    bool IsMagnifierInstalled() const override { return m_launcher.IsMagnifierInstalled(); }
    bool IsRecorderInstalled() const override { return m_launcher.IsRecorderInstalled(); }
    bool IsVideoPlayerInstalled() const override { return m_launcher.IsVideoPlayerInstalled(); }
    bool IsQuinletInstalled() const override { return m_launcher.IsQuinletInstalled(); }
    bool IsDiagRoomlinkInstalled() const override { return m_launcher.IsDiagRoomlinkInstalled(); }
    bool IsQuilloRoomlinkInstalled() const override { return m_launcher.IsQuilloRoomlinkInstalled(); }
    bool IsHoverToolsInstalled() const override { return m_launcher.IsHoverToolsInstalled(); }
    bool IsBoardDriverInstalled() const override { return m_launcher.IsBoardDriverInstalled(); }
    QString GetProductUpdateExePath() const override { return ReadProductUpdateExePath(); }

private:
    CBoardToolsLauncher& m_launcher;
};
