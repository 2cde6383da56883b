# Runs one test program against the test bed with a planted fault and
# passes when that run fails; with no fault planted the same run must pass,
# so that the failure is the fault's.
#   -DTEST=<test binary> -DFUNCTION=<test function[:row]> -DPROGRAM=<planted-fault binary>
#   -DFAULT=<leak|use-after-free|overflow> [-DREPORT=<regex the output must hold>]
set(ENV{LOADBED_PROGRAM} "${PROGRAM}")
foreach(fault "" "${FAULT}")
    set(ENV{LOADBED_FAULT} "${fault}")
    execute_process(
        COMMAND "${TEST}" "${FUNCTION}"
        RESULT_VARIABLE status
        OUTPUT_VARIABLE output
        ERROR_VARIABLE output
        TIMEOUT 300)
    if(fault STREQUAL "")
        if(NOT status EQUAL 0)
            message(FATAL_ERROR "${FUNCTION} fails even without a planted fault:\n${output}")
        endif()
    else()
        message("${output}")
        if(status EQUAL 0)
            message(FATAL_ERROR "${FUNCTION} passed although the program had a ${fault}")
        endif()
        if(DEFINED REPORT AND NOT output MATCHES "${REPORT}")
            message(FATAL_ERROR "${FUNCTION} failed, but its output lacks \"${REPORT}\"")
        endif()
    endif()
endforeach()
