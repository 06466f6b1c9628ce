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

# orlinde_collect(<out-var> <dir>...) gathers every .cpp/.h below the given folders.
function(orlinde_collect out)
  set(files)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
    list(APPEND files ${found})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# orlinde_add_test_area(<area> SOURCES_DIR <dir> LIBS <libs...> [WIDGETS] [SCREENS <json>])
# One GoogleTest executable per area; each test case is its own CTest entry. SCREENS gives the
# offscreen platform a screen configuration file (named screens with their own geometry).
function(orlinde_add_test_area area)
  cmake_parse_arguments(ARG "WIDGETS" "SOURCES_DIR;SCREENS" "LIBS" ${ARGN})
  set(qpa offscreen)
  if(ARG_SCREENS)
    set(qpa "offscreen:configfile=${ARG_SCREENS}")
  endif()
  if(NOT ARG_SOURCES_DIR)
    set(ARG_SOURCES_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  orlinde_collect(srcs ${ARG_SOURCES_DIR})
  list(FILTER srcs EXCLUDE REGEX "/CMakeLists.txt$")
  set(target tests_${area})
  add_executable(${target} ${srcs})
  if(ARG_WIDGETS)
    target_link_libraries(${target} PRIVATE orlinde_test_main_widgets)
  else()
    target_link_libraries(${target} PRIVATE orlinde_test_main_gui)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} orlinde_test_support GTest::gtest GTest::gmock)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  orlinde_use_pch(${target})
  gtest_discover_tests(${target}
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=${qpa};ORLINDE_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
               TIMEOUT 120)
endfunction()
