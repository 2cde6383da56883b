# A seeded run's event log, played back with --replay, gives the same events
# in the same order, each input as long after the program's answer as in the
# run: never sooner (the replay waits for the logged gap), and later by a
# median of at most 50 ms, a bound that holds on a busy machine. An event
# that meets the program elsewhere than the run did sends other inputs; the
# replay must say so. Both logs are read line by line here, not through the
# monkey's own account of them.
#   -DMONKEY=... -DPROGRAM=... -DPLATFORM=xcb|wayland -DSEED=n -DEVENTS=n -DWORK=dir
cmake_minimum_required(VERSION 3.19)  # string(JSON)
set(slackMs 50)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

function(monkey)
    execute_process(COMMAND "${MONKEY}" --program "${PROGRAM}" --platform ${PLATFORM} ${ARGN}
        RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors TIMEOUT 120)
    message("${output}${errors}")
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${ARGN} failed (${status})")
    endif()
    set(output "${output}" PARENT_SCOPE)
endfunction()

# The log's events as "N text" in events_out; for each event N, the kinds
# of its inputs in ${prefix}_kinds_N and their gaps after the answer before
# them, in microseconds, in ${prefix}_gaps_N.
function(read_log path prefix events_out)
    file(STRINGS "${path}" lines)
    set(events)
    set(number 0)
    foreach(line IN LISTS lines)
        string(JSON type GET "${line}" type)
        if(type STREQUAL "event")
            string(JSON number GET "${line}" event)
            string(JSON text GET "${line}" text)
            list(APPEND events "${number} ${text}")
            set(${prefix}_kinds_${number} "" PARENT_SCOPE)
            set(${prefix}_gaps_${number} "" PARENT_SCOPE)
            set(kinds)
            set(gaps)
        elseif(type STREQUAL "input")
            string(JSON input GET "${line}" input)
            # The kind of input only: positions follow the windows, which a
            # window manager may place a pixel apart.
            string(REGEX REPLACE " .*" "" kind "${input}")
            list(APPEND kinds "${kind}")
            # As written: CMake's JSON reader gives the numbers back with
            # seventeen digits. Microseconds, as the log keeps them, so that
            # integers compare.
            foreach(name sent_ms answer_before_ms)
                string(REGEX MATCH "\"${name}\":([0-9]+)(\\.([0-9]*))?" parts "${line}")
                set(whole "${CMAKE_MATCH_1}")
                set(fraction "${CMAKE_MATCH_3}000")
                string(SUBSTRING "${fraction}" 0 3 fraction)
                string(REGEX REPLACE "^0+([0-9])" "\\1" fraction "${fraction}")
                math(EXPR ${name} "${whole} * 1000 + ${fraction}")
            endforeach()
            math(EXPR gap "${sent_ms} - ${answer_before_ms}")
            list(APPEND gaps ${gap})
            set(${prefix}_kinds_${number} "${kinds}" PARENT_SCOPE)
            set(${prefix}_gaps_${number} "${gaps}" PARENT_SCOPE)
        endif()
    endforeach()
    set(${events_out} "${events}" PARENT_SCOPE)
endfunction()

monkey(--seed ${SEED} --events ${EVENTS} --log "${WORK}/run.jsonl")
monkey(--replay "${WORK}/run.jsonl" --log "${WORK}/replay.jsonl")
if(NOT output MATCHES "replay timing: [0-9]+ inputs at their logged gap[^\n]*; 0 sooner")
    message(FATAL_ERROR "the replay does not say how closely it kept the timing, or sent inputs sooner")
endif()
# Where the program was elsewhere than in the run (a dialog that an earlier
# key opened had not shown yet), an event sends other inputs; the replay
# names the first five such events, each as "#N: ...".
string(REGEX MATCH "the program led the replay elsewhere: [^\n]*" ledElsewhere "${output}")

read_log("${WORK}/run.jsonl" run runEvents)
read_log("${WORK}/replay.jsonl" replay replayEvents)
list(LENGTH runEvents count)
if(NOT count EQUAL EVENTS)
    message(FATAL_ERROR "the run's log holds ${count} events, not ${EVENTS}")
endif()
if(NOT replayEvents STREQUAL runEvents)
    message(FATAL_ERROR "the replay played other events, or in another order:\n${runEvents}\n---\n${replayEvents}")
endif()

set(late)
set(diverged 0)
foreach(number RANGE 1 ${EVENTS})
    if(NOT replay_kinds_${number} STREQUAL run_kinds_${number})
        if(NOT ledElsewhere MATCHES "#${number}: ")
            message(FATAL_ERROR "event ${number} sent \"${replay_kinds_${number}}\", logged \"${run_kinds_${number}}\", "
                "and the replay did not say so: ${ledElsewhere}")
        endif()
        math(EXPR diverged "${diverged} + 1")
        continue()
    endif()
    list(LENGTH run_gaps_${number} inputs)
    if(inputs EQUAL 0)
        continue()
    endif()
    math(EXPR last "${inputs} - 1")
    foreach(i RANGE ${last})
        list(GET run_gaps_${number} ${i} logged)
        list(GET replay_gaps_${number} ${i} kept)
        # The log rounds each time to the microsecond: two apart are the same gap.
        math(EXPR lateUs "${kept} - ${logged}")
        if(lateUs LESS -2)
            message(FATAL_ERROR "input ${i} of event ${number} went ${lateUs} us sooner after the answer than logged "
                "(${logged} us)")
        endif()
        if(lateUs LESS 0)
            set(lateUs 0)
        endif()
        list(APPEND late ${lateUs})
    endforeach()
endforeach()
list(LENGTH late lateCount)
if(lateCount EQUAL 0)
    message(FATAL_ERROR "no input of the replay matched one of the run")
endif()
list(SORT late COMPARE NATURAL)
math(EXPR middle "${lateCount} / 2")
list(GET late ${middle} medianUs)
list(GET late -1 maxUs)
message("${lateCount} inputs as logged, in ${diverged} events other inputs: later than logged after the answer by "
    "median ${medianUs} us, at most ${maxUs} us")
if(medianUs GREATER ${slackMs}000)
    message(FATAL_ERROR "the replay kept the inputs' gaps after the answers late by a median of ${medianUs} us")
endif()
