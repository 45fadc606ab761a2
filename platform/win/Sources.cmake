# The platform layer on Win32: the POSIX sources' Windows counterparts under win/, with the
# same headers. Included by platform/CMakeLists.txt on Windows.
add_library(tessaro_platform STATIC
    win/WinText.cpp win/WinText.h
    win/MachineWin.cpp Machine.h
    win/InstanceWin.cpp Instance.h
    win/HostAddressWin.cpp HostAddress.h
    win/ProgramVersionWin.cpp ProgramVersion.h
    win/ShellWin.cpp Shell.h
    win/TerminationSignalsWin.cpp TerminationSignals.h
    LocalName.cpp LocalName.h
    win/WireTextWin.cpp WireText.h
    win/LocalPathWin.cpp LocalPath.h
    win/RealPathWin.cpp RealPath.h
    FileTime.h
    win/DirSearchWin.cpp DirSearch.h
    ListedNames.cpp ListedNames.h
    win/FileSystemWin.cpp FileSystem.h
    win/FileWin.cpp File.h
    win/ReplacingFileWin.cpp ReplacingFile.h
    HiddenNames.cpp HiddenNames.h
    StableStorage.cpp StableStorage.h
    win/LocalTimeWin.cpp LocalTime.h
)
target_link_libraries(tessaro_platform PUBLIC Qt6::Core tessaro_common_cfg
    netapi32 ws2_32 version shell32 iphlpapi)
