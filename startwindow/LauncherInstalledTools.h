#pragma once

// The page rewriting's questions answered by a tool launcher (its
// installation tests) and the settings store (the product update's
// "ExePath"). One object serves one page load: it reads the launcher's
// install folders when it is made, and each test of the load is asked
// against them; the next load makes a new one. GUI thread, like the launcher.

#include "launcher/BoardToolsLauncher.h"
#include "startwindow/PageRewriting.h"

class CLauncherInstalledTools : public IInstalledTools
{
public:
    // launcher must outlive this object.
    explicit CLauncherInstalledTools(CBoardToolsLauncher& launcher)
        : m_launcher(launcher), m_folders(launcher.ReadInstallFolders())
    {
    }

    bool IsCalibroInstalled() const override { return m_launcher.IsCalibroInstalledIn(m_folders); }
    bool IsControlPanelInstalled() const override { return m_launcher.IsControlPanelInstalledIn(m_folders); }
    bool IsKeyboardInstalled() const override { return m_launcher.IsKeyboardInstalledIn(m_folders); }
    bool IsMagnifierInstalled() const override { return m_launcher.IsMagnifierInstalledIn(m_folders); }
    bool IsRecorderInstalled() const override { return m_launcher.IsRecorderInstalledIn(m_folders); }
    bool IsVideoPlayerInstalled() const override { return m_launcher.IsVideoPlayerInstalledIn(m_folders); }
    bool IsQuinletInstalled() const override { return m_launcher.IsQuinletInstalledIn(m_folders); }
    bool IsDiagRoomlinkInstalled() const override { return m_launcher.IsDiagRoomlinkInstalledIn(m_folders); }
    bool IsQuilloRoomlinkInstalled() const override { return m_launcher.IsQuilloRoomlinkInstalledIn(m_folders); }
    bool IsHoverToolsInstalled() const override { return m_launcher.IsHoverToolsInstalledIn(m_folders); }
    bool IsBoardDriverInstalled() const override { return m_launcher.IsBoardDriverInstalledIn(m_folders); }
    QString GetProductUpdateExePath() const override { return ReadProductUpdateExePath(); }

private:
    CBoardToolsLauncher& m_launcher;
    const SInstallFolders m_folders;
};
