# A program that crashes on purpose (the fault "crash": abort() at the
# dialog's second showing): the monkey reports the crash as the program's,
# with its event log, the backtrace of its core naming the crashing
# function, and whether a replay of the log crashed alike.
#   -DMONKEY=... -DPROGRAM=... -DPLATFORM=xcb|wayland -DSEED=n -DWORK=dir
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(ENV{LOADBED_FAULT} crash)
# A sanitized build dumps no core unless told to (the shadow memory stays
# out of it).
if(DEFINED ENV{ASAN_OPTIONS})
    set(ENV{ASAN_OPTIONS} "$ENV{ASAN_OPTIONS}:disable_coredump=0")
endif()
set(log "${WORK}/run.jsonl")
execute_process(
    COMMAND "${MONKEY}" --program "${PROGRAM}" --platform ${PLATFORM} --seed ${SEED} --events 300 --max-time 60
        --patience 3000 --log "${log}" --replay-on-failure 1
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output TIMEOUT 150)
message("${output}")
if(NOT status EQUAL 1)
    message(FATAL_ERROR "the monkey exited with ${status}, expected 1 (a failed check)")
endif()

set(expected
    "FAILED: the program crashed: SIGABRT in [^\n]*SecondShowing::strike"
    "the event log: ${log} \\(replay it with --replay ${log}\\)"
    # The crash comes at the dialog's second showing. A replay sends what the
    # log holds at its gaps, but a busy machine may show the dialog at
    # another event than the run did (a click that found no dialog), so the
    # replay must meet the same crash, at the run's event or at another.
    "replay 1: (reproduced the failure \\(SIGABRT in [^\n]*SecondShowing::strike\\) at event [0-9]+, as the run|met the same failure \\(SIGABRT in [^\n]*SecondShowing::strike\\) at event [0-9]+, the run at event [0-9]+)"
    "the event log: ${WORK}/run-replay-1.jsonl"
    "of 1 replays of the log, (1 failed alike at the same event, 0|0 failed alike at the same event, 1) alike at another event")
# Where the kernel hands cores to a program of its own, there is none to read.
file(READ /proc/sys/kernel/core_pattern pattern)
if(pattern MATCHES "^\\|")
    list(APPEND expected "no core: the kernel hands cores to a program")
else()
    list(APPEND expected "core kept as ${log}.core" "backtrace:\n  #0 [^\n]*\n(  #[0-9]+ [^\n]*\n)*  #[0-9]+ [^\n]*SecondShowing::strike")
endif()
foreach(text IN LISTS expected)
    if(NOT output MATCHES "${text}")
        message(FATAL_ERROR "the report lacks \"${text}\"")
    endif()
endforeach()

# The log holds every event up to the crash, and says how the run ended.
string(REGEX MATCH "seed ${SEED}, ([0-9]+) events played" played "${output}")
set(played ${CMAKE_MATCH_1})
file(STRINGS "${log}" events REGEX "\"type\":\"event\"")
list(LENGTH events count)
if(NOT count EQUAL played)
    message(FATAL_ERROR "the log holds ${count} events; the run played ${played}")
endif()
file(READ "${log}" contents)
if(NOT contents MATCHES "\n{[^\n]*\"result\":\"failed\"[^\n]*\"type\":\"end\"}\n$"
        OR NOT CMAKE_MATCH_0 MATCHES "SIGABRT in [^\n]*SecondShowing::strike")
    message(FATAL_ERROR "the log's last line does not tell of the crash")
endif()
# A core is large: kept only when the test fails.
file(REMOVE "${log}.core" "${WORK}/run-replay-1.jsonl.core")
