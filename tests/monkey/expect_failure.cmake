# Runs the monkey against a program with a fault and passes when the monkey
# fails the run for the right reason and says how to replay it: by its seed
# and by its event log (monkey.*.crash_report replays one).
#   -DMONKEY=... -DPROGRAM=... -DPLATFORM=xcb|wayland -DFAULT=... -DREASON=<regex> -DSEED=n
set(ENV{LOADBED_FAULT} "${FAULT}")
execute_process(
    COMMAND "${MONKEY}" --program "${PROGRAM}" --platform ${PLATFORM} --seed ${SEED} --events 300 --max-time 60 --patience 3000
        --replay-on-failure 0
    RESULT_VARIABLE status
    OUTPUT_VARIABLE output
    ERROR_VARIABLE output
    TIMEOUT 120)
message("${output}")
if(NOT status EQUAL 1)
    message(FATAL_ERROR "fault ${FAULT} on ${PLATFORM}: the monkey exited with ${status}, expected 1 (a failed check)")
endif()
foreach(expected "FAILED: [^\n]*${REASON}" "seed ${SEED}, [0-9]+ events played; replay with --seed ${SEED}"
        "the event log: [^\n]+\\.jsonl \\(replay it with --replay " "last events:\n  #[0-9]+ ")
    if(NOT output MATCHES "${expected}")
        message(FATAL_ERROR "fault ${FAULT} on ${PLATFORM}: the monkey's report lacks \"${expected}\"")
    endif()
endforeach()
# The failed run's log, and its core where one was kept, are this test's to
# remove: the failure was asked for.
string(REGEX MATCH "the event log: ([^\n]+\\.jsonl) \\(replay it" logged "${output}")
file(REMOVE "${CMAKE_MATCH_1}" "${CMAKE_MATCH_1}.core")
