; The Windows installer: per user (no administrator), a Start-menu entry for
; the window, an entry in "Apps & features" with the version and a link to
; the README, the command line's folder on the user's PATH when asked (off by
; default; /ADDTOPATH on the command line), and an uninstaller that removes
; everything the installer put there.
; makensis -DVERSION=1.1.0 -DSTAGE=folder -DOUTFILE=setup.exe -DSIZE_KB=n installer.nsi
; STAGE holds zarvo-update.exe, zarvo-update-gui.exe, README.txt, LICENSE.txt,
; THIRD-PARTY.txt and zarvo-update.ico.

; The 64-bit programs get a 64-bit installer (a 32-bit one would need the
; 32-bit layer of Windows, which a 64-bit-only Wine does not have).
Target amd64-unicode
Unicode true
SetCompressor /SOLID lzma
RequestExecutionLevel user

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"
!include "StrFunc.nsh"
!include "WinMessages.nsh"
${StrRep}
${UnStrRep}

!define PRODUCT "Zarvo Update"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\zarvo-update"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
; Per-user programs live in the user's local application data.
InstallDir "$LOCALAPPDATA\Programs\zarvo-update"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "zarvo-update"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (c) The zarvo-update developers. MIT licence."

!define MUI_ICON "${STAGE}/zarvo-update.ico"
!define MUI_UNICON "${STAGE}/zarvo-update.ico"
!insertmacro MUI_PAGE_LICENSE "${STAGE}/LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\zarvo-update-gui.exe"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

Section "Zarvo Update" SecPrograms
  SectionIn RO
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${STAGE}/zarvo-update.exe"
  File "${STAGE}/zarvo-update-gui.exe"
  File "${STAGE}/README.txt"
  File "${STAGE}/LICENSE.txt"
  File "${STAGE}/THIRD-PARTY.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\zarvo-update-gui.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "The zarvo-update developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\zarvo-update-gui.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "HelpLink" "$INSTDIR\README.txt"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Readme" "$INSTDIR\README.txt"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

; The user's PATH, HKCU\Environment\Path, gets the installed folder at its
; end; the uninstaller takes it out again. A PATH too long for the
; installer's strings is left as it is (with a line in the details) rather
; than cut short.
Section /o "Add the command line to PATH" SecPath
  ReadRegStr $0 HKCU "Environment" "Path"
  StrLen $1 $0
  IntOp $2 ${NSIS_MAX_STRLEN} - 300
  ${If} $1 > $2
    DetailPrint "PATH is too long to change here: add $INSTDIR to it by hand."
    Return
  ${EndIf}
  ${StrRep} $1 ";$0;" ";$INSTDIR;" ""
  ${If} $1 != ";$0;"
    Return
  ${EndIf}
  ${If} $0 == ""
    StrCpy $0 "$INSTDIR"
  ${Else}
    StrCpy $1 $0 1 -1
    ${If} $1 == ";"
      StrCpy $0 "$0$INSTDIR"
    ${Else}
      StrCpy $0 "$0;$INSTDIR"
    ${EndIf}
  ${EndIf}
  WriteRegExpandStr HKCU "Environment" "Path" $0
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecPrograms} "The window, the command line and their texts."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecPath} "Lets you type zarvo-update in any new Command Prompt or PowerShell window."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Function .onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/ADDTOPATH" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecPath}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\zarvo-update.exe"
  Delete "$INSTDIR\zarvo-update-gui.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\THIRD-PARTY.txt"
  Delete "$INSTDIR\uninstall.exe"
  ; Only when empty: files the user put there stay.
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ; The folder leaves the user's PATH, wherever it stands there.
  ReadRegStr $0 HKCU "Environment" "Path"
  StrLen $1 $0
  IntOp $2 ${NSIS_MAX_STRLEN} - 300
  ${If} $1 > $2
    DetailPrint "PATH is too long to change here: take $INSTDIR out of it by hand."
    Return
  ${EndIf}
  ${UnStrRep} $1 ";$0;" ";$INSTDIR;" ";"
  ${If} $1 != ";$0;"
    StrCpy $1 $1 "" 1
    StrCpy $1 $1 -1
    ${If} $1 == ""
      DeleteRegValue HKCU "Environment" "Path"
    ${Else}
      WriteRegExpandStr HKCU "Environment" "Path" $1
    ${EndIf}
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
  ${EndIf}
SectionEnd

; The uninstaller runs from a copy of itself in %TEMP% (~nsuA.tmp), which
; Windows would remove only at the next restart. A hidden command prompt
; removes that folder once the copy has ended: it tries again and again for
; a few seconds (while the copy runs, its file cannot be deleted; Wine's cmd
; stumbles over "if ... else", so the tries do not stop early), and only ever
; a folder of that name in %TEMP%, never the installed one.
Function un.RemoveOwnCopy
  StrCpy $0 $EXEDIR "" -9
  StrCpy $1 $0 4
  StrCpy $2 $0 "" -4
  ${If} $1 == "~nsu"
  ${AndIf} $2 == ".tmp"
  ${AndIf} $EXEDIR == "$TEMP\$0"
    ; Out of the folder, this program and the command prompt alike.
    SetOutPath "$TEMP"
    ExecShell "open" "$SYSDIR\cmd.exe" '/d /c for /l %i in (1,1,20000) do @rd /s /q $0' SW_HIDE
  ${EndIf}
FunctionEnd

Function un.onGUIEnd
  Call un.RemoveOwnCopy
FunctionEnd

Function un.onUninstSuccess
  ${If} ${Silent}
    Call un.RemoveOwnCopy
  ${EndIf}
FunctionEnd
