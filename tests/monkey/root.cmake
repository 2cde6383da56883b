# The monkey on the test bed built in a root, which runs in that root: the
# build that LOADBED_TEST_ROOT_BUILD names (scripts/test.sh, after
# tools/roots/roots.sh); skipped without one.
#   -DMONKEY=... -DPLATFORM=xcb|wayland
set(build "$ENV{LOADBED_TEST_ROOT_BUILD}")
if(build STREQUAL "")
    message("LOADBED_TEST_ROOT_BUILD names no build in a root (scripts/test.sh sets it after tools/roots/roots.sh)")
    return()
endif()
execute_process(
    COMMAND "${MONKEY}" --program "${build}/src/loadbed" --platform ${PLATFORM} --seed 20261222 --events 200
        --max-time 60
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output TIMEOUT 200)
message("${output}")
if(NOT status EQUAL 0)
    message(FATAL_ERROR "the monkey on ${PLATFORM} exited with ${status}")
endif()
foreach(expected "the program runs in the root " "the program runs with Qt [0-9.]+" "passed: seed 20261222, 200 events")
    if(NOT output MATCHES "${expected}")
        message(FATAL_ERROR "the monkey's output lacks \"${expected}\"")
    endif()
endforeach()
