; The launcher's installer, for one user and without elevation. It puts one version folder into the
; launcher root (the launcher writes later versions beside it and deletes the old ones itself), the
; desktop shortcut, the velklauncher:// scheme and an uninstall entry. Built by
; scripts/package-windows, which passes the defines checked below.

!macro VelkRequire name
  !ifndef ${name}
    !error "${name} is not defined: build the installer with scripts/package-windows"
  !endif
!macroend
!insertmacro VelkRequire VELK_VERSION
!insertmacro VelkRequire VELK_BUILD_NUMBER
!insertmacro VelkRequire VELK_PRODUCT_NAME
!insertmacro VelkRequire VELK_COMPANY_NAME
!insertmacro VelkRequire VELK_SOURCE
!insertmacro VelkRequire VELK_ICON
!insertmacro VelkRequire VELK_OUT_FILE

Unicode true
; The launcher is a 64-bit program; a 64-bit installer also sees the registry the launcher sees.
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh

!define EXE "velk_launcher.exe"
!define SHORTCUT "$DESKTOP\velk_launcher.lnk"
; The launcher registers the scheme itself at every start (src/platform/win32/url_scheme_win32.cpp);
; the installer writes the same values so links work before the first start.
!define SCHEME_KEY "Software\Classes\velklauncher"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\velk_launcher"

; scripts/package-windows --sign passes the command that signs a program in place: the uninstaller
; is signed when it is made, before it is packed into the installer, so the one written at install
; time carries the signature too.
!ifdef VELK_SIGN_SCRIPT
  !uninstfinalize '"${VELK_SIGN_SCRIPT}" "%1"' = 0
!endif

Name "${VELK_PRODUCT_NAME}"
OutFile "${VELK_OUT_FILE}"
InstallDir "C:\VELK\velk_launcher"
; Installing again, for example a newer version, goes into the root chosen the first time.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${VELK_PRODUCT_NAME} ${VELK_VERSION}"

!define MUI_ICON "${VELK_ICON}"
!define MUI_UNICON "${VELK_ICON}"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Korean"

LangString LauncherRunning ${LANG_ENGLISH} \
  "${VELK_PRODUCT_NAME} is running. Exit it (also from the tray) and uninstall again."
LangString LauncherRunning ${LANG_KOREAN} \
  "${VELK_PRODUCT_NAME}이(가) 실행 중입니다. 트레이에서도 종료한 뒤 다시 제거해 주세요."

VIProductVersion "${VELK_VERSION}.${VELK_BUILD_NUMBER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${VELK_PRODUCT_NAME}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${VELK_COMPANY_NAME}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${VELK_PRODUCT_NAME} Setup"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VELK_VERSION}+${VELK_BUILD_NUMBER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VELK_VERSION}+${VELK_BUILD_NUMBER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "LegalCopyright" "${VELK_COMPANY_NAME}"

Section
  SetOutPath "$INSTDIR\${VELK_VERSION}"
  File /r "${VELK_SOURCE}/*"

  SetOutPath "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; Started from its version folder.
  SetOutPath "$INSTDIR\${VELK_VERSION}"
  CreateShortCut "${SHORTCUT}" "$INSTDIR\${VELK_VERSION}\${EXE}"

  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:${VELK_PRODUCT_NAME}"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\${VELK_VERSION}\${EXE}" "%1"'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${VELK_PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VELK_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${VELK_COMPANY_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  ; The uninstaller carries the launcher's icon and, unlike a version folder, outlives the
  ; launcher's updates.
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\uninstall.exe,0"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; The uninstaller removes what the launcher and this installer put into the root, and nothing a
; player put there: a launcher root may be any folder the player chose.

Var Entry
Var IsVersion
Var Path
Var Inside
Var Target

; Sets $IsVersion to 1 when $Entry is three dot-separated decimal numbers: the name of a launcher
; version folder.
Function un.CheckVersionName
  StrCpy $IsVersion 0
  StrCpy $0 0 ; position
  StrCpy $1 1 ; numbers started
  StrCpy $2 0 ; digits in the current number
  ${Do}
    StrCpy $3 $Entry 1 $0
    ${If} $3 == ""
      ${If} $1 = 3
      ${AndIf} $2 > 0
        StrCpy $IsVersion 1
      ${EndIf}
      Return
    ${EndIf}
    IntOp $0 $0 + 1
    ${If} $3 == "."
      ${If} $2 = 0
        Return
      ${EndIf}
      IntOp $1 $1 + 1
      StrCpy $2 0
    ${Else}
      ; Only a decimal digit reads back as itself.
      IntOp $4 $3 + 0
      ${If} $4 != $3
        Return
      ${EndIf}
      IntOp $2 $2 + 1
    ${EndIf}
  ${Loop}
FunctionEnd

; Sets $Inside to 1 when $Path, a path or a command line that starts with one (quoted or not),
; lies below the root. Either slash counts: the launcher registers the path Qt gives it, with /.
Function un.CheckInsideRoot
  StrCpy $Inside 0
  StrCpy $0 ""
  StrCpy $1 0
  ${Do}
    StrCpy $2 $Path 1 $1
    ${IfThen} $2 == "" ${|} ${ExitDo} ${|}
    ${IfThen} $2 == "/" ${|} StrCpy $2 "\" ${|}
    StrCpy $0 "$0$2"
    IntOp $1 $1 + 1
  ${Loop}
  StrCpy $2 $0 1
  ${IfThen} $2 == '"' ${|} StrCpy $0 $0 "" 1 ${|}
  StrLen $1 "$INSTDIR\"
  StrCpy $2 $0 $1
  ; StrCmp, and so ==, ignores case, as Windows paths do.
  ${IfThen} $2 == "$INSTDIR\" ${|} StrCpy $Inside 1 ${|}
FunctionEnd

; Sets $Target to the path the desktop shortcut starts, or "" when it cannot be read.
Function un.ReadShortcutTarget
  StrCpy $Target ""
  StrCpy $4 "${SHORTCUT}"
  ; CLSID_ShellLink, IID_IShellLinkW; the installer's thread has COM started.
  System::Call "ole32::CoCreateInstance(g '{00021401-0000-0000-C000-000000000046}', p 0, i 1, \
                g '{000214F9-0000-0000-C000-000000000046}', *p .r0) i .r3"
  ${If} $3 = 0
    ; IPersistFile: Load is its method 5; IShellLinkW::GetPath is method 3.
    System::Call "$0->0(g '{0000010b-0000-0000-C000-000000000046}', *p .r1) i .r3"
    ${If} $3 = 0
      System::Call "$1->5(w r4, i 0) i .r3"
      ${If} $3 = 0
        System::Call "$0->3(w .r2, i ${NSIS_MAX_STRLEN}, p 0, i 0) i .r3"
        ${IfThen} $3 = 0 ${|} StrCpy $Target $2 ${|}
      ${EndIf}
      System::Call "$1->2()"
    ${EndIf}
    System::Call "$0->2()"
  ${EndIf}
FunctionEnd

Section "Uninstall"
  ; Every version folder, not only the installed one: the launcher may have updated itself since.
  ; They are gathered first and removed only when none of their launchers is running: Windows
  ; refuses to open a running program for writing.
  StrCpy $R2 0 ; version folders on the stack
  FindFirst $R0 $Entry "$INSTDIR\*"
  ${DoWhile} $Entry != ""
    ${If} ${FileExists} "$INSTDIR\$Entry\${EXE}"
      Call un.CheckVersionName
      ${If} $IsVersion = 1
        ClearErrors
        FileOpen $R1 "$INSTDIR\$Entry\${EXE}" a
        ${If} ${Errors}
          FindClose $R0
          MessageBox MB_OK|MB_ICONSTOP "$(LauncherRunning)" /SD IDOK
          SetErrorLevel 3
          Abort
        ${EndIf}
        FileClose $R1
        Push $Entry
        IntOp $R2 $R2 + 1
      ${EndIf}
    ${EndIf}
    FindNext $R0 $Entry
  ${Loop}
  FindClose $R0
  ${While} $R2 > 0
    Pop $Entry
    RMDir /r "$INSTDIR\$Entry"
    IntOp $R2 $R2 - 1
  ${EndWhile}
  Delete "$INSTDIR\launcher_patch.txt"

  ; The shortcut, the scheme and the uninstall entry are shared by every launcher root of this
  ; user: they go only while they belong to this one.
  Call un.ReadShortcutTarget
  StrCpy $Path $Target
  Call un.CheckInsideRoot
  ${If} $Inside = 1
    Delete "${SHORTCUT}"
  ${EndIf}

  ReadRegStr $Path HKCU "${SCHEME_KEY}\shell\open\command" ""
  Call un.CheckInsideRoot
  ${If} $Inside = 1
    DeleteRegKey HKCU "${SCHEME_KEY}"
  ${EndIf}

  ReadRegStr $R0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $R0 == $INSTDIR
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ${EndIf}

  Delete "$INSTDIR\uninstall.exe"
  ; Only when nothing of the player's is left in it.
  RMDir "$INSTDIR"
SectionEnd
