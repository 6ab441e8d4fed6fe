// Files for their owner alone get an access list of their own on Windows: the account that made
// them and the administrators, and nothing passed on from the directory. The access list read
// back is what the system keeps of it: Windows keeps the list as given; wine keeps POSIX
// permissions and adds the local system account, which may use every file anyway. Nobody else
// may be let in.

#include <windows.h>

#include <aclapi.h>
#include <gtest/gtest.h>

#include <sddl.h>

#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "PlatformFileUnit.h"
#include "TempDirectory.h"
#include "WindowsTextUnit.h"

namespace doorlock::testing {
namespace {

struct TLocalFree {
    void operator()(void* memory) const { ::LocalFree(memory); }
};

// The running account's SID, as the process token names it.
std::vector<unsigned char> CurrentUserSid() {
    HANDLE token = nullptr;
    EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    std::vector<unsigned char> buffer(SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER));
    DWORD size = 0;
    EXPECT_TRUE(::GetTokenInformation(token, TokenUser, buffer.data(),
                                      static_cast<DWORD>(buffer.size()), &size));
    ::CloseHandle(token);
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const auto* bytes = static_cast<unsigned char*>(sid);
    return {bytes, bytes + ::GetLengthSid(sid)};
}

std::vector<unsigned char> WellKnownSid(WELL_KNOWN_SID_TYPE type) {
    std::vector<unsigned char> sid(SECURITY_MAX_SID_SIZE);
    DWORD size = static_cast<DWORD>(sid.size());
    EXPECT_TRUE(::CreateWellKnownSid(type, nullptr, sid.data(), &size));
    sid.resize(size);
    return sid;
}

std::string SidText(std::vector<unsigned char> sid) {
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(sid.data(), &text)) return "?";
    const std::string result = WideToUtf8(text);
    ::LocalFree(text);
    return result;
}

struct TAccessList {
    std::vector<std::pair<std::vector<unsigned char>, ACCESS_MASK>> Allowed;
};

TAccessList AccessListOf(const std::string& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const DWORD result = ::GetNamedSecurityInfoW(Utf8ToWide(path).c_str(), SE_FILE_OBJECT,
                                                 DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                                 &dacl, nullptr, &descriptor);
    EXPECT_EQ(result, static_cast<DWORD>(ERROR_SUCCESS)) << path;
    const std::unique_ptr<void, TLocalFree> owned(descriptor);
    TAccessList list;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace)) continue;
        const auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        const auto* sid = reinterpret_cast<unsigned char*>(&allowed->SidStart);
        list.Allowed.emplace_back(
            std::vector<unsigned char>(sid, sid + ::GetLengthSid(const_cast<unsigned char*>(sid))),
            allowed->Mask);
    }
    return list;
}

TEST(OwnerOnlyAccessTest, AFileForItsOwnerLetsInTheAdministratorsAlone) {
    const TTempDirectory dir;
    const std::string key = dir.File("Option.key");
    {
        TSystemFile file(key, TSystemFile::TOpenFor::WritingNew, TNewFileAccess::Owner);
        ASSERT_TRUE(file.IsOpen()) << file.FailureText();
    }
    ReplaceWholeFile(dir.File("state"), "x", TNewFileAccess::Owner);
    for (const std::string& path : {key, dir.File("state")}) {
        SCOPED_TRACE(path);
        bool ownerHasAll = false;
        for (const auto& [sid, mask] : AccessListOf(path).Allowed) {
            if (sid == CurrentUserSid()) {
                ownerHasAll = mask == FILE_ALL_ACCESS;
            } else {
                EXPECT_TRUE(sid == WellKnownSid(WinBuiltinAdministratorsSid) ||
                            sid == WellKnownSid(WinLocalSystemSid))
                    << "let in: " << SidText(sid);
            }
        }
        EXPECT_TRUE(ownerHasAll);
    }
}

// As the installer sets the data directory's list: protected, passed on to every file.
TEST(OwnerOnlyAccessTest, AFileForItsOwnerInASharedDirectoryTakesTheDirectorysList) {
    const TTempDirectory dir;
    PSECURITY_DESCRIPTOR wanted = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)", SDDL_REVISION_1, &wanted,
        nullptr));
    const std::unique_ptr<void, TLocalFree> ownedWanted(wanted);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL list = nullptr;
    ASSERT_TRUE(::GetSecurityDescriptorDacl(wanted, &present, &list, &defaulted));
    std::wstring directory = Utf8ToWide(dir.Path().string());
    ASSERT_EQ(::SetNamedSecurityInfoW(directory.data(), SE_FILE_OBJECT,
                                      DACL_SECURITY_INFORMATION |
                                          PROTECTED_DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, list, nullptr),
              static_cast<DWORD>(ERROR_SUCCESS));
    const std::vector<std::pair<std::vector<unsigned char>, ACCESS_MASK>> directorys = {
        {WellKnownSid(WinLocalSystemSid), FILE_ALL_ACCESS},
        {WellKnownSid(WinBuiltinAdministratorsSid), FILE_ALL_ACCESS},
        {WellKnownSid(WinBuiltinUsersSid), 0x1301bf}};
    if (AccessListOf(dir.Path().string()).Allowed != directorys) {
        GTEST_SKIP() << "this system keeps no access list as it is set (wine keeps POSIX "
                        "permissions)";
    }
    const std::string key = dir.File("Option.key");
    {
        TSystemFile file(key, TSystemFile::TOpenFor::WritingNew, TNewFileAccess::Owner);
        ASSERT_TRUE(file.IsOpen()) << file.FailureText();
    }
    EXPECT_EQ(AccessListOf(key).Allowed, directorys);
}

TEST(OwnerOnlyAccessTest, AFileForOwnerAndGroupTakesWhatTheDirectoryGives) {
    const TTempDirectory dir;
    const std::string log = dir.File("20240501.LOG");
    {
        TSystemFile file(log, TSystemFile::TOpenFor::Appending, TNewFileAccess::OwnerAndGroup);
        ASSERT_TRUE(file.IsOpen()) << file.FailureText();
    }
    const std::string plain = dir.File("plain");
    std::fclose(std::fopen(plain.c_str(), "w"));
    EXPECT_EQ(AccessListOf(log).Allowed, AccessListOf(plain).Allowed);
}

}  // namespace
}  // namespace doorlock::testing
