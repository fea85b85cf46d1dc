# Warnings for the project's own code, and the sanitizers for everything built.
add_library(quib_warnings INTERFACE)
target_compile_options(quib_warnings INTERFACE -Wall -Wextra -Werror)

if(QUIB_SANITIZE)
  list(JOIN QUIB_SANITIZE "," _quib_sanitizers)
  add_compile_options(-fsanitize=${_quib_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${_quib_sanitizers})
endif()
# Fuzz targets: everything instrumented for coverage; the targets link libFuzzer.
# clang warns of other things than gcc, whose builds keep warnings errors.
if(QUIB_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
  target_compile_options(quib_warnings INTERFACE -Wno-error)
endif()

# Tests never reach the machine's sound card: the default sound device is
# ALSA's file plugin, recording silence and playing into nothing, at real
# speed (the stand-ins pace such devices). Tests of the sound path itself set
# up devices of their own. ctest reads the environment script before it runs
# any test (properties of discovered tests would take only one variable).
set(QUIB_TEST_ALSA_CONFIG ${PROJECT_BINARY_DIR}/tests/asound-test.conf)
file(WRITE ${QUIB_TEST_ALSA_CONFIG}
  "pcm.!default {\n type plug\n slave.pcm {\n  type file\n  slave.pcm { type null }\n"
  "  file \"/dev/null\"\n  infile \"/dev/zero\"\n  format \"raw\"\n }\n}\n")
file(WRITE ${PROJECT_BINARY_DIR}/tests/test-environment.cmake
  "set(ENV{ALSA_CONFIG_PATH} \"${QUIB_TEST_ALSA_CONFIG}\")\nset(ENV{QUIB_SOUND_DEVICE} default)\n")
set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES
             ${PROJECT_BINARY_DIR}/tests/test-environment.cmake)

# Registers a GoogleTest executable with CTest. LABELS names the test's group
# ("unit" by default; "concurrency" for the ThreadSanitizer configuration, which runs only those).
function(quib_add_test name)
  # SERIAL: tests that keep real time (sound at its rate) run alone, so that
  # other tests, above all under an emulator, do not starve them.
  cmake_parse_arguments(ARG "SERIAL" "" "SOURCES;LIBS;LABELS" ${ARGN})
  # headless_display.cpp: nor the user's display (see there).
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/headless_display.cpp)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} quib_warnings GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  # Where the built library lies, for tests that load it as a client does.
  target_compile_definitions(${name} PRIVATE QUIB_LIBRARY_PATH="$<TARGET_FILE:quibvoicerec>")
  add_dependencies(${name} quibvoicerec)
  set(_label unit)
  if(ARG_LABELS)
    set(_label ${ARG_LABELS})
  endif()
  # Tests never touch the user's registry: each process gets an empty one in
  # memory unless the test names a file itself.
  set(_serial FALSE)
  if(ARG_SERIAL)
    set(_serial TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS ${_label} ENVIRONMENT "QUIB_REGISTRY=:memory:" RUN_SERIAL ${_serial})
endfunction()

include(GoogleTest)

# Python scripts run against this build: Debian's interpreter first, whose
# pytest the Python tests use (python3-pytest). A 64-bit interpreter cannot
# load the 32-bit build's libraries, so cross builds register none.
find_program(QUIB_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
find_program(QUIB_PYTHON3 NAMES python3)
function(quib_add_python_test name)
  cmake_parse_arguments(ARG "" "LABELS" "COMMAND;ENVIRONMENT" ${ARGN})
  # CMAKE_CROSSCOMPILING stays off for the 32-bit build, which runs on this
  # machine's architecture under an emulator: its pointer size tells instead.
  if(CMAKE_CROSSCOMPILING OR CMAKE_CROSSCOMPILING_EMULATOR OR NOT CMAKE_SIZEOF_VOID_P EQUAL 8 OR NOT QUIB_PYTHON3)
    return()
  endif()
  add_test(NAME ${name} COMMAND ${QUIB_PYTHON3} ${ARG_COMMAND})
  set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}" ENVIRONMENT
    "QUIB_REGISTRY=:memory:;DISPLAY=;QUIB_BUILD_DIR=${PROJECT_BINARY_DIR};QUIB_LIBRARY_DIR=$<TARGET_FILE_DIR:quibcore>;QUIB_SERVER_LIBRARY=$<TARGET_FILE:quibvoicerec>;QUIB_HOST=$<TARGET_FILE:quibhost>;PYTHONDONTWRITEBYTECODE=1;${ARG_ENVIRONMENT}")
endfunction()
