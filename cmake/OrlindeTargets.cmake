# Shared helpers for the project's targets. Sources are collected by folder so that a new
# file needs no CMake edit: a folder's place in the tree says which layer it belongs to.

# Precompiled Qt headers keep a from-scratch build quick on small machines.
function(orlinde_use_pch target)
  target_precompile_headers(${target} PRIVATE
    <QtCore/QObject> <QtCore/QString> <QtCore/QVariant> <QtCore/QList>
    <QtCore/QHash> <QtCore/QJsonObject> <QtCore/QJsonArray> <QtCore/QJsonValue>
    <QtCore/QDateTime> <QtCore/QTimer> <QtCore/QPointer>
    <memory> <optional> <functional> <vector>)
endfunction()

# Unity builds: a target's sources are compiled a batch at a time, so the headers and the
# templates the files share are read and instantiated once per batch instead of once per file.
# File-local names (anonymous namespaces, static functions) must therefore be unique within a
# target. ORLINDE_UNITY_BUILD=OFF compiles file by file, e.g. to check a file's own includes.
option(ORLINDE_UNITY_BUILD "Compile each target's sources in batches" ON)
set(ORLINDE_UNITY_BATCH_SIZE 16 CACHE STRING "Sources per unity batch (0: the whole target)")
# With a batch size of 0 a target shows every clash at once; this narrows that check to a few.
set(ORLINDE_UNITY_TARGETS "" CACHE STRING "Only these targets are built in batches (all when empty)")
mark_as_advanced(ORLINDE_UNITY_TARGETS)
function(orlinde_use_unity target)
  if(ORLINDE_UNITY_TARGETS AND NOT target IN_LIST ORLINDE_UNITY_TARGETS)
    return()
  endif()
  if(ORLINDE_UNITY_BUILD)
    set_target_properties(${target} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ORLINDE_UNITY_BATCH_SIZE})
    # g++ 12 takes a coroutine frame type in a batch for a type of another file's anonymous
    # namespace and warns of it; nothing is shared between the files.
    target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endif()
endfunction()

# orlinde_collect(<out-var> <dir>...) gathers every .cpp/.h below the given folders.
function(orlinde_collect out)
  set(files)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
    list(APPEND files ${found})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# Test areas are folders of sources; areas that need the same kind of process share one
# executable, so the world is linked and the precompiled header is built once per program, not
# once per area. Each test case is still its own CTest entry, run in a process of its own.
#
# orlinde_add_test_area(<area> [GROUP <program>] [SOURCES_DIR <dir>] LIBS <libs...>)
# adds the area's sources and libraries to the program tests_<program>, which
# orlinde_add_test_program() made. Without GROUP the area stands alone as tests_<area>; an area
# that needs more than a program gives (its own main(), a screen set, a process of its own) says
# so by making its own program first. The area's folder learns its program's target as
# ${test_target}, for sources, definitions and dependencies of its own.
function(orlinde_add_test_area area)
  cmake_parse_arguments(ARG "" "GROUP;SOURCES_DIR" "LIBS" ${ARGN})
  if(NOT ARG_SOURCES_DIR)
    set(ARG_SOURCES_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(ARG_GROUP)
    set(target tests_${ARG_GROUP})
  else()
    set(target tests_${area})
  endif()
  if(NOT TARGET ${target})
    message(FATAL_ERROR "test area ${area}: no test program ${target}; make it with orlinde_add_test_program()")
  endif()
  orlinde_collect(srcs ${ARG_SOURCES_DIR})
  list(FILTER srcs EXCLUDE REGEX "/CMakeLists.txt$")
  target_sources(${target} PRIVATE ${srcs})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  set(test_target ${target} PARENT_SCOPE)
endfunction()

# orlinde_add_test_program(<program> [WIDGETS] [SCREENS <json>] [TIMEOUT <seconds>])
# One GoogleTest executable tests_<program>. WIDGETS runs it under a widgets application (else
# a GUI one; a main() among the sources takes the place of either); SCREENS gives the offscreen
# platform a screen configuration file (named screens with their own geometry); TIMEOUT raises
# the 120 s a test case may take. Its tests carry the program's name as their label
# (`ctest -L tests_ndi`), by which the asan preset picks whole programs.
function(orlinde_add_test_program program)
  cmake_parse_arguments(ARG "WIDGETS" "SCREENS;TIMEOUT" "" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  set(qpa offscreen)
  if(ARG_SCREENS)
    set(qpa "offscreen:configfile=${ARG_SCREENS}")
  endif()
  set(target tests_${program})
  add_executable(${target})
  if(ARG_WIDGETS)
    target_link_libraries(${target} PRIVATE orlinde_test_main_widgets)
  else()
    target_link_libraries(${target} PRIVATE orlinde_test_main_gui)
  endif()
  target_link_libraries(${target} PRIVATE orlinde_test_support GTest::gtest GTest::gmock)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  orlinde_use_pch(${target})
  orlinde_use_unity(${target})
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${target}
               ENVIRONMENT "QT_QPA_PLATFORM=${qpa};ORLINDE_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
               TIMEOUT ${ARG_TIMEOUT})
endfunction()
