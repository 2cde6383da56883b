# How the test suites declare their tests.

# loadbed_add_qt_test(NAME name SOURCES file... [LIBRARIES target...]
#                     LABELS label... [ENVIRONMENT NAME=VALUE...] TIMEOUT seconds
#                     [SHARDS count])
# A QtTest program of the sources, linked with QtTest and the libraries, and
# a test of that name that runs it. With SHARDS, a long suite whose functions
# mostly wait on their desktops runs as that many tests, name.1 to name.N,
# each with every N-th function, so that they run side by side.
function(loadbed_add_qt_test)
    cmake_parse_arguments(PARSE_ARGV 0 test "" "NAME;TIMEOUT;SHARDS" "SOURCES;LIBRARIES;LABELS;ENVIRONMENT")
    if(NOT test_NAME OR NOT test_SOURCES OR NOT test_LABELS OR NOT test_TIMEOUT)
        message(FATAL_ERROR "loadbed_add_qt_test: NAME, SOURCES, LABELS and TIMEOUT are needed")
    endif()
    string(REPLACE "." "_" executable "tst_${test_NAME}")
    add_executable(${executable} ${test_SOURCES})
    target_link_libraries(${executable} PRIVATE ${test_LIBRARIES} Qt::Test)
    set(names ${test_NAME})
    if(test_SHARDS)
        set(names "")
        foreach(shard RANGE 1 ${test_SHARDS})
            add_test(NAME ${test_NAME}.${shard}
                     COMMAND sh ${PROJECT_SOURCE_DIR}/cmake/run-test-shard.sh $<TARGET_FILE:${executable}>
                             ${shard} ${test_SHARDS})
            list(APPEND names ${test_NAME}.${shard})
        endforeach()
    else()
        add_test(NAME ${test_NAME} COMMAND ${executable})
    endif()
    set_tests_properties(${names} PROPERTIES
        LABELS "${test_LABELS}"
        ENVIRONMENT "${test_ENVIRONMENT}"
        TIMEOUT ${test_TIMEOUT})
endfunction()

# loadbed_split_pair("name=text" name_variable text_variable)
# The two halves of an entry of a table written as a CMake list.
function(loadbed_split_pair entry name_variable text_variable)
    string(FIND "${entry}" "=" split)
    if(split LESS 1)
        message(FATAL_ERROR "loadbed_split_pair: \"${entry}\" is not name=text")
    endif()
    string(SUBSTRING "${entry}" 0 ${split} name)
    math(EXPR split "${split} + 1")
    string(SUBSTRING "${entry}" ${split} -1 text)
    set(${name_variable} "${name}" PARENT_SCOPE)
    set(${text_variable} "${text}" PARENT_SCOPE)
endfunction()
