# The same seed plans the same events; another seed plans others.
#   -DMONKEY=...
function(plan out)
    execute_process(COMMAND "${MONKEY}" --dry-run ${ARGN}
        RESULT_VARIABLE status OUTPUT_VARIABLE listing ERROR_VARIABLE errors)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "--dry-run ${ARGN} failed (${status}): ${errors}")
    endif()
    set(${out} "${listing}" PARENT_SCOPE)
endfunction()

plan(first --seed 4242 --events 2000)
plan(second --seed 4242 --events 2000)
plan(other --seed 4243 --events 2000)
plan(shorter --seed 4242 --events 1000)
if(NOT first STREQUAL second)
    message(FATAL_ERROR "two plans of seed 4242 differ")
endif()
if(first STREQUAL other)
    message(FATAL_ERROR "seeds 4242 and 4243 plan the same events")
endif()
string(FIND "${first}" "${shorter}" prefixAt)
if(NOT prefixAt EQUAL 0)
    message(FATAL_ERROR "the first 1000 events of seed 4242 depend on how many follow")
endif()
# Every kind of input is in a plan of this length.
foreach(kind "click main @" "click dialog @" "click desktop @" "press main @" "key space" "key Return"
        "key Escape" "key Page_Up" "key Page_Down" "key Home" "key End" "key Up" "key Down" "key [a-z](,|\n)"
        "wheel dialog @[0-9,]+ [0-9] down" "wheel main @[0-9,]+ [0-9] up" "close request to dialog"
        "close request to main while dialog is open" "open and close dialog [0-9]x")
    if(NOT first MATCHES "${kind}")
        message(FATAL_ERROR "2000 events of seed 4242 hold no \"${kind}\"")
    endif()
endforeach()
plan(script --script)
plan(scriptAgain --script --seed 1)
if(NOT script STREQUAL scriptAgain)
    message(FATAL_ERROR "the scripted session depends on the seed")
endif()
