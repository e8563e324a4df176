# norvo_add_gtest(<name> SOURCES <files...> LIBRARIES <targets...>
#                 [LABELS <labels...>] [TIMEOUT <seconds>]
#                 [PROPERTIES <ctest properties...>])
#
# One GoogleTest executable, its cases registered one by one with CTest.
# Every case runs on Qt's offscreen platform, so widget tests need no display.
# Every case has a time limit, so a deadlock fails with the case's name instead
# of hanging the run: NORVO_TEST_TIMEOUT seconds unless the target asks for
# more with TIMEOUT. Inside PROPERTIES, TIMEOUT must come last: the discovery
# call reads a TIMEOUT there as its own keyword, and drops what follows it.
set(NORVO_TEST_TIMEOUT 120 CACHE STRING
    "Seconds one test case may run before CTest stops it and reports it failed")

# The headers nearly every test source includes (GoogleTest, GoogleMock, the
# Qt and standard headers of the test support), parsed once for all tests
# instead of once per source. Only Qt Core's headers go in: they read none of
# the QT_*_LIB macros that differ between the tests.
add_executable(norvo_test_pch ${CMAKE_CURRENT_LIST_DIR}/TestPrecompiled.cpp)
target_link_libraries(norvo_test_pch PRIVATE GTest::gmock GTest::gtest Qt5::Core)
target_precompile_headers(norvo_test_pch PRIVATE
    <gtest/gtest.h> <gmock/gmock.h>
    <QByteArray> <QDir> <QFile> <QSettings> <QString> <QStringList>
    <atomic> <chrono> <functional> <map> <memory> <string> <thread> <vector>)

function(norvo_add_gtest name)
    cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBRARIES;LABELS;PROPERTIES" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT ${NORVO_TEST_TIMEOUT})
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gmock GTest::gtest_main)
    # Qt Core for every test, so that all share the header's code model and
    # macros.
    target_link_libraries(${name} PRIVATE Qt5::Core)
    target_precompile_headers(${name} REUSE_FROM norvo_test_pch)
    # The start window's folder turns moc, uic and rcc on for its whole tree;
    # a test that needs moc turns it on again after this call. The file moc
    # writes for a test is empty (a test includes its own .moc), and loading
    # the precompiled header alone would cost most of a second of it.
    set_target_properties(${name} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/mocs_compilation.cpp
        PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
            LABELS "${ARG_LABELS}"
            TIMEOUT ${ARG_TIMEOUT}
            ${ARG_PROPERTIES})
endfunction()

# Add to the SOURCES of a test that creates a QApplication (see the file).
set(NORVO_WIDGET_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/OffscreenLeakSuppressions.cpp)
