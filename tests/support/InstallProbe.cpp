// What tests/windows/installer_test.sh reads back from Windows after an install, through the
// system's own interfaces, and a service that does not stop:
//   install-probe access PATH        the access list of PATH, as SDDL ("D:P(...)...")
//   install-probe keeps-access DIR   "yes" when the system keeps an access list as it is set
//                                    (Windows does; wine keeps POSIX permissions instead)
//   install-probe service            the account, program and failure actions of doorlockd
//   install-probe                    under the service manager: runs as doorlockd, and
//                                    answers a stop with "stopping" that lasts until released
//                                    (a copy named doorlockd.exe stands in for a service that
//                                    hangs)
//   install-probe release            lets that service end its stop

#include <aclapi.h>
#include <sddl.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "WindowsTextUnit.h"

namespace {

using doorlock::WideToUtf8;
using doorlock::WindowsErrorText;

int Fail(const char* what) {
    std::fprintf(stderr, "install-probe: %s: %s\n", what,
                 WindowsErrorText(::GetLastError()).c_str());
    return 1;
}

std::wstring AccessList(const wchar_t* path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return {};
    LPWSTR text = nullptr;
    std::wstring list;
    if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
        list = text;
        ::LocalFree(text);
    }
    ::LocalFree(descriptor);
    return list;
}

int PrintAccess(const wchar_t* path) {
    const std::wstring list = AccessList(path);
    if (list.empty()) return Fail("cannot read the access list");
    std::printf("%s\n", WideToUtf8(list).c_str());
    return 0;
}

int KeepsAccess(const std::wstring& directory) {
    const std::wstring scratch = directory + L"\\keeps-access";
    const std::wstring wanted = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)";
    ::CreateDirectoryW(scratch.c_str(), nullptr);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(wanted.c_str(), SDDL_REVISION_1,
                                                                &descriptor, nullptr) ||
        !::GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted))
        return Fail("cannot make an access list");
    ::SetNamedSecurityInfoW(const_cast<wchar_t*>(scratch.c_str()), SE_FILE_OBJECT,
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, list, nullptr);
    ::LocalFree(descriptor);
    const bool kept = AccessList(scratch.c_str()) == wanted;
    ::RemoveDirectoryW(scratch.c_str());
    std::printf("%s\n", kept ? "yes" : "no");
    return 0;
}

int PrintService() {
    const SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    const SC_HANDLE service =
        manager ? ::OpenServiceW(manager, L"doorlockd", SERVICE_QUERY_CONFIG) : nullptr;
    if (service == nullptr) return Fail("cannot open the service doorlockd");
    std::vector<unsigned char> buffer(8192);
    DWORD size = 0;
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!::QueryServiceConfigW(service, config, static_cast<DWORD>(buffer.size()), &size))
        return Fail("cannot read the service's configuration");
    std::printf("account: %s\nprogram: %s\n", WideToUtf8(config->lpServiceStartName).c_str(),
                WideToUtf8(config->lpBinaryPathName).c_str());
    auto* actions = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(buffer.data());
    if (!::QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, buffer.data(),
                                static_cast<DWORD>(buffer.size()), &size)) {
        std::printf("failure actions: not kept by this service manager (%s)\n",
                    WindowsErrorText(::GetLastError()).c_str());
        return 0;
    }
    std::printf("failure actions: reset after %lu s", actions->dwResetPeriod);
    for (DWORD i = 0; i < actions->cActions; ++i)
        std::printf(", %s after %lu ms",
                    actions->lpsaActions[i].Type == SC_ACTION_RESTART ? "restart" : "other",
                    actions->lpsaActions[i].Delay);
    auto* flag = reinterpret_cast<SERVICE_FAILURE_ACTIONS_FLAG*>(buffer.data());
    const bool onErrorCode =
        ::QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS_FLAG, buffer.data(),
                               static_cast<DWORD>(buffer.size()), &size) &&
        flag->fFailureActionsOnNonCrashFailures;
    std::printf("; also on an error code: %s\n", onErrorCode ? "yes" : "no");
    return 0;
}

SERVICE_STATUS_HANDLE StuckStatus = nullptr;
constexpr wchar_t ReleaseEventName[] = L"doorlock-install-probe-release";

void Report(DWORD state) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    // Asks for one second, and never makes progress.
    status.dwWaitHint = state == SERVICE_STOP_PENDING ? 1000 : 0;
    ::SetServiceStatus(StuckStatus, &status);
}

DWORD WINAPI StuckControl(DWORD control, DWORD, void*, void*) {
    if (control == SERVICE_CONTROL_STOP) Report(SERVICE_STOP_PENDING);
    return NO_ERROR;
}

void WINAPI StuckMain(DWORD, LPWSTR*) {
    const HANDLE release = ::CreateEventW(nullptr, TRUE, FALSE, ReleaseEventName);
    StuckStatus = ::RegisterServiceCtrlHandlerExW(L"doorlockd", StuckControl, nullptr);
    Report(SERVICE_RUNNING);
    ::WaitForSingleObject(release, INFINITE);
    Report(SERVICE_STOPPED);
}

int Release() {
    const HANDLE release = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, ReleaseEventName);
    return release != nullptr && ::SetEvent(release) ? 0 : Fail("cannot release the service");
}

// 0 once the manager has ended it; 1 outside the service manager.
int RunStuckService() {
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(L"doorlockd"), StuckMain},
                                    {nullptr, nullptr}};
    return ::StartServiceCtrlDispatcherW(table) ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t* argv[]) {
    const std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"access" && argc == 3) return PrintAccess(argv[2]);
    if (command == L"keeps-access" && argc == 3) return KeepsAccess(argv[2]);
    if (command == L"service" && argc == 2) return PrintService();
    if (command == L"release" && argc == 2) return Release();
    if (argc == 1 && RunStuckService() == 0) return 0;
    std::fprintf(stderr,
                 "usage: install-probe access PATH | keeps-access DIR | service | release\n");
    return 2;
}
