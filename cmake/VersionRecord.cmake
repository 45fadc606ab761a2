# Windows: gives an executable the application icon and the version record
# (app/windows/tessaro.rc.in), whose fixed file version is the project's version; the
# programs read their version from it. Elsewhere nothing.
function(tessaro_version_record target description)
    if(NOT WIN32)
        return()
    endif()
    string(REPLACE "." "," TESSARO_VERSION_COMMAS "${PROJECT_VERSION}")
    set(TESSARO_ICON "${PROJECT_SOURCE_DIR}/app/windows/tessaro-ftp.ico")
    set(TESSARO_TARGET "${target}")
    set(TESSARO_DESCRIPTION "${description}")
    set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
    configure_file("${PROJECT_SOURCE_DIR}/app/windows/tessaro.rc.in" "${rc}" @ONLY)
    target_sources(${target} PRIVATE "${rc}")
    set_property(SOURCE "${rc}" APPEND PROPERTY OBJECT_DEPENDS "${TESSARO_ICON}")
endfunction()
