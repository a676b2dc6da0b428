# Builds the page (ui/) unless ui/dist already holds a build of exactly these inputs and settings,
# as it does when another build folder or the test script built it moments ago: every build
# folder embeds the same ui/dist, so the page is built once however many folders embed it.
#   -DUI_DIR=... -DNPM=... -DINPUTS_FILE=<file listing the page's sources, one per line>
#   -DSERVICE_BASE_URL=... -DMAKER_SITE_URL=... -DSUPPORT_EMAIL=...
file(STRINGS "${INPUTS_FILE}" inputs)
list(SORT inputs)

# npm ci empties node_modules, so a fresh install also forgets the last build.
set(record "${UI_DIR}/node_modules/.orvix-page-build")
if(NOT EXISTS "${UI_DIR}/node_modules/.package-lock.json"
   OR "${UI_DIR}/package-lock.json" IS_NEWER_THAN "${UI_DIR}/node_modules/.package-lock.json")
  execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${UI_DIR}"
                  COMMAND_ERROR_IS_FATAL ANY)
endif()

set(fingerprint "${SERVICE_BASE_URL}|${MAKER_SITE_URL}|${SUPPORT_EMAIL}")
foreach(input IN LISTS inputs)
  file(SHA256 "${input}" digest)
  string(APPEND fingerprint ";${input}=${digest}")
endforeach()
string(SHA256 fingerprint "${fingerprint}")
if(EXISTS "${UI_DIR}/dist/index.html" AND EXISTS "${record}")
  file(READ "${record}" previous)
  if(previous STREQUAL fingerprint)
    message(STATUS "The page in ui/dist is current")
    return()
  endif()
endif()

file(REMOVE "${record}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E env "VITE_SERVICE_BASE_URL=${SERVICE_BASE_URL}"
                        "VITE_MAKER_SITE_URL=${MAKER_SITE_URL}" "VITE_SUPPORT_EMAIL=${SUPPORT_EMAIL}"
                        "${NPM}" run build
                WORKING_DIRECTORY "${UI_DIR}" COMMAND_ERROR_IS_FATAL ANY)
file(WRITE "${record}" "${fingerprint}")
