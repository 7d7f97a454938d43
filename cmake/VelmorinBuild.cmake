# velmorin_add_library(<target> [RECURSE] [LINKS <targets>...])
# One static library per source folder, made of the folder's sources (with RECURSE, of its
# sub-folders too, except those that build a program of their own).
# Sources are globbed so that adding a file needs no edit here.
function(velmorin_add_library target)
    cmake_parse_arguments(ARG "RECURSE" "" "LINKS" ${ARGN})
    if(ARG_RECURSE)
        file(GLOB_RECURSE sources CONFIGURE_DEPENDS
            "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
        # A sub-folder with a CMakeLists.txt of its own is a program built on its own.
        file(GLOB_RECURSE programs CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt")
        foreach(program ${programs})
            get_filename_component(folder "${program}" DIRECTORY)
            list(FILTER sources EXCLUDE REGEX "^${folder}/")
        endforeach()
    else()
        file(GLOB sources CONFIGURE_DEPENDS
            "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
    endif()
    if(sources)
        add_library(${target} STATIC ${sources})
        target_include_directories(${target} PUBLIC "${CMAKE_CURRENT_SOURCE_DIR}")
        target_link_libraries(${target} PUBLIC ${ARG_LINKS})
        target_compile_options(${target} PRIVATE -Wall -Wextra)
        velmorin_rerun_automoc_on_new_sources(${target} "${sources}")
    else()
        # A folder whose subsystem has no code yet still gives its dependants a target.
        add_library(${target} INTERFACE)
        target_include_directories(${target} INTERFACE "${CMAKE_CURRENT_SOURCE_DIR}")
        target_link_libraries(${target} INTERFACE ${ARG_LINKS})
    endif()
endfunction()

# The automoc step of a target reruns only when files it already knows change, so a
# header that the glob newly brings in would never be mocced in an existing build
# folder (undefined staticMetaObject at link time). Dropping the step's timestamp
# whenever the source list changes makes it run again.
function(velmorin_rerun_automoc_on_new_sources target sources)
    string(SHA1 listHash "${sources}")
    set(stamp "${CMAKE_CURRENT_BINARY_DIR}/${target}_sources.sha1")
    set(previous "")
    if(EXISTS "${stamp}")
        file(READ "${stamp}" previous)
    endif()
    if(NOT previous STREQUAL listHash)
        file(WRITE "${stamp}" "${listHash}")
        file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp")
    endif()
endfunction()
