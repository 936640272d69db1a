# Helpers every folder uses, so warnings, test labels and test environments stay alike.

function(brelta_set_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
    if(BRELTA_WARNINGS_AS_ERRORS)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# Test programs and their fixtures are compiled for compile speed (a test file compiles in a fifth to a quarter
# less time at -Og than at -O2); the libraries they test keep the build type's optimisation, so what is tested
# is what ships.
function(brelta_optimise_as_test_code target)
    target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-Og>)
endfunction()

# brelta_add_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# Creates the static library brelta_<name> whose headers are included as "<name>/Header.h".
function(brelta_add_library name)
    cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    add_library(brelta_${name} STATIC ${ARG_SOURCES})
    brelta_configure_library(${name} PUBLIC_LIBS ${ARG_PUBLIC_LIBS} PRIVATE_LIBS ${ARG_PRIVATE_LIBS})
endfunction()

# brelta_configure_library(<name> [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# Links and warnings of an existing target brelta_<name>, for folders whose subfolders add the sources.
# Its own headers come through the include root the layering table gives it (BreltaLayering.cmake); the
# generated headers are open to every library.
function(brelta_configure_library name)
    cmake_parse_arguments(ARG "" "" "PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
    target_include_directories(brelta_${name} PUBLIC "${PROJECT_BINARY_DIR}/generated")
    target_link_libraries(brelta_${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
    brelta_set_warnings(brelta_${name})
endfunction()

# brelta_add_test(<name> LABEL <label> SOURCES ... [LIBS ...] [TIMEOUT seconds] [ENVIRONMENT VAR=value ...]
#                 [SERVICES pulseaudio secretservice ...] [SOUND_SERVERS pulseaudio pipewire])
# One Qt Test executable per class under test, labelled after its folder so `ctest -L <folder>` picks it.
# SERVICES names the test services whose state a test uses or changes:
#   pulseaudio  the test runs beside a sound server of its own, so audio tests run in parallel without hearing
#               each other: twice, as <name> beside PulseAudio (scripts/services/with-pulseaudio, label
#               "pulseaudio") and as <name>_pipewire beside PipeWire with pipewire-pulse and WirePlumber
#               (scripts/services/with-pipewire, label "pipewire"), the two servers users run; SOUND_SERVERS
#               names fewer, for a test whose tools one server lacks (say why beside it);
#   any other   shared by the whole run (the Secret Service, say): ctest runs tests that name the same
#               service one at a time.
# LOAD: the sound-server tests run once more each, as <test>_load (label "load"), on a busy computer: pinned to two
#   cores beside four CPU stressors per core (scripts/services/with-load), one such test at a time. LOAD_ONLY
#   names the test functions that run there (all of them without it), to keep the load runs short.
# PROCESSORS: the cores the test keeps busy, for ctest's count (scripts/test runs twice as many tests as there
# are cores, since most of them wait on audio played in real time); 2 for one that starts the browser engine.
function(brelta_add_test name)
    # LABEL takes a list: a test can belong to more than one folder's label.
    cmake_parse_arguments(ARG "LOAD" "TIMEOUT;PROCESSORS"
                          "LABEL;SOURCES;LIBS;ENVIRONMENT;SERVICES;SOUND_SERVERS;LOAD_ONLY" ${ARGN})
    if(NOT ARG_SOUND_SERVERS)
        set(ARG_SOUND_SERVERS pulseaudio pipewire)
    endif()
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE brelta_testsupport Qt6::Test ${ARG_LIBS})
    brelta_set_warnings(${name})
    brelta_optimise_as_test_code(${name})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    set(tests ${name})
    set(loaded "")
    if("pulseaudio" IN_LIST ARG_SERVICES)
        list(REMOVE_ITEM ARG_SERVICES pulseaudio)
        set(tests "")
        foreach(server IN LISTS ARG_SOUND_SERVERS)
            set(test ${name})
            if(server STREQUAL "pipewire")
                set(test ${name}_pipewire)
            endif()
            add_test(NAME ${test} COMMAND "${PROJECT_SOURCE_DIR}/scripts/services/with-${server}" $<TARGET_FILE:${name}>)
            set_tests_properties(${test} PROPERTIES LABELS "${ARG_LABEL};${server}")
            list(APPEND tests ${test})
            if(ARG_LOAD)
                add_test(NAME ${test}_load COMMAND "${PROJECT_SOURCE_DIR}/scripts/services/with-load"
                                                   "${PROJECT_SOURCE_DIR}/scripts/services/with-${server}"
                                                   $<TARGET_FILE:${name}> ${ARG_LOAD_ONLY})
                set_tests_properties(${test}_load PROPERTIES LABELS "load;${server}")
                list(APPEND loaded ${test}_load)
            endif()
        endforeach()
    else()
        add_test(NAME ${name} COMMAND ${name})
        set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABEL}")
    endif()
    set_tests_properties(${tests} PROPERTIES
        TIMEOUT ${ARG_TIMEOUT}
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;BRELTA_SOURCE_DIR=${PROJECT_SOURCE_DIR};${ARG_ENVIRONMENT}")
    brelta_set_test_sharing("${tests}" "${ARG_SERVICES}" "${ARG_PROCESSORS}")
    if(loaded)
        # Every load test pins itself to the same two cores: they take turns, and the stressors count for them.
        math(EXPR timeout "${ARG_TIMEOUT} * 2")
        set_tests_properties(${loaded} PROPERTIES
            TIMEOUT ${timeout}
            ENVIRONMENT "QT_QPA_PLATFORM=offscreen;BRELTA_SOURCE_DIR=${PROJECT_SOURCE_DIR};${ARG_ENVIRONMENT}")
        brelta_set_test_sharing("${loaded}" "load;${ARG_SERVICES}" "2")
    endif()
endfunction()

# What ctest needs to run `tests` beside others: the services shared by the whole run that they use one at a
# time, and the cores they keep busy (both may be empty).
function(brelta_set_test_sharing tests services processors)
    if(services)
        set_tests_properties(${tests} PROPERTIES RESOURCE_LOCK "${services}")
    endif()
    if(processors)
        set_tests_properties(${tests} PROPERTIES PROCESSORS ${processors})
    endif()
endfunction()

# Adds every immediate subfolder of the current source folder that has a CMakeLists.txt, so a new
# benchmark or tool needs no edit outside its own folder.
function(brelta_add_child_directories)
    file(GLOB children LIST_DIRECTORIES true "${CMAKE_CURRENT_SOURCE_DIR}/*")
    foreach(dir IN LISTS children)
        if(EXISTS "${dir}/CMakeLists.txt")
            add_subdirectory("${dir}")
        endif()
    endforeach()
endfunction()
