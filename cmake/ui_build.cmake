# Builds the web interface (cmake -P): UI_DIR the interface's sources, OUT_DIR where its build and
# output go, STAMP the file touched on success. Nothing here reaches the network: the packages
# come from ui/node_modules, which `./studio setup` installs from the lock file.
if(NOT EXISTS "${UI_DIR}/node_modules/.bin/nuxt")
  message(FATAL_ERROR "ui/node_modules is missing: run ./studio setup")
endif()
file(REMOVE_RECURSE "${OUT_DIR}/output")
set(ENV{NUXT_TELEMETRY_DISABLED} 1)
set(ENV{NUXT_DISABLE_UPDATE_CHECK} 1)
set(ENV{CI} 1)
set(ENV{HALVANE_UI_BUILD_DIR} "${OUT_DIR}/nuxt")
set(ENV{HALVANE_UI_OUTPUT_DIR} "${OUT_DIR}/output")
execute_process(COMMAND "${UI_DIR}/node_modules/.bin/nuxt" generate
  WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE rc OUTPUT_FILE "${OUT_DIR}/build.log" ERROR_FILE "${OUT_DIR}/build.log")
if(NOT rc EQUAL 0)
  file(READ "${OUT_DIR}/build.log" log)
  message(FATAL_ERROR "the interface build failed:\n${log}")
endif()
file(TOUCH "${STAMP}")
