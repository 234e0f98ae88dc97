# Helpers shared by every folder's CMakeLists.txt.

# All libraries the executable links: each folder appends its own with hw_add_library.
add_library(hw_app_libs INTERFACE)

# hw_add_library(<name> [LINK libs...]): a static library of every .cpp in the calling folder,
# so adding a source file never needs an edit here. Include paths start at the repository root.
function(hw_add_library name)
  cmake_parse_arguments(ARG "" "" "LINK" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} PUBLIC ${ARG_LINK} Threads::Threads)
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
    target_link_libraries(${name} INTERFACE ${ARG_LINK} Threads::Threads)
  endif()
  target_link_libraries(hw_app_libs INTERFACE ${name})
endfunction()

# hw_add_test(<name> [QT_MAIN] [TIMEOUT s] [PROCESSORS n] [TIMED_TESTS filter TIMED_PROCESSORS n]
#             LINK libs... [ENVIRONMENT VAR=value...]):
# one GoogleTest
# executable of every .cpp in the calling test folder, each test registered with CTest. Tests run
# from a scratch folder of their own. QT_MAIN gives the tests a QApplication (offscreen unless
# QT_QPA_PLATFORM says otherwise). ENVIRONMENT settings override the defaults (for example an
# offscreen screen configuration: QT_QPA_PLATFORM=offscreen:configfile=<json>). PROCESSORS makes
# CTest count each test as that many of its -j slots, so that fewer run beside it; the tests that
# TIMED_TESTS names (a GoogleTest filter: "Suite.*:Other.*") count as TIMED_PROCESSORS instead,
# for a program under test that must not be starved. Each test is labelled with its executable's
# name (ctest -L test_programs).
function(hw_add_test name)
  cmake_parse_arguments(ARG "QT_MAIN" "TIMEOUT;PROCESSORS;TIMED_TESTS;TIMED_PROCESSORS" "LINK;ENVIRONMENT" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(ARG_QT_MAIN)
    list(APPEND srcs ${PROJECT_SOURCE_DIR}/tests/support/QtTestMain.cpp)
    set(main_lib Qt6::Widgets)
  else()
    set(main_lib GTest::gtest_main)
  endif()
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LINK} ${main_lib} GTest::gtest GTest::gmock Threads::Threads)
  target_compile_definitions(${name} PRIVATE
    HW_SOURCE_DIR="${PROJECT_SOURCE_DIR}" HW_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(workdir ${CMAKE_CURRENT_BINARY_DIR}/${name}.work)
  file(MAKE_DIRECTORY ${workdir})
  # The environment goes in front of every test command through env(1): a list in the ENVIRONMENT
  # property does not survive gtest_discover_tests (only its first entry would arrive).
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR env
    QT_QPA_PLATFORM=offscreen SDL_AUDIODRIVER=dummy
    HW_SOURCE_DIR=${PROJECT_SOURCE_DIR} HW_BINARY_DIR=${PROJECT_BINARY_DIR} ${ARG_ENVIRONMENT})
  if(NOT ARG_PROCESSORS)
    set(ARG_PROCESSORS 1)
  endif()
  set(filter)
  if(ARG_TIMED_TESTS)
    set(filter TEST_FILTER "-${ARG_TIMED_TESTS}")
    gtest_discover_tests(${name}
      WORKING_DIRECTORY ${workdir}
      DISCOVERY_TIMEOUT 60
      NO_PRETTY_VALUES
      TEST_FILTER "${ARG_TIMED_TESTS}"
      PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS ${name} PROCESSORS ${ARG_TIMED_PROCESSORS})
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${workdir}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    ${filter}
    PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS ${name} PROCESSORS ${ARG_PROCESSORS})
endfunction()
