// The socket layer needs an application object for its event loop; tests that change
// process-wide limits or privileges run this binary again as a child in a mode of their own.
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstring>

#ifndef _WIN32 // limits and privileges of POSIX
int runFdExhaustionChild();
int runLowPortChild();
#endif

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
#ifndef _WIN32
    const struct {
        const char* flag;
        int (*run)();
    } childModes[] = {{"--fd-exhaustion-child", runFdExhaustionChild},
                      {"--low-port-child", runLowPortChild}};
    for (const auto& mode : childModes)
        if (argc > 1 && std::strcmp(argv[1], mode.flag) == 0)
            return mode.run();
#endif
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
