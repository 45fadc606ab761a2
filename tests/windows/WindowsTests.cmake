# Windows: GoogleTest built from source with the same compiler (Debian's googletest package
# ships it in /usr/src/googletest; elsewhere pass TESSARO_GTEST_SOURCE, or leave it unset to
# use an installed GoogleTest).
set(TESSARO_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest source folder")
if(EXISTS ${TESSARO_GTEST_SOURCE}/CMakeLists.txt)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${TESSARO_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
    find_package(GTest REQUIRED)
endif()

# The end-to-end tests start the console host; from Linux it runs under Wine through a
# wrapper that speaks the Linux program's command line.
if(CMAKE_CROSSCOMPILING)
    find_program(TESSARO_WINE NAMES wine64 wine REQUIRED)
    set(TESSARO_FTPD_COMMAND ${CMAKE_BINARY_DIR}/tessaro-ftpd-wine)
    set(WINE ${TESSARO_WINE})
    set(FTPD_EXE ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/tessaro-ftpd.exe)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/tessaro-ftpd-wine.in ${TESSARO_FTPD_COMMAND}
                   @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                   GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
else()
    set(TESSARO_FTPD_COMMAND $<TARGET_FILE:tessaro-ftpd>)
endif()
