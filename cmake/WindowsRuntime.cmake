# Windows: every program goes to bin/ with the DLLs it needs beside it (Qt, its platform
# plugins and the MinGW runtime), so it runs from there, under Wine as well.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(tessaro_runtime_dir ${CMAKE_BINARY_DIR}/bin)

get_target_property(tessaro_qtcore_dll Qt6::Core IMPORTED_LOCATION_RELEASE)
if(NOT tessaro_qtcore_dll)
    get_target_property(tessaro_qtcore_dll Qt6::Core IMPORTED_LOCATION)
endif()
get_filename_component(tessaro_qt_bin ${tessaro_qtcore_dll} DIRECTORY)
get_filename_component(tessaro_qt_prefix ${tessaro_qt_bin} DIRECTORY)
set(tessaro_dlls ${tessaro_qt_bin}/Qt6Core.dll)
if(TESSARO_BUILD_APP)
    list(APPEND tessaro_dlls ${tessaro_qt_bin}/Qt6Gui.dll ${tessaro_qt_bin}/Qt6Widgets.dll)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
        execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                        OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
        if(EXISTS "${path}")
            list(APPEND tessaro_dlls ${path})
        endif()
    endforeach()
endif()
file(COPY ${tessaro_dlls} DESTINATION ${tessaro_runtime_dir})
foreach(plugin qoffscreen qminimal qwindows)
    if(EXISTS ${tessaro_qt_prefix}/plugins/platforms/${plugin}.dll)
        file(COPY ${tessaro_qt_prefix}/plugins/platforms/${plugin}.dll
             DESTINATION ${tessaro_runtime_dir}/platforms)
    endif()
endforeach()
# The window's native look on Windows (without it Qt falls back to its plain Windows style).
if(TESSARO_BUILD_APP AND EXISTS ${tessaro_qt_prefix}/plugins/styles/qwindowsvistastyle.dll)
    file(COPY ${tessaro_qt_prefix}/plugins/styles/qwindowsvistastyle.dll
         DESTINATION ${tessaro_runtime_dir}/styles)
endif()
