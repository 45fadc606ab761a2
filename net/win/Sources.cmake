# The socket layer on Winsock: the POSIX sources' Windows counterparts under win/, with the
# same headers. Included by net/CMakeLists.txt on Windows.
add_library(tessaro_net STATIC
    Socket.h
    win/SocketWin.cpp win/SocketDataWin.cpp win/SocketSysWin.h
    win/ConnectionTable.cpp win/ConnectionTable.h
    SocketError.cpp SocketError.h
    SocketAddress.cpp SocketAddress.h
    Reactor.cpp Reactor.h
    win/InterfacesWin.cpp Interfaces.h
)
target_link_libraries(tessaro_net PUBLIC Qt6::Core tessaro_common_cfg ws2_32 iphlpapi)
