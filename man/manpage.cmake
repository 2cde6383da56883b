# Makes a tool's manual page from its --help and its include file, laid out
# as man-pages(7) wants it: the exit statuses, which the --help gives in its
# description for the terminal's sake, become the EXIT STATUS section after
# the options. Then compressed as Debian's policy wants: gzip -9n, with no
# name and no time in it, so that the page is the same on every build.
#   cmake -DHELP2MAN=... -DTOOL=... -DSUMMARY=... -DINCLUDE=... -DPAGE=.../TOOL.1 -P manpage.cmake
execute_process(
    COMMAND ${HELP2MAN} --no-info --name=${SUMMARY} --include=${INCLUDE} ${TOOL}
    OUTPUT_VARIABLE page
    RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "help2man failed on ${TOOL}")
endif()

set(heading ".SS \"Exit status:\"\n")
string(FIND "${page}" "${heading}" begin)
if(begin LESS 0)
    message(FATAL_ERROR "the --help of ${TOOL} has no \"Exit status:\"")
endif()
string(LENGTH "${heading}" length)
math(EXPR bodyBegin "${begin} + ${length}")
string(SUBSTRING "${page}" ${bodyBegin} -1 rest)
string(FIND "${rest}" "\n.S" bodyEnd)
math(EXPR bodyEnd "${bodyEnd} + 1")
string(SUBSTRING "${rest}" 0 ${bodyEnd} statuses)
string(SUBSTRING "${page}" 0 ${begin} before)
string(SUBSTRING "${rest}" ${bodyEnd} -1 after)
set(page "${before}${after}")

string(FIND "${page}" ".SH OPTIONS\n" options)
string(SUBSTRING "${page}" ${options} -1 rest)
string(FIND "${rest}" "\n.SH " next)
math(EXPR next "${options} + ${next} + 1")
string(SUBSTRING "${page}" 0 ${next} before)
string(SUBSTRING "${page}" ${next} -1 after)
file(WRITE ${PAGE} "${before}.SH \"EXIT STATUS\"\n${statuses}${after}")

execute_process(COMMAND gzip -9nf ${PAGE} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot compress ${PAGE}")
endif()
