// The application object: start-up and exit of the station.
//
// InitInstance makes the process the single instance, loads the language pack, sets up the
// system, loads the settings, runs the first-start display test and the optional login, prepares
// the TLS library, and then runs the main window modally until the program ends. ExitInstance
// undoes what start-up did, and only that. Run is the whole life of the process: InitInstance
// always ends with FALSE, and ExitInstance gives the exit code (1 instead when start-up stopped on
// an error it could not show as one of its own messages: the lock, the settings, the folder).
//
// Start-up reaches the main window, its layout table, the splash window and the login dialog
// through TStartupHooks, which the program installs (the main window's library lies above this
// one). The steps that stand for Windows facilities are virtual, so tests can make any one fail.
#pragma once

#include "platform/SingleInstance.h"
#include "platform/WinTypes.h"
#include "platform/ui/Window.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QEvent;
class QObject;
class CMainApp;

// The user-interface language, 1-7 (English, German, French, Chinese, Traditional Chinese,
// Spanish, Italian), from string 482 of the language pack.
extern BYTE g_LanguageIndex;

struct TStartupHooks
{
    std::function<void()> initGuiLayouts;         // fills the GUI layout table
    std::function<void()> spreadGuiLayoutButtons; // after the settings are loaded
    std::function<void(BOOL)> enableSplash;       // the command line's show-splash flag
    // Offered every key and mouse press first; TRUE when the splash window took it.
    std::function<BOOL(QObject*, QEvent*)> filterInput;
    // Runs the start-up login dialog modally; TRUE when it ended with OK. Without a login dialog
    // a required login cannot pass.
    std::function<BOOL()> startLogin;
    // Constructs the main window, makes it the application's main window (SetMainWnd), runs it
    // modally and destroys it.
    std::function<void(CMainApp&)> runMainWindow;
};

class CMainApp
{
public:
    CMainApp();
    CMainApp(const CMainApp&) = delete;
    CMainApp& operator=(const CMainApp&) = delete;
    virtual ~CMainApp();

    virtual BOOL InitInstance();
    virtual int ExitInstance();
    // Every key and mouse press goes to the splash window first, then to the main window's
    // PreTranslateMessage; TRUE when one of them consumed it.
    virtual BOOL PreTranslateMessage(QObject* target, QEvent* event);

    // InitInstance, then ExitInstance; returns the exit code.
    int Run();

    void SetCommandLine(std::vector<std::string> arguments) { m_arguments = std::move(arguments); }
    void SetStartupHooks(TStartupHooks hooks) { m_hooks = std::move(hooks); }
    // Where the language pack is loaded from (empty: beside the executable).
    void SetLanguagePackPath(std::string path) { m_langPackPath = std::move(path); }
    void SetHeartbeatPort(WORD port) { m_heartbeatPort = port; }

    // The single-instance lock; the main window opens its restore channel on it.
    CSingleInstance& SingleInstance() { return m_instance; }

    // The application's main window while it runs; null otherwise.
    void SetMainWnd(CWnd* window);
    CWnd* GetMainWnd() const { return m_pMainWnd; }

protected:
    // Start-up steps that stand for Windows facilities, in the order InitInstance calls them.
    // The single-instance lock; FALSE when another holds it, or, with m_instanceError set, when
    // that cannot be told.
    virtual BOOL CreateInstanceMutex();
    virtual void RestoreOtherInstance();      // asks the running instance to show its window
    virtual void InitGuiLayouts();
    virtual BOOL LoadLanguageLibrary();       // shows the fixed error box on failure
    virtual BOOL InitializeCom();
    virtual BOOL ReadSystemVersion();
    virtual void EnableSplash(BOOL enable);
    virtual BOOL StartSockets();
    virtual BOOL StartHeartbeat();
    virtual BOOL IsDpnhpastAvailable();
    virtual BOOL IsScreenLargeEnough();
    virtual void SetUpDialogs();              // dialog colours and the profile key
    virtual BOOL InitSettingsPaths();
    // Binary file, INI file, monitors, button spreading; FALSE, after a box, when the working
    // folder cannot be written or a settings file exists but cannot be read (nothing is changed).
    virtual BOOL LoadSettings();
    virtual BOOL IsFirstStart();
    virtual void DeleteVirtualStoreCopies();
    virtual BOOL RunDisplayModeProbe();
    virtual void ApplyOverlayRule();          // the overlay stays off for this run on AMD processors
    virtual BOOL IsLoginRequiredAtStart();
    virtual BOOL RunStartLogin();
    virtual void InitSslLibrary();
    virtual BOOL AllocateSslLocks();          // FALSE when the lock array cannot be allocated
    virtual void RunMainWindow();

    // Exit steps, in the order ExitInstance calls them; each runs only for what start-up made.
    virtual void CleanUpSsl();
    virtual void FreeSslLocks();
    virtual void StopHeartbeat();
    virtual void StopSockets();
    virtual void UninitializeCom();
    virtual void CloseInstanceMutex();
    virtual void FreeLanguageLibrary();

    // The show-splash flag of the command line: off with /Embedding or /Automation.
    BOOL ShowSplashFromCommandLine() const;

    // The program was told to end (a termination signal) while start-up ran: a dialog or box it
    // waited in has ended as cancelled, and start-up takes no further step.
    bool EndRequested() const;

    // Ends start-up on an error of this platform: logs the reason, shows it in a box, and makes
    // Run's exit code 1.
    void StopStartup(const std::string& text);

    std::string m_instanceError; // why the instance lock could not be told, when it could not

private:
    class CInputFilter;

    std::vector<std::string> m_arguments;
    TStartupHooks m_hooks;
    std::string m_langPackPath;
    WORD m_heartbeatPort;
    CSingleInstance m_instance;
    CWnd* m_pMainWnd = nullptr;
    CMainApp* m_previousApp = nullptr;

    // What start-up made, for ExitInstance to undo.
    bool m_instanceHeld = false;
    bool m_langLoaded = false;
    bool m_comInitialized = false;
    bool m_socketsStarted = false;
    bool m_heartbeatStarted = false;
    bool m_sslInitialized = false;
    bool m_sslLocksMade = false;
    bool m_hasVirtualStore = false;
    bool m_startupFailed = false;
};

// The application object of the process.
extern CMainApp theApp;

// The application object in charge: the one constructed last that still exists.
CMainApp* AfxGetApp();
// The main window's handle, for other threads to post to; null while there is no main window.
HWND GetMainWindowHandle();
