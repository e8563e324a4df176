#pragma once

// The suite's tool launcher: finds a tool in its install folder, tests whether
// it is installed, and starts it in the background at most once.
//
// Every start is fire-and-forget: a starter answers 0 whether or not the
// program ran; only an empty path gives -1. The launcher keeps no state
// between calls: each call reads the settings store and the file system
// afresh. GUI thread only; a start blocks while the process list is read and
// while the shell puts the program in the background.
//
// The per-tool members (starters, stoppers, finders, installation tests and
// messages of every suite tool) are declared in their own block below and
// defined beside the core, in their own source.

#include "messaging/libParlon.h"
#include "portability/CAtlString.h"
#include "portability/WinBase.h"

// How a product was installed. No operation of this platform looks at it.
enum eINSTALLTYPE {
    eINSTALLTYPE_UNKNOWN = 0,
};

// The three base folders as GetExecutablePath(false), GetExecutablePath(true)
// and GetDriversAndDiagnosticsPath() give them at one moment. Installation
// tests that belong together (those of one page load) read them once and are
// all asked against them; nothing keeps them longer. GUI thread, like the
// launcher.
struct SInstallFolders
{
    CAtlString tools;    // T
    CAtlString quillo;   // A, the authoring application's
    CAtlString drivers;  // G, drivers and diagnostics
};

class CBoardToolsLauncher
{
public:
    CBoardToolsLauncher();
    virtual ~CBoardToolsLauncher();

    // Starts path with the arguments of args (written as a shell would read
    // them, with double quotes grouping) in the background. Show mode 6 adds
    // --minimize for the authoring application; a trailing " no_open_cmd"
    // marker is removed; without it, a document argument of the authoring
    // application goes to "open" instead. A program already in the process
    // list is not started again. -1 for an empty path (nothing runs), else 0.
    // flag and subfolder are accepted and not used.
    int LaunchExecutable(const CAtlString& path, const CAtlString& args, int show, bool flag,
                         CAtlString* subfolder);

    // The tools folder (false) or the authoring application's folder (true):
    // the install value from the settings store with "/bin" appended, else the
    // running program's folder, else a fixed default; one trailing "/" removed.
    CAtlString GetExecutablePath(bool quilloFolder);
    // The same for the drivers and diagnostics folder.
    CAtlString GetDriversAndDiagnosticsPath();
    // All three, read now; the value both the tools and the drivers folder
    // come from is read once.
    SInstallFolders ReadInstallFolders();
    // Always empty.
    CAtlString GetExecutablePath(eINSTALLTYPE installType);

    // Starts base + "/" [+ "bin/"] [+ subfolder + "/"] + executable, where base
    // is GetExecutablePath(quilloFolder); "bin/" is inserted before a non-empty
    // subfolder when the text so far holds no "bin". The endpoint id and the
    // last flag are not used. Answers LaunchExecutable's result.
    int StartApplication(HWND hwnd, const CAtlString& executable, const CAtlString& args,
                         int show, bool flag, CAtlString* subfolder, bool quilloFolder,
                         bool secondFlag);
    int StartApplication(HWND hwnd, const CAtlString& executable, const CAtlString& args,
                         eINSTALLTYPE installType, int show, bool flag, CAtlString* subfolder,
                         bool quilloFolder);
    // As StartApplication, from GetDriversAndDiagnosticsPath().
    int StartDiagApplication(HWND hwnd, const CAtlString& executable, const CAtlString& args,
                             int show, bool flag, CAtlString* subfolder, bool secondFlag);
    // Starts path with its own path as its one argument.
    int StartThirdPartyApplication(const CAtlString& path);
    // Does nothing.
    void StopApplication(HWND hwnd);

    // Whether anything exists at path (any kind of file; execute permission
    // is not tested).
    bool IsExecutableInstalled(const CAtlString& path);
    // IsExecutableInstalled of GetExecutablePath(quilloFolder) + "/" + name;
    // name may carry a subfolder, no "bin/" is inserted.
    bool IsApplicationInstalled(const CAtlString& name, bool quilloFolder);
    bool IsDiagApplicationInstalled(const CAtlString& name);
    // The board service in the tools folder (of folders, for the In form).
    bool IsBoardDriverInstalled();
    bool IsBoardDriverInstalledIn(const SInstallFolders& folders);

    // ---- Per-tool members (tool table) ----
    //
    // One group per tool, in the table's order. A finder answers the tool's
    // endpoint id: the row of its class name, 1 for a name not in the table,
    // never 0. A starter answers what LaunchExecutable answers (0, whether
    // or not the program ran); its bool flag is handed on and has no effect.
    // A stopper only asks its finder unless it posts a message. A post goes
    // out through PostMessage with lParam 0 and its result is dropped. A
    // query asks through SendMessageTimeout, which answers nothing on this
    // platform, so every query reads false. An installation test that a page
    // load asks has an ...In form, asked against folders read once for the
    // load (ReadInstallFolders): it answers what the plain form answers while
    // the settings name those folders.

    // Message numbers, registered before main in this order and never changed.
    static unsigned int m_uiBoardMarkerPaste;
    static unsigned int m_uiHaveSavedAnnotations;
    static unsigned int m_uiHaveClearedAnnotations;
    static unsigned int m_uiMarkerClearRestore;
    static unsigned int m_uiMarkerSetCurrentTool;
    static unsigned int m_uiMarkerSetCurrentPenColor;
    static unsigned int m_uiMarkerSetCurrentPenThickness;
    static unsigned int m_uiMarkerSetUseBoardSDK;
    static unsigned int m_uiAurixChangeSettings;
    static unsigned int m_uiBoreloChangeSettings;
    static unsigned int m_uiHTCloseCollapsed;

    // Control panel (G "Control Panel"): the arguments are the non-zero
    // numbers, then the extra text; the second flag is not used.
    int StartControlPanel(int first, int second, bool flag, bool secondFlag, CAtlString extra);
    void StopControlPanel();
    bool IsControlPanelInstalled();
    bool IsControlPanelInstalledIn(const SInstallFolders& folders);
    HWND FindControlPanelWindow();

    // Authoring application (A "quillo"), with the caller's show mode.
    int StartQuillo(int show, bool flag, CAtlString args);
    void StopQuillo();
    bool IsQuilloInstalled();
    // 0 unless the application answers SendMessage 0x463 with more than 1;
    // SendMessage answers 0 here, so always 0.
    HWND FindQuilloWindow();

    // Camera view (G "OcuvoView").
    int StartOcuvoView(CAtlString args, bool flag);
    void StopOcuvoView();
    bool IsOcuvoViewInstalled();
    HWND FindOcuvoViewWindow();

    // Camera firmware (G "UpdateOcuvoFirmware").
    int StartOcuvoFlash(CAtlString args, bool flag);
    void StopOcuvoFlash();
    bool IsOcuvoFlashInstalled();
    HWND FindOcuvoFlashWindow();

    // Screen capture (A "Screen Capture"): started even while a copy runs; a
    // null args starts it without arguments.
    int StartSnapshot(bool flag, CAtlString* args);
    void StopSnapshot();
    bool IsSnapshotInstalled();
    HWND FindSnapshotWindow();

    // Print capture (T "Pcapture").
    int StartPrintCapture(bool flag);
    void StopPrintCapture();
    bool IsPrintCaptureInstalled();
    HWND FindPrintCaptureWindow();

    // Third print capture (T "pcapture3").
    int StartAssembloPrintCapture(bool flag);
    void StopAssembloPrintCapture();
    bool IsAssembloPrintCaptureInstalled();
    HWND FindAssembloPrintCaptureWindow();

    // On-screen keyboard (G "OnScreenKeyboard"): started even while a copy
    // runs; the text is not used. The stopper posts the close message.
    int StartKeyboard(const wchar_t* text, bool flag);
    void StopKeyboard();
    bool IsKeyboardLive(); // always true: the finder never gives 0
    bool IsKeyboardInstalled();
    bool IsKeyboardInstalledIn(const SInstallFolders& folders);
    HWND FindKeyboardWindow();

    // On-screen keyboard, second set (T "OnScreenKeyboard"), same endpoint.
    int StartKeyboard8x(bool flag);
    void StopKeyboard8x();
    bool IsKeyboardLive8x();
    bool IsKeyboardInstalled8x();
    HWND FindKeyboardWindow8x();

    // Camera tracker (G "OcuvoTracker"); its stopper asks the flash wizard's
    // finder.
    int StartOcuvoTracker(CAtlString args, bool flag);
    void StopOcuvoTracker();
    bool IsOcuvoTrackerInstalled();
    HWND FindOcuvoTrackerWindow();

    // Camera flash wizard (G "OcuvoFlashWizard").
    int StartFlashWizard(CAtlString args, bool flag);
    void StopFlashWizard();
    bool IsFlashWizardInstalled();
    HWND FindFlashWizardWindow();

    // Connection wizard (G "Plugmate").
    int StartPlugmate(CAtlString args, bool flag);
    void StopPlugmate();
    bool IsPlugmateInstalled();
    HWND FindPlugmateWindow();

    // Calibration (G "Calibro"): the arguments are a + " " + b.
    int StartCalibro(CAtlString a, CAtlString b, bool flag);
    void StopCalibro();
    bool IsCalibroInstalled();
    bool IsCalibroInstalledIn(const SInstallFolders& folders);
    HWND FindCalibroWindow();

    // Application integration (T "Heedra", in subfolder when given, show 0).
    // The installation test looks in the subfolder "heedra" whatever a start
    // is given.
    int StartHeedra(CAtlString& args, CAtlString* subfolder, bool flag);
    void StopHeedra();
    bool IsHeedraInstalled();
    HWND FindHeedraWindow();
    int ShowHeedra(); // show mode 1
    int HideHeedra(); // show mode 0
    // Integration preferences (T "HeedraPreferences").
    int ShowHeedraPreferences();
    HWND FindHeedraPrefWindow();

    // Universal controller: an installation test only (T).
    bool IsUniversalControllerInstalled();

    // Board tool (T "Tandor", show 0): started only when its finder gives 0,
    // which it never does, so it starts nothing and answers 0.
    int StartTandor(bool flag);
    void StopTandor();
    HWND FindTandorWindow();

    // Floating toolbar (T "HoverTools"); the second text is not used. The
    // stopper posts to the board tools, not to the toolbar.
    int StartHoverTools(CAtlString args, CAtlString second, bool flag);
    int StartHoverToolsCollapsed();
    int ReStartHoverTools(CAtlString profile, CAtlString toolbar); // stub: 0
    void StopHoverTools();
    void PostCloseHTCollapsed();
    bool IsHoverToolsInstalled();
    bool IsHoverToolsInstalledIn(const SInstallFolders& folders);
    HWND FindHoverToolsWindow();

    // Transparent floating toolbar (T "TransparencyTools"). A start posts
    // 0x433 to the floating toolbar when it gave 0 and then answers false:
    // true only for a start that gave non-zero, which cannot happen here.
    bool StartHoverTools8x(CAtlString profile, CAtlString toolbar, bool flag);
    // Stops the toolbar, waits 1 s (its finder never reports it gone), starts
    // it again; false at once when the finder gives 0.
    bool ReStartHoverTools8x(CAtlString profile, CAtlString toolbar);
    void StopHoverTools8x();
    bool IsHoverToolsInstalled8x();
    HWND FindHoverToolsWindow8x();

    // Ink layer (T "Marker", show 0), its posts and its queries.
    int StartMarker(bool flag);
    void StopMarker();
    HWND FindMarkerWindow();
    void PostMarkerCaptureMessage(unsigned int wParam);
    void PostMarkerClearRestore(unsigned int wParam);
    void PostMarkerSetCurrentTool(unsigned short wParam);
    void PostMarkerSetCurrentPenColor(unsigned long wParam);
    void PostMarkerSetCurrentPenThickness(int wParam);
    void PostMarkerSetUseBoardSDK(bool wParam);
    bool MarkerHaveSavedAnnotations();
    bool MarkerHaveClearedAnnotations();
    // Transparent ink layer: a finder only.
    HWND FindVellumWindow();

    // Pointer (A "Pointer", show 5). colour is a Windows colour value (red in
    // the low byte); keep false adds -n.
    int StartPointerTool(unsigned long colour, tagPOINT point, bool flag, bool keep);
    int StartPointerTool(unsigned long colour, bool flag, bool keep);
    int StartPointerTool(bool flag, bool keep);
    void StopPointerTool(const wchar_t* text);
    bool IsPointerToolInstalled();
    HWND FindPointerToolWindow(const wchar_t* text); // the text is not used

    // Spotlight (A "Screen Spotlight", show 5).
    int StartSpotlight(bool flag);
    void StopSpotlight();
    bool IsSpotlightInstalled();
    HWND FindSpotlightWindow();

    // Screen cover (A "ScreenBlind", show 5); no installation test.
    int StartScreenBlind(bool flag);
    void StopScreenBlind();
    HWND FindScreenBlindWindow();

    // Magnifier (A "Magnifier"); the stopper does nothing at all.
    int StartMagnifier(bool flag);
    void StopMagnifier();
    bool IsMagnifierInstalled();
    bool IsMagnifierInstalledIn(const SInstallFolders& folders);
    HWND FindMagnifier();

    // Calculator (T "Calculator", else the bundle at m_pszCalculatorBundlePath).
    // IsCalculatorInstalled answers 1 for the tool, 2 for the bundle, else 0;
    // StartCalculator answers 1 when it started one of them, else 0.
    int StartCalculator(bool flag);
    void StopCalculator();
    int IsCalculatorInstalled();
    HWND FindCalculatorWindow();
    // "/Applications/Calculator.app"; tests point it elsewhere.
    static const wchar_t* m_pszCalculatorBundlePath;

    // Board tools (T "NORVO Board Tools"), whose installation test looks in
    // G. The text of the first overload is not used; the stopper posts the
    // close command.
    int StartBoardTools(bool flag, const wchar_t* text);
    int StartBoardTools(bool flag);
    int StartBoardTools();
    int StartBoardTools(CAtlString args, bool flag);
    void StopBoardTools();
    bool IsBoardToolsInstalled();
    HWND FindBoardToolsWindow();

    // Recorder (T "Recorder").
    int StartRecorder(bool flag);
    void StopRecorder();
    bool IsRecorderInstalled();
    bool IsRecorderInstalledIn(const SInstallFolders& folders);
    HWND FindRecorderWindow();

    // Board diagnostics (G "NVDiagnostics", "TwDiag", "KcDiag").
    int StartNVDiagnostics(bool flag);
    int StartTwDiagnostics(bool flag);
    int StartKcDiagnostics(bool flag);
    HWND FindNVDiagnosticsWindow();

    // Video player (T "VideoPlayer").
    int StartVideoPlayer(bool flag, CAtlString args);
    void StopVideoPlayer();
    bool IsVideoPlayerInstalled();
    bool IsVideoPlayerInstalledIn(const SInstallFolders& folders);
    HWND FindVideoPlayerWindow();

    // Board service (G "NORVOBoardService"), always run, even while a copy
    // runs; its installation test is IsBoardDriverInstalled (T).
    int StartBoardService(bool flag);
    int StopBoardService(bool flag);
    int InstallBoardService(bool flag);
    int UninstallBoardService(bool flag);
    HWND FindBoardServiceWindow();

    // Board launcher: a finder only.
    HWND FindNVLauncherWindow();

    // Product update ("NORVOProductUpdate" in the folder of the settings value
    // "ExePath"; with no value, directly under the root folder). Neither
    // parameter of StartNORVOLiveUpdate is used.
    int StartNORVOLiveUpdate(bool flag, unsigned long number);
    // The settings value, one trailing backslash removed.
    CAtlString GetNorvoProductUpdatePath();
    int StartNorvoProductUpdate(bool flag, bool silent);

    // Start center: commands posted to the board tools; T "Kickpad" is only
    // tested for.
    void StartKickpad();
    void StopKickpad();
    bool IsKickpadInstalled();
    HWND FindKickpadWindow();

    // Handheld hub (T, "HandHub" in the subfolder "Handheld Hub"); the text
    // is not used.
    int StartAurix(CAtlString text, bool flag);
    void StopAurix();
    void SendAurixChangeSettings();
    bool IsAurixInstalled();
    HWND FindAurixWindow();
    // Its firmware tool ("tethraFWT" beside it), -s when silent.
    int StartAurixFWT(bool flag, bool silent);
    // Its client: a stopper and finder only.
    void StopAurixClient();
    HWND FindAurixClientWindow();

    // Handheld device (T, "Borelo" in the subfolder "Handheld Hub").
    int StartBorelo(bool flag);
    void StopBorelo();
    void SendBoreloChangeSettings();
    bool IsBoreloInstalled();
    HWND FindBoreloWindow();
    // The same program for its firmware: /fwopen or /fwclose.
    int StartBoreloFWT(bool flag, bool open);

    // Conferencing (T "Meshlo"; from the authoring application A, show 5).
    int StartQuinletCreate(bool flag);
    int StartQuinletJoin(bool flag);
    int QuinletSupport(bool flag);
    int QuinletSupportQuillo(bool flag);
    bool IsQuinletInstalled();
    bool IsQuinletInstalledIn(const SInstallFolders& folders);

    // Help button (T "NORVOHelpButton").
    int StartTessorHelpDialog(CAtlString args, bool flag);
    void StopTessorHelpDialog();
    bool IsTessorHelpDialogInstalled();
    HWND FindTessorHelpDialogWindow();

    // Start window (A "Welcome"): show 1 without arguments, 5 with them.
    int StartEntravo(bool flag);
    int StartEntravo(CAtlString args, bool flag);
    void StopEntravo();
    bool IsEntravoInstalled();
    HWND FindEntravoWindow();

    // Hardware troubleshooter (T "HardwareTroubleshooter").
    int StartHardwareWizard(bool flag);
    void StopHardwareWizard();
    HWND FindHardwareWizardWindow();

    // Firmware updater (T "NORVOFirmwareUpdater").
    int StartFirmwareUpdater(bool flag);

    // Conference room: started from G or T, tested in G or A.
    int StartDiagRoomlink(bool flag);
    int StartQuilloRoomlink(bool flag);
    void StopRoomlink();
    bool IsDiagRoomlinkInstalled();
    bool IsDiagRoomlinkInstalledIn(const SInstallFolders& folders);
    bool IsQuilloRoomlinkInstalled();
    bool IsQuilloRoomlinkInstalledIn(const SInstallFolders& folders);
    HWND FindRoomlinkWindow();

    // Language setup ("languagesetup" in the "bin" of the settings value
    // "Path"; the start window passes its language folder name).
    CAtlString GetLanguageSetupPath();
    int StartLanguageSetup(CAtlString args, bool flag);

    // Application integration's state queries: always false here.
    bool PostHeedraClearRestore();
    bool GetHeedraClearRestoreState();

    // Stubs: nothing is done on this platform.
    bool IsCindrelInstalled();
    bool IsCindrelRunning();
    bool IsAssembloBasicRunning();
    bool IsAssembloMultiRunning();
    bool IsAssembloCablixRunning();
    bool IsVelmarInstalled();
    bool IsVelmarRunning();
    bool IsQuillo11Installed();
    CAtlString GetAssembloVersion();
    CAtlString GetAssembloInstallKey();
    CAtlString GetVelmarVersion();
    int GetAssembloModeSetting(CAtlString key);
    int StartVelmar(int show, bool flag);
    int StartQuillo11(int show, bool flag);
    int StartAssemblo(int show, bool flag, CAtlString args);
    HWND FindWhiteboardWindow(); // 0: no endpoint
    HWND FindVelmarWindow();
    HWND FindAssembloWindow();
    HWND FindTopBarWindow();
    HWND FindTopBarCollaborateWindow();
    int StartTopBar(bool flag); // 1
    int StartTopBar(CAtlString args, bool flag);
    void StopAssemblo();
    void StopTopBar();
    void ReinstallUVCDrivers();
    void StartUVCFilterInstaller();
    void GetAssembloSoftwareVersion(int& major, int& minor); // leaves both

    // Members nothing reaches. The window station and desktop are not used.
    int LaunchExecutable_WinStationDesktop(const CAtlString& path, const CAtlString& args,
                                           const CAtlString& station, const CAtlString& desktop,
                                           int show, bool flag);
    static CAtlString GetObjectName(void* handle); // always empty
    // Thread bodies that no code starts; param is the launcher. They would
    // start the keyboard only when its finder gave 0 (never) and answer the
    // last-error value.
    static DWORD AppLauncherThread(void* param);
    static DWORD KeyboardLauncherThread8x(void* param);
    BOOL GetUserName0(wchar_t* buffer, unsigned long* size);
    // Sets hKvath_G to 0 and answers 0.
    HWND FindKvathWindow();
    static BOOL KvathEnumWindowsProc(HWND hwnd, long param); // 1

private:
    CAtlString GetBaseFolder(const wchar_t* valueName, const wchar_t* secondKey,
                             const wchar_t* fixedDefault);
    CAtlString GetStoredFolder(const wchar_t* valueName, const wchar_t* secondKey);
    int StartFromBase(const CAtlString& base, const CAtlString& executable,
                      const CAtlString& args, int show, bool flag, CAtlString* subfolder);

    bool m_bRunAsSystem;
    // "Software\NORVO Technologies\NORVO Board Drivers\Install Information".
    CAtlString m_csInstallInfoKey;
};

// Runs command through "/bin/sh -c" in a child and waits for the shell.
// Answers the waited-for process id, or -1 when no child could be made. The
// command ends in " &" when the started program is to go on running.
int systemex(const char* command);

// The endpoint handle of FindKvathWindow, its only user.
extern HWND hKvath_G;
