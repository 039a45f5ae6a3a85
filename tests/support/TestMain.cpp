#include "tests/support/TestEnvironment.h"

#include <gtest/gtest.h>

#ifdef CORVANE_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    TestEnvironment environment;
    TestApplication::setApplicationName("Corvane");
    TestApplication::setOrganizationName("veltrane");
    TestApplication::setOrganizationDomain("com.veltrane.corvane");
    TestApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
