# Two real runs of one seed on one desktop play the same events in the same
# order, the events that --dry-run plans for that seed on any desktop.
#   -DMONKEY=... -DPROGRAM=... -DPLATFORM=xcb|wayland -DSEED=n -DEVENTS=n
function(played out)
    execute_process(COMMAND "${MONKEY}" ${ARGN} --seed ${SEED} --events ${EVENTS}
        RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 150)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${ARGN} failed (${status}):\n${output}${errors}")
    endif()
    string(REGEX MATCHALL "#[0-9]+ [^\n]*" events "${output}")
    list(LENGTH events count)
    if(NOT count EQUAL EVENTS)
        message(FATAL_ERROR "${ARGN}: ${count} events instead of ${EVENTS}:\n${output}")
    endif()
    set(${out} "${events}" PARENT_SCOPE)
endfunction()

played(planned --dry-run)
played(first --program "${PROGRAM}" --platform ${PLATFORM} --print-events --max-time 120)
played(second --program "${PROGRAM}" --platform ${PLATFORM} --print-events --max-time 120)
if(NOT first STREQUAL planned)
    message(FATAL_ERROR "the run on ${PLATFORM} played other events than seed ${SEED} plans")
endif()
if(NOT second STREQUAL first)
    message(FATAL_ERROR "two runs of seed ${SEED} on ${PLATFORM} played different events")
endif()
message("seed ${SEED} on ${PLATFORM}: ${EVENTS} events, as planned, twice")
