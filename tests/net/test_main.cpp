// The socket layer needs an application object for its event loop; the descriptor exhaustion
// test runs this binary again as a child process in a mode of its own.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstring>

int runFdExhaustionChild();

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--fd-exhaustion-child") == 0)
        return runFdExhaustionChild();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
