# Standard, warnings and test registration shared by every target.
add_library(qelt_common_cfg INTERFACE)
target_compile_features(qelt_common_cfg INTERFACE cxx_std_20)
target_compile_options(qelt_common_cfg INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wimplicit-fallthrough)
if(QELT_WERROR)
  target_compile_options(qelt_common_cfg INTERFACE -Werror)
endif()
if(QELT_SANITIZE)
  target_compile_options(qelt_common_cfg INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer)
  target_link_options(qelt_common_cfg INTERFACE -fsanitize=address,undefined)
endif()

# Tests pin a time zone far from UTC (day texts must be GMT, never local) and
# a UTF-8 locale.
set(QELT_TEST_ENV "TZ=America/Los_Angeles" "LANG=en_US.UTF-8" "LC_ALL=en_US.UTF-8")

include(GoogleTest)
# qelt_add_test(NAME SOURCES ... LIBS ... [ENV ...])
function(qelt_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE qelt_common_cfg ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  # The discovered tests lose every ENVIRONMENT entry but the first (the list
  # is flattened on its way through test discovery), so the environment is
  # set by running each test program, discovery included, through env.
  set_target_properties(${name} PROPERTIES
    CROSSCOMPILING_EMULATOR "env;${QELT_TEST_ENV};${T_ENV}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300)
endfunction()

# qelt_glob_library(NAME DIRS ... LIBS ...): a static library of every .cpp in
# the given folders (one library per subsystem, so one folder's half-written
# file does not stop the others from building).
function(qelt_glob_library name)
  cmake_parse_arguments(L "" "" "DIRS;LIBS;INCLUDES" ${ARGN})
  set(srcs)
  foreach(d IN LISTS L_DIRS)
    file(GLOB_RECURSE s CONFIGURE_DEPENDS "${d}/*.cpp" "${d}/*.h")
    list(APPEND srcs ${s})
  endforeach()
  set(cpps ${srcs})
  list(FILTER cpps INCLUDE REGEX "\\.cpp$")
  if(NOT cpps)
    set(stub "${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp")
    file(WRITE "${stub}" "// no sources yet\n")
    list(APPEND srcs "${stub}")
  endif()
  add_library(${name} STATIC ${srcs})
  target_link_libraries(${name} PUBLIC qelt_common_cfg ${L_LIBS})
  target_include_directories(${name} PUBLIC ${L_INCLUDES})
endfunction()

# qelt_glob_tests(NAME DIR LIBS ...): one test program of every .cpp in DIR.
function(qelt_glob_tests name dir)
  cmake_parse_arguments(T "" "" "LIBS;ENV" ${ARGN})
  file(GLOB s CONFIGURE_DEPENDS "${dir}/*.cpp")
  if(s)
    qelt_add_test(${name} SOURCES ${s} LIBS ${T_LIBS} ENV ${T_ENV})
  endif()
endfunction()
