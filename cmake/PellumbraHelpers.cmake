# Warnings for the project's own code; third-party headers come in as SYSTEM.
function(pellumbra_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wnon-virtual-dtor)
endfunction()

# pellumbra_library(name SOURCES ... LIBS ...)
function(pellumbra_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTOUIC ON AUTORCC ON)
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  pellumbra_warnings(${name})
endfunction()

# pellumbra_use_build_tree_kit(target libs...): a test, benchmark or fuzz
# target that reaches the PDF kit through `libs` runs the worker of this build
# tree; the program finds its own relative to itself.
function(pellumbra_use_build_tree_kit target)
  if(TARGET pellumbra_kit_buildtree AND "${ARGN}" MATCHES "pellumbra_(pdfkit|engine|shell|updater)|updater_testsupport")
    target_link_libraries(${target} PRIVATE pellumbra_kit_buildtree)
  endif()
endfunction()

# pellumbra_test(name SOURCES ... LIBS ... [GUI]): one Qt Test executable under CTest.
# GUI tests run on the offscreen platform with Qt's own scaling off, so that the
# program's own scale arithmetic is what the test sees.
function(pellumbra_test name)
  cmake_parse_arguments(ARG "GUI" "TIMEOUT" "SOURCES;LIBS;ENV" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES AUTOMOC ON AUTOUIC ON AUTORCC ON)
  target_link_libraries(${name} PRIVATE Qt6::Test pellumbra_testsupport ${ARG_LIBS})
  if(ARG_GUI AND TARGET pellumbra_testsupport_gui)
    target_link_libraries(${name} PRIVATE pellumbra_testsupport_gui)
  endif()
  pellumbra_use_build_tree_kit(${name} ${ARG_LIBS})
  target_compile_definitions(${name} PRIVATE
    PELLUMBRA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    PELLUMBRA_CORPUS_DIR="${PROJECT_SOURCE_DIR}/../shared/corpus")
  pellumbra_warnings(${name})
  add_test(NAME ${name} COMMAND ${name})
  set(env ${ARG_ENV})
  if(ARG_GUI)
    list(APPEND env QT_QPA_PLATFORM=offscreen QT_ENABLE_HIGHDPI_SCALING=0)
  endif()
  if(env)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
  endif()
  if(ARG_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  else()
    set_tests_properties(${name} PROPERTIES TIMEOUT 300)
  endif()
  # Labelled by its folder; the folders whose code runs threads are also
  # labelled "tsan", the set the ThreadSanitizer build runs.
  cmake_path(GET CMAKE_CURRENT_SOURCE_DIR FILENAME folder)
  set(labels ${folder})
  if(folder IN_LIST PELLUMBRA_TSAN_TEST_FOLDERS)
    list(APPEND labels tsan)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}")
endfunction()

# The engine with its worker thread, the kit client that it and the preview
# call from their threads, and the shell that takes the worker's reports.
set(PELLUMBRA_TSAN_TEST_FOLDERS engine pdfkit shell)
