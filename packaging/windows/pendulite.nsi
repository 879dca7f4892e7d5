; The per-user Windows installer of Pendulite: no administrator rights, the agent in the user's
; local programs folder, a Start-menu entry and an uninstaller of its own.
;
;   makensis -DVERSION=0.2.6 -DEXE=/absolute/path/pendulite.exe -DOUTFILE=pendulite-0.2.6-setup.exe pendulite.nsi
;   (-DICON=/absolute/path/pendulite.ico gives the installer and uninstaller the agent's icon)
;
; Switches:
;   /S                        no pages (the usual NSIS switch)
;   /UPDATE /PID=<agent pid>  the agent's own update: silent; the running executable is renamed aside
;                             (Windows allows that), the new one written beside it, the agent whose
;                             process id is given is waited for, and the new version started
; Uninstaller: /S as above; /DELETEDATA also removes the user's data, logs and stored sign-in, which
; are otherwise kept (the interactive uninstaller asks with a check box).

!ifndef VERSION
  !error "VERSION is required: makensis -DVERSION=x.y.z"
!endif
!ifndef EXE
  !error "EXE is required: the path of pendulite.exe"
!endif
!ifndef OUTFILE
  !define OUTFILE "pendulite-${VERSION}-setup.exe"
!endif

!define ID "com.brightmaplelabs.pendulite"
!define NAME "Pendulite"
!define PUBLISHER "Bright Maple Labs"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${ID}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define APPROVED_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
; The name of the agent's own login-start entry in the Run key.
!define RUN_VALUE "Pendulite"
!define SYNCHRONIZE 0x00100000
; How long an update waits for the agent it replaces to end (it ends right after starting this).
!define AGENT_EXIT_WAIT_MS 120000

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma
Name "${NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${NAME} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${NAME}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${NAME} installer"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"

Var UpdateMode
Var AgentPid
Var DeleteData

!ifdef ICON
  !define MUI_ICON "${ICON}"
  !define MUI_UNICON "${ICON}"
!endif
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\pendulite.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${NAME}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

Function .onInit
  SetShellVarContext current
  StrCpy $UpdateMode 0
  StrCpy $AgentPid 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/UPDATE" $1
  ${IfNot} ${Errors}
    StrCpy $UpdateMode 1
    SetSilent silent
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/PID=" $1
  ${IfNot} ${Errors}
    ; Digits only: anything else is no process of ours.
    IntOp $AgentPid $1 + 0
  ${EndIf}
FunctionEnd

; Waits, within a bound, for the agent that started this update to end.
Function WaitForAgent
  ${If} $AgentPid <> 0
    System::Call 'kernel32::OpenProcess(i ${SYNCHRONIZE}, i 0, i $AgentPid) p .r0'
    ${If} $0 P<> 0
      System::Call 'kernel32::WaitForSingleObject(p r0, i ${AGENT_EXIT_WAIT_MS}) i .r1'
      System::Call 'kernel32::CloseHandle(p r0)'
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "Pendulite" SecMain
  SectionIn RO
  SetOutPath "$INSTDIR"
  ; Executables an earlier update renamed aside, once their processes have ended.
  Delete "$INSTDIR\pendulite.exe.old-*"
  ; A running agent's executable cannot be overwritten, but it can be renamed; the new one is
  ; written beside it, and a failure puts the old one back.
  StrCpy $2 ""
  ${If} ${FileExists} "$INSTDIR\pendulite.exe"
    System::Call 'kernel32::GetTickCount() i .r3'
    StrCpy $2 "$INSTDIR\pendulite.exe.old-$3"
    ClearErrors
    Rename "$INSTDIR\pendulite.exe" "$2"
    ${If} ${Errors}
      DetailPrint "Cannot move the running ${NAME} aside."
      SetErrorLevel 2
      Abort
    ${EndIf}
  ${EndIf}
  ClearErrors
  SetOverwrite on
  File "/oname=pendulite.exe" "${EXE}"
  ${If} ${Errors}
    ${If} $2 != ""
      Rename "$2" "$INSTDIR\pendulite.exe"
    ${EndIf}
    DetailPrint "Cannot write $INSTDIR\pendulite.exe."
    SetErrorLevel 2
    Abort
  ${EndIf}
!ifdef ICONS
  ; The window's icon and the tray's images for a running timer and paused capture, beside the agent.
  File "/oname=pendulite.ico" "${ICONS}/pendulite.ico"
  File "/oname=pendulite-running.ico" "${ICONS}/pendulite-running.ico"
  File "/oname=pendulite-paused.ico" "${ICONS}/pendulite-paused.ico"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\pendulite.exe" "" "$INSTDIR\pendulite.exe" 0 SW_SHOWNORMAL "" "${NAME} time tracking"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\pendulite.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $3
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ${If} $UpdateMode = 1
    Call WaitForAgent
    ; The old executable is free once its process has ended.
    ${If} $2 != ""
      Delete "$2"
    ${EndIf}
    Exec '"$INSTDIR\pendulite.exe"'
  ${EndIf}
SectionEnd


Section "un.${NAME}" SecUnMain
  SectionIn RO
  ; A running agent keeps its executable; it is asked to be quit first.
  retry:
  ClearErrors
  Delete "$INSTDIR\pendulite.exe"
  ${If} ${FileExists} "$INSTDIR\pendulite.exe"
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${NAME} is running. Choose Quit in its tray menu, then Retry." /SD IDCANCEL IDRETRY retry
    SetErrorLevel 2
    Abort "${NAME} is running."
  ${EndIf}
  Delete "$INSTDIR\pendulite.exe.old-*"
  Delete "$INSTDIR\pendulite.ico"
  Delete "$INSTDIR\pendulite-running.ico"
  Delete "$INSTDIR\pendulite-paused.ico"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${NAME}.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The agent's login start: nothing is left to start at the next login.
  DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
  DeleteRegValue HKCU "${APPROVED_KEY}" "${RUN_VALUE}"
SectionEnd

Section /o "un.Also delete my data (captured activity, settings, sign-in)" SecUnData
  StrCpy $DeleteData 1
SectionEnd

Section "-un.Data"
  ${If} $DeleteData = 1
    RMDir /r "$APPDATA\${ID}"
    RMDir /r "$LOCALAPPDATA\${ID}"
    ; The key of the token file and the tokens themselves, in the Credential Manager.
    System::Call 'advapi32::CredDeleteW(w "oauth-key.${ID}", i 1, i 0) i .r0'
    System::Call 'advapi32::CredDeleteW(w "oauth.${ID}", i 1, i 0) i .r0'
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext current
  StrCpy $DeleteData 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/DELETEDATA" $1
  ${IfNot} ${Errors}
    StrCpy $DeleteData 1
    ; The check box says the same on the page, for whoever sees it.
    SectionSetFlags ${SecUnData} ${SF_SELECTED}
  ${EndIf}
FunctionEnd
