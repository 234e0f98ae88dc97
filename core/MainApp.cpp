/*
 * Carries the process from start to exit. Run calls InitInstance, which works through the start-up
 * steps in a fixed order and returns early when a step it cannot do without fails, and then
 * ExitInstance, which goes by the flags that start-up set. Normal operation happens inside
 * RunMainWindow, so InitInstance returns FALSE after a full session as well. The steps are virtual
 * methods that mostly forward to free functions or to the hooks in m_hooks, which have to be
 * installed before Run. While the main window runs, an event filter passes presses through
 * PreTranslateMessage, and SetMainWnd publishes the window's handle for other threads.
 */
#include "core/MainApp.h"

#include "core/AppState.h"
#include "core/IniSettings.h"
#include "core/Messages.h"
#include "core/MonitorList.h"
#include "core/SettingsPaths.h"
#include "core/SettingsSaveReport.h"
#include "core/SslLocks.h"
#include "core/SystemProbes.h"
#include "core/TmpSettings.h"
#include "core/UserAccounts.h"
#include "core/WatchdogHeartbeat.h"
#include "platform/Ini.h"
#include "platform/LangStrings.h"
#include "platform/Sockets.h"
#include "platform/ui/LanguagePack.h"
#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QEvent>
#include <QPalette>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <ctime>

#include <strings.h>
#include <sys/utsname.h>

// Stays 1 until InitInstance has loaded the language pack and asked it for its index.
BYTE g_LanguageIndex = 1;

namespace {

constexpr UINT kErrorCaption = 179;
constexpr UINT kComFailed = 185;
constexpr UINT kSocketsFailed = 182;
constexpr UINT kDpnhpastMissing = 180;
constexpr UINT kScreenTooSmall = 486;
constexpr UINT kSslLocksFailed = 184;

const QColor kDialogBackground(155, 172, 200);
const QColor kDialogText(26, 26, 26);
constexpr char kProfileKey[] = "BrackMoore";

// Head of a chain linked through m_previousApp. It is initialized at compile time, so it is ready
// when the constructor of theApp runs.
CMainApp* g_CurrentApp = nullptr;

std::string UnreadableSettingsText(const char* path, int error)
{
    return std::string("The settings file ") + path + " cannot be read (" + std::strerror(error) +
           "). The station does not start, so that the file is not replaced by the default settings.";
}
// Atomic because other threads read it while SetMainWnd changes it.
std::atomic<HWND> g_MainWindowHandle{nullptr};

} // namespace

CMainApp theApp;

// Hands the presses of every window to the application first, as the message pump did.
class CMainApp::CInputFilter : public QObject
{
public:
    explicit CInputFilter(CMainApp& app) : m_app(app) {}

    // Returning true ends the event here, so the target never sees a press that
    // PreTranslateMessage consumed.
    bool eventFilter(QObject* target, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::MouseButtonPress:
        case QEvent::NonClientAreaMouseButtonPress:
            return m_app.PreTranslateMessage(target, event) != FALSE;
        default:
            return false;
        }
    }

private:
    CMainApp& m_app;
};

CMainApp::CMainApp() : m_heartbeatPort(kWatchdogHeartbeatPort), m_previousApp(g_CurrentApp)
{
    g_CurrentApp = this;
}

// Hands the role back only if this object still holds it. Objects have to go in the reverse order
// of construction, since nothing updates m_previousApp when an earlier one is destroyed.
CMainApp::~CMainApp()
{
    if (g_CurrentApp == this)
        g_CurrentApp = m_previousApp;
}

CMainApp* AfxGetApp()
{
    return g_CurrentApp;
}

HWND GetMainWindowHandle()
{
    return g_MainWindowHandle.load();
}

// The handle is read once, here, so the window needs to have it before it is passed in. Null
// clears both the pointer and the handle.
void CMainApp::SetMainWnd(CWnd* window)
{
    m_pMainWnd = window;
    g_MainWindowHandle.store(window != nullptr ? window->GetSafeHwnd() : nullptr);
}

// ExitInstance runs whatever InitInstance returned, because that FALSE says nothing about success.
// An unreadable settings file goes through StopStartup and gives 1; a screen that is too small has
// its own box and gives 0.
int CMainApp::Run()
{
    InitInstance();
    const int code = ExitInstance();
    return m_startupFailed ? 1 : code;
}

// Only records the failure; the caller still has to return FALSE itself.
void CMainApp::StopStartup(const std::string& text)
{
    // The event log belongs to the main window, which does not exist yet: the reason goes to the
    // process's own log as well as into the box.
    std::fprintf(stderr, "halcyonwatch: %s\n", text.c_str());
    ShowMessageBoxText(kErrorCaption, text);
    m_startupFailed = true;
}

// Each flag is set right after its step succeeds and before the next step that can return, so
// ExitInstance finds exactly what has to be undone.
BOOL CMainApp::InitInstance()
{
    // 1. One station per user: a second one asks the first to show itself and ends.
    if (!CreateInstanceMutex()) {
        // The text separates two meanings of FALSE: filled, the state of the lock is unknown and
        // start-up stops with an error; empty, another instance holds it.
        if (!m_instanceError.empty()) {
            StopStartup("The station cannot tell whether it is already running, so it does not start: " +
                        m_instanceError + ".");
            return FALSE;
        }
        RestoreOtherInstance();
        return FALSE;
    }
    m_instanceHeld = true;

    // 2-4. The layout table, the language pack and the language it speaks.
    InitGuiLayouts();
    // Comes before the first ShowMessageBox, which is given only message numbers. No box is needed
    // here, as the step shows its own.
    if (!LoadLanguageLibrary())
        return FALSE;
    m_langLoaded = true;
    g_LanguageIndex = GetLangIndex();

    // 5-7.
    if (!InitializeCom()) {
        ShowMessageBox(kErrorCaption, kComFailed);
        return FALSE;
    }
    m_comInitialized = true;
    if (!ReadSystemVersion())
        return FALSE;
    m_hasVirtualStore = true;
    EnableSplash(ShowSplashFromCommandLine());

    // 8-9. Sockets; without them the station still starts.
    if (StartSockets())
        m_socketsStarted = true;
    else
        ShowMessageBox(kErrorCaption, kSocketsFailed);
    // A heartbeat that fails to start is only noted, so that ExitInstance does not stop it;
    // start-up goes on.
    m_heartbeatStarted = StartHeartbeat() != FALSE;

    // 10-11. What the station needs of the PC.
    if (!IsDpnhpastAvailable()) {
        ShowMessageBox(kErrorCaption, kDpnhpastMissing);
        return FALSE;
    }
    if (!IsScreenLargeEnough()) {
        ShowMessageBox(kErrorCaption, kScreenTooSmall);
        return FALSE;
    }

    // 12-15. Dialogs, the random generator, the settings.
    SetUpDialogs();
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    if (!InitSettingsPaths())
        return FALSE;
    // The end request is checked after the settings, the display probe and the login, because a
    // step may succeed although the program was told to end meanwhile.
    if (!LoadSettings() || EndRequested())
        return FALSE;

    // 16. The first start lets the user confirm a display mode; without one the station cannot run.
    if (IsFirstStart()) {
        if (m_hasVirtualStore)
            DeleteVirtualStoreCopies();
        if (!RunDisplayModeProbe() || EndRequested())
            return FALSE;
    }

    // 17-18.
    ApplyOverlayRule();
    // The end request stands outside the inner parentheses, so it counts even when no login is
    // required.
    if ((IsLoginRequiredAtStart() && !RunStartLogin()) || EndRequested())
        return FALSE;

    // 19. The TLS library, for the alarm e-mails.
    InitSslLibrary();
    // Set before the locks are made, so that the library is cleaned up even when their allocation
    // fails.
    m_sslInitialized = true;
    if (!AllocateSslLocks()) {
        ShowMessageBox(kErrorCaption, kSslLocksFailed);
        return FALSE;
    }
    m_sslLocksMade = true;

    // 20. The whole life of the station.
    RunMainWindow();
    return FALSE;
}

// The TLS library is cleaned up while its locks still exist, because the locking callback works on
// them. Clearing each flag makes a second call harmless.
int CMainApp::ExitInstance()
{
    if (m_sslInitialized) {
        CleanUpSsl();
        m_sslInitialized = false;
    }
    if (m_sslLocksMade) {
        FreeSslLocks();
        m_sslLocksMade = false;
    }
    if (m_heartbeatStarted) {
        StopHeartbeat();
        m_heartbeatStarted = false;
    }
    if (m_socketsStarted) {
        StopSockets();
        m_socketsStarted = false;
    }
    if (m_comInitialized) {
        UninitializeCom();
        m_comInitialized = false;
    }
    // The lock is let go after the heartbeat has stopped, so a station started next does not meet
    // this one's heartbeat still running.
    if (m_instanceHeld) {
        CloseInstanceMutex();
        m_instanceHeld = false;
    }
    if (m_langLoaded) {
        FreeLanguageLibrary();
        m_langLoaded = false;
    }
    return 0;
}

bool CMainApp::EndRequested() const
{
    return g_EndRequested.load() != 0;
}

// A TRUE from the hook keeps the press from the main window altogether. Until the runMainWindow
// hook calls SetMainWnd, only the input hook is asked.
BOOL CMainApp::PreTranslateMessage(QObject* target, QEvent* event)
{
    if (m_hooks.filterInput && m_hooks.filterInput(target, event))
        return TRUE;
    if (m_pMainWnd != nullptr && m_pMainWnd->PreTranslateMessage(target, event))
        return TRUE;
    return FALSE;
}

BOOL CMainApp::ShowSplashFromCommandLine() const
{
    for (const std::string& argument : m_arguments) {
        // Drops empty arguments and a lone slash or dash, which name no switch.
        if (argument.size() < 2 || (argument[0] != '/' && argument[0] != '-'))
            continue;
        const char* name = argument.c_str() + 1;
        // The whole name has to match, in either case: "/embedding" turns the splash off,
        // "--Embedding" does not.
        if (strcasecmp(name, "Embedding") == 0 || strcasecmp(name, "Automation") == 0)
            return FALSE;
    }
    return TRUE;
}

// Folds three outcomes into two and leaves the third in m_instanceError. The text is cleared when
// another instance holds the lock and filled in on an error, because InitInstance decides by
// whether it is empty.
BOOL CMainApp::CreateInstanceMutex()
{
    m_instanceError.clear();
    switch (m_instance.TryAcquire(&m_instanceError)) {
    case EInstanceLock::Ours:
        return TRUE;
    case EInstanceLock::HeldByOther:
        m_instanceError.clear();
        return FALSE;
    case EInstanceLock::Error:
        if (m_instanceError.empty())
            m_instanceError = "the instance lock cannot be taken";
        return FALSE;
    }
    return FALSE;
}

void CMainApp::RestoreOtherInstance()
{
    // Whether or not the first instance has a window yet, this one ends.
    CSingleInstance::SendRestoreRequest(UM_TRAY_NOTIFY);
}

void CMainApp::InitGuiLayouts()
{
    // Calling an empty std::function throws, so hooks are tested first and a program may leave
    // some out.
    if (m_hooks.initGuiLayouts)
        m_hooks.initGuiLayouts();
}

BOOL CMainApp::LoadLanguageLibrary()
{
    return ::LoadLanguageLibrary(m_langPackPath);
}

BOOL CMainApp::InitializeCom()
{
    // There is no component model to start here.
    return TRUE;
}

BOOL CMainApp::ReadSystemVersion()
{
    utsname name;
    return uname(&name) == 0 ? TRUE : FALSE;
}

void CMainApp::EnableSplash(BOOL enable)
{
    if (m_hooks.enableSplash)
        m_hooks.enableSplash(enable);
}

BOOL CMainApp::StartSockets()
{
    return SocketsStartup();
}

BOOL CMainApp::StartHeartbeat()
{
    return StartWatchdogHeartbeat(m_heartbeatPort);
}

BOOL CMainApp::IsDpnhpastAvailable()
{
    // Without the :: the method would call itself without end; the same goes for the other
    // wrappers here that pass no argument.
    return ::IsDpnhpastAvailable();
}

BOOL CMainApp::IsScreenLargeEnough()
{
    return ::IsScreenLargeEnough();
}

void CMainApp::SetUpDialogs()
{
    // The palette belongs to QApplication; with a plain QCoreApplication, or none, the cast gives
    // null and the colours are left alone.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
        QPalette palette = QApplication::palette();
        palette.setColor(QPalette::Window, kDialogBackground);
        palette.setColor(QPalette::WindowText, kDialogText);
        QApplication::setPalette(palette);
    }
    // The profile key names where the application's own profile is kept.
    QCoreApplication::setOrganizationName(kProfileKey);
}

BOOL CMainApp::InitSettingsPaths()
{
    return ::InitSettingsPaths() != 0 ? TRUE : FALSE;
}

// Checks the folder and the INI file before it loads anything. FALSE means that StopStartup has
// already shown the reason, so the caller adds no box.
BOOL CMainApp::LoadSettings()
{
    // Settings that could never be saved, or that are there but cannot be read, stop the start:
    // running on defaults would replace the user's accounts and channels at the next save.
    if (const int error = SettingsFolderWriteError(); error != 0) {
        StopStartup(std::string("The working folder ") + g_SettingsFolder + " cannot be written (" +
                    std::strerror(error) + "): the station's settings could not be saved.");
        return FALSE;
    }
    if (const int error = GetProfileFileError(g_IniFilePath); error != 0) {
        StopStartup(UnreadableSettingsText(g_IniFilePath, error));
        return FALSE;
    }
    ReportBackgroundSettingsWrites();
    int error = 0;
    // Only a negative result stops the start, and only then is error used.
    if (LoadTmpSettings(&error) < 0) {
        StopStartup(UnreadableSettingsText(g_TmpFilePath, error));
        return FALSE;
    }
    LoadIniSettings();
    EnumMonitorList();
    if (m_hooks.spreadGuiLayoutButtons)
        m_hooks.spreadGuiLayoutButtons();
    return TRUE;
}

BOOL CMainApp::IsFirstStart()
{
    // A confirmed display mode is always written to the INI file, so a file without one means that
    // no mode has been confirmed yet.
    char overlay[8];
    char yuy2[8];
    IniReadString("setting", "bOverlay", "?", overlay, sizeof overlay, g_IniFilePath);
    IniReadString("setting", "bFccyuy2", "?", yuy2, sizeof yuy2, g_IniFilePath);
    // The default "?" comes back for a missing key. One key is enough to count as confirmed: with
    // bOverlay=0 and no bFccyuy2 the characters are 0 and ?, so this is not a first start.
    return overlay[0] == '?' && yuy2[0] == '?' ? TRUE : FALSE;
}

void CMainApp::DeleteVirtualStoreCopies()
{
    ::DeleteVirtualStoreCopies();
}

BOOL CMainApp::RunDisplayModeProbe()
{
    return ::RunDisplayModeProbe();
}

void CMainApp::ApplyOverlayRule()
{
    if (IsOverlayEnabled() && IsAmdProcessor())
        DisableOverlay();
}

BOOL CMainApp::IsLoginRequiredAtStart()
{
    return ::IsLoginRequiredAtStart() != 0 ? TRUE : FALSE;
}

BOOL CMainApp::RunStartLogin()
{
    return m_hooks.startLogin ? m_hooks.startLogin() : FALSE;
}

void CMainApp::InitSslLibrary()
{
    OPENSSL_init_ssl(0, nullptr);
    SSL_load_error_strings();
}

BOOL CMainApp::AllocateSslLocks()
{
    if (!CreateSslLocks(CRYPTO_num_locks()))
        return FALSE;
    // Installed only once the locks exist, since OpenSSL may call it from here on.
    CRYPTO_set_locking_callback(OpenSslLockingCallback);
    return TRUE;
}

// The filter lives as long as this call, and its QObject destructor takes it off the application
// again. Without a Qt application the hook still runs, just unfiltered.
void CMainApp::RunMainWindow()
{
    std::unique_ptr<CInputFilter> filter;
    if (QCoreApplication* app = QCoreApplication::instance()) {
        filter = std::make_unique<CInputFilter>(*this);
        app->installEventFilter(filter.get());
    }
    if (m_hooks.runMainWindow)
        m_hooks.runMainWindow(*this);
    // The hook has destroyed the window by now; clearing the pointer and the handle keeps other
    // code from reaching it.
    SetMainWnd(nullptr);
}

void CMainApp::CleanUpSsl()
{
    ERR_free_strings();
    // Frees the OpenSSL state of the calling thread only.
    OPENSSL_thread_stop();
    EVP_cleanup();
    CRYPTO_cleanup_all_ex_data();
}

void CMainApp::FreeSslLocks()
{
    DestroySslLocks();
}

void CMainApp::StopHeartbeat()
{
    StopWatchdogHeartbeat();
}

void CMainApp::StopSockets()
{
    SocketsCleanup();
}

void CMainApp::UninitializeCom()
{
}

void CMainApp::CloseInstanceMutex()
{
    m_instance.Release();
}

void CMainApp::FreeLanguageLibrary()
{
    UnloadLanguagePack();
}
