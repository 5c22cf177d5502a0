# orbisk_library(NAME DEPS...): one static library from every .cpp in the folder.
# New units join by being added to the folder; no list to keep in step.
function(orbisk_library name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT srcs)
    set(srcs ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  add_library(orbisk_${name} STATIC ${srcs})
  target_include_directories(orbisk_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(orbisk_${name} PUBLIC ${ARGN})
endfunction()

# orbisk_tests(NAME LIBS...): tests/NAME/*_test.cpp become test_NAME (run everywhere);
# tests/NAME/*_integration.cpp become test_NAME_integration, labelled "integration"
# (they need the local S3 server from scripts/local-s3.sh).
# Every one keeps its secrets in the settings file (ORBISK_SECRETS=file, set
# by tests/common/filesecrets.cpp and by ctest): a test must never reach the
# keyring of whoever runs the suite. The keyring's own tests run in a private
# session (scripts/with-keyring.sh, tests/ui/CMakeLists.txt).
function(orbisk_tests name)
  file(GLOB unit CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(GLOB integ CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_integration.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/support_*.cpp)
  if(unit)
    add_executable(test_${name} ${unit} ${support} ${PROJECT_SOURCE_DIR}/tests/common/filesecrets.cpp)
    target_link_libraries(test_${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(test_${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/common)
    gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit TIMEOUT 600 ENVIRONMENT ORBISK_SECRETS=file)
  endif()
  if(integ)
    add_executable(test_${name}_integration ${integ} ${support} ${PROJECT_SOURCE_DIR}/tests/common/filesecrets.cpp)
    target_link_libraries(test_${name}_integration PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
    target_include_directories(test_${name}_integration PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests/common)
    gtest_discover_tests(test_${name}_integration DISCOVERY_TIMEOUT 60 PROPERTIES LABELS integration TIMEOUT 900 ENVIRONMENT ORBISK_SECRETS=file)
  endif()
endfunction()
