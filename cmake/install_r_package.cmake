# Installs the vortab R package into an R library of the build directory:
# the sources of src/r staged with the DESCRIPTION, Makevars and LICENSE
# made at configure time, then R CMD INSTALL. Its output is kept in a log
# and shown when it fails.
#   cmake -DR_COMMAND=R -DSOURCE=src/r -DCONFIGURED=dir -DSTAGING=dir -DLIBRARY=dir -DLOG=file [-DPRELOAD=libs] -P this
# PRELOAD: the sanitizers' runtime, for a package built with them.
file(REMOVE_RECURSE ${STAGING} ${LIBRARY}/vortab)
file(MAKE_DIRECTORY ${LIBRARY})
file(COPY ${SOURCE}/ DESTINATION ${STAGING} PATTERN "*.in" EXCLUDE)
file(COPY ${CONFIGURED}/DESCRIPTION ${CONFIGURED}/LICENSE DESTINATION ${STAGING})
file(COPY ${CONFIGURED}/Makevars DESTINATION ${STAGING}/src)
set(environment MAKEFLAGS=-j8)
if(PRELOAD)
  list(APPEND environment LD_PRELOAD=${PRELOAD} ASAN_OPTIONS=detect_leaks=0)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${environment} ${R_COMMAND} CMD INSTALL --no-multiarch
                        --library=${LIBRARY} ${STAGING}
                RESULT_VARIABLE failed OUTPUT_FILE ${LOG} ERROR_FILE ${LOG})
if(failed)
  file(READ ${LOG} log)
  message(FATAL_ERROR "R CMD INSTALL of vortab failed:\n${log}")
endif()
