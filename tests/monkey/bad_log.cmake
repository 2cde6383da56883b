# What --replay and --log refuse, as a wrong command line (status 2) before
# anything starts: a malformed log, named by its line and why; a log path
# that is no regular file; an existing log; a plan beside a replay.
#   -DMONKEY=... -DWORK=dir
cmake_minimum_required(VERSION 3.19)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

set(run [=[{"type":"run","format":1,"seed":5,"scripted":false,"platform":"xcb","program":"/bin/true","patience_ms":1000,"soak":false,"blocked_window_closes":false}]=])
set(program [=[{"type":"program","pid":1,"qt":"6.4.2"}]=])
set(plan [=["plan":{"kind":"key","target":"main","x":1,"y":1,"release_x":1,"release_y":1,"keysym":32,"count":0,"pause_ms":0}]=])
set(event1 "{\"type\":\"event\",\"event\":1,\"text\":\"key space\",${plan}}")
set(answer1 [=[{"type":"answer","event":1,"ms":20.5}]=])

# Runs the monkey and passes when it exits with status 2 and says expected.
function(refused what expected)
    execute_process(COMMAND "${MONKEY}" ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors
        TIMEOUT 30)
    if(NOT status EQUAL 2)
        message(FATAL_ERROR "${what}: status ${status}, not 2 (a wrong command line):\n${output}${errors}")
    endif()
    if(NOT errors MATCHES "${expected}")
        message(FATAL_ERROR "${what}: the message lacks \"${expected}\":\n${errors}")
    endif()
    message("${what}: ${errors}")
endfunction()

# Each malformed log: its name, the line and reason expected, its lines.
function(malformed name expected)
    string(JOIN "\n" contents ${ARGN})
    file(WRITE "${WORK}/${name}.jsonl" "${contents}\n")
    refused("${name}" "${WORK}/${name}.jsonl:${expected}" --replay "${WORK}/${name}.jsonl")
endfunction()

malformed(not_json "1: " [=[{"type":"run",]=])
malformed(no_run_first "1: the first line is not of the type \"run\"" "${program}")
malformed(other_format "1: not a log of format 1" [=[{"type":"run","format":2}]=])
malformed(other_platform "1: the platform \"x11\" is neither xcb nor wayland"
    [=[{"type":"run","format":1,"seed":5,"scripted":false,"platform":"x11","program":"/bin/true","patience_ms":1000,"soak":false,"blocked_window_closes":false}]=])
malformed(event_before_program "2: an event before the line of the program" "${run}" "${event1}")
malformed(event_skipped "4: event 3 follows event 1" "${run}" "${program}" "${event1}"
    "{\"type\":\"event\",\"event\":3,\"text\":\"key space\",${plan}}")
malformed(input_of_other_event "4: of event 2 during event 1" "${run}" "${program}" "${event1}"
    [=[{"type":"input","event":2,"input":"key space","sent_ms":30,"answer_before_ms":20}]=])
malformed(input_before_answer "5: sent before the answer it follows" "${run}" "${program}" "${event1}" "${answer1}"
    [=[{"type":"input","event":1,"input":"key space","sent_ms":10,"answer_before_ms":20.5}]=])
malformed(negative_time "4: \"ms\" is not milliseconds, 0 or more" "${run}" "${program}" "${event1}"
    [=[{"type":"answer","event":1,"ms":-1}]=])
malformed(unknown_kind "3: no event is of the kind \"dance\"" "${run}" "${program}"
    [=[{"type":"event","event":1,"text":"dance","plan":{"kind":"dance","target":"main","x":1,"y":1,"release_x":1,"release_y":1,"keysym":32,"count":0,"pause_ms":0}}]=])
malformed(off_the_window "3: the event's \"x\" is not a whole number from 0 to 999" "${run}" "${program}"
    [=[{"type":"event","event":1,"text":"click","plan":{"kind":"click-main","target":"main","x":1000,"y":1,"release_x":1,"release_y":1,"keysym":0,"count":0,"pause_ms":0}}]=])
file(WRITE "${WORK}/empty_line.jsonl" "${run}\n\n${program}\n")
refused(empty_line "empty_line.jsonl:2: an empty line" --replay "${WORK}/empty_line.jsonl")
malformed(unknown_type "3: no line is of the type \"note\"" "${run}" "${program}" [=[{"type":"note"}]=])
malformed(empty "1: an empty log")
file(WRITE "${WORK}/no_events.jsonl" "${run}\n${program}\n")

# No regular file to read, or to write a log to.
execute_process(COMMAND mkfifo "${WORK}/fifo" RESULT_VARIABLE fifoMade)
if(fifoMade EQUAL 0)
    refused("a FIFO to replay" "fifo: a FIFO, not a regular file" --replay "${WORK}/fifo")
    refused("a FIFO to log to" "fifo: a FIFO, not a regular file" --log "${WORK}/fifo" --dry-run)
endif()
refused("a device to replay" "/dev/null: a character device, not a regular file" --replay /dev/null)
refused("a directory to log to" "${WORK}: a directory, not a regular file" --log "${WORK}" --dry-run)
file(WRITE "${WORK}/taken.jsonl" "${run}\n${program}\n${event1}\n")
refused("a log without events" "no_events.jsonl holds no event to replay" --replay "${WORK}/no_events.jsonl")
refused("an existing log" "taken.jsonl exists: a log is written anew" --log "${WORK}/taken.jsonl" --dry-run)
file(CREATE_LINK "${WORK}/elsewhere.jsonl" "${WORK}/link.jsonl" SYMBOLIC)
refused("a dangling link to log to" "link.jsonl: a symbolic link, not a regular file" --log "${WORK}/link.jsonl"
    --dry-run)
refused("a seed beside a replay" "--replay plays the events of its log; --seed has no place beside it"
    --replay "${WORK}/taken.jsonl" --seed 3)
