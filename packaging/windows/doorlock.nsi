; The installer of the door-lock interface server for Windows: the service (doorlockd.exe), the
; tools, the card encoder library and the empty record database, in one directory under
; Program Files. Made by scripts/windows.sh with makensis:
;   makensis -DARCH=x86_64|i686 -DVERSION=1.0.0 -DFILES=<executable directory> -DOUTFILE=<exe>
;            [-DWINDOW_PROGRAM]
; Installing registers the service, which starts with the system under its own account
; NT SERVICE\doorlockd; uninstalling stops and removes it and the programs, and keeps the records,
; the settings and the logs.
;
; The programs stay where administrators alone may change them. What the programs write (the
; settings and their key, the logs, Client.mdb and the journal of waiting writes) lives in the
; data directory under ProgramData, which the desk users (BUILTIN\Users) and the service may
; change; DataDirectory.txt beside the programs names it for them. An older install's files
; beside the programs move there. Installing over an install stops its service (within the time
; the service asks for, and changing nothing when it does not stop), keeps every file of the
; data directory and the choice between the service and the window program, and starts the
; service again when it ran. An install into another folder than the one there is refused with
; EXIT_INSTALLED_ELSEWHERE before anything has changed.
;
; With WINDOW_PROGRAM the installer also carries the window program DravikV11M1Doorlock.exe,
; which listens on the same port as the service, so a computer runs one of the two. The
; components page offers the service (the default, what every install did before) or the window
; program for a front desk, with a Start-menu entry for all users and, as an option, a start at
; every user's log-on. Choosing one removes the other. Silent installs choose on the command line:
;   /S [/MODE=service]            the service
;   /S /MODE=desk [/AUTOSTART]    the window program, started at log-on with /AUTOSTART
; A command line the installer does not understand ends it with EXIT_BAD_COMMAND_LINE before
; anything has changed; its reason goes to standard error and, when not silent, a message box.

Unicode true
!if "${ARCH}" == "x86_64"
    Target amd64-unicode
    !define PROGRAM_FILES "$PROGRAMFILES64"
!else
    Target x86-unicode
    !define PROGRAM_FILES "$PROGRAMFILES32"
!endif

!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh

!define PRODUCT "DravikV11M1Doorlock"
!define DISPLAY_NAME "VennoxNorva door-lock interface server"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
; The system's own code for "The parameter is incorrect."
!define EXIT_BAD_COMMAND_LINE 87
; The system's own code for "Cannot create a file when that file already exists.", for an
; installation there is already (it fits the 8 bits a POSIX caller of wine sees).
!define EXIT_INSTALLED_ELSEWHERE 183
!define SERVICE_KEY "System\CurrentControlSet\Services\doorlockd"
; The service's virtual account NT SERVICE\doorlockd: S-1-5-80 and the SHA-1 of the service's
; name in capitals (UTF-16LE), as Windows makes it; an access list can name it before the
; service exists.
!define SERVICE_SID "S-1-5-80-2930514424-710967627-543574673-1417296756-1698436981"
; The data directory's access list, protected from what ProgramData passes on and passed on to
; every file in it: the local system and the administrators may do everything; the service and
; the desk users may read, write, make and remove files (0x1301bf, "modify"), not change the
; list. Nothing in it is ever run or loaded.
!define DATA_ACCESS "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;${SERVICE_SID})(A;OICI;0x1301bf;;;BU)"
; The data directory, once the shell context is all users' ($APPDATA is then ProgramData), and
; the file beside the programs that names it.
!define DATA_DIRECTORY "$APPDATA\${PRODUCT}"
!define DATA_DIRECTORY_FILE "DataDirectory.txt"
; How long beyond the wait the service asks for (its wait hint) a stop may go without progress,
; and how long it may take at most, in milliseconds.
!define STOP_GRACE_MS 5000
!define STOP_LIMIT_MS 120000

Name "${DISPLAY_NAME} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "${PROGRAM_FILES}\${PRODUCT}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!ifdef WINDOW_PROGRAM
    ; The start at log-on is a value of the machine's Run key rather than a shortcut in the
    ; common Startup folder: one value that the installer writes, and a switch to the service or
    ; the uninstaller removes, by its name alone, wherever the shell keeps its folders; it holds
    ; all the program needs, its full path (it reads its files beside itself, not from a
    ; working directory that a shortcut would add).
    !define LOGON_START_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
    ; $SMPROGRAMS is the all-users Start menu: .onInit and un.onInit set the shell context.
    !define START_MENU_ENTRY "$SMPROGRAMS\${DISPLAY_NAME}.lnk"
    !define WINDOW_PROGRAM_RUNNING \
        "The window program ${PRODUCT}.exe is running. Close it first (this needs the administrator password)."

    ComponentText "The service and the window program listen on the same port, so this computer runs one of them. The other one is removed." \
        "" "Run the door-lock interface as:"
    Page components
!endif
Page directory SkipDirectoryWhenInstalled
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

; Writes the text on the stack to standard error, where a silent install's caller reads why it
; stopped; a program started from a window has none, and then the text goes nowhere.
!macro STANDARD_ERROR_FUNCTION un
    Function ${un}WriteStandardError
        Exch $0
        Push $1
        System::Call 'kernel32::GetStdHandle(i -12) p .r1'
        ${If} $1 P<> 0
        ${AndIf} $1 P<> -1
            FileWrite $1 "$0$\r$\n"
        ${EndIf}
        Pop $1
        Pop $0
    FunctionEnd
!macroend
!insertmacro STANDARD_ERROR_FUNCTION ""

!ifdef WINDOW_PROGRAM
    !define COMMAND_LINE_USAGE \
        "Use /MODE=service for the service, or /MODE=desk for the window program and /AUTOSTART with it for its start at log-on."
!else
    !define COMMAND_LINE_USAGE \
        "Use /MODE=service or no /MODE: this installer has the service only, without the window program."
!endif

; Ends the installer when its command line asks for something it cannot do, before any change.
Function RefuseCommandLine
    Exch $0
    StrCpy $0 "$0 ${COMMAND_LINE_USAGE}"
    Push $0
    Call WriteStandardError
    MessageBox MB_OK|MB_ICONSTOP "$0" /SD IDOK
    SetErrorLevel ${EXIT_BAD_COMMAND_LINE}
    Quit
FunctionEnd
!macro REFUSE_COMMAND_LINE text
    Push "${text}"
    Call RefuseCommandLine
!macroend

; The folder of the install there is, from its uninstall entry or else from the service's
; program; empty when there is none.
Var installedDir
; The data directory the programs are told of.
Var dataDir
; 1 when the service ran before the install stopped it.
Var serviceWasRunning

Function FindInstalledDir
    ReadRegStr $installedDir HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $installedDir == ""
        ; Older installs name their uninstaller only.
        ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "UninstallString"
        ${If} $0 == ""
            ReadRegStr $0 HKLM "${SERVICE_KEY}" "ImagePath"
        ${EndIf}
        ${If} $0 != ""
            StrCpy $1 $0 1
            ${If} $1 == '"'
                StrCpy $0 $0 "" 1
                StrCpy $0 $0 -1
            ${EndIf}
            ${GetParent} $0 $installedDir
        ${EndIf}
    ${EndIf}
FunctionEnd

; An installation lives in one folder: an install into another one would leave the service
; running the first folder's program, so it is refused before anything changes. Without /D the
; installer goes to the folder there is.
Function RefuseSecondFolder
    Call FindInstalledDir
    ${If} $installedDir == ""
        Return
    ${EndIf}
    ${If} $INSTDIR == "${PROGRAM_FILES}\${PRODUCT}"
        StrCpy $INSTDIR $installedDir
    ${ElseIf} $INSTDIR != $installedDir
        StrCpy $0 "${DISPLAY_NAME} is installed in $installedDir. Install it there (without /D), or uninstall it first; nothing was changed."
        Push $0
        Call WriteStandardError
        MessageBox MB_OK|MB_ICONSTOP "$0" /SD IDOK
        SetErrorLevel ${EXIT_INSTALLED_ELSEWHERE}
        Quit
    ${EndIf}
FunctionEnd

Function SkipDirectoryWhenInstalled
    ${If} $installedDir != ""
        Abort
    ${EndIf}
FunctionEnd

; SERVICE_STATUS: type, state, accepted controls, exit code, service exit code, checkpoint,
; wait hint. Reads the state into $4, the checkpoint into $7 and the wait hint into $8.
!macro QUERY_SERVICE_STATUS
    System::Call 'advapi32::QueryServiceStatus(p r2, p r3) i .r0'
    System::Call '*$3(i, i .r4, i, i, i, i .r7, i .r8)'
!macroend

; Stops the service when it runs, waiting as long as it says it needs while it makes progress
; (its checkpoint), STOP_GRACE_MS more, and STOP_LIMIT_MS at most. A service that does not stop
; ends the installer before anything is replaced.
Function StopService
    StrCpy $serviceWasRunning 0
    ; SC_MANAGER_CONNECT; SERVICE_STOP | SERVICE_QUERY_STATUS
    System::Call 'advapi32::OpenSCManagerW(p 0, p 0, i 1) p .r1'
    System::Call 'advapi32::OpenServiceW(p r1, w "doorlockd", i 0x24) p .r2'
    ${If} $2 P<> 0
        System::Call '*(i, i, i, i, i, i, i) p .r3'
        !insertmacro QUERY_SERVICE_STATUS
        ; 1: SERVICE_STOPPED
        ${If} $4 <> 1
            StrCpy $serviceWasRunning 1
            DetailPrint "Stopping the service doorlockd"
            System::Call 'advapi32::ControlService(p r2, i 1, p r3) i .r0'
            StrCpy $5 0
            StrCpy $6 0
            StrCpy $9 -1
            ${Do}
                !insertmacro QUERY_SERVICE_STATUS
                ${If} $4 = 1
                ${OrIf} $0 = 0
                    ${Break}
                ${EndIf}
                ${If} $7 <> $9
                    StrCpy $9 $7
                    StrCpy $6 0
                ${EndIf}
                IntOp $0 $8 + ${STOP_GRACE_MS}
                ${If} $6 > $0
                ${OrIf} $5 > ${STOP_LIMIT_MS}
                    ${Break}
                ${EndIf}
                Sleep 250
                IntOp $5 $5 + 250
                IntOp $6 $6 + 250
            ${Loop}
        ${EndIf}
        System::Free $3
        System::Call 'advapi32::CloseServiceHandle(p r2)'
    ${EndIf}
    System::Call 'advapi32::CloseServiceHandle(p r1)'
    ${If} $serviceWasRunning == 1
    ${AndIf} $4 <> 1
        StrCpy $0 "The service doorlockd did not stop; nothing was changed. Stop it (net stop doorlockd) and run the installer again."
        Push $0
        Call WriteStandardError
        Abort $0
    ${EndIf}
FunctionEnd

Function RegisterService
    ExecWait '"$INSTDIR\doorlockd.exe" install' $0
    StrCmp $0 "0" +2
        Abort "The service could not be registered (doorlockd.exe install ended with $0)."
    ${If} $serviceWasRunning == 1
        DetailPrint "Starting the service doorlockd again"
        ExecWait 'net start doorlockd' $0
        ${If} $0 <> 0
            Push "The service doorlockd did not start again (net start ended with $0); its log in $dataDir says why."
            Call WriteStandardError
        ${EndIf}
    ${EndIf}
FunctionEnd

; The data directory with its access list, made or set again.
Function PrepareDataDirectory
    CreateDirectory "$dataDir"
    System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "${DATA_ACCESS}", i 1, *p .r1, p 0) i .r0'
    ${If} $0 = 0
        Abort "The access list of $dataDir could not be made."
    ${EndIf}
    System::Call 'advapi32::GetSecurityDescriptorDacl(p r1, *i .r2, *p .r3, *i .r4) i .r0'
    ; SE_FILE_OBJECT; DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION
    System::Call 'advapi32::SetNamedSecurityInfoW(w "$dataDir", i 1, i 0x80000004, p 0, p 0, p r3, p 0) i .r0'
    System::Call 'kernel32::LocalFree(p r1)'
    ${If} $0 <> 0
        Abort "The access list of $dataDir could not be set (error $0)."
    ${EndIf}
FunctionEnd

; Every file of the data directory takes the directory's access list, also one made for its
; owner alone by the other of the service and the window program, or moved in from beside the
; programs.
Function ResetDataAccess
    System::Call '*(i, i) p .r1'
    System::Call 'advapi32::InitializeAcl(p r1, i 8, i 2)'
    FindFirst $2 $3 "$dataDir\*"
    ${DoWhile} $3 != ""
        ${IfNot} ${FileExists} "$dataDir\$3\*"
            ; DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION: an empty list
            ; of its own, and the directory's.
            System::Call 'advapi32::SetNamedSecurityInfoW(w "$dataDir\$3", i 1, i 0x20000004, p 0, p 0, p r1, p 0) i .r0'
        ${EndIf}
        FindNext $2 $3
    ${Loop}
    FindClose $2
    System::Free $1
FunctionEnd

!macro MOVE_DATA_FILE name
    Push "${name}"
    Call MoveDataFile
!macroend

; Moves one file (its name on the stack) from beside the programs into the data directory; a
; file of that name there already is kept, and so is the one beside the programs.
Function MoveDataFile
    Exch $0
    ${If} ${FileExists} "$INSTDIR\$0"
        ${If} ${FileExists} "$dataDir\$0"
            DetailPrint "$INSTDIR\$0 stays: $dataDir has a file of that name"
        ${Else}
            ClearErrors
            Rename "$INSTDIR\$0" "$dataDir\$0"
            ${If} ${Errors}
                ; Another drive: a copy, and the original goes once the copy is there.
                ClearErrors
                CopyFiles /SILENT "$INSTDIR\$0" "$dataDir\$0"
                ${IfNot} ${Errors}
                    Delete "$INSTDIR\$0"
                ${EndIf}
            ${EndIf}
        ${EndIf}
    ${EndIf}
    Pop $0
FunctionEnd

; What an older install kept beside its programs: the settings and their key, the record
; database with SQLite's files of a write under way, the journal of waiting writes, the daily
; logs, and the encoder simulator's state with its lock and journal.
Function MoveOlderInstallFiles
    !insertmacro MOVE_DATA_FILE "Option.ini"
    !insertmacro MOVE_DATA_FILE "Option.key"
    !insertmacro MOVE_DATA_FILE "Client.mdb"
    !insertmacro MOVE_DATA_FILE "Client.mdb-journal"
    !insertmacro MOVE_DATA_FILE "Client.mdb-wal"
    !insertmacro MOVE_DATA_FILE "Client.mdb-shm"
    !insertmacro MOVE_DATA_FILE "PendingRecords.dat"
    !insertmacro MOVE_DATA_FILE "PendingRecords.lock"
    !insertmacro MOVE_DATA_FILE "SetAsideRecords.dat"
    !insertmacro MOVE_DATA_FILE "DamagedRecords.dat"
    !insertmacro MOVE_DATA_FILE "EncoderSim.state"
    !insertmacro MOVE_DATA_FILE "EncoderSim.state.lock"
    !insertmacro MOVE_DATA_FILE "EncoderSim.state.journal"
    FindFirst $1 $2 "$INSTDIR\*.LOG"
    ${DoWhile} $2 != ""
        !insertmacro MOVE_DATA_FILE "$2"
        FindNext $1 $2
    ${Loop}
    FindClose $1
FunctionEnd

; Tells the programs where the data directory is: UTF-16LE after its byte-order mark.
Function NameDataDirectory
    FileOpen $0 "$INSTDIR\${DATA_DIRECTORY_FILE}" w
    FileWriteUTF16LE /BOM $0 "$dataDir$\r$\n"
    FileClose $0
FunctionEnd

!ifdef WINDOW_PROGRAM
    !insertmacro STANDARD_ERROR_FUNCTION "un."

    ; Removes the window program, its Start-menu entry and its start at log-on. A running
    ; window program holds its file and closes only with the administrator password, so the
    ; operator is asked to close it; a silent run stops instead of leaving it on the port.
    !macro WINDOW_PROGRAM_REMOVAL un
        Function ${un}RemoveWindowProgram
            ${DoWhile} ${FileExists} "$INSTDIR\${PRODUCT}.exe"
                ClearErrors
                Delete "$INSTDIR\${PRODUCT}.exe"
                ${If} ${Errors}
                    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
                        "${WINDOW_PROGRAM_RUNNING}$\r$\nThen choose Retry." /SD IDCANCEL IDRETRY retry
                    Push "${WINDOW_PROGRAM_RUNNING} Nothing was changed."
                    Call ${un}WriteStandardError
                    Abort "${WINDOW_PROGRAM_RUNNING} Nothing was changed."
                    retry:
                ${EndIf}
            ${Loop}
            Delete "${START_MENU_ENTRY}"
            DeleteRegValue HKLM "${LOGON_START_KEY}" "${PRODUCT}"
        FunctionEnd
    !macroend
    !insertmacro WINDOW_PROGRAM_REMOVAL ""
    !insertmacro WINDOW_PROGRAM_REMOVAL "un."
!endif

Section "-Programs"
!ifdef WINDOW_PROGRAM
    ; First, so that a window program left running stops the installer before anything changed;
    ; the front-desk choice lays it in again below.
    Call RemoveWindowProgram
!endif
    ; The service lets go of its programs and files before anything is replaced or moved; its
    ; registration stays, and the service section brings it up to date.
    Call StopService
    Call PrepareDataDirectory
    Call MoveOlderInstallFiles
    SetOutPath "$INSTDIR"
    File "${FILES}\doorlockd.exe"
    File "${FILES}\doorlock-client.exe"
    File "${FILES}\doorlock-records.exe"
    File "${FILES}\encoder-sim.exe"
    File "${FILES}\libDriver_M1-0.dll"
    File "${FILES}\Client.empty.mdb"
    Call NameDataDirectory
    ; The delivered empty database lies in the data directory too, where the programs lay it in
    ; when Client.mdb is missing there; it holds no records, so each install brings it anew.
    CopyFiles /SILENT "$INSTDIR\Client.empty.mdb" "$dataDir\Client.empty.mdb"
    ; The records a hotel has are never replaced by the empty database.
    ${IfNot} ${FileExists} "$dataDir\Client.mdb"
        CopyFiles /SILENT "$INSTDIR\Client.empty.mdb" "$dataDir\Client.mdb"
    ${EndIf}
    Call ResetDataAccess
    WriteUninstaller "$INSTDIR\uninstall.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${DISPLAY_NAME}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

!ifdef WINDOW_PROGRAM
    Section "Service, starts with the system" SEC_SERVICE
        Call RegisterService
    SectionEnd

    SectionGroup /e "Window program for a front desk" SEC_DESK_GROUP
        Section /o "Program and Start-menu entry" SEC_DESK
            ; Stopped already; the window program takes its port.
            ExecWait '"$INSTDIR\doorlockd.exe" uninstall'
            SetOutPath "$INSTDIR"
            File "${FILES}\${PRODUCT}.exe"
            CreateShortCut "${START_MENU_ENTRY}" "$INSTDIR\${PRODUCT}.exe"
        SectionEnd
        Section /o "Start at log-on for every user" SEC_LOGON_START
            WriteRegStr HKLM "${LOGON_START_KEY}" "${PRODUCT}" '"$INSTDIR\${PRODUCT}.exe"'
        SectionEnd
    SectionGroupEnd

    ; 1 while the window program is the choice on the components page.
    Var deskChosen

    Function ChooseService
        !insertmacro SelectSection ${SEC_SERVICE}
        !insertmacro UnselectSection ${SEC_DESK}
        !insertmacro UnselectSection ${SEC_LOGON_START}
        StrCpy $deskChosen 0
    FunctionEnd

    Function ChooseDesk
        !insertmacro UnselectSection ${SEC_SERVICE}
        !insertmacro SelectSection ${SEC_DESK}
        StrCpy $deskChosen 1
    FunctionEnd

    ; The page's boxes act as one choice: ticking one side or clearing the other switches, and
    ; the start at log-on brings the window program with it.
    Function .onSelChange
        ${If} $deskChosen == 1
            ${If} ${SectionIsSelected} ${SEC_SERVICE}
            ${OrIfNot} ${SectionIsSelected} ${SEC_DESK}
                Call ChooseService
            ${EndIf}
        ${ElseIf} ${SectionIsSelected} ${SEC_DESK}
        ${OrIf} ${SectionIsSelected} ${SEC_LOGON_START}
        ${OrIfNot} ${SectionIsSelected} ${SEC_SERVICE}
            Call ChooseDesk
        ${EndIf}
    FunctionEnd
!else
    Section "-Service"
        Call RegisterService
    SectionEnd
!endif

; The choice made on the command line: /MODE=service|desk and /AUTOSTART, which the window
; program needs; no /MODE is the service.
Function .onInit
    SetShellVarContext all
    StrCpy $dataDir "${DATA_DIRECTORY}"
    Call RefuseSecondFolder
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/MODE=" $R1
    ${If} ${Errors}
        ; Installing over an install keeps its choice.
        StrCpy $R1 "service"
!ifdef WINDOW_PROGRAM
        ${If} ${FileExists} "$INSTDIR\${PRODUCT}.exe"
            StrCpy $R1 "desk"
            ReadRegStr $0 HKLM "${LOGON_START_KEY}" "${PRODUCT}"
            ${If} $0 != ""
                StrCpy $R0 "$R0 /AUTOSTART"
            ${EndIf}
        ${EndIf}
!endif
    ${EndIf}
    ClearErrors
    ${GetOptions} $R0 "/AUTOSTART" $R2
    ${If} ${Errors}
        StrCpy $R2 0
    ${ElseIf} $R2 == ""
        StrCpy $R2 1
    ${Else}
        !insertmacro REFUSE_COMMAND_LINE "/AUTOSTART takes no value (it was given as /AUTOSTART$R2)."
    ${EndIf}
    ${If} $R1 == "service"
        ${If} $R2 == 1
            !insertmacro REFUSE_COMMAND_LINE "/AUTOSTART goes with /MODE=desk only."
        ${EndIf}
!ifdef WINDOW_PROGRAM
    ${ElseIf} $R1 == "desk"
        Call ChooseDesk
        ${If} $R2 == 1
            !insertmacro SelectSection ${SEC_LOGON_START}
        ${EndIf}
!endif
    ${Else}
        !insertmacro REFUSE_COMMAND_LINE "/MODE=$R1 is not a choice of this installer."
    ${EndIf}
FunctionEnd

Function un.onInit
    SetShellVarContext all
    StrCpy $dataDir "${DATA_DIRECTORY}"
FunctionEnd

Section "Uninstall"
!ifdef WINDOW_PROGRAM
    Call un.RemoveWindowProgram
!endif
    ExecWait '"$INSTDIR\doorlockd.exe" uninstall'
    Delete "$INSTDIR\${DATA_DIRECTORY_FILE}"
    Delete "$INSTDIR\doorlockd.exe"
    Delete "$INSTDIR\doorlock-client.exe"
    Delete "$INSTDIR\doorlock-records.exe"
    Delete "$INSTDIR\encoder-sim.exe"
    Delete "$INSTDIR\libDriver_M1-0.dll"
    Delete "$INSTDIR\Client.empty.mdb"
    Delete "$dataDir\Client.empty.mdb"
    Delete "$INSTDIR\uninstall.exe"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    ; The data directory stays with Client.mdb, Option.ini, its key, the journal and the logs;
    ; the programs' directory goes only when empty.
    RMDir "$INSTDIR"
SectionEnd
