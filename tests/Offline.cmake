# The built plug-ins ask the maker's server for updates when their window opens, and the tests
# that open it may reach nothing beyond the machine: where the system allows it they run in a
# network namespace of their own, which has nothing but an unconfigured loopback. Sets
# ORVAN_XVFB_RUN (empty where xvfb-run is missing) and orvan_offline, the command prefix.
find_program (ORVAN_XVFB_RUN xvfb-run)
execute_process (COMMAND unshare -rn true RESULT_VARIABLE orvan_unshare_rc OUTPUT_QUIET ERROR_QUIET)
if (orvan_unshare_rc EQUAL 0)
    set (orvan_offline unshare -rn)
else ()
    set (orvan_offline)
    message (STATUS "unshare -rn not allowed here: the tests under an X server run with the machine's network")
endif ()
