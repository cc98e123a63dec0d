# medra_layer(NAME "dir1;dir2" deps...)
# Builds a static library from every .cpp directly in the given folders
# (not from their qt/ subfolders, which are compiled into the Qt side).
# New source files are picked up on the next build without editing CMake.
function(medra_layer name dirs)
  set(srcs)
  foreach(d IN LISTS dirs)
    file(GLOB s CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${d}/*.cpp" "${PROJECT_SOURCE_DIR}/${d}/*.c")
    list(APPEND srcs ${s})
  endforeach()
  if(NOT srcs)
    # An empty layer still exists as a target so that others can link it.
    set(stub "${CMAKE_BINARY_DIR}/stubs/${name}_empty.cpp")
    file(WRITE "${stub}" "// ${name} has no sources yet\n")
    list(APPEND srcs "${stub}")
  endif()
  add_library(${name} STATIC ${srcs})
  # Under ASan/UBSan the layers are compiled at -O1 whatever the build type:
  # the code under test runs two to three times as fast as unoptimised,
  # which the sanitized suites' file and device tests spend most of their
  # time in, for about half again its compile time.
  if(MEDRA_SANITIZE)
    target_compile_options(${name} PRIVATE -O1)
  endif()
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARGN} Threads::Threads)
endfunction()

# medra_unity_alone(file...) : these sources (paths from the source root) are
# compiled on their own rather than in a unity batch, because a file-local
# name they define (in an anonymous namespace or static) is defined by another
# file of the same target too. Call it where the target is defined.
function(medra_unity_alone)
  foreach(f IN LISTS ARGN)
    set_source_files_properties("${PROJECT_SOURCE_DIR}/${f}" PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()

# medra_qt_sources(OUT) : every .cpp in a qt/ subfolder of a plain layer.
function(medra_qt_sources out)
  file(GLOB_RECURSE s CONFIGURE_DEPENDS
    "${PROJECT_SOURCE_DIR}/core/qt/*.cpp" "${PROJECT_SOURCE_DIR}/devices/qt/*.cpp"
    "${PROJECT_SOURCE_DIR}/app/qt/*.cpp" "${PROJECT_SOURCE_DIR}/formats/qt/*.cpp"
    "${PROJECT_SOURCE_DIR}/drivers/*/qt/*.cpp")
  set(${out} ${s} PARENT_SCOPE)
endfunction()

# medra_test_optimisation(target) : tests are compiled at -O1 in the
# optimised builds. The tests' own code needs no speed, and -O1 costs about a
# third less compile time than -O2 (the tests are most of the build); the code
# under test keeps the build's level. The precompiled header a suite reuses
# must be built with the same level, so the support library takes it too.
function(medra_test_optimisation target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-O1>)
endfunction()

# medra_test_suite(NAME folder deps...) : one GoogleTest executable from
# every .cpp in tests/<folder>, registered with CTest.
function(medra_test_suite name folder)
  file(GLOB s CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp")
  if(NOT s)
    return()
  endif()
  # A ThreadSanitizer build runs only the suites named for the folder
  # (MEDRA_TSAN_SUITES_<folder>, none: the whole folder) and builds only the
  # files that hold them; each name must be found, so that no suite is left
  # out unseen. The filter that runs them is written beside the binary
  # (NAME.tsan-filter, read by tools/test.sh).
  if(MEDRA_TSAN)
    set(filter "*")
    if(DEFINED MEDRA_TSAN_SUITES_${folder})
      set(kept "")
      set(filter "")
      foreach(suite IN LISTS MEDRA_TSAN_SUITES_${folder})
        set(found OFF)
        foreach(f IN LISTS s)
          file(STRINGS "${f}" hits REGEX "^TEST(_F)?\\(${suite},")
          if(hits)
            list(APPEND kept "${f}")
            set(found ON)
          endif()
        endforeach()
        if(NOT found)
          message(FATAL_ERROR "no file of tests/${folder} holds the suite ${suite} (MEDRA_TSAN_SUITES_${folder})")
        endif()
        string(APPEND filter "${suite}.*:")
      endforeach()
      list(REMOVE_DUPLICATES kept)
      set(s ${kept})
      string(REGEX REPLACE ":$" "" filter "${filter}")
    endif()
    file(WRITE "${CMAKE_CURRENT_BINARY_DIR}/${name}.tsan-filter" "${filter}\n")
  endif()
  add_executable(${name} ${s})
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock)
  medra_test_optimisation(${name})
  if(medra_ui IN_LIST ARGN)
    # The Qt suite: Qt's flags differ, so it precompiles its own header.
    medra_qt_target(${name} ${MEDRA_TEST_PCH})
  else()
    target_precompile_headers(${name} REUSE_FROM medra_test_support)
  endif()
  target_include_directories(${name} PRIVATE "${CMAKE_CURRENT_SOURCE_DIR}")
  target_compile_definitions(${name} PRIVATE
    MEDRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    MEDRA_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
    MEDRA_BINARY_DIR="${CMAKE_BINARY_DIR}"
    MEDRA_PYTHON="/usr/bin/python3")
  # Every test process gets a HOME and XDG folders of its own, so no test
  # touches the user's files.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
    "${PROJECT_SOURCE_DIR}/tests/support/isolated-home.sh")
  # The suites built without the Qt programs too are labelled "headless":
  # the test command builds and runs them under the sanitizers, the others
  # (the window's, MedraSync's) in the normal build (tools/test.sh).
  # The window's suite runs the real programs under a virtual X server
  # beside each other: on a busy machine a test takes several times as long,
  # and its own fail-safes (which say where it stood) come before this limit.
  if(medra_ui IN_LIST ARGN OR medra_sync_core IN_LIST ARGN)
    set(label window)
  else()
    set(label headless)
  endif()
  if(medra_ui IN_LIST ARGN)
    set(limit 600)
  else()
    set(limit 300)
  endif()
  # Qt code under test draws on the off-screen platform (no display needed).
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${limit} ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS ${label})
endfunction()

# The Qt classes most of the Qt side's files include, precompiled once per
# Qt target (a precompiled header must be built with the target's own flags).
set(MEDRA_QT_PCH <QApplication> <QWidget> <QDialog> <QMenu> <QAction> <QLabel>
  <QLineEdit> <QComboBox> <QMessageBox> <QPainter> <QImage> <QFont>
  <QMouseEvent> <QKeyEvent> <QWheelEvent> <QTimer> <QString> <QStringList>)

# medra_qt_target(NAME [extra headers...]) : NAME uses Qt. moc and rcc run on
# its sources and its files start from the precompiled Qt classes (and the
# extra headers given).
function(medra_qt_target name)
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTORCC ON)
  target_precompile_headers(${name} PRIVATE ${MEDRA_QT_PCH} ${ARGN})
endfunction()

# The headers every test file starts from. medra_test_support precompiles them
# and the plain test suites reuse that one precompiled header.
set(MEDRA_TEST_PCH <gtest/gtest.h> <filesystem> <string> <vector>)
