# Every test program runs in a session of its own (tests/session/run-test): a D-Bus session
# with an unlocked keyring, a temporary home and the offscreen platform, however CTest is
# started.
find_program(VELMORIN_DBUS_RUN_SESSION dbus-run-session REQUIRED)
set(VELMORIN_TEST_SESSION "${VELMORIN_DBUS_RUN_SESSION}" -- "${CMAKE_SOURCE_DIR}/tests/session/run-test")

# velmorin_add_tests(PREFIX <name> LINKS <targets>...)
# Every tst_<component>.cpp in the calling folder becomes one Qt Test executable,
# registered in CTest as <prefix>_<component>. Sub-folders with their own
# CMakeLists.txt (helper programs, QML test sets) are added too.
function(velmorin_add_tests)
    cmake_parse_arguments(ARG "" "PREFIX" "LINKS" ${ARGN})
    file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp")
    foreach(source ${tests})
        get_filename_component(name "${source}" NAME_WE)
        string(REGEX REPLACE "^tst_" "" component "${name}")
        set(target "${ARG_PREFIX}_${name}")
        add_executable(${target} "${source}")
        target_link_libraries(${target} PRIVATE ${ARG_LINKS} velmorin_testsupport Qt6::Test)
        add_test(NAME "${ARG_PREFIX}_${component}" COMMAND ${VELMORIN_TEST_SESSION} $<TARGET_FILE:${target}>)
        set_tests_properties("${ARG_PREFIX}_${component}" PROPERTIES
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VELMORIN_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
            TIMEOUT 300)
    endforeach()
    file(GLOB children LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/*")
    foreach(child ${children})
        if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
            add_subdirectory("${child}")
        endif()
    endforeach()
endfunction()

# velmorin_add_qml_tests(PREFIX <name> NAME <set> [MAIN <source>] [ARGS <arguments>...]
#                        LINKS <targets>...)
# The tst_*.qml files of the calling folder become one Qt Quick Test program, registered
# in CTest as <prefix>_qml_<set> and run offscreen. MAIN is the program's source when the
# tests need objects of ours (QUICK_TEST_MAIN_WITH_SETUP publishing them in its
# qmlEngineAvailable); without it the program is a plain QUICK_TEST_MAIN. ARGS go to the
# program after its -input folder (such as -import <path> for QML modules of ours).
function(velmorin_add_qml_tests)
    cmake_parse_arguments(ARG "" "PREFIX;NAME;MAIN" "ARGS;LINKS" ${ARGN})
    set(target "${ARG_PREFIX}_qml_${ARG_NAME}")
    if(ARG_MAIN)
        set(main "${ARG_MAIN}")
    else()
        set(main "${CMAKE_CURRENT_BINARY_DIR}/${target}_main.cpp")
        file(CONFIGURE OUTPUT "${main}" CONTENT "#include <QtQuickTest>\nQUICK_TEST_MAIN(${target})\n")
    endif()
    file(GLOB qmlTests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tst_*.qml")
    add_executable(${target} "${main}" ${qmlTests})
    # The folder the program reads its QML tests from when run without -input.
    target_compile_definitions(${target} PRIVATE QUICK_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
    target_link_libraries(${target} PRIVATE ${ARG_LINKS} velmorin_testsupport Qt6::QuickTest Qt6::Quick)
    add_test(NAME "${target}" COMMAND ${VELMORIN_TEST_SESSION} $<TARGET_FILE:${target}> -input "${CMAKE_CURRENT_SOURCE_DIR}"
             ${ARG_ARGS})
    set_tests_properties("${target}" PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VELMORIN_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
        TIMEOUT 300)
endfunction()
