# Builds the vortab R package's source tarball with R CMD build (which
# copies in the format library's sources its links lead to) and installs
# that tarball into an R library of the build directory, as a user's R
# would. The output of both is kept in a log and shown when one fails.
#   cmake -DR_COMMAND=R -DSOURCE=src/r -DWORK=dir -DTARBALL=file -DLIBRARY=dir -DLOG=file
#         [-DMAKEVARS_USER=file] [-DPRELOAD=libs] -P this
# MAKEVARS_USER: flags added to R's own (the sanitizers'); PRELOAD: the
# sanitizers' runtime, for a package built with them.
file(REMOVE_RECURSE ${WORK} ${LIBRARY}/vortab)
file(MAKE_DIRECTORY ${WORK} ${LIBRARY})
execute_process(COMMAND ${R_COMMAND} CMD build --no-build-vignettes --no-manual ${SOURCE}
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE failed OUTPUT_FILE ${LOG} ERROR_FILE ${LOG})
if(failed OR NOT EXISTS ${TARBALL})
  file(READ ${LOG} log)
  message(FATAL_ERROR "R CMD build of vortab failed (no ${TARBALL}):\n${log}")
endif()
set(environment MAKEFLAGS=-j6)
if(MAKEVARS_USER)
  list(APPEND environment R_MAKEVARS_USER=${MAKEVARS_USER})
endif()
if(PRELOAD)
  list(APPEND environment LD_PRELOAD=${PRELOAD} ASAN_OPTIONS=detect_leaks=0)
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${environment} ${R_COMMAND} CMD INSTALL --no-multiarch
                        --library=${LIBRARY} ${TARBALL}
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE failed OUTPUT_FILE ${LOG}.install ERROR_FILE ${LOG}.install)
if(failed)
  file(READ ${LOG}.install log)
  message(FATAL_ERROR "R CMD INSTALL of vortab failed:\n${log}")
endif()
