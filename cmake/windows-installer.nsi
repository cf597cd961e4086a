; The Windows installer of one build, made by cmake/scripts/make-windows-installer.cmake
; from the files of that build's zip archive (unpacked into FILES):
;   VERSION  the version            ARCH  win32 or win64
;   FILES    the archive's folder   OUTFILE  the installer to write
; The VST 2.x plug-in goes into a folder the user picks (VSTPlugins below
; Program Files by default), the VST 3 bundle and the CLAP plug-in (64-bit
; only) into the common folders hosts look in, the texts and the
; uninstaller into Program Files\Tarnwhistle. Each plug-in is a component
; the user can leave out; /S installs them without a window, all of them
; but those named by /NOVST2, /NOVST3 or /NOCLAP.
; The uninstaller removes exactly the files installed, and a folder only if
; the installer made it and it is empty.
Unicode true
SetCompressor /SOLID lzma
SetDatablockOptimize on
; No file times into the installer: the same files give the same bytes.
SetDateSave off
RequestExecutionLevel admin

!include "MUI2.nsh"
!include "x64.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "Sections.nsh"

!define KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarnwhistle"
Name "Tarnwhistle ${VERSION} (${ARCH})"
OutFile "${OUTFILE}"
BrandingText "Tarnwhistle ${VERSION}"
!if "${ARCH}" == "win64"
  InstallDir "$PROGRAMFILES64\VSTPlugins"
!else
  InstallDir "$PROGRAMFILES32\VSTPlugins"
!endif

!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_LICENSE "${FILES}\LICENSE.txt"
!insertmacro MUI_PAGE_COMPONENTS
!define MUI_DIRECTORYPAGE_TEXT_TOP "The folder for the VST 2.x plug-in Tarnwhistle.dll: one your host scans."
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var Own  ; Program Files\Tarnwhistle: the texts and the uninstaller

; Writes 1 into the value NAME of the uninstall key when DIR is not there
; yet (the installer then makes it, and the uninstaller may remove it).
!macro NoteNewFolder DIR NAME
  ${IfNot} ${FileExists} "${DIR}\*.*"
    WriteRegDWORD HKLM "${KEY}" "${NAME}" 1
  ${EndIf}
!macroend

Section "-Texts and uninstaller"
  !insertmacro NoteNewFolder "$Own" "MadeOwnFolder"
  SetOutPath "$Own"
  File "${FILES}\LICENSE.txt"
  File "${FILES}\README.txt"
  WriteUninstaller "$Own\Uninstall.exe"
  WriteRegStr HKLM "${KEY}" "DisplayName" "Tarnwhistle ${VERSION} (${ARCH})"
  WriteRegStr HKLM "${KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${KEY}" "Publisher" "Tarnwhistle Audio"
  WriteRegStr HKLM "${KEY}" "InstallLocation" "$Own"
  WriteRegStr HKLM "${KEY}" "UninstallString" '"$Own\Uninstall.exe"'
  WriteRegStr HKLM "${KEY}" "QuietUninstallString" '"$Own\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${KEY}" "NoRepair" 1
SectionEnd

Section "VST 2.x plug-in" SecVst2
  !insertmacro NoteNewFolder "$INSTDIR" "MadeVst2Folder"
  SetOutPath "$INSTDIR"
  File "${FILES}\Tarnwhistle.dll"
  WriteRegStr HKLM "${KEY}" "Vst2Folder" "$INSTDIR"
SectionEnd

!if "${ARCH}" == "win64"
Section "VST 3 plug-in" SecVst3
  !insertmacro NoteNewFolder "$COMMONFILES64\VST3" "MadeVst3Folder"
  SetOutPath "$COMMONFILES64\VST3\Tarnwhistle.vst3\Contents\x86_64-win"
  File "${FILES}\Tarnwhistle.vst3\Contents\x86_64-win\Tarnwhistle.vst3"
  SetOutPath "$COMMONFILES64\VST3\Tarnwhistle.vst3\Contents\Resources"
  File "${FILES}\Tarnwhistle.vst3\Contents\Resources\moduleinfo.json"
  WriteRegDWORD HKLM "${KEY}" "Vst3" 1
SectionEnd

Section "CLAP plug-in" SecClap
  !insertmacro NoteNewFolder "$COMMONFILES64\CLAP" "MadeClapFolder"
  SetOutPath "$COMMONFILES64\CLAP"
  File "${FILES}\Tarnwhistle.clap"
  WriteRegDWORD HKLM "${KEY}" "Clap" 1
SectionEnd
!endif

; Unselects SECTION when the command line ($R0) holds OPTION.
!macro LeaveOut OPTION SECTION
  ClearErrors
  ${GetOptions} $R0 "${OPTION}" $R1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SECTION}
  ${EndIf}
!macroend

Function .onInit
!if "${ARCH}" == "win64"
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "This installer is for 64-bit Windows; take the win32 one." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  StrCpy $Own "$PROGRAMFILES64\Tarnwhistle"
!else
  StrCpy $Own "$PROGRAMFILES32\Tarnwhistle"
!endif
  ${GetParameters} $R0
  !insertmacro LeaveOut "/NOVST2" ${SecVst2}
!if "${ARCH}" == "win64"
  !insertmacro LeaveOut "/NOVST3" ${SecVst3}
  !insertmacro LeaveOut "/NOCLAP" ${SecClap}
!endif
FunctionEnd

; Removes the folder DIR when the installer noted making it (and it is empty).
!macro RemoveMadeFolder DIR NAME
  ReadRegDWORD $0 HKLM "${KEY}" "${NAME}"
  ${If} $0 == 1
    RMDir "${DIR}"
  ${EndIf}
!macroend

Function un.onInit
!if "${ARCH}" == "win64"
  SetRegView 64
!endif
FunctionEnd

Section "Uninstall"
  ReadRegStr $1 HKLM "${KEY}" "Vst2Folder"
  ${If} $1 != ""
    Delete "$1\Tarnwhistle.dll"
    !insertmacro RemoveMadeFolder "$1" "MadeVst2Folder"
  ${EndIf}
!if "${ARCH}" == "win64"
  ReadRegDWORD $0 HKLM "${KEY}" "Vst3"
  ${If} $0 == 1
    Delete "$COMMONFILES64\VST3\Tarnwhistle.vst3\Contents\x86_64-win\Tarnwhistle.vst3"
    Delete "$COMMONFILES64\VST3\Tarnwhistle.vst3\Contents\Resources\moduleinfo.json"
    RMDir "$COMMONFILES64\VST3\Tarnwhistle.vst3\Contents\x86_64-win"
    RMDir "$COMMONFILES64\VST3\Tarnwhistle.vst3\Contents\Resources"
    RMDir "$COMMONFILES64\VST3\Tarnwhistle.vst3\Contents"
    RMDir "$COMMONFILES64\VST3\Tarnwhistle.vst3"
    !insertmacro RemoveMadeFolder "$COMMONFILES64\VST3" "MadeVst3Folder"
  ${EndIf}
  ReadRegDWORD $0 HKLM "${KEY}" "Clap"
  ${If} $0 == 1
    Delete "$COMMONFILES64\CLAP\Tarnwhistle.clap"
    !insertmacro RemoveMadeFolder "$COMMONFILES64\CLAP" "MadeClapFolder"
  ${EndIf}
!endif
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\Uninstall.exe"
  !insertmacro RemoveMadeFolder "$INSTDIR" "MadeOwnFolder"
  DeleteRegKey HKLM "${KEY}"
SectionEnd
