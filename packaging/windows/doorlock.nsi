; The installer of the door-lock interface server for Windows: the service (doorlockd.exe), the
; tools, the card encoder library and the empty record database, in one directory under
; Program Files. Made by scripts/windows.sh with makensis:
;   makensis -DARCH=x86_64|i686 -DVERSION=1.0.0 -DFILES=<executable directory> -DOUTFILE=<exe>
;            [-DWINDOW_PROGRAM]
; Installing registers the service, which starts with the system; uninstalling stops and removes
; it and the programs, and keeps the records, the settings and the logs.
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
Page directory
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

Function RegisterService
    ExecWait '"$INSTDIR\doorlockd.exe" install' $0
    StrCmp $0 "0" +2
        Abort "The service could not be registered (doorlockd.exe install ended with $0)."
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
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${DISPLAY_NAME}"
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
    ${GetParameters} $R0
    ClearErrors
    ${GetOptions} $R0 "/MODE=" $R1
    ${If} ${Errors}
        StrCpy $R1 "service"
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
FunctionEnd

Section "Uninstall"
!ifdef WINDOW_PROGRAM
    Call un.RemoveWindowProgram
!endif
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
