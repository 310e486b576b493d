; The driver's installer. Built on Linux by tools/dist/make-dist.sh with Debian's
; makensis; the defines come from there:
;   VERSION   file version, four numbers (from CMake)
;   STAGE     folder holding what is installed (the 32-bit driver in STAGE\x86)
;   OUTFILE   the installer to write
;   WITH_X64  defined when STAGE\x64 holds the 64-bit driver
Unicode true
!include LogicLib.nsh
!include x64.nsh
!include FileFunc.nsh

!define PRODUCT "Parsec NC-5000"
!define DLL "ACParsecNC5000.dll"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\OrvexParsecNC5000"
; Exit code of a run that succeeded but left the driver to be replaced at the next start.
!define EXIT_RESTART_NEEDED 3010
!define EXIT_FAILED 2
; The install folder's access list: administrators and SYSTEM may do anything, users read
; and run; protected, so nothing more generous is inherited from the folder above (a new
; folder at a drive's root would let every user replace the driver).
!define PROTECTED_ACL "D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)"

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
; 1 when the install folder holds an earlier install of ours: an upgrade.
Var Upgrade
; 1 when the folder above the install folder was made by this product's installer: only
; then is it removed with it.
Var ParentCreated
; The earlier version's files, kept while an upgrade runs.
Var Backup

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
; logs) is never among it, nor a folder above that was there before.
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
  ${If} $ParentCreated == 1
    RMDir "$INSTDIR\.."
  ${EndIf}
!macroend

; The files of an install, one macro call each (folder below the install folder, name).
!macro ForEachInstalled MACRO
  !insertmacro ${MACRO} "" "parsec-host.exe"
  !insertmacro ${MACRO} "" "parsec-line.exe"
  !insertmacro ${MACRO} "" "evbuf.exe"
  !insertmacro ${MACRO} "" "readme.txt"
  !insertmacro ${MACRO} "" "uninstall.exe"
  !insertmacro ${MACRO} "\x86" "${DLL}"
  !insertmacro ${MACRO} "\x64" "${DLL}"
!macroend

!macro BackUpFile SUBFOLDER NAME
  ${If} ${FileExists} "$INSTDIR${SUBFOLDER}\${NAME}"
    CreateDirectory "$Backup${SUBFOLDER}"
    CopyFiles /SILENT "$INSTDIR${SUBFOLDER}\${NAME}" "$Backup${SUBFOLDER}"
  ${EndIf}
!macroend

!macro RestoreFile SUBFOLDER NAME
  ${If} ${FileExists} "$Backup${SUBFOLDER}\${NAME}"
    ; A driver a host still has loaded was never replaced: its copy stays as it is.
    Delete "$INSTDIR${SUBFOLDER}\${NAME}"
    CopyFiles /SILENT "$Backup${SUBFOLDER}\${NAME}" "$INSTDIR${SUBFOLDER}"
  ${Else}
    Delete "$INSTDIR${SUBFOLDER}\${NAME}"
  ${EndIf}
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

; The install folder must be new, empty, or an earlier install of ours: files of
; someone else's there would be overwritten (readme.txt) or deleted at uninstall, and
; whoever may write there could replace the driver. Sets Upgrade and ParentCreated.
Function CheckFolder
  StrCpy $Upgrade 0
  StrCpy $ParentCreated 0
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $0 != ""
  ${AndIf} $0 == $INSTDIR
  ${AndIf} ${FileExists} "$INSTDIR\uninstall.exe"
    StrCpy $Upgrade 1
    ReadRegDWORD $ParentCreated HKLM "${UNINSTALL_KEY}" "ParentCreated"
    Return
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\*.*"
    FindFirst $1 $2 "$INSTDIR\*.*"
    ${DoWhile} $2 != ""
      ; Our own folders, left empty by an uninstall (a driver a host had loaded goes at
      ; the next start), are no one else's files.
      StrCpy $3 1
      ${If} $2 == "x86"
      ${OrIf} $2 == "x64"
        ${DirState} "$INSTDIR\$2" $3
      ${EndIf}
      ${If} $2 != "."
      ${AndIf} $2 != ".."
      ${AndIf} $3 != 0
        FindClose $1
        MessageBox MB_ICONSTOP "В папке $INSTDIR уже есть файлы, и это не прежняя установка драйвера. Установка отменена, ничего не изменено; выберите новую или пустую папку.$\r$\nThe folder $INSTDIR holds files that are not an earlier install of the driver. Nothing was installed; choose a new or empty folder." /SD IDOK
        SetErrorLevel ${EXIT_FAILED}
        Abort
      ${EndIf}
      FindNext $1 $2
    ${Loop}
    FindClose $1
  ${Else}
    ${GetParent} "$INSTDIR" $0
    ${IfNot} ${FileExists} "$0\*.*"
      StrCpy $ParentCreated 1
    ${EndIf}
  ${EndIf}
FunctionEnd

; Gives the install folder its own access list (PROTECTED_ACL), replacing what it had
; and what it would inherit; what is put in it inherits that.
Function ProtectFolder
  CreateDirectory "$INSTDIR"
  System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "${PROTECTED_ACL}", i 1, *p .r1, p 0) i .r0'
  ${If} $0 == 0
    StrCpy $0 "SDDL"
    Goto failed
  ${EndIf}
  System::Call 'advapi32::GetSecurityDescriptorDacl(p r1, *i .r2, *p .r3, *i .r4) i .r0'
  ; SE_FILE_OBJECT; DACL_SECURITY_INFORMATION with PROTECTED_DACL_SECURITY_INFORMATION.
  System::Call 'advapi32::SetNamedSecurityInfoW(w "$INSTDIR", i 1, i 0x80000004, p 0, p 0, p r3, p 0) i .r0'
  System::Call 'kernel32::LocalFree(p r1)'
  ${If} $0 == 0
    Return
  ${EndIf}
failed:
  ${If} $Upgrade != 1
    RMDir "$INSTDIR"
    ${If} $ParentCreated == 1
      RMDir "$INSTDIR\.."
    ${EndIf}
  ${EndIf}
  MessageBox MB_ICONSTOP "Не удалось закрыть папку $INSTDIR от изменения пользователями ($0). Установка отменена, ничего не изменено.$\r$\nThe folder $INSTDIR could not be closed to changes by users ($0). Nothing was installed." /SD IDOK
  SetErrorLevel ${EXIT_FAILED}
  Abort
FunctionEnd

; Before an upgrade writes anything: the earlier version's files, to put back if the new
; one cannot be registered.
Function BackUpPrevious
  InitPluginsDir
  StrCpy $Backup "$PLUGINSDIR\previous"
  CreateDirectory "$Backup"
  !insertmacro ForEachInstalled BackUpFile
FunctionEnd

; The earlier version as it was: its files, and its registration in each view. Its
; uninstall entry was never touched.
Function RestorePrevious
  !insertmacro ForEachInstalled RestoreFile
  Delete "$INSTDIR\x86\${DLL}.new"
  ${If} ${FileExists} "$INSTDIR\x86\${DLL}"
    !insertmacro Register32 "/s" $1
  ${EndIf}
!ifdef WITH_X64
  Delete "$INSTDIR\x64\${DLL}.new"
  ${If} ${RunningX64}
  ${AndIf} ${FileExists} "$INSTDIR\x64\${DLL}"
    !insertmacro Register64 "/s" $1
  ${EndIf}
!endif
FunctionEnd

Function RollBack
  DetailPrint "Registration failed: rolling back"
  !insertmacro Register32 "/u /s" $1
!ifdef WITH_X64
  ${If} ${RunningX64}
    !insertmacro Register64 "/u /s" $1
  ${EndIf}
!endif
  ${If} $Upgrade == 1
    Call RestorePrevious
    MessageBox MB_ICONSTOP "Не удалось зарегистрировать новую версию драйвера ($0). Установка отменена, прежняя версия восстановлена и работает как раньше.$\r$\nThe new driver could not be registered ($0). The previous version was put back and works as before." /SD IDOK
  ${Else}
    !insertmacro RemoveInstalled
    MessageBox MB_ICONSTOP "Не удалось зарегистрировать драйвер ($0). Установка отменена, ничего не изменено.$\r$\nThe driver could not be registered ($0). Nothing was installed." /SD IDOK
  ${EndIf}
  SetErrorLevel ${EXIT_FAILED}
  Abort
FunctionEnd

Section "Driver"
  StrCpy $RestartNeeded 0
  Call CheckFolder
  Call ProtectFolder
  ${If} $Upgrade == 1
    Call BackUpPrevious
  ${EndIf}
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
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "ParentCreated" $ParentCreated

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
  ReadRegDWORD $ParentCreated HKLM "${UNINSTALL_KEY}" "ParentCreated"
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
