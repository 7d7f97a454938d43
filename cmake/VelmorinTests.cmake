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
        add_test(NAME "${ARG_PREFIX}_${component}" COMMAND ${target})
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
