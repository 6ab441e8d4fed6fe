; The installer of the door-lock interface server for Windows: the service (doorlockd.exe), the
; tools, the card encoder library and the empty record database, in one directory under
; Program Files. Made by scripts/windows.sh with makensis:
;   makensis -DARCH=x86_64|i686 -DVERSION=1.0.0 -DFILES=<executable directory> -DOUTFILE=<exe>
; Installing registers the service, which starts with the system; uninstalling stops and removes
; it and the programs, and keeps the records, the settings and the logs.

Unicode true
!if "${ARCH}" == "x86_64"
    Target amd64-unicode
    !define PROGRAM_FILES "$PROGRAMFILES64"
!else
    Target x86-unicode
    !define PROGRAM_FILES "$PROGRAMFILES32"
!endif

!define PRODUCT "DravikV11M1Doorlock"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"

Name "VennoxNorva door-lock interface server ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "${PROGRAM_FILES}\${PRODUCT}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Install"
    SetOutPath "$INSTDIR"
    ; An older copy's service is stopped and removed before its programs are replaced.
    IfFileExists "$INSTDIR\doorlockd.exe" 0 +2
        ExecWait '"$INSTDIR\doorlockd.exe" uninstall'
    File "${FILES}\doorlockd.exe"
    File "${FILES}\doorlock-client.exe"
    File "${FILES}\doorlock-records.exe"
    File "${FILES}\encoder-sim.exe"
    File "${FILES}\libDriver_M1-0.dll"
    File "${FILES}\Client.empty.mdb"
    ; The records a hotel has are never replaced by the empty database.
    IfFileExists "$INSTDIR\Client.mdb" +2 0
        CopyFiles /SILENT "$INSTDIR\Client.empty.mdb" "$INSTDIR\Client.mdb"
    WriteUninstaller "$INSTDIR\uninstall.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "VennoxNorva door-lock interface server"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
    ExecWait '"$INSTDIR\doorlockd.exe" install' $0
    StrCmp $0 "0" +2
        Abort "The service could not be registered (doorlockd.exe install ended with $0)."
SectionEnd

Section "Uninstall"
    ExecWait '"$INSTDIR\doorlockd.exe" uninstall'
    Delete "$INSTDIR\doorlockd.exe"
    Delete "$INSTDIR\doorlock-client.exe"
    Delete "$INSTDIR\doorlock-records.exe"
    Delete "$INSTDIR\encoder-sim.exe"
    Delete "$INSTDIR\libDriver_M1-0.dll"
    Delete "$INSTDIR\Client.empty.mdb"
    Delete "$INSTDIR\uninstall.exe"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    ; Client.mdb, Option.ini, its key and the logs stay; the directory goes only when empty.
    RMDir "$INSTDIR"
SectionEnd
