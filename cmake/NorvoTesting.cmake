# norvo_add_gtest(<name> SOURCES <files...> LIBRARIES <targets...>
#                 [LABELS <labels...>] [PROPERTIES <ctest properties...>])
#
# One GoogleTest executable, its cases registered one by one with CTest.
# Every case runs on Qt's offscreen platform, so widget tests need no display.
function(norvo_add_gtest name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBRARIES;LABELS;PROPERTIES" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBRARIES} GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
            LABELS "${ARG_LABELS}"
            ${ARG_PROPERTIES})
endfunction()

# Add to the SOURCES of a test that creates a QApplication (see the file).
set(NORVO_WIDGET_TEST_SOURCES ${CMAKE_CURRENT_LIST_DIR}/OffscreenLeakSuppressions.cpp)
