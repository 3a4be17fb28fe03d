; The Windows installer, made by scripts/package.sh with Debian's makensis from the folder the portable .zip holds:
;   makensis -DVERSION=1.0.0 -DSTAGING=DIR -DFILES=files.nsh -DICON=zelkor.ico -DOUTFILE=setup.exe installer.nsi
; FILES lists the folder's files twice, as !macro INSTALL_FILES and !macro UNINSTALL_FILES, so that the uninstaller
; removes what was installed and nothing else a user put beside it.
; Per-user (no administrator needed) or per-machine: chosen on a page, or by /CurrentUser or /AllUsers with /S.
; A 64-bit installer, as the programs are: it runs where they run, and under wine64 alone.
Target amd64-unicode
!define NAME "ZELKOR Polyglot Book Creator"
!define KEY "ZELKOR-Book-Creator"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${KEY}"

!define MULTIUSER_EXECUTIONLEVEL Highest
!define MULTIUSER_MUI
!define MULTIUSER_INSTALLMODE_COMMANDLINE
!define MULTIUSER_INSTALLMODE_INSTDIR "${NAME}"
!define MULTIUSER_USE_PROGRAMFILES64
!include MultiUser.nsh
!include MUI2.nsh
!include FileFunc.nsh

Name "${NAME}"
OutFile "${OUTFILE}"
SetCompressor /SOLID lzma
ManifestDPIAware true
VIProductVersion "${VERSION}.0"
VIAddVersionKey ProductName "${NAME}"
VIAddVersionKey ProductVersion "${VERSION}"
VIAddVersionKey FileVersion "${VERSION}"
VIAddVersionKey FileDescription "${NAME} setup"
VIAddVersionKey LegalCopyright "ZELKOR"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!insertmacro MULTIUSER_PAGE_INSTALLMODE
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE English

!include "${FILES}"

Function .onInit
    !insertmacro MULTIUSER_INIT
FunctionEnd

Function un.onInit
    !insertmacro MULTIUSER_UNINIT
FunctionEnd

Section "Install"
    SetOutPath "$INSTDIR"
    !insertmacro INSTALL_FILES
    File "/oname=$INSTDIR\${KEY}.ico" "${ICON}"
    WriteUninstaller "$INSTDIR\Uninstall.exe"

    ; The window, where the package has it, on the Start menu.
    !ifdef WINDOW
        SetOutPath "$INSTDIR"
        CreateShortcut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\${WINDOW}" "" "$INSTDIR\${KEY}.ico" 0
    !endif

    ; Listed among the system's programs, removed by the same mode it was installed in.
    WriteRegStr SHCTX "${UNINSTALL_KEY}" DisplayName "${NAME}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" DisplayVersion "${VERSION}"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" Publisher "ZELKOR"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" DisplayIcon "$INSTDIR\${KEY}.ico"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" InstallLocation "$INSTDIR"
    WriteRegStr SHCTX "${UNINSTALL_KEY}" UninstallString '"$INSTDIR\Uninstall.exe" /$MultiUser.InstallMode'
    WriteRegStr SHCTX "${UNINSTALL_KEY}" QuietUninstallString '"$INSTDIR\Uninstall.exe" /$MultiUser.InstallMode /S'
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" NoModify 1
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" NoRepair 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD SHCTX "${UNINSTALL_KEY}" EstimatedSize $0
SectionEnd

Section "Uninstall"
    !ifdef WINDOW
        Delete "$SMPROGRAMS\${NAME}.lnk"
    !endif
    !insertmacro UNINSTALL_FILES
    Delete "$INSTDIR\${KEY}.ico"
    Delete "$INSTDIR\Uninstall.exe"
    ; Only when empty: a file the user left there stays, and so does its folder.
    RMDir "$INSTDIR"
    DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd
