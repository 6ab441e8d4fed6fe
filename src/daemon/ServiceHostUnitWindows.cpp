#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "PlatformProcessUnit.h"
#include "ServiceHostUnit.h"
#include "ServiceManagerUnit.h"
#include "WindowsTextUnit.h"

namespace doorlock {
namespace {

// The name the Service Control Manager knows the service by, and what its list shows.
constexpr wchar_t ServiceName[] = L"doorlockd";
constexpr wchar_t ServiceDisplayName[] = L"VennoxNorva door-lock interface server";

// The key under which the Application event log finds the source "doorlockd": the texts of its
// entries are in this program's message table (DoorlockdEvents.mc).
constexpr wchar_t EventSourceKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\doorlockd";

// The identifiers of the entries, as the message table numbers them.
enum class TEventId : DWORD { Started = 1, Stopped = 2, StartFailed = 3, StopWarning = 4 };

// How long the start may take: the settings, the log, the store and the encoder library.
constexpr DWORD StartWaitHintMs = 30000;

// Beyond each step's own bound, for the time the system takes to run it.
constexpr DWORD WaitHintMarginMs = 5000;

// The service's own virtual account: an identity of its own that needs no password, with no
// rights beyond those given to it by name (the installer gives it the data directory), so that
// the network-facing reader and the lock maker's library do not run as the local system.
constexpr wchar_t ServiceAccount[] = L"NT SERVICE\\doorlockd";

// After a failure the manager starts the service again, as systemd's Restart=on-failure with
// RestartSec=5 does: twice after 5 s, then once a minute; a day without failures counts anew.
constexpr DWORD FailureCountResetSeconds = 24 * 60 * 60;
SC_ACTION RestartActions[] = {{SC_ACTION_RESTART, 5000},
                              {SC_ACTION_RESTART, 5000},
                              {SC_ACTION_RESTART, 60000}};

// Set by a stop from the service manager or the console, waited on by TStopSignals.
HANDLE StopRequested = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);

// The status handle while the process runs under the service manager, else none.
std::atomic<SERVICE_STATUS_HANDLE> StatusHandle{nullptr};
// The stop's progress: each step it begins counts on, as the manager expects of a stop.
DWORD StopCheckpoint = 0;
const TServeUntilStopped* ServiceBody = nullptr;
int ServiceExitCode = EXIT_SUCCESS;

// A pending state carries its checkpoint and how long until the next one at most.
void ReportStatus(DWORD state, DWORD exitCode = NO_ERROR, DWORD checkpoint = 0,
                  DWORD waitHintMs = 0) {
    const SERVICE_STATUS_HANDLE handle = StatusHandle.load();
    if (handle == nullptr) return;
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    // The pre-shutdown notice comes early enough for the stop's steps; the later shut-down
    // notice is taken too, should the pre-shutdown one not have come.
    status.dwControlsAccepted =
        state == SERVICE_RUNNING
            ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PRESHUTDOWN | SERVICE_ACCEPT_SHUTDOWN
            : 0;
    status.dwWin32ExitCode = exitCode == NO_ERROR ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = exitCode;
    status.dwCheckPoint = checkpoint;
    status.dwWaitHint = waitHintMs;
    ::SetServiceStatus(handle, &status);
}

// One entry in the Application event log under the service's source, also when the source is
// not registered (the event viewer then shows the text without its message table).
void WriteEvent(WORD type, TEventId id, const std::string& text) {
    const HANDLE source = ::RegisterEventSourceW(nullptr, ServiceName);
    if (source == nullptr) return;
    const std::wstring wide = Utf8ToWide(text);
    const wchar_t* strings[] = {wide.c_str()};
    ::ReportEventW(source, type, 0, static_cast<DWORD>(id), nullptr, 1, 0, strings, nullptr);
    ::DeregisterEventSource(source);
}

DWORD WINAPI ServiceControl(DWORD control, DWORD, void*, void*) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_PRESHUTDOWN:
        case SERVICE_CONTROL_SHUTDOWN:
            ::SetEvent(StopRequested);
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI ServiceMain(DWORD, LPWSTR*) {
    StatusHandle = ::RegisterServiceCtrlHandlerExW(ServiceName, ServiceControl, nullptr);
    if (StatusHandle.load() == nullptr) return;
    ReportStatus(SERVICE_START_PENDING, NO_ERROR, 1, StartWaitHintMs);
    const TStopSignals stopSignals;
    ServiceExitCode = (*ServiceBody)(stopSignals) ? EXIT_SUCCESS : EXIT_FAILURE;
    ReportStatus(SERVICE_STOPPED, static_cast<DWORD>(ServiceExitCode));
}

BOOL WINAPI ConsoleControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            ::SetEvent(StopRequested);
            return TRUE;
        default:
            return FALSE;
    }
}

// Closes a handle of the service manager's.
class TServiceHandle {
public:
    explicit TServiceHandle(SC_HANDLE handle) : Handle_(handle) {}
    ~TServiceHandle() {
        if (Handle_ != nullptr) ::CloseServiceHandle(Handle_);
    }
    TServiceHandle(const TServiceHandle&) = delete;
    TServiceHandle& operator=(const TServiceHandle&) = delete;
    SC_HANDLE Get() const { return Handle_; }

private:
    SC_HANDLE Handle_;
};

// Says what could not be done, with the system's text for the error code the failed call left,
// which the caller reads at once, before anything else can change it.
int Failed(const char* what, DWORD error) {
    std::cerr << what << ": " << WindowsErrorText(error) << std::endl;
    return EXIT_FAILURE;
}

// Asks for the restart after a failure: after a crash, and after an end with an error code.
// The registration stands without it; what is missing is said on standard error.
void SetFailureActions(SC_HANDLE service) {
    SERVICE_FAILURE_ACTIONSW actions{FailureCountResetSeconds, nullptr, nullptr,
                                     static_cast<DWORD>(std::size(RestartActions)),
                                     RestartActions};
    SERVICE_FAILURE_ACTIONS_FLAG alsoOnErrorCode{TRUE};
    const char* missing = nullptr;
    if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &actions))
        missing = "doorlockd will not be restarted after a failure";
    else if (!::ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG,
                                      &alsoOnErrorCode))
        missing = "doorlockd will be restarted after a crash, not after an end with an error code";
    if (missing == nullptr) return;
    // Read before the console is written to, which sets the error code anew.
    const std::string reason = WindowsErrorText(::GetLastError());
    std::cerr << missing << ": " << reason << std::endl;
}

// The registration of this very program, opened to bring it up to date (its account, how it
// starts), as installing a newer version over an older one needs; none, with the error of the
// registration that exists, when that runs another program or cannot be changed.
SC_HANDLE UpdatedRegistration(SC_HANDLE manager, const std::wstring& command) {
    const SC_HANDLE service = ::OpenServiceW(
        manager, ServiceName, SERVICE_QUERY_CONFIG | SERVICE_CHANGE_CONFIG | SERVICE_START);
    if (service == nullptr) return nullptr;
    DWORD size = 0;
    ::QueryServiceConfigW(service, nullptr, 0, &size);
    std::vector<unsigned char> buffer(std::max<DWORD>(size, sizeof(QUERY_SERVICE_CONFIGW)));
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    const bool thisProgram =
        ::QueryServiceConfigW(service, config, static_cast<DWORD>(buffer.size()), &size) &&
        ::lstrcmpiW(config->lpBinaryPathName, command.c_str()) == 0;
    if (!thisProgram ||
        !::ChangeServiceConfigW(service, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr,
                                L"Tcpip\0", ServiceAccount, L"", ServiceDisplayName)) {
        const DWORD error = thisProgram ? ::GetLastError() : ERROR_SERVICE_EXISTS;
        ::CloseServiceHandle(service);
        ::SetLastError(error);
        return nullptr;
    }
    return service;
}

// Lets the Application event log name the service's entries and find their texts here.
int RegisterEventSource(const std::wstring& program) {
    HKEY key = nullptr;
    LSTATUS error = ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, EventSourceKey, 0, nullptr, 0,
                                      KEY_SET_VALUE, nullptr, &key, nullptr);
    if (error == ERROR_SUCCESS) {
        const DWORD types = EVENTLOG_ERROR_TYPE | EVENTLOG_WARNING_TYPE | EVENTLOG_INFORMATION_TYPE;
        error = ::RegSetValueExW(key, L"EventMessageFile", 0, REG_EXPAND_SZ,
                                 reinterpret_cast<const BYTE*>(program.c_str()),
                                 static_cast<DWORD>((program.size() + 1) * sizeof(wchar_t)));
        if (error == ERROR_SUCCESS)
            error = ::RegSetValueExW(key, L"TypesSupported", 0, REG_DWORD,
                                     reinterpret_cast<const BYTE*>(&types), sizeof types);
        ::RegCloseKey(key);
    }
    if (error != ERROR_SUCCESS)
        return Failed("cannot register the event log source", static_cast<DWORD>(error));
    return EXIT_SUCCESS;
}

// Removes the source; one that is not there is no failure.
int RemoveEventSource() {
    const LSTATUS error = ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, EventSourceKey);
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND)
        return Failed("cannot remove the event log source", static_cast<DWORD>(error));
    return EXIT_SUCCESS;
}

// Registers the service to start with the system under its own account, running this
// executable from where it is, or brings this executable's registration up to date; then asks
// for its restart after a failure and registers its event log source.
int Install() {
    const TServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (manager.Get() == nullptr)
        return Failed("cannot open the service manager", ::GetLastError());
    wchar_t path[MAX_PATH + 1]{};
    const DWORD length = ::GetModuleFileNameW(nullptr, path, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH)
        return Failed("cannot find this program's path",
                      length == 0 ? ::GetLastError() : ERROR_FILENAME_EXCED_RANGE);
    const std::wstring command = L"\"" + std::wstring(path, length) + L"\"";
    SC_HANDLE created = ::CreateServiceW(
        manager.Get(), ServiceName, ServiceDisplayName, SERVICE_ALL_ACCESS,
        SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(),
        nullptr, nullptr, L"Tcpip\0", ServiceAccount, nullptr);
    const bool existed = created == nullptr && ::GetLastError() == ERROR_SERVICE_EXISTS;
    if (existed) created = UpdatedRegistration(manager.Get(), command);
    const TServiceHandle service(created);
    if (service.Get() == nullptr) return Failed("cannot register the service", ::GetLastError());
    SetFailureActions(service.Get());
    if (RegisterEventSource(std::wstring(path, length)) != EXIT_SUCCESS) return EXIT_FAILURE;
    std::cout << (existed ? "service doorlockd updated" : "service doorlockd registered")
              << std::endl;
    return EXIT_SUCCESS;
}

// Stops the service when it runs, and removes its registration.
int Uninstall() {
    const TServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (manager.Get() == nullptr)
        return Failed("cannot open the service manager", ::GetLastError());
    const TServiceHandle service(
        ::OpenServiceW(manager.Get(), ServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    if (service.Get() == nullptr) return Failed("cannot open the service", ::GetLastError());
    SERVICE_STATUS status{};
    if (::ControlService(service.Get(), SERVICE_CONTROL_STOP, &status)) {
        // The requests under way end first; the manager is asked until it says stopped.
        for (int waited = 0; status.dwCurrentState != SERVICE_STOPPED && waited < 60; ++waited) {
            ::Sleep(500);
            if (!::QueryServiceStatus(service.Get(), &status)) break;
        }
    }
    if (!::DeleteService(service.Get()))
        return Failed("cannot remove the service", ::GetLastError());
    if (RemoveEventSource() != EXIT_SUCCESS) return EXIT_FAILURE;
    std::cout << "service doorlockd removed" << std::endl;
    return EXIT_SUCCESS;
}

int RunUnderServiceManager(const TServeUntilStopped& serve) {
    ServiceBody = &serve;
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(ServiceName), ServiceMain},
                                    {nullptr, nullptr}};
    if (!::StartServiceCtrlDispatcherW(table)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
            std::cerr << "doorlockd runs as a Windows service. Usage: doorlockd.exe "
                         "install | uninstall | --console"
                      << std::endl;
            return EXIT_FAILURE;
        }
        return Failed("cannot reach the service manager", error);
    }
    return ServiceExitCode;
}

}  // namespace

TStopSignals::TStopSignals() { ::SetConsoleCtrlHandler(ConsoleControl, TRUE); }

TStopSignals::~TStopSignals() { ::SetConsoleCtrlHandler(ConsoleControl, FALSE); }

bool TStopSignals::WaitFor(std::chrono::milliseconds time) const {
    const auto wait = static_cast<DWORD>(std::min<std::chrono::milliseconds::rep>(
        time.count(), static_cast<std::chrono::milliseconds::rep>(INFINITE - 1)));
    return ::WaitForSingleObject(StopRequested, wait) == WAIT_OBJECT_0;
}

std::optional<std::chrono::milliseconds> TServiceManager::WatchdogInterval() {
    // The Service Control Manager watches the process, not a heartbeat.
    return std::nullopt;
}

void TServiceManager::Ready(const std::string& started) {
    ReportStatus(SERVICE_RUNNING);
    WriteEvent(EVENTLOG_INFORMATION_TYPE, TEventId::Started, started);
}

void TServiceManager::Alive() {}

void TServiceManager::Stopping(std::chrono::milliseconds step) {
    ReportStatus(SERVICE_STOP_PENDING, NO_ERROR, ++StopCheckpoint,
                 static_cast<DWORD>(step.count()) + WaitHintMarginMs);
}

void TServiceManager::Stopped(const std::string& stopped) {
    WriteEvent(EVENTLOG_INFORMATION_TYPE, TEventId::Stopped, stopped);
}

void TServiceManager::StartFailed(const std::string& why) {
    WriteEvent(EVENTLOG_ERROR_TYPE, TEventId::StartFailed, why);
}

void TServiceManager::StopWarning(const std::string& what) {
    WriteEvent(EVENTLOG_WARNING_TYPE, TEventId::StopWarning, what);
}

int RunServiceHost(int argc, char* argv[], const TServeUntilStopped& serve) {
    const std::vector<std::string> arguments = ProgramArguments(argc, argv);
    const std::string command = arguments.empty() ? "" : arguments[0];
    if (arguments.size() > 1 || !(command.empty() || command == "install" ||
                                  command == "uninstall" || command == "--console")) {
        std::cerr << "Usage: doorlockd.exe [install | uninstall | --console]" << std::endl;
        return EXIT_FAILURE;
    }
    if (command == "install") return Install();
    if (command == "uninstall") return Uninstall();
    if (command == "--console") {
        const TStopSignals stopSignals;
        return serve(stopSignals) ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    return RunUnderServiceManager(serve);
}

}  // namespace doorlock
