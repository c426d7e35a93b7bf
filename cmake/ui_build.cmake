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

# Runs `nuxt <command>` in the interface's folder; on failure stops with its log.
function(run_nuxt command log what)
  execute_process(COMMAND "${UI_DIR}/node_modules/.bin/nuxt" ${command}
    WORKING_DIRECTORY "${UI_DIR}" RESULT_VARIABLE rc OUTPUT_FILE "${log}" ERROR_FILE "${log}")
  if(NOT rc EQUAL 0)
    file(READ "${log}" text)
    message(FATAL_ERROR "${what} failed:\n${text}")
  endif()
endfunction()

# ui/tsconfig.json extends the TypeScript configuration that `nuxt prepare` writes into
# ui/.nuxt (paths and auto-import declarations only, the same for every build directory); the
# build and the type check both read it.
unset(ENV{HALVANE_UI_BUILD_DIR})
run_nuxt(prepare "${OUT_DIR}/prepare.log" "preparing the interface's types")

set(ENV{HALVANE_UI_BUILD_DIR} "${OUT_DIR}/nuxt")
set(ENV{HALVANE_UI_OUTPUT_DIR} "${OUT_DIR}/output")
run_nuxt(generate "${OUT_DIR}/build.log" "the interface build")
file(TOUCH "${STAMP}")
