# Read by CTest after the discovered tests are listed (see tests/CMakeLists.txt).
set_tests_properties(LanCountersNamespaces.AnIdlePairCatchesUpLessOftenTheLongerItIsQuiet PROPERTIES TIMEOUT 480 COST 1000)
