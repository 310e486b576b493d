; The driver's installer. Built on Linux by tools/dist/make-dist.sh with Debian's
; makensis; the defines come from there:
;   VERSION   file version, four numbers (from CMake)
;   STAGE     folder holding what is installed (the 32-bit driver in STAGE\x86)
;   OUTFILE   the installer to write
;   WITH_X64  defined when STAGE\x64 holds the 64-bit driver
Unicode true
!include LogicLib.nsh
!include x64.nsh

!define PRODUCT "Parsec NC-5000"
!define DLL "ACParsecNC5000.dll"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvexParsecNC5000"
; Exit code of a run that succeeded but left the driver to be replaced at the next start.
!define EXIT_RESTART_NEEDED 3010
!define EXIT_FAILED 2

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Orvex\${PRODUCT}"
; Registration writes the machine's class keys.
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show
VIProductVersion "${VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT} equipment driver"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} equipment driver setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "CompanyName" "Orvex"
VIAddVersionKey /LANG=0 "LegalCopyright" "Orvex"

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var RestartNeeded

Function .onInit
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    MessageBox MB_ICONSTOP "Установка требует прав администратора.$\r$\nAdministrator rights are required." /SD IDOK
    SetErrorLevel 740  ; ERROR_ELEVATION_REQUIRED
    Quit
  ${EndIf}
!ifdef WITH_X64
  ${IfNot} ${RunningX64}
    ; The 64-bit driver is of no use here; the 32-bit one is installed alone.
    DetailPrint "32-bit Windows: the 64-bit driver is left out"
  ${EndIf}
!endif
FunctionEnd

; A driver DLL into its folder. A host that has the old one loaded keeps it locked: the
; new one is then put beside it and takes its place at the next start.
!macro PutDriver SOURCE FOLDER
  SetOutPath "${FOLDER}"
  ClearErrors
  Delete "${FOLDER}\${DLL}"
  ${If} ${Errors}
    File "/oname=${FOLDER}\${DLL}.new" "${SOURCE}"
    Rename /REBOOTOK "${FOLDER}\${DLL}.new" "${FOLDER}\${DLL}"
    StrCpy $RestartNeeded 1
    DetailPrint "${FOLDER}\${DLL} is in use: it is replaced at the next restart"
  ${Else}
    File "/oname=${FOLDER}\${DLL}" "${SOURCE}"
  ${EndIf}
!macroend

; Everything this installer put down, in reverse; what the site keeps (event buffers,
; logs) is never among it.
!macro RemoveInstalled
  Delete /REBOOTOK "$INSTDIR\x86\${DLL}"
  Delete "$INSTDIR\x86\${DLL}.new"
  RMDir "$INSTDIR\x86"
!ifdef WITH_X64
  Delete /REBOOTOK "$INSTDIR\x64\${DLL}"
  Delete "$INSTDIR\x64\${DLL}.new"
  RMDir "$INSTDIR\x64"
!endif
  Delete "$INSTDIR\parsec-host.exe"
  Delete "$INSTDIR\parsec-line.exe"
  Delete "$INSTDIR\evbuf.exe"
  Delete "$INSTDIR\readme.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  RMDir "$INSTDIR\.."
!macroend

; regsvr32 of the 32-bit view ($SYSDIR is SysWOW64's for this 32-bit program).
!macro Register32 FLAGS RESULT
  ExecWait '"$SYSDIR\regsvr32.exe" ${FLAGS} "$INSTDIR\x86\${DLL}"' ${RESULT}
!macroend

; regsvr32 of the 64-bit view: the system's own 64-bit one, with file-system redirection
; off for this call only.
!macro Register64 FLAGS RESULT
  ${DisableX64FSRedirection}
  ExecWait '"$WINDIR\System32\regsvr32.exe" ${FLAGS} "$INSTDIR\x64\${DLL}"' ${RESULT}
  ${EnableX64FSRedirection}
!macroend

Function RollBack
  DetailPrint "Registration failed: rolling back"
  !insertmacro Register32 "/u /s" $1
!ifdef WITH_X64
  ${If} ${RunningX64}
    !insertmacro Register64 "/u /s" $1
  ${EndIf}
!endif
  !insertmacro RemoveInstalled
  MessageBox MB_ICONSTOP "Не удалось зарегистрировать драйвер ($0). Установка отменена, ничего не изменено.$\r$\nThe driver could not be registered ($0). Nothing was installed." /SD IDOK
  SetErrorLevel ${EXIT_FAILED}
  Abort
FunctionEnd

Section "Driver"
  StrCpy $RestartNeeded 0
  SetOutPath "$INSTDIR"
  File "${STAGE}\parsec-host.exe"
  File "${STAGE}\parsec-line.exe"
  File "${STAGE}\evbuf.exe"
  File "${STAGE}\readme.txt"
  !insertmacro PutDriver "${STAGE}\x86\${DLL}" "$INSTDIR\x86"
!ifdef WITH_X64
  ${If} ${RunningX64}
    !insertmacro PutDriver "${STAGE}\x64\${DLL}" "$INSTDIR\x64"
  ${EndIf}
!endif

  !insertmacro Register32 "/s" $0
  ${If} $0 != 0
    Call RollBack
  ${EndIf}
!ifdef WITH_X64
  ${If} ${RunningX64}
    !insertmacro Register64 "/s" $0
    ${If} $0 != 0
      Call RollBack
    ${EndIf}
  ${EndIf}
!endif

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} equipment driver"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Orvex"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1

  ${If} $RestartNeeded == 1
    SetRebootFlag true
    MessageBox MB_ICONINFORMATION "Драйвер используется запущенной программой: новая версия заменит его после перезагрузки.$\r$\nThe driver is in use by a running program: the new version replaces it at the next restart." /SD IDOK
    SetErrorLevel ${EXIT_RESTART_NEEDED}
  ${EndIf}
SectionEnd

Function un.onInit
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    MessageBox MB_ICONSTOP "Удаление требует прав администратора.$\r$\nAdministrator rights are required." /SD IDOK
    SetErrorLevel 740
    Quit
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ExecWait '"$SYSDIR\regsvr32.exe" /u /s "$INSTDIR\x86\${DLL}"' $0
!ifdef WITH_X64
  ${If} ${RunningX64}
    ${DisableX64FSRedirection}
    ExecWait '"$WINDIR\System32\regsvr32.exe" /u /s "$INSTDIR\x64\${DLL}"' $0
    ${EnableX64FSRedirection}
  ${EndIf}
!endif
  !insertmacro RemoveInstalled
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  IfRebootFlag 0 +2
    SetErrorLevel ${EXIT_RESTART_NEEDED}
SectionEnd
